// SPDX-License-Identifier: GPL-3.0-or-later
// Bursts of events handled once: after the quiet spell, or at the latest
// the longest wait after the burst began; the clock is driven by hand.
#include <gtest/gtest.h>

#include <vector>

#include "platform/coalescer.h"

namespace {

struct Burst {
    const char *name;
    uint32_t start;
    std::vector<uint32_t> events;  // after start
    uint32_t due;  // after start: the first time Take succeeds
};

TEST(Coalescer, ABurstIsDueOnceAfterItsQuietSpellOrItsLongestWait)
{
    const Burst bursts[] = {
        {"one event", 1000, {0}, 75},
        {"a quick burst", 1000, {0, 10, 20, 30}, 105},
        {"events that never stop",
         1000,
         {0, 50, 100, 150, 200, 250, 300, 350, 400, 450, 500, 550, 600, 650, 700, 750, 800, 850, 900, 950},
         1000},
        {"across the wrap of the clock", 0xffffffe0u, {0, 40, 80}, 155},
    };
    for (const Burst &b : bursts) {
        Coalescer c(75, 1000);
        uint32_t remaining = 0;
        for (uint32_t at : b.events) remaining = c.Note(b.start + at);
        uint32_t last = b.events.back();
        EXPECT_EQ(last + remaining, b.due) << b.name;
        EXPECT_FALSE(c.Take(b.start + b.due - 1)) << b.name;
        EXPECT_EQ(c.Remaining(b.start + b.due - 1), 1u) << b.name;
        EXPECT_TRUE(c.Take(b.start + b.due)) << b.name;
        EXPECT_FALSE(c.Pending()) << b.name;
        EXPECT_FALSE(c.Take(b.start + b.due + 500)) << b.name << ": handled twice";
    }
}

TEST(Coalescer, AnEventAfterTheBurstStartsANewOne)
{
    Coalescer c(75, 1000);
    c.Note(0);
    ASSERT_TRUE(c.Take(75));
    EXPECT_EQ(c.Note(2000), 75u);
    EXPECT_FALSE(c.Take(2074));
    EXPECT_TRUE(c.Take(2075));
}

}  // namespace
