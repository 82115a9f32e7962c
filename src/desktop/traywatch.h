// SPDX-License-Identifier: GPL-3.0-or-later
// Tells when a tray host may have come or gone, without polling. On the
// session bus it follows org.kde.StatusNotifierWatcher (its coming and going,
// and the hosts it announces). On xcb it also watches the screen's
// system-tray manager selection: the MANAGER message a new tray host sends to
// the root window, and the end of the window that owns the selection.
#pragma once
#include <functional>

class QObject;

// onChange runs queued on context's thread, after Qt has handled the event
// itself, so QSystemTrayIcon::isSystemTrayAvailable() then tells the new
// state (and SniItem::HostRegistered() the bus's); nothing runs once context
// is gone. One watcher per process: a new call replaces the former. False
// when nothing can be watched here.
bool WatchTrayHost(QObject *context, std::function<void()> onChange);
void StopWatchingTrayHost();
