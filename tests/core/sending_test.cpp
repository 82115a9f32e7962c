// SPDX-License-Identifier: GPL-3.0-or-later
// An outgoing message without a window, to scripted peers on loopback: the
// command words, retransmission on a clock the test moves, the retry limit
// and the answers to the failure question, acknowledgements through the
// outbox, key requests and changed keys, the text cut, the log and the
// attachment descriptor.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fstream>
#include <functional>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "config/cfg.h"
#include "config/liststring.h"
#include "config/logmng.h"
#include "core/outbox.h"
#include "core/outmsg.h"
#include "platform/codepage.h"
#include "platform/knownkeys.h"
#include "protocol/hostlist.h"
#include "protocol/msgmng.h"
#include "support/manualclock.h"
#include "support/peer.h"
#include "support/testhome.h"
#include "transfer/share.h"

using namespace peertest;
using namespace outmsg;

namespace {

class Sending : public ::testing::Test, public OutgoingMessage::Listener {
protected:
    void SetUp() override
    {
        if (!OnlyLoopback()) GTEST_SKIP() << "needs a network namespace with lo alone";
        port = FreePort();
        ASSERT_NE(port, 0);
        cfg = std::make_unique<Cfg>(0, port);
        cfg->Load();
        msgMng = std::make_unique<MsgMng>(0, port, MsgMng::SERVICE);
        ASSERT_TRUE(msgMng->IsAvailable());
        logMng = std::make_unique<LogMng>(cfg.get());
        shares = std::make_unique<ShareMng>(cfg.get());
    }
    void TearDown() override
    {
        message.reset();
        for (Host *h : hosts)
            if (--h->RefCnt <= 0) delete h;
    }

    // The listener: what the message asked of its owner.
    void Finished() override { finished++; }
    void RetriesExhausted() override
    {
        asked++;
        if (onAsk) onAsk();
    }
    void AllAnswered() override { allAnswered++; }
    void KeyChanged(int entry, const Fingerprint &print) override
    {
        keyQuestions.push_back({entry, print});
        if (onKeyQuestion) onKeyQuestion(entry);
    }

    // n peers online, each with a Host the test holds.
    void MakePeers(int n, uint32_t status = 0)
    {
        for (int i = 0; i < n; i++) {
            peers.push_back(std::make_unique<Peer>("user" + std::to_string(i), "PC" + std::to_string(i)));
            auto *h = new Host;
            h->hostSub = peers.back()->Ident();
            CopyBounded(h->NickName, ("nick" + std::to_string(i)).c_str(), MAX_NAMEBUF);
            h->hostStatus = status;
            h->Priority = 10;
            h->RefCnt = 1;
            hosts.push_back(h);
        }
    }
    OutgoingMessage *Make()
    {
        message = std::make_unique<OutgoingMessage>(cfg.get(), msgMng.get(), logMng.get(), shares.get(),
                                                    &clock, this, msgMng->MakePacketNo(), &outbox);
        return message.get();
    }
    // A message to every peer made so far.
    OutgoingMessage *Send(const std::string &text = "hello", uint32_t command = CMD_SEND_MSG | OPT_SENDCHECK,
                          ShareInfo *share = nullptr)
    {
        Make();
        EXPECT_TRUE(message->Start(ToLocal(text).c_str(), command, hosts.data(), int(hosts.size()), share));
        return message.get();
    }
    // One pass of the retry timer.
    void Tick() { clock.Advance(cfg->RetryMSec2); }

    // The peer acknowledges; the message manager reads the answer as the
    // dispatcher would and offers it to the outbox.
    bool Ack(Peer &p, int32_t number, uint32_t command = CMD_RECV_MSG)
    {
        p.Send(port, 1000 + int32_t(acks++), command, std::to_string(number));
        Packet pkt{};
        if (!ReceiveAnswer(&pkt)) return false;
        return outbox.OfferAck(&pkt, int32_t(atol(pkt.MsgBuf)));
    }
    bool ReceiveAnswer(Packet *pkt)
    {
        pollfd pf{msgMng->GetUdpSocket(), POLLIN, 0};
        return poll(&pf, 1, 2000) == 1 && msgMng->Recv(pkt);
    }
    bool KeyFrom(int peer, const unsigned char *key, int len, int exponent, int capa)
    {
        Packet from{};
        from.hostSub.IPAddr = Loopback();
        from.hostSub.PortNo = peers[size_t(peer)]->PortNo();
        return outbox.OfferKey(&from, key, len, exponent, capa);
    }

