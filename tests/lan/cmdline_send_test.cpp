// SPDX-License-Identifier: GPL-3.0-or-later
// The command-line send mode across the LAN: one datagram from one host's
// program to another host's port, with the sender's own hostname.
#include "lan/lanharness.h"
#include "lan/tavokpeer.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <filesystem>

using namespace std::chrono_literals;

namespace {

using tavokpeer::TavokBuilt;

// Runs the program on host 0 with a message for host 2 and compares the datagram that arrives byte
// for byte with the expected text. The expected user field comes from the account the test runs
// under, and the host field from the sending host. A second listener on host 1 shows that the
// message went to one host only.
std::string UserName()
{
    const passwd *pw = getpwuid(geteuid());
    return pw ? pw->pw_name : "";
}

}  // namespace

TEST(LanCommandLine, MessageArrivesWithSendersHostname)
{
    LAN_REQUIRE();
    std::string why;
    if (!TavokBuilt(&why)) GTEST_SKIP() << why;
    lan::Lan net(3);
    ASSERT_TRUE(net.ok()) << net.error();
    // Both listeners are bound before the program starts, since UDP does not keep a datagram for a
    // port nobody has opened yet.
    lan::UdpProbe probe(net.ns(2), 2425);
    ASSERT_TRUE(probe.ok()) << probe.error();
    lan::UdpProbe bystander(net.ns(1), 2425);
    ASSERT_TRUE(bystander.ok()) << bystander.error();

    lan::HostProcess *p = net.Start(0, TAVOK_BIN, {"2425", "/MSG", net.addr(2), "hello"});
    ASSERT_NE(p, nullptr) << net.error();
    ASSERT_TRUE(p->Wait(10000ms)) << "still running; stderr: " << p->Stderr();
    EXPECT_EQ(p->ExitCode(), 0) << p->Stderr();

    auto d = probe.WaitAny(3000ms);
    ASSERT_TRUE(d) << "nothing arrived; stderr: " << p->Stderr();
    EXPECT_EQ(d->FromAddr(), net.addr(0));
    // "1:<packet number>:<user>:<host>:<command>:<body>" and the body's NUL.
    const std::string &b = d->bytes;
    ASSERT_EQ(b.rfind("1:", 0), 0u) << b;
    // The search starts after "1:", so for "1:57:bob" it finds index 4 and the number is the two
    // characters from index 2, "57".
    size_t digitsEnd = b.find(':', 2);
    ASSERT_NE(digitsEnd, std::string::npos) << b;
    std::string number = b.substr(2, digitsEnd - 2);
    ASSERT_FALSE(number.empty());
    EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << b;
    // The packet number is taken from the datagram itself because it is not known beforehand. The
    // final NUL needs its own one-character string, as a "\0" literal would append nothing.
    std::string expected = "1:" + number + ":" + UserName() + ":" + net.host(0).hostname + ":655392:hello" +
        std::string(1, '\0');
    EXPECT_EQ(b, expected);
    EXPECT_FALSE(bystander.WaitAny(200ms)) << "a unicast reached another host";
}
