// SPDX-License-Identifier: GPL-3.0-or-later
// Drives a dialog as the user would, letting the framework's queue run
// after each step so that what the dialog posts itself has happened.
#pragma once
#include <QCoreApplication>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/tapp.h"
#include "framework/tdlg.h"

namespace dlgdriver {

inline void Pump()
{
    for (int i = 0; i < 5; i++) {
        QCoreApplication::processEvents();
        while (PumpOneMessage()) {}
    }
}

// Creates the dialog modeless and shows it.
inline void Open(TDlg *dlg)
{
    ASSERT_TRUE(dlg->CreateModeless());
    dlg->Show(SW_SHOWDEFAULT);
    Pump();
}

inline void Click(TDlg *dlg, WORD id, WORD code = BN_CLICKED)
{
    dlg->SendMessage(WM_COMMAND, MAKEWPARAM(id, code), 0);
    Pump();
}

// The control's text, cut to what a buffer of cap bytes holds.
inline std::string Text(TDlg *dlg, int id, size_t cap)
{
    std::vector<char> buf(cap, '\0');
    dlg->GetDlgItemText(id, buf.data(), int(cap));
    return buf.data();
}

}  // namespace dlgdriver
