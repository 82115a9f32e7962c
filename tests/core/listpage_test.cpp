// SPDX-License-Identifier: GPL-3.0-or-later
// The pages of the host-list exchange on their own: the bytes written, paging
// by start index and by packet size, and what the reader takes.
#include <gtest/gtest.h>

#include "core/listpage.h"
#include "support/listpages.h"

using namespace listtest;

TEST(ListPage, WritesTheDocumentedBytes)
{
    OwnedList hosts(kThree);
    char page[MAX_UDPBUF];
    int count = -1;
    int len = listpage::Build(&hosts.list, 0, page, &count);
    // The example of one host: four blanks, 0, BEL, four blanks, 1, BEL, ...
    std::string alice = "alice\aPC01\a256\a192.168.1.5\a30985\aAlice\a\b\a";
    // The port field is the network-order value printed as a plain number: 2425 is 0x0979, with
    // its bytes swapped 0x7909, so 30985. The empty group travels as a lone backspace.
    EXPECT_EQ(Entry(kThree[0]), alice);
    // The header is two right-aligned fields of five characters, each closed by BEL: the start
    // index of the next page, 0 when nothing follows, then the number of entries.
    EXPECT_EQ(std::string(page, len), "    0\a    3\a" + alice + Entry(kThree[1]) + Entry(kThree[2]));
    EXPECT_EQ(count, 3);

    int next = -1, c = -1;
    std::vector<std::string> texts;
    auto entries = ReadAll(std::string(page, len), &next, &c, &texts);
    EXPECT_EQ(next, 0);
    EXPECT_EQ(c, 3);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_STREQ(entries[1].ident.UserName, "bob");
    EXPECT_EQ(entries[1].status, 0x00600000u);
    EXPECT_EQ(entries[1].ident.PortNo, htons(2426));
    EXPECT_EQ(entries[0].ident.PortNo, htons(2425));
    EXPECT_EQ(entries[2].ident.IPAddr, inet_addr("10.0.0.7"));
    EXPECT_EQ(texts, (std::vector<std::string>{"Alice|", "|", "Carol|Sales"}));
}

TEST(ListPage, StartIndexPicksTheRestAndAnIndexPastTheEndEndsTheList)
{
    OwnedList hosts(kThree);
    char page[MAX_UDPBUF];
    int count;
    int len = listpage::Build(&hosts.list, 1, page, &count);
    EXPECT_EQ(std::string(page, len), "    0\a    2\a" + Entry(kThree[1]) + Entry(kThree[2]));
    // Index 3 is the first one past three hosts. Both starts give a valid empty page whose next
    // index of 0 ends the paging.
    for (int start : {3, 7}) {
        len = listpage::Build(&hosts.list, start, page, &count);
        EXPECT_EQ(std::string(page, len), "    0\a    0\a") << start;
    }
}

TEST(ListPage, LongListsArePagedWithRoomForThePacketHeader)
{
    std::vector<Listed> many;
    // The padding brings an entry to about 190 bytes, some 57,000 for the 300 hosts, so the first
    // page is closed by the packet size and not by the end of the list.
    std::string pad(40, 'x');
    for (int i = 0; i < 300; i++) {
        char user[16];
        snprintf(user, sizeof user, "u%03d", i);
        many.push_back({user + pad, "HOST" + pad, 0, "10.1.2.3", 3000 + i, "N" + pad, "G" + pad});
    }
    OwnedList hosts(many);
    std::vector<std::string> seen;
    int start = 0, pages = 0;
    // 0 is both the first start and the end mark, so the test has to come after the body.
    do {
        char page[MAX_UDPBUF];
        int count;
        int len = listpage::Build(&hosts.list, start, page, &count);
        EXPECT_LT(len + 80, MAX_UDPBUF);
        int next, c;
        auto entries = ReadAll(std::string(page, len), &next, &c);
        EXPECT_EQ(c, count);
        ASSERT_EQ(int(entries.size()), c);
        for (auto &e : entries) seen.push_back(e.ident.UserName);
        ASSERT_TRUE(next == 0 || next == start + c);
        start = next;
        pages++;
    } while (start != 0 && pages < 10);
    EXPECT_GT(pages, 1);
    ASSERT_EQ(seen.size(), many.size());
    // The names have 44 characters, so the cut at 49 leaves them whole.
    for (size_t i = 0; i < many.size(); i++) EXPECT_EQ(seen[i], many[i].user.substr(0, 49));
}

TEST(ListPage, ReadingStopsAtTheFirstIncompleteEntryAndNeedsAHeader)
{
    int next = -1, count = -1;
    // Bob breaks off after three of the seven fields. The count of 2 is the header's claim, not
    // the number of entries handed over.
    auto entries = ReadAll(Page(5, 2, Entry(kThree[0]) + "bob\aPC02\a0\a"), &next, &count);
    EXPECT_EQ(next, 5);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(entries.size(), 1u);

    int read = -1;
    // The first number lacks its BEL, so there is no header and the callback must not run.
    char one[] = "    3";
    auto none = [](void *, const listpage::Entry &) { ADD_FAILURE(); };
    EXPECT_FALSE(listpage::Read(one, &next, &count, &read, none, nullptr));
    EXPECT_EQ(read, 0);
}
