// SPDX-License-Identifier: GPL-3.0-or-later
// The online list on its own: records of peers created, moved, shared with
// the remembered peers and freed, the caps, the dial-up destinations, and
// the row changes it tells its listener.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <QString>
#include <QtGlobal>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/cfg.h"
#include "core/onlinelist.h"
#include "platform/utils.h"
#include "protocol/packet.h"

namespace {

// Takes the port in host order and stores it in network order, so checks on PortNo need htons. The
// rest of the record is zeroed.
HostIdent Ident(const char *user, const char *host, const char *addr, int port)
{
    HostIdent id{};
    CopyBounded(id.UserName, user, MAX_NAMEBUF);
    CopyBounded(id.HostName, host, MAX_NAMEBUF);
    id.IPAddr = inet_addr(addr);
    id.PortNo = htons(uint16_t(port));
    return id;
}

// The fixture is its own listener: the row changes that the list reports are kept as text in rows,
// where a test can compare both their kind and their order.
class DispatchOnlineList : public ::testing::Test, public OnlineList::Listener {
protected:
    // Runs before the members are destroyed, so hosts is still usable. A record is deleted once
    // its last reference is gone; one with RefCnt above 0 is still held by another list, such as
    // the remembered peers. The break keeps a failed removal from looping forever on the same
    // first host.
    ~DispatchOnlineList() override
    {
        while (Host *host = hosts.GetHost(0)) {
            if (!hosts.DelHost(host)) break;
            if (host->RefCnt == 0) delete host;
        }
    }
    void RowChanged(OnlineList::RowOp op, Host *host) override
    {
        // Indexed by op, so the names must stay in the order of the RowOp values. The user name is
        // copied at the time of the call, which lets a test see whether a row change came before
        // or after a rename.
        static const char *names[] = {"insert", "locate", "update", "remove", "clear"};
        rows.push_back(std::string(names[op]) + " " + (host ? host->hostSub.UserName : "-"));
    }
    // One line for the whole call, however many rows the condition matches.
    void RowsRemovedIf(const std::function<bool(const Host *)> &) override { rows.push_back("remove-if"); }
    void CountChanged() override { counts++; }

    // Looks a peer up by user and host name. Address and port play no part, so an identity with an
    // outdated port still finds a peer that has moved.
    Host *Find(const HostIdent &id) { return hosts.Search(HostList::NAME_KEY, &id); }

    HostList hosts{true, true, false};
    Cfg cfg{0, 2425};
    HostIdent self = Ident("me", "MINE", "127.0.0.1", 2425);
    // The list's clock, moved by hand. It provides the UpdateTime of the records and with it the
    // order in which entries count as old.
    int64_t seconds = 5000;
    // Holds pointers to hosts, cfg and self, so it must be declared after them.
    OnlineList online{&hosts, &cfg, &self, [this] { return seconds; }, this};
    std::vector<std::string> rows;
    int counts = 0;
};

TEST_F(DispatchOnlineList, HostAndDialUpListsRefuseNewPeersBeyondTheirCaps)
{
    auto ident = [](int i) {
        HostIdent id{};
        snprintf(id.UserName, MAX_NAMEBUF, "u%d", i);
        CopyBounded(id.HostName, "PCX", MAX_NAMEBUF);
        id.IPAddr = htonl(0x0A000000u + uint32_t(i));
        id.PortNo = htons(2425);
        return id;
    };
    const int cap = OnlineList::MAX_HOSTS;
    // The first refusal is logged once for the session and remembered for the diagnosis.
    static int capLogs;
    // The counter is static because a Qt message handler is a plain function pointer and its
    // lambda can capture nothing. It outlives the test, hence the reset.
    capLogs = 0;
    QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &ctx, const QString &text) {
            if (ctx.category && strcmp(ctx.category, "bremo.net") == 0 && text.contains("host list full"))
                capLogs++;
        });
    // Beyond the cap the peers come from a list page: a peer of a new address
    // heard directly would take a place (ListFullOfOneSender...).
    for (int i = 0; i < cap + 5; i++) {
        HostIdent id = ident(i);
        online.Update(&id, CMD_ENTRY | OPT_DIALUP, "", "", i < cap);
        // Filling the last place is not yet reaching the cap: the flag is set when a peer is first
        // refused.
        if (i == cap - 1) EXPECT_FALSE(online.CapReached());
    }
    // Put back before the checks, since a failing ASSERT leaves the test at once and the handler
    // would stay installed.
    qInstallMessageHandler(previous);
    EXPECT_EQ(capLogs, 1);
    EXPECT_TRUE(online.CapReached());
    EXPECT_EQ(hosts.HostCnt(), cap);
    // All the peers listed announced themselves as dial-up, but the destinations stop at their
    // own, smaller cap.
    EXPECT_EQ(cfg.DialUpHosts.size(), OnlineList::MAX_DIALUP_HOSTS);
    HostIdent last = ident(cap + 4);
    EXPECT_EQ(Find(last), nullptr);
    EXPECT_EQ(rows.size(), size_t(cap)) << "a row for each listed peer only";
    // A listed peer still updates its record at the cap.
    HostIdent first = ident(0);
    online.Update(&first, CMD_ANSWER_ENTRY | OPT_ABSENCE, "Nick", "");
    Host *h = Find(first);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(h->NickName, "Nick");
}

