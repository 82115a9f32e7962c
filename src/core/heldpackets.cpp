// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/heldpackets.h"

void HeldPackets::Begin()
{
    packets.reserve(size_t(capacity));
    holding = true;
}

bool HeldPackets::Hold(const Packet &packet)
{
    if (!holding || Count() >= capacity) return false;
    packets.push_back(packet);
    return true;
}

void HeldPackets::Release(const std::function<void(Packet *)> &handle)
{
    holding = false;
    // A handler may run a nested loop that brings more packets: they are
    // handled at once now, and the ones kept stay where they are.
    std::vector<Packet> kept;
    kept.swap(packets);
    for (Packet &packet : kept) handle(&packet);
}
