// SPDX-License-Identifier: GPL-3.0-or-later
// A received message without a window: decryption and the automatic reply to
// an unreadable body, the log, the envelope with its read notice and retries
// on a clock the test moves, the files given back, and the inbox that counts
// the messages, recognises their retransmissions and routes read answers.
// The sender is a scripted peer on loopback, so these run only in a network
// namespace that has nothing but lo.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/cfg.h"
#include "config/logmng.h"
#include "core/inbox.h"
#include "core/incomingmessage.h"
#include "crypto/msgcrypt.h"
#include "platform/codepage.h"
#include "platform/regstore.h"
#include "protocol/msgmng.h"
#include "support/manualclock.h"
#include "support/ownkeys.h"
#include "support/peer.h"
#include "support/testhome.h"

using peertest::Got;
using peertest::Peer;

namespace {

const uint32_t kSealedReadCheck = CMD_SEND_MSG | OPT_SEALED | OPT_READCHECK;
// Two offered entries: a 5-byte file and a folder.
const std::string kTwoFiles = std::string("0:a.txt:05:5f5e1000:1:\x07") + "1:pics:00:5f5e1000:2:\x07";

class MessageFixture : public ::testing::Test, protected IncomingMessage::Listener {
protected:
    std::string store, logPath;
    std::unique_ptr<Cfg> cfg;
    std::unique_ptr<MsgMng> msgMng;
    HostList hosts{true, true, false};
    std::unique_ptr<LogMng> logMng;
    std::unique_ptr<Peer> peer;
    ManualClock clock;
    Inbox inbox;
    std::vector<std::unique_ptr<IncomingMessage>> messages;
    int noticesEnded = 0;
    int32_t nextNo = 5000;

    void SetUp() override
    {
        if (!peertest::OnlyLoopback()) GTEST_SKIP() << "needs a network namespace with lo alone";
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        store = TestHome() + "/inmsg-" + name + ".ini";
        logPath = TestHome() + "/inmsg-" + name + ".log";
        std::remove(store.c_str());
        std::remove(logPath.c_str());
        RegStoreSetPathForTest(store);
        cfg = std::make_unique<Cfg>(0, 2425);
        ASSERT_TRUE(cfg->Load());
        cfg->RetryMSec2 = 40;
        cfg->RetryMax = 2;
        cfg->LogCheck = 1;
        CopyBounded(cfg->LogFile, logPath.c_str(), MAX_PATH_U);
        msgMng = std::make_unique<MsgMng>(0, 0, MsgMng::SEND_ONLY);
        ASSERT_TRUE(msgMng->IsAvailable());
        logMng = std::make_unique<LogMng>(cfg.get());
        peer = std::make_unique<Peer>("bob", "PC9");
    }
    void TearDown() override
    {
        messages.clear();
        logMng.reset();
        msgMng.reset();
        cfg.reset();
        RegStoreSetPathForTest("");
        std::remove(store.c_str());
        std::remove(logPath.c_str());
    }

    void ReadNoticeEnded() override { noticesEnded++; }

    // The packet as the dispatcher gets it from the peer.
    std::unique_ptr<Packet> Message(int32_t no, uint32_t command, const std::string &body,
                                    const std::optional<std::string> &ext = std::nullopt,
                                    const Peer *from = nullptr)
    {
        return scripted::PacketFrom(from ? *from : *peer, no, command, body, ext);
    }
    // Received as the main window receives it: in the inbox, told to this fixture.
    IncomingMessage *Receive(uint32_t command, const std::string &body,
                             const std::optional<std::string> &ext = std::nullopt, int32_t *no = nullptr)
    {
        int32_t n = nextNo++;
        if (no) *no = n;
        auto p = Message(n, command, body, ext);
        messages.push_back(std::make_unique<IncomingMessage>(msgMng.get(), p.get(), &hosts, cfg.get(),
                                                             logMng.get(), &clock, &inbox));
        messages.back()->SetListener(this);
        return messages.back().get();
    }
    std::string LogText() { return ReadFile(logPath); }
    size_t Notices() { return peer->All(CMD_READ_MSG).size(); }
};

class ReadNotice : public MessageFixture {};
class IncomingMessageTest : public MessageFixture {};
class InboxTest : public MessageFixture {};

TEST_F(ReadNotice, WithoutReadCheckOneNoticeAndNoRetries)
{
    int32_t no = 0;
    IncomingMessage *m = Receive(CMD_SEND_MSG | OPT_SEALED, "line one\nline two", std::nullopt, &no);
    EXPECT_FALSE(m->IsOpened());
    EXPECT_TRUE(peer->All(CMD_READ_MSG).empty()) << "nothing before it is opened";
    m->Open();
    EXPECT_TRUE(m->IsOpened());
    EXPECT_FALSE(m->WaitsForReadAck());
    EXPECT_FALSE(clock.Armed(TIMER_READ_NOTICE));
    std::vector<Got> notices = peer->All(CMD_READ_MSG);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].command, 0x30u);
    EXPECT_EQ(notices[0].body, std::to_string(no));
    // Opening again does nothing; nothing is resent.
    m->Open();
    clock.Advance(10000);
    EXPECT_EQ(Notices(), 1u);
    EXPECT_EQ(noticesEnded, 0);
}

