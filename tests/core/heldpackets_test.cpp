// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <vector>

#include "core/heldpackets.h"

namespace {

Packet Numbered(int32_t no)
{
    Packet p{};
    p.PacketNo = no;
    return p;
}

}  // namespace

TEST(HeldPackets, KeepsArrivalOrderUpToItsCapacityAndHandsAllOnOnce)
{
    HeldPackets held(3);
    EXPECT_FALSE(held.Hold(Numbered(9)));  // not holding yet
    held.Begin();
    for (int32_t no : {1, 2, 3}) EXPECT_TRUE(held.Hold(Numbered(no)));
    EXPECT_FALSE(held.Hold(Numbered(4)));
    EXPECT_EQ(held.Count(), 3);

    std::vector<int32_t> handed;
    held.Release([&](Packet *p) {
        handed.push_back(p->PacketNo);
        // One that arrives while the held ones are handled is not kept.
        EXPECT_FALSE(held.Hold(Numbered(5)));
    });
    EXPECT_EQ(handed, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_FALSE(held.Holding());
    EXPECT_EQ(held.Count(), 0);
    held.Release([&](Packet *p) { handed.push_back(p->PacketNo); });
    EXPECT_EQ(handed.size(), 3u);
}
