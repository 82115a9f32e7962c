// SPDX-License-Identifier: GPL-3.0-or-later
// Copies tied to an interface address ("/NIC"): two copies on one host and
// one port, each on its own interface of two segments. Each hears the
// broadcasts of its segment and only those, and every datagram it sends
// names its own address as the source, also when that address is not the
// interface's first one.
#include "lan/tavokpeer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <set>

using namespace tavokpeer;
using lan::Lan;
using lan::UdpProbe;

namespace {

// A TCP connection to addr:port from inside ns comes up within a second.
bool TcpReaches(const std::string &ns, const std::string &addr, uint16_t port)
{
    bool up = false;
    lan::RunInNetns(ns, [&] {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        inet_pton(AF_INET, addr.c_str(), &to.sin_addr);
        connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to);
        pollfd p{fd, POLLOUT, 0};
        int err = -1;
        socklen_t len = sizeof err;
        if (poll(&p, 1, 1000) == 1) getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        up = err == 0;
        close(fd);
    });
    return up;
}

std::set<std::string> ListedNames(UdpProbe &probe, const std::string &addr, int32_t *no)
{
    std::set<std::string> names;
    for (const ListedHost &h : HostListOf(probe, addr, no)) names.insert(h.host);
    return names;
}

TEST(LanNic, TwoCopiesOnOnePortEachKeepToTheirInterface)
{
    TAVOK_REQUIRE();
    // Host 0 sits on both segments; hosts 1 (segment 0) and 2 (segment 1)
    // watch the port on their segments.
    Lan net(2, "10.203.0");
    ASSERT_TRUE(net.ok()) << net.error();
    int seg1 = net.AddSegment("10.203.1");
    ASSERT_GE(net.AddHost(seg1), 0) << net.error();
    ASSERT_FALSE(net.AddInterface(0, seg1).empty()) << net.error();

    // The copies' addresses come second on their devices, one of them under
    // an alias label, so neither the routing's choice nor the label's name
    // can stand in for them.
    struct Side {
        std::string nic, dev, label;
        int watcher;
        std::string peerName;
    } sides[] = {{"10.203.0.100", "eth0", "eth0", 1, "WATCH0"},
                 {"10.203.1.100", "eth1", "eth1:nic", 2, "WATCH1"}};
    for (const Side &s : sides) {
        std::string out;
        ASSERT_EQ(net.Exec(0, {"ip", "addr", "add", s.nic + "/24", "dev", s.dev, "label", s.label}, &out), 0)
            << out;
    }
    UdpProbe watch0(net.ns(1), 2425), watch1(net.ns(2), 2425);
    ASSERT_TRUE(watch0.ok()) << watch0.error();
    ASSERT_TRUE(watch1.ok()) << watch1.error();
    UdpProbe *watch[] = {&watch0, &watch1};

    lan::HostProcess *copies[2] = {};
    for (int i = 0; i < 2; i++) {
        copies[i] = net.Start(0, TAVOK_BIN, {"/NIC", sides[i].nic});
        ASSERT_TRUE(copies[i]);
        // The start-up broadcast shows the copy up and its source address.
        auto entry = WaitPacket(*watch[i], CMD_ENTRY, sides[i].nic, 5000ms);
        ASSERT_TRUE(entry) << sides[i].nic << " announced nothing; stderr: " << copies[i]->Stderr();
    }
    std::this_thread::sleep_for(2s);
    for (int i = 0; i < 2; i++)
        EXPECT_TRUE(copies[i]->Running()) << sides[i].nic << ": " << copies[i]->Stderr();

    int32_t no = 1;
    for (int i = 0; i < 2; i++) {
        // Nothing reached a segment but from the copy of that segment.
        for (const lan::Datagram &d : watch[i]->Received()) {
            std::string from = d.FromAddr();
            if (from == net.addr(sides[i].watcher)) continue;  // the watcher's own
            EXPECT_EQ(from, sides[i].nic) << "segment " << i;
        }
        // An entry broadcast on the segment is answered from the copy's address.
        watch[i]->Clear();
        std::string entry = Wire(no++, "peer", sides[i].peerName, CMD_ENTRY, "peer");
        ASSERT_TRUE(watch[i]->SendTo("255.255.255.255", 2425, entry));
        auto answer = WaitPacket(*watch[i], CMD_ANSWER_ENTRY, {}, 3000ms);
        ASSERT_TRUE(answer) << "no answer on segment " << i;
        EXPECT_EQ(answer->from, sides[i].nic);
        EXPECT_TRUE(TcpReaches(net.ns(sides[i].watcher), sides[i].nic, 2425)) << sides[i].nic;
    }
    // Each copy took in its own segment's peer and not the other's.
    for (int i = 0; i < 2; i++) {
        std::set<std::string> names = ListedNames(*watch[i], sides[i].nic, &no);
        EXPECT_EQ(names.count(sides[i].peerName), 1u) << sides[i].nic;
        EXPECT_EQ(names.count(sides[1 - i].peerName), 0u) << sides[i].nic;
    }
}

// A copy tied to eth0 of a host that is also on another segment: its link
// goes down and comes back, and the copy announces itself again (NOP, then
// the entry after the pause); its report shows eth0 as the one it uses and
// eth1 as not announced.
TEST(LanNic, TiedCopyAnnouncesAgainWhenItsLinkReturns)
{
    TAVOK_REQUIRE();
    Lan net(2, "10.203.0");
    ASSERT_TRUE(net.ok()) << net.error();
    int seg1 = net.AddSegment("10.203.1");
    ASSERT_EQ(net.AddHost(seg1), 2) << net.error();
    std::string addr1 = net.AddInterface(0, seg1);
    ASSERT_FALSE(addr1.empty()) << net.error();
    const std::string nic = net.addr(0);
    UdpProbe watch(net.ns(1), 2425);
    ASSERT_TRUE(watch.ok()) << watch.error();
    lan::HostProcess *copy = net.Start(0, TAVOK_BIN, {"/NIC", nic});
    ASSERT_TRUE(copy);
    ASSERT_TRUE(WaitPacket(watch, CMD_ENTRY, nic, 5000ms)) << copy->Stderr();
    std::this_thread::sleep_for(1s);  // the start-up is over
    watch.Clear();

    ASSERT_EQ(net.Exec(0, {"ip", "link", "set", "eth0", "down"}), 0);
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(net.Exec(0, {"ip", "link", "set", "eth0", "up"}), 0);
    auto nop = WaitPacket(watch, CMD_NOP, nic, 5000ms);
    ASSERT_TRUE(nop) << "no NOP after the link came back; stderr: " << copy->Stderr();
    auto entry = WaitPacket(watch, CMD_ENTRY, nic, 5000ms);
    ASSERT_TRUE(entry) << copy->Stderr();
    EXPECT_GE(std::chrono::duration_cast<lan::Ms>(entry->at - nop->at).count(), 450);

    lan::HostProcess *diag = net.Start(0, TAVOK_BIN, {"--diagnose", "/NIC", nic});
    ASSERT_TRUE(diag);
    ASSERT_TRUE(diag->Wait(10s)) << "still running";
    std::string out = diag->Stdout();
    EXPECT_NE(out.find("eth0         地址 " + nic), std::string::npos) << out;
    EXPECT_NE(out.find("广播: 是 (/NIC, 只从 " + nic + ")"), std::string::npos) << out;
    EXPECT_NE(out.find("不广播: 程序绑定到其他接口 (/NIC)"), std::string::npos) << out;
    EXPECT_EQ(out.find("广播: 是\n"), std::string::npos) << out;
}

}  // namespace
