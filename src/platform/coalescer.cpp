// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/coalescer.h"

#include <algorithm>

uint32_t Coalescer::Note(uint32_t now)
{
    if (!pending) first = now;
    pending = true;
    last = now;
    return Remaining(now);
}

uint32_t Coalescer::Remaining(uint32_t now) const
{
    if (!pending) return 0;
    // Differences, not absolute times: the clock wraps.
    uint32_t sinceLast = now - last, sinceFirst = now - first;
    uint32_t quiet = sinceLast >= quietMs ? 0 : quietMs - sinceLast;
    uint32_t bound = sinceFirst >= maxWaitMs ? 0 : maxWaitMs - sinceFirst;
    return std::min(quiet, bound);
}

bool Coalescer::Take(uint32_t now)
{
    if (!pending || Remaining(now) > 0) return false;
    pending = false;
    return true;
}
