// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/utils.h"
#include "platform/codepage.h"
#include "protocol/hostlist.h"

namespace {

using HostPtr = std::unique_ptr<Host>;

// Checks the sorted list of peers, its records and the text shown for a peer. A HostList can keep
// up to three search orders over the same Host records: key 0 by user and host name, key 1 by
// address and port, key 2 by all of these. The tests own the records and the list stores pointers,
// counting in RefCnt how many lists hold a record. After changes, the helpers compare every
// enabled key with a plain vector of the expected members, so an order that was updated alone is
// noticed.
HostPtr MakeHost(const char *user, const char *host, const char *ip = "10.0.0.1", int port = 2425)
{
    auto h = std::make_unique<Host>();
    CopyBounded(h->hostSub.UserName, user, MAX_NAMEBUF);
    CopyBounded(h->hostSub.HostName, host, MAX_NAMEBUF);
    h->hostSub.IPAddr = inet_addr(ip);
    h->hostSub.PortNo = htons(port);
    return h;
}

// Every record is found under each enabled key, and key-0 searches land on
// the index GetHost walks.
void ExpectConsistent(const HostList &list, const std::vector<Host *> &members)
{
    ASSERT_EQ(list.HostCnt(), int(members.size()));
    // GetHost positions are compared with Search only when the name key is enabled; a list without
    // it skips this loop and is checked by the member loop below.
    for (int i = 0; list.HasKey(HostList::NAME_KEY) && i < list.HostCnt(); i++) {
        int pos = -1;
        ASSERT_EQ(list.Search(HostList::NAME_KEY, list.GetHost(i), &pos), list.GetHost(i));
        EXPECT_EQ(pos, i);
    }
    for (Host *h : members) {
        for (int key = 0; key < HostList::MAX_KEY; key++) {
            if (list.HasKey(key)) {
                EXPECT_EQ(list.Search(key, h), h) << h->hostSub.UserName << " key " << key;
            }
        }
    }
}

}  // namespace

TEST(HostRecord, StartsZeroFilledAndOwnsItsKey)
{
    Host h;
    // Comparing raw bytes covers the whole struct, including the space behind the short names.
    const char zeros[sizeof(HostIdent)] = {};
    EXPECT_EQ(std::memcmp(&h.hostSub, zeros, sizeof(zeros)), 0);
    // Values joined with OR give zero only if each of them is zero.
    EXPECT_EQ(h.NickName[0] | h.GroupName[0], 0);
    EXPECT_EQ(h.hostStatus | h.UpdateTime | h.Priority | h.RefCnt, 0u);
    EXPECT_FALSE(h.pubKey.IsSet());

    const unsigned char modulus[4] = {1, 2, 3, 4};
    ASSERT_TRUE(h.pubKey.Set(modulus, 4, 65537, 0x20002));
    // The stored pointer differs from the argument while the bytes agree, so the record holds its
    // own copy of the key.
    EXPECT_NE(h.pubKey.Key(), modulus);
    EXPECT_EQ(std::memcmp(h.pubKey.Key(), modulus, 4), 0);
    EXPECT_EQ(h.pubKey.KeyLen(), 4);
    EXPECT_EQ(h.pubKey.Exponent(), 65537);
    EXPECT_EQ(h.pubKey.Capa(), 0x20002);
    h.pubKey.UnSet();
    EXPECT_EQ(h.pubKey.Key(), nullptr);
    EXPECT_EQ(h.pubKey.KeyLen() | h.pubKey.Exponent() | h.pubKey.Capa(), 0);
}

// Each case puts `stored` into a one-record list with only `key` enabled and
// searches `probe`: sign < 0 expects insert position 0, > 0 position 1,
// 0 a match.
struct OrderCase {
    int key;
    // The fields ending in 1 describe the probe, those ending in 2 the stored record.
    const char *user1, *host1, *ip1;
    int port1;
    const char *user2, *host2, *ip2;
    int port2;
    int sign;
};