// The bremo.net lines logged while it lives.
class NetLog {
public:
    // Clears the lines of an earlier instance and takes over Qt's message handler. The previous
    // handler is restored at the end of the scope, so an early return from a test is covered too.
    NetLog()
    {
        lines.clear();
        previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &ctx, const QString &msg) {
            if (ctx.category && strcmp(ctx.category, "bremo.net") == 0) lines.push_back(msg);
        });
    }
    ~NetLog() { qInstallMessageHandler(previous); }
    int Count(const char *needle) const
    {
        return int(
            std::count_if(lines.begin(), lines.end(), [&](const QString &l) { return l.contains(needle); }));
    }

private:
    // Shared by all instances, because the handler can capture nothing; two living at once would
    // mix their lines.
    static inline std::vector<QString> lines;
    QtMessageHandler previous;
};

// One address holds at most MAX_PER_ADDR entries, whatever way a peer gets
// there; one that leaves makes room again.
TEST_F(DispatchOnlineList, OneAddressHoldsAtMostSixteenEntries)
{
    const int bound = OnlineList::MAX_PER_ADDR;
    ASSERT_EQ(bound, 16);
    // The number sets both the name and the port, so p5 is on port 3005.
    auto at = [](const char *addr, int i) {
        return Ident(("p" + std::to_string(i)).c_str(), "PCA", addr, 3000 + i);
    };
    NetLog log;
    for (int i = 0; i < bound; i++) {
        HostIdent id = at("10.0.0.1", i);
        ASSERT_NE(online.Update(&id, CMD_ENTRY, "", ""), nullptr) << i;
    }
    // Sixteen entries fill the address exactly. It is called crowded only after a peer has been
    // refused there.
    EXPECT_EQ(online.CrowdedAddr(), 0u);
    struct Case {
        const char *what;
        HostIdent who;
        bool announced;
        bool listed;
    } cases[] = {
        {"a 17th port", at("10.0.0.1", bound), true, false},
        {"named by a list page", at("10.0.0.1", bound + 1), false, false},
        {"another address", at("10.0.0.2", bound + 2), true, true},
        {"a listed peer again", at("10.0.0.1", 3), true, true},
        {"a listed peer on another port of the same address", at("10.0.0.1", 4), true, true},
    };
    // p4 keeps its name and address and changes its port. That moves an entry it already has, so
    // the full address does not refuse it.
    cases[4].who.PortNo = htons(5000);
    for (const Case &c : cases) {
        EXPECT_EQ(online.Update(&c.who, CMD_ANSWER_ENTRY, "", "", c.announced) != nullptr, c.listed)
            << c.what;
        EXPECT_EQ(Find(c.who) != nullptr, c.listed) << c.what;
    }
    EXPECT_EQ(online.CrowdedAddr(), inet_addr("10.0.0.1"));
    EXPECT_EQ(log.Count("10.0.0.1 holds 16 peers"), 1) << "logged once for the session";

    // The peer of the other address moves to the full one: it is listed nowhere.
    HostIdent moved = at("10.0.0.1", bound + 2);
    EXPECT_EQ(online.Update(&moved, CMD_ENTRY, "", ""), nullptr);
    EXPECT_EQ(Find(moved), nullptr);
    EXPECT_EQ(hosts.HostCnt(), bound);

    HostIdent gone = at("10.0.0.1", 0);
    online.RemoveByAddr(&gone);
    HostIdent late = at("10.0.0.1", bound);
    EXPECT_NE(online.Update(&late, CMD_ENTRY, "", ""), nullptr) << "room again after one left";
    // Ports 3005 and 3006 belong to p5 and p6, so exactly two places come free. p19 and p20 take
    // them, and p21 is refused again.
    online.RemoveIf(
        [](const Host *h) { return h->hostSub.PortNo == htons(3005) || h->hostSub.PortNo == htons(3006); });
    for (int i : {bound + 3, bound + 4}) {
        HostIdent id = at("10.0.0.1", i);
        EXPECT_NE(online.Update(&id, CMD_ENTRY, "", ""), nullptr) << i;
    }
    HostIdent over = at("10.0.0.1", bound + 5);
    EXPECT_EQ(online.Update(&over, CMD_ENTRY, "", ""), nullptr);
}

