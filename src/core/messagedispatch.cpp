// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/messagedispatch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/cfg.h"
#include "core/inbox.h"
#include "core/incomingmessage.h"
#include "core/outbox.h"
#include "core/presence.h"
#include "crypto/keymng.h"
#include "platform/codepage.h"
#include "platform/utils.h"
#include "protocol/hostlist.h"
#include "protocol/msgmng.h"

namespace {

// The weekday, hours and minutes of the clock text "YYYY-MM-DD <weekday> HH:MM:SS".
void WeekdayAndMinutes(char *out, int size)
{
    const char *full = TimeText();
    const char *day = strchr(full, ' ');
    // Without a space the whole text is copied. For "2024-05-06 Mon 12:34:56" out holds "Mon
    // 12:34:56" here and "Mon 12:34" after the cut at the last colon, which is made in the copy
    // because the clock text is const.
    CopyBounded(out, day ? day + 1 : full, size);
    if (char *secs = strrchr(out, ':')) *secs = 0;
}

}  // namespace

MessageDispatch::MessageDispatch(Cfg *cfg, MsgMng *msgMng, LogMng *logMng, HostList *hosts,
                                 Presence *presence, Inbox *inbox, Outbox *outbox, Clock *clock,
                                 Listener *listener)
    : cfg(cfg),
      msgMng(msgMng),
      logMng(logMng),
      hosts(hosts),
      presence(presence),
      inbox(inbox),
      outbox(outbox),
      clock(clock),
      listener(listener)
{}

// Only a CMD_SEND_MSG packet can give false. The other modes, unknown ones included, report true
// whatever their handler did with the packet.
bool MessageDispatch::Dispatch(Packet *packet)
{
    switch (GET_MODE(packet->Command)) {
    case CMD_SEND_MSG: return MsgSendMsg(packet);
    case CMD_RECV_MSG:
    case CMD_READ_MSG:
    case CMD_ANSWER_READ_MSG:
    case CMD_SEND_INFO:
    case CMD_SEND_ABSENCE_INFO: MsgAnswerAndNotice(packet); break;
    case CMD_GET_PUBKEY: AnswerGetPubKey(cfg, msgMng, packet); break;
    case CMD_ANSWER_PUBKEY: MsgAnswerPubKey(packet); break;
    default: break;
    }
    return true;
}

// ---- messages ----

bool MessageDispatch::MsgSendMsg(const Packet *packet)
{
    // Tested before the acknowledgement: a message dropped for lack of room is not confirmed, and
    // false keeps it from counting as a repeat, so a retransmission can still be accepted once the
    // inbox has room.
    if (inbox->Count() >= cfg->RecvMax) return false;

    uint32_t command = packet->Command;
    // Broadcasts and automatic replies get no answer. The absence text below goes out with
    // OPT_AUTORET itself, so two absent peers do not answer each other without end.
    bool answerable = !(command & (OPT_BROADCAST | OPT_AUTORET));
    bool acknowledge = answerable && (command & OPT_SENDCHECK);
    // A repeat is acknowledged again, since the first acknowledgement may have been lost, but it
    // is not delivered a second time.
    if (inbox->Holds(packet) || presence->IsRecentPacket(packet)) {
        if (acknowledge) msgMng->ReplyNumber(packet, CMD_RECV_MSG, packet->PacketNo);
        return true;
    }
    if (answerable) {
        if (acknowledge) msgMng->ReplyNumber(packet, CMD_RECV_MSG, packet->PacketNo);
        if (cfg->AbsenceCheck && *presence->AbsenceText())
            msgMng->Reply(packet, CMD_SEND_MSG | OPT_AUTORET, presence->AbsenceText());
        if (!(command & OPT_NOADDLIST) && !hosts->Search(HostList::IPADDR_KEY, &packet->hostSub))
            presence->SendHostEntry(packet->hostSub.IPAddr, packet->hostSub.PortNo, CMD_ENTRY);
    }
    // The acknowledgement is already out, so it tells the sender that the packet arrived, not that
    // its body could be read.
    Deliver(packet);
    return true;
}

// One that could not decrypt the body has answered the sender already and
// goes unseen.
void MessageDispatch::Deliver(const Packet *packet)
{
    auto message = std::make_unique<IncomingMessage>(msgMng, packet, hosts, cfg, logMng, clock, inbox);
    // The listener becomes the owner of a valid message; an invalid one is destroyed when this
    // function returns.
    if (message->IsValid()) listener->MessageArrived(std::move(message));
}

// ---- answers and notices ----

void MessageDispatch::MsgAnswerAndNotice(const Packet *packet)
{
    uint32_t mode = GET_MODE(packet->Command);
    if (mode == CMD_READ_MSG) {
        // Answered before the repeat check below, so a peer that missed the answer and sends again
        // gets another one.
        if (packet->Command & OPT_READCHECK)
            msgMng->ReplyNumber(packet, CMD_ANSWER_READ_MSG, packet->PacketNo);
    } else if (mode == CMD_ANSWER_READ_MSG) {
        inbox->ReadAckReceived(packet, int32_t(atol(packet->MsgBuf)));
        return;
    } else {
        // Only CMD_RECV_MSG is read as a packet number here: the body "4711" gives 4711, one
        // without leading digits 0. The bodies of the information modes are text to show.
        int32_t number = mode == CMD_RECV_MSG ? int32_t(atol(packet->MsgBuf)) : 0;
        // Information and absence texts that no outgoing message accepts end here and are not
        // shown.
        if (!outbox->OfferAck(packet, number)) return;
    }
    // Comes after the answers and offers: a repeat still reaches those, but its notice is shown
    // once.
    if (presence->IsRecentPacket(packet)) return;

    switch (mode) {
    case CMD_READ_MSG: NoticeEnvelopeOpened(packet); break;
    case CMD_SEND_INFO: listener->NoticeArrived(Notice::Information, packet->MsgBuf, packet->hostSub); break;
    case CMD_SEND_ABSENCE_INFO:
        listener->NoticeArrived(Notice::Absence, packet->MsgBuf, packet->hostSub);
        break;
    default: break;
    }
}

// The text, then when: the weekday and the time without seconds.
void MessageDispatch::NoticeEnvelopeOpened(const Packet *packet)
{
    // The setting silences the notice alone; the read answer has been sent by then.
    if (!cfg->OpenCheck) return;
    char when[64], text[128];
    WeekdayAndMinutes(when, sizeof when);
    snprintf(text, sizeof text, "%s\r\n(%s)", Ui("信封已经被打开"), when);
    listener->NoticeArrived(Notice::EnvelopeOpened, text, packet->hostSub);
}

// ---- public keys ----

// A peer's key goes to the outgoing message that asked for it; nobody else
// keeps it.
void MessageDispatch::MsgAnswerPubKey(const Packet *packet)
{
    PeerKeyAnswer answer;
    // An answer that cannot be read is dropped here, and the outgoing messages are not told of it.
    if (!ReadAnswerPubKey(cfg, packet->MsgBuf, &answer)) return;
    outbox->OfferKey(packet, answer.key, answer.keyLen, answer.exponent, int(answer.capa));
}
