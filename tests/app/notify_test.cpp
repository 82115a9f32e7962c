// SPDX-License-Identifier: GPL-3.0-or-later
// Desktop notifications on a private session bus with a stand-in
// notification server: a message that does not pop up is announced, one
// notification per sender, with what the sender wrote; activating it shows
// the messages and withdraws the notifications.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "app/mainwin.h"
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

// One notification per sender, named as its receive window names it and
// replaced with the count while its messages wait; showing them withdraws
// it.
TEST_F(Notifications, OnePerSenderReplacedWithACountAndWithdrawnOnActivation)
{
    cfg->NoPopup = 1;
    Peer bob("bob", "PC7"), amy("amy", "PC8");
    bob.Send(port, 11, CMD_SEND_MSG, ToLocal("你好 Bob\r\nsecond line"));
    EXPECT_EQ(Line("notify "),
              "notify 1 replaces=0 app=Bremo summary=bob (PC7) body=你好 Bob actions=default,显示 "
              "hints=category,desktop-entry,image-data");
    bob.Send(port, 12, CMD_SEND_MSG, "again");
    EXPECT_EQ(Line("notify "),
              "notify 1 replaces=1 app=Bremo summary=bob (PC7) [2 条消息] body=again "
              "actions=default,显示 hints=category,desktop-entry,image-data");
    // Another sender has one of its own; where Bremo plays its own sound the
    // service stays quiet.
    cfg->NoBeep = 0;
    amy.Send(port, 13, CMD_SEND_MSG, "hi");
    EXPECT_EQ(Line("notify "),
              "notify 2 replaces=0 app=Bremo summary=amy (PC8) body=hi actions=default,显示 "
              "hints=category,desktop-entry,image-data,suppress-sound=true");
    EXPECT_EQ(Shown(), 0);
    EXPECT_TRUE(win->IsBlinking());

    server->Write("invoke 1 default\n");
    std::string closed[] = {Line("close "), Line("close ")};
    std::sort(std::begin(closed), std::end(closed));
    EXPECT_EQ(closed[0], "close 1");
    EXPECT_EQ(closed[1], "close 2");
    EXPECT_EQ(Shown(), 3);
    EXPECT_FALSE(win->IsBlinking());

    // Once shown, the sender's next message starts a new notification.
    bob.Send(port, 14, CMD_SEND_MSG, "later");
    EXPECT_EQ(Line("notify ").substr(0, 19), "notify 3 replaces=0");

    // A message that pops up needs no notification.
    cfg->NoPopup = 0;
    bob.Send(port, 15, CMD_SEND_MSG, "direct");
    EXPECT_EQ(Line("notify ", 1s), "");
    EXPECT_EQ(Shown(), 4);
}

// What is still shown when the program ends is withdrawn.
TEST_F(Notifications, WithdrawnWhenTheProgramEnds)
{
    cfg->NoPopup = 1;
    Peer bob("bob", "PC7");
    bob.Send(port, 11, CMD_SEND_MSG, "hi");
    ASSERT_EQ(Line("notify ").substr(0, 8), "notify 1");
    win->Terminate();
    EXPECT_EQ(Line("close "), "close 1");
}

// The preview is the first line the sender wrote: quoted lines (the quote
// mark of the settings) and blank ones are skipped; sealed and locked
// messages show a fixed text, never theirs.
TEST(NotificationPreview, FirstOwnLineOrAFixedText)
{
    struct Case {
        const char *name;
        uint32_t command;
        const char *quote;
        const char *text;
        const char *preview;
    } cases[] = {
        {"plain", CMD_SEND_MSG, ">", "hello\r\nsecond", "hello"},
        {"reply under a quote", CMD_SEND_MSG, ">", ">你好\r\n>还好吗\r\n\r\n好的, 明天见", "好的, 明天见"},
        {"another quote mark", CMD_SEND_MSG, "| ", "| old\n> mine", "> mine"},
        {"no quote mark", CMD_SEND_MSG, "", ">mine", ">mine"},
        {"only quoted", CMD_SEND_MSG, ">", ">a\r\n>b", ""},
        {"sealed", CMD_SEND_MSG | OPT_SEALED, ">", "the secret", "(封装的消息)"},
        {"locked", CMD_SEND_MSG | OPT_SEALED | OPT_LOCKED, ">", "the secret", "(上锁的消息)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Packet packet{};
        packet.Command = c.command;
        std::string text = ToLocal(c.text);
        snprintf(packet.MsgBuf, sizeof packet.MsgBuf, "%s", text.c_str());
        std::string quote = ToLocal(c.quote);
        EXPECT_EQ(MainWin::NotificationPreview(packet, quote.c_str()).toStdString(), c.preview);
    }
}

// What a peer sends reaches the desktop's notification with its controls
// shown, not acted on.
TEST_F(Notifications, ControlsInTheNameAndTextAreEscaped)
{
    cfg->NoPopup = 1;
    Peer eve("eve\x1b]0;x\x07", "PC7");
    eve.Send(port, 11, CMD_SEND_MSG, "hi\x1b[2J\x7f\tthere\r\nsecond line");
    EXPECT_EQ(Line("notify "),
              "notify 1 replaces=0 app=Bremo summary=eve\\x1b]0;x\\x07 (PC7) body=hi\\x1b[2J\\x7f\\x09there "
              "actions=default,显示 hints=category,desktop-entry,image-data");
}

}  // namespace
