// SPDX-License-Identifier: GPL-3.0-or-later
// The "网络诊断" window: the diagnosis text of the running program, read
// again on demand and whenever what it shows changes.
#pragma once
#include "framework/tdlg.h"

class MainWin;

class NetDiagDlg : public TDlg {
public:
    enum : int {
        DIALOG_ID = 170,
        TEXT_EDIT = 1500,
        REFRESH_BUTTON = 1501
    };

    explicit NetDiagDlg(MainWin *main);
    BOOL EvCreate(LPARAM param) override;
    BOOL EvCommand(WORD notifyCode, WORD id, LPARAM hwndCtl) override;
    // Shows the current diagnosis (when the window is open).
    void Refresh();

private:
    MainWin *main;
};
