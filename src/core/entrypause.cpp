// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/entrypause.h"

#include <algorithm>

// Keeps the running pauses in an unsorted list with at most one for an interface and address pair;
// TakeDue hands out and drops those that are over, and NextIn tells the caller how long it may
// wait until then.
bool EntryPauses::Start(int ifIndex, uint32_t addr, uint32_t now, uint32_t pauseMs)
{
    for (const Pause &p : pauses)
        if (p.at.ifIndex == ifIndex && p.at.addr == addr) return false;
    pauses.push_back(Pause{{ifIndex, addr}, now, pauseMs});
    return true;
}

void EntryPauses::TakeDue(uint32_t now, std::vector<Due> *out)
{
    out->clear();
    // Unsigned subtraction survives the wrap of the clock: start 0xFFFFFFF0 and now 0x10 give 32
    // ms gone.
    auto over = [&](const Pause &p) { return now - p.start >= p.length; };
    for (const Pause &p : pauses)
        if (over(p)) out->push_back(p.at);
    pauses.erase(std::remove_if(pauses.begin(), pauses.end(), over), pauses.end());
}

int64_t EntryPauses::NextIn(uint32_t now) const
{
    int64_t next = -1;
    for (const Pause &p : pauses) {
        uint32_t gone = now - p.start;
        int64_t left = gone >= p.length ? 0 : int64_t(p.length - gone);
        if (next < 0 || left < next) next = left;
    }
    return next;
}