// A list full of one sender's entries still takes a peer heard directly from
// a new address: it replaces the oldest entry of the address holding the
// most. Named by a list page, or from a listed address, it is refused.
TEST_F(DispatchOnlineList, ListFullOfOneSendersEntriesStillTakesAPeerOfANewAddress)
{
    const int cap = OnlineList::MAX_HOSTS, bound = OnlineList::MAX_PER_ADDR;
    // 10.9.0.1 holds the most (16, heard at 5000..5015), 2,498 others 8 each.
    auto crowded = [](int i) {
        return Ident(("c" + std::to_string(i)).c_str(), "PCC", "10.9.0.1", 3000 + i);
    };
    auto other = [](int a, int i) {
        HostIdent id =
            Ident(("o" + std::to_string(a) + "." + std::to_string(i)).c_str(), "PCO", "0.0.0.0", 3000 + i);
        id.IPAddr = htonl(0x0A010000u + uint32_t(a));
        return id;
    };
    auto fresh = [](int i) { return Ident(("n" + std::to_string(i)).c_str(), "PCN", "10.8.0.1", 4000 + i); };
    for (int i = 0; i < bound; i++, seconds++) {
        // 7 and 16 have no common factor, so the steps reach each number once: 0, 7, 14, 5, 12, 3,
        // 10, 1 and so on. Choosing the oldest by port or by name would then pick the wrong entry.
        // The clock ends at 5016, so the peers added next are all newer.
        HostIdent id = crowded((i * 7) % bound);  // not heard in the order of their ports
        ASSERT_NE(online.Update(&id, CMD_ENTRY, "", ""), nullptr);
    }
    for (int a = 0; a < (cap - bound) / 8; a++)
        for (int i = 0; i < 8; i++) {
            HostIdent id = other(a, i);
            ASSERT_NE(online.Update(&id, CMD_ENTRY, "", ""), nullptr);
        }
    ASSERT_EQ(hosts.HostCnt(), cap);
    rows.clear();

    NetLog log;
    HostIdent paged = fresh(0);
    paged.IPAddr = inet_addr("10.8.0.9");
    EXPECT_EQ(online.Update(&paged, CMD_ENTRY, "", "", false), nullptr) << "named by a list page";
    HostIdent listedAddr = other(5, 9);
    EXPECT_EQ(online.Update(&listedAddr, CMD_ENTRY, "", ""), nullptr) << "from a listed address";
    EXPECT_TRUE(online.CapReached());
    EXPECT_EQ(online.Replaced(), 0);
    EXPECT_TRUE(rows.empty());

    // Eight peers of new addresses: each takes the place of the oldest of 10.9.0.1.
    for (int n = 0; n < 8; n++) {
        // The crowded address starts with 16 entries and still has 9 before the last round, more
        // than the 8 of the others, so it stays the one holding the most. A ninth round would
        // begin with a tie.
        HostIdent id = fresh(n);
        id.IPAddr = htonl(0x0A080000u + uint32_t(n) + 1);
        ASSERT_NE(online.Update(&id, CMD_ENTRY, "", ""), nullptr) << n;
        HostIdent oldest = crowded((n * 7) % bound);
        EXPECT_EQ(Find(oldest), nullptr) << n;
        // The old row goes before the new one comes, so the listener never has more rows than the
        // cap.
        EXPECT_EQ(rows,
                  (std::vector<std::string>{"remove " + std::string(oldest.UserName),
                                            "insert " + std::string(id.UserName)}));
        rows.clear();
    }
    EXPECT_EQ(hosts.HostCnt(), cap);
    EXPECT_EQ(online.Replaced(), 8);
    EXPECT_EQ(log.Count("takes the place"), 1) << "logged once for the session";
    // Two peers were refused above, the paged one and the one from a listed address.
    EXPECT_EQ(log.Count("host list full"), 1) << "the first refusal only";
    for (int i = 0; i < bound; i++) {
        HostIdent id = crowded((i * 7) % bound);
        // Here i is the order of hearing, not the number in the name: the eight heard first are
        // gone and the eight heard later remain.
        EXPECT_EQ(Find(id) != nullptr, i >= 8) << i;
    }
}