TEST(HostList, KeyOrders)
{
    const OrderCase cases[] = {
        {0, "alice", "PC", "1.1.1.1", 1, "ALICE", "pc", "2.2.2.2", 2, 0},
        {0, "alice", "a", "", 0, "alice", "B", "", 0, -1},  // host decides
        {0, "bob", "a", "", 0, "Alice", "z", "", 0, 1},  // user first
        {0, "_x", "h", "", 0, "Ax", "h", "", 0, -1},  // folds to lower case
        {0, "\xB0\xA1", "h", "", 0, "z", "h", "", 0, 1},  // bytes unsigned
        {0, "\xC3\xA4", "h", "", 0, "\xC3\x84", "h", "", 0, 1},  // only ASCII folds
        {1, "a", "h", "10.0.0.1", 1, "z", "z", "10.0.0.1", 1, 0},
        {1, "a", "h", "10.0.0.2", 1, "a", "h", "10.0.0.1", 9, 1},
        {1, "a", "h", "1.0.0.9", 1, "a", "h", "2.0.0.1", 1, 1},  // last octet weighs most
        // Ports compare as stored (network order), not as port numbers.
        {1, "a", "h", "10.0.0.1", 0x0100, "a", "h", "10.0.0.1", 0x0001, -1},
        {2, "Bob", "PC", "10.0.0.1", 1, "bob", "pc", "10.0.0.1", 1, 0},
        {2, "Bob", "PC", "10.0.0.1", 1, "bob", "pc", "10.0.0.2", 1, -1},
        {2, "a", "PC", "10.0.0.9", 1, "b", "pc", "10.0.0.1", 1, -1},
    };
    for (const OrderCase &c : cases) {
        // Exactly one key is enabled, so no other order can affect adding or searching.
        HostList list(c.key == 0, c.key == 1, c.key == 2);
        HostPtr stored = MakeHost(c.user2, c.host2, c.ip2, c.port2);
        HostPtr probe = MakeHost(c.user1, c.host1, c.ip1, c.port1);
        ASSERT_EQ(list.AddHost(stored.get()), 1);
        int pos = -1;
        Host *found = list.Search(c.key, probe.get(), &pos);
        SCOPED_TRACE(std::string(c.user1) + " vs " + c.user2 + " key " + std::to_string(c.key));
        EXPECT_EQ(found, c.sign == 0 ? stored.get() : nullptr);
        // A match also reports 0, the index of the only record; position 1 means behind it.
        EXPECT_EQ(pos, c.sign > 0 ? 1 : 0);
    }
}

TEST(HostList, PortComparesSigned)
{
    HostList list(false, true, false);
    HostPtr low = MakeHost("a", "h", "10.0.0.1");
    HostPtr high = MakeHost("b", "h", "10.0.0.1");
    low->hostSub.PortNo = -1;
    high->hostSub.PortNo = 1;
    // The higher port goes in first, so position 0 for the other record comes from sorting and not
    // from the order of adding.
    ASSERT_EQ(list.AddHost(high.get()), 1);
    ASSERT_EQ(list.AddHost(low.get()), 1);
    int pos = -1;
    EXPECT_EQ(list.Search(HostList::IPADDR_KEY, low.get(), &pos), low.get());
    // Both addresses are equal, so the port decides. Read as unsigned, -1 would be the largest
    // value and land at position 1.
    EXPECT_EQ(pos, 0);
}

TEST(HostList, EmptyListSearchesToPositionZero)
{
    HostList list(true, true, true);
    HostPtr h = MakeHost("a", "b");
    for (int key = 0; key < HostList::MAX_KEY; key++) {
        // A start value of -1 shows that the position is written even when nothing is found.
        int pos = -1;
        EXPECT_EQ(list.Search(key, h.get(), &pos), nullptr);
        EXPECT_EQ(pos, 0);
    }
    EXPECT_EQ(list.GetHost(0), nullptr);
}

struct DupCase {
    // These switch on keys 0, 1 and 2 of the list under test.
    bool k0, k1, k2;
    const char *user, *host, *ip;
    int port;
    bool refused;
};

