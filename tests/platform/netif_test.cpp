// SPDX-License-Identifier: GPL-3.0-or-later
// Interfaces as the broadcasts see them: the skip patterns, the reasons an
// interface is left out, and the netlink watch. The interface tests build
// veth pairs in a network namespace of their own thread (root only).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "platform/netif.h"

namespace {

TEST(NetIf, SkipPatternsMatchLikeTheShell)
{
    struct Case {
        const char *name;
        const char *patterns;
        bool skipped;
        const char *matched;
    } cases[] = {
        {"docker0", DEFAULT_BROADCAST_SKIP, true, "docker*"},
        {"veth3f2a1b", DEFAULT_BROADCAST_SKIP, true, "veth*"},
        {"virbr0", DEFAULT_BROADCAST_SKIP, true, "virbr*"},
        {"br-5c0ffee", DEFAULT_BROADCAST_SKIP, true, "br-*"},
        {"tun0", DEFAULT_BROADCAST_SKIP, true, "tun*"},
        {"wg0", DEFAULT_BROADCAST_SKIP, true, "wg*"},
        {"eth0", DEFAULT_BROADCAST_SKIP, false, ""},
        {"wlp2s0", DEFAULT_BROADCAST_SKIP, false, ""},
        {"br0", DEFAULT_BROADCAST_SKIP, false, ""},  // a user's own bridge is a LAN
        {"enp0s31f6", "", false, ""},
        {"enp0s31f6", "  en?0s* ", true, "en?0s*"},
        {"eth1", "eth[12],wlan0", true, "eth[12]"},
        {"eth3", "eth[12];wlan0", false, ""},
    };
    for (const Case &c : cases) {
        char matched[32] = "";
        EXPECT_EQ(MatchesSkipList(c.name, c.patterns, matched, sizeof matched), c.skipped)
            << c.name << " / " << c.patterns;
        EXPECT_STREQ(matched, c.matched) << c.name;
    }
}

// Runs fn on a thread in a fresh network namespace (only that thread's).
bool InPrivateNetns(const std::function<void()> &fn)
{
    bool entered = false;
    std::thread t([&] {
        if (unshare(CLONE_NEWNET) != 0) return;
        entered = true;
        fn();
    });
    t.join();
    return entered;
}

// `ip` batch inside the calling thread's namespace.
bool Ip(const std::string &batch)
{
    std::string cmd = "ip -batch - >/dev/null 2>&1 <<'EOF'\n" + batch + "EOF\n";
    return system(cmd.c_str()) == 0;
}

const NetIf *Named(const NetIf *ifs, int n, const char *name)
{
    for (int i = 0; i < n; i++)
        if (std::string(ifs[i].name) == name) return &ifs[i];
    return nullptr;
}

TEST(NetIf, InterfacesAreClassifiedWithTheirReason)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    bool ran = InPrivateNetns([] {
        ASSERT_TRUE(Ip("link set lo up\n"
                       "link add eth7 type veth peer name docker0\n"
                       "addr add 10.77.0.1/24 brd + dev eth7\n"
                       "addr add 10.77.0.5/24 dev eth7 label eth7:two\n"
                       "addr add 10.78.0.1/24 dev docker0\n"
                       "link set eth7 up\nlink set docker0 up\n"
                       "link add eth8 type veth peer name eth9\n"
                       "addr add 10.79.0.1/24 dev eth8\nlink set eth8 up\n"
                       "link add eth5 type veth peer name eth6\nlink set eth5 up\nlink set eth6 up\n"));
        // A veth pair gains its carrier a moment after both ends are up, and
        // later still on a loaded machine: read until the paired ends have it.
        NetIf ifs[MAX_NETIF];
        int n = 0;
        for (int tries = 0; tries < 1000; tries++) {
            n = ReadInterfaces(ifs, MAX_NETIF, DEFAULT_BROADCAST_SKIP);
            const NetIf *a = Named(ifs, n, "eth7"), *b = Named(ifs, n, "eth5");
            if (a && b && a->state != NetIfState::NoCarrier && b->state != NetIfState::NoCarrier) break;
            usleep(10000);
        }
        ASSERT_GT(n, 0);
        struct Case {
            const char *name;
            NetIfState state;
        } cases[] = {{"lo", NetIfState::Loopback},     {"eth7", NetIfState::Announced},
                     {"docker0", NetIfState::Skipped}, {"eth8", NetIfState::NoCarrier},
                     {"eth9", NetIfState::Down},       {"eth5", NetIfState::NoAddress}};
        for (const Case &c : cases) {
            const NetIf *nif = Named(ifs, n, c.name);
            ASSERT_NE(nif, nullptr) << c.name;
            EXPECT_EQ(int(nif->state), int(c.state)) << c.name;
        }
        // One entry per device: the alias label adds no interface, and the
        // first address stays the interface's.
        const NetIf *eth7 = Named(ifs, n, "eth7");
        EXPECT_EQ(Named(ifs, n, "eth7:two"), nullptr);
        EXPECT_EQ(eth7->addr, inet_addr("10.77.0.1"));
        EXPECT_EQ(eth7->bcast, inet_addr("10.77.0.255"));
        EXPECT_STREQ(Named(ifs, n, "docker0")->pattern, "docker*");
        // Without patterns the bridge is announced like any LAN.
        n = ReadInterfaces(ifs, MAX_NETIF, "");
        EXPECT_EQ(int(Named(ifs, n, "docker0")->state), int(NetIfState::Announced));
    });
    if (!ran) GTEST_SKIP() << "cannot make a network namespace";
}

TEST(NetIf, WatchReportsAddressesAndLinksAndStaysQuietOtherwise)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    bool ran = InPrivateNetns([] {
        ASSERT_TRUE(Ip("link set lo up\nlink add eth7 type veth peer name eth8\n"));
        int fd = OpenInterfaceWatch();
        ASSERT_GE(fd, 0);
        EXPECT_FALSE(DrainInterfaceWatch(fd)) << "nothing changed yet";
        for (const char *step : {"link set eth7 up\n", "addr add 10.77.0.1/24 dev eth7\n",
                                 "addr del 10.77.0.1/24 dev eth7\n", "link del eth7\n"}) {
            ASSERT_TRUE(Ip(step)) << step;
            EXPECT_TRUE(DrainInterfaceWatch(fd)) << step;
            EXPECT_FALSE(DrainInterfaceWatch(fd)) << "drained after " << step;
        }
        close(fd);
    });
    if (!ran) GTEST_SKIP() << "cannot make a network namespace";
}

}  // namespace
