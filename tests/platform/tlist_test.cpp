// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <vector>

#include "platform/tlist.h"

namespace {

// Checks an intrusive ring list and a pool that hands out fixed-size elements built on the same
// node type. The list links elements that the test or the pool owns, so one element can be
// unlinked and appended again. Walks go through First and Next, which turn the ring's return to
// its head into a null pointer. The pool keeps elements in numbered lists, and Take and Put move
// them in and out.
struct Item : TListNode {
    int id = 0;
};

// Exposes the head so the tests can see the ring close.
struct ProbeList : TList {
    TListNode *Head() { return &top; }
};

std::vector<int> Ids(TList &list)
{
    std::vector<int> ids;
    // The downcast holds because the nodes appended in these tests are Item objects.
    for (TListNode *n = list.First(); n; n = list.Next(n)) ids.push_back(static_cast<Item *>(n)->id);
    return ids;
}

}  // namespace

TEST(TList, KeepsAppendOrderAcrossUnlinks)
{
    ProbeList list;
    EXPECT_EQ(list.First(), nullptr);
    Item a, b, c;
    a.id = 1, b.id = 2, c.id = 3;
    list.Append(&a);
    list.Append(&b);
    list.Append(&c);
    EXPECT_EQ(Ids(list), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(list.Next(&c), nullptr);

    b.Unlink();
    EXPECT_EQ(b.prior, nullptr);
    EXPECT_EQ(b.next, nullptr);
    EXPECT_EQ(Ids(list), (std::vector<int>{1, 3}));
    list.Append(&b);
    EXPECT_EQ(Ids(list), (std::vector<int>{1, 3, 2}));

    // Unlinking the current element after taking its successor.
    for (TListNode *n = list.First(), *next; n; n = next) {
        // Unlink clears the links of n, so the successor has to be read first.
        next = list.Next(n);
        TList::Unlink(n);
    }
    EXPECT_EQ(list.First(), nullptr);
    EXPECT_EQ(list.Head()->next, list.Head());
    EXPECT_EQ(list.Head()->prior, list.Head());
}

TEST(TList, OnlyElementLeavesRingClosedAndFreeUnlinkIsHarmless)
{
    ProbeList list;
    Item a, loose;
    list.Append(&a);
    EXPECT_EQ(a.prior, list.Head());
    EXPECT_EQ(a.next, list.Head());
    a.Unlink();
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.Head()->prior, list.Head());

    loose.Unlink();
    EXPECT_FALSE(loose.IsLinked());
    EXPECT_TRUE(list.IsEmpty());
}

TEST(TNodePool, HandsOutZeroedElementsInAddressOrderAndReusesThem)
{
    struct Slot : TListNode {
        int32_t a, b;
    };
    TNodePool pool(3, sizeof(Slot));
    ASSERT_TRUE(pool.Valid());
    // Fresh elements sit in list 0, so list 1 starts empty.
    EXPECT_EQ(pool.Take(1), nullptr);

    Slot *s[3];
    for (int i = 0; i < 3; i++) {
        s[i] = static_cast<Slot *>(pool.Take(0));
        ASSERT_NE(s[i], nullptr);
        EXPECT_EQ(s[i]->a | s[i]->b, 0);
        EXPECT_FALSE(s[i]->IsLinked());
        if (i) {
            EXPECT_EQ(reinterpret_cast<char *>(s[i]) - reinterpret_cast<char *>(s[i - 1]),
                      ptrdiff_t(sizeof(Slot)));
        }
    }
    EXPECT_EQ(pool.Take(0), nullptr);

    s[2]->a = 7;
    pool.Put(1, s[2]);
    pool.Put(1, s[0]);
    // Elements come back in the order they were put: s[2] went in before s[0].
    EXPECT_EQ(pool.Take(1), s[2]);
    // The 7 survives Put and Take, so reuse does not zero an element again.
    EXPECT_EQ(s[2]->a, 7);
    EXPECT_EQ(pool.Take(1), s[0]);
    EXPECT_EQ(pool.Take(1), nullptr);

    pool.Put(0, s[1]);
    EXPECT_EQ(pool.Take(0), s[1]);
}
