// SPDX-License-Identifier: GPL-3.0-or-later
// The result dialog of a receive run: template 162 after a success, 160
// after a failure.
#include "dialogs/resultdlg.h"

#include <iterator>

#include "transfer/filerecv.h"

namespace {

// Reports the end of a receive run and hands the user's next step back to the caller. The
// constructor picks one of the two registered templates from the transfer's state, EvCreate fills
// in the text and offsets the window, and EvCommand ends the dialog with the id of the pressed
// button. Nothing is opened or retried here: acting on that id is left to whoever ran the dialog.
constexpr int kShift = 30;  // pixels right and down from the template's place

const DlgItem kDoneItems[] = {
    {-1, CTL_STATIC, "恭喜恭喜! 文件传送成功!", {10, 8, 190, 10}, SS_NOPREFIX},
    {IDC_RESULT_TEXT, CTL_STATIC, "", {10, 20, 190, 34}, SS_NOPREFIX},
    {IDC_RESULT_OPEN_FILE, CTL_DEFBUTTON, "打开文件", {8, 62, 56, 15}, WS_TABSTOP},
    {IDC_RESULT_OPEN_FOLDER, CTL_BUTTON, "打开所在的文件夹", {68, 62, 82, 15}, WS_TABSTOP},
    {IDOK, CTL_BUTTON, "关闭", {154, 62, 48, 15}, WS_TABSTOP},
};
const DlgTemplate kDoneDlg = {
    RESULT_DONE_DIALOG,        "文件传送", 9, "宋体", {0, 0, 210, 84}, WS_CAPTION | WS_SYSMENU, kDoneItems,
    int(std::size(kDoneItems))};

const DlgItem kFailedItems[] = {
    {-1, CTL_STATIC, "对不起! 文件传送失败!", {10, 8, 222, 10}, SS_NOPREFIX},
    {IDC_RESULT_TEXT, CTL_STATIC, "", {10, 20, 222, 34}, SS_NOPREFIX},
    {IDRETRY, CTL_DEFBUTTON, "重试", {8, 62, 48, 15}, WS_TABSTOP},
    {IDC_RESULT_OPEN_FOLDER, CTL_BUTTON, "打开所在的文件夹", {60, 62, 82, 15}, WS_TABSTOP},
    {IDOK, CTL_BUTTON, "关闭", {146, 62, 42, 15}, WS_TABSTOP},
    {IDCANCEL, CTL_BUTTON, "取消", {192, 62, 42, 15}, WS_TABSTOP},
};
const DlgTemplate kFailedDlg = {RESULT_FAILED_DIALOG,
                                "文件传送",
                                9,
                                "宋体",
                                {0, 0, 242, 84},
                                WS_CAPTION | WS_SYSMENU,
                                kFailedItems,
                                int(std::size(kFailedItems))};

DlgTemplateRegistration g_doneReg(&kDoneDlg);
DlgTemplateRegistration g_failedReg(&kFailedDlg);

constexpr int kResultTextSize = 1024;

}  // namespace

// The transfer must not be null, since its state is read before the base class is built. The
// outcome is kept in succeeded, so template and command handling agree even if the state changes
// later.
TransferResultDlg::TransferResultDlg(TWin *parent, const RecvTransfer *transfer)
    : TDlg(transfer->state == ST_DONE ? RESULT_DONE_DIALOG : RESULT_FAILED_DIALOG, parent),
      transfer(transfer),
      succeeded(transfer->state == ST_DONE)
{}

BOOL TransferResultDlg::EvCreate(LPARAM)
{
    char text[kResultTextSize];
    RecvResultText(transfer, text, sizeof text);
    SetDlgItemText(IDC_RESULT_TEXT, text);
    // Several files or a folder: there is no one file to open.
    if (succeeded && (transfer->fileCount > 1 || transfer->isFolder))
        EnableDlgItem(IDC_RESULT_OPEN_FILE, FALSE);
    RECT rc;
    GetWindowRect(&rc);
    // Only the position changes: a window from 100 to 400 moves to 130 with its width still 300.
    MoveWindow(rc.left + kShift, rc.top + kShift, rc.right - rc.left, rc.bottom - rc.top, FALSE);
    return TRUE;
}

BOOL TransferResultDlg::EvCommand(WORD, WORD id, LPARAM)
{
    // The failure template has its own cancel button, so there IDCANCEL stays a separate answer
    // from IDOK.
    if (succeeded && id == IDCANCEL) id = IDOK;  // Esc after a success just closes
    switch (id) {
    case IDOK:
    case IDCANCEL:
    case IDRETRY:
    case IDC_RESULT_OPEN_FOLDER:
    case IDC_RESULT_OPEN_FILE: EndDialog(id); return TRUE;
    default: return FALSE;
    }
}
