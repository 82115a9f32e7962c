// SPDX-License-Identifier: GPL-3.0-or-later
// The network diagnosis window on a machine with several interfaces (a
// namespace of the test's main thread, root only).
#include "app/peerfixture.h"

#include <QDir>
#include <QPixmap>
#include <QWidget>
#include <fcntl.h>
#include <sched.h>

#include "app/netdiagdlg.h"
#include "core/netdiag.h"
#include "platform/codepage.h"
#include "support/dlgdriver.h"
#include "support/manualclock.h"

using namespace peertest;

namespace {

// Runs the test body in a network namespace of the main thread's own, with
// two LAN interfaces and a container bridge, and comes back afterwards.
class NetDiagInterfaces : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
        home = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(home, 0);
        ASSERT_EQ(unshare(CLONE_NEWNET), 0);
        const char *batch =
            "link set lo up\n"
            "link add eth0 type veth peer name lan0\naddr add 10.203.0.1/24 brd + dev eth0\n"
            "link add eth1 type veth peer name lan1\naddr add 10.203.1.1/24 brd + dev eth1\n"
            "link add docker0 type veth peer name lan2\naddr add 172.17.0.1/16 brd + dev docker0\n"
            "link set eth0 up\nlink set lan0 up\nlink set eth1 up\nlink set lan1 up\n"
            "link set docker0 up\nlink set lan2 up\n";
        std::string cmd = std::string("ip -batch - >/dev/null 2>&1 <<'EOF'\n") + batch + "EOF\n";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    void TearDown() override
    {
        win.reset();
        if (home >= 0) {
            EXPECT_EQ(setns(home, CLONE_NEWNET), 0);
            close(home);
        }
    }
    int home = -1;
    ManualClock clock;  // the engine's: the quiet timer fires when the test says
    std::unique_ptr<MainWin> win;
};

TEST_F(NetDiagInterfaces, WindowListsEveryInterfaceWithItsReasonAndTheHint)
{
    int port = FreePort();
    ASSERT_NE(port, 0);
    win = std::make_unique<MainWin>(0, port, false, &clock);
    ASSERT_TRUE(win->IsAvailable());
    win->GetCfg()->DelayTime = 0;
    win->GetCfg()->ExtendEntry = 0;
    ASSERT_TRUE(win->Create("tavok_test", "Bremo", WS_OVERLAPPEDWINDOW));
    Pump(50);
    clock.Advance(NETDIAG_QUIET_SECONDS * 1000);  // its own broadcasts were all it heard

    win->SendMessage(WM_COMMAND, IDM_NET_DIAG, 0);
    NetDiagDlg *dlg = win->GetNetDiagDlg();
    ASSERT_TRUE(dlg && dlg->Handle());
    dlgdriver::Pump();
    std::string text = ToUtf8(dlgdriver::Text(dlg, NetDiagDlg::TEXT_EDIT, 16384));
    for (const char *line : {"eth0         地址 10.203.0.1      广播地址 10.203.0.255    广播: 是",
                             "eth1         地址 10.203.1.1      广播地址 10.203.1.255    广播: 是",
                             "docker0      地址 172.17.0.1      广播地址 172.17.255.255  跳过: 符合 "
                             "\"docker*\" (BroadcastIfSkip)",
                             "lo           地址 127.0.0.1", "跳过: 没有 IPv4 地址"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    std::string hint = QuietNetworkHint(port);
    for (size_t at = 0; (at = hint.find('\n', at)) != std::string::npos; at += 2) hint.replace(at, 1, "\r\n");
    EXPECT_NE(text.find(hint), std::string::npos) << text;

    if (const char *dir = getenv("BREMO_SHOT_DIR"); dir && *dir) {
        QPixmap shot = dlg->Handle()->grab();
        EXPECT_TRUE(shot.save(QDir(dir).filePath("net_diagnosis.png")));
    }
}

}  // namespace
