// SPDX-License-Identifier: GPL-3.0-or-later
// Presence and dispatch between running copies on a private LAN, observed on
// the wire: who lists whom, the answers to requests, leaving, the priority
// filter, the entry answer delay and garbage on the port.
#include "lan/tavokpeer.h"

#include <set>

#include "platform/codepage.h"

using namespace tavokpeer;
using lan::Lan;
using lan::UdpProbe;

namespace {

// Returns a set, so comparisons ignore the order of the list and a host listed twice counts once.
std::set<std::string> HostNames(const std::vector<ListedHost> &list)
{
    std::set<std::string> names;
    for (const ListedHost &h : list) names.insert(h.host);
    return names;
}

// Hosts 0 to 2 run the program and host 3 only asks, so the asker's machine is not in the expected
// lists.
TEST(LanPresence, ThreeCopiesListEachOtherAndThemselves)
{
    TAVOK_REQUIRE();
    Lan net(4);
    ASSERT_TRUE(net.ok()) << net.error();
    UdpProbe asker(net.ns(3), 0);
    ASSERT_TRUE(asker.ok()) << asker.error();
    for (int i = 0; i < 3; i++) ASSERT_TRUE(StartTavok(net, i, asker));

    // Each copy's own name is part of the expected set, so a copy that leaves itself out fails as
    // well.
    std::set<std::string> all{net.host(0).hostname, net.host(1).hostname, net.host(2).hostname};
    int32_t no = 1;
    for (int i = 0; i < 3; i++) {
        std::vector<ListedHost> list;
        // A copy that answers version requests may not have heard from the others yet, so its list
        // is asked for again every 200 ms for up to 5 s. The last list read stays in place for the
        // checks below.
        auto until = lan::Clock::now() + 5s;
        do {
            list = HostListOf(asker, net.addr(i), &no);
            if (HostNames(list) == all) break;
            std::this_thread::sleep_for(200ms);
        } while (lan::Clock::now() < until);
        EXPECT_EQ(HostNames(list), all) << "host " << i;
        for (const ListedHost &h : list) {
            // The copies run under the login name of the test itself, so one expected user fits
            // them all.
            EXPECT_EQ(h.user, UserName());
            EXPECT_EQ(h.port, 2425);
            EXPECT_TRUE(h.status & OPT_FILEATTACH) << h.host;
        }
    }
}

TEST(LanPresence, SavedAbsenceIsAnnouncedAtStart)
{
    TAVOK_REQUIRE();
    Lan net(2);
    ASSERT_TRUE(net.ok()) << net.error();
    // An entry with a number is stored as a DWORD; empty braces leave the number out and the text
    // is stored instead. This must be done before the start, when the copy reads its settings.
    WriteSettings(net.host(0), {{"AbsenceSave", 1}, {"AbsenceCheck", 1}, {"NickNameStr", {}, "Zed"}});
    // The broadcasts go to port 2425, so the spy must hold that port, and must do so before the
    // copy starts or it could miss the first packets.
    UdpProbe spy(net.ns(1), 2425);
    ASSERT_TRUE(spy.ok()) << spy.error();
    ASSERT_TRUE(net.Start(0, TAVOK_BIN, {}));

    auto entry = WaitPacket(spy, CMD_ENTRY, net.addr(0), 5000ms);
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->command & OPT_ABSENCE);
    EXPECT_EQ(entry->body, ToLocal("Zed[事]"));  // the title of absence entry 0
    // The start-up sends a CMD_NOP to the broadcast address first.
    auto nop = Packets(spy, CMD_NOP, net.addr(0));
    ASSERT_FALSE(nop.empty());
    // Packet numbers grow in sending order, so the lower number shows that the CMD_NOP was sent
    // first.
    EXPECT_LT(nop[0].no, entry->no);
}

