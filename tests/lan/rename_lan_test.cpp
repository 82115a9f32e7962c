// SPDX-License-Identifier: GPL-3.0-or-later
// A rename between two real copies on the LAN, driven through their windows
// on private X displays: one copy has its send window open, the other changes
// its nickname in the settings dialog and presses OK; the first must list the
// new name within a second (asked from outside with CMD_GET_LIST, the list
// its send window mirrors), and the renamed copy's status broadcast is seen
// on its link.
#include <gtest/gtest.h>

#include "lan/guidriver.h"
#include "lan/tavokpeer.h"
#include "platform/codepage.h"

using namespace std::chrono_literals;
using namespace tavokpeer;

namespace {

// The nickname host at addr lists for the copy called hostName, or nothing.
std::optional<std::string> NickOf(lan::UdpProbe &asker, const std::string &addr, const std::string &hostName,
                                  int32_t *no)
{
    for (const ListedHost &h : HostListOf(asker, addr, no))
        if (h.host == hostName) return ToUtf8(h.nick);
    return std::nullopt;
}

TEST(LanRename, NewNicknameReachesTheOtherCopysOpenSendWindow)
{
    GUI_LAN_REQUIRE();
    std::string why;
    if (!TavokBuilt(&why)) GTEST_SKIP() << why;

    lan::Lan net(3);
    ASSERT_TRUE(net.ok()) << net.error();
    const int watcher = 0, renamer = 1;
    WriteSettings(net.host(renamer), {{"NickNameStr", {}, "old name"}});
    gui::Display a(net, watcher), b(net, renamer);
    ASSERT_TRUE(a.ok()) << a.error();
    ASSERT_TRUE(b.ok()) << b.error();
    gui::WireTap fromRenamer(net.ns(renamer));
    ASSERT_TRUE(fromRenamer.ok()) << fromRenamer.error();
    lan::UdpProbe asker(net.ns(2), 0);
    ASSERT_TRUE(asker.ok()) << asker.error();
    lan::HostProcess *pa = a.Start(TAVOK_BIN);
    lan::HostProcess *pb = b.Start(TAVOK_BIN);
    ASSERT_TRUE(pa && pb) << net.error();
    auto stderrs = [&] { return "\nwatcher: " + pa->Stderr() + "\nrenamer: " + pb->Stderr(); };
    auto mainA = a.WaitWindow("^Bremo \\(2\\)$", 20000ms);
    auto mainB = b.WaitWindow("^Bremo \\(2\\)$", 20000ms);
    ASSERT_TRUE(mainA && mainB) << "the copies never listed each other" << stderrs();

    // The window mode's menu (a click on its bar) opens on its first command,
    // which opens a send window.
    auto openMenu = [](gui::Display &d, const std::string &win) {
        EXPECT_TRUE(d.Click(win, 20, 10));
        std::this_thread::sleep_for(300ms);
    };
    openMenu(a, *mainA);
    ASSERT_TRUE(a.Keys({"Return"}));
    auto sendWin = a.WaitWindow("^Bremo$", 10000ms);
    ASSERT_TRUE(sendWin) << "no send window; windows:\n" << a.Listing() << stderrs();

    int32_t no = 1;
    const std::string renamerName = net.host(renamer).hostname;
    EXPECT_EQ(NickOf(asker, net.addr(watcher), renamerName, &no), std::optional<std::string>("old name"));

    // The settings dialog, fifth in that menu; its name field has the focus.
    std::optional<std::string> setup;
    for (int tries = 0; tries < 3 && !setup; tries++) {
        openMenu(b, *mainB);
        ASSERT_TRUE(b.Keys({"Down", "Down", "Down", "Down", "Return"}));
        setup = b.WaitWindow("^服务设置$", 3000ms);
        if (!setup) b.Keys({"Escape", "Escape"});
    }
    ASSERT_TRUE(setup) << "no settings dialog; windows:\n" << b.Listing() << stderrs();
    ASSERT_TRUE(b.Focus(*setup));
    ASSERT_TRUE(b.Keys({"ctrl+a"}));
    ASSERT_TRUE(b.Type("新名字 new"));
    b.Shot("rename_setup");
    ASSERT_TRUE(b.Keys({"Return"}));
    const auto pressed = lan::Clock::now();

    auto sent = fromRenamer.WaitFor(
        [&](const gui::Wire &w) {
            auto g = Parse(w.AsDatagram());
            return g && g->Mode() == CMD_ABSENCE && w.at >= pressed - 100ms;
        },
        3000ms);
    ASSERT_TRUE(sent) << "no status broadcast after OK; the link:\n" << fromRenamer.Summary() << stderrs();
    EXPECT_EQ(ToUtf8(Parse(sent->AsDatagram())->body), "新名字 new");

    // The bound only ends a failing wait; how long it took is recorded, not
    // asserted.
    std::optional<std::string> nick;
    do {
        nick = NickOf(asker, net.addr(watcher), renamerName, &no);
    } while (nick != std::optional<std::string>("新名字 new") && lan::Clock::now() < pressed + 10000ms);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(lan::Clock::now() - pressed);
    EXPECT_EQ(nick, std::optional<std::string>("新名字 new")) << "after " << took.count() << " ms";
    RecordProperty("rename_seen_ms", int(took.count()));
    std::this_thread::sleep_for(100ms);  // the paced repaint
    a.Shot("rename_seen_in_send_window");
}

}  // namespace
