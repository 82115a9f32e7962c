// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/netif.h"

#include <fnmatch.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

// Lists the IPv4 interfaces with the reason each does or does not carry broadcasts, and watches
// for changes over netlink. ReadInterfaces folds the getifaddrs entries into one NetIf per device
// through DeviceName and FindOrAdd, then has Classify judge the finished records, with
// MatchesSkipList deciding on names. The watch shares no state with that: OpenInterfaceWatch makes
// the socket, which the caller must close, and DrainInterfaceWatch empties it and asks
// NetlinkReportsChange about each batch. A true from there says only that something changed, so
// the details have to come from a new ReadInterfaces.
bool MatchesSkipList(const char *name, const char *patterns, char *matched, int size)
{
    if (!patterns) return false;
    const char *p = patterns;
    while (*p) {
        p += strspn(p, " \t,;");
        size_t len = strcspn(p, " \t,;");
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

// The device an entry belongs to: an alias label ("eth0:1") names its device first.
void DeviceName(const char *label, char (&dev)[IF_NAMESIZE])
{
    snprintf(dev, sizeof dev, "%.*s", int(strcspn(label, ":")), label);
}

// Null means a new device no longer fits in max entries; devices already stored are still found,
// so their later entries are merged.
NetIf *FindOrAdd(NetIf *out, int *count, int max, const char *dev)
{
    for (int i = 0; i < *count; i++)
        if (strcmp(out[i].name, dev) == 0) return &out[i];
    if (*count >= max) return nullptr;
    NetIf *n = &out[(*count)++];
    *n = NetIf{};
    snprintf(n->name, sizeof n->name, "%s", dev);
    n->index = int(if_nametoindex(dev));
    return n;
}

uint32_t SockAddr4(const sockaddr *sa)
{
    return sa && sa->sa_family == AF_INET ? reinterpret_cast<const sockaddr_in *>(sa)->sin_addr.s_addr : 0;
}

// The first test that holds wins, so the order is the rule: a docker0 that is down is Skipped
// under "docker*", not Down, and only a match fills pattern.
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
    else if (!n->addr)
        n->state = NetIfState::NoAddress;
    else
        n->state = NetIfState::Announced;
}

}  // namespace

int ReadInterfaces(NetIf *out, int max, const char *skipPatterns)
{
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) return -1;
    int count = 0;
    for (ifaddrs *ifa = list; ifa; ifa = ifa->ifa_next) {
        // getifaddrs can return entries without an address, and the family is read through this
        // pointer.
        if (!ifa->ifa_addr) continue;
        int family = ifa->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_PACKET) continue;
        char dev[IF_NAMESIZE];
        DeviceName(ifa->ifa_name, dev);
        NetIf *n = FindOrAdd(out, &count, max, dev);
        if (!n) continue;
        // A device can appear once per family; the AF_PACKET entry's flags win, and an AF_INET
        // entry supplies them only while none are set.
        if (family == AF_PACKET || !n->flags) n->flags = ifa->ifa_flags;
        if (family == AF_INET && !n->addr) {
            n->addr = SockAddr4(ifa->ifa_addr);
            n->mask = SockAddr4(ifa->ifa_netmask);
            // Without a configured broadcast address the system repeats the own one.
            uint32_t bcast = ifa->ifa_flags & IFF_BROADCAST ? SockAddr4(ifa->ifa_broadaddr) : 0;
            n->bcast = bcast == n->addr ? 0 : bcast;
        }
    }
    freeifaddrs(list);
    // Only now are flags and address both merged, whichever entry came first.
    for (int i = 0; i < count; i++) Classify(&out[i], skipPatterns);
    std::sort(out, out + count, [](const NetIf &a, const NetIf &b) { return a.index < b.index; });
    return count;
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
    for (;;) {
        // Reads until an error such as EAGAIN says the queue is empty, so one call takes in every
        // queued message.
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
    // NLMSG_NEXT subtracts from a signed length, hence the int; NLMSG_OK ends the walk at a
    // message cut short.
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
