// SPDX-License-Identifier: GPL-3.0-or-later
// Discovery without a window: the hint of a silent network on loopback, and
// the interface watch in a network namespace of the test's main thread (root
// only), its batch (timer 271) and its entry pause (timer 272) on a clock the
// test moves.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "config/cfg.h"
#include "core/discovery.h"
#include "core/netdiag.h"
#include "core/presence.h"
#include "protocol/msgmng.h"
#include "support/manualclock.h"
#include "support/peer.h"
#include "transfer/share.h"

using namespace peertest;

namespace {

// A datagram of the copy's own as it came back: its command and source.
struct Own {
    uint32_t mode;
    uint32_t from;  // network byte order
};

// The engine of a running copy on a free port, with discovery between the
// socket and presence as the main window puts it.
class DiscoveryEngine : public Presence::Listener, public OnlineList::Listener, public Discovery::Listener {
public:
    bool Open()
    {
        port = FreePort();
        if (!port) return false;
        cfg = std::make_unique<Cfg>(0, port);
        cfg->Load();
        cfg->DelayTime = 0;
        cfg->ExtendEntry = 0;
        msgMng = std::make_unique<MsgMng>(0, port, MsgMng::SERVICE);
        if (!msgMng->IsAvailable()) return false;
        shares = std::make_unique<ShareMng>(cfg.get());
        presence =
            std::make_unique<Presence>(cfg.get(), msgMng.get(), shares.get(), &hosts, &clock, this, this);
        discovery = std::make_unique<Discovery>(cfg.get(), msgMng.get(), presence.get(), port, &clock, this);
        discovery->Start([](int, int64_t) {});  // the test hands the events on itself
        return true;
    }
    ~DiscoveryEngine()
    {
        discovery.reset();
        presence.reset();
        while (Host *host = hosts.GetHost(0)) {
            if (!hosts.DelHost(host)) break;
            if (host->RefCnt == 0) delete host;
        }
    }

    // Waits at most 5 s for a datagram on the UDP socket.
    void WaitReadable()
    {
        pollfd p{msgMng->GetUdpSocket(), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1);
    }
    // Whatever reached the socket, read as the readiness callback has it read.
    void ReadSocket()
    {
        ASSERT_NO_FATAL_FAILURE(WaitReadable());
        presence->Readable(MakeSelectReply(FD_READ, 0));
    }
    // The datagrams of this copy's own that reached its socket: its NOPs and
    // entries on the interfaces (read off the socket, not dispatched).
    std::vector<Own> OwnDatagrams()
    {
        std::vector<Own> out;
        Packet packet;
        while (msgMng->RecvNext(&packet) != MsgMng::RECV_EMPTY)
            out.push_back({GET_MODE(packet.Command), packet.hostSub.IPAddr});
        return out;
    }

    void Heard(const Packet *packet) override { discovery->Heard(packet); }
    bool OtherPacket(Packet *) override { return true; }
    void Pause(uint32_t) override {}
    void EntrySent() override { discovery->EntrySent(); }
    void RowChanged(OnlineList::RowOp, Host *) override {}
    void RowsRemovedIf(const std::function<bool(const Host *)> &) override {}
    void CountChanged() override {}
    void DiagnosisChanged() override { diagnosisChanges++; }

    int port = 0;
    ManualClock clock;
    HostList hosts{true, true, false};
    std::unique_ptr<Cfg> cfg;
    std::unique_ptr<MsgMng> msgMng;
    std::unique_ptr<ShareMng> shares;
    std::unique_ptr<Presence> presence;
    std::unique_ptr<Discovery> discovery;
    int diagnosisChanges = 0;
};

class NetDiag : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!OnlyLoopback()) GTEST_SKIP() << "needs a network namespace with lo alone";
        ASSERT_TRUE(engine.Open());
    }
    std::string Report() { return engine.discovery->DiagnosisText(); }
    void QuietTimeIsUp() { engine.clock.Advance(NETDIAG_QUIET_SECONDS * 1000); }

    DiscoveryEngine engine;
};

