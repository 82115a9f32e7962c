// SPDX-License-Identifier: GPL-3.0-or-later
// Minimal desktop services for the tests, on the bus named by
// DBUS_SESSION_BUS_ADDRESS:
//   fake_desktop tray           a StatusNotifierWatcher with one host
//   fake_desktop notifications  a freedesktop notification server
// Each prints one line per event it sees on standard output and reads
// commands from standard input ("invoke <id> <action>" for the server).
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QSocketNotifier>
#include <QStringList>
#include <QVariantMap>
#include <cstdio>
#include <unistd.h>

namespace {

// Serves one of two bus services, chosen by the first argument, and turns what happens there into
// lines of text. main hangs an adaptor on a plain object, exports it, takes the service name and
// prints "ready"; from then on the event loop brings bus calls to the adaptor's slots and standard
// input to one handler. The tray side also follows each registered item, for its state signals and
// for its service leaving the bus. The notification side hands out ids and can send an action back
// when a command asks for it.
void Say(const QString &line)
{
    printf("%s\n", line.toUtf8().constData());
    // Standard output is block buffered on a pipe, so without the flush a waiting reader would get
    // the line late or only at exit.
    fflush(stdout);
}

}  // namespace

// Reports the state signals of registered items, as a host redraws on them.
class ItemSignals : public QObject {
    Q_OBJECT
public:
    // Subscribes by sender, so only signals from this service reach the slots. The lines printed
    // do not carry the service, so with several items the reader cannot tell them apart.
    void Follow(const QString &service)
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        const QString path = QStringLiteral("/StatusNotifierItem"),
                      iface = QStringLiteral("org.kde.StatusNotifierItem");
        // NewStatus carries one string and the slot takes one; the string form of connect needs
        // the two signatures to match.
        bus.connect(service, path, iface, QStringLiteral("NewStatus"), this, SLOT(NewStatus(QString)));
        bus.connect(service, path, iface, QStringLiteral("NewAttentionIcon"), this, SLOT(NewAttentionIcon()));
        bus.connect(service, path, iface, QStringLiteral("NewIcon"), this, SLOT(NewIcon()));
    }

public slots:
    void NewStatus(const QString &status) { Say(QStringLiteral("signal NewStatus ") + status); }
    void NewAttentionIcon() { Say(QStringLiteral("signal NewAttentionIcon")); }
    void NewIcon() { Say(QStringLiteral("signal NewIcon")); }
};

// An adaptor answers for the object it is a child of: the class info sets the interface name,
// public slots become bus methods, and the properties are read through Items, HostRegistered and
// ProtocolVersion.
class Watcher : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ Items)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ HostRegistered)
    Q_PROPERTY(int ProtocolVersion READ ProtocolVersion)

public:
    explicit Watcher(QObject *parent) : QDBusAbstractAdaptor(parent) { gone = new QServiceGone(this); }
    QStringList Items() const { return items; }
    // Fixed, so an item that asks whether a host is there finds one without any
    // RegisterStatusNotifierHost call.
    bool HostRegistered() const { return true; }
    int ProtocolVersion() const { return 0; }

public slots:
    // QtDBus fills in a trailing QDBusMessage itself; callers on the bus pass only the service
    // string.
    void RegisterStatusNotifierItem(const QString &service, const QDBusMessage &msg)
    {
        // Listed before the signal below goes out, so a client that reads the property on that
        // signal finds the item. Registering a name twice lists it twice.
        items << service;
        // The message's service is the caller's unique bus name, such as ":1.5", while the
        // argument is the name it chose to register.
        Say(QStringLiteral("item %1 from %2").arg(service, msg.service()));
        gone->Follow(service);
        signals_.Follow(service);
        emit StatusNotifierItemRegistered(service);
    }
    void RegisterStatusNotifierHost(const QString &) {}

signals:
    void StatusNotifierItemRegistered(const QString &service);
    void StatusNotifierItemUnregistered(const QString &service);
    void StatusNotifierHostRegistered();
    void StatusNotifierHostUnregistered();

