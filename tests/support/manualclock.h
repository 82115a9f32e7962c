// SPDX-License-Identifier: GPL-3.0-or-later
// A clock the test moves: Advance fires every timer that falls due on the way,
// earliest first (at the same instant, the one armed first), with Now() at
// its due time while it runs. Nothing happens between calls.
#pragma once
#include <algorithm>
#include <vector>

#include "platform/clock.h"

class ManualClock : public Clock {
public:
    int64_t Now() const override { return now; }

    std::unique_ptr<Timer> MakeTimer(uintptr_t id, bool repeating, std::function<void()> fire) override
    {
        return std::make_unique<ManualTimer>(this, id, repeating, std::move(fire));
    }

    void Advance(int64_t ms)
    {
        const int64_t until = now + ms;
        while (ManualTimer *t = NextDue(until)) {
            now = t->due;
            if (t->repeating)
                t->due += std::max<int64_t>(t->period, 1);
            else
                t->active = false;
            t->fire();  // may stop, rearm or destroy any timer
        }
        now = until;
    }

    // A timer of that id is armed; its interval is *period (ms) then.
    bool Armed(uintptr_t id, int64_t *period = nullptr) const
    {
        for (const ManualTimer *t : timers)
            if (t->Id() == id && t->active) {
                if (period) *period = t->period;
                return true;
            }
        return false;
    }

private:
    struct ManualTimer : Timer {
        ManualTimer(ManualClock *c, uintptr_t id, bool rep, std::function<void()> f)
            : Timer(id), clock(c), repeating(rep), fire(std::move(f))
        {
            clock->timers.push_back(this);
        }
        ~ManualTimer() override { std::erase(clock->timers, this); }
        void Start(uint32_t ms) override
        {
            period = ms;
            due = clock->now + ms;
            armedAt = ++clock->serial;
            active = true;
        }
        void Stop() override { active = false; }
        bool Active() const override { return active; }

        ManualClock *clock;
        bool repeating;
        std::function<void()> fire;
        bool active = false;
        int64_t period = 0;
        int64_t due = 0;
        uint64_t armedAt = 0;
    };

    ManualTimer *NextDue(int64_t until) const
    {
        ManualTimer *best = nullptr;
        for (ManualTimer *t : timers)
            if (t->active && t->due <= until &&
                (!best || t->due < best->due || (t->due == best->due && t->armedAt < best->armedAt)))
                best = t;
        return best;
    }

    int64_t now = 0;
    uint64_t serial = 0;
    std::vector<ManualTimer *> timers;
};
