// SPDX-License-Identifier: GPL-3.0-or-later
// The messages of the dispatch, whatever shows them: what presence hands on.
// A message is dropped beyond RecvMax, acknowledged, recognised as a
// retransmission (the inbox, presence's repeat ring), answered with the
// absence text, its unlisted sender asked to enter, and handed to the
// listener as an IncomingMessage in the inbox. Acknowledgements and key
// answers go to the outgoing messages (outbox), read answers to the received
// ones (inbox), key requests are answered with the own key, and notices go
// to the listener.
#pragma once
#include <memory>

class Cfg;
class Clock;
class HostList;
class Inbox;
class IncomingMessage;
class LogMng;
class MsgMng;
class Outbox;
class Presence;
struct HostIdent;
struct Packet;

class MessageDispatch {
public:
    enum class Notice {
        EnvelopeOpened,  // the peer opened a sealed message (OpenCheck set)
        Information,  // CMD_SEND_INFO for a message that asked for it
        Absence,  // CMD_SEND_ABSENCE_INFO for a message that asked for it
    };

    class Listener {
    public:
        // A readable message was accepted; the listener shows it and keeps it.
        virtual void MessageArrived(std::unique_ptr<IncomingMessage> message) = 0;
        // A notice to show: its text in the code page, and the peer it came from.
        virtual void NoticeArrived(Notice kind, const char *text, const HostIdent &from) = 0;

    protected:
        ~Listener() = default;
    };

    // hosts: the online table; the messages accepted enter inbox, answers are
    // offered to inbox and outbox. logMng may be null (no log).
    MessageDispatch(Cfg *cfg, MsgMng *msgMng, LogMng *logMng, HostList *hosts, Presence *presence,
                    Inbox *inbox, Outbox *outbox, Clock *clock, Listener *listener);
    MessageDispatch(const MessageDispatch &) = delete;
    MessageDispatch &operator=(const MessageDispatch &) = delete;

    // A packet presence does not handle (Presence::Listener::OtherPacket):
    // true when it goes into the repeat ring.
    bool Dispatch(Packet *packet);

private:
    bool MsgSendMsg(const Packet *packet);  // false: dropped unseen, not a repeat later
    void Deliver(const Packet *packet);
    // RECV_MSG, READ_MSG, ANSWER_READ_MSG, SEND_INFO, SEND_ABSENCE_INFO
    void MsgAnswerAndNotice(const Packet *packet);
    void NoticeEnvelopeOpened(const Packet *packet);
    void MsgAnswerPubKey(const Packet *packet);

    Cfg *cfg;
    MsgMng *msgMng;
    LogMng *logMng;
    HostList *hosts;
    Presence *presence;
    Inbox *inbox;
    Outbox *outbox;
    Clock *clock;
    Listener *listener;
};