// The start-up broadcast in its order: a CMD_NOP to every extra destination
// and to everybody, the DelayTime pause, the entry to everybody and to every
// extra destination, and with ExtendEntry the entry to the extra
// destinations once more 5 s later.
TEST(LanPresence, StartupBroadcastKeepsItsOrderAndRepeatsToExtraDestinations)
{
    TAVOK_REQUIRE();
    Lan net(3);
    ASSERT_TRUE(net.ok()) << net.error();
    WriteSettings(net.host(0), {{"BroadCast\\0", {}, net.addr(2)}, {"DelayTime", 400}});
    UdpProbe extra(net.ns(2), 2425), other(net.ns(1), 2425);
    ASSERT_TRUE(extra.ok() && other.ok());
    ASSERT_TRUE(net.Start(0, TAVOK_BIN, {}));
    ASSERT_TRUE(WaitPacket(extra, CMD_ENTRY, net.addr(0), 5000ms));
    std::this_thread::sleep_for(5600ms);

    // The extra destination hears everything twice (broadcast and its own copy).
    auto nops = Packets(extra, CMD_NOP, net.addr(0));
    auto entries = Packets(extra, CMD_ENTRY, net.addr(0));
    ASSERT_EQ(nops.size(), 2u);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_LT(nops[0].no, nops[1].no);
    EXPECT_LT(nops[1].no, entries[0].no);
    EXPECT_GE(entries[0].at - nops[1].at, 350ms);
    RecordProperty("entry_copy_gap_ms",
                   int(std::chrono::duration_cast<lan::Ms>(entries[1].at - entries[0].at).count()));
    EXPECT_GE(entries[2].at - entries[1].at, 4800ms);
    std::set<int32_t> numbers{entries[0].no, entries[1].no, entries[2].no};
    EXPECT_EQ(numbers.size(), 3u);
    // Another host hears only the broadcasts.
    EXPECT_EQ(Packets(other, CMD_NOP, net.addr(0)).size(), 1u);
    EXPECT_EQ(Packets(other, CMD_ENTRY, net.addr(0)).size(), 1u);
}

TEST(LanPresence, TerminationAnnouncesLeavingTwice)
{
    TAVOK_REQUIRE();
    Lan net(2);
    ASSERT_TRUE(net.ok()) << net.error();
    UdpProbe spy(net.ns(1), 2425);
    ASSERT_TRUE(spy.ok()) << spy.error();
    lan::HostProcess *p = net.Start(0, TAVOK_BIN, {});
    ASSERT_TRUE(p);
    ASSERT_TRUE(WaitPacket(spy, CMD_ENTRY, net.addr(0), 5000ms)) << p->Stderr();
    std::this_thread::sleep_for(300ms);
    p->Stop();
    EXPECT_EQ(p->ExitCode(), 0) << p->Stderr();
    auto exits = Packets(spy, CMD_EXIT, net.addr(0));
    ASSERT_EQ(exits.size(), 2u);
    // Different numbers show two separate sends, not one datagram that arrived twice.
    EXPECT_NE(exits[0].no, exits[1].no);
    // 100 ms and a DelayTime pause (500 ms) lie between them.
    EXPECT_GE(exits[1].at - exits[0].at, 550ms);
}

TEST(LanPresence, InformationRequestsGetTheExactTexts)
{
    TAVOK_REQUIRE();
    Lan net(2);
    ASSERT_TRUE(net.ok()) << net.error();
    UdpProbe asker(net.ns(1), 0);
    ASSERT_TRUE(StartTavok(net, 0, asker));
    // Drops what is left from the readiness requests in StartTavok, which use CMD_GET_INFO too, so
    // a late answer to those is not taken for this one.
    asker.Clear();
    asker.SendTo(net.addr(0), 2425, Wire(5, "spy", "SPYPC", CMD_GET_INFO));
    auto info = WaitPacket(asker, CMD_SEND_INFO, net.addr(0));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->body, "Win32 ed. Ver2.05");
    asker.SendTo(net.addr(0), 2425, Wire(6, "spy", "SPYPC", CMD_GET_ABSENCE_INFO));
    auto absence = WaitPacket(asker, CMD_SEND_ABSENCE_INFO, net.addr(0));
    ASSERT_TRUE(absence);
    EXPECT_EQ(absence->body, ToLocal("非离开模式"));
}

