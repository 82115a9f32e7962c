// SPDX-License-Identifier: GPL-3.0-or-later
// The notice box: a short notice such as "the envelope was opened".
#pragma once
#include "dialogs/miscdlg.h"

namespace smalldlg {
enum : int {
    NOTICE_DIALOG = 120,
    NOTICE_TEXT = 1073
};
}  // namespace smalldlg

// Display modes of ShowNotice.
enum : int {
    NOTICE_NORMAL = 5,
    NOTICE_MINIMIZED = 6
};

// A short notice ("the envelope was opened", peer information). Made per
// notice by the main window, which deletes it after WM_DELETE_NOTICE.
class NoticeDlg : public ListDlg {
public:
    // owner: the main window, which also receives the box's messages.
    explicit NoticeDlg(TWin *owner);
    ~NoticeDlg() override;

    BOOL EvCommand(WORD notifyCode, WORD id, LPARAM hwndCtl) override;
    BOOL EvCreate(LPARAM param) override;
    // Creates the window, fills text and caption and shows it in mode
    // NOTICE_NORMAL or NOTICE_MINIMIZED. FALSE when the window cannot be made.
    virtual BOOL ShowNotice(const char *text, const char *caption, int mode);

    int Mode() const { return showMode; }
    // Notice boxes open in the process (the main window caps them).
    static int OpenCount() { return openCount; }

private:
    int showMode = NOTICE_NORMAL;
    bool counted = false;
    static int openCount;

    void Place(int alreadyOpen);
    void ShiftTextUp();
    HWND MainHandle() const;
};
