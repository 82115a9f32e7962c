// SPDX-License-Identifier: GPL-3.0-or-later
// Events that come in bursts (interfaces appearing and going by the
// hundred), handled once per burst: after a quiet spell without a further
// event, or a bounded time after the burst began, so that a link that keeps
// changing is still followed. Times are milliseconds of a clock the caller
// reads (wrapping at 32 bits).
#pragma once
#include <cstdint>

class Coalescer {
public:
    Coalescer(uint32_t quietMs, uint32_t maxWaitMs) : quietMs(quietMs), maxWaitMs(maxWaitMs) {}
    // An event at now; returns the milliseconds from now until the burst is due.
    uint32_t Note(uint32_t now);
    bool Pending() const { return pending; }
    // Milliseconds from now until the burst is due, 0 when it is.
    uint32_t Remaining(uint32_t now) const;
    // Ends the burst when it is due at now; false (and the burst stays) when not.
    bool Take(uint32_t now);

private:
    uint32_t quietMs, maxWaitMs;
    bool pending = false;
    uint32_t first = 0, last = 0;
};
