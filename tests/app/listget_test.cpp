// SPDX-License-Identifier: GPL-3.0-or-later
// The host-list exchange: the answering side and the asking side through the
// main window's socket.
#include "app/peerfixture.h"

#include <arpa/inet.h>

#include "support/listpages.h"

using namespace peertest;
using namespace listtest;

namespace {

class ListGet : public MainWinTest {
protected:
    // A peer that answers: it is listed here, so pages have something in them.
    void ListPeers(const std::vector<Listed> &peers)
    {
        for (const Listed &l : peers) {
            HostIdent id{};
            CopyBounded(id.UserName, l.user.c_str(), MAX_NAMEBUF);
            CopyBounded(id.HostName, l.host.c_str(), MAX_NAMEBUF);
            id.IPAddr = inet_addr(l.addr.c_str());
            id.PortNo = htons(uint16_t(l.port));
            win->UpdateHost(&id, l.status | CMD_ANSWER_ENTRY, l.nick.c_str(), l.group.c_str());
        }
    }
    // Starts a fetch as the start-up does with ListGet set.
    void StartFetch(Peer &watcher, int waitMs = 60000)
    {
        cfg->ListGet = 1;
        cfg->ListGetMSec = waitMs;
        Observe(watcher);
        win->ShiftClockForTest(100);
        win->EntryStart();
        auto ask = watcher.WaitMode(CMD_IS_GET_LIST2, 500);
        ASSERT_TRUE(ask);
        EXPECT_FALSE(ask->command & OPT_RETRY);
        watcher.Clear();
    }
};

TEST_F(ListGet, RequestIsAnsweredOnlyUnderItsConditions)
{
    struct Case {
        int allow, listGet;
        bool retry;
        int64_t sinceEntry;  // seconds since this side's own entry
        bool answered;
    } cases[] = {
        {1, 0, false, 10, true},  {1, 0, true, 10, true}, {0, 0, false, 10, false},
        {1, 1, false, 10, false}, {1, 1, true, 10, true}, {1, 0, false, 0, false},
    };
    int64_t shifted = 0;
    int32_t no = 1;
    for (const Case &c : cases) {
        cfg->AllowSendList = c.allow;
        cfg->ListGet = c.listGet;
        // ListGetMSec 3000: an entry less than 3 s old keeps this side quiet.
        win->ShiftClockForTest(c.sinceEntry - shifted);
        shifted = c.sinceEntry;
        Peer asker("asker", "PCA");
        asker.Send(port, no++, CMD_IS_GET_LIST2 | (c.retry ? OPT_RETRY : 0), "A", std::string("G"));
        Pump(100);
        EXPECT_EQ(asker.All(CMD_OK_GET_LIST).size(), c.answered ? 1u : 0u)
            << "allow " << c.allow << " listGet " << c.listGet << " retry " << c.retry << " since "
            << c.sinceEntry;
        EXPECT_EQ(Find(asker), nullptr);  // a request does not list its sender
    }
}

TEST_F(ListGet, PagesAreServedFromTheAskedIndexANegativeOneFromZero)
{
    ListPeers(kThree);
    Peer asker("asker", "PCA");
    struct Case {
        const char *body;
        std::string page;
    } cases[] = {
        {"-5", Page(0, 3, Entry(kThree[0]) + Entry(kThree[1]) + Entry(kThree[2]))},
        {"", Page(0, 3, Entry(kThree[0]) + Entry(kThree[1]) + Entry(kThree[2]))},
        {"2", Page(0, 1, Entry(kThree[2]))},
    };
    int32_t no = 1;
    for (const Case &c : cases) {
        asker.Clear();
        asker.Send(port, no++, CMD_GET_LIST, c.body);
        auto page = asker.WaitMode(CMD_ANSWER_LIST);
        ASSERT_TRUE(page) << c.body;
        EXPECT_EQ(page->body, c.page) << c.body;
    }
    cfg->AllowSendList = 0;
    asker.Clear();
    asker.Send(port, no++, CMD_GET_LIST, "0");
    EXPECT_TRUE(asker.All(CMD_ANSWER_LIST, 150).empty());
}

TEST_F(ListGet, FetchedListIsAddedAndThenThisSideAnnouncesItself)
{
    Peer watcher("watch", "PCW"), giver("giver", "PCG");
    StartFetch(watcher);

    giver.Send(port, 1, CMD_OK_GET_LIST);
    auto ask = giver.WaitMode(CMD_GET_LIST);
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->body, "");