TEST_F(DispatchOnlineList, PeerMovingToATakenAddressKeepsItsRecordAndDisplacesTheOther)
{
    HostIdent alice = Ident("alice", "PC1", "127.0.0.1", 4001), bob = Ident("bob", "PC2", "127.0.0.1", 4002);
    online.Update(&alice, CMD_ANSWER_ENTRY, "Alice", "");
    online.Update(&bob, CMD_ANSWER_ENTRY, "Bob", "");
    Host *record = Find(alice);
    ASSERT_NE(record, nullptr);
    ASSERT_NE(Find(bob), nullptr);
    EXPECT_EQ(rows, (std::vector<std::string>{"insert alice", "insert bob"}));
    rows.clear();

    // alice now speaks from bob's address and port.
    HostIdent moved = Ident("alice", "PC1", "127.0.0.1", 4002);
    // The returned pointer is the old record, so whoever holds it keeps a valid peer. An address
    // and port can belong to one peer at a time, which is why bob has to go.
    EXPECT_EQ(online.Update(&moved, CMD_ANSWER_ENTRY, "Alice", ""), record);
    EXPECT_EQ(Find(bob), nullptr);
    EXPECT_EQ(hosts.HostCnt(), 1);
    EXPECT_EQ(Find(alice), record);
    EXPECT_EQ(record->hostSub.PortNo, htons(4002));
    // The move itself reports no row change for alice, whose nickname and status are the same as
    // before.
    EXPECT_EQ(rows, std::vector<std::string>{"remove bob"});
    rows.clear();

    // Only the letter case of the name changes: the same record, and the new
    // nickname is noticed (compared with case).
    HostIdent upper = Ident("ALICE", "pc1", "127.0.0.1", 4002);
    online.Update(&upper, CMD_ANSWER_ENTRY | OPT_ABSENCE, "alice", "");
    EXPECT_EQ(hosts.HostCnt(), 1);
    EXPECT_EQ(Find(alice), record);
    EXPECT_STREQ(record->NickName, "alice");
    EXPECT_STREQ(record->hostSub.UserName, "ALICE");
    // Just the option bits are kept as the status, without the command they arrived with.
    EXPECT_EQ(record->hostStatus, OPT_ABSENCE);
    // The row is located while the record still has its old name and updated after the new one is
    // stored. The order matters to a listener that finds rows by their contents.
    EXPECT_EQ(rows, (std::vector<std::string>{"locate alice", "update ALICE"}));
}

