// SPDX-License-Identifier: GPL-3.0-or-later
// File and folder pickers and the window icon the dialogs share.
#pragma once
#include "framework/winmsg.h"

// The program's present icon. The main window publishes it whenever it
// loads its icons (start-up, settings change); until then it is icon
// resource 105 when the program's resources are linked in. The icon object
// must outlive its use here; null withdraws it.
void SetPresentIcon(HICON icon);
HICON PresentIcon();

// Gives the program's dialog windows the present icon. All dialogs share one
// icon, as windows of one class do: it is set for the whole process, and
// only when the present icon differs from the one applied last.
void ApplyAppIcon(HWND window);
