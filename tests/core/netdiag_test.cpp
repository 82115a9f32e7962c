// SPDX-License-Identifier: GPL-3.0-or-later
// The network diagnosis: its counters and the report, on fixed input.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/netdiag.h"

namespace {

TEST(NetDiagStats, DatagramsCountForTheLastFiveMinutesPerInterface)
{
    NetDiagStats stats;
    const int64_t t0 = 6000000;  // on a minute boundary
    stats.Heard(3, t0);
    stats.Heard(3, t0 + 30);
    stats.Heard(3, t0 + 130);
    stats.Heard(0, t0 + 10);
    stats.Heard(3 + NETDIAG_COUNTERS, t0);  // shares index 3's home slot
    // The count goes by whole minutes, not by a sliding 300 seconds. At t0 + 299 the minutes 0 to
    // 4 count, so all three datagrams do; at t0 + 300 the minutes 1 to 5 count, which drops the
    // one of t0 + 30 although it is 270 seconds old and leaves the one of t0 + 130. At t0 + 480
    // the window starts with minute 4 and is empty.
    struct Case {
        int ifIndex;
        int64_t at;
        uint32_t heard;
    } cases[] = {
        {3, t0 + 59, 2},        {3, t0 + 200, 3}, {3, t0 + 299, 3}, {3, t0 + 300, 1},
        {3, t0 + 180 + 300, 0}, {0, t0 + 60, 1},  {7, t0, 0},       {3 + NETDIAG_COUNTERS, t0 + 1, 1}};
    for (const Case &c : cases)
        EXPECT_EQ(stats.HeardRecently(c.ifIndex, c.at), c.heard) << c.ifIndex << " @" << c.at - t0;
}

TEST(NetDiagStats, AnswersAreCountedOncePerPeerUntilTheNextEntry)
{
    NetDiagStats stats;
    HostIdent a{}, b{};
    strcpy(a.UserName, "ann"), strcpy(a.HostName, "pc1"), a.IPAddr = inet_addr("10.0.0.1");
    strcpy(b.UserName, "bob"), strcpy(b.HostName, "pc2"), b.IPAddr = inet_addr("10.0.1.1");
    stats.Answered(a);
    stats.Answered(b);
    stats.Answered(a);
    // The second answer from ann adds nothing, and the list keeps the order of the first answers,
    // so bob stays at index 1.
    ASSERT_EQ(stats.AnswerCount(), 2);
    EXPECT_STREQ(stats.AnswerAt(1).user, "bob");
    // A new entry starts a new round: the answers counted so far belong to the previous one and
    // are dropped.
    stats.EntrySent();
    EXPECT_EQ(stats.AnswerCount(), 0);
    EXPECT_FALSE(stats.HeardOther());
}

// Builds an interface whose addresses share a /24 mask. At least one address is expected, since
// the first also becomes the interface's own. The broadcast address stays as NetIf starts it,
// which the report prints as a dash.
NetIf MakeIf(const char *name, int index, NetIfState state, std::initializer_list<const char *> addrs)
{
    NetIf n;
    snprintf(n.name, sizeof n.name, "%s", name);
    n.index = index;
    n.state = state;
    for (const char *a : addrs) {
        NetAddr &na = n.addrs[n.addrCount++];
        na.addr = inet_addr(a);
        na.mask = inet_addr("255.255.255.0");
    }
    n.addr = n.addrs[0].addr;
    return n;
}

// What the report says of each interface, running or not, tied to one
// address (/NIC) or not: only what carries broadcasts reads "广播: 是", every
// address is listed, and the loopback has no counters.
TEST(NetDiagReport, EachInterfaceAndAddressSaysWhetherItBroadcasts)
{
    // The loopback comes first so that the expected text can show its line followed directly by
    // eth0, with no counter line between them.
    const NetIf ifs[] = {MakeIf("lo", 1, NetIfState::Loopback, {"127.0.0.1"}),
                         MakeIf("eth0", 2, NetIfState::Announced, {"10.203.0.1", "10.204.0.1"}),
                         MakeIf("eth1", 3, NetIfState::Announced, {"10.203.1.1"})};
    NetDiagStats stats;
    stats.Heard(2, 6000000);
    // Matched to ifs by position, not by interface index: the 4 belongs to eth0, which is second
    // in the array but has index 2.
    const int peers[] = {0, 4, 0};
    struct Case {
        const char *name;
        bool running;
        const char *nic;
        // Substrings the report must and must not contain. In the tied case the unwanted text ends
        // in a newline, because eth1's line rightly has the same words followed by the /NIC note.
        std::vector<std::string> present, absent;
    } cases[] = {
        {"running",
         true,
         nullptr,
         {"eth0         地址 10.203.0.1      广播地址 -               广播: 是\n"
          "               地址 10.204.0.1      广播地址 -               广播: 是\n"
          "               最近 5 分钟: 收到 1 个数据包, 列表中 4 位用户\n",
          "eth1         地址 10.203.1.1      广播地址 -               广播: 是\n"
          "               最近 5 分钟: 收到 0 个数据包",
          "跳过: 回环接口\n  eth0"},
         {"(其他接口)", "可广播"}},
        {"tied to eth1",
         true,
         "10.203.1.1",
         {"eth0         地址 10.203.0.1      广播地址 -               不广播: 程序绑定到其他接口 (/NIC)\n",
          "eth1         地址 10.203.1.1      广播地址 -               广播: 是 (/NIC, 只从 10.203.1.1)\n"},
         {"广播: 是\n"}},
        {"no copy running",
         false,
         nullptr,
         {"eth0         地址 10.203.0.1      广播地址 -               可广播 (程序未运行)\n"
          "               地址 10.204.0.1      广播地址 -               可广播 (程序未运行)\n"},
         {"广播: 是", "最近 5 分钟", "回应了"}},
    };
    for (const Case &c : cases) {
        NetDiagInput in;
        in.ifs = ifs;
        in.ifCount = 3;
        in.port = 2425;
        // 0 stands for a program that is not tied to one address.
        in.nicAddr = c.nic ? inet_addr(c.nic) : 0;
        in.running = c.running;
        in.stats = &stats;
        // Ten seconds after the one datagram on index 2, so eth0 reports 1 and eth1 reports 0.
        in.now = 6000000 + 10;
        in.peersPerIf = peers;
        std::string text = NetDiagnosisText(in);
        for (const std::string &want : c.present)
            EXPECT_NE(text.find(want), std::string::npos) << c.name << ": " << want << "\n" << text;
        // The trailing underscore is needed because "not" is an operator word in C++.
        for (const std::string &not_ : c.absent)
            EXPECT_EQ(text.find(not_), std::string::npos) << c.name << ": " << not_ << "\n" << text;
    }
}

// Names as peers sent them reach the report escaped (the stats keep them raw).
TEST(NetDiagStats, AnswerersAreListedWithTheirControlsEscaped)
{
    NetDiagStats stats;
    HostIdent a{};
    // Escape sequences, BEL, a line break and DEL: printed raw, they could drive the terminal or
    // forge a line of the report.
    strcpy(a.UserName, "\x1b]0;x\x07\x1b[2J"), strcpy(a.HostName, "pc\r\n\x7f"),
        a.IPAddr = inet_addr("10.0.0.1");
    stats.Answered(a);
    EXPECT_STREQ(stats.AnswerAt(0).user, a.UserName);
    NetDiagInput in;
    in.port = 2425;
    in.running = true;
    in.stats = &stats;
    std::string report = NetDiagnosisText(in);
    EXPECT_NE(report.find("  \\x1b]0;x\\x07\\x1b[2J@pc\\x0d\\x0a\\x7f (10.0.0.1)\n"), std::string::npos)
        << report;
    // The byte must be unsigned: the report's Chinese text is UTF-8 with bytes from 0x80 up, which
    // would be negative in a signed char and fail the comparison. DEL passes this check, so its
    // escaping is proved by the search above.
    for (unsigned char c : report) EXPECT_TRUE(c >= 0x20 || c == '\n') << int(c);
}

// A full user list is said in the report, with its cap.
TEST(NetDiagStats, FullUserListIsSaid)
{
    NetDiagStats stats;
    NetDiagInput in;
    in.port = 2425;
    in.running = true;
    in.stats = &stats;
    const std::string full = "用户列表已满 (20000 个用户)";
    EXPECT_EQ(NetDiagnosisText(in).find(full), std::string::npos);
    // Left unset, the cap adds no line; once set, it is also the number printed.
    in.hostCap = 20000;
    EXPECT_NE(NetDiagnosisText(in).find(full), std::string::npos) << NetDiagnosisText(in);
}

// Entries replaced at the cap and the bound of one address are said too,
// each only once it happened.
TEST(NetDiagStats, ReplacedEntriesAndACrowdedAddressAreSaid)
{
    NetDiagStats stats;
    NetDiagInput in;
    in.port = 2425;
    in.running = true;
    in.stats = &stats;
    in.perAddrMax = 16;
    const std::string replaced = "直接来自新地址的用户替换了条目最多的地址的用户: 3 次",
                      crowded = "同一地址最多列出 16 位用户: 来自 10.0.0.7 的更多用户未列出";
    // The bound per address is already set here, yet with nothing replaced and no crowded address
    // neither line appears. The short fragments searched for would catch other wordings too.
    std::string text = NetDiagnosisText(in);
    EXPECT_EQ(text.find("替换"), std::string::npos) << text;
    EXPECT_EQ(text.find("同一地址"), std::string::npos) << text;
    in.hostsReplaced = 3;
    in.crowdedAddr = inet_addr("10.0.0.7");
    text = NetDiagnosisText(in);
    EXPECT_NE(text.find(replaced), std::string::npos) << text;
    EXPECT_NE(text.find(crowded), std::string::npos) << text;
}

}  // namespace
