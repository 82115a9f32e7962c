// A call made once at the next pass of the event loop however often it was
// asked for before then: the view of something that changes per datagram
// repaints once per pass. Nothing runs once the object is gone.
#pragma once
#include <functional>
#include <memory>

class QTimer;

class DeferredCall {
public:
    explicit DeferredCall(std::function<void()> call);
    ~DeferredCall();
    DeferredCall(const DeferredCall &) = delete;
    DeferredCall &operator=(const DeferredCall &) = delete;

    void Request();

private:
    std::unique_ptr<QTimer> timer;
};
