// SPDX-License-Identifier: GPL-3.0-or-later
// The about box.
#pragma once
#include "dialogs/miscdlg.h"

class QString;

namespace smalldlg {
enum : int {
    ABOUT_DIALOG = 112,
    ABOUT_HOME = 1168,
    ABOUT_ICON = 1169
};
}  // namespace smalldlg

// The README shipped with the program (in the installed documentation folder,
// beside or above the executable, else in the source tree it was built from);
// empty when there is none.
QString ReadmePath();

class AboutDlg : public TDlg {
public:
    AboutDlg();
    BOOL EvCommand(WORD notifyCode, WORD id, LPARAM hwndCtl) override;
    BOOL EvCreate(LPARAM param) override;
};
