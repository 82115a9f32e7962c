// SPDX-License-Identifier: GPL-3.0-or-later
// The user search of a send window (dialog 158).
#pragma once
#include "framework/tdlg.h"

class Cfg;
class SendDlg;

namespace listdlg {
enum : int {
    FIND_DIALOG = 158,
    FIND_TEXT = 1155,
    FIND_ALL = 1153,
    FIND_CLOSE = 1142,
};
}  // namespace listdlg

// The user search of one send window, modeless; it keeps its search history
// in Cfg (FindStr, FindAll).
class FindDlg : public TDlg {
public:
    FindDlg(Cfg *cfg, SendDlg *sendWindow);
    BOOL EvCommand(WORD notifyCode, WORD id, LPARAM hwndCtl) override;
    BOOL EvCreate(LPARAM param) override;
    bool IsOpen() const { return hWnd != nullptr; }

private:
    Cfg *cfg;
    SendDlg *sendDlg;

    void FillHistory();
    void Search();
    void PromoteHistory();
};
