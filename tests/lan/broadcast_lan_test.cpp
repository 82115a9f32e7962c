// SPDX-License-Identifier: GPL-3.0-or-later
// Extra broadcast destinations across a router: the presence broadcast of a
// copy on one segment never reaches the other, but the host named in its
// broadcast list gets the entry directly, answers it, and is then listed.
#include "lan/lanharness.h"
#include "lan/tavokpeer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config/cfg.h"
#include "platform/regstore.h"
#include "protocol/packet.h"

using namespace std::chrono_literals;

namespace {

using tavokpeer::TavokBuilt;
using tavokpeer::Wire;

// The command field (fifth) of a datagram, or -1.
long CommandOf(const std::string &bytes)
{
    size_t pos = 0;
    for (int field = 0; field < 4; field++) {
        pos = bytes.find(':', pos);
        if (pos == std::string::npos) return -1;
        pos++;
    }
    return strtol(bytes.c_str() + pos, nullptr, 10);
}

bool IsMode(const lan::Datagram &d, uint32_t mode)
{
    long c = CommandOf(d.bytes);
    return c >= 0 && GET_MODE(uint32_t(c)) == mode;
}

// The settings a previous run left: one extra destination, named as typed.
void WriteSettings(const std::string &path, const std::string &destination)
{
    RegStoreSetPathForTest(path);
    {
        Cfg cfg(0, 2425);
        cfg.Load();
        cfg.BroadcastList.push_back({destination, 0});
        cfg.DelayTime = 100;
        cfg.Save(SAVE_ALL);
    }
    RegStoreSetPathForTest("");
}

}  // namespace

TEST(LanBroadcast, HostNamedInTheBroadcastListOnAnotherSegmentIsSeen)
{
    LAN_REQUIRE();
    std::string why;
    if (!TavokBuilt(&why)) GTEST_SKIP() << why;
    lan::Lan net(1);
    ASSERT_TRUE(net.ok()) << net.error();
    int far = net.AddSegment("10.203.1");
    ASSERT_GE(far, 0) << net.error();
    int farHost = net.AddHost(far, "farpc");
    ASSERT_GE(farHost, 0) << net.error();
    ASSERT_TRUE(net.Route(0, far)) << net.error();

    // Named in other letter case: the name is looked up, not compared.
    WriteSettings(net.host(0).SettingsPath(), "FARPC");
    lan::UdpProbe probe(net.ns(farHost), 2425);
    ASSERT_TRUE(probe.ok()) << probe.error();

    lan::HostProcess *p = net.Start(0, TAVOK_BIN, {});
    ASSERT_NE(p, nullptr) << net.error();
    auto entry = probe.WaitFor([](const lan::Datagram &d) { return IsMode(d, CMD_ENTRY); }, 10000ms);
    if (!entry && !p->Running()) p->Wait(1000ms);
    ASSERT_TRUE(entry) << "no entry reached the other segment; running " << p->Running()
                       << "; stderr: " << p->Stderr();
    EXPECT_EQ(entry->FromAddr(), net.addr(0));
    EXPECT_EQ(entry->FromPort(), 2425);

    // Answer as a peer would; the copy then lists us when asked for its list.
    ASSERT_TRUE(
        probe.SendTo(net.addr(0), 2425, Wire(7001, "faruser", "FARPC", CMD_ANSWER_ENTRY, "Far", "Remote")));
    std::optional<lan::Datagram> page;
    for (int attempt = 0; attempt < 20 && !page; attempt++) {
        probe.Clear();
        ASSERT_TRUE(
            probe.SendTo(net.addr(0), 2425, Wire(7100 + attempt, "faruser", "FARPC", CMD_GET_LIST, "0")));
        page = probe.WaitFor(
            [](const lan::Datagram &d) {
                return IsMode(d, CMD_ANSWER_LIST) && d.bytes.find("faruser\aFARPC\a") != std::string::npos;
            },
            250ms);
    }
    ASSERT_TRUE(page) << "the copy never listed the answering host; stderr: " << p->Stderr();
    EXPECT_NE(page->bytes.find("\a" + net.addr(farHost) + "\a"), std::string::npos) << page->bytes;
    EXPECT_NE(page->bytes.find("\aFar\aRemote\a"), std::string::npos) << page->bytes;
}