// Nobody else heard within the 10 s after the entry: the window says what to
// check, naming the port; any datagram of another host takes the hint away.
TEST_F(NetDiag, SilenceAfterTheEntryDrawsTheHintUntilAnotherHostIsHeard)
{
    const int port = engine.port;
    const std::string hint = QuietNetworkHint(port);
    EXPECT_NE(hint.find(std::to_string(port)), std::string::npos);
    engine.presence->BroadcastEntry(CMD_ENTRY);
    EXPECT_TRUE(engine.clock.Armed(TIMER_QUIET));
    engine.clock.Advance(NETDIAG_QUIET_SECONDS * 1000 - 1);
    EXPECT_FALSE(engine.discovery->QuietHintShown()) << "not before the 10 s are up";
    engine.clock.Advance(1);
    EXPECT_TRUE(engine.discovery->QuietHintShown());
    EXPECT_EQ(engine.diagnosisChanges, 1) << "the window is told";
    EXPECT_NE(Report().find(hint), std::string::npos) << Report();

    Peer bob;
    bob.Send(port, 9, CMD_GET_INFO);
    ASSERT_NO_FATAL_FAILURE(engine.ReadSocket());
    ASSERT_TRUE(bob.WaitMode(CMD_SEND_INFO));
    EXPECT_FALSE(engine.discovery->QuietHintShown());
    EXPECT_EQ(engine.diagnosisChanges, 2);
    EXPECT_EQ(Report().find(hint), std::string::npos);

    // Heard before the time is up: no hint at all.
    engine.presence->BroadcastEntry(CMD_ENTRY);
    bob.Send(port, 10, CMD_ANSWER_ENTRY, "Bobby");
    ASSERT_NO_FATAL_FAILURE(engine.ReadSocket());
    QuietTimeIsUp();
    EXPECT_FALSE(engine.discovery->QuietHintShown());
    EXPECT_NE(Report().find("bob@PC9 (127.0.0.1)"), std::string::npos) << Report();
}

// The engine of the fixture in a network namespace of its own with one LAN
// interface (eth0); the test adds more and hands the watch's events on.
class DiscoveryInterfaces : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
        home = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(home, 0);
        ASSERT_EQ(unshare(CLONE_NEWNET), 0);
        ASSERT_TRUE(Ip("link set lo up\n" + Veth("eth0", "lan0", "10.203.0.1/24")));
        engine = std::make_unique<DiscoveryEngine>();
        ASSERT_TRUE(engine->Open());
        engine->OwnDatagrams();  // what came before the test
    }
    void TearDown() override
    {
        engine.reset();
        if (home >= 0) {
            EXPECT_EQ(setns(home, CLONE_NEWNET), 0);
            close(home);
        }
    }
    static std::string Veth(const std::string &name, const std::string &peer, const std::string &addr)
    {
        return "link add " + name + " type veth peer name " + peer + "\naddr add " + addr + " brd + dev " +
            name + "\nlink set " + name + " up\nlink set " + peer + " up\n";
    }
    static bool Ip(const std::string &batch)
    {
        std::string cmd = "ip -batch - >/dev/null 2>&1 <<'EOF'\n" + batch + "EOF\n";
        return system(cmd.c_str()) == 0;
    }
    // The change is in the watch's queue when ip returns: read it now.
    void Change(const std::string &batch)
    {
        ASSERT_TRUE(Ip(batch));
        engine->discovery->InterfaceEvent();
    }
    bool Listed(const char *name)
    {
        return engine->discovery->DiagnosisText().find(name) != std::string::npos;
    }
    static int Count(const std::vector<Own> &got, uint32_t mode, const char *from)
    {
        int n = 0;
        for (const Own &g : got) n += g.mode == mode && g.from == inet_addr(from);
        return n;
    }

    int home = -1;
    std::unique_ptr<DiscoveryEngine> engine;
};

