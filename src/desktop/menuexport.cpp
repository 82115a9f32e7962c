// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/menuexport.h"

#include <QAction>
#include <QActionGroup>
#include <algorithm>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QMenu>

QDBusArgument &operator<<(QDBusArgument &a, const MenuLayoutNode &n)
{
    a.beginStructure();
    a << n.id << n.props;
    a.beginArray(QMetaType::fromType<QDBusVariant>());
    for (const MenuLayoutNode &child : n.children) a << QDBusVariant(QVariant::fromValue(child));
    a.endArray();
    a.endStructure();
    return a;
}

const QDBusArgument &operator>>(const QDBusArgument &a, MenuLayoutNode &n)
{
    a.beginStructure();
    a >> n.id >> n.props;
    n.children.clear();
    a.beginArray();
    while (!a.atEnd()) {
        QDBusVariant v;
        a >> v;
        MenuLayoutNode child;
        qvariant_cast<QDBusArgument>(v.variant()) >> child;
        n.children.push_back(child);
    }
    a.endArray();
    a.endStructure();
    return a;
}

QDBusArgument &operator<<(QDBusArgument &a, const MenuItemProps &p)
{
    a.beginStructure();
    a << p.id << p.props;
    a.endStructure();
    return a;
}

const QDBusArgument &operator>>(const QDBusArgument &a, MenuItemProps &p)
{
    a.beginStructure();
    a >> p.id >> p.props;
    a.endStructure();
    return a;
}

QDBusArgument &operator<<(QDBusArgument &a, const MenuItemPropNames &p)
{
    a.beginStructure();
    a << p.id << p.names;
    a.endStructure();
    return a;
}

const QDBusArgument &operator>>(const QDBusArgument &a, MenuItemPropNames &p)
{
    a.beginStructure();
    a >> p.id >> p.names;
    a.endStructure();
    return a;
}

QDBusArgument &operator<<(QDBusArgument &a, const MenuEvent &e)
{
    a.beginStructure();
    a << e.id << e.eventId << e.data << e.timestamp;
    a.endStructure();
    return a;
}

const QDBusArgument &operator>>(const QDBusArgument &a, MenuEvent &e)
{
    a.beginStructure();
    a >> e.id >> e.eventId >> e.data >> e.timestamp;
    a.endStructure();
    return a;
}

namespace {

const char kErrorUnknown[] = "org.freedesktop.DBus.Error.InvalidArgs";

// "&x" marks a mnemonic in our texts, "_x" on the bus; a shortcut after a
// tab is not part of the label.
QString LabelOf(const QString &text)
{
    QString in = text.section(QLatin1Char('\t'), 0, 0);
    QString out;
    for (qsizetype i = 0; i < in.size(); i++) {
        QChar c = in[i];
        if (c == QLatin1Char('&')) {
            if (i + 1 < in.size() && in[i + 1] == QLatin1Char('&')) {
                out += c;
                i++;
            } else if (i + 1 < in.size()) {
                out += QLatin1Char('_');
            }
        } else if (c == QLatin1Char('_')) {
            out += QStringLiteral("__");
        } else {
            out += c;
        }
    }
    return out;
}

QVariantMap AllPropsOf(const QAction *a)
{
    if (a->isSeparator()) return {{QStringLiteral("type"), QStringLiteral("separator")}};
    QVariantMap p{{QStringLiteral("label"), LabelOf(a->text())},
                  {QStringLiteral("enabled"), a->isEnabled()},
                  {QStringLiteral("visible"), a->isVisible()}};
    if (a->isCheckable()) {
        bool radio = a->actionGroup() && a->actionGroup()->isExclusive();
        p[QStringLiteral("toggle-type")] = radio ? QStringLiteral("radio") : QStringLiteral("checkmark");
        p[QStringLiteral("toggle-state")] = a->isChecked() ? 1 : 0;
    }
    if (a->menu()) p[QStringLiteral("children-display")] = QStringLiteral("submenu");
    return p;
}

QVariantMap Only(const QVariantMap &all, const QStringList &names)
{
    if (names.isEmpty()) return all;
    QVariantMap out;
    for (const QString &n : names)
        if (all.contains(n)) out[n] = all[n];
    return out;
}

// The menu's shape: separators, items and sub-menus in order, recursively.
QString ShapeOf(const QMenu *menu)
{
    QString s;
    for (const QAction *a : menu->actions()) {
        if (a->menu())
            s += QLatin1Char('(') + ShapeOf(a->menu()) + QLatin1Char(')');
        else
            s += a->isSeparator() ? QLatin1Char('-') : QLatin1Char('i');
    }
    return s;
}

void RegisterTypes()
{
    static bool done = false;
    if (done) return;
    qDBusRegisterMetaType<MenuLayoutNode>();
    qDBusRegisterMetaType<MenuItemProps>();
    qDBusRegisterMetaType<MenuItemPropsList>();
    qDBusRegisterMetaType<MenuItemPropNames>();
    qDBusRegisterMetaType<MenuItemPropNamesList>();
    qDBusRegisterMetaType<MenuEvent>();
    qDBusRegisterMetaType<MenuEventList>();
    // The signatures name the lists by their aliases.
    qRegisterMetaType<MenuItemPropsList>("MenuItemPropsList");
    qRegisterMetaType<MenuItemPropNamesList>("MenuItemPropNamesList");
    qRegisterMetaType<MenuEventList>("MenuEventList");
    done = true;
}

}  // namespace

