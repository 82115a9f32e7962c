// SPDX-License-Identifier: GPL-3.0-or-later
// Presence and dispatch without a window: datagrams of scripted peers go
// straight into the dispatch, its answers leave through a real socket on
// loopback, the delay of entry answers runs on a clock the test moves, and
// what it hands on (messages and the like) is recorded.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "config/cfg.h"
#include "core/presence.h"
#include "platform/codepage.h"
#include "protocol/msgmng.h"
#include "support/manualclock.h"
#include "support/peer.h"
#include "transfer/share.h"

using namespace peertest;

namespace {

class DispatchPresence : public ::testing::Test, public Presence::Listener, public OnlineList::Listener {
protected:
    void SetUp() override
    {
        if (!OnlyLoopback()) GTEST_SKIP() << "needs a network namespace with lo alone";
        port = FreePort();
        ASSERT_NE(port, 0);
        cfg = std::make_unique<Cfg>(0, port);
        cfg->Load();
        cfg->DelayTime = 0;
        cfg->ExtendEntry = 0;
        msgMng = std::make_unique<MsgMng>(0, port, MsgMng::SERVICE);
        ASSERT_TRUE(msgMng->IsAvailable());
        shares = std::make_unique<ShareMng>(cfg.get());
        presence =
            std::make_unique<Presence>(cfg.get(), msgMng.get(), shares.get(), &hosts, &clock, this, this);
    }
    void TearDown() override
    {
        presence.reset();
        while (Host *host = hosts.GetHost(0)) {
            if (!hosts.DelHost(host)) break;
            if (host->RefCnt == 0) delete host;
        }
    }

    void Heard(const Packet *) override {}
    bool OtherPacket(Packet *packet) override
    {
        handedOn.push_back(GET_MODE(packet->Command));
        return true;
    }
    void Pause(uint32_t) override {}
    void EntrySent() override {}
    void RowChanged(OnlineList::RowOp, Host *) override {}
    void RowsRemovedIf(const std::function<bool(const Host *)> &) override {}
    void CountChanged() override {}

    // The datagram as the socket layer would hand it over from the peer.
    void DeliverRaw(const Peer &from, const std::string &bytes)
    {
        RecvBuf buf{};
        buf.addr = loopback::Addr(Loopback(), ntohs(uint16_t(from.PortNo())));
        buf.addrSize = sizeof buf.addr;
        ASSERT_LT(bytes.size(), sizeof buf.msgBuf);
        memcpy(buf.msgBuf, bytes.data(), bytes.size());
        buf.size = int32_t(bytes.size());
        auto packet = std::make_unique<Packet>();
        if (msgMng->ResolvePacket(&buf, packet.get())) presence->DispatchPacket(packet.get());
    }
    void Deliver(const Peer &from, int32_t no, uint32_t command, const std::string &body = {},
                 const std::optional<std::string> &ext = std::nullopt)
    {
        DeliverRaw(from, Wire(no, from.user(), from.host(), command, body, ext));
    }
    Host *Find(const Peer &p)
    {
        HostIdent id = p.Ident();
        return hosts.Search(HostList::NAME_KEY, &id);
    }
    static Host *NewRemembered(const char *user, const char *host, int priority)
    {
        auto *h = new Host;
        CopyBounded(h->hostSub.UserName, user, MAX_NAMEBUF);
        CopyBounded(h->hostSub.HostName, host, MAX_NAMEBUF);
        h->Priority = priority;
        return h;
    }
    // Entry answers wait below 1024 ms on a small LAN.
    void LetAnswersGo() { clock.Advance(1023); }

    int port = 0;
    ManualClock clock;
    HostList hosts{true, true, false};
    std::unique_ptr<Cfg> cfg;
    std::unique_ptr<MsgMng> msgMng;
    std::unique_ptr<ShareMng> shares;
    std::unique_ptr<Presence> presence;
    std::vector<uint32_t> handedOn;
};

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

}  // namespace