// One notice and 2 * RetryMax resends of the same datagram, one every
// RetryMSec2, then the wait ends at the next tick and nothing more is sent.
TEST_F(ReadNotice, ResentEveryIntervalUntilTheRetriesRunOut)
{
    int32_t no = 0;
    IncomingMessage *m = Receive(kSealedReadCheck, "x", std::nullopt, &no);
    m->Open();
    ASSERT_TRUE(m->WaitsForReadAck());
    int64_t period = 0;
    ASSERT_TRUE(clock.Armed(TIMER_READ_NOTICE, &period));
    EXPECT_EQ(period, 40);
    EXPECT_EQ(Notices(), 1u);
    for (size_t sent = 2; sent <= 5; sent++) {
        clock.Advance(39);
        EXPECT_EQ(Notices(), sent - 1) << "before the interval is over";
        clock.Advance(1);
        EXPECT_EQ(Notices(), sent);
        EXPECT_TRUE(m->WaitsForReadAck());
    }
    EXPECT_EQ(noticesEnded, 0);
    clock.Advance(40);
    EXPECT_FALSE(m->WaitsForReadAck());
    EXPECT_FALSE(clock.Armed(TIMER_READ_NOTICE));
    EXPECT_EQ(noticesEnded, 1);
    clock.Advance(10000);
    std::vector<Got> notices = peer->All(CMD_READ_MSG);
    ASSERT_EQ(notices.size(), 5u);
    for (const Got &g : notices) {
        EXPECT_EQ(g.command, 0x100030u);
        EXPECT_EQ(g.body, std::to_string(no));
        EXPECT_EQ(g.no, notices[0].no);
    }
    EXPECT_EQ(noticesEnded, 1);
}

TEST_F(ReadNotice, AcknowledgementStopsTheRetries)
{
    cfg->RetryMSec2 = 150;
    IncomingMessage *m = Receive(kSealedReadCheck, "x");
    m->Open();
    std::optional<Got> first = peer->WaitMode(CMD_READ_MSG);
    ASSERT_TRUE(first);
    Peer other("bob", "PC9");
    auto fromOther = Message(1, CMD_ANSWER_READ_MSG, "", std::nullopt, &other);
    auto fromPeer = Message(1, CMD_ANSWER_READ_MSG, "");
    EXPECT_FALSE(m->ReadAckReceived(fromOther.get(), first->no)) << "another port";
    EXPECT_FALSE(m->ReadAckReceived(fromPeer.get(), first->no + 1)) << "another number";
    EXPECT_TRUE(m->WaitsForReadAck());
    EXPECT_EQ(noticesEnded, 0);
    EXPECT_TRUE(m->ReadAckReceived(fromPeer.get(), first->no));
    EXPECT_FALSE(m->WaitsForReadAck());
    EXPECT_EQ(noticesEnded, 1);
    clock.Advance(450);
    EXPECT_EQ(Notices(), 1u) << "no resends after the acknowledgement";
    // A second answer is still this message's, and ends nothing more.
    EXPECT_TRUE(m->ReadAckReceived(fromPeer.get(), first->no));
    EXPECT_EQ(noticesEnded, 1);
}

TEST_F(IncomingMessageTest, LockedMessageIsLoggedWhenOpenedWhileTheLogWaitsForThePassword)
{
    cfg->PasswdLogCheck = 1;
    IncomingMessage *m = Receive(CMD_SEND_MSG | OPT_SEALED | OPT_LOCKED, "the secret plan");
    EXPECT_TRUE(m->IsLocked());
    EXPECT_EQ(LogText().find("the secret plan"), std::string::npos) << "held back from the log";
    m->Open();
    EXPECT_NE(LogText().find("the secret plan"), std::string::npos);
    EXPECT_EQ(Notices(), 1u);

    // Without PasswdLogCheck a locked message is logged on arrival.
    cfg->PasswdLogCheck = 0;
    Receive(CMD_SEND_MSG | OPT_SEALED | OPT_LOCKED, "second plan");
    EXPECT_NE(LogText().find("second plan"), std::string::npos);
}

