// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers shared by the framework suites: pumping the loop until something
// happened, and flushing deferred deletions.
#pragma once
#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <functional>

#include "framework/tapp.h"
#include "support/pump.h"

using testpump::PumpUntil;

inline void PumpPending()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

inline bool OnMain() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }
