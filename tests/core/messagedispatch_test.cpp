// SPDX-License-Identifier: GPL-3.0-or-later
// The dispatch of messages without a window: which messages are accepted,
// acknowledged, answered and handed on, which are repeats, and the answers
// and notices of the peers, with scripted peers on loopback.
#include "core/dispatchfixture.h"

#include <cstdio>
#include <string>

#include "platform/codepage.h"
#include "support/ownkeys.h"

using namespace dispatchtest;

namespace {

constexpr uint32_t kMessage = CMD_SEND_MSG | OPT_SENDCHECK;

class DispatchMessages : public DispatchFixture {};

class DispatchAnswers : public DispatchFixture {
protected:
    void TearDown() override
    {
        if (cfg) ownkeys::Drop(cfg.get());
        DispatchFixture::TearDown();
    }
};

TEST_F(DispatchMessages, RepeatedMessageIsAcknowledgedEachTimeButHandedOnOnce)
{
    Peer bob;
    Deliver(bob, 500, kMessage, "hi");
    Deliver(bob, 500, kMessage, "hi");
    auto acks = bob.All(CMD_RECV_MSG);
    ASSERT_EQ(acks.size(), 2u);
    EXPECT_EQ(acks[0].body, "500");
    EXPECT_EQ(acks[1].body, "500");
    EXPECT_EQ(accepted, 1);
    EXPECT_EQ(messages.size(), 1u);

    // The same number from another port is another message.
    Peer other("bob", "PC9");
    Deliver(other, 500, kMessage, "hi");
    EXPECT_EQ(other.All(CMD_RECV_MSG).size(), 1u);
    EXPECT_EQ(accepted, 2);
    EXPECT_EQ(messages.size(), 2u);
}

// Once its message is gone a repeat is caught by the ring of recent packets,
// except a packet numbered 2425, which then is a new message.
TEST_F(DispatchMessages, RepeatAfterItsMessageWentIsCaughtUnlessNumbered2425)
{
    for (int32_t no : {2425, 2426}) {
        Peer bob;
        Deliver(bob, no, kMessage, "a");
        ASSERT_EQ(bob.All(CMD_RECV_MSG).size(), 1u) << no;
        Deliver(bob, no, kMessage, "a");  // its message is still kept
        EXPECT_EQ(bob.All(CMD_RECV_MSG).size(), 2u);
        ASSERT_EQ(messages.size(), 1u) << no;
        DropMessages();
        Deliver(bob, no, kMessage, "a");
        EXPECT_EQ(bob.All(CMD_RECV_MSG).size(), 3u);
        EXPECT_EQ(messages.size(), no == 2425 ? 1u : 0u) << no;
        DropMessages();
    }
}

// The ring remembers the last 16 recorded packets; entries are not recorded.
TEST_F(DispatchMessages, RepeatRingHoldsSixteenRecordedPackets)
{
    struct Case {
        int recordedBetween;
        int entriesBetween;
        bool acceptedAgain;
    } cases[] = {{15, 0, false}, {16, 0, true}, {15, 5, false}};
    int32_t no = 7000;
    for (const Case &c : cases) {
        Peer bob;
        int32_t first = no++;
        Deliver(bob, first, kMessage, "x");
        for (int i = 0; i < c.recordedBetween; i++) Deliver(bob, no++, CMD_GET_INFO);
        for (int i = 0; i < c.entriesBetween; i++) Deliver(bob, no++, CMD_ANSWER_ENTRY, "b");
        ASSERT_EQ(bob.All(CMD_SEND_INFO).size(), size_t(c.recordedBetween));
        int before = accepted;
        DropMessages();
        Deliver(bob, first, kMessage, "x");
        auto acks = bob.All(CMD_RECV_MSG);
        ASSERT_EQ(acks.size(), 2u) << c.recordedBetween;
        EXPECT_EQ(acks[1].body, std::to_string(first));
        EXPECT_EQ(accepted - before, c.acceptedAgain ? 1 : 0)
            << c.recordedBetween << " recorded, " << c.entriesBetween << " entries between";
    }
}

TEST_F(DispatchMessages, MessageOptionsDecideAcknowledgementAndAnnouncement)
{
    struct Case {
        uint32_t command;
        bool acked;
        bool announced;  // an unknown sender is asked to enter
    } cases[] = {
        {CMD_SEND_MSG | OPT_SENDCHECK, true, true},
        {CMD_SEND_MSG, false, true},
        {CMD_SEND_MSG | OPT_SENDCHECK | OPT_BROADCAST, false, false},
        {CMD_SEND_MSG | OPT_SENDCHECK | OPT_AUTORET, false, false},
        {CMD_SEND_MSG | OPT_SENDCHECK | OPT_NOADDLIST, true, false},
    };
    for (const Case &c : cases) {
        Peer bob;
        Deliver(bob, 42, c.command, "m");
        EXPECT_EQ(bob.All(CMD_RECV_MSG).size(), c.acked ? 1u : 0u) << std::hex << c.command;
        EXPECT_EQ(bob.All(CMD_ENTRY).size(), c.announced ? 1u : 0u) << std::hex << c.command;
    }
    // A listed sender is not asked again.
    Peer known;
    Deliver(known, 1, CMD_ANSWER_ENTRY, "Known");
    Deliver(known, 2, kMessage, "m");
    ASSERT_EQ(known.All(CMD_RECV_MSG).size(), 1u);
    EXPECT_TRUE(known.All(CMD_ENTRY).empty());
}

TEST_F(DispatchMessages, MessagesBeyondRecvMaxAreDroppedAndNotRememberedAsRepeats)
{
    cfg->RecvMax = 0;  // as if every slot were taken
    Peer bob;
    Deliver(bob, 900, kMessage, "m");
    EXPECT_TRUE(bob.All(CMD_RECV_MSG).empty());
    EXPECT_EQ(accepted, 0);
    // A slot frees; the sender's retry is a new message, not a repeat.
    cfg->RecvMax = 100;
    Deliver(bob, 900, kMessage, "m");
    ASSERT_EQ(bob.All(CMD_RECV_MSG).size(), 1u);
    EXPECT_EQ(accepted, 1);

    // The slots are the messages kept: one kept fills a limit of one until it goes.
    cfg->RecvMax = 1;
    Deliver(bob, 901, kMessage, "m");
    EXPECT_EQ(bob.All(CMD_RECV_MSG).size(), 1u);
    EXPECT_EQ(accepted, 1);
    DropMessages();
    Deliver(bob, 901, kMessage, "m");
    EXPECT_EQ(bob.All(CMD_RECV_MSG).size(), 2u);
    EXPECT_EQ(accepted, 2);
}

TEST_F(DispatchMessages, AbsentProgramRepliesWithItsTextAndTitle)
{
    strcpy(cfg->NickNameStr, "Tester");
    cfg->AbsenceCheck = 1;
    cfg->AbsenceChoice = 1;
    Peer bob;
    Deliver(bob, 60, kMessage, "are you there");
    auto replies = bob.All(CMD_SEND_MSG);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].command, CMD_SEND_MSG | OPT_AUTORET);
    EXPECT_EQ(replies[0].body, ToLocal("吃饭去了\r\n"));
    Deliver(bob, 61, CMD_ENTRY, "Bob");
    LetAnswersGo();
    auto answers = bob.All(CMD_ANSWER_ENTRY);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].body, ToLocal("Tester[餐]"));
    EXPECT_TRUE(answers[0].command & OPT_ABSENCE);

    // An empty absence text sends no automatic reply.
    cfg->AbsenceStr[1][0] = 0;
    Peer carol("carol", "PC3");
    Deliver(carol, 62, kMessage, "hello");
    ASSERT_EQ(carol.All(CMD_RECV_MSG).size(), 1u);
    EXPECT_TRUE(carol.All(CMD_SEND_MSG).empty());
}