TEST_F(IncomingMessageTest, UnreadableEncryptedBodyIsAnsweredAndNotLogged)
{
    IncomingMessage *m = Receive(CMD_SEND_MSG | OPT_SENDCHECK | OPT_ENCRYPT, "not an encrypted body");
    EXPECT_FALSE(m->IsValid());
    std::optional<Got> reply = peer->WaitMode(CMD_SEND_MSG);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->command, 0x20020u);
    EXPECT_NE(ToUtf8(reply->body).find("自动回复"), std::string::npos);
    EXPECT_NE(reply->body.find("PubKey"), std::string::npos);
    EXPECT_EQ(LogText().find("not an encrypted body"), std::string::npos) << "not logged";
}

// What the sender of an unreadable body gets back: one datagram with the
// automatic reply, and the message is not valid: a body under a changed
// session key, one without a key, and one with nothing after the key.
TEST_F(IncomingMessageTest, UnreadableBodiesAreAnsweredWithTheAutomaticReply)
{
    ASSERT_TRUE(ownkeys::Make(cfg.get()));
    Host me;
    me.pubKey.Set(cfg->pubKey1024.Key(), cfg->pubKey1024.KeyLen(), cfg->pubKey1024.Exponent(), 0x21003);
    std::vector<char> encrypted(MAX_UDPBUF, 0);
    ASSERT_TRUE(EncryptBody(cfg.get(), &me, "secret", encrypted.data()));
    std::string wrongKey = encrypted.data();
    wrongKey[10] = wrongKey[10] == 'f' ? 'e' : 'f';
    const size_t a = wrongKey.find(':'), b = wrongKey.find(':', a + 1);
    const std::string keyOnly = "20002:" + wrongKey.substr(a + 1, b - a - 1) + ":";
    const std::string reply =
        ToLocal("\r\n ====自动回复(编译说明) ====\r\n  我的 PubKey 是最新的, 所以无法\r\n"
                "  收到你的消息.\r\n  请点刷新按钮\r\n ==============================");
    for (const std::string &body : {wrongKey, std::string("20002:abcdef"), keyOnly}) {
        IncomingMessage *m = Receive(CMD_SEND_MSG | OPT_SENDCHECK | OPT_ENCRYPT, body);
        EXPECT_FALSE(m->IsValid()) << body.substr(0, 20);
        auto got = peer->WaitMode(CMD_SEND_MSG, 1000);
        ASSERT_TRUE(got) << body.substr(0, 20);
        EXPECT_EQ(got->command, 0x20020u);
        EXPECT_EQ(got->body, reply);
        EXPECT_EQ(peer->All(CMD_SEND_MSG).size(), 1u);
        peer->Clear();
    }
    ownkeys::Drop(cfg.get());
}

// A body encrypted for one of the own keys is read back in place and logged
// in plain; the capability tells the cipher.
TEST_F(IncomingMessageTest, EncryptedBodyIsReadAndLoggedInPlain)
{
    ASSERT_TRUE(ownkeys::Make(cfg.get()));
    struct Case {
        const PubKey *key;
        int capa;
    };
    const Case cases[] = {{&cfg->pubKey1024, int(CAP_PAIR1024)}, {&cfg->pubKey512, int(CAP_PAIR512)}};
    for (const Case &c : cases) {
        Host me;
        ASSERT_TRUE(me.pubKey.Set(c.key->Key(), c.key->KeyLen(), c.key->Exponent(), c.capa));
        std::vector<char> body(MAX_UDPBUF, 0);
        ASSERT_TRUE(EncryptBody(cfg.get(), &me, "meet at noon\r\nbring it", body.data()));
        IncomingMessage *m = Receive(CMD_SEND_MSG | OPT_ENCRYPT, body.data());
        ASSERT_TRUE(m->IsValid());
        EXPECT_EQ(m->Capability(), uint32_t(c.capa));
        EXPECT_STREQ(m->GetPacket().MsgBuf, "meet at noon\r\nbring it");
    }
    EXPECT_TRUE(peer->All(CMD_SEND_MSG).empty()) << "no automatic reply";
    EXPECT_NE(LogText().find("meet at noon"), std::string::npos) << "logged in plain";
    ownkeys::Drop(cfg.get());
}

