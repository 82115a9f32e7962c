// SPDX-License-Identifier: GPL-3.0-or-later
// The absence-text editor.
#pragma once
#include "dialogs/miscdlg.h"
#include "platform/utils.h"

class Cfg;

namespace smalldlg {
enum : int {
    ABSENCE_DIALOG = 127,
    ABSENCE_LIST = 1118,
    ABSENCE_HEAD = 1122,
    ABSENCE_TEXT = 1023,
    ABSENCE_DEFAULT = 1132,
    ABSENCE_OK = 1130,
};
}  // namespace smalldlg

// Edits the absence headings and texts in working copies; its apply buttons
// write them to Cfg and switch absence mode on through the main window.
class AbsenceDlg : public TDlg {
public:
    AbsenceDlg(Cfg *cfg, TWin *mainWindow);
    ~AbsenceDlg() override;

    BOOL EvCommand(WORD notifyCode, WORD id, LPARAM hwndCtl) override;
    BOOL EvCreate(LPARAM param) override;
    BOOL EvNcDestroy() override;
    BOOL EvUserMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;

    int CurrentEntry() const { return current; }

private:
    Cfg *cfg;
    TWin *mainWin;
    int entries = 0;  // AbsenceMax when the window opened
    char (*workHead)[MAX_NAMEBUF] = nullptr;
    char (*workStr)[MAX_PATH_U] = nullptr;
    int current = 0;

    void PlaceAtPointer();
    void AllocWorkCopies();
    void FreeWorkCopies();
    void StoreEdits();
    void SelectionChanged();
    void SetDefaults();
    void Apply(bool alwaysSwitchOn);
    void PostToMain(UINT msg, WPARAM wParam);
};
