// SPDX-License-Identifier: GPL-3.0-or-later
// The clock engine tests drive: what falls due fires in order of its due time
// (ties: armed first), with Now() at that time, including timers armed or
// stopped by another timer on the way.
#include <gtest/gtest.h>

#include <string>

#include "support/manualclock.h"

TEST(ManualClock, FiresWhatFallsDueInOrderWithNowAtItsTime)
{
    ManualClock clock;
    std::string log;
    auto note = [&](const char *what) { log += std::string(what) + "@" + std::to_string(clock.Now()) + " "; };
    auto every = clock.MakeTimer(1, true, [&] { note("r"); });
    auto late = clock.MakeTimer(2, false, [&] { note("s"); });
    std::unique_ptr<Timer> chained;
    auto first = clock.MakeTimer(3, false, [&] {
        note("f");
        chained->Start(5);  // armed from a callback: due within this advance
        late->Stop();
    });
    chained = clock.MakeTimer(4, false, [&] { note("c"); });
    every->Start(100);
    late->Start(250);
    first->Start(100);  // due with the first repeat, armed after it

    clock.Advance(99);
    EXPECT_EQ(log, "");
    clock.Advance(201);
    EXPECT_EQ(log, "r@100 f@100 c@105 r@200 r@300 ");
    EXPECT_EQ(clock.Now(), 300);
    EXPECT_FALSE(clock.Armed(2));
    int64_t period = 0;
    EXPECT_TRUE(clock.Armed(1, &period));
    EXPECT_EQ(period, 100);

    every.reset();  // a destroyed timer is gone from the clock
    clock.Advance(1000);
    EXPECT_EQ(log, "r@100 f@100 c@105 r@200 r@300 ");
}
