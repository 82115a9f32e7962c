// SPDX-License-Identifier: GPL-3.0-or-later
// Desktop notifications on a private session bus with a stand-in
// notification server: a message that does not pop up is announced with the
// sender and its first line, a sealed one without any of its text, and
// activating the notification shows the message.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/peerfixture.h"
#include "config/cfg.h"
#include "platform/codepage.h"
#include "protocol/packet.h"
#include "support/privatebus.h"

using namespace peertest;
using namespace std::chrono_literals;

namespace {

class Notifications : public MainWinTest {
protected:
    void SetUp() override
    {
        if (!OnlyLoopback()) GTEST_SKIP() << "needs a network namespace with lo alone";
        if (!privatebus::ProcessBus().ok()) GTEST_SKIP() << "dbus-daemon could not start";
        server =
            std::make_unique<privatebus::Child>(std::vector<std::string>{FAKE_DESKTOP_BIN, "notifications"});
        ASSERT_FALSE(Line("ready").empty());
        MainWinTest::SetUp();
    }
    std::string Line(const std::string &prefix, std::chrono::milliseconds wait = 5s)
    {
        return server->WaitLine(prefix, wait, [] { Pump(10); });
    }
    int Shown()
    {
        int n = 0;
        for (TListNode *node = win->GetRecvList()->First(); node; node = win->GetRecvList()->Next(node))
            n += ListDlg::FromNode(node)->Handle() != nullptr;
        return n;
    }

    std::unique_ptr<privatebus::Child> server;
};

TEST_F(Notifications, HeldBackMessagesAreAnnouncedAndShownOnActivation)
{
    cfg->NoPopup = 1;
    Peer bob("bob", "PC7");
    bob.Send(port, 11, CMD_SEND_MSG, ToLocal("你好 Bob\r\nsecond line"));
    EXPECT_EQ(Line("notify "), "notify 1 app=Bremo summary=bob body=你好 Bob actions=default,显示");
    bob.Send(port, 12, CMD_SEND_MSG | OPT_SEALED, "the secret");
    std::string sealed = Line("notify ");
    EXPECT_EQ(sealed, "notify 2 app=Bremo summary=bob body= actions=default,显示");
    EXPECT_EQ(Shown(), 0);
    EXPECT_TRUE(win->IsBlinking());

    server->Write("invoke 1 default\n");
    for (int i = 0; i < 200 && Shown() < 2; i++) Pump(10);
    EXPECT_EQ(Shown(), 2);
    EXPECT_FALSE(win->IsBlinking());

    // A message that pops up needs no notification.
    cfg->NoPopup = 0;
    bob.Send(port, 13, CMD_SEND_MSG, "direct");
    EXPECT_EQ(Line("notify ", 1s), "");
    EXPECT_EQ(Shown(), 3);
}

// What a peer sends reaches the desktop's notification with its controls
// shown, not acted on.
TEST_F(Notifications, ControlsInTheNameAndTextAreEscaped)
{
    cfg->NoPopup = 1;
    Peer eve("eve\x1b]0;x\x07", "PC7");
    eve.Send(port, 11, CMD_SEND_MSG, "hi\x1b[2J\x7f\tthere\r\nsecond line");
    EXPECT_EQ(
        Line("notify "),
        "notify 1 app=Bremo summary=eve\\x1b]0;x\\x07 body=hi\\x1b[2J\\x7f\\x09there actions=default,显示");
}

}  // namespace
