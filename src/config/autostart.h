// SPDX-License-Identifier: GPL-3.0-or-later
// Start at login through the freedesktop autostart folder: an entry
// $XDG_CONFIG_HOME/autostart/org.bremo.Bremo.desktop made from the installed
// menu entry. Its presence is the setting; nothing is kept in the registry.
#pragma once
#include <string>

// The entry's path (XDG_CONFIG_HOME, else ~/.config).
std::string AutostartPath();

// True when the entry exists and is not switched off (Hidden=true or
// X-GNOME-Autostart-enabled=false, as desktop settings tools write it).
bool AutostartEnabled();

// Writes the entry (the installed menu entry, or one that starts this very
// executable when none is installed) or removes it. False when the folder or
// the file cannot be written or removed.
bool SetAutostart(bool enabled);
