// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/traygesture.h"

#include <QGuiApplication>
#include <QStyleHints>
#include <chrono>

// Sorts tray reports into gestures by the time since the last one noted. Each report moves that
// time on, so a run of quick reports stays one gesture however long it lasts.
TrayGesture::TrayGesture(Clock clock, int intervalMs) : clock(std::move(clock)), intervalMs(intervalMs) {}

int64_t TrayGesture::Now() const
{
    if (clock) return clock();
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int TrayGesture::Interval() const
{
    if (intervalMs > 0) return intervalMs;
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    return app ? QGuiApplication::styleHints()->mouseDoubleClickInterval() : 400;
}

bool TrayGesture::Continues() const { return noted && Now() - last < Interval(); }

bool TrayGesture::Begins()
{
    // Must be asked before last is overwritten, or the gap would be near zero.
    bool repeat = Continues();
    last = Now();
    noted = true;
    return !repeat;
}
