// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/peerroute.h"

uint32_t PeerRoutes::Home(uint32_t addr, uint32_t port)
{
    // Multiplying carries differences in the low bits upwards, so the index is taken from the top.
    uint32_t h = (addr ^ (port << 16) ^ port) * 0x9e3779b1u;
    return h >> 18;  // the top 14 bits: SLOTS
}

static_assert(PeerRoutes::SLOTS == 1 << 14, "Home takes the top 14 bits");

void PeerRoutes::Note(uint32_t addr, uint32_t port, int32_t ifIndex, uint32_t local)
{
    if (!addr) return;
    uint32_t home = Home(addr, port);
    PeerRoute *slot = nullptr;
    // The probes wrap at the table's end: home 16383 tries 16383, 0, 1 and 2.
    for (int i = 0; i < PROBES; i++) {
        PeerRoute &r = table[(home + i) & (SLOTS - 1)];
        if (r.addr == addr && r.port == port) {
            slot = &r;
            break;
        }
        // Remembered, not yet taken: Forget can leave a hole ahead of this peer's own entry, and
        // stopping here would store the peer twice.
        if (!slot && !r.addr) slot = &r;
    }
    // A full neighbourhood: the newest peer takes the home slot.
    if (!slot) slot = &table[home];
    *slot = PeerRoute{addr, port, ifIndex, local};
}

const PeerRoute *PeerRoutes::Find(uint32_t addr, uint32_t port) const
{
    uint32_t home = Home(addr, port);
    // A free slot does not end the search: the entry may lie beyond one that Forget emptied.
    for (int i = 0; i < PROBES; i++) {
        const PeerRoute &r = table[(home + i) & (SLOTS - 1)];
        if (r.addr == addr && r.port == port) return &r;
    }
    return nullptr;
}

void PeerRoutes::Forget(uint32_t addr, uint32_t port)
{
    if (auto *r = const_cast<PeerRoute *>(Find(addr, port))) *r = PeerRoute{};
}

void PeerRoutes::Clear()
{
    for (PeerRoute &r : table) r = PeerRoute{};
}
