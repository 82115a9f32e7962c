// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/outbox.h"

#include <algorithm>

#include "core/outmsg.h"

// Messages that outlive the outbox forget it.
Outbox::~Outbox()
{
    for (OutgoingMessage *m : messages) m->outbox = nullptr;
}

void Outbox::Add(OutgoingMessage *message)
{
    if (std::find(messages.begin(), messages.end(), message) == messages.end()) messages.push_back(message);
}

void Outbox::Remove(OutgoingMessage *message) { std::erase(messages, message); }

bool Outbox::OfferAck(const Packet *packet, int32_t number)
{
    for (size_t i = 0; i < messages.size(); i++)
        if (messages[i]->AckReceived(packet, number)) return true;
    return false;
}

bool Outbox::OfferKey(const Packet *packet, const unsigned char *key, int keyLen, int exponent, int capa)
{
    // By index: the question about a changed key runs a nested loop, in which
    // messages may come and go.
    for (size_t i = 0; i < messages.size(); i++)
        if (messages[i]->KeyArrived(packet, key, keyLen, exponent, capa)) return true;
    return false;
}
