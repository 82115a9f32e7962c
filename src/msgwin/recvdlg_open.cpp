// SPDX-License-Identifier: GPL-3.0-or-later
// The receive window's envelope: unlocking, opening, the read notice to the
// sender and its retries until the sender acknowledges it.
#include <cstdio>
#include <cstring>

#include "config/cfg.h"
#include "dialogs/passworddlg.h"
#include "msgwin/recvdlg.h"
#include "protocol/msgmng.h"

using namespace recvwin;

void RecvDlg::OpenEnvelope()
{
    if (opened) return;
    if ((packet.Command & OPT_LOCKED) && !UnlockEnvelope()) return;
    opened = TRUE;
    ShowDlgItem(EDIT, SW_SHOW);
    ShowDlgItem(QUOTE, SW_SHOW);
    ShowDlgItem(ENVELOPE, SW_HIDE);
    EnableDlgItem(ENVELOPE, FALSE);
    if (!files.IsEmpty() || refusedFiles > 0) SetFileButtonText();
    Layout();
    if (packet.Command & OPT_SEALED) SendReadNotice();
}

// The stored password opens a locked message; a message held back from the
// log until then is logged now.
bool RecvDlg::UnlockEnvelope()
{
    PasswordDlg dlg(cfg, this);
    if (dlg.RunModal() != TRUE) return false;
    if (cfg->PasswdLogCheck) WriteLog();
    return true;
}

void RecvDlg::SendReadNotice()
{
    char body[16];
    snprintf(body, sizeof body, "%d", int(packet.PacketNo));
    uint32_t command = CMD_READ_MSG | (packet.Command & OPT_READCHECK);
    char buf[MAX_UDPBUF];
    int len = 0;
    readPacketNo = msgMng->MakePacket(buf, msgMng->MakePacketNo(), command, body, nullptr, &len);
    CopyBounded(readPacket, buf, READ_PACKET_SIZE);
    msgMng->SendText(packet.hostSub.IPAddr, packet.hostSub.PortNo, readPacket);
    if (packet.Command & OPT_READCHECK)
        readTimer = SetTimer(TIMER_READ, UINT(cfg->RetryMSec2)) ? TIMER_READ : 0;
}

void RecvDlg::ReadTimerTick()
{
    int tries = readRetryCount++;
    if (tries < 2 * cfg->RetryMax) {
        msgMng->SendText(packet.hostSub.IPAddr, packet.hostSub.PortNo, readPacket);
        return;
    }
    KillTimer(TIMER_READ);
    if (readTimer) ReadAckDone();
}

BOOL RecvDlg::ReadAckReceived(const Packet *p, int32_t number)
{
    if (p->hostSub.IPAddr != packet.hostSub.IPAddr || p->hostSub.PortNo != packet.hostSub.PortNo ||
        number != readPacketNo)
        return FALSE;
    if (readTimer == TIMER_READ) {
        KillTimer(TIMER_READ);
        ReadAckDone();
    }
    return TRUE;
}

// No more waiting: a window closed meanwhile can go now.
void RecvDlg::ReadAckDone()
{
    readTimer = 0;
    if (!IsWindowVisible(hWnd)) PostToHub(WM_DELETE_RECV, 0, LPARAM(intptr_t(static_cast<ListDlg *>(this))));
}
