// SPDX-License-Identifier: GPL-3.0-or-later
// The host-list exchange on its own: requests from scripted peers go straight
// into the exchange, its answers leave through a real socket on loopback,
// and its waits run on a clock the test moves. What it asks of presence (the
// time, listing a peer, announcing) is recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <memory>

#include "config/cfg.h"
#include "core/listexchange.h"
#include "protocol/msgmng.h"
#include "support/listpages.h"
#include "support/manualclock.h"
#include "support/peer.h"

using namespace peertest;
using namespace listtest;

namespace {

// Stands in for presence as well as being the fixture: it passes itself to the exchange as
// ListExchange::Peers, so whatever the exchange asks for lands in listed and announced. Tests push
// requests and pages in through Deliver, then compare those two vectors and the datagrams that
// reached the scripted peers.
class ListGet : public ::testing::Test, public ListExchange::Peers {
protected:
    void SetUp() override
    {
        // The skip returns from SetUp and the test body does not run, so the pointers below are
        // left null.
        if (!OnlyLoopback()) GTEST_SKIP() << "needs a network namespace with lo alone";
        port = FreePort();
        ASSERT_NE(port, 0);
        cfg = std::make_unique<Cfg>(0, port);
        msgMng = std::make_unique<MsgMng>(0, port, MsgMng::SERVICE);
        ASSERT_TRUE(msgMng->IsAvailable());
        exchange = std::make_unique<ListExchange>(cfg.get(), msgMng.get(), &online.list, &clock, this);
        // The start-up announcement (ListGet off): this side is settling now.
        exchange->Start();
        // With no fetch to wait for, Start announces the entry at once. Clearing the record
        // afterwards lets each test compare announced as a whole.
        ASSERT_EQ(announced, std::vector<uint32_t>{CMD_ENTRY});
        announced.clear();
    }

    int64_t Seconds() override { return seconds; }
    void ListedPeer(const listpage::Entry &e) override
    {
        // Address and port arrive in network byte order. They are turned into dotted text and a
        // host-order number so that tests can compare with plain values such as 2426.
        listed.push_back({e.ident.UserName, e.ident.HostName, e.status, inet_ntoa(in_addr{e.ident.IPAddr}),
                          ntohs(uint16_t(e.ident.PortNo)), e.nickName, e.groupName});
    }
    void Announce(uint32_t command) override { announced.push_back(command); }

    // The datagram as the socket layer would hand it over from the peer.
    void Deliver(const Peer &from, int32_t no, uint32_t command, const std::string &body = {},
                 const std::optional<std::string> &ext = std::nullopt)
    {
        // PortNo() is in network order too, hence the ntohs before the sender address is built.
        // The exchange's answers go back to that address, which is how the scripted peer gets to
        // see them.
        std::string bytes = Wire(no, from.user(), from.host(), command, body, ext);
        RecvBuf buf{};
        buf.addr = loopback::Addr(Loopback(), ntohs(uint16_t(from.PortNo())));
        buf.addrSize = sizeof buf.addr;
        // Strictly less, so at least one zero byte of the cleared buffer follows the datagram. A
        // failed ASSERT here leaves only this helper, not the calling test.
        ASSERT_LT(bytes.size(), sizeof buf.msgBuf);
        memcpy(buf.msgBuf, bytes.data(), bytes.size());
        buf.size = int32_t(bytes.size());
        auto packet = std::make_unique<Packet>();
        ASSERT_TRUE(ParsePacket(&buf, packet.get()));
        exchange->Dispatch(packet.get());
    }
    // Starts a fetch as the start-up does with ListGet set.
    void StartFetch(int waitMs = 60000)
    {
        cfg->ListGet = 1;
        cfg->ListGetMSec = waitMs;
        // Moves the time 100 s past the entry made in SetUp, longer than the default wait of 60 s.
        seconds += 100;
        exchange->Start();
        // The whole vector is compared: while a fetch is pending, this side has asked for a list
        // but has not announced its own entry.
        ASSERT_EQ(announced, std::vector<uint32_t>{CMD_IS_GET_LIST2}) << "asked without the retry flag";
        EXPECT_TRUE(exchange->Fetching());
        announced.clear();
    }
    bool Announced(uint32_t command) const
    {
        return std::find(announced.begin(), announced.end(), command) != announced.end();
    }

