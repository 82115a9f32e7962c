// SPDX-License-Identifier: GPL-3.0-or-later
// Presence and dispatch without a window: datagrams of scripted peers go
// straight into the dispatch (or through the socket), its answers leave
// through a real socket on loopback, the delay of entry answers runs on a
// clock the test moves, and what it hands on (messages and the like) is
// recorded.
#include "core/dispatchfixture.h"

#include <poll.h>

#include <fstream>

#include "platform/codepage.h"

using namespace dispatchtest;

namespace {

class DispatchPresence : public DispatchFixture {};

TEST_F(DispatchPresence, HiddenPeersAreTurnedAwayByPriorityReject)
{
    struct Case {
        int reject;
        int priority;
        bool filtered;
    } cases[] = {{2, 0, true}, {1, 0, false}, {1, -10, true}, {0, -10, false}, {2, 10, false}};
    int n = 0;
    for (const Case &c : cases) {
        std::string user = "hidden" + std::to_string(n++);
        Peer peer(user, "PCH");
        cfg->PriorityReject = c.reject;
        cfg->PriorityHosts.AddHost(NewRemembered(user.c_str(), "PCH", c.priority));

        Deliver(peer, 10, CMD_ENTRY, "H");
        std::string what = "reject " + std::to_string(c.reject) + " priority " + std::to_string(c.priority);
        LetAnswersGo();
        EXPECT_EQ(peer.All(CMD_EXIT).size(), c.filtered ? 1u : 0u) << what;
        EXPECT_EQ(peer.All(CMD_ANSWER_ENTRY).size(), c.filtered ? 0u : 1u) << what;
        EXPECT_EQ(Find(peer) != nullptr, !c.filtered) << what;

        // Its answer to our own entry still lists it; its leaving gets no answer.
        peer.Clear();
        Deliver(peer, 11, CMD_ANSWER_ENTRY, "H");
        EXPECT_NE(Find(peer), nullptr) << what;
        EXPECT_EQ(peer.All(CMD_EXIT).size(), c.filtered ? 1u : 0u) << what;
        peer.Clear();
        Deliver(peer, 12, CMD_EXIT, "H");
        EXPECT_TRUE(peer.All(CMD_EXIT).empty()) << what;
    }
}

// With the pool of 100 waiting answers full, the next entry is answered at once.
TEST_F(DispatchPresence, EntryAnswersBeyondThePoolGoOutAtOnce)
{
    Peer bob;
    auto packet = std::make_unique<Packet>();
    for (int i = 0; i < 101; i++) {
        *packet = Packet{};
        packet->hostSub = bob.Ident();
        snprintf(packet->hostSub.UserName, MAX_NAMEBUF, "user%d", i);
        packet->Version = 1;
        packet->PacketNo = 100 + i;
        packet->Command = CMD_ENTRY;
        packet->ExOffset = 0;
        presence->DispatchPacket(packet.get());
    }
    EXPECT_EQ(bob.All(CMD_ANSWER_ENTRY).size(), 1u);  // the pool still waits
    LetAnswersGo();
    EXPECT_EQ(bob.All(CMD_ANSWER_ENTRY).size(), 101u);
}

// One announcement heard twice, over two interfaces on one segment (the
// same datagram twice) or from a copy that sends it on two interfaces (same
// names and packet number, another address), gets one answer and one
// record; the next announcement is answered again.
TEST_F(DispatchPresence, OneAnnouncementHeardTwiceIsAnsweredOnce)
{
    Peer bob, bobElsewhere;  // the same names; the second socket stands for another address
    Deliver(bob, 40, CMD_ENTRY, "Bobby");
    Deliver(bob, 40, CMD_ENTRY, "Bobby");
    Deliver(bobElsewhere, 40, CMD_ENTRY, "Bobby");
    LetAnswersGo();
    EXPECT_EQ(bob.All(CMD_ANSWER_ENTRY).size() + bobElsewhere.All(CMD_ANSWER_ENTRY).size(), 1u);
    EXPECT_EQ(hosts.HostCnt(), 1);
    ASSERT_NE(Find(bob), nullptr);

    Deliver(bob, 41, CMD_ENTRY, "Bobby");
    LetAnswersGo();
    EXPECT_EQ(bob.All(CMD_ANSWER_ENTRY).size() + bobElsewhere.All(CMD_ANSWER_ENTRY).size(), 2u);
    EXPECT_EQ(hosts.HostCnt(), 1);
}

TEST_F(DispatchPresence, InformationRequestsAreAnsweredWithTheExactTexts)
{
    struct Case {
        int absent;
        uint32_t request, answer;
        std::string body;
    } cases[] = {
        {0, CMD_GET_INFO, CMD_SEND_INFO, "Win32 ed. Ver2.05"},
        {0, CMD_GET_ABSENCE_INFO, CMD_SEND_ABSENCE_INFO, ToLocal("非离开模式")},
        // Entry 1's default text (its line end travels as LF and is read back as CR LF).
        {1, CMD_GET_ABSENCE_INFO, CMD_SEND_ABSENCE_INFO, ToLocal("吃饭去了\r\n")},
    };
    cfg->AbsenceChoice = 1;
    int32_t no = 50;
    for (const Case &c : cases) {
        cfg->AbsenceCheck = c.absent;
        Peer bob;
        Deliver(bob, no++, c.request, "ignored");
        auto got = bob.All(c.answer);
        ASSERT_EQ(got.size(), 1u) << std::hex << c.request;
        EXPECT_EQ(got[0].body, c.body);
        EXPECT_EQ(got[0].ext, "");
    }
    EXPECT_TRUE(handedOn.empty());
}

TEST_F(DispatchPresence, ReleaseAndExitSettleTheSendersAttachments)
{
    std::string file =
        std::string(getenv("BREMO_TEST_HOME") ? getenv("BREMO_TEST_HOME") : "/tmp") + "/offered.txt";
    std::ofstream(file) << "data";
    Peer bob;
    Host *addressee = NewRemembered("bob", "PC9", 10);
    addressee->hostSub = bob.Ident();
    for (int32_t no : {71, 72, 73}) {
        ShareInfo *s = shares->NewShare(no);
        ASSERT_TRUE(shares->AttachPath(s, file.c_str()));
        shares->BindReceivers(s, &addressee, 1);
    }
    delete addressee;

    Deliver(bob, 1, CMD_RELEASE_FILES, "72");
    EXPECT_EQ(shares->FindShare(72), nullptr);
    EXPECT_NE(shares->FindShare(71), nullptr);

    Deliver(bob, 2, CMD_EXIT, "Bob");
    EXPECT_EQ(shares->FindShare(71), nullptr);
    EXPECT_EQ(shares->FindShare(73), nullptr);
}

// Messages, acknowledgements, notices and keys are not presence's: they go
// on to the listener and into the repeat ring; presence's own never do.
TEST_F(DispatchPresence, WhatIsNotPresenceIsHandedOnAndRemembered)
{
    Peer bob;
    const uint32_t others[] = {CMD_SEND_MSG,  CMD_RECV_MSG,          CMD_READ_MSG,   CMD_ANSWER_READ_MSG,
                               CMD_SEND_INFO, CMD_SEND_ABSENCE_INFO, CMD_GET_PUBKEY, CMD_ANSWER_PUBKEY};
    int32_t no = 200;
    for (uint32_t command : others) Deliver(bob, no++, command, "x");
    EXPECT_EQ(handedOn, std::vector<uint32_t>(std::begin(others), std::end(others)));
    Packet seen{};
    seen.hostSub = bob.Ident();
    seen.PacketNo = 200;
    EXPECT_TRUE(presence->IsRecentPacket(&seen));

    handedOn.clear();
    for (uint32_t command : {CMD_ENTRY, CMD_ANSWER_ENTRY, CMD_ABSENCE, CMD_EXIT, CMD_GET_INFO, CMD_GET_LIST})
        Deliver(bob, no++, command, "x");
    EXPECT_TRUE(handedOn.empty());
}

TEST_F(DispatchPresence, EntryIsAnsweredWithPresenceAndListsTheSender)
{
    strcpy(cfg->NickNameStr, "Tester");
    strcpy(cfg->GroupNameStr, "Lab");
    Peer bob;
    Deliver(bob, 3, CMD_ENTRY | OPT_ENCRYPT, "Bobby", std::string("Sales"));
    LetAnswersGo();
    auto answers = bob.All(CMD_ANSWER_ENTRY);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].body, "Tester");
    EXPECT_EQ(answers[0].ext, "Lab");
    // The listener serves files, so the presence says so.
    EXPECT_TRUE(answers[0].command & OPT_FILEATTACH);
    Host *h = Find(bob);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(h->NickName, "Bobby");
    EXPECT_STREQ(h->GroupName, "Sales");
    EXPECT_EQ(h->hostStatus, OPT_ENCRYPT);
    EXPECT_EQ(h->Priority, 10);
    // The count reaches who shows it (the tray tip).
    EXPECT_EQ(hosts.HostCnt(), 1);
    EXPECT_GT(countChanges, 0);
}