TEST_F(DispatchAnswers, OpenedEnvelopeIsAnsweredAndNoticed)
{
    Peer bob;
    Deliver(bob, 777, CMD_READ_MSG | OPT_READCHECK, "123");
    auto got = bob.All(CMD_ANSWER_READ_MSG);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].body, "777");

    // The notice: the text, then the weekday and the time without seconds;
    // it names its sender.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].kind, MessageDispatch::Notice::EnvelopeOpened);
    const std::string &t = notices[0].text;
    std::string head = ToLocal("信封已经被打开") + "\r\n(" + ToLocal("星期");
    EXPECT_EQ(t.rfind(head, 0), 0u) << ToUtf8(t);
    ASSERT_GE(t.size(), head.size() + 2 + 6 + 1);
    std::string clock = t.substr(t.size() - 7);  // " HH:MM)"
    EXPECT_EQ(clock[0], ' ') << ToUtf8(t);
    EXPECT_EQ(clock[3], ':') << ToUtf8(t);
    EXPECT_EQ(clock[6], ')') << ToUtf8(t);
    const HostIdent &from = notices[0].from;
    EXPECT_STREQ(from.UserName, "bob");
    EXPECT_STREQ(from.HostName, "PC9");
    EXPECT_EQ(from.IPAddr, Loopback());
    EXPECT_EQ(from.PortNo, bob.PortNo());

    // Without the read check there is no answer; without OpenCheck no notice.
    Deliver(bob, 778, CMD_READ_MSG, "124");
    EXPECT_EQ(bob.All(CMD_ANSWER_READ_MSG).size(), 1u);
    EXPECT_EQ(notices.size(), 2u);
    cfg->OpenCheck = 0;
    Deliver(bob, 779, CMD_READ_MSG | OPT_READCHECK, "125");
    EXPECT_EQ(bob.All(CMD_ANSWER_READ_MSG).size(), 2u);
    EXPECT_EQ(notices.size(), 2u);
}

