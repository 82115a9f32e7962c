// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/inbox.h"

#include "core/incomingmessage.h"

// Links the kept messages through the node each one carries and answers lookups by walking that
// list until one message recognises the packet.
IncomingMessage *Inbox::MessageOf(TListNode *node)
{
    return static_cast<IncomingMessage::Link *>(node)->owner;
}

bool Inbox::Holds(const Packet *packet)
{
    for (TListNode *node = messages.First(); node; node = messages.Next(node))
        if (MessageOf(node)->IsSamePacket(packet)) return true;
    return false;
}

bool Inbox::ReadAckReceived(const Packet *packet, int32_t number)
{
    for (TListNode *node = messages.First(); node; node = messages.Next(node))
        if (MessageOf(node)->ReadAckReceived(packet, number)) return true;
    return false;
}

void Inbox::Clear()
{
    while (TListNode *node = messages.First()) Remove(MessageOf(node));
}

void Inbox::Add(IncomingMessage *message)
{
    message->inbox = this;
    messages.Append(&message->link);
    count++;
}

void Inbox::Remove(IncomingMessage *message)
{
    message->link.Unlink();
    // A message's destructor calls Remove only while this pointer is set, so one forgotten by
    // Clear is not unlinked and counted down a second time.
    message->inbox = nullptr;
    count--;
}
