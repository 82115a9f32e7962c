// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/sniitem.h"

#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QImage>
#include <QMetaObject>
#include <QtEndian>
#include <unistd.h>

#include "desktop/menuexport.h"
#include "desktop/sessionbus.h"

// The wire shapes of the item's icon (a(iiay), ARGB32 in network byte order)
// and tooltip ((sa(iiay)ss)).
struct SniPixmap {
    // Receivers read these members by position, so their order here and in both stream operators
    // must stay width, height, bytes.
    int width = 0;
    int height = 0;
    QByteArray bytes;
};
using SniPixmaps = QList<SniPixmap>;
struct SniToolTip {
    QString iconName;
    SniPixmaps pixmaps;
    QString title;
    QString text;
};
// Q_DECLARE_METATYPE makes the types usable in QVariant and as properties; the bus also needs the
// run-time registration done in SniItem's constructor.
Q_DECLARE_METATYPE(SniPixmap)
Q_DECLARE_METATYPE(SniToolTip)

QDBusArgument &operator<<(QDBusArgument &a, const SniPixmap &p)
{
    a.beginStructure();
    a << p.width << p.height << p.bytes;
    a.endStructure();
    return a;
}

const QDBusArgument &operator>>(const QDBusArgument &a, SniPixmap &p)
{
    a.beginStructure();
    a >> p.width >> p.height >> p.bytes;
    a.endStructure();
    return a;
}

QDBusArgument &operator<<(QDBusArgument &a, const SniToolTip &t)
{
    a.beginStructure();
    a << t.iconName << t.pixmaps << t.title << t.text;
    a.endStructure();
    return a;
}

const QDBusArgument &operator>>(const QDBusArgument &a, SniToolTip &t)
{
    a.beginStructure();
    a >> t.iconName >> t.pixmaps >> t.title >> t.text;
    a.endStructure();
    return a;
}

namespace {

// Serves as the watcher's bus name and also as the interface name in calls to it.
const char kWatcherService[] = "org.kde.StatusNotifierWatcher";
const char kWatcherPath[] = "/StatusNotifierWatcher";
const char kItemPath[] = "/StatusNotifierItem";
// Sent to hosts as the Menu property and used to register the menu, so both must keep using this
// constant.
const char kMenuPath[] = "/TrayMenu";
// Milliseconds each blocking call to the watcher may hold up the main loop before it counts as
// failed.
constexpr int kCallMs = 2000;

// Gives the unique bus name behind the watcher's well-known name, or an empty string when nobody
// owns it. Needs a connected session bus, since interface() is null without one.
QString WatcherOwner()
{
    return QDBusConnection::sessionBus()
        .interface()
        ->serviceOwner(QString::fromLatin1(kWatcherService))
        .value();
}

QString StatusText(bool attention)
{
    return attention ? QStringLiteral("NeedsAttention") : QStringLiteral("Active");
}

SniPixmaps PixmapsOf(const QIcon &icon)
{
    SniPixmaps out;
    if (icon.isNull()) return out;
    // One picture for each size, so a host can choose the nearest to its panel's height. The icon
    // may deliver another size than asked, hence the width and height are taken from the image.
    for (int size : {16, 22, 24, 32, 48}) {
        QImage img = icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
        if (img.isNull()) continue;
        // ARGB32 rows have no padding, so the buffer is exactly width * height * 4 bytes: 1024 for
        // a 16x16 image. That lets dst run on from row to row.
        SniPixmap p{img.width(), img.height(), QByteArray(int(img.sizeInBytes()), '\0')};
        auto *dst = reinterpret_cast<quint32 *>(p.bytes.data());
        for (int y = 0; y < img.height(); y++) {
            const auto *src = reinterpret_cast<const quint32 *>(img.constScanLine(y));
            // The wire wants alpha, red, green, blue in that byte order on any machine: 0xFF102030
            // goes out as FF 10 20 30.
            for (int x = 0; x < img.width(); x++) *dst++ = qToBigEndian(src[x]);
        }
        out.push_back(p);
    }
    return out;
}

}  // namespace

