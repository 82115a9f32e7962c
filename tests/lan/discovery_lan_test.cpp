// SPDX-License-Identifier: GPL-3.0-or-later
// Discovery on every network a host is on: a copy not tied to an interface
// announces itself once on each of its segments with that segment's source
// address, follows an interface added while it runs (and leaves out one whose
// name is on the skip list), and `--diagnose` reports both interfaces, or the
// running copy's own counters, without sending anything. Listeners without a
// copy watch each segment.
#include "lan/tavokpeer.h"

#include <algorithm>
#include <set>

using namespace tavokpeer;
using lan::Lan;
using lan::UdpProbe;

namespace {

std::set<std::string> ListedHostNames(UdpProbe &probe, const std::string &addr, int32_t *no)
{
    std::set<std::string> names;
    for (const ListedHost &h : HostListOf(probe, addr, no)) names.insert(h.host);
    return names;
}

// Waits until the copy at addr lists every name of want.
bool ListsAll(UdpProbe &probe, const std::string &addr, const std::set<std::string> &want, int32_t *no,
              std::set<std::string> *got)
{
    auto until = lan::Clock::now() + 6s;
    do {
        *got = ListedHostNames(probe, addr, no);
        if (std::includes(got->begin(), got->end(), want.begin(), want.end())) return true;
        std::this_thread::sleep_for(200ms);
    } while (lan::Clock::now() < until);
    return false;
}

// nft counters in a listener's namespace: broadcasts to the port from the
// copy's address on this segment, and from its address on the other one.
std::string CounterScript(const std::string &own, const std::string &leaked)
{
    return "table inet brmcount\ndelete table inet brmcount\n"
           "table inet brmcount {\n chain in { type filter hook input priority 0; policy accept;\n"
           "  ip daddr 255.255.255.255 udp dport 2425 ip saddr " +
        own +
        " counter\n"
        "  ip daddr 255.255.255.255 udp dport 2425 ip saddr " +
        leaked + " counter\n } \n}\n";
}

// The two counter values (own, leaked) of the listener's table.
std::pair<long, long> Counters(Lan &net, int host)
{
    std::string out;
    net.Exec(host, {"nft", "list", "table", "inet", "brmcount"}, &out);
    std::vector<long> packets;
    for (size_t at = 0; (at = out.find("packets ", at)) != std::string::npos; at += 8)
        packets.push_back(atol(out.c_str() + at + 8));
    if (packets.size() != 2) {
        ADD_FAILURE() << "no counters in " << out;
        return {-1, -1};
    }
    return {packets[0], packets[1]};
}

size_t EntriesFrom(const UdpProbe &probe, const std::string &host)
{
    size_t n = 0;
    for (const Got &g : Packets(probe, CMD_ENTRY))
        if (g.host == host) n++;
    return n;
}

// Host 0 sits on segment 0 (eth0) and segment 1 (eth1); hosts 1 and 2 run a
// copy on each segment; hosts 3 and 4 only listen.
TEST(LanDiscovery, DualHomedCopyIsAnnouncedOnceOnEachSegmentWithItsAddress)
{
    TAVOK_REQUIRE();
    Lan net(2, "10.203.0");  // hosts 0 and 1
    ASSERT_TRUE(net.ok()) << net.error();
    int seg1 = net.AddSegment("10.203.1");
    ASSERT_EQ(net.AddHost(seg1), 2) << net.error();
    ASSERT_EQ(net.AddHost(0), 3) << net.error();
    ASSERT_EQ(net.AddHost(seg1), 4) << net.error();
    std::string addr1 = net.AddInterface(0, seg1);
    ASSERT_FALSE(addr1.empty()) << net.error();
    const std::string segAddr[2] = {net.addr(0), addr1};
    const int listener[2] = {3, 4};
    for (int s = 0; s < 2; s++) ASSERT_TRUE(net.Nft(listener[s], CounterScript(segAddr[s], segAddr[1 - s])));
    UdpProbe watch0(net.ns(3), 2425), watch1(net.ns(4), 2425);
    ASSERT_TRUE(watch0.ok() && watch1.ok()) << watch0.error() << watch1.error();
    UdpProbe *watch[2] = {&watch0, &watch1};
    UdpProbe ask0(net.ns(3), 0), ask1(net.ns(4), 0);
    UdpProbe *ask[2] = {&ask0, &ask1};

    ASSERT_TRUE(StartTavok(net, 1, ask0));
    ASSERT_TRUE(StartTavok(net, 2, ask1));
    lan::HostProcess *dual = net.Start(0, TAVOK_BIN, {});
    ASSERT_TRUE(dual);
    const std::string dualName = net.host(0).hostname;
    for (int s = 0; s < 2; s++) {
        auto entry = WaitPacket(*watch[s], CMD_ENTRY, segAddr[s], 5000ms);
        ASSERT_TRUE(entry) << "segment " << s << " heard no entry; stderr: " << dual->Stderr();
    }
    std::this_thread::sleep_for(1500ms);  // answers and late copies

    for (int s = 0; s < 2; s++) {
        EXPECT_EQ(EntriesFrom(*watch[s], dualName), 1u) << "segment " << s;
        for (const Got &g : Packets(*watch[s], CMD_ENTRY)) {
            if (g.host == dualName) {
                EXPECT_EQ(g.from, segAddr[s]) << "segment " << s;
            }
        }
        // The NOP and the entry, both from the segment's own address; nothing
        // from the copy's address on the other segment.
        auto [own, leaked] = Counters(net, listener[s]);
        EXPECT_EQ(own, 2) << "segment " << s;
        EXPECT_EQ(leaked, 0) << "segment " << s;
    }

    // Everybody lists everybody it shares a segment with.
    int32_t no = 1;
    std::set<std::string> got;
    const std::string peerName[2] = {net.host(1).hostname, net.host(2).hostname};
    EXPECT_TRUE(ListsAll(ask0, segAddr[0], {peerName[0], peerName[1], dualName}, &no, &got))
        << "the dual-homed copy lists: " << ::testing::PrintToString(got);
    for (int s = 0; s < 2; s++) {
        std::string copyAddr = net.addr(s + 1);
        EXPECT_TRUE(ListsAll(*ask[s], copyAddr, {dualName}, &no, &got))
            << "segment " << s << "'s copy lists: " << ::testing::PrintToString(got);
        for (const ListedHost &h : HostListOf(*ask[s], copyAddr, &no)) {
            if (h.host == dualName) {
                EXPECT_EQ(h.addr, segAddr[s]) << "segment " << s;
            }
        }
    }
}

// An interface that comes while the copy runs gets the entry, on it alone;
// one whose name matches the skip list gets nothing, not even the exit.
TEST(LanDiscovery, InterfaceAddedWhileRunningIsAnnouncedAloneAndSkippedOnesGetNothing)
{
    TAVOK_REQUIRE();
    Lan net(2, "10.203.0");  // host 0 and a listener on segment 0
    ASSERT_TRUE(net.ok()) << net.error();
    int seg1 = net.AddSegment("10.203.1");
    int seg2 = net.AddSegment("10.203.2");
    ASSERT_EQ(net.AddHost(seg1), 2) << net.error();  // a copy there
    ASSERT_EQ(net.AddHost(seg1), 3) << net.error();  // a listener there
    ASSERT_EQ(net.AddHost(seg2), 4) << net.error();  // a listener on the container bridge
    UdpProbe watch0(net.ns(1), 2425), watch1(net.ns(3), 2425), watchSkip(net.ns(4), 2425);
    ASSERT_TRUE(watch0.ok() && watch1.ok() && watchSkip.ok());
    UdpProbe ask0(net.ns(1), 0), ask1(net.ns(3), 0);
    ASSERT_TRUE(StartTavok(net, 2, ask1));
    lan::HostProcess *copy = StartTavok(net, 0, ask0);
    ASSERT_TRUE(copy);
    ASSERT_TRUE(WaitPacket(watch0, CMD_ENTRY, net.addr(0), 5000ms));
    std::this_thread::sleep_for(1500ms);
    watch0.Clear();

    std::string skipAddr = net.AddInterface(0, seg2, "docker0");
    ASSERT_FALSE(skipAddr.empty()) << net.error();
    std::string addr1 = net.AddInterface(0, seg1);
    ASSERT_FALSE(addr1.empty()) << net.error();
    auto added = lan::Clock::now();
    auto entry = WaitPacket(watch1, CMD_ENTRY, addr1, 5000ms);
    ASSERT_TRUE(entry) << "no entry on the new interface; stderr: " << copy->Stderr();
    auto delay = std::chrono::duration_cast<lan::Ms>(entry->at - added).count();
    printf("entry on the new interface %lld ms after it came up\n", static_cast<long long>(delay));

    int32_t no = 1;
    std::set<std::string> got;
    EXPECT_TRUE(ListsAll(ask1, net.addr(2), {net.host(0).hostname}, &no, &got))
        << "the peer on the new segment lists: " << ::testing::PrintToString(got);
    std::this_thread::sleep_for(1000ms);
    EXPECT_TRUE(Packets(watch0, CMD_ENTRY, net.addr(0)).empty()) << "the old segment was announced again";

    // The exit goes out on every announced interface, still not on the skipped one.
    copy->Stop();
    EXPECT_TRUE(WaitPacket(watch0, CMD_EXIT, net.addr(0), 3000ms));
    EXPECT_TRUE(WaitPacket(watch1, CMD_EXIT, addr1, 3000ms));
    EXPECT_TRUE(watchSkip.Received().empty())
        << watchSkip.Received().size() << " datagrams reached the skipped bridge";
}

TEST(LanDiscovery, DiagnoseListsBothInterfacesAndSendsNothing)
{
    TAVOK_REQUIRE();
    Lan net(2, "10.203.0");
    ASSERT_TRUE(net.ok()) << net.error();
    int seg1 = net.AddSegment("10.203.1");
    ASSERT_EQ(net.AddHost(seg1), 2) << net.error();
    std::string addr1 = net.AddInterface(0, seg1);
    ASSERT_FALSE(addr1.empty()) << net.error();
    UdpProbe watch0(net.ns(1), 2425), watch1(net.ns(2), 2425);
    ASSERT_TRUE(watch0.ok() && watch1.ok());

    lan::HostProcess *diag = net.Start(0, TAVOK_BIN, {"--diagnose"});
    ASSERT_TRUE(diag);
    ASSERT_TRUE(diag->Wait(10s)) << "still running";
    EXPECT_EQ(diag->ExitCode(), 0) << diag->Stderr();
    std::string out = diag->Stdout();
    for (const std::string &line : {"eth0         地址 " + net.addr(0), "eth1         地址 " + addr1})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    EXPECT_NE(out.find("UDP 端口 2425: 空闲"), std::string::npos) << out;
    EXPECT_NE(out.find("没有运行中的程序"), std::string::npos) << out;
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(watch0.Received().empty());
    EXPECT_TRUE(watch1.Received().empty());
}

// The counter line that follows the interface line of dev in a report.
std::string CounterLineOf(const std::string &report, const std::string &dev)
{
    size_t at = report.find("\n  " + dev + " ");
    if (at == std::string::npos) at = report.find("\n  " + dev + "\n");
    if (at == std::string::npos) return {};
    size_t start = report.find('\n', at + 1);
    if (start == std::string::npos) return {};
    return report.substr(start + 1, report.find('\n', start + 1) - start - 1);
}

int NumberAfter(const std::string &line, const std::string &label)
{
    size_t at = line.find(label);
    return at == std::string::npos ? -1 : atoi(line.c_str() + at + label.size());
}

// A copy runs on host 0 with a peer (host 1) beside it on segment 0; a probe
// on host 2 behind a router asks host 0 questions from outside its subnet.
// `--diagnose` on host 0 prints the running copy's counters: the routed
// datagrams count on eth0, which received them, not as another subnet.
TEST(LanDiscovery, DiagnoseOfARunningCopyPrintsItsCountersByReceivingInterface)
{
    TAVOK_REQUIRE();
    Lan net(2, "10.203.0");
    ASSERT_TRUE(net.ok()) << net.error();
    int far = net.AddSegment("10.203.1");
    ASSERT_EQ(net.AddHost(far), 2) << net.error();
    ASSERT_EQ(net.AddHost(0), 3) << net.error();
    ASSERT_TRUE(net.Route(0, far)) << net.error();
    UdpProbe ask(net.ns(2), 0);
    ASSERT_TRUE(ask.ok()) << ask.error();

    ASSERT_TRUE(StartTavok(net, 1, ask));
    {
        UdpProbe entry(net.ns(3), 2425);
        ASSERT_TRUE(StartTavok(net, 0, ask));
        ASSERT_TRUE(WaitPacket(entry, CMD_ENTRY, net.addr(0), 5000ms));
    }
    std::this_thread::sleep_for(1500ms);  // the peer's delayed answer
    int32_t no = 1;
    std::set<std::string> got;
    const std::string peer = net.host(1).hostname;
    ASSERT_TRUE(ListsAll(ask, net.addr(0), {peer}, &no, &got)) << ::testing::PrintToString(got);
    constexpr int kAsked = 5;
    for (int i = 0; i < kAsked; i++) {
        ask.SendTo(net.addr(0), 2425, Wire(no++, "asker", "PROBE", CMD_GET_INFO));
        ASSERT_TRUE(WaitPacket(ask, CMD_SEND_INFO, net.addr(0), 1000ms));
    }
    UdpProbe watch(net.ns(3), 2425);
    ASSERT_TRUE(watch.ok()) << watch.error();

    lan::HostProcess *diag = net.Start(0, TAVOK_BIN, {"--diagnose"});
    ASSERT_TRUE(diag);
    ASSERT_TRUE(diag->Wait(10s)) << "still running";
    EXPECT_EQ(diag->ExitCode(), 0) << diag->Stderr();
    std::string out = diag->Stdout();
    EXPECT_NE(out.find("UDP 端口 2425: 已绑定"), std::string::npos) << out;
    EXPECT_NE(out.find("回应了最近一次上线广播的用户: 2 位"), std::string::npos) << out;
    EXPECT_NE(out.find("@" + peer + " (" + net.addr(1) + ")"), std::string::npos) << out;

    // The copy lists itself (its own entry comes back on eth0) and the peer.
    std::string eth0 = CounterLineOf(out, "eth0");
    ASSERT_EQ(eth0.find("               最近 5 分钟: 收到 "), 0u) << out;
    EXPECT_GE(NumberAfter(eth0, "收到 "), kAsked) << out;
    EXPECT_EQ(NumberAfter(eth0, "列表中 "), 2) << out;
    EXPECT_EQ(NumberAfter(CounterLineOf(out, "(其他接口)"), "收到 "), 0) << out;

    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(watch.Received().empty());
}

}  // namespace

