// SPDX-License-Identifier: GPL-3.0-or-later
// Host-list pages for tests: peers as a list holds them, pages and entries
// written by hand, and a reader that keeps what a page held.
#pragma once
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <string>
#include <vector>

#include "core/listpage.h"
#include "platform/utils.h"

namespace listtest {

struct Listed {
    std::string user, host;
    uint32_t status;
    std::string addr;
    int port;  // host byte order
    std::string nick, group;
};

inline Host *MakeHost(const Listed &l)
{
    auto *h = new Host;
    CopyBounded(h->hostSub.UserName, l.user.c_str(), MAX_NAMEBUF);
    CopyBounded(h->hostSub.HostName, l.host.c_str(), MAX_NAMEBUF);
    h->hostSub.IPAddr = inet_addr(l.addr.c_str());
    h->hostSub.PortNo = htons(uint16_t(l.port));
    h->hostStatus = l.status;
    CopyBounded(h->NickName, l.nick.c_str(), MAX_NAMEBUF);
    CopyBounded(h->GroupName, l.group.c_str(), MAX_NAMEBUF);
    return h;
}

// A list owning its records, as the online list holds them (keys 0 and 1).
struct OwnedList {
    HostList list{true, true, false};
    explicit OwnedList(const std::vector<Listed> &hosts)
    {
        for (const Listed &l : hosts) list.AddHost(MakeHost(l));
    }
    ~OwnedList()
    {
        while (Host *h = list.GetHost(0)) {
            list.DelHost(h);
            delete h;
        }
    }
};

inline std::string Page(int next, int count, const std::string &entries)
{
    char head[32];
    snprintf(head, sizeof head, "%5d\a%5d\a", next, count);
    return head + entries;
}

inline std::string Entry(const Listed &l)
{
    char port[16];
    snprintf(port, sizeof port, "%d", int(htons(uint16_t(l.port))));
    auto field = [](const std::string &s) { return s.empty() ? std::string("\b") : s; };
    return l.user + "\a" + l.host + "\a" + std::to_string(l.status) + "\a" + l.addr + "\a" + port + "\a" +
        field(l.nick) + "\a" + field(l.group) + "\a";
}

inline std::vector<listpage::Entry> ReadAll(std::string page, int *next, int *count,
                                            std::vector<std::string> *texts = nullptr)
{
    static std::vector<listpage::Entry> out;
    static std::vector<std::string> nicks;
    out.clear();
    nicks.clear();
    int read = 0;
    auto keep = [](void *, const listpage::Entry &e) {
        out.push_back(e);
        nicks.push_back(std::string(e.nickName) + "|" + e.groupName);
    };
    EXPECT_TRUE(listpage::Read(page.data(), next, count, &read, keep, nullptr));
    EXPECT_EQ(read, int(out.size()));
    if (texts) *texts = nicks;
    return out;
}

inline const std::vector<Listed> kThree = {
    {"alice", "PC01", 256, "192.168.1.5", 2425, "Alice", ""},
    {"bob", "PC02", 0x00600000, "192.168.1.6", 2426, "", ""},
    {"carol", "PC03", 0, "10.0.0.7", 2425, "Carol", "Sales"},
};

}  // namespace listtest