TEST_F(DispatchOnlineList, RemembledPeerSharesItsRecordAndLosesOnlyItsKeyWhenLeaving)
{
    auto *remembered = new Host;
    CopyBounded(remembered->hostSub.UserName, "carol", MAX_NAMEBUF);
    CopyBounded(remembered->hostSub.HostName, "PC3", MAX_NAMEBUF);
    remembered->Priority = 30;
    cfg.PriorityHosts.AddHost(remembered);
    HostIdent carol = Ident("carol", "PC3", "127.0.0.1", 4003);
    online.Update(&carol, CMD_ANSWER_ENTRY, "Carol", "");
    // The remembered peer has no address yet, so it is matched by name and its own record goes
    // online, with no second one created.
    ASSERT_EQ(Find(carol), remembered);
    // One reference from the remembered peers and one from the online list.
    EXPECT_EQ(remembered->RefCnt, 2);
    EXPECT_EQ(remembered->Priority, 30);
    EXPECT_EQ(remembered->UpdateTime, 5000);
    unsigned char key[4] = {1, 2, 3, 4};
    remembered->pubKey.Set(key, 4, 65537, 2);

    online.RemoveByAddr(&carol);
    EXPECT_EQ(Find(carol), nullptr);
    // Leaving drops the online list's reference and the record lives on. The key is cleared with
    // it, so a returning peer does not start with the old one.
    EXPECT_EQ(remembered->RefCnt, 1);
    EXPECT_FALSE(remembered->pubKey.IsSet());
    EXPECT_EQ(cfg.PriorityHosts.Search(HostList::NAME_KEY, remembered), remembered);
}

TEST_F(DispatchOnlineList, OnlyAnnouncedDialUpPeersOtherThanThisProgramBecomeDestinations)
{
    // The destinations are a running total, as nothing is cleared between the cases: the first
    // adds one and the others must leave it at 1.
    struct Case {
        HostIdent who;
        uint32_t command;
        bool announced;
        size_t destinations;
    } cases[] = {
        {Ident("dial", "PCD", "10.0.0.4", 2425), CMD_ENTRY | OPT_DIALUP, true, 1},
        {Ident("dial", "PCD", "10.0.0.4", 2425), CMD_ENTRY | OPT_DIALUP, true, 1},  // kept once
        {Ident("paged", "PCP", "10.0.0.5", 2425), CMD_ENTRY | OPT_DIALUP, false, 1},  // named by a page
        {Ident("late", "PCL", "10.0.0.6", 2425), CMD_ANSWER_ENTRY | OPT_DIALUP, true, 1},  // no entry
        {self, CMD_ENTRY | OPT_DIALUP, true, 1},
    };
    for (const Case &c : cases) {
        online.Update(&c.who, c.command, "", "", c.announced);
        EXPECT_EQ(cfg.DialUpHosts.size(), c.destinations) << c.who.UserName;
    }
    ASSERT_EQ(cfg.DialUpHosts.size(), 1u);
    EXPECT_EQ(cfg.DialUpHosts[0].addr, inet_addr("10.0.0.4"));
    HostIdent dial = Ident("dial", "PCD", "10.0.0.4", 2425);
    online.RemoveByAddr(&dial);
    EXPECT_TRUE(cfg.DialUpHosts.empty()) << "a peer that leaves is no destination any more";
    online.RemoveAll();
    EXPECT_EQ(hosts.HostCnt(), 0);
    // Clearing the list reaches the listener as a conditional removal, not as the "clear" row
    // operation.
    EXPECT_EQ(rows.back(), "remove-if");
}

}  // namespace