// A peer that answers the entry with a name of terminal controls (a title
// set, a screen clear, a carriage return, CSI as the C1 character) shows up
// in `--diagnose` escaped: nothing in the output acts on a terminal.
TEST(LanDiscovery, DiagnoseShowsAHostileNameEscaped)
{
    TAVOK_REQUIRE();
    Lan net(2, "10.203.0");
    ASSERT_TRUE(net.ok()) << net.error();
    UdpProbe peer(net.ns(1), 2425);
    ASSERT_TRUE(peer.ok()) << peer.error();
    ASSERT_TRUE(StartTavok(net, 0, peer));
    // U+009B in the code page is 81 30 83 37.
    const std::string user = "\x1b]0;pwned\x07\x1b[2J\r\x81\x30\x83\x37"
                             "31m";
    ASSERT_TRUE(peer.SendTo(net.addr(0), 2425, Wire(7, user, "pc\x01\x7f", CMD_ANSWER_ENTRY)));

    std::string out;
    for (int tries = 0; tries < 20; tries++) {
        lan::HostProcess *diag = net.Start(0, TAVOK_BIN, {"--diagnose"});
        ASSERT_TRUE(diag);
        ASSERT_TRUE(diag->Wait(10s)) << "still running";
        EXPECT_EQ(diag->ExitCode(), 0) << diag->Stderr();
        out = diag->Stdout();
        if (out.find("pwned") != std::string::npos) break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_NE(out.find("  \\x1b]0;pwned\\x07\\x1b[2J\\x0d\\u009b31m@pc\\x01\\x7f (" + net.addr(1) + ")\n"),
              std::string::npos)
        << out;
    for (size_t i = 0; i < out.size(); i++) {
        auto c = static_cast<unsigned char>(out[i]);
        EXPECT_TRUE(c >= 0x20 || c == '\n' || c == '\t') << "byte " << int(c) << " at " << i;
        EXPECT_NE(c, 0x7f) << i;
        if (c == 0xc2 && i + 1 < out.size())
            EXPECT_FALSE(static_cast<unsigned char>(out[i + 1]) >= 0x80 &&
                         static_cast<unsigned char>(out[i + 1]) <= 0x9f)
                << "C1 at " << i;
    }
}
