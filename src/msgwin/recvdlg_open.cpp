// SPDX-License-Identifier: GPL-3.0-or-later
// The receive window's envelope: unlocking and opening it; the message tells
// the sender and awaits the answer, and the window goes once the wait is
// over if it was closed meanwhile.
#include "config/cfg.h"
#include "dialogs/passworddlg.h"
#include "msgwin/recvdlg.h"

using namespace recvwin;

void RecvDlg::OpenEnvelope()
{
    if (message->IsOpened()) return;
    if (message->IsLocked() && !UnlockEnvelope()) return;
    message->Open();
    ShowDlgItem(EDIT, SW_SHOW);
    ShowDlgItem(QUOTE, SW_SHOW);
    ShowDlgItem(ENVELOPE, SW_HIDE);
    EnableDlgItem(ENVELOPE, FALSE);
    if (!files.IsEmpty() || message->RefusedFiles() > 0) SetFileButtonText();
    Layout();
}

// The stored password opens a locked message.
bool RecvDlg::UnlockEnvelope()
{
    PasswordDlg dlg(cfg, this);
    return dlg.RunModal() == TRUE;
}

// No more waiting: a window closed meanwhile can go now.
void RecvDlg::ReadNoticeEnded()
{
    if (!IsWindowVisible(hWnd)) PostToHub(WM_DELETE_RECV, 0, LPARAM(intptr_t(static_cast<ListDlg *>(this))));
}