TEST(LanPresence, RepeatedMessageIsAcknowledgedTwice)
{
    TAVOK_REQUIRE();
    Lan net(2);
    ASSERT_TRUE(net.ok()) << net.error();
    UdpProbe asker(net.ns(1), 0);
    ASSERT_TRUE(StartTavok(net, 0, asker));
    asker.Clear();
    // The same bytes go out twice, number 4242 included; that makes the second one a repeat and
    // not a new message. Each acknowledgement carries that number as decimal text.
    std::string msg = Wire(4242, "spy", "SPYPC", CMD_SEND_MSG | OPT_SENDCHECK, "hello");
    asker.SendTo(net.addr(0), 2425, msg);
    ASSERT_TRUE(WaitPacket(asker, CMD_RECV_MSG, net.addr(0)));
    asker.SendTo(net.addr(0), 2425, msg);
    std::this_thread::sleep_for(300ms);
    auto acks = Packets(asker, CMD_RECV_MSG, net.addr(0));
    ASSERT_EQ(acks.size(), 2u);
    EXPECT_EQ(acks[0].body, "4242");
    EXPECT_EQ(acks[1].body, "4242");
    // An unknown sender is asked once to announce itself.
    EXPECT_GE(Packets(asker, CMD_ENTRY, net.addr(0)).size(), 1u);
}

TEST(LanPresence, HiddenPeerIsTurnedAway)
{
    TAVOK_REQUIRE();
    Lan net(2);
    ASSERT_TRUE(net.ok()) << net.error();
    // The sub-key spy:SPYPC is user and host name joined by a colon and must match the names in
    // the entry sent below, or the stored priority 0 would not apply to that peer.
    WriteSettings(net.host(0),
                  {{"Priority\\PriorityReject", 2},
                   {"HostInfo\\spy:SPYPC\\UserName", {}, "spy"},
                   {"HostInfo\\spy:SPYPC\\HostName", {}, "SPYPC"},
                   {"HostInfo\\spy:SPYPC\\Priority", 0},
                   {"HostInfo\\spy:SPYPC\\UpdateTime", int32_t(NowSeconds())}});
    UdpProbe asker(net.ns(1), 0);
    ASSERT_TRUE(StartTavok(net, 0, asker));
    asker.Clear();
    asker.SendTo(net.addr(0), 2425, Wire(7, "spy", "SPYPC", CMD_ENTRY, "Spy"));
    auto exit = WaitPacket(asker, CMD_EXIT, net.addr(0));
    ASSERT_TRUE(exit);
    // An entry answer may be held back for up to 1023 ms, so its absence proves something only
    // after a longer wait.
    std::this_thread::sleep_for(1200ms);
    EXPECT_TRUE(Packets(asker, CMD_ANSWER_ENTRY, net.addr(0)).empty());
    // Another peer is answered as usual.
    asker.SendTo(net.addr(0), 2425, Wire(8, "friend", "FPC", CMD_ENTRY, "Friend"));
    // Shows that the silence above came from the filter and not from a copy that had stopped
    // answering.
    EXPECT_TRUE(WaitPacket(asker, CMD_ANSWER_ENTRY, net.addr(0), 2000ms));
}

// 40 peers are online; a new entry from each of them is answered (the delay
// mask of a small network is checked on a driven clock in the unit tests; the
// slowest answer here is recorded). They run on three hosts: one address
// lists at most 16 peers.
TEST(LanPresence, EntryWithFortyPeersIsAnswered)
{
    TAVOK_REQUIRE();
    Lan net(4);
    ASSERT_TRUE(net.ok()) << net.error();
    UdpProbe asker(net.ns(1), 0);
    ASSERT_TRUE(StartTavok(net, 0, asker));
    std::vector<std::unique_ptr<UdpProbe>> peers;
    for (int i = 0; i < 40; i++) {
        peers.push_back(std::make_unique<UdpProbe>(net.ns(1 + i % 3), 0));
        ASSERT_TRUE(peers.back()->ok());
        peers.back()->SendTo(net.addr(0), 2425,
                             Wire(1, "peer" + std::to_string(i), "PPC", CMD_ANSWER_ENTRY, "P"));
    }
    int32_t no = 100;
    auto slowest = lan::Ms(0);
    for (int round = 0; round < 3; round++) {
        for (int i = 0; i < 40; i += 8) {
            UdpProbe &p = *peers[i];
            p.Clear();
            auto sent = lan::Clock::now();
            p.SendTo(net.addr(0), 2425, Wire(no++, "peer" + std::to_string(i), "PPC", CMD_ENTRY, "P"));
            auto answer = WaitPacket(p, CMD_ANSWER_ENTRY, net.addr(0), 3000ms);
            ASSERT_TRUE(answer) << "peer " << i;
            slowest = std::max(slowest, std::chrono::duration_cast<lan::Ms>(answer->at - sent));
        }
    }
    RecordProperty("slowest_answer_ms", int(slowest.count()));
    int32_t listNo = 1;
    EXPECT_GE(HostListOf(asker, net.addr(0), &listNo).size(), 40u);
}