TEST_F(DispatchPresence, DialUpPeerIsKeptOnceAndGetsPresenceDirectly)
{
    Peer dial("dial", "PCD");
    for (int i = 0; i < 3; i++) Deliver(dial, 20 + i, CMD_ENTRY | OPT_DIALUP, "D");
    ASSERT_EQ(cfg->DialUpHosts.size(), 1u);
    EXPECT_EQ(cfg->DialUpHosts[0].addr, Loopback());
    EXPECT_EQ(cfg->DialUpHosts[0].port, dial.PortNo());

    dial.Clear();
    presence->BroadcastEntry(CMD_ABSENCE);
    EXPECT_FALSE(dial.All(CMD_ABSENCE).empty());

    // Our own identity announcing a dial-up link is not kept.
    Peer self(msgMng->GetLocalHost()->UserName, msgMng->GetLocalHost()->HostName);
    Deliver(self, 30, CMD_ENTRY | OPT_DIALUP, "me");
    EXPECT_EQ(cfg->DialUpHosts.size(), 1u);

    Deliver(dial, 31, CMD_EXIT, "D");
    EXPECT_EQ(Find(dial), nullptr);
    ASSERT_EQ(cfg->DialUpHosts.size(), 0u);
}

TEST_F(DispatchPresence, RefreshRespectsFiveSecondsAndDropsOnlySilentPeers)
{
    Peer watcher("watch", "PCW");
    Observe(watcher);
    auto hear = [&](const char *user) {
        HostIdent id{};
        CopyBounded(id.UserName, user, MAX_NAMEBUF);
        CopyBounded(id.HostName, "PCX", MAX_NAMEBUF);
        id.IPAddr = Loopback();
        id.PortNo = htons(uint16_t(user[0]));
        presence->Online()->Update(&id, CMD_ANSWER_ENTRY, user, "");
    };
    auto listed = [&](const char *user) {
        HostIdent id{};
        CopyBounded(id.UserName, user, MAX_NAMEBUF);
        CopyBounded(id.HostName, "PCX", MAX_NAMEBUF);
        return hosts.Search(HostList::NAME_KEY, &id) != nullptr;
    };
    presence->ShiftClockForTest(10);  // the start-up entry is long past
    hear("a");
    hear("c");

    presence->RefreshHost(0);  // the first refresh empties the list
    EXPECT_EQ(hosts.HostCnt(), 0);
    EXPECT_EQ(watcher.All(CMD_ENTRY).size(), 1u);
    hear("a");
    hear("c");

    presence->ShiftClockForTest(3);
    presence->RefreshHost(0);  // 3 s later: nothing at all
    EXPECT_EQ(hosts.HostCnt(), 2);
    EXPECT_EQ(watcher.All(CMD_ENTRY).size(), 1u);

    presence->ShiftClockForTest(4);
    presence->RefreshHost(0);  // 7 s after the first: both were heard since
    EXPECT_TRUE(listed("a") && listed("c"));
    EXPECT_EQ(watcher.All(CMD_ENTRY).size(), 2u);

    presence->ShiftClockForTest(1);
    hear("a");
    presence->ShiftClockForTest(6);
    presence->RefreshHost(0);  // c stayed silent for more than 10 s
    EXPECT_TRUE(listed("a"));
    EXPECT_FALSE(listed("c"));

    presence->ShiftClockForTest(30);
    presence->RefreshHost(1);  // the keep flag removes nobody
    EXPECT_TRUE(listed("a"));
    presence->ShiftClockForTest(30);
    presence->RefreshHost(0);  // the previous refresh is too old: all go
    EXPECT_EQ(hosts.HostCnt(), 0);
    EXPECT_EQ(watcher.All(CMD_ENTRY).size(), 5u);
}

