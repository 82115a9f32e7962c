// SPDX-License-Identifier: GPL-3.0-or-later
// The host-list exchange between running copies: a copy with ListGet learns
// the list from another before it announces itself, and gives up cleanly
// when nobody answers.
#include "lan/tavokpeer.h"

#include <set>

using namespace tavokpeer;
using lan::Lan;
using lan::UdpProbe;

namespace {

bool Lists(const std::vector<ListedHost> &list, const std::string &user)
{
    for (const ListedHost &h : list)
        if (h.user == user) return true;
    return false;
}

TEST(LanListGet, CopyLearnsTheListFromAnotherThenAnnouncesItself)
{
    TAVOK_REQUIRE();
    Lan net(4);
    ASSERT_TRUE(net.ok()) << net.error();
    UdpProbe asker(net.ns(3), 0);
    UdpProbe spy(net.ns(3), 2425);
    ASSERT_TRUE(asker.ok() && spy.ok());
    ASSERT_TRUE(StartTavok(net, 0, asker));
    ASSERT_TRUE(StartTavok(net, 1, asker));
    // A peer that never broadcasts: host 2 can learn it only from a list.
    for (int i : {0, 1})
        asker.SendTo(net.addr(i), 2425, Wire(1, "ghost", "GHOSTPC", CMD_ANSWER_ENTRY, "Ghost"));
    // A copy answers list requests once its own entry is over 3 s old.
    std::this_thread::sleep_for(4500ms);

    WriteSettings(net.host(2), {{"ListGet", 1}});
    spy.Clear();
    lan::HostProcess *fetcher = net.Start(2, TAVOK_BIN, {});
    ASSERT_TRUE(fetcher);
    auto ask = WaitPacket(spy, CMD_IS_GET_LIST2, net.addr(2), 5000ms);
    ASSERT_TRUE(ask) << fetcher->Stderr();
    EXPECT_FALSE(ask->command & OPT_RETRY);
    auto entry = WaitPacket(spy, CMD_ENTRY, net.addr(2), 5000ms);
    ASSERT_TRUE(entry) << fetcher->Stderr();
    // It came from a completed fetch, before any second request.
    for (const Got &g : Packets(spy, CMD_IS_GET_LIST2, net.addr(2))) EXPECT_FALSE(g.command & OPT_RETRY);
    RecordProperty("entry_after_ask_ms",
                   int(std::chrono::duration_cast<lan::Ms>(entry->at - ask->at).count()));

    int32_t no = 10;
    auto list = HostListOf(asker, net.addr(2), &no);
    EXPECT_TRUE(Lists(list, "ghost"));
    std::set<std::string> names;
    for (const ListedHost &h : list) names.insert(h.host);
    EXPECT_TRUE(names.count(net.host(0).hostname) && names.count(net.host(1).hostname));
}

TEST(LanListGet, UnansweredFetchAsksOnceMoreThenAnnouncesItself)
{
    TAVOK_REQUIRE();
    Lan net(2);
    ASSERT_TRUE(net.ok()) << net.error();
    WriteSettings(net.host(0), {{"ListGet", 1}, {"ListGetMSec", 1000}});
    UdpProbe spy(net.ns(1), 2425);
    ASSERT_TRUE(spy.ok());
    lan::HostProcess *p = net.Start(0, TAVOK_BIN, {});
    ASSERT_TRUE(p);
    auto entry = WaitPacket(spy, CMD_ENTRY, net.addr(0), 8000ms);
    ASSERT_TRUE(entry) << p->Stderr();
    auto asks = Packets(spy, CMD_IS_GET_LIST2, net.addr(0));
    ASSERT_EQ(asks.size(), 2u);
    EXPECT_FALSE(asks[0].command & OPT_RETRY);
    EXPECT_TRUE(asks[1].command & OPT_RETRY);
    EXPECT_EQ(asks[1].command & 0xffff, 0x4018u);
    // Each wait is ListGetMSec long.
    EXPECT_GE(asks[1].at - asks[0].at, 900ms);
    EXPECT_GE(entry->at - asks[1].at, 900ms);
}

// One list-page entry naming a host at addr:port (port in host order).
std::string PageEntry(const std::string &user, uint32_t status, const std::string &addr, int port)
{
    return user + "\a" + user + "PC\a" + std::to_string(status) + "\a" + addr + "\a" +
        std::to_string(htons(uint16_t(port))) + "\a\b\a\b\a";
}

std::string PageOf(const std::string &entries, int count)
{
    char head[32];
    snprintf(head, sizeof head, "%5d\a%5d\a", 0, count);
    return head + entries;
}

TEST(LanListGet, PagesNobodyAskedForAddNobody)
{
    TAVOK_REQUIRE();
    Lan net(2);
    ASSERT_TRUE(net.ok()) << net.error();
    UdpProbe asker(net.ns(1), 0), outsider(net.ns(1), 0);
    ASSERT_TRUE(asker.ok() && outsider.ok());
    ASSERT_TRUE(StartTavok(net, 0, asker));
    std::string entries;
    for (int i = 0; i < 40; i++) entries += PageEntry("fake" + std::to_string(i), 0, "10.203.0.99", 3000 + i);
    int32_t no = 1;
    outsider.SendTo(net.addr(0), 2425, Wire(no++, "out", "OUTPC", CMD_ANSWER_LIST, PageOf(entries, 40)));
    // Offering a list unasked does not make the copy ask for one either.
    outsider.SendTo(net.addr(0), 2425, Wire(no++, "out", "OUTPC", CMD_OK_GET_LIST));
    outsider.SendTo(net.addr(0), 2425, Wire(no++, "out", "OUTPC", CMD_ANSWER_LIST, PageOf(entries, 40)));
    EXPECT_FALSE(WaitPacket(outsider, CMD_GET_LIST, net.addr(0), 500ms));
    int fakes = 0;
    for (const ListedHost &h : HostListOf(asker, net.addr(0), &no)) fakes += h.user.rfind("fake", 0) == 0;
    EXPECT_EQ(fakes, 0);
}

TEST(LanListGet, FetchTakesPagesOnlyFromTheAskedPeerAndNoDialUpHostFromThem)
{
    TAVOK_REQUIRE();
    Lan net(2);
    ASSERT_TRUE(net.ok()) << net.error();
    WriteSettings(net.host(0), {{"ListGet", 1}});
    UdpProbe giver(net.ns(1), 2425), stranger(net.ns(1), 0), dialSpy(net.ns(1), 3000), asker(net.ns(1), 0);
    ASSERT_TRUE(giver.ok() && stranger.ok() && dialSpy.ok() && asker.ok());
    lan::HostProcess *fetcher = net.Start(0, TAVOK_BIN, {});
    ASSERT_TRUE(fetcher);
    ASSERT_TRUE(WaitPacket(giver, CMD_IS_GET_LIST2, net.addr(0), 5000ms)) << fetcher->Stderr();
    int32_t no = 1;
    giver.SendTo(net.addr(0), 2425, Wire(no++, "giver", "GIVERPC", CMD_OK_GET_LIST));
    ASSERT_TRUE(WaitPacket(giver, CMD_GET_LIST, net.addr(0), 2000ms));

    stranger.SendTo(
        net.addr(0), 2425,
        Wire(no++, "str", "STRPC", CMD_ANSWER_LIST, PageOf(PageEntry("fake", 0, "10.203.0.99", 2425), 1)));
    std::this_thread::sleep_for(200ms);
    // A listed peer that claims a dial-up link, at the spy's port.
    giver.SendTo(net.addr(0), 2425,
                 Wire(no++, "giver", "GIVERPC", CMD_ANSWER_LIST,
                      PageOf(PageEntry("dial", OPT_DIALUP, net.addr(1), 3000), 1)));
    ASSERT_TRUE(WaitPacket(giver, CMD_ENTRY, net.addr(0), 3000ms)) << fetcher->Stderr();
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(Packets(dialSpy, CMD_ENTRY).empty());

    auto list = HostListOf(asker, net.addr(0), &no);
    EXPECT_TRUE(Lists(list, "dial"));
    EXPECT_FALSE(Lists(list, "fake"));
}

}  // namespace