    std::vector<Listed> three = kThree;
    three[0].status = OPT_DIALUP;  // listed, but never sent presence by address
    giver.Send(port, 2, CMD_ANSWER_LIST, Page(0, 3, Entry(three[0]) + Entry(three[1]) + Entry(three[2])));
    auto entry = watcher.WaitMode(CMD_ENTRY, 500);
    ASSERT_TRUE(entry);
    EXPECT_EQ(hosts()->HostCnt(), 3);
    HostIdent bob{};
    strcpy(bob.UserName, "bob");
    strcpy(bob.HostName, "PC02");
    Host *h = hosts()->Search(HostList::NAME_KEY, &bob);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->hostSub.PortNo, htons(2426));
    EXPECT_STREQ(h->NickName, "");
    EXPECT_EQ(h->hostStatus, 0x00600000u);
    for (const DialUpHost &d : cfg->DialUpHosts) EXPECT_NE(d.addr, inet_addr("192.168.1.5"));

    // The fetch is over: a late page is ignored and nobody is asked again.
    giver.Clear();
    Listed dave{"dave", "PC04", 0, "10.0.0.9", 2425, "", ""};
    giver.Send(port, 3, CMD_ANSWER_LIST, Page(0, 1, Entry(dave)));
    giver.Send(port, 4, CMD_OK_GET_LIST);
    Pump(150);
    EXPECT_EQ(hosts()->HostCnt(), 3);
    EXPECT_TRUE(giver.All(CMD_GET_LIST).empty());
}

TEST_F(ListGet, CutPagesAreAskedAgainFromTheFirstLostEntry)
{
    Peer watcher("watch", "PCW"), giver("giver", "PCG"), stranger("stranger", "PCS");
    StartFetch(watcher);
    std::string seven;
    for (int i = 0; i < 7; i++)
        seven += Entry({"u" + std::to_string(i), "H", 0, "10.0.0.1", 4000 + i, "", ""});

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
        if (s.count == 0)
            s.from->Send(port, no++, CMD_OK_GET_LIST);
        else
            s.from->Send(port, no++, CMD_ANSWER_LIST, Page(s.next, s.count, seven));
        auto ask = s.from->WaitMode(CMD_GET_LIST, 500);
        if (!s.asked) {
            EXPECT_FALSE(ask);
            continue;
        }
        ASSERT_TRUE(ask) << s.asked;
        EXPECT_EQ(ask->body, s.asked);
    }
    EXPECT_TRUE(watcher.All(CMD_ENTRY).empty());  // the list is not complete
}

TEST_F(ListGet, WithoutAnswersTheRequestIsRepeatedOnceAndThenGivenUp)
{
    Peer watcher("watch", "PCW");
    StartFetch(watcher, 300);
    // While the fetch waits, refreshes are refused.
    win->ShiftClockForTest(10);
    win->RefreshHost(FALSE);
    EXPECT_TRUE(watcher.All(CMD_IS_GET_LIST2, 50).empty());

    auto retry = watcher.WaitMode(CMD_IS_GET_LIST2, 2000);
    ASSERT_TRUE(retry);
    EXPECT_EQ(GET_OPT(retry->command) & ~(OPT_FILEATTACH | OPT_ENCRYPT), OPT_RETRY);
    EXPECT_TRUE(watcher.All(CMD_ENTRY).empty());
    EXPECT_TRUE(watcher.WaitMode(CMD_ENTRY, 2000));
    EXPECT_EQ(watcher.All(CMD_IS_GET_LIST2, 700).size(), 1u);  // nothing more is asked
}

}  // namespace