TEST(HostList, RefusesDuplicatesUnderAnyEnabledKey)
{
    // Stored record: alice / PC01 / 10.0.0.5:2425.
    const DupCase cases[] = {
        {true, false, false, "ALICE", "pc01", "10.0.0.9", 1, true},
        {true, true, false, "carol", "PC09", "10.0.0.5", 2425, true},
        {true, true, false, "carol", "PC09", "10.0.0.5", 2426, false},
        {false, true, false, "x", "y", "10.0.0.5", 2425, true},
        {false, false, true, "Alice", "Pc01", "10.0.0.5", 2425, true},
        {false, false, true, "Alice", "Pc01", "10.0.0.5", 2426, false},
    };
    for (const DupCase &c : cases) {
        SCOPED_TRACE(std::string(c.user) + " " + c.ip + ":" + std::to_string(c.port));
        HostList list(c.k0, c.k1, c.k2);
        HostPtr stored = MakeHost("alice", "PC01", "10.0.0.5", 2425);
        HostPtr other = MakeHost(c.user, c.host, c.ip, c.port);
        ASSERT_EQ(list.AddHost(stored.get()), 1);
        EXPECT_EQ(list.AddHost(other.get()), c.refused ? 0 : 1);
        // A refused record must keep a count of zero, since no list holds it.
        EXPECT_EQ(other->RefCnt, c.refused ? 0 : 1);
        std::vector<Host *> members{stored.get()};
        if (!c.refused) members.push_back(other.get());
        // This also catches a refused record left behind in the order of the key that would have
        // accepted it.
        ExpectConsistent(list, members);
    }
}

TEST(HostList, GrowsPastHundredsAndStaysSearchable)
{
    HostList list(true, true, false);
    std::vector<HostPtr> hosts;
    for (int i = 0; i < 250; i++) {
        std::string user = "user" + std::to_string(i);
        std::string ip = "10.0." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1);
        hosts.push_back(MakeHost(user.c_str(), "pc", ip.c_str()));
    }
    // A fixed seed repeats the same shuffle on each run, so a failure can be reproduced.
    std::mt19937 rng(7);
    std::shuffle(hosts.begin(), hosts.end(), rng);

    std::vector<Host *> members;
    for (HostPtr &h : hosts) {
        ASSERT_EQ(list.AddHost(h.get()), 1);
        members.push_back(h.get());
        if (members.size() == 100 || members.size() == 101) ExpectConsistent(list, members);
    }
    ExpectConsistent(list, members);
    for (int i = 1; i < list.HostCnt(); i++) {
        // Names compare as text, so "user10" comes before "user2". The strict comparison also
        // rules out equal neighbours.
        EXPECT_LT(strcasecmp(list.GetHost(i - 1)->hostSub.UserName, list.GetHost(i)->hostSub.UserName), 0);
    }

    // Remove every other record (back below 200 and 100) and check again.
    std::vector<Host *> kept;
    for (size_t i = 0; i < members.size(); i++) {
        if (i % 2) {
            ASSERT_EQ(list.DelHost(members[i]), 1);
            EXPECT_EQ(members[i]->RefCnt, 0);
            // The address order must have lost the record too, not just the name order.
            EXPECT_EQ(list.Search(HostList::IPADDR_KEY, members[i]), nullptr);
        } else {
            kept.push_back(members[i]);
        }
    }
    ExpectConsistent(list, kept);

    // The bulk removal takes out the rest but every third, in one pass.
    std::vector<Host *> handed, left;
    // Of the 125 records kept, the 42 at indexes 0, 3, ... 123 stay and the other 83 are to be
    // removed.
    for (size_t i = 0; i < kept.size(); i++) (i % 3 ? handed : left).push_back(kept[i]);
    auto drop = [&](const Host *h) { return std::find(left.begin(), left.end(), h) == left.end(); };
    std::vector<Host *> got;
    EXPECT_EQ(list.DelHostsIf(drop, [&](Host *h) { got.push_back(h); }), int(handed.size()));
    // Both vectors are sorted by pointer because the order in which records are handed over is not
    // part of the check.
    std::sort(got.begin(), got.end());
    std::sort(handed.begin(), handed.end());
    EXPECT_EQ(got, handed);
    for (Host *h : handed) EXPECT_EQ(h->RefCnt, 0);
    ExpectConsistent(list, left);
}

