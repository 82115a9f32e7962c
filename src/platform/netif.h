// SPDX-License-Identifier: GPL-3.0-or-later
// The machine's IPv4 interfaces as the presence broadcasts see them: which
// ones a broadcast to 255.255.255.255 goes out on and why the others are
// left out, the shell-style skip list, and a netlink socket that reports
// interfaces and addresses coming and going.
#pragma once
#include <cstddef>
#include <net/if.h>

#include <cstdint>

// Why an interface does or does not carry the broadcasts.
enum class NetIfState : uint8_t {
    Announced,  // up, running, broadcast-capable, with an IPv4 address
    Loopback,
    Down,  // not administratively up
    NoCarrier,  // up but not running (cable out, not associated)
    NoBroadcast,  // point-to-point and the like
    NoAddress,  // no IPv4 address
    Skipped,  // its name matches the skip list
};

struct NetIf {
    char name[IF_NAMESIZE] = {};
    int index = 0;
    uint32_t addr = 0;  // network byte order; the first IPv4 address
    uint32_t mask = 0;  // network byte order
    uint32_t bcast = 0;  // network byte order; 0 when it has none
    unsigned flags = 0;  // IFF_*
    NetIfState state = NetIfState::NoAddress;
    char pattern[IF_NAMESIZE + 8] = {};  // the skip pattern it matched
};

constexpr int MAX_NETIF = 32;
constexpr const char DEFAULT_BROADCAST_SKIP[] = "docker* veth* virbr* br-* tun* wg*";

// True when name matches one of the blank-separated shell patterns; the
// pattern that matched is copied into matched (when given).
bool MatchesSkipList(const char *name, const char *patterns, char *matched = nullptr, int size = 0);

// The interfaces in index order, one entry per device (its first IPv4
// address), each classified against skipPatterns. Returns the count, -1
// when the system cannot be asked.
int ReadInterfaces(NetIf *out, int max, const char *skipPatterns);

// A non-blocking netlink socket subscribed to link and IPv4 address changes;
// -1 on failure.
int OpenInterfaceWatch();
// Reads every pending message; true when one of them was a link or IPv4
// address change.
bool DrainInterfaceWatch(int fd);
// Whether one read's batch of netlink messages (buf aligned for nlmsghdr)
// holds a link or IPv4 address change.
bool NetlinkReportsChange(const void *buf, size_t size);