    int port = 0;
    std::unique_ptr<Cfg> cfg;
    std::unique_ptr<MsgMng> msgMng;
    std::unique_ptr<LogMng> logMng;
    std::unique_ptr<ShareMng> shares;
    ManualClock clock;
    Outbox outbox;
    std::vector<std::unique_ptr<Peer>> peers;
    std::vector<Host *> hosts;
    std::unique_ptr<OutgoingMessage> message;
    int acks = 0;

    int finished = 0, asked = 0, allAnswered = 0;
    std::function<void()> onAsk;
    struct KeyQuestion {
        int entry;
        Fingerprint print;
    };
    std::vector<KeyQuestion> keyQuestions;
    std::function<void(int)> onKeyQuestion;
};

struct WordCase {
    int peers;
    uint32_t options;  // seal and lock, as the window adds them
    uint32_t command;
};

class SendingWords : public Sending, public ::testing::WithParamInterface<WordCase> {};

// Every addressee gets one unicast datagram with the message's packet
// number, the text and the command word of the options chosen.
TEST_P(SendingWords, EachAddresseeGetsOneDatagram)
{
    const WordCase &c = GetParam();
    MakePeers(c.peers);
    Send("hello", CMD_SEND_MSG | OPT_SENDCHECK | c.options);
    for (auto &p : peers) {
        std::vector<Got> got = p->Take();
        ASSERT_EQ(got.size(), 1u) << p->user();
        EXPECT_EQ(got[0].command, c.command);
        EXPECT_EQ(got[0].no, message->PacketNo());
        EXPECT_EQ(got[0].body, "hello");
    }
    EXPECT_EQ(message->State(), STATE_WAITING);
    EXPECT_EQ(outbox.Count(), 1);
}

INSTANTIATE_TEST_SUITE_P(Options, SendingWords,
                         ::testing::Values(WordCase{1, 0, 0x120}, WordCase{2, 0, 0x920},
                                           WordCase{21, 0, 0x920},
                                           WordCase{1, OPT_SEALED | OPT_READCHECK, 0x100320},
                                           WordCase{1, OPT_SEALED | OPT_READCHECK | OPT_LOCKED, 0x108320}));

TEST_F(Sending, NoAddresseeSendsNothing)
{
    MakePeers(1);
    Make();
    EXPECT_FALSE(message->Start("hello", CMD_SEND_MSG, hosts.data(), 0, nullptr));
    EXPECT_TRUE(peers[0]->Take().empty());
    EXPECT_EQ(message->State(), STATE_IDLE);
    EXPECT_EQ(outbox.Count(), 0);
    EXPECT_FALSE(clock.Armed(TIMER_RETRY));
}

// Each pass until RetryMax passes sends the datagram again with the same
// packet number; the pass after that asks about the silent peers, once.
TEST_F(Sending, RetransmitsThenAsksAboutSilentPeers)
{
    MakePeers(2);
    Send("ping");
    ASSERT_EQ(peers[0]->Take().size(), 1u);
    ASSERT_EQ(peers[1]->Take().size(), 1u);
    ASSERT_TRUE(Ack(*peers[1], message->PacketNo()));

    for (int tick = 1; tick <= cfg->RetryMax + 1; tick++) {
        Tick();
        std::vector<Got> again = peers[0]->Take();
        ASSERT_EQ(again.size(), 1u) << "tick " << tick;
        EXPECT_EQ(again[0].no, message->PacketNo());
        EXPECT_TRUE(peers[1]->Take().empty()) << "an acknowledged peer gets nothing more";
    }
    EXPECT_EQ(asked, 0);
    Tick();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(peers[0]->Take().empty());
    EXPECT_EQ(message->Entry(0)->status, SendStatus::Sent) << "the one the question names";
    EXPECT_EQ(message->Entry(1)->status, SendStatus::Acked);
    EXPECT_FALSE(clock.Armed(TIMER_RETRY)) << "no pass while the user is asked";
    clock.Advance(10 * cfg->RetryMSec2);
    EXPECT_EQ(asked, 1);
    message->AnswerRetry(false);
    EXPECT_EQ(finished, 1);
}

TEST_F(Sending, RetryMaxZeroSendsTwiceBeforeAsking)
{
    cfg->RetryMax = 0;
    MakePeers(1);
    Send();
    Tick();
    Tick();
    EXPECT_EQ(peers[0]->Take().size(), 2u);
    EXPECT_EQ(asked, 1);
}

// The retry timer is 258 at RetryMSec2: a pass falls due on the millisecond.
TEST_F(Sending, TimerRetransmitsAtItsInterval)
{
    cfg->RetryMSec2 = 30;
    MakePeers(1);
    Send();
    ASSERT_EQ(peers[0]->Take().size(), 1u);
    int64_t period = 0;
    ASSERT_TRUE(clock.Armed(TIMER_RETRY, &period));
    EXPECT_EQ(period, 30);
    for (int pass = 0; pass < 3; pass++) {
        clock.Advance(29);
        EXPECT_TRUE(peers[0]->Take().empty()) << "pass " << pass;
        clock.Advance(1);
        EXPECT_EQ(peers[0]->Take().size(), 1u) << "pass " << pass;
    }
}

// Retry starts the full count again; Cancel then finishes.
TEST_F(Sending, RetryRestartsTheCount)
{
    MakePeers(1);
    Send();
    std::vector<bool> answers{true, false};
    onAsk = [&] { message->AnswerRetry(answers[size_t(asked - 1)]); };
    int ticks = cfg->RetryMax + 2;
    for (int i = 0; i < ticks; i++) Tick();
    ASSERT_EQ(asked, 1);
    EXPECT_EQ(message->RetryCount(), 0);
    EXPECT_EQ(message->State(), STATE_WAITING);
    EXPECT_TRUE(clock.Armed(TIMER_RETRY));
    size_t sent = peers[0]->Take().size();
    EXPECT_EQ(sent, size_t(1 + cfg->RetryMax + 1 + 1));  // first, retransmissions, the retry
    for (int i = 0; i < ticks - 1; i++) Tick();
    EXPECT_EQ(asked, 1);
    Tick();
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(finished, 1);
}

// An acknowledgement that arrives while the user is asked tells the owner
// when it was the last one missing (the window closes its question then).
TEST_F(Sending, LateAckWhileAskedTellsAllAnswered)
{
    MakePeers(2);
    Send();
    for (int i = 0; i <= cfg->RetryMax + 1; i++) Tick();
    ASSERT_EQ(asked, 1);
    ASSERT_TRUE(Ack(*peers[0], message->PacketNo()));
    EXPECT_EQ(allAnswered, 0) << "one is still silent";
    ASSERT_TRUE(Ack(*peers[1], message->PacketNo()));
    EXPECT_EQ(allAnswered, 1);
    message->AnswerRetry(false);
    EXPECT_EQ(finished, 1);
}

// Retry answered after every peer has answered meanwhile finishes too.
TEST_F(Sending, RetryAfterAllAnsweredEnds)
{
    MakePeers(1);
    Send();
    onAsk = [&] {
        Ack(*peers[0], message->PacketNo());
        message->AnswerRetry(true);
    };
    for (int i = 0; i <= cfg->RetryMax; i++) Tick();
    EXPECT_EQ(peers[0]->Take().size(), size_t(cfg->RetryMax + 2));
    Tick();
    ASSERT_EQ(asked, 1);
    EXPECT_TRUE(peers[0]->Take().empty()) << "nothing left to send again";
    EXPECT_EQ(message->State(), STATE_WAITING);
    EXPECT_EQ(finished, 1);
}

// Only the peer's own address and port acknowledge, and only this message's
// number (or 0, an information answer); the pass after the last one
// finishes, once.
TEST_F(Sending, AckMatchesAddressPortAndNumber)
{
    MakePeers(2);
    Send();
    Peer impostor(peers[0]->user(), peers[0]->host());  // same address, another port
    EXPECT_FALSE(Ack(impostor, message->PacketNo()));
    EXPECT_FALSE(Ack(*peers[0], message->PacketNo() + 1));
    EXPECT_EQ(message->Entry(0)->status, SendStatus::Sent);
    EXPECT_TRUE(Ack(*peers[0], message->PacketNo()));
    EXPECT_EQ(message->Entry(0)->status, SendStatus::Acked);
    EXPECT_FALSE(Ack(*peers[0], message->PacketNo())) << "acknowledged once";
    EXPECT_TRUE(Ack(*peers[1], 0));
    EXPECT_EQ(finished, 0);
    Tick();  // all answered: the message asks to end
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(message->State(), STATE_BUSY);
    EXPECT_FALSE(clock.Armed(TIMER_RETRY));
    Tick();
    EXPECT_EQ(finished, 1) << "only once";
}

// Many addressees answering in any order: each answer is taken once, by
// its own entry, and the last one (not an earlier one) completes the message.
TEST_F(Sending, EveryAckIsTakenOnceInAnyOrder)
{
    constexpr int n = 300;
    for (int i = 0; i < n; i++) {
        auto *h = new Host;
        snprintf(h->hostSub.UserName, MAX_NAMEBUF, "u%03d", i);
        h->hostSub.IPAddr =
            htonl(i % 2 ? INADDR_LOOPBACK : INADDR_LOOPBACK + 1);  // two addresses, ports shared
        h->hostSub.PortNo = htons(uint16_t(30000 + i / 2));
        h->RefCnt = 1;
        hosts.push_back(h);
    }
    Send();
    std::vector<int> order(n);
    for (int i = 0; i < n; i++) order[size_t(i)] = (i * 7) % n;  // 7 and 300 are coprime
    for (int k = 0; k < n; k++) {
        const int i = order[size_t(k)];
        Packet from{};
        from.hostSub.IPAddr = hosts[size_t(i)]->hostSub.IPAddr;
        from.hostSub.PortNo = hosts[size_t(i)]->hostSub.PortNo;
        EXPECT_FALSE(outbox.OfferAck(&from, message->PacketNo() + 1)) << i;
        ASSERT_TRUE(outbox.OfferAck(&from, message->PacketNo())) << i;
        EXPECT_EQ(message->Entry(i)->status, SendStatus::Acked) << i;
        EXPECT_FALSE(outbox.OfferAck(&from, message->PacketNo())) << "taken twice: " << i;
        EXPECT_EQ(message->AllAcked(), k == n - 1) << k;
        EXPECT_EQ(allAnswered, k == n - 1 ? 1 : 0) << k;
    }
}

// A listed peer that comes back from another port keeps its Host: the next
// pass sends there, and its answer from there is taken.
TEST_F(Sending, PeerThatMovedIsAnsweredFromItsNewAddress)
{
    MakePeers(2);
    Send();
    for (auto &p : peers) ASSERT_EQ(p->Take().size(), 1u);
    Peer moved(peers[0]->user(), peers[0]->host());
    hosts[0]->hostSub.PortNo = moved.PortNo();
    Tick();
    EXPECT_TRUE(peers[0]->Take().empty());
    EXPECT_EQ(moved.Take().size(), 1u);
    EXPECT_FALSE(Ack(*peers[0], message->PacketNo())) << "the old port is no longer the peer";
    EXPECT_TRUE(Ack(moved, message->PacketNo()));
    EXPECT_TRUE(Ack(*peers[1], message->PacketNo()));
    EXPECT_TRUE(message->AllAcked());
}

// The outbox offers an answer to each waiting message in turn; a reset or
// destroyed message is no longer offered anything.
TEST_F(Sending, OutboxOffersToTheMessageThatWaits)
{
    MakePeers(1);
    OutgoingMessage *first = Send();
    auto second = std::make_unique<OutgoingMessage>(cfg.get(), msgMng.get(), logMng.get(), shares.get(),
                                                    &clock, this, msgMng->MakePacketNo(), &outbox);
    ASSERT_TRUE(second->Start("again", CMD_SEND_MSG | OPT_SENDCHECK, hosts.data(), 1, nullptr));
    EXPECT_EQ(outbox.Count(), 2);
    EXPECT_TRUE(Ack(*peers[0], second->PacketNo()));
    EXPECT_EQ(second->Entry(0)->status, SendStatus::Acked);
    EXPECT_EQ(first->Entry(0)->status, SendStatus::Sent);
    second.reset();
    EXPECT_EQ(outbox.Count(), 1);
    first->Reset();
    EXPECT_EQ(outbox.Count(), 0);
    EXPECT_FALSE(Ack(*peers[0], first->PacketNo()));
    EXPECT_FALSE(clock.Armed(TIMER_RETRY));
}

// 10000 bytes of text go out, and into the log, as their first 7680.
TEST_F(Sending, LongTextIsCutAndLogged)
{
    std::string logPath = TestHome() + "/cut-core.log";
    unlink(logPath.c_str());
    cfg->LogCheck = 1;
    CopyBounded(cfg->LogFile, logPath.c_str(), MAX_PATH_U);
    MakePeers(1);
    Send(std::string(10000, 'x'));
    std::vector<Got> got = peers[0]->Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].body, std::string(TEXT_CUT, 'x'));
    std::string log = ReadFile(logPath);
    EXPECT_NE(log.find(std::string(TEXT_CUT, 'x')), std::string::npos);
    EXPECT_EQ(log.find(std::string(TEXT_CUT + 1, 'x')), std::string::npos);
}