MenuExport::MenuExport(BuildFn build, ChooseFn choose, QObject *parent)
    : QObject(parent), build(std::move(build)), choose(std::move(choose))
{
    RegisterTypes();
    menu = this->build();
    Number(menu);
}

MenuExport::~MenuExport() { delete menu; }

bool MenuExport::Register(const QString &path)
{
    return QDBusConnection::sessionBus().registerObject(path, this,
                                                        QDBusConnection::ExportAllSlots |
                                                            QDBusConnection::ExportAllSignals |
                                                            QDBusConnection::ExportAllProperties);
}

void MenuExport::Number(QMenu *m)
{
    for (QAction *a : m->actions()) {
        items.insert(nextId++, Item{a, m});
        if (a->menu()) Number(a->menu());
    }
}

QMenu *MenuExport::MenuOf(int id) const
{
    if (id == 0) return menu;
    auto it = items.find(id);
    return it == items.end() || !it->action ? nullptr : it->action->menu();
}

QVariantMap MenuExport::PropsOf(int id, const QStringList &names) const
{
    if (id == 0) return Only({{QStringLiteral("children-display"), QStringLiteral("submenu")}}, names);
    const QAction *a = items.value(id).action;
    return a ? Only(AllPropsOf(a), names) : QVariantMap();
}

MenuLayoutNode MenuExport::NodeOf(int id, int depth, const QStringList &names) const
{
    MenuLayoutNode node{id, PropsOf(id, names), {}};
    QMenu *sub = MenuOf(id);
    if (!sub || depth == 0) return node;
    for (auto it = items.begin(); it != items.end(); ++it)
        if (it->owner == sub) node.children.push_back(NodeOf(it.key(), depth - 1, names));
    // The map is ordered by id, the menu by position.
    std::sort(node.children.begin(), node.children.end(),
              [&](const MenuLayoutNode &x, const MenuLayoutNode &y) {
                  return sub->actions().indexOf(items.value(x.id).action) <
                      sub->actions().indexOf(items.value(y.id).action);
              });
    return node;
}

