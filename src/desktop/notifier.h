// SPDX-License-Identifier: GPL-3.0-or-later
// Desktop notifications (org.freedesktop.Notifications on the session bus)
// for messages that arrive without a window popping up: one per sender,
// replaced while more of its messages arrive, withdrawn once they are shown
// or the program ends. Without a notification service nothing is shown and
// nothing changes.
#pragma once
#include <QImage>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    // onActivate runs when the user activates one of our notifications.
    explicit DesktopNotifier(std::function<void()> onActivate);
    // Withdraws what is still shown.
    ~DesktopNotifier() override;

    // Shows the notification of sender (any key that names one), or replaces
    // the one it has: summary and body are plain text, body may be empty.
    // ownSound: the program plays its own sound, the service stays quiet.
    // False when no service runs.
    bool Show(const QString &sender, const QString &summary, const QString &body, bool ownSound);
    // Withdraws every notification still shown; wait: the service has been
    // told before this returns (at exit).
    void WithdrawAll(bool wait = false);
    // Sent along for services whose icon theme lacks the program's icon.
    void SetFallbackImage(const QImage &image) { fallback = image; }

private slots:
    void ActionInvoked(uint id, const QString &action);
    void Closed(uint id, uint reason);

private:
    struct Shown {
        QString sender;
        uint id = 0;  // 0 until the service answered
        bool asking = false;  // a Notify call is under way
        bool again = false;  // changed meanwhile: replace once it answers
        bool withdraw = false;  // withdrawn meanwhile: close once it answers
        QString summary, body;
        bool ownSound = false;
    };
    Shown *Find(const QString &sender);
    void Send(Shown &note);
    void Answered(const QString &sender, uint id);
    void Close(uint id, bool wait);

    std::function<void()> onActivate;
    std::vector<Shown> shown;
    QImage fallback;
    bool connected = false;
    std::optional<bool> serviceFound;  // as last logged
};