// A double-byte character across the cut is left out whole.
TEST_F(Sending, CutKeepsCharactersWhole)
{
    MakePeers(1);
    std::string text(TEXT_CUT - 1, 'a');
    Send(text + "中文");
    std::vector<Got> got = peers[0]->Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].body, text);
}

// With a key pair of our own, a peer that can decrypt but whose key is not
// known gets a key request on every pass and the message only after its key
// arrived; above EncryptNum addressees nobody is asked.
TEST_F(Sending, KeyRequestBeforeTheMessage)
{
    const unsigned char modulus[64] = {1, 2, 3};
    cfg->pubKey512.Set(modulus, sizeof modulus, 65537, 0x1001);
    MakePeers(2, OPT_ENCRYPT);
    Send();
    for (int pass = 0; pass < 2; pass++) {
        for (auto &p : peers) {
            std::vector<Got> got = p->Take();
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].command, CMD_GET_PUBKEY);
            EXPECT_EQ(got[0].body, "1001");
        }
        Tick();
    }
    for (auto &p : peers) p->Take();
    EXPECT_TRUE(KeyFrom(0, modulus, sizeof modulus, 65537, 0x20002));
    EXPECT_FALSE(KeyFrom(0, modulus, sizeof modulus, 65537, 0x20002)) << "taken once";
    std::vector<Got> got = peers[0]->Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(GET_MODE(got[0].command), CMD_SEND_MSG);
    EXPECT_EQ(message->Entry(0)->host->pubKey.Capa(), 0x20002);
    EXPECT_TRUE(peers[1]->Take().empty());
    EXPECT_TRUE(keyQuestions.empty()) << "without a store every key is a first one";
}

