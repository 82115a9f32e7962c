// Tells when a tray host may have come or gone, without polling. On xcb it
// watches the screen's system-tray manager selection: the MANAGER message a
// new tray host sends to the root window, and the end of the window that
// owns the selection. Elsewhere there is nothing to watch and no report comes.
#pragma once
#include <functional>

class QObject;

// onChange runs queued on context's thread, after Qt has handled the event
// itself, so QSystemTrayIcon::isSystemTrayAvailable() then tells the new
// state; nothing runs once context is gone. One watcher per process: a new
// call replaces the former. False when nothing can be watched here.
bool WatchTrayHost(QObject *context, std::function<void()> onChange);
void StopWatchingTrayHost();
