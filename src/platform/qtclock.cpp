// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qtclock.h"

#include <QTimer>

namespace {

class QtTimer : public Timer {
public:
    QtTimer(uintptr_t id, bool repeating, std::function<void()> fire_) : Timer(id), fire(std::move(fire_))
    {
        timer.setSingleShot(!repeating);
        // Qt's default timer type may be off by 5 percent; this one aims at the millisecond.
        timer.setTimerType(Qt::PreciseTimer);
        // The connection ends with timer, a member, so the captured this does not outlive its
        // object.
        QObject::connect(&timer, &QTimer::timeout, [this] { fire(); });
    }
    void Start(uint32_t ms) override { timer.start(int(ms)); }
    void Stop() override { timer.stop(); }
    bool Active() const override { return timer.isActive(); }

private:
    QTimer timer;
    std::function<void()> fire;
};

}  // namespace

// Now counts milliseconds from this start, so its values mean something only against each other.
QtClock::QtClock() { elapsed.start(); }

int64_t QtClock::Now() const { return elapsed.elapsed(); }

std::unique_ptr<Timer> QtClock::MakeTimer(uintptr_t id, bool repeating, std::function<void()> fire)
{
    return std::make_unique<QtTimer>(id, repeating, std::move(fire));
}
