// SPDX-License-Identifier: GPL-3.0-or-later
// Desktop notifications for messages that arrive without a window popping
// up: one per sender, with the count of its waiting messages and the first
// line the sender wrote (quoted lines skipped, never the text of a sealed
// message); activating one shows the messages as a click on the icon does,
// and showing them withdraws every notification.
#include "app/mainwin.h"

#include <QIcon>
#include <QString>
#include <cstring>
#include <string>

#include "config/cfg.h"
#include "msgwin/msgwinutil.h"
#include "msgwin/recvdlg.h"
#include "platform/codepage.h"
#include "platform/displaysafe.h"
#include "desktop/notifier.h"
#include "protocol/packet.h"

namespace {

// The first line of a text (code page) that is neither blank nor quoted
// with quote, for people to read, its controls escaped.
QString FirstOwnLine(const char *text, const char *quote)
{
    const size_t quoteLen = quote ? strlen(quote) : 0;
    for (const char *line = text; *line;) {
        size_t len = strcspn(line, "\r\n");
        bool quoted = quoteLen && strncmp(line, quote, quoteLen) == 0;
        bool blank = strspn(line, " \t") >= len;
        if (!quoted && !blank)
            return DisplaySafe(QtFromLocal(std::string(line, len).c_str()), PeerText::OneLine);
        line += len;
        line += strspn(line, "\r\n");
    }
    return {};
}

// Who sent it, as the notification names it: one key per user and machine.
QString SenderKey(const HostIdent &from)
{
    return QtFromLocal(from.UserName) + QLatin1Char('@') + QtFromLocal(from.HostName);
}

}  // namespace

QString MainWin::NotificationPreview(const Packet &packet, const char *quote)
{
    if (packet.Command & OPT_LOCKED) return UiQ("(上锁的消息)");
    if (packet.Command & OPT_SEALED) return UiQ("(封装的消息)");
    return FirstOwnLine(packet.MsgBuf, quote);
}

int MainWin::WaitingFrom(const HostIdent &from)
{
    int n = 0;
    for (TListNode *node = recvList.First(); node; node = recvList.Next(node)) {
        RecvDlg *recv = RecvDlgOf(node);
        const HostIdent &sender = recv->GetPacket().hostSub;
        if ((!recv->Handle() || recv->IsWaitingUnseen()) && strcmp(sender.UserName, from.UserName) == 0 &&
            strcmp(sender.HostName, from.HostName) == 0)
            n++;
    }
    return n;
}

void MainWin::NotifyArrival(const RecvDlg *recv)
{
    if (!notifier) {
        notifier = new DesktopNotifier([this] { ShowArrivedMessages(); });
        // A service whose theme lacks our icon (the program runs uninstalled)
        // gets the built-in one.
        if (!QIcon::hasThemeIcon(QStringLiteral("org.bremo.Bremo")))
            notifier->SetFallbackImage(GetMainIcon()->pixmap(48, 48).toImage());
    }
    const Packet &packet = recv->GetPacket();
    // The sender as the receive window names it, listed or not.
    char shown[LISTSTRING_SIZE];
    QString name =
        DisplaySafe(QtFromLocal(msgwin::ShownListStringFromIdent(cfg, &packet.hostSub, &hosts, shown)),
                    PeerText::OneLine);
    int waiting = WaitingFrom(packet.hostSub);
    QString summary = waiting > 1 ? UiQ("%1 [%2 条消息]").arg(name).arg(waiting) : name;
    notifier->Show(SenderKey(packet.hostSub), summary, NotificationPreview(packet, cfg->QuoteStr),
                   !cfg->NoBeep);
}

void MainWin::WithdrawNotifications()
{
    if (notifier) notifier->WithdrawAll(terminated != 0);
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
    WithdrawNotifications();
}