bool MenuExport::Adopt(QMenu *fresh)
{
    if (!fresh) return false;
    QMenu *old = menu;
    menu = fresh;
    if (ShapeOf(fresh) != ShapeOf(old)) {
        items.clear();
        Number(fresh);
        old->deleteLater();
        emit LayoutUpdated(++revision, 0);
        return true;
    }
    // Same shape: each new item takes the id of the one in its place.
    QMap<int, QVariantMap> before;
    for (auto it = items.begin(); it != items.end(); ++it) before[it.key()] = PropsOf(it.key(), {});
    QMap<QAction *, int> idOf;
    for (auto it = items.begin(); it != items.end(); ++it) idOf[it->action.data()] = it.key();
    std::function<void(QMenu *, QMenu *)> take = [&](QMenu *from, QMenu *to) {
        for (qsizetype i = 0; i < to->actions().size(); i++) {
            QAction *a = to->actions()[i];
            items[idOf.value(from->actions()[i])] = Item{a, to};
            if (a->menu()) take(from->actions()[i]->menu(), a->menu());
        }
    };
    take(old, fresh);
    old->deleteLater();
    MenuItemPropsList updated;
    MenuItemPropNamesList removed;
    for (auto it = before.begin(); it != before.end(); ++it) {
        QVariantMap now = PropsOf(it.key(), {});
        MenuItemProps changed{it.key(), {}};
        MenuItemPropNames gone{it.key(), {}};
        for (auto p = now.begin(); p != now.end(); ++p)
            if (it->value(p.key()) != p.value()) changed.props[p.key()] = p.value();
        for (auto p = it->begin(); p != it->end(); ++p)
            if (!now.contains(p.key())) gone.names << p.key();
        if (!changed.props.isEmpty()) updated << changed;
        if (!gone.names.isEmpty()) removed << gone;
    }
    if (updated.isEmpty() && removed.isEmpty()) return false;
    emit ItemsPropertiesUpdated(updated, removed);
    return true;
}

void MenuExport::Refresh() { Adopt(build()); }

uint MenuExport::GetLayout(int parentId, int recursionDepth, const QStringList &propertyNames,
                           MenuLayoutNode &layout)
{
    if (!Known(parentId) && calledFromDBus()) sendErrorReply(QString::fromLatin1(kErrorUnknown));
    layout = NodeOf(parentId, recursionDepth, propertyNames);
    return revision;
}

MenuItemPropsList MenuExport::GetGroupProperties(const QList<int> &ids, const QStringList &propertyNames)
{
    MenuItemPropsList out;
    for (int id : ids)
        if (Known(id)) out.push_back({id, PropsOf(id, propertyNames)});
    return out;
}

QDBusVariant MenuExport::GetProperty(int id, const QString &name)
{
    QVariantMap props = PropsOf(id, {name});
    if (!props.contains(name) && calledFromDBus()) sendErrorReply(QString::fromLatin1(kErrorUnknown));
    return QDBusVariant(props.value(name, QString()));
}

bool MenuExport::RunEvent(int id, const QString &eventId)
{
    if (!Known(id)) return false;
    if (eventId == QLatin1String("clicked")) {
        Item item = items.value(id);
        if (!item.action || !item.owner || item.action->menu() || item.action->isSeparator() ||
            !item.action->isEnabled())
            return true;
        if (choose) choose(item.owner, int(item.owner->actions().indexOf(item.action)));
    } else if (eventId == QLatin1String("opened") && MenuOf(id)) {
        // As when the menu pops up here: its dynamic parts are made anew.
        Refresh();
    }
    return true;  // "closed", "hovered": nothing to do
}

void MenuExport::Event(int id, const QString &eventId, const QDBusVariant &, uint)
{
    if (!RunEvent(id, eventId) && calledFromDBus()) sendErrorReply(QString::fromLatin1(kErrorUnknown));
}

QList<int> MenuExport::EventGroup(const MenuEventList &events)
{
    QList<int> errors;
    for (const MenuEvent &e : events)
        if (!RunEvent(e.id, e.eventId)) errors << e.id;
    if (!events.isEmpty() && errors.size() == events.size() && calledFromDBus())
        sendErrorReply(QString::fromLatin1(kErrorUnknown));
    return errors;
}

bool MenuExport::AboutToShow(int id)
{
    if (!Known(id)) {
        if (calledFromDBus()) sendErrorReply(QString::fromLatin1(kErrorUnknown));
        return false;
    }
    return Adopt(build());
}

QList<int> MenuExport::AboutToShowGroup(const QList<int> &ids, QList<int> &idErrors)
{
    QList<int> known;
    for (int id : ids) (Known(id) ? known : idErrors) << id;
    if (known.isEmpty() || !Adopt(build())) return {};
    return known;
}
