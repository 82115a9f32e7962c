// SPDX-License-Identifier: GPL-3.0-or-later
// A message between two real copies of the program on the LAN, driven
// through their windows on private X displays: the sender's hot key opens a
// send window, the test picks the addressee, types the text and presses
// Send; the datagrams on both links, the windows on both screens and both
// message logs show what each copy made of it. The sealed variant opens the
// envelope on the receiver and waits for the sender's notice.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/cfg.h"
#include "lan/guidriver.h"
#include "lan/tavokpeer.h"
#include "platform/codepage.h"
#include "platform/regstore.h"
#include "support/testhome.h"

using namespace std::chrono_literals;

namespace {

// The log, once it holds needle (UTF-8), or what it holds after the wait.
std::string WaitForLog(const std::string &path, const std::string &needle, lan::Ms timeout)
{
    const auto until = lan::Clock::now() + timeout;
    std::string text = ReadFile(path);
    while (text.find(needle) == std::string::npos && lan::Clock::now() < until) {
        std::this_thread::sleep_for(50ms);
        text = ReadFile(path);
    }
    return text;
}

struct HostSettings {
    std::string nickName;
    std::string logFile;
    bool hotKeys = false;
    bool plainOnly = false;  // never encrypt what this copy sends
};

void WriteSettings(const lan::Host &host, const HostSettings &s)
{
    std::filesystem::create_directories(host.ConfigDir() + "/Varnelo");
    RegStoreSetPathForTest(host.SettingsPath());
    {
        Cfg cfg(0, 2425);
        cfg.Load();
        CopyBounded(cfg.NickNameStr, ToLocal(s.nickName).c_str(), MAX_NAMEBUF);
        cfg.LogCheck = 1;
        CopyBounded(cfg.LogFile, ToLocal(s.logFile).c_str(), MAX_PATH_U);
        cfg.HotKeyCheck = s.hotKeys ? 1 : 0;  // Ctrl+Alt+S opens a send window
        if (s.plainOnly) cfg.EncryptNum = 0;
        EXPECT_TRUE(cfg.Save(SAVE_ALL));
    }
    RegStoreSetPathForTest("");
}

// The first datagram a tap saw with this command mode, to dst.
std::optional<tavokpeer::Got> WaitSent(gui::WireTap &tap, uint32_t mode, const std::string &dst,
                                       lan::Ms timeout)
{
    auto w = tap.WaitFor(
        [&](const gui::Wire &w) {
            auto g = tavokpeer::Parse(w.AsDatagram());
            return g && g->Mode() == mode && w.dst == dst && w.dstPort == 2425;
        },
        timeout);
    return w ? tavokpeer::Parse(w->AsDatagram()) : std::nullopt;
}

std::vector<tavokpeer::Got> SentWithNumber(const gui::WireTap &tap, uint32_t mode, int32_t no)
{
    std::vector<tavokpeer::Got> out;
    for (const gui::Wire &w : tap.Seen()) {
        auto g = tavokpeer::Parse(w.AsDatagram());
        if (g && g->Mode() == mode && g->no == no) out.push_back(*g);
    }
    return out;
}

struct MessageCase {
    const char *name;
    bool sealed;
};

class LanMessage : public ::testing::TestWithParam<MessageCase> {};

TEST_P(LanMessage, TypedInOneWindowShownAndAcknowledgedByTheOther)
{
    GUI_LAN_REQUIRE();
    std::string why;
    if (!tavokpeer::TavokBuilt(&why)) GTEST_SKIP() << why;
    const MessageCase &c = GetParam();

    lan::Lan net(2);
    ASSERT_TRUE(net.ok()) << net.error();
    const int sender = 0, receiver = 1;
    const std::string sendLog = net.host(sender).home + "/sent.log";
    const std::string recvLog = net.host(receiver).home + "/received.log";
    // Both lists hold both copies; the receiver's name sorts first.
    WriteSettings(net.host(sender), {"zz sender", sendLog, true, true});
    WriteSettings(net.host(receiver), {"aa receiver", recvLog, false, false});

    gui::Display a(net, sender), b(net, receiver);
    ASSERT_TRUE(a.ok()) << a.error();
    ASSERT_TRUE(b.ok()) << b.error();
    gui::WireTap fromSender(net.ns(sender)), fromReceiver(net.ns(receiver));
    ASSERT_TRUE(fromSender.ok()) << fromSender.error();
    ASSERT_TRUE(fromReceiver.ok()) << fromReceiver.error();
    lan::HostProcess *sendProc = a.Start(TAVOK_BIN);
    lan::HostProcess *recvProc = b.Start(TAVOK_BIN);
    ASSERT_TRUE(sendProc && recvProc) << net.error();
    auto stderrs = [&] { return "\nsender: " + sendProc->Stderr() + "\nreceiver: " + recvProc->Stderr(); };

    // No tray host on a bare display: each main window shows how many it lists.
    ASSERT_TRUE(a.WaitWindow("^Bremo \\(2\\)$", 20000ms)) << "the sender never listed both" << stderrs();
    ASSERT_TRUE(b.WaitWindow("^Bremo \\(2\\)$", 20000ms)) << "the receiver never listed both" << stderrs();

    ASSERT_TRUE(a.Keys({"ctrl+alt+s"}));
    auto sendWin = a.WaitWindow("^Bremo$", 10000ms);
    ASSERT_TRUE(sendWin) << "the hot key opened no send window; windows:\n" << a.Listing() << stderrs();
    std::this_thread::sleep_for(300ms);  // the window fills its list

    // The list has the focus: its first row, then two tabs to the text.
    const std::string text = std::string("Hello from the LAN\n第二行 second line");
    ASSERT_TRUE(a.Focus(*sendWin));
    ASSERT_TRUE(a.Keys({"Home", "space", "Tab", "Tab"}));
    ASSERT_TRUE(a.Type(text));
    if (c.sealed) {
        ASSERT_TRUE(a.Keys({"alt+e"}));
    }
    a.Shot(std::string("message_send_") + c.name);
    ASSERT_TRUE(a.Keys({"alt+s"}));

    // One datagram to the receiver alone, with the text as typed (CR LF
    // line ends, the program's code page).
    std::string bodyUtf8 = text;
    for (size_t at = 0; (at = bodyUtf8.find('\n', at)) != std::string::npos; at += 2)
        bodyUtf8.insert(at, "\r");
    auto msg = WaitSent(fromSender, CMD_SEND_MSG, net.addr(receiver), 10000ms);
    ASSERT_TRUE(msg) << "nothing sent; the sender's link:\n" << fromSender.Summary() << stderrs();
    const uint32_t options = CMD_SEND_MSG | OPT_SENDCHECK | (c.sealed ? OPT_SEALED | OPT_READCHECK : 0);
    EXPECT_EQ(msg->command, options) << std::hex << msg->command;
    EXPECT_EQ(msg->body, ToLocal(bodyUtf8)) << ToUtf8(msg->body);

    // The receiver acknowledges that number, and the sender's window goes.
    auto ack = WaitSent(fromReceiver, CMD_RECV_MSG, net.addr(sender), 5000ms);
    ASSERT_TRUE(ack) << "no acknowledgement; the receiver's link:\n" << fromReceiver.Summary();
    EXPECT_EQ(ack->body, std::to_string(msg->no));
    EXPECT_TRUE(a.WaitGone(*sendWin, 10000ms)) << "the acknowledged send window was not deleted";
    EXPECT_EQ(SentWithNumber(fromSender, CMD_SEND_MSG, msg->no).size(), 1u)
        << "sent again after the acknowledgement";

    // The receiver shows the message and logs it as it came.
    auto recvWin = b.WaitWindow("^收到消息$", 10000ms);
    EXPECT_TRUE(recvWin) << "no receive window" << stderrs();
    const std::string rule = "\r\n-------------------------------------\r\n";
    const std::string record = (c.sealed ? " (封装)" : " ") + rule + bodyUtf8 + "\r\n\r\n";
    std::string got = WaitForLog(recvLog, record, 10000ms);
    EXPECT_NE(got.find(record), std::string::npos) << got;
    EXPECT_NE(got.find(" 来自: zz sender"), std::string::npos) << got;
    std::string sent = WaitForLog(sendLog, record, 5000ms);
    EXPECT_NE(sent.find(record), std::string::npos) << sent;
    EXPECT_NE(sent.find(" 发往: aa receiver"), std::string::npos) << sent;
    b.Shot(std::string("message_recv_") + c.name);
    if (!c.sealed || !recvWin) return;

    // Opening the envelope tells the sender, which answers and shows the
    // notice, titled with the receiver's name.
    EXPECT_FALSE(WaitSent(fromReceiver, CMD_READ_MSG, net.addr(sender), 500ms))
        << "read notice before the envelope was opened";
    EXPECT_TRUE(a.Windows("^aa receiver").empty());
    auto g = b.GeometryOf(*recvWin);
    ASSERT_TRUE(g);
    ASSERT_TRUE(b.Click(*recvWin, g->width / 2, g->height / 2));
    auto read = WaitSent(fromReceiver, CMD_READ_MSG, net.addr(sender), 5000ms);
    ASSERT_TRUE(read) << "opening sent nothing; the receiver's link:\n" << fromReceiver.Summary();
    EXPECT_EQ(read->command, CMD_READ_MSG | OPT_READCHECK);
    EXPECT_EQ(read->body, std::to_string(msg->no));
    auto answer = WaitSent(fromSender, CMD_ANSWER_READ_MSG, net.addr(receiver), 5000ms);
    ASSERT_TRUE(answer) << "the sender did not answer the read notice";
    EXPECT_EQ(answer->body, std::to_string(read->no));
    EXPECT_TRUE(a.WaitWindow("^aa receiver", 5000ms)) << "no notice on the sender's screen" << stderrs();
    a.Shot("message_opened_notice");
    b.Shot("message_opened_envelope");
}

INSTANTIATE_TEST_SUITE_P(Kinds, LanMessage,
                         ::testing::Values(MessageCase{"Plain", false}, MessageCase{"Sealed", true}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
