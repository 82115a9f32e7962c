// SPDX-License-Identifier: GPL-3.0-or-later
// The messages received and still kept, whatever shows them: the dispatch
// asks it how many there are (RecvMax), whether a packet is one of them (a
// retransmission), and hands it the read acknowledgements. Messages enter and
// leave it themselves (IncomingMessage); it owns none of them.
#pragma once
#include <cstdint>

#include "platform/tlist.h"

class IncomingMessage;
struct Packet;

class Inbox {
public:
    Inbox() = default;
    // The messages still kept are forgotten, not deleted.
    ~Inbox() { Clear(); }
    Inbox(const Inbox &) = delete;
    Inbox &operator=(const Inbox &) = delete;

    int Count() const { return count; }
    // The same message (number, address and port) is kept: a retransmission.
    bool Holds(const Packet *packet);
    // CMD_ANSWER_READ_MSG with number: true when a kept message's read notice
    // was answered by it.
    bool ReadAckReceived(const Packet *packet, int32_t number);
    // Forgets every message (they stay valid, outside any inbox).
    void Clear();

private:
    friend class IncomingMessage;
    void Add(IncomingMessage *message);
    void Remove(IncomingMessage *message);
    static IncomingMessage *MessageOf(TListNode *node);

    TList messages;
    int count = 0;
};