// The item's face on the bus. ExportAdaptors publishes its properties, slots and signals; property
// reads fetch the item's present state through its getters, and host calls go to SniItem::Act.
class SniAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ Category)
    Q_PROPERTY(QString Id READ Id)
    Q_PROPERTY(QString Title READ Id)
    Q_PROPERTY(QString Status READ Status)
    Q_PROPERTY(int WindowId READ WindowId)
    Q_PROPERTY(QString IconName READ IconName)
    Q_PROPERTY(QString IconThemePath READ IconThemePath)
    Q_PROPERTY(SniPixmaps IconPixmap READ IconPixmap)
    Q_PROPERTY(QString OverlayIconName READ Empty)
    Q_PROPERTY(SniPixmaps OverlayIconPixmap READ NoPixmaps)
    Q_PROPERTY(QString AttentionIconName READ AttentionIconName)
    Q_PROPERTY(SniPixmaps AttentionIconPixmap READ AttentionIconPixmap)
    Q_PROPERTY(QString AttentionMovieName READ Empty)
    Q_PROPERTY(SniToolTip ToolTip READ ToolTip)
    Q_PROPERTY(bool ItemIsMenu READ ItemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ Menu)

public:
    // The item is also the QObject parent and deletes the adaptor, so the plain pointer can't
    // outlive it.
    explicit SniAdaptor(SniItem *item) : QDBusAbstractAdaptor(item), item(item) {}

    QString Category() const { return QStringLiteral("Communications"); }
    // Answers the Title property as well as Id.
    QString Id() const { return item->Id(); }
    QString Status() const { return StatusText(item->NeedsAttention()); }
    int WindowId() const { return 0; }
    QString Empty() const { return {}; }
    QString IconName() const { return item->IconName(); }
    QString IconThemePath() const { return item->IconThemePath(); }
    SniPixmaps IconPixmap() const { return PixmapsOf(item->Icon()); }
    QString AttentionIconName() const { return item->AttentionIconName(); }
    SniPixmaps AttentionIconPixmap() const { return PixmapsOf(item->AttentionIcon()); }
    SniPixmaps NoPixmaps() const { return {}; }
    // The text travels as the tooltip's title; icon name, pictures and body stay empty.
    SniToolTip ToolTip() const { return {QString(), {}, item->ToolTip(), QString()}; }
    bool ItemIsMenu() const { return false; }
    QDBusObjectPath Menu() const { return QDBusObjectPath(QString::fromLatin1(kMenuPath)); }

public slots:
    void Activate(int x, int y) { item->Act(SniItem::ACTIVATE, x, y); }
    void SecondaryActivate(int x, int y) { item->Act(SniItem::SECONDARY_ACTIVATE, x, y); }
    void ContextMenu(int x, int y) { item->Act(SniItem::CONTEXT_MENU, x, y); }
    // Accepted and dropped, so a host that scrolls gets a normal reply instead of an
    // unknown-method error.
    void Scroll(int, const QString &) {}

signals:
    // Apart from NewStatus these carry no value: the host reads the property again, so the item
    // must store the new value before emitting.
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString &status);

private:
    SniItem *item;
};