TEST_F(Sending, NoKeyRequestAboveEncryptNum)
{
    const unsigned char modulus[64] = {1, 2, 3};
    cfg->pubKey512.Set(modulus, sizeof modulus, 65537, 0x1001);
    MakePeers(cfg->EncryptNum + 1, OPT_ENCRYPT);
    Send();
    for (auto &p : peers) {
        std::vector<Got> g = p->Take();
        ASSERT_EQ(g.size(), 1u);
        EXPECT_EQ(g[0].command, 0x920u);
    }
}

// A key other than the trusted one holds its entry (no request, no message)
// until the owner answers: No leaves the peer out with no key kept, and the
// message finishes once the others answered; Yes sends under the new key
// and trusts it, unverified.
TEST_F(Sending, ChangedKeyWaitsForTheAnswer)
{
    const std::string dir = MakeScratchDir("sending-keys");
    ASSERT_FALSE(dir.empty());
    KnownKeys known(dir + "/known");
    ASSERT_EQ(known.Load(), KnownKeys::LoadResult::Ok);
    cfg->knownKeys = &known;
    const unsigned char own[64] = {9}, oldKey[64] = {1, 1}, newKey[64] = {2, 2}, otherKey[64] = {3, 3};
    cfg->pubKey512.Set(own, sizeof own, 65537, 0x1001);
    MakePeers(3, OPT_ENCRYPT);
    known.Check("user0", "PC0", ModulusFingerprint(oldKey, sizeof oldKey), 100);
    known.Check("user1", "PC1", ModulusFingerprint(oldKey, sizeof oldKey), 100);
    Send();
    for (auto &p : peers) p->Take();

    onKeyQuestion = [&](int entry) {
        if (entry != 0) return;
        EXPECT_EQ(message->Entry(entry)->status, SendStatus::Asking);
        Tick();
        EXPECT_FALSE(KeyFrom(entry, newKey, sizeof newKey, 65537, 0x20002))
            << "not waiting for a key while asked";
    };
    EXPECT_TRUE(KeyFrom(0, newKey, sizeof newKey, 65537, 0x20002));
    ASSERT_EQ(keyQuestions.size(), 1u);
    EXPECT_EQ(keyQuestions[0].entry, 0);
    EXPECT_EQ(keyQuestions[0].print, ModulusFingerprint(newKey, sizeof newKey));
    EXPECT_TRUE(peers[0]->Take().empty()) << "no key request nor message while the question is open";
    EXPECT_TRUE(known.Find("user0", "PC0")->changed);

    EXPECT_TRUE(KeyFrom(1, newKey, sizeof newKey, 65537, 0x20002));
    EXPECT_TRUE(KeyFrom(2, otherKey, sizeof otherKey, 65537, 0x20002)) << "a first key is no question";
    ASSERT_EQ(keyQuestions.size(), 2u);
    std::vector<Got> got = peers[2]->Take();
    ASSERT_EQ(got.size(), 2u) << "its key request of the pass, then the message";
    EXPECT_EQ(GET_MODE(got[1].command), CMD_SEND_MSG);
    got = peers[1]->Take();
    ASSERT_EQ(got.size(), 1u) << "its key request of the pass only";
    EXPECT_EQ(got[0].command, CMD_GET_PUBKEY);
    EXPECT_EQ(known.Find("user2", "PC2")->key, ModulusFingerprint(otherKey, sizeof otherKey));

    message->AnswerKeyChange(0, false);
    EXPECT_EQ(message->Entry(0)->status, SendStatus::LeftOut);
    EXPECT_FALSE(message->Entry(0)->host->pubKey.IsSet()) << "the next message asks again";
    EXPECT_EQ(known.Find("user0", "PC0")->key, ModulusFingerprint(oldKey, sizeof oldKey));

    message->AnswerKeyChange(1, true);
    got = peers[1]->Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(GET_MODE(got[0].command), CMD_SEND_MSG);
    EXPECT_EQ(message->Entry(1)->host->pubKey.KeyLen(), int(sizeof newKey));
    const KnownKey *rec = known.Find("user1", "PC1");
    EXPECT_EQ(rec->key, ModulusFingerprint(newKey, sizeof newKey));
    EXPECT_FALSE(rec->changed);
    EXPECT_FALSE(rec->verified);

    // Retries go to the peers that still owe their acknowledgement only.
    Tick();
    EXPECT_TRUE(peers[0]->Take().empty());
    EXPECT_EQ(peers[1]->Take().size(), 1u);
    ASSERT_TRUE(Ack(*peers[1], message->PacketNo()));
    ASSERT_TRUE(Ack(*peers[2], message->PacketNo()));
    EXPECT_EQ(allAnswered, 1);
    Tick();
    EXPECT_EQ(finished, 1) << "done once the others answered";
    message.reset();
    cfg->knownKeys = nullptr;
    RemoveScratchDir(dir);
}

