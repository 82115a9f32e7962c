// SPDX-License-Identifier: GPL-3.0-or-later
// One user gesture on the tray icon, however the tray reports it: a
// StatusNotifierItem host calls Activate once per click, so a double click
// arrives as two activations; the X11 tray reports the first click and then
// the double click. What comes within the desktop's double-click interval of
// the previous report belongs to the same gesture.
#pragma once
#include <cstdint>
#include <functional>

class TrayGesture {
public:
    // Milliseconds of a monotonic clock.
    using Clock = std::function<int64_t()>;

    // clock null: the steady clock. intervalMs <= 0: the desktop's
    // double-click interval, read at each report.
    explicit TrayGesture(Clock clock = {}, int intervalMs = 0);

    // Notes a report now; true when it starts a new gesture (nothing was
    // noted within the interval before it).
    bool Begins();
    // True when a report now still belongs to the gesture last noted.
    bool Continues() const;
    // Forgets what was noted: the next report starts a gesture.
    void Reset() { noted = false; }
    void SetClock(Clock c) { clock = std::move(c); }

private:
    int64_t Now() const;
    int Interval() const;

    Clock clock;
    int intervalMs;
    int64_t last = 0;
    bool noted = false;
};
