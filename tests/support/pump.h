// SPDX-License-Identifier: GPL-3.0-or-later
// Lets the Qt event loop run for a while, as a test waiting on a window.
#pragma once
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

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

}  // namespace testpump