bool SniItem::HostRegistered()
{
    if (!SessionBusUsable()) return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Asked first, so that the blocking Get goes only to a name that has an owner.
    if (!bus.interface()->isServiceRegistered(QString::fromLatin1(kWatcherService))) return false;
    QDBusMessage get = QDBusMessage::createMethodCall(
        QString::fromLatin1(kWatcherService), QString::fromLatin1(kWatcherPath),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QString::fromLatin1(kWatcherService) << QStringLiteral("IsStatusNotifierHostRegistered");
    QDBusMessage reply = bus.call(get, QDBus::Block, kCallMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
    // Properties.Get wraps its value in a D-Bus variant, which has to be unwrapped before the bool
    // can be read.
    return qvariant_cast<QDBusVariant>(reply.arguments().first()).variant().toBool();
}

// Takes over menu whatever the outcome: it is deleted here when the bus is unusable, and as the
// item's child when registration fails.
SniItem *SniItem::Create(const QString &id, ActionFn onAction, MenuExport *menu)
{
    if (!SessionBusUsable()) {
        delete menu;
        return nullptr;
    }
    auto *item = new SniItem(id, std::move(onAction), menu);
    if (!item->Register()) {
        delete item;
        return nullptr;
    }
    return item;
}

SniItem::SniItem(const QString &id, ActionFn onAction, MenuExport *menu)
    : id(id), onAction(std::move(onAction)), menu(menu)
{
    menu->setParent(this);
    static bool typesRegistered = false;
    if (!typesRegistered) {
        qDBusRegisterMetaType<SniPixmap>();
        qDBusRegisterMetaType<SniPixmaps>();
        qDBusRegisterMetaType<SniToolTip>();
        typesRegistered = true;
    }
    adaptor = new SniAdaptor(this);
}

// Publishes everything before telling the watcher, because a host may read the item and its menu
// as soon as it is announced. The object paths are fixed and registerObject refuses an occupied
// one, so a former item must be deleted before the next is created.
bool SniItem::Register()
{
    static int serial = 0;
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The serial keeps names apart within one process: with pid 4321 the first item ends in
    // -4321-1, the next in -4321-2.
    service = QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(getpid()).arg(++serial);
    if (!bus.registerService(service)) return false;
    if (!bus.registerObject(QString::fromLatin1(kItemPath), this, QDBusConnection::ExportAdaptors))
        return false;
    if (!menu->Register(QString::fromLatin1(kMenuPath))) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(kWatcherService), QString::fromLatin1(kWatcherPath),
        QString::fromLatin1(kWatcherService), QStringLiteral("RegisterStatusNotifierItem"));
    call << service;
    // Noted before the call: if the watcher is replaced meanwhile, the names differ and
    // RegisteredWithCurrentWatcher() says false.
    watcherOwner = WatcherOwner();
    return bus.call(call, QDBus::Block, kCallMs).type() == QDBusMessage::ReplyMessage;
}

bool SniItem::RegisteredWithCurrentWatcher() const { return WatcherOwner() == watcherOwner; }

SniItem::~SniItem()
{
    // The paths are withdrawn while menu and adaptor still exist; as children they die later, in
    // QObject's destructor.
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterObject(QString::fromLatin1(kItemPath));
    bus.unregisterObject(QString::fromLatin1(kMenuPath));
    if (!service.isEmpty()) bus.unregisterService(service);
}

void SniItem::SetIcon(const QIcon &newIcon, const QString &name)
{
    // Copies of one QIcon share a cache key, while an icon loaded anew has another and counts as a
    // change even if it looks the same.
    if (newIcon.cacheKey() == icon.cacheKey() && name == iconName) return;
    icon = newIcon;
    iconName = name;
    emit adaptor->NewIcon();
}

void SniItem::SetIconThemePath(const QString &path) { themePath = path; }

void SniItem::SetAttention(bool on, const QIcon &attention, const QString &name)
{
    // The new picture is announced before the status, so a host switching to NeedsAttention can
    // already fetch it. Turning attention off ignores the icon arguments and keeps the stored
    // picture: SetAttention(false) emits only NewStatus("Active").
    if (on && (attention.cacheKey() != attentionIcon.cacheKey() || name != attentionName)) {
        attentionIcon = attention;
        attentionName = name;
        emit adaptor->NewAttentionIcon();
    }
    if (on == attentionWanted) return;
    attentionWanted = on;
    emit adaptor->NewStatus(StatusText(on));
}

void SniItem::SetToolTip(const QString &text)
{
    if (text == toolTip) return;
    toolTip = text;
    emit adaptor->NewToolTip();
}

void SniItem::MenuChanged() { menu->Refresh(); }

void SniItem::Act(Action action, int x, int y)
{
    // The host waits for the reply; a menu or window opens after it.
    QMetaObject::invokeMethod(
        this,
        [this, action, x, y] {
            if (onAction) onAction(action, QPoint(x, y));
        },
        Qt::QueuedConnection);
}

#include "sniitem.moc"
