// SPDX-License-Identifier: GPL-3.0-or-later
// The outgoing messages waiting for answers, in the order they started: the
// main window offers each acknowledgement and key answer here, and the first
// message that was waiting for it takes it. A message enters when it starts
// and leaves when it is reset or destroyed.
#pragma once
#include <cstdint>
#include <vector>

class OutgoingMessage;
struct Packet;

class Outbox {
public:
    Outbox() = default;
    ~Outbox();
    Outbox(const Outbox &) = delete;
    Outbox &operator=(const Outbox &) = delete;

    void Add(OutgoingMessage *message);
    void Remove(OutgoingMessage *message);
    int Count() const { return int(messages.size()); }

    // True when one of the messages took it (see OutgoingMessage).
    bool OfferAck(const Packet *packet, int32_t number);
    bool OfferKey(const Packet *packet, const unsigned char *key, int keyLen, int exponent, int capa);

private:
    std::vector<OutgoingMessage *> messages;
};
