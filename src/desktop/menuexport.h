// SPDX-License-Identifier: GPL-3.0-or-later
// A popup menu published on the session bus in the com.canonical.dbusmenu
// form, for tray hosts that draw an application's menu themselves and only
// report back what the user chose. The menu is built on demand, as the
// program builds it when it pops the menu up itself; each rebuild that
// differs is announced to the hosts.
#pragma once
#include <QDBusContext>
#include <QDBusVariant>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>

class QAction;
class QMenu;

// The wire shapes: a layout node (ia{sv}av), an item's properties (ia{sv}),
// removed properties (ias) and one event (isvu).
struct MenuLayoutNode {
    int id = 0;
    QVariantMap props;
    QList<MenuLayoutNode> children;
};
struct MenuItemProps {
    int id = 0;
    QVariantMap props;
};
struct MenuItemPropNames {
    int id = 0;
    QStringList names;
};
struct MenuEvent {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};
using MenuItemPropsList = QList<MenuItemProps>;
using MenuItemPropNamesList = QList<MenuItemPropNames>;
using MenuEventList = QList<MenuEvent>;
Q_DECLARE_METATYPE(MenuLayoutNode)
Q_DECLARE_METATYPE(MenuItemProps)
Q_DECLARE_METATYPE(MenuItemPropNames)
Q_DECLARE_METATYPE(MenuEvent)

class MenuExport : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ Version)
    Q_PROPERTY(QString TextDirection READ TextDirection)
    Q_PROPERTY(QString Status READ Status)
    Q_PROPERTY(QStringList IconThemePath READ IconThemePath)

public:
    // A new menu, as the program pops it up; the export owns it.
    using BuildFn = std::function<QMenu *()>;
    // Runs the item at pos of menu as choosing it in the popped-up menu does.
    using ChooseFn = std::function<void(QMenu *menu, int pos)>;

    MenuExport(BuildFn build, ChooseFn choose, QObject *parent = nullptr);
    ~MenuExport() override;

    // Publishes the menu at path on the session bus.
    bool Register(const QString &path);
    // Builds the menu again now and tells the hosts what changed.
    void Refresh();

    uint Version() const { return 3; }
    QString TextDirection() const { return QStringLiteral("ltr"); }
    QString Status() const { return QStringLiteral("normal"); }
    QStringList IconThemePath() const { return {}; }

public slots:
    uint GetLayout(int parentId, int recursionDepth, const QStringList &propertyNames,
                   MenuLayoutNode &layout);
    MenuItemPropsList GetGroupProperties(const QList<int> &ids, const QStringList &propertyNames);
    QDBusVariant GetProperty(int id, const QString &name);
    void Event(int id, const QString &eventId, const QDBusVariant &data, uint timestamp);
    QList<int> EventGroup(const MenuEventList &events);
    bool AboutToShow(int id);
    QList<int> AboutToShowGroup(const QList<int> &ids, QList<int> &idErrors);

signals:
    void ItemsPropertiesUpdated(const MenuItemPropsList &updated, const MenuItemPropNamesList &removed);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

private:
    // An exported item: its action, and the menu it sits in.
    struct Item {
        QPointer<QAction> action;
        QPointer<QMenu> owner;
    };
    bool Known(int id) const { return id == 0 || items.contains(id); }
    QMenu *MenuOf(int id) const;
    QVariantMap PropsOf(int id, const QStringList &names) const;
    MenuLayoutNode NodeOf(int id, int depth, const QStringList &names) const;
    bool RunEvent(int id, const QString &eventId);
    // Takes the new menu: same shape keeps the ids; true when anything differs.
    bool Adopt(QMenu *fresh);
    void Number(QMenu *menu);

    BuildFn build;
    ChooseFn choose;
    QMenu *menu = nullptr;
    QMap<int, Item> items;
    int nextId = 1;
    uint revision = 1;
};
