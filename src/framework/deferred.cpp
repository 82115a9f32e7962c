// SPDX-License-Identifier: GPL-3.0-or-later
#include "framework/deferred.h"

#include <QDeadlineTimer>
#include <QTimer>
#include <algorithm>

namespace {
int64_t NowMs() { return QDeadlineTimer::current().deadline(); }
}  // namespace

DeferredCall::DeferredCall(std::function<void()> call, int gap)
    : timer(std::make_unique<QTimer>()), gapMs(gap)
{
    timer->setSingleShot(true);
    QObject::connect(timer.get(), &QTimer::timeout, [this, call = std::move(call)] {
        // Stamped before the call, so the gap counts from its start, and a Request made inside it
        // waits the whole gap.
        lastRun = NowMs();
        call();
    });
}

DeferredCall::~DeferredCall() = default;

void DeferredCall::Request()
{
    if (timer->isActive()) return;
    // With a gap of 200, a run at 1000 and a request at 1050 wait 150; the clamp makes an expired
    // gap 0.
    int64_t wait = lastRun < 0 ? 0 : lastRun + gapMs - NowMs();
    timer->start(int(std::clamp<int64_t>(wait, 0, gapMs)));
}
