// SPDX-License-Identifier: GPL-3.0-or-later
// The program's clock: QElapsedTimer for now, QTimer for timers (Qt Core only).
#pragma once
#include <QElapsedTimer>

#include "platform/clock.h"

class QtClock : public Clock {
public:
    QtClock();
    int64_t Now() const override;
    std::unique_ptr<Timer> MakeTimer(uintptr_t id, bool repeating, std::function<void()> fire) override;

private:
    QElapsedTimer elapsed;
};
