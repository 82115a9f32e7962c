// SPDX-License-Identifier: GPL-3.0-or-later
// Where peers were last heard: updated in place, kept for many peers that
// share a neighbourhood until it is full, and forgotten on request.
#include <gtest/gtest.h>

#include <memory>

#include "protocol/peerroute.h"

namespace {

TEST(PeerRoutes, TheLastHeardWayOfEachPeerIsKept)
{
    auto routes = std::make_unique<PeerRoutes>();
    routes->Note(0x0200000a, 0x7909, 3, 0x0100000a);
    routes->Note(0x0200000a, 0x7a09, 4, 0x6500000a);  // the same address, another port
    routes->Note(0x0200000a, 0x7909, 5, 0x0300000a);  // heard again elsewhere
    const PeerRoute *r = routes->Find(0x0200000a, 0x7909);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->ifIndex, 5);
    EXPECT_EQ(r->local, 0x0300000au);
    ASSERT_NE(routes->Find(0x0200000a, 0x7a09), nullptr);
    EXPECT_EQ(routes->Find(0x0200000a, 0x7a09)->ifIndex, 4);
    EXPECT_EQ(routes->Find(0x0300000a, 0x7909), nullptr);
    routes->Forget(0x0200000a, 0x7909);
    EXPECT_EQ(routes->Find(0x0200000a, 0x7909), nullptr);
    EXPECT_NE(routes->Find(0x0200000a, 0x7a09), nullptr);
}

// Thousands of peers: most are found; each one noted last always is, and a
// lookup never returns another peer's route.
TEST(PeerRoutes, AFullTableLosesOldPeersNeverMixesThem)
{
    auto routes = std::make_unique<PeerRoutes>();
    constexpr int kPeers = PeerRoutes::SLOTS;
    int found = 0;
    for (int i = 1; i <= kPeers; i++) {
        uint32_t addr = 0x0a000000u + uint32_t(i);
        routes->Note(addr, 0x7909, i, addr);
        const PeerRoute *r = routes->Find(addr, 0x7909);
        ASSERT_NE(r, nullptr) << i;
        ASSERT_EQ(r->ifIndex, i);
    }
    for (int i = 1; i <= kPeers; i++) {
        uint32_t addr = 0x0a000000u + uint32_t(i);
        const PeerRoute *r = routes->Find(addr, 0x7909);
        if (!r) continue;
        ASSERT_EQ(r->ifIndex, i);
        found++;
    }
    EXPECT_GT(found, kPeers / 2);
}

}  // namespace
