// SPDX-License-Identifier: GPL-3.0-or-later
// What the small dialogs share: their id namespace, the accelerator table of
// the message windows (registered in miscdlg.cpp) and the caption height.
#pragma once
#include "framework/tdlg.h"
#include "framework/usermsg.h"

// Ids of the small dialogs, kept in a namespace of their own so that the main
// window's names for the same numbers cannot clash with them.
namespace smalldlg {
enum : int {
    ACCEL_TABLE = 124,  // Ctrl+A, Ctrl+D, Ctrl+Alt+D, Ctrl+F of the message windows
};

enum : WORD {
    CMD_FIND_USER = 10037,  // Ctrl+F
};
}  // namespace smalldlg

// Accelerator table 124 of the message windows and the main window.
HACCEL LoadMessageAccelerators();

// The system caption height the notice box placement and text shift use.
int CaptionHeight();
