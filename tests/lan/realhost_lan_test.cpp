// SPDX-License-Identifier: GPL-3.0-or-later
// Discovery on hosts built like real ones: many container links before the
// LAN interface, two subnets on one interface, one subnet on two segments,
// an interface that flaps during the pause before the entry, and the
// diagnosis of a copy that is alone on its network.
#include "lan/tavokpeer.h"

#include <algorithm>

using namespace tavokpeer;
using lan::Lan;
using lan::UdpProbe;

namespace {

constexpr uint32_t kCheckedMessage = CMD_SEND_MSG | OPT_SENDCHECK;

// Asks a copy for its version from the probe until it answers.
bool Answers(UdpProbe &probe, const std::string &addr)
{
    for (int tries = 0; tries < 100; tries++) {
        probe.SendTo(addr, 2425, Wire(5000 + tries, "ready", "PROBE", CMD_GET_INFO));
        if (WaitPacket(probe, CMD_SEND_INFO, addr, 100ms)) return true;
    }
    return false;
}

// The address under which the copy at addr lists host, empty when it does
// not list it within a few seconds.
std::string ListedAddress(UdpProbe &probe, const std::string &addr, const std::string &host)
{
    int32_t no = 1;
    auto until = lan::Clock::now() + 6s;
    do {
        for (const ListedHost &h : HostListOf(probe, addr, &no))
            if (h.host == host) return h.addr;
        std::this_thread::sleep_for(200ms);
    } while (lan::Clock::now() < until);
    return {};
}

// A message with a receipt from the probe to the copy at addr: true when
// the receipt comes back from that address.
bool MessageAcknowledged(UdpProbe &probe, const std::string &addr, int32_t no)
{
    probe.SendTo(addr, 2425, Wire(no, "sender", "PROBE", kCheckedMessage, "hello"));
    auto ack = probe.WaitFor(
        [&](const lan::Datagram &d) {
            auto g = Parse(d);
            return g && g->Mode() == CMD_RECV_MSG && g->from == addr && g->body == std::to_string(no);
        },
        3000ms);
    return ack.has_value();
}

// Forty container links come before the LAN interface (eth1, on segment 1):
// the listener there gets the entry and the exit.
TEST(LanRealHost, InterfaceAfterFortyContainerLinksGetsTheEntryAndTheExit)
{
    TAVOK_REQUIRE();
    Lan net(1, "10.203.0");
    ASSERT_TRUE(net.ok()) << net.error();
    int seg1 = net.AddSegment("10.203.1");
    ASSERT_EQ(net.AddHost(seg1), 1) << net.error();
    std::string out;
    ASSERT_EQ(net.Exec(0,
                       {"sh", "-c",
                        "for i in $(seq 0 19); do ip link add vethA$i type veth peer name vethB$i || exit 1; "
                        "done"},
                       &out),
              0)
        << out;
    std::string addr1 = net.AddInterface(0, seg1);
    ASSERT_FALSE(addr1.empty()) << net.error();
    UdpProbe watch(net.ns(1), 2425);
    ASSERT_TRUE(watch.ok()) << watch.error();

    lan::HostProcess *copy = net.Start(0, TAVOK_BIN, {});
    ASSERT_TRUE(copy);
    EXPECT_TRUE(WaitPacket(watch, CMD_ENTRY, addr1, 5000ms)) << "stderr: " << copy->Stderr();
    copy->Stop();
    EXPECT_TRUE(WaitPacket(watch, CMD_EXIT, addr1, 3000ms));
}

// eth0 of host 0 holds 10.203.0.1/24 and 10.204.0.1/24; host 1 is on the
// first subnet, host 2 (same segment) on the second alone. Each peer lists
// the copy under the address of its own subnet, and messages go both ways.
TEST(LanRealHost, TwoSubnetsOnOneInterfaceAreBothAnnouncedAndAnswered)
{
    TAVOK_REQUIRE();
    Lan net(3, "10.203.0");
    ASSERT_TRUE(net.ok()) << net.error();
    const std::string second = "10.204.0.1", lonePeer = "10.204.0.2";
    ASSERT_EQ(net.Exec(0, {"ip", "addr", "add", second + "/24", "dev", "eth0"}), 0);
    ASSERT_EQ(net.Exec(2, {"ip", "addr", "flush", "dev", "eth0"}), 0);
    ASSERT_EQ(net.Exec(2, {"ip", "addr", "add", lonePeer + "/24", "dev", "eth0"}), 0);
    const std::string peerAddr[2] = {net.addr(1), lonePeer}, copyAddr[2] = {net.addr(0), second};
    UdpProbe ask1(net.ns(1), 0), ask2(net.ns(2), 0), askCopy(net.ns(0), 0);
    ASSERT_TRUE(ask1.ok() && ask2.ok() && askCopy.ok());
    UdpProbe *ask[2] = {&ask1, &ask2};
    for (int p = 0; p < 2; p++) {
        ASSERT_TRUE(net.Start(p + 1, TAVOK_BIN, {}));
        ASSERT_TRUE(Answers(*ask[p], peerAddr[p])) << "peer " << p;
    }
    ASSERT_TRUE(net.Start(0, TAVOK_BIN, {}));
    ASSERT_TRUE(Answers(askCopy, net.addr(0)));

    const std::string name = net.host(0).hostname;
    for (int p = 0; p < 2; p++) {
        EXPECT_EQ(ListedAddress(*ask[p], peerAddr[p], name), copyAddr[p]) << "peer " << p;
        EXPECT_TRUE(MessageAcknowledged(*ask[p], copyAddr[p], 700 + p)) << "to the copy from peer " << p;
        EXPECT_TRUE(MessageAcknowledged(askCopy, peerAddr[p], 710 + p)) << "from the copy to peer " << p;
    }
}

// Segment A and segment B both use 10.203.0.0/24: host 0 is 10.203.0.1 on
// A (eth0) and 10.203.0.100 on B (eth1); the peer 10.203.0.50 is on B. Its
// message to 10.203.0.100 gets its receipt, which the routing table alone
// would send out on A.
TEST(LanRealHost, ReceiptLeavesThroughTheInterfaceTheMessageCameIn)
{
    TAVOK_REQUIRE();
    Lan net(2, "10.203.0");
    ASSERT_TRUE(net.ok()) << net.error();
    int segB = net.AddSegment("10.213.0");
    ASSERT_EQ(net.AddHost(segB), 2) << net.error();
    std::string first = net.AddInterface(0, segB);
    ASSERT_FALSE(first.empty()) << net.error();
    const std::string copyB = "10.203.0.100", peerB = "10.203.0.50";
    ASSERT_EQ(net.Exec(0, {"ip", "addr", "del", first + "/24", "dev", "eth1"}), 0);
    ASSERT_EQ(net.Exec(0, {"ip", "addr", "add", copyB + "/24", "dev", "eth1"}), 0);
    ASSERT_EQ(net.Exec(2, {"ip", "addr", "flush", "dev", "eth0"}), 0);
    ASSERT_EQ(net.Exec(2, {"ip", "addr", "add", peerB + "/24", "dev", "eth0"}), 0);
    UdpProbe askA(net.ns(1), 0), askB(net.ns(2), 0);
    ASSERT_TRUE(askA.ok() && askB.ok());

    lan::HostProcess *copy = net.Start(0, TAVOK_BIN, {});
    ASSERT_TRUE(copy);
    ASSERT_TRUE(Answers(askA, net.addr(0))) << copy->Stderr();
    EXPECT_TRUE(MessageAcknowledged(askB, copyB, 801)) << "the peer on B got no receipt";
    EXPECT_TRUE(MessageAcknowledged(askA, net.addr(0), 802)) << "the peer on A got no receipt";
}

// eth1 comes up while the copy runs and goes down and up again during the
// pause between its NOP and its entry: the entry still follows the NOP it
// answers by the whole pause.
TEST(LanRealHost, FlapDuringTheEntryPauseNeitherCutsNorRepeatsIt)
{
    TAVOK_REQUIRE();
    Lan net(2, "10.203.0");
    ASSERT_TRUE(net.ok()) << net.error();
    int seg1 = net.AddSegment("10.203.1");
    ASSERT_EQ(net.AddHost(seg1), 2) << net.error();
    UdpProbe watch0(net.ns(1), 2425), watch(net.ns(2), 2425);
    ASSERT_TRUE(watch0.ok() && watch.ok());
    lan::HostProcess *copy = net.Start(0, TAVOK_BIN, {});
    ASSERT_TRUE(copy);
    // The start-up entry is out: what follows on eth1 is its own announcement.
    ASSERT_TRUE(WaitPacket(watch0, CMD_ENTRY, net.addr(0), 5000ms)) << copy->Stderr();

    std::string addr1 = net.AddInterface(0, seg1);
    ASSERT_FALSE(addr1.empty()) << net.error();
    ASSERT_TRUE(WaitPacket(watch, CMD_NOP, addr1, 5000ms)) << copy->Stderr();
    ASSERT_EQ(net.Exec(0, {"ip", "link", "set", "eth1", "down"}), 0);
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(net.Exec(0, {"ip", "link", "set", "eth1", "up"}), 0);

    auto entry = WaitPacket(watch, CMD_ENTRY, addr1, 5000ms);
    ASSERT_TRUE(entry) << copy->Stderr();
    // The last NOP before the entry: the pause the entry ends.
    std::vector<Got> nops = Packets(watch, CMD_NOP, addr1);
    auto last = std::find_if(nops.rbegin(), nops.rend(), [&](const Got &g) { return g.at <= entry->at; });
    ASSERT_NE(last, nops.rend());
    auto pause = std::chrono::duration_cast<lan::Ms>(entry->at - last->at).count();
    EXPECT_GE(pause, 450) << nops.size() << " NOPs";
}

// A copy alone on its network, 11 s after its entry: the report names no
// answering peer, has heard nobody and shows the hint.
TEST(LanRealHost, DiagnoseOfALoneCopyCountsNothingOfItself)
{
    TAVOK_REQUIRE();
    Lan net(2, "10.203.0");  // host 1 only listens: it sends nothing the copy could hear
    ASSERT_TRUE(net.ok()) << net.error();
    UdpProbe watch(net.ns(1), 2425);
    ASSERT_TRUE(watch.ok());
    lan::HostProcess *copy = net.Start(0, TAVOK_BIN, {});
    ASSERT_TRUE(copy);
    ASSERT_TRUE(WaitPacket(watch, CMD_ENTRY, net.addr(0), 5000ms)) << copy->Stderr();
    std::this_thread::sleep_for(11s);  // the quiet spell after the entry, on the copy's real clock

    lan::HostProcess *diag = net.Start(0, TAVOK_BIN, {"--diagnose"});
    ASSERT_TRUE(diag);
    ASSERT_TRUE(diag->Wait(10s)) << "still running";
    std::string out = diag->Stdout();
    EXPECT_NE(out.find("回应了最近一次上线广播的用户: 0 位\n"), std::string::npos) << out;
    EXPECT_NE(out.find("上线 10 秒内没有收到其他主机的任何数据包"), std::string::npos) << out;
    size_t eth0 = out.find("\n  eth0 ");
    ASSERT_NE(eth0, std::string::npos) << out;
    size_t counters = out.find('\n', eth0 + 1);
    EXPECT_EQ(out.compare(counters + 1, out.find('\n', counters + 1) - counters - 1,
                          "               最近 5 分钟: 收到 0 个数据包, 列表中 0 位用户"),
              0)
        << out;
}

}  // namespace
