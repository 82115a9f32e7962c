// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/addrcounts.h"

void AddrCounts::Link(Slot *s)
{
    if (size_t(s->count) >= byCount.size()) byCount.resize(size_t(s->count) + 1, nullptr);
    Slot *&head = byCount[size_t(s->count)];
    if (!head) {
        s->prev = s->next = s;
        head = s;
    } else {
        s->next = head;
        s->prev = head->prev;
        head->prev->next = s;
        head->prev = s;
    }
    if (s->count > top) top = s->count;
}

void AddrCounts::Unlink(Slot *s)
{
    Slot *&head = byCount[size_t(s->count)];
    if (s->next == s)
        head = nullptr;
    else {
        s->prev->next = s->next;
        s->next->prev = s->prev;
        if (head == s) head = s->next;
    }
    while (top > 0 && !byCount[size_t(top)]) top--;
}

void AddrCounts::Add(uint32_t addr)
{
    Slot &s = byAddr[addr];
    if (s.count) Unlink(&s);
    s.addr = addr;
    s.count++;
    Link(&s);
}

void AddrCounts::Remove(uint32_t addr)
{
    auto it = byAddr.find(addr);
    if (it == byAddr.end()) return;
    Slot &s = it->second;
    Unlink(&s);
    if (--s.count == 0) {
        byAddr.erase(it);
        return;
    }
    Link(&s);
}

int AddrCounts::Count(uint32_t addr) const
{
    auto it = byAddr.find(addr);
    return it == byAddr.end() ? 0 : it->second.count;
}

bool AddrCounts::Heaviest(uint32_t *addr) const
{
    if (top == 0) return false;
    *addr = byCount[size_t(top)]->addr;
    return true;
}
