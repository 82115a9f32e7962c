// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/notifier.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>
#include <algorithm>

#include "desktop/sessionbus.h"
#include "platform/logcat.h"

// The "image-data" hint: (iiibiiay), RGBA bytes row by row.
struct NotifyImage {
    int width = 0;
    int height = 0;
    int rowStride = 0;
    bool hasAlpha = true;
    int bitsPerSample = 8;
    int channels = 4;
    QByteArray bytes;
};
Q_DECLARE_METATYPE(NotifyImage)

QDBusArgument &operator<<(QDBusArgument &a, const NotifyImage &i)
{
    a.beginStructure();
    // The order must match the signature above, and the reading operator below takes the fields in
    // the same order.
    a << i.width << i.height << i.rowStride << i.hasAlpha << i.bitsPerSample << i.channels << i.bytes;
    a.endStructure();
    return a;
}

const QDBusArgument &operator>>(const QDBusArgument &a, NotifyImage &i)
{
    a.beginStructure();
    a >> i.width >> i.height >> i.rowStride >> i.hasAlpha >> i.bitsPerSample >> i.channels >> i.bytes;
    a.endStructure();
    return a;
}

namespace {

const char kService[] = "org.freedesktop.Notifications";
const char kPath[] = "/org/freedesktop/Notifications";
constexpr size_t kSenders = 32;  // the oldest notification goes past that
constexpr int kExitCallMs = 500;

// Converting first makes the defaults of NotifyImage true for any source format: alpha, 8 bits, 4
// channels. An image 48 pixels wide and high gives a rowStride of 192 and 9216 bytes.
NotifyImage ImageOf(const QImage &image)
{
    QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    NotifyImage out;
    out.width = rgba.width();
    out.height = rgba.height();
    out.rowStride = int(rgba.bytesPerLine());
    // QByteArray copies the pixels here, which it must, as rgba is gone on return.
    out.bytes = QByteArray(reinterpret_cast<const char *>(rgba.constBits()), qsizetype(rgba.sizeInBytes()));
    return out;
}

// The interface has the same name as the service, so service is passed twice.
QDBusMessage Call(const char *method)
{
    const QString service = QString::fromLatin1(kService);
    return QDBusMessage::createMethodCall(service, QString::fromLatin1(kPath), service,
                                          QString::fromLatin1(method));
}

}  // namespace

DesktopNotifier::DesktopNotifier(std::function<void()> onActivate) : onActivate(std::move(onActivate))
{
    // The registration is process-wide, so one is enough for all notifiers; without it QtDBus
    // could not marshal the image-data hint.
    static bool typeRegistered = false;
    if (!typeRegistered) {
        qDBusRegisterMetaType<NotifyImage>();
        typeRegistered = true;
    }
}

// The bus's signal hooks go with us, not later on its own thread.
DesktopNotifier::~DesktopNotifier()
{
    // Waiting here can block for up to kExitCallMs for each entry that has an id.
    WithdrawAll(true);
    if (!connected) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString service = QString::fromLatin1(kService), path = QString::fromLatin1(kPath);
    bus.disconnect(service, path, service, QStringLiteral("ActionInvoked"), this,
                   SLOT(ActionInvoked(uint, QString)));
    bus.disconnect(service, path, service, QStringLiteral("NotificationClosed"), this,
                   SLOT(Closed(uint, uint)));
}

// The pointer leads into the vector: adding or erasing an entry can make it stale, so callers look
// the sender up afresh.
DesktopNotifier::Shown *DesktopNotifier::Find(const QString &sender)
{
    auto it = std::find_if(shown.begin(), shown.end(), [&](const Shown &s) { return s.sender == sender; });
    return it == shown.end() ? nullptr : &*it;
}

