// SPDX-License-Identifier: GPL-3.0-or-later
// Where each peer was last heard: the interface that received its datagram
// and the local address it reached, so that what goes back to it leaves the
// same way even where the routing table would pick another interface (one
// subnet on two segments). A fixed table, written from the packet path: a
// peer that loses its slot to another is sent to the ordinary way.
#pragma once
#include <cstdint>

struct PeerRoute {
    uint32_t addr = 0;  // peer, network byte order; 0: free slot
    uint32_t port = 0;  // peer, network byte order
    int32_t ifIndex = 0;
    uint32_t local = 0;  // the own address it is answered from, network byte order
};

class PeerRoutes {
public:
    static constexpr int SLOTS = 16384;  // a power of two
    void Note(uint32_t addr, uint32_t port, int32_t ifIndex, uint32_t local);
    // The route of addr:port, nullptr when unknown.
    const PeerRoute *Find(uint32_t addr, uint32_t port) const;
    void Forget(uint32_t addr, uint32_t port);
    void Clear();

private:
    static constexpr int PROBES = 4;
    static uint32_t Home(uint32_t addr, uint32_t port);
    PeerRoute table[SLOTS];
};
