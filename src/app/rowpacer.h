// SPDX-License-Identifier: GPL-3.0-or-later
// When the send windows' rows take their batch of changes: not while
// datagrams still wait on the socket, since reading them first is what keeps
// the kernel from dropping in a flood, but never later than kMaxDelayMs after
// the batch's first change, so rows do not go stale under a steady flood.
#pragma once
#include <cstdint>

class RowPacer {
public:
    static constexpr int64_t kMaxDelayMs = 250;

    // A change joined the batch at now (ms).
    void Changed(int64_t now)
    {
        if (first < 0) first = now;
    }
    // Whether the batch goes at now; true starts the next one.
    bool Due(int64_t now, bool socketBusy);
    void Reset() { first = -1; }

private:
    int64_t first = -1;  // ms of the batch's first change, -1 for none
};
