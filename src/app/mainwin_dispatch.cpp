// SPDX-License-Identifier: GPL-3.0-or-later
// The messages of the dispatch: what presence (core/presence) hands on to the
// windows: messages to show, acknowledgements and keys for the outgoing
// messages (core/outbox), read notices for the received ones (core/inbox),
// notices; and the send windows' rows.
#include "app/mainwin.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "crypto/keymng.h"
#include "config/cfg.h"
#include "config/liststring.h"
#include "dialogs/aboutdlg.h"
#include "dialogs/absencedlg.h"
#include "dialogs/noticedlg.h"
#include "msgwin/msgwinutil.h"
#include "core/incomingmessage.h"
#include "msgwin/recvdlg.h"
#include "msgwin/senddlg.h"
#include "platform/asyncsel.h"
#include "platform/codepage.h"
#include "desktop/sound.h"
#include "protocol/msgmng.h"
#include "transfer/share.h"

namespace {

// The weekday, hours and minutes of the clock text "YYYY-MM-DD <weekday> HH:MM:SS".
void WeekdayAndMinutes(char *out, int size)
{
    const char *full = TimeText();
    const char *day = strchr(full, ' ');
    CopyBounded(out, day ? day + 1 : full, size);
    if (char *secs = strrchr(out, ':')) *secs = 0;
}

}  // namespace

// The commands presence hands on.
bool MainWin::OtherPacket(Packet *packet)
{
    switch (GET_MODE(packet->Command)) {
    case CMD_SEND_MSG: return MsgSendMsg(packet);
    case CMD_RECV_MSG:
    case CMD_READ_MSG:
    case CMD_ANSWER_READ_MSG:
    case CMD_SEND_INFO:
    case CMD_SEND_ABSENCE_INFO: MsgAnswerAndNotice(packet); break;
    case CMD_GET_PUBKEY: MsgGetPubKey(packet); break;
    case CMD_ANSWER_PUBKEY: MsgAnswerPubKey(packet); break;
    default: break;
    }
    return true;
}

// Every send window mirrors the online list in its addressee rows.
void MainWin::RowChanged(OnlineList::RowOp op, Host *host)
{
    for (TListNode *node = sendList.First(); node; node = sendList.Next(node)) {
        SendDlg *dlg = SendDlgOf(node);
        switch (op) {
        case OnlineList::ROW_INSERT: dlg->InsertHostRow(host); break;
        case OnlineList::ROW_LOCATE: dlg->LocateHostRow(host); break;
        case OnlineList::ROW_UPDATE: dlg->UpdateHostRow(host); break;
        case OnlineList::ROW_REMOVE: dlg->RemoveHostRow(host); break;
        case OnlineList::ROW_CLEAR: dlg->ClearHostRows(); break;
        }
    }
}

void MainWin::RowsRemovedIf(const std::function<bool(const Host *)> &drop)
{
    for (TListNode *node = sendList.First(); node; node = sendList.Next(node))
        SendDlgOf(node)->RemoveHostRowsIf(drop);
}

// ---- messages ----

// False when the message was dropped unseen: then a retransmission must not
// count as a repeat.
bool MainWin::MsgSendMsg(Packet *packet)
{
    if (inbox.Count() >= cfg->RecvMax) return false;

    uint32_t command = packet->Command;
    bool answerable = !(command & (OPT_BROADCAST | OPT_AUTORET));
    bool acknowledge = answerable && (command & OPT_SENDCHECK);
    if (inbox.Holds(packet) || presence->IsRecentPacket(packet)) {
        if (acknowledge) msgMng->ReplyNumber(packet, CMD_RECV_MSG, packet->PacketNo);
        return true;
    }
    if (answerable) {
        if (acknowledge) msgMng->ReplyNumber(packet, CMD_RECV_MSG, packet->PacketNo);
        if (cfg->AbsenceCheck && *presence->AbsenceText())
            msgMng->Reply(packet, CMD_SEND_MSG | OPT_AUTORET, presence->AbsenceText());
        if (!(command & OPT_NOADDLIST) && !hosts.Search(HostList::IPADDR_KEY, &packet->hostSub))
            presence->SendHostEntry(packet->hostSub.IPAddr, packet->hostSub.PortNo, CMD_ENTRY);
    }
    DeliverMessage(packet);
    return true;
}

