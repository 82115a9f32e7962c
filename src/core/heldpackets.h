// SPDX-License-Identifier: GPL-3.0-or-later
// Packets that arrive before the program can handle them (its keys and
// windows are set up after it starts answering): kept in arrival order in
// storage reserved when holding begins, handed on when it ends. Beyond the
// capacity a packet is refused; its sender repeats it.
#pragma once
#include <functional>
#include <vector>

#include "protocol/packet.h"

class HeldPackets {
public:
    explicit HeldPackets(int capacity) : capacity(capacity) {}

    bool Holding() const { return holding; }
    void Begin();
    // False when full (or not holding): the packet is not kept.
    bool Hold(const Packet &packet);
    // Stops holding, then hands each kept packet on, oldest first; the
    // storage goes with the last one.
    void Release(const std::function<void(Packet *)> &handle);
    int Count() const { return int(packets.size()); }

private:
    int capacity;
    bool holding = false;
    std::vector<Packet> packets;
};