    int port = 0;
    // Separate from clock: advancing the clock fires timers but leaves this value alone, and
    // changing this value fires none.
    int64_t seconds = 1000;
    ManualClock clock;
    OwnedList online{std::vector<Listed>{}};
    std::unique_ptr<Cfg> cfg;
    std::unique_ptr<MsgMng> msgMng;
    // Holds raw pointers to cfg, msgMng, online and clock. It is declared after them so that it is
    // destroyed before them.
    std::unique_ptr<ListExchange> exchange;
    std::vector<Listed> listed;
    std::vector<uint32_t> announced;
};

TEST_F(ListGet, RequestIsAnsweredOnlyUnderItsConditions)
{
    struct Case {
        int allow, listGet;
        bool retry;
        int64_t sinceEntry;  // seconds since this side's own entry
        // Rows four and five differ only in the retry flag: a side that itself has ListGet set
        // leaves the first request unanswered and answers the repeated one.
        bool answered;
    } cases[] = {
        {1, 0, false, 10, true},  {1, 0, true, 10, true}, {0, 0, false, 10, false},
        {1, 1, false, 10, false}, {1, 1, true, 10, true}, {1, 0, false, 0, false},
    };
    // SetUp announced the entry at this time, so sinceEntry 0 falls within the 3 s and sinceEntry
    // 10 is well past them.
    const int64_t entry = seconds;
    int32_t no = 1;
    for (const Case &c : cases) {
        cfg->AllowSendList = c.allow;
        cfg->ListGet = c.listGet;
        // ListGetMSec 3000: an entry less than 3 s old keeps this side quiet.
        seconds = entry + c.sinceEntry;
        Peer asker("asker", "PCA");
        Deliver(asker, no++, CMD_IS_GET_LIST2 | (c.retry ? OPT_RETRY : 0), "A", std::string("G"));
        EXPECT_EQ(asker.All(CMD_OK_GET_LIST).size(), c.answered ? 1u : 0u)
            << "allow " << c.allow << " listGet " << c.listGet << " retry " << c.retry << " since "
            << c.sinceEntry;
        EXPECT_TRUE(listed.empty());  // a request does not list its sender
    }
}

TEST_F(ListGet, PagesAreServedFromTheAskedIndexANegativeOneFromZero)
{
    OwnedList three(kThree);
    // Replaces the exchange from SetUp with one that lists three entries. Start is not called on
    // it, and pages are served all the same.
    exchange = std::make_unique<ListExchange>(cfg.get(), msgMng.get(), &three.list, &clock, this);
    Peer asker("asker", "PCA");
    struct Case {
        const char *body;
        // Page takes the index to ask for next, 0 on the last page, then the number of entries and
        // the entries. Asking from 2 in a list of three leaves one entry, hence Page(0, 1, ...).
        std::string page;
    } cases[] = {
        {"-5", Page(0, 3, Entry(kThree[0]) + Entry(kThree[1]) + Entry(kThree[2]))},
        {"", Page(0, 3, Entry(kThree[0]) + Entry(kThree[1]) + Entry(kThree[2]))},
        {"2", Page(0, 1, Entry(kThree[2]))},
    };
    int32_t no = 1;
    for (const Case &c : cases) {
        asker.Clear();
        Deliver(asker, no++, CMD_GET_LIST, c.body);
        auto pages = asker.All(CMD_ANSWER_LIST);
        ASSERT_EQ(pages.size(), 1u) << c.body;
        EXPECT_EQ(pages[0].body, c.page) << c.body;
    }
    // The setting also stops the pages themselves, not just the offer to send a list.
    cfg->AllowSendList = 0;
    asker.Clear();
    Deliver(asker, no++, CMD_GET_LIST, "0");
    EXPECT_TRUE(asker.All(CMD_ANSWER_LIST).empty());
}

TEST_F(ListGet, FetchedListIsAddedAndThenThisSideAnnouncesItself)
{
    Peer giver("giver", "PCG");
    ASSERT_NO_FATAL_FAILURE(StartFetch());

    Deliver(giver, 1, CMD_OK_GET_LIST);
    auto ask = giver.All(CMD_GET_LIST);
    ASSERT_EQ(ask.size(), 1u);
    // An empty body asks from the start, since the serving side reads it as index 0.
    EXPECT_EQ(ask[0].body, "");

    std::vector<Listed> three = kThree;
    three[0].status = OPT_DIALUP;
    // Next index 0 with all three announced entries present completes the list, so the entry is
    // announced straight away, with no clock advance.
    Deliver(giver, 2, CMD_ANSWER_LIST, Page(0, 3, Entry(three[0]) + Entry(three[1]) + Entry(three[2])));
    EXPECT_EQ(announced, std::vector<uint32_t>{CMD_ENTRY});
    ASSERT_EQ(listed.size(), 3u);
    const Listed &bob = listed[1];
    EXPECT_EQ(bob.user, "bob");
    EXPECT_EQ(bob.host, "PC02");
    EXPECT_EQ(bob.port, 2426);
    EXPECT_EQ(bob.nick, "");
    EXPECT_EQ(bob.status, 0x00600000u);
    EXPECT_EQ(listed[0].addr, "192.168.1.5");
    EXPECT_EQ(listed[0].status, uint32_t(OPT_DIALUP));
    EXPECT_EQ(listed[2].group, "Sales");

    // The fetch is over: a late page is ignored and nobody is asked again.
    giver.Clear();
    Listed dave{"dave", "PC04", 0, "10.0.0.9", 2425, "", ""};
    Deliver(giver, 3, CMD_ANSWER_LIST, Page(0, 1, Entry(dave)));
    Deliver(giver, 4, CMD_OK_GET_LIST);
    EXPECT_EQ(listed.size(), 3u);
    EXPECT_TRUE(giver.All(CMD_GET_LIST).empty());
}

TEST_F(ListGet, CutPagesAreAskedAgainFromTheFirstLostEntry)
{
    Peer giver("giver", "PCG"), stranger("stranger", "PCS");
    ASSERT_NO_FATAL_FAILURE(StartFetch());
    std::string seven;
    // Ports 4000 to 4006 keep the seven entries distinct.
    for (int i = 0; i < 7; i++)
        seven += Entry({"u" + std::to_string(i), "H", 0, "10.0.0.1", 4000 + i, "", ""});

    // The steps build on each other. A page's first index is next minus count, 40 - 10 = 30, and 7
    // entries received make 37 the first lost one. With next 0 that sum is not possible, so the
    // index last asked for counts: 37 + 7 = 44.
    struct Step {
        Peer *from;
        int next, count;
        const char *asked;
    } steps[] = {
        {&giver, 0, 0, ""},  // CMD_OK_GET_LIST: index 0
        {&giver, 40, 10, "37"},  // page 30..39 of which 7 came: ask 37
        {&giver, 0, 10, "44"},  // last page asked from 37, 7 of 10 came: ask 44
        {&stranger, 0, 10, nullptr},  // never asked: its page is ignored
    };
    int32_t no = 1;
    for (const Step &s : steps) {
        s.from->Clear();
        // Taken before each delivery, because the giver's cut pages do add their entries and only
        // the stranger's must leave the size unchanged.
        size_t before = listed.size();
        if (s.count == 0)
            Deliver(*s.from, no++, CMD_OK_GET_LIST);
        else
            Deliver(*s.from, no++, CMD_ANSWER_LIST, Page(s.next, s.count, seven));
        auto ask = s.from->All(CMD_GET_LIST);
        if (!s.asked) {
            EXPECT_TRUE(ask.empty());
            EXPECT_EQ(listed.size(), before) << "nothing taken from a page nobody asked for";
            continue;
        }
        ASSERT_EQ(ask.size(), 1u) << s.asked;
        EXPECT_EQ(ask[0].body, s.asked);
    }
    EXPECT_FALSE(Announced(CMD_ENTRY));  // the list is not complete
}

TEST_F(ListGet, WithoutAnswersTheRequestIsRepeatedOnceAndThenGivenUp)
{
    ASSERT_NO_FATAL_FAILURE(StartFetch(300));
    int64_t wait = 0;
    EXPECT_TRUE(clock.Armed(TIMER_LISTGET, &wait));
    EXPECT_EQ(wait, 300);

    // One tick short of the 300 ms wait nothing may happen; the next millisecond sends the
    // repeated request and arms the second timer for another 300.
    clock.Advance(299);
    EXPECT_TRUE(announced.empty());
    clock.Advance(1);
    EXPECT_EQ(announced, std::vector<uint32_t>{CMD_IS_GET_LIST2 | OPT_RETRY});
    EXPECT_TRUE(exchange->Fetching());
    EXPECT_TRUE(clock.Armed(TIMER_LISTGET_RETRY, &wait));
    EXPECT_EQ(wait, 300);

    clock.Advance(299);
    EXPECT_FALSE(Announced(CMD_ENTRY));
    clock.Advance(1);
    // After 600 ms in all the fetch is dropped and the entry is announced anyway, so a side that
    // gets no list still makes itself known.
    EXPECT_EQ(announced, (std::vector<uint32_t>{CMD_IS_GET_LIST2 | OPT_RETRY, CMD_ENTRY}));
    EXPECT_FALSE(exchange->Fetching());
    clock.Advance(60000);
    EXPECT_EQ(announced.size(), 2u) << "nothing more is asked";
}

}  // namespace
