// SPDX-License-Identifier: GPL-3.0-or-later
// The detail dialog with the program's main window (sockets on loopback
// inside the suite's network namespace): OK makes the main window reload its
// icons, and the dialog gets the new present icon.
#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPixmap>

#include <cstdio>
#include <string>

#include "app/mainwin.h"
#include "app/peerfixture.h"
#include "config/cfg.h"
#include "dialogs/logdlg.h"
#include "platform/regstore.h"
#include "support/dlgdriver.h"
#include "support/testhome.h"

namespace {

using dlgdriver::Pump;

// One solid colour makes the icon recognisable from a single pixel. The path is returned even when
// saving fails; the failure is then reported by the expectation.
std::string WriteIcon(const char *name, Qt::GlobalColor color)
{
    std::string path = TestHome() + "/" + name;
    QImage img(16, 16, QImage::Format_RGB32);
    img.fill(color);
    EXPECT_TRUE(img.save(QString::fromStdString(path), "PNG"));
    return path;
}

// The centre pixel is read, away from the edges.
QRgb ColourOf(HICON icon) { return icon->pixmap(16, 16).toImage().pixel(8, 8); }

TEST(LogDlgMainWin, OkReloadsTheMainWindowIconsAndTheDialogIcon)
{
    if (!peertest::OnlyLoopback()) GTEST_SKIP() << "needs a network namespace with lo alone";
    peertest::EnsureApp();
    std::string store = TestHome() + "/logdlg-mainwin.ini";
    // A store left by an earlier run would bring its own settings, so the test starts without one.
    std::remove(store.c_str());
    RegStoreSetPathForTest(store);
    int port = peertest::FreePort();
    ASSERT_NE(port, 0);
    {
        // The inner block ends the dialog first and the main window after it, both before the
        // store path is reset below.
        MainWin win(0, port, false);
        ASSERT_TRUE(win.IsAvailable());
        Cfg *cfg = win.GetCfg();
        cfg->DelayTime = 0;
        cfg->ExtendEntry = 0;
        ASSERT_TRUE(win.Create("tavok_logdlg_test", "Bremo", WS_OVERLAPPEDWINDOW | WS_MINIMIZE));
        Pump();
        std::string red = WriteIcon("present-red.png", Qt::red);
        std::string blue = WriteIcon("absent-blue.png", Qt::blue);

        LogDlg dlg(cfg, nullptr, &win);
        ASSERT_TRUE(dlg.CreateModeless());
        dlg.SetDlgItemText(LogDlg::ICON_EDIT, red.c_str());
        dlg.SetDlgItemText(LogDlg::REVICON_EDIT, blue.c_str());
        // This is what a click on OK sends. The handler has run when the call returns; Pump then
        // lets posted work follow.
        dlg.SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        Pump();

        EXPECT_EQ(ColourOf(GetMainIcon()), QColor(Qt::red).rgb());
        EXPECT_EQ(ColourOf(GetRevIcon()), QColor(Qt::blue).rgb());
        // Equal cache keys mean the same icon data, not merely an icon that looks alike.
        EXPECT_EQ(QApplication::windowIcon().cacheKey(), GetMainIcon()->cacheKey());
        win.Terminate();
    }
    RegStoreSetPathForTest("");
}

}  // namespace
