// SPDX-License-Identifier: GPL-3.0-or-later
// Lets the Qt event loop run for a while, as a test waiting on a window.
#pragma once
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <functional>

namespace testpump {

inline void Pump(int ms = 20)
{
    QElapsedTimer t;
    t.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    } while (t.elapsed() < ms);
}

// Pumps until done() holds or ms pass; returns done(). The bound only ends a
// failing wait, so it is generous for loaded machines.
inline bool PumpUntil(const std::function<bool()> &done, int ms = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return done();
}

}  // namespace testpump