TEST_F(IncomingMessageTest, FilesNeverFetchedAreReleasedWhenItGoes)
{
    int32_t withFiles = 0;
    Receive(CMD_SEND_MSG | OPT_FILEATTACH, "files", kTwoFiles, &withFiles);
    Receive(CMD_SEND_MSG, "no files");
    IncomingMessage *unseen = Receive(CMD_SEND_MSG | OPT_SEALED | OPT_FILEATTACH, "never opened", kTwoFiles);
    ASSERT_EQ(unseen->Files().Count(), 2);
    EXPECT_STREQ(unseen->Files().At(1)->Name(), "pics");
    int32_t unseenNo = unseen->GetPacket().PacketNo;
    EXPECT_TRUE(peer->All(CMD_RELEASE_FILES).empty()) << "not while they are kept";
    messages.clear();
    std::vector<Got> released = peer->All(CMD_RELEASE_FILES);
    ASSERT_EQ(released.size(), 2u);
    EXPECT_EQ(released[0].body, std::to_string(withFiles));
    EXPECT_EQ(released[1].body, std::to_string(unseenNo));
    EXPECT_TRUE(peer->All(CMD_READ_MSG).empty()) << "a sealed message closed unopened sends no notice";
}

// The copy holds the header, the body and the extension; what lay beyond the
// extension in the source buffer is not part of the message.
TEST_F(IncomingMessageTest, CopyKeepsBodyAndExtensionOnly)
{
    auto p = Message(nextNo++, CMD_SEND_MSG | OPT_FILEATTACH, "body", kTwoFiles);
    const int ex = p->ExOffset;
    const int exEnd = ex + int(strlen(p->MsgBuf + ex));
    ASSERT_LT(exEnd + 8, MAX_UDPBUF);
    memcpy(p->MsgBuf + exEnd + 1, "garbage", 8);
    IncomingMessage m(msgMng.get(), p.get(), &hosts, cfg.get(), nullptr, &clock, nullptr);
    const Packet &copy = m.GetPacket();
    EXPECT_STREQ(copy.MsgBuf, "body");
    EXPECT_EQ(copy.ExOffset, ex);
    EXPECT_EQ(std::string(copy.MsgBuf + ex), kTwoFiles);
    EXPECT_NE(memcmp(copy.MsgBuf + exEnd + 1, "garbage", 8), 0);
    EXPECT_EQ(copy.PacketNo, p->PacketNo);
    EXPECT_EQ(copy.hostSub.PortNo, p->hostSub.PortNo);
}

TEST_F(InboxTest, CountsHoldsAndRoutesReadAnswersToTheirMessage)
{
    IncomingMessage *a = Receive(kSealedReadCheck, "a");
    IncomingMessage *b = Receive(kSealedReadCheck, "b");
    EXPECT_EQ(inbox.Count(), 2);

    // Held: the same number from the same address and port.
    Peer other("bob", "PC9");
    auto same = Message(a->GetPacket().PacketNo, CMD_SEND_MSG, "a");
    auto otherPort = Message(a->GetPacket().PacketNo, CMD_SEND_MSG, "a", std::nullopt, &other);
    auto otherNo = Message(nextNo + 10, CMD_SEND_MSG, "a");
    EXPECT_TRUE(inbox.Holds(same.get()));
    EXPECT_FALSE(inbox.Holds(otherPort.get()));
    EXPECT_FALSE(inbox.Holds(otherNo.get()));

    a->Open();
    b->Open();
    std::vector<Got> notices = peer->All(CMD_READ_MSG);
    ASSERT_EQ(notices.size(), 2u);
    auto answer = Message(1, CMD_ANSWER_READ_MSG, "");
    EXPECT_FALSE(inbox.ReadAckReceived(answer.get(), notices[1].no + 100)) << "nobody's notice";
    EXPECT_TRUE(inbox.ReadAckReceived(answer.get(), notices[1].no));
    EXPECT_TRUE(a->WaitsForReadAck());
    EXPECT_FALSE(b->WaitsForReadAck());
    EXPECT_EQ(noticesEnded, 1);

    // A message that goes leaves the inbox; one cleared away stays usable.
    messages.erase(messages.begin());
    EXPECT_EQ(inbox.Count(), 1);
    EXPECT_FALSE(inbox.Holds(same.get()));
    inbox.Clear();
    EXPECT_EQ(inbox.Count(), 0);
    EXPECT_FALSE(inbox.ReadAckReceived(answer.get(), notices[1].no));
    EXPECT_TRUE(b->ReadAckReceived(answer.get(), notices[1].no));
    messages.clear();
    EXPECT_EQ(inbox.Count(), 0);
}

}  // namespace