bool DesktopNotifier::Show(const QString &sender, const QString &summary, const QString &body, bool ownSound)
{
    // SessionBusUsable comes first, so that sessionBus() is not touched when no bus is there.
    const bool found = SessionBusUsable() &&
        QDBusConnection::sessionBus().interface()->isServiceRegistered(QString::fromLatin1(kService));
    // An empty serviceFound differs from both true and false, so the first call logs, and later
    // ones only when the service comes or goes.
    if (serviceFound != found) {
        serviceFound = found;
        if (found)
            qCInfo(lcDesktop, "notifications: the desktop's notification service is there");
        else
            qCInfo(lcDesktop, "notifications: no notification service on the session bus, none shown");
    }
    if (!found) return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString service = QString::fromLatin1(kService), path = QString::fromLatin1(kPath);
    // Hooked up once, before the first Notify goes out, so that no signal about our own
    // notifications is missed.
    if (!connected) {
        bus.connect(service, path, service, QStringLiteral("ActionInvoked"), this,
                    SLOT(ActionInvoked(uint, QString)));
        bus.connect(service, path, service, QStringLiteral("NotificationClosed"), this,
                    SLOT(Closed(uint, uint)));
        connected = true;
    }
    Shown *note = Find(sender);
    if (!note) {
        // Entries stay in the order they were first added, and a replacement does not move its
        // sender to the end. Erasing comes before note is set, as it shifts the others.
        if (shown.size() >= kSenders) shown.erase(shown.begin());
        shown.push_back(Shown{sender});
        note = &shown.back();
    }
    note->summary = summary;
    note->body = body;
    note->ownSound = ownSound;
    // A new message overrides a withdrawal that still waits for the answer; the entry is then sent
    // again instead of closed.
    note->withdraw = false;
    if (note->asking)
        note->again = true;  // its id is not known yet: replace once it is
    else
        Send(*note);
    return true;
}

void DesktopNotifier::Send(Shown &note)
{
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("org.bremo.Bremo"));
    hints.insert(QStringLiteral("category"), QStringLiteral("im.received"));
    if (note.ownSound) hints.insert(QStringLiteral("suppress-sound"), true);
    if (!fallback.isNull())
        hints.insert(QStringLiteral("image-data"), QVariant::fromValue(ImageOf(fallback)));
    QDBusMessage call = Call("Notify");
    // An id of 0 asks for a new notification, any other replaces that one. The actions are pairs
    // of key and label, and -1 leaves the expiry to the service.
    call << QStringLiteral("Bremo") << note.id << QStringLiteral("org.bremo.Bremo") << note.summary
         << note.body << QStringList{QStringLiteral("default"), QStringLiteral("显示")} << hints << int(-1);
    note.asking = true;
    // This call carries the newest text; only a Show after this point needs another.
    note.again = false;
    // Not waited for: a slow service must not hold the window up.
    auto *watch = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    // The lambda keeps the sender, not a reference to note: the vector may have moved or dropped
    // the entry by the time the answer comes.
    connect(watch, &QDBusPendingCallWatcher::finished, this,
            [this, sender = note.sender](QDBusPendingCallWatcher *w) {
                QDBusPendingReply<uint> reply = *w;
                Answered(sender, reply.isValid() ? reply.value() : 0);
                w->deleteLater();
            });
}

void DesktopNotifier::Answered(const QString &sender, uint id)
{
    Shown *note = Find(sender);
    if (!note) {
        if (id) Close(id, false);  // pushed out meanwhile
        return;
    }
    note->asking = false;
    // A failed call arrives as 0 and leaves the earlier id in place, so that notification can
    // still be replaced or closed.
    if (id) note->id = id;
    // Withdrawing wins over a pending replacement: with both set, the entry is closed and not sent
    // again.
    if (note->withdraw) {
        if (note->id) Close(note->id, false);
        shown.erase(shown.begin() + (note - shown.data()));
    } else if (note->again) {
        Send(*note);
    }
}

void DesktopNotifier::Close(uint id, bool wait)
{
    QDBusMessage call = Call("CloseNotification");
    call << id;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (wait)
        bus.call(call, QDBus::Block, kExitCallMs);
    else
        bus.asyncCall(call);
}

void DesktopNotifier::WithdrawAll(bool wait)
{
    for (auto it = shown.begin(); it != shown.end();) {
        if (it->asking && !wait) {
            it->withdraw = true;  // closed when its id comes
            ++it;
            continue;
        }
        // The id is still 0 when no Notify call has succeeded; there is nothing to name to the
        // service then.
        if (it->id) Close(it->id, wait);
        it = shown.erase(it);
    }
}

void DesktopNotifier::ActionInvoked(uint id, const QString &)
{
    // The service's signals also tell of other programs' notifications, so only ids held here
    // count. 0 is refused since it marks entries without an id.
    if (!id || std::none_of(shown.begin(), shown.end(), [id](const Shown &s) { return s.id == id; })) return;
    // Showing the messages withdraws the notification.
    if (onActivate) onActivate();
}

// Closed by the user or expired: the sender's next message makes a new one.
void DesktopNotifier::Closed(uint id, uint)
{
    // An entry with a call under way stays, even if its old notification was closed: Answered must
    // find it to store the new id, and would otherwise take it for pushed out and close the new
    // notification.
    shown.erase(
        std::remove_if(shown.begin(), shown.end(), [id](const Shown &s) { return s.id == id && !s.asking; }),
        shown.end());
}