// A burst far beyond the old 64 KiB receive buffer waits in the socket and is
// listed completely; each readiness event reads a bounded share.
TEST_F(DispatchPresence, BurstOfAnswersIsReadInBoundedPassesAndNoneIsLost)
{
    constexpr int kPeers = 1500;
    if (geteuid() == 0) {
        EXPECT_GE(msgMng->UdpRecvBufferSize(), 2 * 1024 * 1024);
    }
    int before = hosts.HostCnt();
    for (int i = 0; i < kPeers; i++) {
        // Each its own address: a port freed by close may come back for the next one.
        int fd = loopback::BoundSocket(
            SOCK_DGRAM, htonl(0x7F000000u | uint32_t(1 + i / 250) << 8 | uint32_t(2 + i % 250)));
        ASSERT_GE(fd, 0);
        std::string bytes = Wire(1, "u" + std::to_string(i), "PC", CMD_ANSWER_ENTRY, "n");
        sockaddr_in to = loopback::Addr(Loopback(), uint16_t(port));
        ASSERT_GT(sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
        close(fd);
    }
    // Each pass waits for the socket (the bound only ends a failing run) and
    // reads as one readiness event does.
    auto pass = [&] {
        pollfd p{msgMng->GetUdpSocket(), POLLIN, 0};
        if (poll(&p, 1, 5000) != 1) return false;
        Readable();
        return true;
    };
    ASSERT_TRUE(pass());
    int firstPass = hosts.HostCnt() - before;
    EXPECT_GT(firstPass, 0);
    EXPECT_LT(firstPass, kPeers);
    for (int i = 0; i < 200 && hosts.HostCnt() - before < kPeers; i++)
        if (!pass()) break;
    EXPECT_EQ(hosts.HostCnt() - before, kPeers);
}

}  // namespace
