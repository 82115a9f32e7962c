// SPDX-License-Identifier: GPL-3.0-or-later
// The send windows' batch of row changes yields to a socket that still has
// datagrams waiting, but only up to its bound after the batch's first change.
#include "app/rowpacer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Step {
    int64_t at;  // ms
    bool busy;  // datagrams waiting when the batch is due
    bool due;  // what the pacer says
};

struct Case {
    const char *name;
    std::vector<int64_t> changes;  // ms at which changes join, before the steps
    std::vector<Step> steps;
};

const int64_t B = RowPacer::kMaxDelayMs;

const Case kCases[] = {
    {"an idle socket takes the batch at once", {0}, {{50, false, true}}},
    {"a busy socket postpones it step by step",
     {0},
     {{50, true, false}, {100, true, false}, {150, false, true}}},
    {"a steady flood gets it at the bound",
     {0, 40, 90},
     {{50, true, false}, {B - 1, true, false}, {B, true, true}}},
    {"the bound counts from the first change, not the latest",
     {10, B},
     {{B + 9, true, false}, {B + 10, true, true}}},
    {"the next batch starts its own bound", {0}, {{B, true, true}}},
    {"with nothing collected a busy socket holds nothing back", {}, {{50, true, true}}},
};

TEST(RowPacerTest, YieldsToWaitingDatagramsUpToTheBound)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        RowPacer pacer;
        for (int64_t t : c.changes) pacer.Changed(t);
        for (const Step &s : c.steps) EXPECT_EQ(pacer.Due(s.at, s.busy), s.due) << "at " << s.at;
    }
}

TEST(RowPacerTest, AfterABatchWentTheNextOneCountsFromItsOwnFirstChange)
{
    RowPacer pacer;
    pacer.Changed(0);
    ASSERT_TRUE(pacer.Due(B, true));
    pacer.Changed(B + 100);
    EXPECT_FALSE(pacer.Due(2 * B, true));
    EXPECT_TRUE(pacer.Due(2 * B + 100, true));
    pacer.Changed(3 * B);
    pacer.Reset();  // the list was cleared: nothing is held any more
    EXPECT_TRUE(pacer.Due(3 * B + 1, true));
}

}  // namespace
