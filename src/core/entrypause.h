// SPDX-License-Identifier: GPL-3.0-or-later
// The pause between CMD_NOP and CMD_ENTRY on an interface that came up, as
// due times rather than a nested wait: events during the pause neither cut
// it short nor start it again. Times are milliseconds of a clock the caller
// reads (wrapping at 32 bits).
#pragma once
#include <cstdint>
#include <vector>

class EntryPauses {
public:
    struct Due {
        int ifIndex;
        uint32_t addr;  // network byte order
    };
    // Starts the pause of ifIndex/addr at now; false when one already runs
    // for it (its NOP is out, its entry not yet).
    bool Start(int ifIndex, uint32_t addr, uint32_t now, uint32_t pauseMs);
    // Moves the pauses that are over at now into out (cleared first).
    void TakeDue(uint32_t now, std::vector<Due> *out);
    // Milliseconds from now until the next pause ends; -1 when none runs.
    int64_t NextIn(uint32_t now) const;
    bool Empty() const { return pauses.empty(); }

private:
    struct Pause {
        Due at;
        uint32_t start, length;
    };
    std::vector<Pause> pauses;
};
