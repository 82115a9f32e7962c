// SPDX-License-Identifier: GPL-3.0-or-later
// The notification-area icon on trays that speak StatusNotifierItem over
// D-Bus (their hosts register with org.kde.StatusNotifierWatcher). Such a
// host sends activations, never clicks or double clicks, and tells where a
// menu should appear.
#pragma once
#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QString>
#include <functional>

class MenuExport;
class SniAdaptor;

class SniItem : public QObject {
    Q_OBJECT
public:
    enum Action {
        ACTIVATE,
        SECONDARY_ACTIVATE,
        CONTEXT_MENU
    };
    // Runs queued on the main loop, never inside the bus call that asked.
    using ActionFn = std::function<void(Action action, QPoint at)>;

    // True when a watcher runs on the session bus and a host is registered
    // with it.
    static bool HostRegistered();
    // The item, registered with the watcher, with its menu published for
    // hosts that draw it themselves (the item owns it); null when that fails.
    static SniItem *Create(const QString &id, ActionFn onAction, MenuExport *menu);
    ~SniItem() override;

    // False once the watcher it registered with has been replaced by another
    // (the item must then be made again).
    bool RegisteredWithCurrentWatcher() const;

    // name: the icon theme's name for the same picture, empty when there is
    // none (hosts then draw the pixmaps).
    void SetIcon(const QIcon &icon, const QString &name = {});
    // Where hosts look for the theme icon first (an uninstalled program).
    void SetIconThemePath(const QString &path);
    // Status NeedsAttention with that icon while on, Active otherwise.
    void SetAttention(bool on, const QIcon &attention = {}, const QString &name = {});
    void SetToolTip(const QString &text);
    // The published menu is built again and the hosts told what changed.
    void MenuChanged();

    // Read by the adaptor.
    const QString &Id() const { return id; }
    const QIcon &Icon() const { return icon; }
    const QString &IconName() const { return iconName; }
    const QString &IconThemePath() const { return themePath; }
    bool NeedsAttention() const { return attentionWanted; }
    const QIcon &AttentionIcon() const { return attentionIcon; }
    const QString &AttentionIconName() const { return attentionName; }
    const QString &ToolTip() const { return toolTip; }
    void Act(Action action, int x, int y);

private:
    SniItem(const QString &id, ActionFn onAction, MenuExport *menu);
    bool Register();

    QString id;
    QString service;
    QString watcherOwner;  // unique bus name of the watcher at registration
    QIcon icon;
    QString iconName;
    QString themePath;
    QIcon attentionIcon;
    QString attentionName;
    bool attentionWanted = false;
    QString toolTip;
    ActionFn onAction;
    MenuExport *menu = nullptr;
    SniAdaptor *adaptor = nullptr;
};