// Enough records for several tree levels, added, removed and bulk-removed in
// random orders: every position Search and GetHost give matches a sorted
// reference of the same records, for present and absent names alike.
TEST(HostList, ManyChangesKeepSortedPositions)
{
    constexpr int kCount = 20000;
    std::vector<HostPtr> hosts;
    for (int i = 0; i < kCount; i++) {
        // 7919 shares no factor with 20000, so the product takes each value below 20000 once and
        // the names are unique but out of order; i = 3 gives 23757 % 20000, which is "u3757".
        std::string user = "u" + std::to_string((i * 7919) % kCount);
        std::string ip = "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
            std::to_string(i % 256);
        hosts.push_back(MakeHost(user.c_str(), "pc", ip.c_str()));
    }
    // Has to sort as key 0 does. Host names are all "pc", so the user name alone decides.
    auto less = [](const Host *a, const Host *b) {
        return strcasecmp(a->hostSub.UserName, b->hostSub.UserName) < 0;
    };
    std::mt19937 rng(11);
    HostList list(true, true, false);
    std::vector<Host *> ref;  // sorted by user name
    auto expectPositions = [&] {
        ASSERT_EQ(list.HostCnt(), int(ref.size()));
        for (size_t i = 0; i < ref.size(); i++) ASSERT_EQ(list.GetHost(int(i)), ref[i]) << i;
        for (int probe = 0; probe < 200; probe++) {
            // Drawn from all records, not just the listed ones, so absent names are probed as
            // well.
            Host *h = hosts[rng() % kCount].get();
            int pos = -1;
            Host *found = list.Search(HostList::NAME_KEY, h, &pos);
            // lower_bound gives the index of a present name and the insert position of an absent
            // one, which is what Search must report in both cases.
            auto it = std::lower_bound(ref.begin(), ref.end(), h, less);
            EXPECT_EQ(pos, int(it - ref.begin()));
            EXPECT_EQ(found, it != ref.end() && *it == h ? h : nullptr);
            EXPECT_EQ(list.Search(HostList::IPADDR_KEY, h), found);
        }
    };
    auto add = [&](Host *h) {
        ASSERT_EQ(list.AddHost(h), 1);
        ref.insert(std::lower_bound(ref.begin(), ref.end(), h, less), h);
    };
    auto del = [&](Host *h) {
        ASSERT_EQ(list.DelHost(h), 1);
        // Erases whatever lower_bound finds without comparing it, so h must be in the reference.
        ref.erase(std::lower_bound(ref.begin(), ref.end(), h, less));
    };

    std::vector<Host *> order;
    for (HostPtr &h : hosts) order.push_back(h.get());
    std::shuffle(order.begin(), order.end(), rng);
    for (int i = 0; i < kCount / 2; i++) add(order[i]);
    expectPositions();
    // Interleaved: one in, one out, the rest in.
    for (int i = kCount / 2; i < kCount; i++) {
        add(order[i]);
        // Odd values of i remove 5000 records of the first half while 10000 are added, which
        // leaves 15000.
        if (i % 2) del(order[i - kCount / 2]);
    }
    expectPositions();
    // Runs from one end, then most of the rest scattered.
    while (ref.size() > kCount / 4) del(ref.front());
    expectPositions();
    std::shuffle(order.begin(), order.end(), rng);
    // RefCnt tells whether the record is still listed. About one listed record in eight survives,
    // some 625 of 5000.
    for (Host *h : order)
        if (h->RefCnt && rng() % 8) del(h);
    expectPositions();
    for (Host *h : order)
        if (!h->RefCnt) add(h);
    expectPositions();
    // Character 1 is the first digit after the 'u', so u7, u70 to u79, u700 to u799 and u7000 to
    // u7999 stay: 1111 records.
    auto drop = [](const Host *h) { return h->hostSub.UserName[1] != '7'; };
    // Counted before the reference is trimmed, because afterwards no record would match.
    int dropped = int(std::count_if(ref.begin(), ref.end(), drop));
    // RefCnt is already down when the callback receives the record.
    EXPECT_EQ(list.DelHostsIf(drop, [](Host *h) { EXPECT_EQ(h->RefCnt, 0); }), dropped);
    ref.erase(std::remove_if(ref.begin(), ref.end(), drop), ref.end());
    expectPositions();
    while (!ref.empty()) del(ref.back());
    // The probes also run on the empty list, where each has to report position 0 and no record.
    expectPositions();
    EXPECT_EQ(list.GetHost(0), nullptr);
}

