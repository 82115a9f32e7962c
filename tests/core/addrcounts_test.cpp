// SPDX-License-Identifier: GPL-3.0-or-later
// Entries per address: counts and the address holding the most, through
// adds and removes that move addresses between counts.
#include <gtest/gtest.h>

#include "core/addrcounts.h"

namespace {

TEST(DispatchAddrCounts, TheHeaviestAddressFollowsEveryChange)
{
    AddrCounts counts;
    uint32_t top = 0;
    EXPECT_FALSE(counts.Heaviest(&top));
    struct Step {
        bool add;
        uint32_t addr;
        uint32_t heaviest;  // 0: none
        int countOfA;
    } steps[] = {
        {true, 1, 1, 1},  {true, 2, 0, 1},  // 1 and 2 hold one each: either
        {true, 2, 2, 1},  {true, 3, 2, 1},  {true, 3, 0, 1},  {true, 3, 3, 1},
        {true, 1, 3, 2},  {false, 3, 0, 2}, {false, 3, 0, 2}, {false, 2, 1, 2},
        {false, 1, 0, 1}, {false, 1, 0, 0}, {false, 3, 2, 0}, {false, 2, 0, 0},
    };
    int n = 0;
    for (const Step &s : steps) {
        if (s.add)
            counts.Add(s.addr);
        else
            counts.Remove(s.addr);
        EXPECT_EQ(counts.Count(1), s.countOfA) << "step " << n;
        bool any = counts.Heaviest(&top);
        if (s.heaviest) {
            EXPECT_TRUE(any) << "step " << n;
            EXPECT_EQ(top, s.heaviest) << "step " << n;
        }
        n++;
    }
    EXPECT_FALSE(counts.Heaviest(&top));
    EXPECT_EQ(counts.Count(3), 0);
}

}  // namespace