public:
    // Tells when an item's service leaves the bus.
    class QServiceGone : public QDBusServiceWatcher {
    public:
        explicit QServiceGone(Watcher *w)
            : QDBusServiceWatcher(QString(), QDBusConnection::sessionBus(), WatchForUnregistration, w)
        {
            // The watcher is the context object, so the connection ends with it.
            connect(this, &QDBusServiceWatcher::serviceUnregistered, w, [w](const QString &s) {
                // Takes out every entry of that name, repeated registrations included, before the
                // signal tells clients to look again.
                w->items.removeAll(s);
                Say(QStringLiteral("gone %1").arg(s));
                emit w->StatusNotifierItemUnregistered(s);
            });
        }
        void Follow(const QString &s) { addWatchedService(s); }
    };

private:
    QStringList items;
    QServiceGone *gone = nullptr;
    // The trailing underscore is needed because Qt defines "signals" as a macro.
    ItemSignals signals_;
};

class Notifications : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    explicit Notifications(QObject *parent) : QDBusAbstractAdaptor(parent) {}
    // Emitting on the adaptor is enough: QtDBus relays an exported adaptor's signals to the bus.
    void Invoke(uint id, const QString &action) { emit ActionInvoked(id, action); }

public slots:
    QStringList GetCapabilities() { return {QStringLiteral("body"), QStringLiteral("actions")}; }
    // The reply holds four strings: the return value comes first, then the reference parameters in
    // their order.
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion)
    {
        vendor = QStringLiteral("test");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("fake");
    }
    uint Notify(const QString &app, uint replaces, const QString &icon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int timeout)
    {
        // A call that replaces a notification keeps its id and uses up no new one. With replaces
        // 0, 1, 0 in turn the ids are 1, 1, 2.
        uint id = replaces ? replaces : ++last;
        // The hints by name, with the value of the flags among them.
        QStringList names;
        // The map iterates in key order, so the line does not depend on the order in which the
        // sender added its hints. A true flag named "transient" prints as "transient=true".
        for (auto it = hints.begin(); it != hints.end(); ++it)
            names << (it.value().typeId() == QMetaType::Bool
                          ? it.key() + QLatin1Char('=') + it.value().toString()
                          : it.key());
        // The five texts go in through one arg call, which replaces all its places in a single
        // pass; a "%5" inside a summary therefore stays as it is.
        Say(QStringLiteral("notify %1 replaces=%2 app=%3 summary=%4 body=%5 actions=%6 hints=%7")
                .arg(id)
                .arg(replaces)
                .arg(app, summary, body, actions.join(QLatin1Char(',')), names.join(QLatin1Char(','))));
        return id;
    }
    void CloseNotification(uint id) { Say(QStringLiteral("close %1").arg(id)); }

signals:
    void ActionInvoked(uint id, const QString &action);
    void NotificationClosed(uint id, uint reason);

private:
    uint last = 0;
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString mode = argc > 1 ? QString::fromLatin1(argv[1]) : QString();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return 2;
    // The exported object has no methods of its own; it owns the adaptor, which goes away with it.
    QObject root;
    // Stays null in tray mode, where the input handler then ignores every command.
    Notifications *server = nullptr;
    QString service, path;
    if (mode == QLatin1String("tray")) {
        new Watcher(&root);
        service = QStringLiteral("org.kde.StatusNotifierWatcher");
        path = QStringLiteral("/StatusNotifierWatcher");
    } else if (mode == QLatin1String("notifications")) {
        server = new Notifications(&root);
        service = QStringLiteral("org.freedesktop.Notifications");
        path = QStringLiteral("/org/freedesktop/Notifications");
    } else {
        return 2;
    }
    // The adaptor must exist by now, and the object is exported before the name is taken, so a
    // client that sees the name can already call it.
    if (!bus.registerObject(path, &root, QDBusConnection::ExportAdaptors)) return 3;
    if (!bus.registerService(service)) return 3;
    // Printed once both registrations succeeded, so a test can wait for this line before it starts
    // a client.
    Say(QStringLiteral("ready"));

    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char line[256];
        // End of input stops the event loop, so closing the pipe is enough to end the helper.
        if (!fgets(line, sizeof line, stdin)) {
            app.quit();
            return;
        }
        unsigned id = 0;
        char action[64] = {};
        // Both fields must be read for the command to count, and the width 63 leaves room for the
        // terminator in action. "invoke 3 default" sends action "default" for id 3.
        if (server && sscanf(line, "invoke %u %63s", &id, action) == 2)
            server->Invoke(id, QString::fromLatin1(action));
    });
    return app.exec();
}

#include "fakedesktop.moc"
