// SPDX-License-Identifier: GPL-3.0-or-later
// One sender cannot fill the user list: 20,000 entries from one address and
// 20,000 source ports list 16 peers of it; once 1,250 addresses of one host
// have filled the list, a real copy that comes later is still listed, in the
// place of an entry of the most crowded address, and `--diagnose` says both.
#include "lan/tavokpeer.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

using namespace tavokpeer;
using lan::Lan;
using lan::UdpProbe;

namespace {

constexpr int kPerAddr = 16;  // OnlineList::MAX_PER_ADDR
constexpr int kCap = 20000;  // OnlineList::MAX_HOSTS

// The copy has read everything sent to it before: it answers a question
// asked after it.
void Settled(UdpProbe &probe, const std::string &copy, int32_t *no)
{
    probe.Clear();
    probe.SendTo(copy, 2425, Wire((*no)++, "sync", "PROBE", CMD_GET_INFO));
    ASSERT_TRUE(WaitPacket(probe, CMD_SEND_INFO, copy, 5000ms)) << "the copy does not answer";
}

// CMD_ENTRY of peer n, from addr:port inside the namespace of probe's host;
// batches wait for the copy, so that its socket buffer never overflows.
void Flood(const std::string &ns, UdpProbe &probe, const std::string &copy, int32_t *no,
           const std::vector<std::pair<std::string, uint16_t>> &from, int firstPeer)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(2425);
    inet_pton(AF_INET, copy.c_str(), &to.sin_addr);
    for (size_t start = 0; start < from.size(); start += 100) {
        std::string err;
        ASSERT_TRUE(lan::RunInNetns(
            ns,
            [&] {
                for (size_t i = start; i < std::min(from.size(), start + 100); i++) {
                    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                    sockaddr_in at{};
                    at.sin_family = AF_INET;
                    at.sin_port = htons(from[i].second);
                    inet_pton(AF_INET, from[i].first.c_str(), &at.sin_addr);
                    int peer = firstPeer + int(i);
                    std::string entry = Wire(peer + 1, "f" + std::to_string(peer), "FAKE", CMD_ENTRY,
                                             "F" + std::to_string(peer));
                    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 ||
                        sendto(fd, entry.data(), entry.size(), 0, reinterpret_cast<sockaddr *>(&to),
                               sizeof to) < 0)
                        err = from[i].first + ":" + std::to_string(from[i].second) + ": " + strerror(errno);
                    if (fd >= 0) close(fd);
                    if (!err.empty()) return;
                }
            },
            &err))
            << err;
        ASSERT_TRUE(err.empty()) << err;
        ASSERT_NO_FATAL_FAILURE(Settled(probe, copy, no));
    }
}

std::string Diagnose(Lan &net, int host)
{
    lan::HostProcess *diag = net.Start(host, TAVOK_BIN, {"--diagnose"});
    if (!diag || !diag->Wait(10s)) return "(no report)";
    return diag->Stdout();
}

int ListedFrom(const std::vector<ListedHost> &list, const std::string &addr)
{
    return int(std::count_if(list.begin(), list.end(), [&](const ListedHost &h) { return h.addr == addr; }));
}

}  // namespace

TEST(LanHostCap, OneSenderNeitherFillsTheListNorKeepsARealPeerOut)
{
    TAVOK_REQUIRE();
    Lan net(3, "10.203.0");
    ASSERT_TRUE(net.ok()) << net.error();
    const std::string copy = net.addr(0), flooder = net.addr(2);
    UdpProbe probe(net.ns(2), 0);
    ASSERT_TRUE(probe.ok()) << probe.error();
    ASSERT_TRUE(StartTavok(net, 0, probe));
    int32_t no = 1;

    // 20,000 entries from one address, each from a port of its own.
    std::vector<std::pair<std::string, uint16_t>> from;
    for (int i = 0; i < kCap; i++) from.emplace_back(flooder, uint16_t(20000 + i));
    ASSERT_NO_FATAL_FAILURE(Flood(net.ns(2), probe, copy, &no, from, 0));
    std::vector<ListedHost> list = HostListOf(probe, copy, &no, 1000);
    EXPECT_EQ(ListedFrom(list, flooder), kPerAddr);
    std::string report = Diagnose(net, 0);
    EXPECT_NE(report.find("同一地址最多列出 16 位用户: 来自 " + flooder + " 的更多用户未列出"),
              std::string::npos)
        << report;
    EXPECT_EQ(report.find("用户列表已满"), std::string::npos) << report;

    // 1,249 further addresses of the same host, 16 ports each: the list is full.
    std::string batch;
    from.clear();
    for (int a = 0; a < kCap / kPerAddr - 1; a++) {
        std::string addr = "10.77." + std::to_string(a / 250) + "." + std::to_string(a % 250 + 1);
        batch += "addr add " + addr + "/32 dev eth0\n";
        for (int p = 0; p < kPerAddr; p++) from.emplace_back(addr, uint16_t(40000 + p));
    }
    std::string out;
    ASSERT_EQ(lan::RunCommand({"ip", "netns", "exec", net.ns(2), "ip", "-batch", "-"}, batch, &out), 0)
        << out;
    ASSERT_EQ(net.Exec(0, {"ip", "route", "add", "10.77.0.0/16", "dev", "eth0"}, &out), 0) << out;
    ASSERT_NO_FATAL_FAILURE(Flood(net.ns(2), probe, copy, &no, from, kCap));
    list = HostListOf(probe, copy, &no, 1000);
    EXPECT_EQ(int(list.size()), kCap);

    // A real copy comes later from an address not listed yet: it is listed.
    // Its entry follows its start-up pause; a listener beside it hears when.
    UdpProbe asker(net.ns(1), 0), watch(net.ns(2), 2425);
    ASSERT_TRUE(asker.ok()) << asker.error();
    ASSERT_TRUE(watch.ok()) << watch.error();
    ASSERT_TRUE(StartTavok(net, 1, asker));
    ASSERT_TRUE(WaitPacket(watch, CMD_ENTRY, net.addr(1), 10000ms)) << "no entry of the real copy";
    ASSERT_NO_FATAL_FAILURE(Settled(probe, copy, &no));
    list = HostListOf(probe, copy, &no, 1000);
    EXPECT_EQ(int(list.size()), kCap);
    auto real =
        std::find_if(list.begin(), list.end(), [&](const ListedHost &h) { return h.addr == net.addr(1); });
    ASSERT_NE(real, list.end()) << "the real copy is not listed";
    EXPECT_EQ(real->host, net.host(1).hostname);
    report = Diagnose(net, 0);
    EXPECT_NE(report.find("直接来自新地址的用户替换了条目最多的地址的用户: 1 次"), std::string::npos)
        << report;
}
