#include "framework/deferred.h"

#include <QTimer>

DeferredCall::DeferredCall(std::function<void()> call) : timer(std::make_unique<QTimer>())
{
    timer->setSingleShot(true);
    timer->setInterval(0);
    QObject::connect(timer.get(), &QTimer::timeout, std::move(call));
}

DeferredCall::~DeferredCall() = default;

void DeferredCall::Request()
{
    if (!timer->isActive()) timer->start();
}
