// SPDX-License-Identifier: GPL-3.0-or-later
// The pause before the entry on a new interface, on a clock driven by hand:
// an event during it neither ends it early nor starts it again.
#include <gtest/gtest.h>

#include "core/entrypause.h"

namespace {

constexpr uint32_t kA = 0x0100000a, kB = 0x0200000a;  // 10.0.0.1, 10.0.0.2

TEST(EntryPauses, AFlapDuringThePauseNeitherCutsNorRepeatsIt)
{
    EntryPauses p;
    std::vector<EntryPauses::Due> due;
    EXPECT_EQ(p.NextIn(0), -1);
    ASSERT_TRUE(p.Start(3, kA, 1000, 500));
    EXPECT_FALSE(p.Start(3, kA, 1100, 500)) << "the same address again while its pause runs";
    ASSERT_TRUE(p.Start(3, kB, 1200, 500)) << "another address of the interface";
    ASSERT_TRUE(p.Start(4, kA, 1300, 500)) << "the same address on another interface";
    EXPECT_EQ(p.NextIn(1300), 200);

    p.TakeDue(1499, &due);
    EXPECT_TRUE(due.empty());
    p.TakeDue(1500, &due);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].ifIndex, 3);
    EXPECT_EQ(due[0].addr, kA);
    EXPECT_EQ(p.NextIn(1500), 200);
    EXPECT_TRUE(p.Start(3, kA, 1500, 500)) << "once over, a new pause may start";

    p.TakeDue(5000, &due);  // late: everything still pending is due at once
    EXPECT_EQ(due.size(), 3u);
    EXPECT_TRUE(p.Empty());
}

TEST(EntryPauses, TimesAcrossTheWrapOfTheClock)
{
    EntryPauses p;
    std::vector<EntryPauses::Due> due;
    ASSERT_TRUE(p.Start(2, kA, 0xffffff00u, 500));
    EXPECT_EQ(p.NextIn(0xffffff00u + 100), 400);
    p.TakeDue(0xffffff00u + 499, &due);
    EXPECT_TRUE(due.empty());
    p.TakeDue(0xffffff00u + 500, &due);
    EXPECT_EQ(due.size(), 1u);
}

}  // namespace
