// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/traywatch.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QPointer>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "desktop/sessionbus.h"
#include "desktop/xcblib.h"

namespace {

// Watches for tray hosts in two independent ways and turns each sign of a change into a queued
// call of the caller's function. WatchTrayHost first ends any former watch, then tries an event
// filter on Qt's xcb connection and, where the session bus is usable, a D-Bus watch; either one is
// enough for success. Both hold the context through a QPointer and post instead of calling. The
// running watchers sit in two globals without a lock, so starting and stopping belong on one
// thread. With both active, one change can be reported more than once.
xcb_atom_t InternAtom(const XcbApi *api, xcb_connection_t *c, const char *name)
{
    // The 0 (only_if_exists) has the server create the atom when it is unknown, so the tray's
    // selection can be watched before any tray has run. The reply is malloc'ed by xcb and freed
    // here.
    xcb_intern_atom_reply_t *reply =
        api->intern_atom_reply(c, api->intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
    if (!reply) return XCB_ATOM_NONE;
    xcb_atom_t atom = reply->atom;
    free(reply);
    return atom;
}

class TrayFilter : public QAbstractNativeEventFilter {
public:
    TrayFilter(const XcbApi *api, xcb_connection_t *c, QObject *context, std::function<void()> onChange)
        : api_(api), c_(c), context_(context), onChange_(std::move(onChange))
    {}

    // Must succeed before the filter is installed, as the event tests compare against the atoms
    // and root window found here.
    bool Init()
    {
        char name[32];
        // Each screen has its own tray selection: screen 0 gives "_NET_SYSTEM_TRAY_S0". The 18
        // fixed characters, the longest int and the terminator fit in 32 bytes.
        snprintf(name, sizeof name, "_NET_SYSTEM_TRAY_S%d", XcbScreenNumber());
        selection_ = InternAtom(api_, c_, name);
        manager_ = InternAtom(api_, c_, "MANAGER");
        root_ = XcbRootWindow(api_, c_);
        if (selection_ == XCB_ATOM_NONE || manager_ == XCB_ATOM_NONE || !root_) return false;
        // A new tray host announces itself to the root window's structure listeners.
        XcbAddEventMask(api_, c_, root_, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
        // Asked after listening on the root began: a host that came earlier is found as owner, a
        // later one sends MANAGER.
        FollowOwner();
        return true;
    }

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != "xcb_generic_event_t") return false;
        auto *ev = static_cast<xcb_generic_event_t *>(message);
        // The top bit marks events sent by another client, as MANAGER messages are; without the
        // mask, 161 would not match XCB_CLIENT_MESSAGE (33).
        switch (ev->response_type & ~0x80) {
        case XCB_CLIENT_MESSAGE: {
            auto *cm = reinterpret_cast<xcb_client_message_event_t *>(ev);
            // Other kinds of manager send MANAGER too; data32[1] names the selection taken, so
            // only this screen's tray passes. The format is checked before the data is read as
            // 32-bit words.
            if (cm->window == root_ && cm->type == manager_ && cm->format == 32 &&
                cm->data.data32[1] == selection_)
                Changed();
            break;
        }
        case XCB_DESTROY_NOTIFY: {
            auto *dn = reinterpret_cast<xcb_destroy_notify_event_t *>(ev);
            if (owner_ && dn->window == owner_) Changed();
            break;
        }
        default: break;
        }
        return false;  // Qt's own tray tracking sees the event too
    }

private:
    // Selects the owner's structure events, so that its end is seen.
    void FollowOwner()
    {
        // Cleared first, so that a failed query leaves no former owner to compare with.
        owner_ = XCB_WINDOW_NONE;
        xcb_get_selection_owner_reply_t *reply =
            api_->get_selection_owner_reply(c_, api_->get_selection_owner(c_, selection_), nullptr);
        if (!reply) return;
        owner_ = reply->owner;
        free(reply);
        if (owner_) XcbAddEventMask(api_, c_, owner_, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
    }

    void Changed()
    {
        // The owner is new or gone, so it is looked up again before reporting; otherwise the end
        // of the next host would go unseen.
        FollowOwner();
        if (context_) QMetaObject::invokeMethod(context_, onChange_, Qt::QueuedConnection);
    }

    const XcbApi *api_;
    xcb_connection_t *c_;
    xcb_atom_t selection_ = XCB_ATOM_NONE;
    xcb_atom_t manager_ = XCB_ATOM_NONE;
    xcb_window_t root_ = 0;
    xcb_window_t owner_ = XCB_WINDOW_NONE;
    // Becomes null when the context is destroyed, after which changes are no longer posted.
    QPointer<QObject> context_;
    std::function<void()> onChange_;
};

TrayFilter *g_filter = nullptr;

}  // namespace

// The watcher service's owner changes, and the hosts it registers.
class SniHostWatch : public QObject {
    Q_OBJECT
public:
    SniHostWatch(QObject *context, std::function<void()> onChange)
        : context_(context), onChange_(std::move(onChange))
    {
        const QString service = QStringLiteral("org.kde.StatusNotifierWatcher");
        QDBusConnection bus = QDBusConnection::sessionBus();
        // Owner changes cover the watcher's start, its end and its replacement by another process.
        watcher_ = new QDBusServiceWatcher(service, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this, &SniHostWatch::Changed);
        Hook(true);
    }
    ~SniHostWatch() override { Hook(false); }

public slots:
    // Found by name through SLOT() in Hook, so a rename compiles but breaks the connection at run
    // time. Taking no parameters, it fits every signal connected to it.
    void Changed()
    {
        if (context_) QMetaObject::invokeMethod(context_, onChange_, Qt::QueuedConnection);
    }

private:
    // The bus's signal hooks go with us, not later on its own thread.
    void Hook(bool on)
    {
        const QString service = QStringLiteral("org.kde.StatusNotifierWatcher");
        const QString path = QStringLiteral("/StatusNotifierWatcher");
        QDBusConnection bus = QDBusConnection::sessionBus();
        for (const char *name : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"}) {
            // Both calls must give the same service, path, interface, signal and slot, or
            // disconnect won't find the hook.
            if (on)
                bus.connect(service, path, service, QString::fromLatin1(name), this, SLOT(Changed()));
            else
                bus.disconnect(service, path, service, QString::fromLatin1(name), this, SLOT(Changed()));
        }
    }

