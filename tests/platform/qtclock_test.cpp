// SPDX-License-Identifier: GPL-3.0-or-later
// The program's clock: timers that are due fire from the event loop, once
// or until stopped, and a destroyed one never fires.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "platform/qtclock.h"

namespace {

// Runs what the loop has ready; a 0 ms timer is ready after one pass.
void RunReady()
{
    for (int i = 0; i < 3; i++) QCoreApplication::processEvents();
}

}  // namespace

TEST(QtClock, SingleShotFiresOnceAndRepeatingUntilStopped)
{
    QtClock clock;
    int once = 0, again = 0;
    auto single = clock.MakeTimer(7, false, [&] { once++; });
    auto repeat = clock.MakeTimer(8, true, [&] { again++; });
    EXPECT_EQ(single->Id(), 7u);
    EXPECT_FALSE(single->Active());
    single->Start(0);
    repeat->Start(0);
    EXPECT_TRUE(single->Active());
    RunReady();
    EXPECT_EQ(once, 1);
    EXPECT_FALSE(single->Active()) << "a single shot stops itself";
    EXPECT_GE(again, 1);
    EXPECT_TRUE(repeat->Active());
    RunReady();
    EXPECT_EQ(once, 1);
    repeat->Stop();
    int seen = again;
    RunReady();
    EXPECT_EQ(again, seen);
}

TEST(QtClock, ADestroyedTimerNeverFiresAndNowNeverGoesBack)
{
    QtClock clock;
    int fired = 0;
    auto t = clock.MakeTimer(1, false, [&] { fired++; });
    t->Start(0);
    t.reset();
    RunReady();
    EXPECT_EQ(fired, 0);
    int64_t a = clock.Now();
    RunReady();
    EXPECT_GE(clock.Now(), a);
    EXPECT_GE(a, 0);
}
