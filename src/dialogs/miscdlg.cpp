// SPDX-License-Identifier: GPL-3.0-or-later
// What the small dialogs share: the accelerator table of the message
// windows and the system caption height.
#include "dialogs/miscdlg.h"

#include "framework/tapp.h"

#include <QApplication>
#include <QStyle>

namespace {
const TAccel kMainAccel[] = {
    {FVIRTKEY | FCONTROL, 'A', CMD_SELECT_ALL},
    {FVIRTKEY | FCONTROL, 'D', CMD_TOGGLE_WINDOWS},
    {FVIRTKEY | FCONTROL | FALT, 'D', CMD_DELETE_NOTICES},
    {FVIRTKEY | FCONTROL, 'F', smalldlg::CMD_FIND_USER},
};
const TAccelTable kMainAccelTable = {smalldlg::ACCEL_TABLE, kMainAccel, int(std::size(kMainAccel))};
}  // namespace

// Registered on first use: a static registration object would be dropped by
// the linker from programs that name nothing else in this file.
HACCEL LoadMessageAccelerators()
{
    static const bool registered = (RegisterAccelTable(&kMainAccelTable), true);
    (void)registered;
    return LoadAccelerators(appInstance, smalldlg::ACCEL_TABLE);
}

int CaptionHeight()
{
    // A style that reports no title bar still gets a caption-sized step.
    constexpr int kFallback = 19;
    int h = QApplication::style() ? QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight) : 0;
    return h > 0 ? h : kFallback;
}
