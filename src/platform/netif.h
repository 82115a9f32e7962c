// SPDX-License-Identifier: GPL-3.0-or-later
// The machine's IPv4 interfaces as the presence broadcasts see them: which
// ones a broadcast to 255.255.255.255 goes out on and why the others are
// left out, the shell-style skip list, and a netlink socket that reports
// interfaces and addresses coming and going.
#pragma once
#include <cstddef>
#include <net/if.h>

#include <cstdint>
#include <vector>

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

// One IPv4 address of an interface.
struct NetAddr {
    uint32_t addr = 0;  // network byte order
    uint32_t mask = 0;  // network byte order
    uint32_t bcast = 0;  // network byte order; 0 when it has none
    // False for a further address in a subnet an earlier address of the
    // interface already covers: one broadcast per subnet is enough.
    bool ownSubnet = true;
};

// Addresses kept per interface; the rest are counted in moreAddrs.
constexpr int MAX_NETIF_ADDRS = 16;

struct NetIf {
    char name[IF_NAMESIZE] = {};
    int index = 0;
    uint32_t addr = 0;  // network byte order; the first IPv4 address (addrs[0])
    uint32_t mask = 0;  // network byte order
    uint32_t bcast = 0;  // network byte order; 0 when it has none
    unsigned flags = 0;  // IFF_*
    NetIfState state = NetIfState::NoAddress;
    char pattern[IF_NAMESIZE + 8] = {};  // the skip pattern it matched
    int addrCount = 0;
    int moreAddrs = 0;  // addresses beyond MAX_NETIF_ADDRS, not used
    NetAddr addrs[MAX_NETIF_ADDRS];
    bool Has(uint32_t a) const;
    // Where a broadcast from the address at i goes: the limited broadcast
    // when it is the interface's only subnet (as always), else its subnet's
    // broadcast address, which peers of the other subnets do not take in.
    uint32_t BroadcastTarget(int i) const;
};

constexpr const char DEFAULT_BROADCAST_SKIP[] =
    "docker* veth* virbr* br-* tun* wg* lxcbr* lxdbr* podman* cni*";

// True when name matches one of the blank-separated shell patterns; the
// pattern that matched is copied into matched (when given).
bool MatchesSkipList(const char *name, const char *patterns, char *matched = nullptr, int size = 0);

// The interfaces in index order, one entry per device with its IPv4
// addresses, each classified against skipPatterns. No bound: a host with
// a thousand container links lists them all. Returns the count, -1 when
// the system cannot be asked (out is then left as it was).
int ReadInterfaces(std::vector<NetIf> *out, const char *skipPatterns);
// The entry of ifIndex in a table ReadInterfaces filled, or nullptr.
const NetIf *FindInterface(const std::vector<NetIf> &ifs, int ifIndex);

// A non-blocking netlink socket subscribed to link and IPv4 address changes;
// -1 on failure.
int OpenInterfaceWatch();
// Reads every pending message; true when one of them was a link or IPv4
// address change.
bool DrainInterfaceWatch(int fd);
// Whether one read's batch of netlink messages (buf aligned for nlmsghdr)
// holds a link or IPv4 address change.
bool NetlinkReportsChange(const void *buf, size_t size);
