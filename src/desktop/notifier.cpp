// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/notifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>
#include <algorithm>

#include "desktop/sessionbus.h"

namespace {

const char kService[] = "org.freedesktop.Notifications";
const char kPath[] = "/org/freedesktop/Notifications";
constexpr size_t kRemembered = 32;  // older ids are forgotten

}  // namespace

DesktopNotifier::DesktopNotifier(std::function<void()> onActivate) : onActivate(std::move(onActivate)) {}

// The bus's signal hooks go with us, not later on its own thread.
DesktopNotifier::~DesktopNotifier()
{
    if (!connected) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString service = QString::fromLatin1(kService), path = QString::fromLatin1(kPath);
    bus.disconnect(service, path, service, QStringLiteral("ActionInvoked"), this,
                   SLOT(ActionInvoked(uint, QString)));
    bus.disconnect(service, path, service, QStringLiteral("NotificationClosed"), this,
                   SLOT(Closed(uint, uint)));
}

bool DesktopNotifier::Show(const QString &summary, const QString &body)
{
    if (!SessionBusUsable()) return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString service = QString::fromLatin1(kService), path = QString::fromLatin1(kPath);
    if (!bus.interface()->isServiceRegistered(service)) return false;
    if (!connected) {
        bus.connect(service, path, service, QStringLiteral("ActionInvoked"), this,
                    SLOT(ActionInvoked(uint, QString)));
        bus.connect(service, path, service, QStringLiteral("NotificationClosed"), this,
                    SLOT(Closed(uint, uint)));
        connected = true;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, service, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("org.bremo.Bremo"));
    hints.insert(QStringLiteral("category"), QStringLiteral("im.received"));
    call << QStringLiteral("Bremo") << uint(0) << QStringLiteral("org.bremo.Bremo") << summary << body
         << QStringList{QStringLiteral("default"), QStringLiteral("显示")} << hints << int(-1);
    // Not waited for: a slow service must not hold the window up.
    auto *watch = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watch, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        QDBusPendingReply<uint> reply = *w;
        if (reply.isValid()) {
            ours.push_back(reply.value());
            if (ours.size() > kRemembered) ours.erase(ours.begin());
        }
        w->deleteLater();
    });
    return true;
}

void DesktopNotifier::ActionInvoked(uint id, const QString &)
{
    if (std::find(ours.begin(), ours.end(), id) == ours.end()) return;
    Closed(id, 0);
    if (onActivate) onActivate();
}

void DesktopNotifier::Closed(uint id, uint)
{
    ours.erase(std::remove(ours.begin(), ours.end(), id), ours.end());
}