// Thousands of mutated datagrams: the program keeps running and answering.
TEST(LanPresence, MalformedDatagramsAreSurvived)
{
    TAVOK_REQUIRE();
    Lan net(2);
    ASSERT_TRUE(net.ok()) << net.error();
    UdpProbe asker(net.ns(1), 0);
    lan::HostProcess *p = StartTavok(net, 0, asker);
    ASSERT_TRUE(p);

    // Well-formed packets of different commands, so that many mutated ones still get past the
    // header and reach the code for that command.
    const std::vector<std::string> seeds = {
        Wire(1, "a", "B", CMD_ENTRY, "nick", std::string("group")),
        Wire(2, "a", "B", CMD_SEND_MSG | OPT_SENDCHECK | OPT_FILEATTACH, "text",
             std::string("0:f.txt:10:5f5e100:1:\a")),
        Wire(3, "a", "B", CMD_ANSWER_LIST, "    0\a    1\ax\ay\a0\a1.2.3.4\a30985\a\b\a\b\a"),
        Wire(4, "a", "B", CMD_GET_LIST, "-2147483648"),
        Wire(5, "a", "B", CMD_READ_MSG | OPT_READCHECK, "99"),
        Wire(6, "a", "B", CMD_RELEASE_FILES, "12"),
        Wire(7, "a", "B", CMD_ANSWER_PUBKEY, "20002:10001-abcdef"),
        Wire(8, "a", "B", CMD_IS_GET_LIST2 | OPT_RETRY, "n"),
    };
    // A fixed start value makes one build send the same sequence on each run, so a failure can be
    // repeated.
    uint32_t rng = 12345;
    // Steps the generator first, then returns its upper 24 bits, since the low bits of such a
    // generator repeat after short cycles.
    auto next = [&rng] { return rng = rng * 1103515245u + 12345u, rng >> 8; };
    const char specials[] = {':', '\0', '\a', '\b', '\n', '\r', '-', '9', '\xff'};
    for (int i = 0; i < 4000; i++) {
        std::string d = seeds[next() % seeds.size()];
        switch (next() % 4) {
        case 0:  // flip bytes
            // Counts down to 0 inclusive, so 1 to 4 bytes are replaced; the insertion below
            // likewise adds 1 to 6.
            for (int k = int(next() % 4); k >= 0; k--) d[next() % d.size()] = char(next());
            break;
        case 1:  // cut
            // The new length runs from 0 to one less than the old, so empty datagrams occur too.
            d.resize(next() % d.size());
            break;
        case 2:  // insert separators and digits
            for (int k = int(next() % 6); k >= 0; k--)
                d.insert(d.begin() + next() % (d.size() + 1), specials[next() % sizeof specials]);
            break;
        default:  // grow to a huge datagram
            // At most 19999 bytes are added, which keeps the datagram below the UDP size limit.
            d += std::string(next() % 20000, char('0' + next() % 10));
            break;
        }
        asker.SendTo(net.addr(0), 2425, d);
        // Short pauses let the copy read some of its queue; otherwise the socket buffer could fill
        // and drop much of the input untested.
        if (i % 50 == 0) std::this_thread::sleep_for(2ms);
    }
    EXPECT_TRUE(p->Running()) << p->Stderr();
    // Still answering once the queue has drained.
    std::this_thread::sleep_for(500ms);
    asker.Clear();
    std::optional<Got> info;
    // A request may be lost while the queue is still full, so up to 30 are sent, each with a new
    // number and 200 ms to be answered.
    for (int tries = 0; tries < 30 && !info; tries++) {
        asker.SendTo(net.addr(0), 2425, Wire(90000 + tries, "spy", "SPYPC", CMD_GET_INFO));
        info = WaitPacket(asker, CMD_SEND_INFO, net.addr(0), 200ms);
    }
    EXPECT_TRUE(info) << p->Stderr();
    // Checked again because a late datagram may stop the copy after the first check.
    EXPECT_TRUE(p->Running()) << p->Stderr();
}

}  // namespace
