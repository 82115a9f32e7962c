// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/sessionbus.h"

#include <QDBusConnection>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

// Checks the environment for a named address or an existing socket before touching QtDBus, since
// asking for the connection first could make the library launch a bus.
bool SessionBusUsable()
{
    const char *address = getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) {
        const char *runtime = getenv("XDG_RUNTIME_DIR");
        struct stat st;
        if (!runtime || stat((std::string(runtime) + "/bus").c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
            return false;
    }
    return QDBusConnection::sessionBus().isConnected();
}
