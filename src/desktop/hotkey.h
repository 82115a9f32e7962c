// SPDX-License-Identifier: GPL-3.0-or-later
// Global hot keys: X11 key grabs on the root window when the program runs on
// the xcb platform; elsewhere registration fails (nothing can grab keys).
#pragma once
#include <functional>

class QWidget;

// Modifier bits (the HotKeyModify setting).
enum : unsigned {
    MOD_ALT = 0x1,
    MOD_CONTROL = 0x2,
    MOD_SHIFT = 0x4,
    MOD_WIN = 0x8
};

// Where a pressed hot key is reported: the window it was registered for and
// its id. The framework's owner installs a poster of WM_HOTKEY here.
using HotKeySink = std::function<void(QWidget *win, int id)>;
void SetHotKeySink(HotKeySink sink);

// vk: a virtual key (letters and digits are their capitals, VK_F1.. etc).
// False when global keys are not available here, the key has no key code, or
// another program holds the combination. Registering an id again replaces it.
bool RegisterHotKey(QWidget *win, int id, unsigned modifiers, unsigned vk);
bool UnregisterHotKey(QWidget *win, int id);
// True when this platform can grab keys at all.
bool HotKeysAvailable();
