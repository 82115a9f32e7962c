// SPDX-License-Identifier: GPL-3.0-or-later
// The user's session bus, used only when one is really there.
#pragma once

// True when the session names a bus (DBUS_SESSION_BUS_ADDRESS, or the
// per-user socket in $XDG_RUNTIME_DIR) and a connection to it works. Never
// lets the bus library start a bus of its own.
bool SessionBusUsable();