// Attached files travel as the descriptor and bind the addressees; a share
// without files gives the message no attachment option.
TEST_F(Sending, AttachmentsGoWithTheMessage)
{
    std::string dir = TestHome() + "/att-core";
    mkdir(dir.c_str(), 0700);
    std::string file = dir + "/a.txt";
    std::ofstream(file) << "26 bytes of attached text.";
    MakePeers(1);
    Make();
    ShareInfo *empty = shares->NewShare(message->PacketNo());
    ASSERT_TRUE(message->Start("hello", CMD_SEND_MSG | OPT_SENDCHECK, hosts.data(), 1, empty));
    std::vector<Got> got = peers[0]->Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].command & OPT_FILEATTACH, 0u);
    EXPECT_EQ(empty->ReceiverCnt(), 0);

    Make();
    ShareInfo *share = shares->NewShare(message->PacketNo());
    ASSERT_TRUE(shares->AttachPath(share, ToLocal(file).c_str()));
    ASSERT_TRUE(message->Start("hello", CMD_SEND_MSG | OPT_SENDCHECK, hosts.data(), 1, share));
    got = peers[0]->Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].command, 0x120u | OPT_FILEATTACH);
    EXPECT_EQ(got[0].ext.rfind("0:a.txt:01a:", 0), 0u) << got[0].ext;
    EXPECT_EQ(shares->FindShare(message->PacketNo()), share);
    EXPECT_EQ(share->ReceiverCnt(), 1);
}

}  // namespace