// The receive window of an accepted message. One that could not decrypt the
// body has answered the sender already and goes unseen.
void MainWin::DeliverMessage(Packet *packet)
{
    auto message = std::make_unique<IncomingMessage>(msgMng, packet, &hosts, cfg, logMng, clock, &inbox);
    if (!message->IsValid()) return;
    auto *recv = new RecvDlg(std::move(message), msgMng, &hosts, cfg, hWnd);
    recvList.Append(recv);
    acceptedMessages++;
    if (!cfg->NoBeep) PlayArrivalSound(cfg->SoundFile);
    if (cfg->NoPopup || (cfg->AbsenceNonPopup && cfg->AbsenceCheck)) {
        StartBlink();  // shown when the user clicks the tray icon
        NotifyArrival(recv);
    } else if (IsUserTyping()) {
        // Keys meant for the window the user types in must stay there.
        if (recv->OpenQuietly()) {
            blinkForUnseen = !blinkTimer || blinkForUnseen;
            StartBlink();
            NotifyArrival(recv);
        }
    } else if (recv->CreateModeless()) {
        recv->Show(SW_SHOWNORMAL);
        recv->ForceForegroundWindow();
    }
}

// ---- answers and notices ----

void MainWin::MsgAnswerAndNotice(Packet *packet)
{
    uint32_t mode = GET_MODE(packet->Command);
    if (mode == CMD_READ_MSG) {
        if (packet->Command & OPT_READCHECK)
            msgMng->ReplyNumber(packet, CMD_ANSWER_READ_MSG, packet->PacketNo);
    } else if (mode == CMD_ANSWER_READ_MSG) {
        inbox.ReadAckReceived(packet, int32_t(atol(packet->MsgBuf)));
        return;
    } else {
        int32_t number = mode == CMD_RECV_MSG ? int32_t(atol(packet->MsgBuf)) : 0;
        if (!outbox.OfferAck(packet, number)) return;
    }
    if (presence->IsRecentPacket(packet)) return;

    // The sender's name with its host, as the receive window shows it: the
    // name alone cannot tell two "root"s apart.
    char caption[LISTSTRING_SIZE];
    msgwin::ShownListStringFromIdent(cfg, &packet->hostSub, &hosts, caption);

    switch (mode) {
    case CMD_READ_MSG:
        if (cfg->OpenCheck) {
            char when[64], text[128];
            WeekdayAndMinutes(when, sizeof when);
            snprintf(text, sizeof text, "%s\r\n(%s)", Ui("信封已经被打开"), when);
            ShowNoticeBox(text, caption, cfg->MsgMinimize ? NOTICE_MINIMIZED : NOTICE_NORMAL, false);
        }
        break;
    case CMD_SEND_INFO: ShowNoticeBox(packet->MsgBuf, caption, NOTICE_NORMAL, true); break;
    case CMD_SEND_ABSENCE_INFO:
        if (absenceBoxes < cfg->RecvMax) {
            absenceBoxes++;
            MessageBox(packet->MsgBuf, caption, MB_OK);
            absenceBoxes--;
        }
        break;
    default: break;
    }
}

void MainWin::ShowNoticeBox(const char *text, const char *caption, int mode, bool toFront)
{
    if (NoticeDlg::OpenCount() >= 4 * cfg->RecvMax) return;
    auto *notice = new NoticeDlg(this);
    if (!notice->ShowNotice(text, caption, mode)) {
        delete notice;  // no window: it could never ask to be deleted
        return;
    }
    noticeList.Append(notice);
    if (toFront) notice->SetForegroundWindow();
}

// ---- public keys ----

void MainWin::MsgGetPubKey(Packet *packet) { AnswerGetPubKey(cfg, msgMng, packet); }

// A peer's key goes to the outgoing message that asked for it; nobody else
// keeps it.
void MainWin::MsgAnswerPubKey(Packet *packet)
{
    PeerKeyAnswer answer;
    if (!ReadAnswerPubKey(cfg, packet->MsgBuf, &answer)) return;
    outbox.OfferKey(packet, answer.key, answer.keyLen, answer.exponent, int(answer.capa));
}
