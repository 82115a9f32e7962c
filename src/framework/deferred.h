// SPDX-License-Identifier: GPL-3.0-or-later
// A call made once at a later pass of the event loop however often it was
// asked for before then, and at most once per gap: the view of something
// that changes per datagram repaints once per pass, and no faster than a
// person can read. Nothing runs once the object is gone.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

class QTimer;

class DeferredCall {
public:
    explicit DeferredCall(std::function<void()> call, int gapMs = 0);
    ~DeferredCall();
    DeferredCall(const DeferredCall &) = delete;
    DeferredCall &operator=(const DeferredCall &) = delete;

    void Request();

private:
    std::unique_ptr<QTimer> timer;
    int gapMs;
    int64_t lastRun = -1;  // monotonic ms of the last call
};
