// SPDX-License-Identifier: GPL-3.0-or-later
// How many host-list entries each IPv4 address holds, and which address holds
// the most: every change and both questions in O(1), so a list full of one
// sender's entries costs the next peer no walk over the list.
#pragma once
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

class AddrCounts {
public:
    void Add(uint32_t addr);
    // addr must hold an entry.
    void Remove(uint32_t addr);
    int Count(uint32_t addr) const;
    // The address holding the most entries; false when none holds any.
    bool Heaviest(uint32_t *addr) const;

private:
    // Addresses with the same count are linked in one ring per count.
    struct Slot {
        uint32_t addr = 0;
        int count = 0;
        Slot *prev = nullptr, *next = nullptr;
    };
    void Link(Slot *s);
    void Unlink(Slot *s);

    std::unordered_map<uint32_t, Slot> byAddr;  // nodes never move: the rings point into it
    std::vector<Slot *> byCount{nullptr};  // byCount[k]: one address with k entries, or null
    int top = 0;  // the highest count held
};
