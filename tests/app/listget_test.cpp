// SPDX-License-Identifier: GPL-3.0-or-later
// The host-list exchange as the main window wires it to presence: pages list
// their peers in the online list (but never make them dial-up peers),
// refreshes wait for a running fetch, and the announcements leave with the
// presence options. The exchange itself is tested in core_tests.
#include "app/peerfixture.h"

#include <arpa/inet.h>

#include "core/listexchange.h"
#include "support/listpages.h"
#include "support/manualclock.h"

using namespace peertest;
using namespace listtest;

namespace {

class MainWinListGet : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!OnlyLoopback()) GTEST_SKIP() << "needs a network namespace with lo alone";
        port = FreePort();
        ASSERT_NE(port, 0);
        win = std::make_unique<MainWin>(0, port, false, &clock);
        ASSERT_TRUE(win->IsAvailable());
        cfg = win->GetCfg();
        cfg->DelayTime = 0;
        cfg->ExtendEntry = 0;
        cfg->NoBeep = 1;
        cfg->ListGet = 1;
        cfg->ListGetMSec = 300;
        cfg->DialUpHosts.push_back({Loopback(), watcher.PortNo()});
        ASSERT_TRUE(win->Create("tavok_test", "Bremo", WS_OVERLAPPEDWINDOW));
        auto ask = watcher.WaitMode(CMD_IS_GET_LIST2);
        ASSERT_TRUE(ask);
        EXPECT_FALSE(ask->command & OPT_RETRY);
        watcher.Clear();
    }
    void TearDown() override { win.reset(); }

    ManualClock clock;
    Peer watcher{"watch", "PCW"};
    int port = 0;
    std::unique_ptr<MainWin> win;
    Cfg *cfg = nullptr;
};

TEST_F(MainWinListGet, FetchedPeersAreListedWithoutDialUpAndRefreshesWaitForTheFetch)
{
    // While the fetch waits, refreshes are refused.
    win->GetPresence()->ShiftClockForTest(10);
    win->GetPresence()->RefreshHost(FALSE);
    EXPECT_TRUE(watcher.All(CMD_IS_GET_LIST2, 50).empty());

    Peer giver("giver", "PCG");
    giver.Send(port, 1, CMD_OK_GET_LIST);
    ASSERT_TRUE(giver.WaitMode(CMD_GET_LIST));
    std::vector<Listed> three = kThree;
    three[0].status = OPT_DIALUP;  // listed, but never sent presence by address
    giver.Send(port, 2, CMD_ANSWER_LIST, Page(0, 3, Entry(three[0]) + Entry(three[1]) + Entry(three[2])));
    ASSERT_TRUE(watcher.WaitMode(CMD_ENTRY));
    HostList *hosts = win->GetHosts();
    EXPECT_EQ(hosts->HostCnt(), 3);
    HostIdent bob{};
    strcpy(bob.UserName, "bob");
    strcpy(bob.HostName, "PC02");
    Host *h = hosts->Search(HostList::NAME_KEY, &bob);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->hostSub.PortNo, htons(2426));
    EXPECT_STREQ(h->NickName, "");
    EXPECT_EQ(h->hostStatus, 0x00600000u);
    for (const DialUpHost &d : cfg->DialUpHosts) EXPECT_NE(d.addr, inet_addr("192.168.1.5"));
}

TEST_F(MainWinListGet, TheRepeatedRequestAndTheFinalEntryCarryThePresenceOptions)
{
    clock.Advance(300);
    auto retry = watcher.WaitMode(CMD_IS_GET_LIST2);
    ASSERT_TRUE(retry);
    EXPECT_EQ(GET_OPT(retry->command) & ~(OPT_FILEATTACH | OPT_ENCRYPT), OPT_RETRY);
    EXPECT_TRUE(watcher.All(CMD_ENTRY).empty());
    clock.Advance(300);
    EXPECT_TRUE(watcher.WaitMode(CMD_ENTRY));
    EXPECT_EQ(watcher.All(CMD_IS_GET_LIST2).size(), 1u);  // nothing more is asked
}

}  // namespace