    QPointer<QObject> context_;
    std::function<void()> onChange_;
    QDBusServiceWatcher *watcher_ = nullptr;
};

namespace {
SniHostWatch *g_sniWatch = nullptr;

bool WatchXcbTray(QObject *context, std::function<void()> onChange)
{
    xcb_connection_t *c = XcbConnection();
    const XcbApi *api = c ? XcbLib() : nullptr;
    if (!api) return false;
    auto *filter = new TrayFilter(api, c, context, std::move(onChange));
    if (!filter->Init()) {
        delete filter;
        return false;
    }
    g_filter = filter;
    QCoreApplication::instance()->installNativeEventFilter(g_filter);
    return true;
}
}  // namespace

bool WatchTrayHost(QObject *context, std::function<void()> onChange)
{
    StopWatchingTrayHost();
    // Passes a copy of onChange, because the D-Bus watch below still needs it and may then move
    // it.
    bool watching = WatchXcbTray(context, onChange);
    if (SessionBusUsable()) {
        g_sniWatch = new SniHostWatch(context, std::move(onChange));
        watching = true;
    }
    return watching;
}

void StopWatchingTrayHost()
{
    delete g_sniWatch;
    g_sniWatch = nullptr;
    // There is no filter when the program isn't on xcb or Init failed; the D-Bus watch has been
    // removed by then in either case.
    if (!g_filter) return;
    // At shutdown the application object may be gone already, and with it the list to leave.
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(g_filter);
    delete g_filter;
    g_filter = nullptr;
}

#include "traywatch.moc"