TEST(HostList, DelHostOfMissingRecordChangesNothing)
{
    HostList list(true, true, false);
    HostPtr x = MakeHost("xavier", "PCX", "10.0.0.1");
    HostPtr y = MakeHost("yvonne", "PCY", "10.0.0.2");
    ASSERT_EQ(list.AddHost(x.get()), 1);
    ASSERT_EQ(list.AddHost(y.get()), 1);

    HostPtr missing = MakeHost("zed", "PCZ", "10.0.0.3");
    // Names of x but the address of y: each key finds a different record.
    HostPtr mixed = MakeHost("XAVIER", "pcx", "10.0.0.2");
    EXPECT_EQ(list.DelHost(missing.get()), 0);
    // The name key finds x and the address key finds y. Removing what each key finds would leave
    // both records half listed, so nothing may be removed.
    EXPECT_EQ(list.DelHost(mixed.get()), 0);
    EXPECT_EQ(x->RefCnt, 1);
    EXPECT_EQ(y->RefCnt, 1);
    ExpectConsistent(list, {x.get(), y.get()});

    // An equal record (not the stored pointer) removes the stored one.
    HostPtr same = MakeHost("Xavier", "pcx", "10.0.0.1");
    EXPECT_EQ(list.DelHost(same.get()), 1);
    // The count drops on the stored record; the one passed in only served as a search key.
    EXPECT_EQ(x->RefCnt, 0);
    EXPECT_EQ(same->RefCnt, 0);
    ExpectConsistent(list, {y.get()});
}

TEST(HostList, SharedRecordCountsItsLists)
{
    HostList online(true, true, false), priority(true, false, false);
    HostPtr h = MakeHost("a", "b");
    ASSERT_EQ(online.AddHost(h.get()), 1);
    ASSERT_EQ(priority.AddHost(h.get()), 1);
    // RefCnt counts lists, not keys: the first list indexes the record twice but adds one.
    EXPECT_EQ(h->RefCnt, 2);
    ASSERT_EQ(online.DelHost(h.get()), 1);
    EXPECT_EQ(h->RefCnt, 1);
    EXPECT_EQ(priority.GetHost(0), h.get());
}

TEST(HostList, IsSameHostIgnoresCaseOnly)
{
    HostPtr a = MakeHost("Alice", "PC01", "10.0.0.1");
    HostPtr b = MakeHost("alice", "pc01", "10.0.0.2");
    HostPtr c = MakeHost("alice", "pc02", "10.0.0.1");
    EXPECT_TRUE(IsSameHost(&a->hostSub, &b->hostSub));
    // The address is equal here and differs in the pair above, so it plays no part in the
    // comparison.
    EXPECT_FALSE(IsSameHost(&a->hostSub, &c->hostSub));
}

// ---- display strings ----

class ListString : public ::testing::Test {
protected:
    // The extra 64 bytes lie beyond the size the formatter may use and reveal any overrun.
    char out[LISTSTRING_SIZE + 64];

    void SetUp() override { std::memset(out, 'X', sizeof(out)); }

    std::string Show(const Host *h, bool nickOnly, bool withAddr)
    {
        return FormatListString(h, nickOnly, withAddr, out);
    }
};

