// SPDX-License-Identifier: GPL-3.0-or-later
// Desktop notifications (org.freedesktop.Notifications on the session bus)
// for messages that arrive without a window popping up. Without a
// notification service nothing is shown and nothing changes.
#pragma once
#include <QObject>
#include <QString>
#include <functional>
#include <vector>

class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    // onActivate runs when the user activates one of our notifications.
    explicit DesktopNotifier(std::function<void()> onActivate);
    ~DesktopNotifier() override;

    // Asks the service to show summary and body (plain text; body may be
    // empty); false when no service runs.
    bool Show(const QString &summary, const QString &body);

private slots:
    void ActionInvoked(uint id, const QString &action);
    void Closed(uint id, uint reason);

private:
    std::function<void()> onActivate;
    std::vector<uint> ours;  // ids the service gave our notifications
    bool connected = false;
};
