// SPDX-License-Identifier: GPL-3.0-or-later
// The dialog that ends a receive run: the totals reached, and what to do
// next (close, open the file or its folder, retry, or keep the entry).
#pragma once
#include "framework/tdlg.h"

struct RecvTransfer;

enum : int {
    RESULT_FAILED_DIALOG = 160,
    RESULT_DONE_DIALOG = 162,
    IDC_RESULT_TEXT = 1164,
    IDC_RESULT_OPEN_FOLDER = 1163,  // "打开所在的文件夹"
    IDC_RESULT_OPEN_FILE = 1167,  // "打开文件"
};

// Modal from the receive window. The answer is the command that ended it:
// IDOK (close), IDCANCEL, IDRETRY, IDC_RESULT_OPEN_FOLDER or
// IDC_RESULT_OPEN_FILE.
class TransferResultDlg : public TDlg {
public:
    TransferResultDlg(TWin *parent, const RecvTransfer *transfer);

    BOOL EvCommand(WORD notifyCode, WORD id, LPARAM hwndCtl) override;
    BOOL EvCreate(LPARAM param) override;

private:
    const RecvTransfer *transfer;
    bool succeeded;
};