TEST_F(DispatchAnswers, KeyRequestIsAnsweredWithTheOwnPublicKey)
{
    ASSERT_TRUE(ownkeys::Make(cfg.get()));
    const PubKey &key = cfg->pubKey1024;
    EXPECT_TRUE(presence->HostStatusOptions() & OPT_ENCRYPT);
    Peer bob;
    Deliver(bob, 1, CMD_GET_PUBKEY, "20002");
    auto got = bob.All(CMD_ANSWER_PUBKEY);
    ASSERT_EQ(got.size(), 1u);
    char head[32];
    snprintf(head, sizeof head, "%X:%X-", unsigned(cfg->pubKey1024.Capa() | cfg->pubKey512.Capa()),
             unsigned(key.Exponent()));
    EXPECT_EQ(got[0].body.rfind(head, 0), 0u) << got[0].body;
    EXPECT_EQ(got[0].body.size(), strlen(head) + 2 * size_t(key.KeyLen()));
}

TEST_F(DispatchAnswers, UnknownCommandsAndBadVersionsChangeNothing)
{
    Peer bob;
    Deliver(bob, 1, CMD_ANSWER_ENTRY, "B");
    ASSERT_EQ(hosts.HostCnt(), 1);
    Deliver(bob, 2, 0x7f, "x");
    Deliver(bob, 3, CMD_NOP, "x");
    DeliverRaw(bob, std::string("2:4:bob:PC9:2:") + '\0');  // a CMD_EXIT of version 2
    // Answers nobody waits for show nothing.
    Deliver(bob, 5, CMD_SEND_INFO, "Win32 ed. Ver2.05");
    Deliver(bob, 6, CMD_SEND_ABSENCE_INFO, "away");
    Deliver(bob, 7, CMD_RECV_MSG, "12");
    EXPECT_EQ(hosts.HostCnt(), 1);
    EXPECT_TRUE(bob.All(CMD_EXIT).empty());
    EXPECT_TRUE(notices.empty());
}

}  // namespace