TEST_F(ListString, Examples)
{
    HostPtr alice = MakeHost("alice", "PC01", "192.168.1.5");
    CopyBounded(alice->NickName, "Alice", MAX_NAMEBUF);
    CopyBounded(alice->GroupName, "Sales", MAX_NAMEBUF);
    alice->hostStatus = OPT_ABSENCE;
    EXPECT_EQ(Show(alice.get(), 1, 0), "Alice *(Sales/PC01)");
    alice->hostStatus = 0;
    EXPECT_EQ(Show(alice.get(), 0, 1), "Alice[alice] (Sales/PC01/192.168.1.5)");

    HostPtr tom = MakeHost("tom", "PC2");
    CopyBounded(tom->NickName, "Tom", MAX_NAMEBUF);
    CopyBounded(tom->GroupName, "Dev", MAX_NAMEBUF);
    // Only the absence bit produces the star; the encryption bit leaves no trace in the text.
    tom->hostStatus = OPT_ABSENCE | OPT_ENCRYPT;
    EXPECT_EQ(Show(tom.get(), 0, 0), "Tom[tom] *(Dev/PC2)");

    HostPtr bare = MakeHost("bob", "PC1", "192.168.0.7");
    // Without a nickname the user name takes its place, and without a group the slash goes too.
    EXPECT_EQ(Show(bare.get(), 1, 0), "bob (PC1)");
    // The user name already stands in front, so it is not repeated in brackets although nickOnly
    // is off.
    EXPECT_EQ(Show(bare.get(), 0, 1), "bob (PC1/192.168.0.7)");
}

TEST_F(ListString, FromIdentUsesOnlineRecordOnlyForSamePeer)
{
    HostList online(true, true, false);
    HostPtr tom = MakeHost("tom", "PC2", "192.168.0.9");
    CopyBounded(tom->NickName, "Tom", MAX_NAMEBUF);
    CopyBounded(tom->GroupName, "Dev", MAX_NAMEBUF);
    tom->hostStatus = OPT_ABSENCE;
    ASSERT_EQ(online.AddHost(tom.get()), 1);

    HostPtr same = MakeHost("TOM", "pc2", "192.168.0.9");
    // The text shows the spelling of the online record, not the "TOM" and "pc2" of the identity
    // passed in.
    EXPECT_STREQ(FormatListStringFromIdent(&same->hostSub, &online, false, false, out),
                 "Tom[tom] *(Dev/PC2)");
    // Same address and port, different peer: identity only.
    HostPtr other = MakeHost("bob", "PC1", "192.168.0.9");
    EXPECT_STREQ(FormatListStringFromIdent(&other->hostSub, &online, false, false, out), "bob (PC1)");
    HostPtr unknown = MakeHost("bob", "PC1", "192.168.0.7");
    EXPECT_STREQ(FormatListStringFromIdent(&unknown->hostSub, &online, false, true, out),
                 "bob (PC1/192.168.0.7)");
}

TEST_F(ListString, LongPeerIsCutInsideBufferOnCharacterBoundary)
{
    HostPtr h = MakeHost(std::string(49, 'u').c_str(), "", "255.255.255.255");
    CopyBounded(h->NickName, std::string(49, 'n').c_str(), MAX_NAMEBUF);
    // 48 characters, not 49, make the text before the host name an even 152 bytes, so the cut at
    // 199 falls inside a two-byte character.
    CopyBounded(h->GroupName, std::string(48, 'g').c_str(), MAX_NAMEBUF);
    std::string wide;
    for (int i = 0; i < 24; i++) wide += "\xB0\xA1";
    CopyBounded(h->hostSub.HostName, wide.c_str(), MAX_NAMEBUF);
    h->hostStatus = OPT_ABSENCE;

    std::string full =
        std::string(49, 'n') + "[" + std::string(49, 'u') + "] *(" + std::string(48, 'g') + "/";
    // 152 bytes so far; 199 would split the 24th double-byte character.
    std::string expected = full + wide.substr(0, 46);
    EXPECT_EQ(Show(h.get(), 0, 1), expected);
    for (size_t i = LISTSTRING_SIZE; i < sizeof(out); i++) ASSERT_EQ(out[i], 'X') << "overrun at " << i;
    // These bytes are U+FFFD in UTF-8, the mark a converter puts in place of a broken character.
    EXPECT_EQ(ToUtf8(out).find("\xEF\xBF\xBD"), std::string::npos);
}
