// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/netif.h"

#include <fnmatch.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

bool MatchesSkipList(const char *name, const char *patterns, char *matched, int size)
{
    if (!patterns) return false;
    const char *p = patterns;
    while (*p) {
        p += strspn(p, " \t,;");
        size_t len = strcspn(p, " \t,;");
        // Only separators were left: trailing blanks must not become an empty pattern.
        if (len == 0) break;
        char pattern[64];
        snprintf(pattern, sizeof pattern, "%.*s", int(std::min(len, sizeof pattern - 1)), p);
        if (fnmatch(pattern, name, 0) == 0) {
            if (matched && size > 0) snprintf(matched, size_t(size), "%s", pattern);
            return true;
        }
        p += len;
    }
    return false;
}

namespace {

// 0 stands for no IPv4 address, also when the entry has a null pointer for its mask or broadcast
// address.
uint32_t SockAddr4(const sockaddr *sa)
{
    return sa && sa->sa_family == AF_INET ? reinterpret_cast<const sockaddr_in *>(sa)->sin_addr.s_addr : 0;
}

// The first reason that holds wins, so the order matters: docker0 matching "docker*" is Skipped
// even when it is also down, and a loopback is not tested against the skip list. Runs after all
// addresses are in, as addrCount decides between NoAddress and Announced.
void Classify(NetIf *n, const char *skipPatterns)
{
    if (n->flags & IFF_LOOPBACK)
        n->state = NetIfState::Loopback;
    else if (MatchesSkipList(n->name, skipPatterns, n->pattern, int(sizeof n->pattern)))
        n->state = NetIfState::Skipped;
    else if (!(n->flags & IFF_UP))
        n->state = NetIfState::Down;
    else if (!(n->flags & IFF_RUNNING))
        n->state = NetIfState::NoCarrier;
    else if (!(n->flags & IFF_BROADCAST))
        n->state = NetIfState::NoBroadcast;
    else if (!n->addrCount)
        n->state = NetIfState::NoAddress;
    else
        n->state = NetIfState::Announced;
}

void AddAddress(NetIf *n, const ifaddrs *ifa)
{
    if (n->addrCount == MAX_NETIF_ADDRS) {
        n->moreAddrs++;
        return;
    }
    NetAddr &a = n->addrs[n->addrCount++];
    a.addr = SockAddr4(ifa->ifa_addr);
    a.mask = SockAddr4(ifa->ifa_netmask);
    // Without a configured broadcast address the system repeats the own one.
    uint32_t bcast = ifa->ifa_flags & IFF_BROADCAST ? SockAddr4(ifa->ifa_broadaddr) : 0;
    a.bcast = bcast == a.addr ? 0 : bcast;
    for (int i = 0; i + 1 < n->addrCount; i++)
        if (n->addrs[i].mask == a.mask && ((n->addrs[i].addr ^ a.addr) & a.mask) == 0) a.ownSubnet = false;
    if (n->addrCount == 1) {
        n->addr = a.addr;
        n->mask = a.mask;
        n->bcast = a.bcast;
    }
}

// The devices by name while one getifaddrs list is walked; an alias
// label ("eth0:1") names its device first.
class DeviceTable {
public:
    explicit DeviceTable(std::vector<NetIf> *out) : out(out) { out->clear(); }
    // The pointer holds only until the next call, as adding an entry can move the vector; byName
    // therefore keeps positions.
    NetIf *Of(const char *label, const sockaddr *packetAddr)
    {
        char dev[IF_NAMESIZE];
        snprintf(dev, sizeof dev, "%.*s", int(strcspn(label, ":")), label);
        auto [it, added] = byName.try_emplace(dev, out->size());
        if (!added) return &(*out)[it->second];
        NetIf &n = out->emplace_back();
        snprintf(n.name, sizeof n.name, "%s", dev);
        // The link entry carries the index; an address without one asks.
        n.index = packetAddr ? reinterpret_cast<const sockaddr_ll *>(packetAddr)->sll_ifindex
                             : int(if_nametoindex(dev));
        return &n;
    }

private:
    std::vector<NetIf> *out;
    std::unordered_map<std::string, size_t> byName;
};

}  // namespace

bool NetIf::Has(uint32_t a) const
{
    for (int i = 0; i < addrCount; i++)
        if (addrs[i].addr == a) return true;
    return false;
}

uint32_t NetIf::BroadcastTarget(int i) const
{
    bool several = false;
    // Asks whether another address has a subnet of its own; the address at i does not count.
    for (int k = 0; k < addrCount; k++)
        if (k != i && addrs[k].ownSubnet) several = true;
    const NetAddr &a = addrs[i];
    if (!several) return INADDR_BROADCAST;
    if (a.bcast) return a.bcast;
    return a.mask == INADDR_BROADCAST ? INADDR_BROADCAST : (a.addr | ~a.mask);
}

int ReadInterfaces(std::vector<NetIf> *out, const char *skipPatterns)
{
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) return -1;
    // Built only after getifaddrs worked, because its constructor empties out and a failed call
    // must leave out alone.
    DeviceTable table(out);
    for (ifaddrs *ifa = list; ifa; ifa = ifa->ifa_next) {
        if (!ifa->ifa_addr) continue;
        int family = ifa->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_PACKET) continue;
        NetIf *n = table.Of(ifa->ifa_name, family == AF_PACKET ? ifa->ifa_addr : nullptr);
        // The link entry's flags win; an address entry's flags serve only while none are set.
        if (family == AF_PACKET || !n->flags) n->flags = ifa->ifa_flags;
        if (family == AF_INET) AddAddress(n, ifa);
    }
    freeifaddrs(list);
    for (NetIf &n : *out) Classify(&n, skipPatterns);
    // FindInterface does a binary search and needs this order. Sorting waits until the walk is
    // done because it moves the entries that the table's positions refer to.
    std::sort(out->begin(), out->end(), [](const NetIf &a, const NetIf &b) { return a.index < b.index; });
    return int(out->size());
}

const NetIf *FindInterface(const std::vector<NetIf> &ifs, int ifIndex)
{
    auto it = std::lower_bound(ifs.begin(), ifs.end(), ifIndex,
                               [](const NetIf &n, int index) { return n.index < index; });
    // With no entry of that index lower_bound stops at the next higher one or at the end, so the
    // index is compared again.
    return it != ifs.end() && it->index == ifIndex ? &*it : nullptr;
}

int OpenInterfaceWatch()
{
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return -1;
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    addr.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool DrainInterfaceWatch(int fd)
{
    alignas(nlmsghdr) char buf[8192];
    bool changed = false;
    // Reads on after the first change until nothing is left, so that messages already waiting do
    // not report again on the next call.
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            // ENOBUFS: messages were lost; look at everything again.
            if (errno == ENOBUFS) changed = true;
            return changed;
        }
        if (n == 0) return changed;
        if (NetlinkReportsChange(buf, size_t(n))) changed = true;
    }
}

bool NetlinkReportsChange(const void *buf, size_t size)
{
    // NLMSG_OK and NLMSG_NEXT count down a signed length, so the size is capped to what an int
    // holds.
    int len = int(std::min<size_t>(size, INT32_MAX));
    for (auto *h = static_cast<const nlmsghdr *>(buf); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
        switch (h->nlmsg_type) {
        case RTM_NEWLINK:
        case RTM_DELLINK:
        case RTM_NEWADDR:
        case RTM_DELADDR: return true;
        default: break;
        }
    }
    return false;
}
