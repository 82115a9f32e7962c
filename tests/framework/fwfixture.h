// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers shared by the framework suites: pumping the loop until something
// happened, and flushing deferred deletions.
#pragma once
#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <functional>

#include "framework/tapp.h"

// Pumps events until pred holds or ms pass; returns pred().
inline bool PumpUntil(const std::function<bool()> &pred, int ms = 2000)
{
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return pred();
}

inline void PumpPending()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

inline bool OnMain() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }
