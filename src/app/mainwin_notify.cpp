// SPDX-License-Identifier: GPL-3.0-or-later
// Desktop notifications for messages that arrive without a window popping
// up: the sender and the first line of the text, never the text of a sealed
// message; activating one shows the message as a click on the icon does.
#include "app/mainwin.h"

#include <QString>
#include <cstring>
#include <string>

#include "msgwin/recvdlg.h"
#include "platform/codepage.h"
#include "platform/displaysafe.h"
#include "desktop/notifier.h"
#include "protocol/packet.h"

namespace {

// The first line of a message text (code page), for people to read.
QString FirstLine(const char *text)
{
    return DisplaySafe(QtFromLocal(std::string(text, strcspn(text, "\r\n")).c_str()), PeerText::OneLine);
}

}  // namespace

void MainWin::NotifyArrival(const RecvDlg *recv)
{
    if (!notifier) notifier = new DesktopNotifier([this] { ShowArrivedMessages(); });
    const Packet &packet = recv->GetPacket();
    const Host *host = hosts.Search(HostList::NAME_KEY, &packet.hostSub);
    const char *name = host && host->NickName[0] ? host->NickName : packet.hostSub.UserName;
    bool sealed = packet.Command & (OPT_SEALED | OPT_LOCKED);
    notifier->Show(DisplaySafe(QtFromLocal(name), PeerText::OneLine),
                   sealed ? QString() : FirstLine(packet.MsgBuf));
}

void MainWin::ShowArrivedMessages()
{
    if (terminated) return;
    SetForegroundWindow();
    if (ShowPendingRecv()) return;
    for (TListNode *node = recvList.First(); node; node = recvList.Next(node)) {
        RecvDlg *recv = RecvDlgOf(node);
        if (!recv->IsWaitingUnseen()) continue;
        recv->Show(SW_SHOWNORMAL);
        recv->SetForegroundWindow();
    }
}