// A burst of interface events is read once: 75 ms after its last event, or
// 1 s after its first when the events do not stop.
TEST_F(DiscoveryInterfaces, ABurstOfInterfaceEventsIsReadOnceWhenItIsOver)
{
    ManualClock &clock = engine->clock;
    int64_t period = 0;
    ASSERT_NO_FATAL_FAILURE(Change(Veth("eth1", "lan1", "10.203.1.1/24")));
    ASSERT_TRUE(clock.Armed(TIMER_NETIF_BATCH, &period));
    EXPECT_EQ(period, Discovery::NETIF_QUIET_MS);
    clock.Advance(50);
    ASSERT_NO_FATAL_FAILURE(Change("addr add 10.203.1.2/24 dev eth1\n"));
    clock.Advance(Discovery::NETIF_QUIET_MS - 1);
    EXPECT_FALSE(Listed("eth1")) << "the burst goes on: nothing read yet";
    EXPECT_EQ(engine->diagnosisChanges, 0);
    clock.Advance(1);
    EXPECT_TRUE(Listed("eth1         地址 10.203.1.1"));
    EXPECT_EQ(engine->diagnosisChanges, 1);
    EXPECT_FALSE(clock.Armed(TIMER_NETIF_BATCH));

    // Events every 50 ms for 2 s: read at 1 s, and again 1 s later.
    for (int i = 0; i < 40; i++) {
        ASSERT_NO_FATAL_FAILURE(Change("addr add 10.203.2." + std::to_string(i + 1) + "/24 dev eth1\n"));
        clock.Advance(50);
        EXPECT_EQ(engine->diagnosisChanges, 1 + (i + 1) / 20) << "after event " << i;
    }
}

// A new address gets CMD_NOP at once and CMD_ENTRY when the pause is over; a
// flap during the pause neither repeats the NOP nor moves the entry.
TEST_F(DiscoveryInterfaces, ANewAddressGetsTheEntryOnceItsPauseIsOver)
{
    ManualClock &clock = engine->clock;
    engine->cfg->DelayTime = 500;
    ASSERT_NO_FATAL_FAILURE(Change(Veth("eth1", "lan1", "10.203.1.1/24")));
    clock.Advance(Discovery::NETIF_QUIET_MS);
    int64_t period = 0;
    ASSERT_TRUE(clock.Armed(TIMER_NETIF_ENTRY, &period));
    EXPECT_EQ(period, 500);
    ASSERT_NO_FATAL_FAILURE(engine->WaitReadable());
    std::vector<Own> got = engine->OwnDatagrams();
    EXPECT_EQ(Count(got, CMD_NOP, "10.203.1.1"), 1);
    EXPECT_EQ(Count(got, CMD_NOP, "10.203.0.1"), 0) << "the address announced before is left alone";
    EXPECT_EQ(Count(got, CMD_ENTRY, "10.203.1.1"), 0);

    clock.Advance(200);
    ASSERT_NO_FATAL_FAILURE(Change("link set eth1 down\n"));
    clock.Advance(Discovery::NETIF_QUIET_MS);
    ASSERT_NO_FATAL_FAILURE(Change("link set eth1 up\n"));
    clock.Advance(Discovery::NETIF_QUIET_MS);
    EXPECT_TRUE(clock.Armed(TIMER_NETIF_ENTRY));
    clock.Advance(500 - 200 - 2 * Discovery::NETIF_QUIET_MS - 1);
    EXPECT_TRUE(clock.Armed(TIMER_NETIF_ENTRY)) << "one ms before the pause that began first ends";
    EXPECT_FALSE(clock.Armed(TIMER_QUIET));
    clock.Advance(1);
    EXPECT_FALSE(clock.Armed(TIMER_NETIF_ENTRY));
    EXPECT_TRUE(clock.Armed(TIMER_QUIET)) << "the entry starts the wait for answers";
    ASSERT_NO_FATAL_FAILURE(engine->WaitReadable());
    got = engine->OwnDatagrams();
    EXPECT_EQ(Count(got, CMD_NOP, "10.203.1.1"), 0) << "no second NOP for the flap";
    EXPECT_EQ(Count(got, CMD_ENTRY, "10.203.1.1"), 1);
}

}  // namespace
