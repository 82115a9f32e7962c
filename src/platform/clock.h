// SPDX-License-Identifier: GPL-3.0-or-later
// Time as the engine sees it: a monotonic "now" and timers that call back on
// the owner's thread. The program runs on Qt's timers (QtClock); tests drive a
// clock of their own, so waits of seconds take no time and fire in a known
// order.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

class Timer {
public:
    virtual ~Timer() = default;
    // (Re)arms the timer: it fires ms from now, and every ms after that when
    // it repeats.
    virtual void Start(uint32_t ms) = 0;
    virtual void Stop() = 0;
    virtual bool Active() const = 0;
    // The documented timer id it stands for (diagnostics and tests).
    uintptr_t Id() const { return id; }

protected:
    explicit Timer(uintptr_t timerId) : id(timerId) {}

private:
    uintptr_t id;
};

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since an arbitrary start; never goes back.
    virtual int64_t Now() const = 0;
    // A stopped timer; fire runs each time it is due, until it is stopped or
    // destroyed. Single-shot timers stop themselves before firing.
    virtual std::unique_ptr<Timer> MakeTimer(uintptr_t id, bool repeating, std::function<void()> fire) = 0;
};
