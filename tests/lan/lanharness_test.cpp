// SPDX-License-Identifier: GPL-3.0-or-later
// The LAN harness itself: hosts, broadcast reach, hostnames, process control,
// routing, loss and teardown.
#include "lan/lanharness.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace std::chrono_literals;
using lan::Datagram;
using lan::Lan;
using lan::Ms;
using lan::UdpProbe;

namespace {

// Gone, or a zombie nobody reaps (an orphan in a container without init).
bool Gone(pid_t pid)
{
    // Signal 0 delivers nothing and only tests whether the pid exists. ESRCH alone proves it gone;
    // after any other result, such as EPERM, the process exists and its state is read from /proc.
    if (kill(pid, 0) == -1 && errno == ESRCH) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The command name in stat is in parentheses and may itself hold spaces or a closing
    // parenthesis, so the last one marks its end. In "123 (sleep) Z 1" it is at index 10, and the
    // state letter two further on, at 12.
    size_t paren = text.rfind(')');
    // An empty or unreadable stat file counts as gone too, which covers a process that vanishes
    // between the kill() and the open.
    return paren == std::string::npos || text.substr(paren + 2, 1) == "Z";
}

// A final newline adds no empty entry: "a\nb\n" gives two lines and an empty text gives none. The
// exact line count checked on the script's output below depends on this.
std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> out;
    std::stringstream ss(text);
    for (std::string line; std::getline(ss, line);) out.push_back(line);
    return out;
}

// Waits until a started process has printed text (it is then past its set-up).
bool WaitOutput(lan::HostProcess *p, const std::string &text, Ms timeout)
{
    auto until = lan::Clock::now() + timeout;
    // The output is looked at before the clock, so text already printed is found even with a zero
    // timeout. An early exit of the process is not noticed here; the wait then runs to its
    // deadline.
    while (p->Stdout().find(text) == std::string::npos) {
        if (lan::Clock::now() >= until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The returned predicate holds its own copy of payload, so it may outlive the argument. It
// compares whole datagrams, embedded NUL bytes included.
std::function<bool(const Datagram &)> Bytes(const std::string &payload)
{
    return [payload](const Datagram &d) { return d.bytes == payload; };
}

}  // namespace

TEST(LanHarness, BroadcastReachesEveryHostAndStaysOnTheLan)
{
    LAN_REQUIRE();
    Lan net(3);
    ASSERT_TRUE(net.ok()) << net.error();
    Lan elsewhere(1);  // a second, unconnected LAN
    ASSERT_TRUE(elsewhere.ok()) << elsewhere.error();

    // The bridge namespace holds only its bridge and the hosts' ports, no address.
    std::string links, addrs;
    ASSERT_EQ(lan::RunCommand({"ip", "-n", net.bridgeNs(), "-o", "link", "show"}, {}, &links), 0);
    for (const std::string &line : Lines(links)) {
        if (line.empty() || !isdigit((unsigned char)line[0])) continue;  // ip's own notes
        // With -o each link is one line, such as "2: br0: <...", and cutting after the first ": "
        // leaves the name in front. The colon in the lo and br0 tests rules out longer names; a
        // host port is known only by its leading s.
        std::string name = line.substr(line.find(": ") + 2);
        EXPECT_TRUE(name.rfind("lo:", 0) == 0 || name.rfind("br0:", 0) == 0 || name[0] == 's') << line;
    }
    ASSERT_EQ(lan::RunCommand({"ip", "-n", net.bridgeNs(), "-4", "-o", "addr", "show"}, {}, &addrs), 0);
    EXPECT_EQ(addrs, "");

    // All probes are bound before anything is sent, since a datagram for a port without a socket
    // is lost. Host 0 gets one as well, so the sender must hear its own broadcast.
    std::vector<std::unique_ptr<UdpProbe>> probes;
    for (int i = 0; i < net.size(); ++i) {
        probes.push_back(std::make_unique<UdpProbe>(net.ns(i), 2425));
        ASSERT_TRUE(probes.back()->ok()) << probes.back()->error();
    }
    UdpProbe outsider(elsewhere.ns(0), 2425);
    ASSERT_TRUE(outsider.ok()) << outsider.error();

    // The length is given because the payload ends in a NUL: 16 visible characters plus that byte.
    // Built from the literal alone, the string would stop at 16.
    const std::string payload("1:1:probe:pc1:0:\0", 17);
    std::string err;
    ASSERT_TRUE(lan::SendUdp(net.ns(0), "255.255.255.255", 2425, payload, 0, &err)) << err;
    for (int i = 0; i < net.size(); ++i) {
        auto d = probes[i]->WaitFor(Bytes(payload), 2000ms);
        ASSERT_TRUE(d) << "host " << i << " heard nothing";
        EXPECT_EQ(d->FromAddr(), net.addr(0));
    }
    // By now every host on the sending LAN has the datagram, so this short wait starts after
    // delivery there and not at the moment of sending.
    EXPECT_FALSE(outsider.WaitAny(300ms)) << "a broadcast left its LAN";
}

TEST(LanHarness, ProgramsRunWithTheirHostsNameAddressAndFolders)
{
    LAN_REQUIRE();
    Lan net(3);
    ASSERT_TRUE(net.ok()) << net.error();
    char own[256] = {};
    // One byte less than the buffer is offered, so the last zero stays as terminator even if the
    // name is cut short.
    gethostname(own, sizeof own - 1);

    // Prints five lines in the order in which out[0] to out[4] are checked. getent comes last so
    // that its status becomes the shell's: a hostname that does not resolve fails the ExitCode
    // check.
    const std::string script =
        "cat /proc/sys/kernel/hostname; echo \"$XDG_CONFIG_HOME\"; echo \"$QT_QPA_PLATFORM\"; "
        "ip -4 -o addr show dev eth0; getent hosts " +
        net.host(2).hostname;
    std::vector<std::string> names;
    for (int i = 0; i < net.size(); ++i) {
        const lan::Host &h = net.host(i);
        lan::HostProcess *p = net.Start(i, "/bin/sh", {"-c", script});
        ASSERT_NE(p, nullptr) << net.error();
        ASSERT_TRUE(p->Wait(5000ms));
        ASSERT_EQ(p->ExitCode(), 0) << p->Stderr();
        std::vector<std::string> out = Lines(p->Stdout());
        ASSERT_EQ(out.size(), 5u) << p->Stdout();
        EXPECT_EQ(out[0], h.hostname);
        EXPECT_NE(out[0], own);
        EXPECT_EQ(out[1], h.ConfigDir());
        EXPECT_EQ(out[2], "offscreen");
        // The space in front and the mask behind force a match of the whole address, so one ending
        // in .1 is not found in one ending in .11.
        EXPECT_NE(out[3].find(" " + h.addr + "/24 "), std::string::npos) << out[3];
        EXPECT_EQ(out[4].substr(0, out[4].find(' ')), net.addr(2)) << out[4];
        struct stat st {};
        ASSERT_EQ(stat(h.RuntimeDir().c_str(), &st), 0);
        // The mask leaves only the permission bits. A runtime directory must be open to its owner
        // alone.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        names.push_back(out[0]);
    }
    // std::unique compares neighbours only, so the names must be sorted first; it returns the end
    // iterator just when no two are equal.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::unique(names.begin(), names.end()), names.end()) << "hostnames repeat";
    EXPECT_EQ(net.host(0).SettingsPath(), net.host(0).ConfigDir() + "/Varnelo/registry.ini");
    EXPECT_TRUE(std::filesystem::is_directory(net.host(0).ConfigDir() + "/Varnelo"));
}

TEST(LanHarness, StopTerminatesThenKillsAndReaps)
{
    LAN_REQUIRE();
    Lan net(1);
    ASSERT_TRUE(net.ok()) << net.error();

    lan::HostProcess *polite = net.Start(0, "/bin/sleep", {"1000"});
    ASSERT_NE(polite, nullptr) << net.error();
    EXPECT_TRUE(polite->Running());
    int st = polite->Stop(2000ms);
    // Stop hands back a raw wait status, so it is taken apart with the wait macros. sleep keeps
    // the default action for SIGTERM and dies of it within the grace period.
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM) << st;
    EXPECT_TRUE(Gone(polite->pid()));

    // The empty trap makes the shell ignore SIGTERM, and the loop uses only builtins, so there is
    // no child process to outlive it.
    lan::HostProcess *stubborn =
        net.Start(0, "/bin/sh", {"-c", "trap '' TERM; echo ready; while :; do :; done"});
    ASSERT_NE(stubborn, nullptr) << net.error();
    // "ready" is printed after the trap is set. Without this wait SIGTERM could arrive first and
    // end the shell, and the SIGKILL expected below would not be seen.
    ASSERT_TRUE(WaitOutput(stubborn, "ready", 5000ms));
    st = stubborn->Stop(200ms);
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << st;
    EXPECT_TRUE(Gone(stubborn->pid()));
}

TEST(LanHarness, TeardownRemovesNamespacesProcessesAndFiles)
{
    LAN_REQUIRE();
    std::vector<std::string> made;
    std::string dir;
    pid_t pid = -1;
    {
        // The inner scope runs the destructor before the checks, so whatever they need is copied
        // out first. Nothing stops the sleep started here; teardown has to end it.
        Lan net(3);
        ASSERT_TRUE(net.ok()) << net.error();
        int seg = net.AddSegment("10.203.1");
        ASSERT_GE(net.AddHost(seg), 0) << net.error();
        ASSERT_TRUE(net.Route(0, seg)) << net.error();
        // Taken after AddHost and Route so that the added host and the router are in the list: 1 +
        // 3 + 1 + 1 = 6 names.
        made = net.Namespaces();
        dir = net.dir();
        lan::HostProcess *p = net.Start(1, "/bin/sleep", {"1000"});
        ASSERT_NE(p, nullptr) << net.error();
        pid = p->pid();
    }
    ASSERT_EQ(made.size(), 6u);  // bridge, four hosts, router
    std::string listed;
    ASSERT_EQ(lan::RunCommand({"ip", "netns", "list"}, {}, &listed), 0);
    for (const std::string &name : made)
        EXPECT_EQ(listed.find(name), std::string::npos) << name << " left behind";
    EXPECT_TRUE(Gone(pid));
    EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST(LanHarness, RouterJoinsSegmentsButNotTheirBroadcasts)
{
    LAN_REQUIRE();
    Lan net(1);
    ASSERT_TRUE(net.ok()) << net.error();
    int seg = net.AddSegment("10.203.1");
    int far = net.AddHost(seg);
    ASSERT_GE(far, 0) << net.error();
    ASSERT_TRUE(net.Route(0, seg)) << net.error();
    EXPECT_EQ(net.addr(far), "10.203.1.1");

    UdpProbe probe(net.ns(far), 2425);
    ASSERT_TRUE(probe.ok()) << probe.error();
    // The broadcast goes out before the direct datagram. Once "direct" has arrived, "everyone" has
    // had at least as long to come through, so a brief wait is enough to call it absent.
    ASSERT_TRUE(lan::SendUdp(net.ns(0), "255.255.255.255", 2425, "everyone"));
    ASSERT_TRUE(lan::SendUdp(net.ns(0), net.addr(far), 2425, "direct"));
    auto d = probe.WaitFor(Bytes("direct"), 2000ms);
    ASSERT_TRUE(d);
    // The source address is still host 0's own, so the router forwards without rewriting it.
    EXPECT_EQ(d->FromAddr(), net.addr(0));
    EXPECT_FALSE(probe.WaitFor(Bytes("everyone"), 200ms));
}

TEST(LanHarness, LossRuleDropsOnlyItsPortUntilCleared)
{
    LAN_REQUIRE();
    Lan net(2);
    ASSERT_TRUE(net.ok()) << net.error();
    UdpProbe service(net.ns(1), 2425), other(net.ns(1), 2426);
    ASSERT_TRUE(service.ok() && other.ok());

    ASSERT_TRUE(net.SetLoss(1, 100)) << net.error();
    ASSERT_TRUE(lan::SendUdp(net.ns(0), net.addr(1), 2425, "lost"));
    // Sent after "lost" to a port outside the rule: its arrival shows that the path works and that
    // the dropped datagram had its chance.
    ASSERT_TRUE(lan::SendUdp(net.ns(0), net.addr(1), 2426, "kept"));
    EXPECT_TRUE(other.WaitFor(Bytes("kept"), 2000ms));
    EXPECT_FALSE(service.WaitFor(Bytes("lost"), 200ms));

    // Partial loss: some of many datagrams pass and some do not.
    ASSERT_TRUE(net.SetLoss(1, 50)) << net.error();
    // At 50 percent about 100 of the 200 should pass. With independent drops, the chance that all
    // or none do is 2 in 2^200, so the loose bounds below do not make the test flaky.
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(lan::SendUdp(net.ns(0), net.addr(1), 2425, "n" + std::to_string(i)));
    // The marker follows the whole burst on the port without loss. Once it is in, the burst has
    // been sent, and the short sleep lets the service probe collect what is left.
    ASSERT_TRUE(lan::SendUdp(net.ns(0), net.addr(1), 2426, "mark"));
    ASSERT_TRUE(other.WaitFor(Bytes("mark"), 2000ms));
    std::this_thread::sleep_for(100ms);
    size_t passed = service.Received().size();
    EXPECT_GT(passed, 0u);
    EXPECT_LT(passed, 200u);

    ASSERT_TRUE(net.ClearLoss(1)) << net.error();
    ASSERT_TRUE(lan::SendUdp(net.ns(0), net.addr(1), 2425, "back"));
    EXPECT_TRUE(service.WaitFor(Bytes("back"), 2000ms));
}

// Run by the test below in a process of its own: brings up a LAN with a
// program on it, tells what it made, then dies the way BREMO_LAN_DIE says.
TEST(LanHarnessDeath, DISABLED_DiesHoldingALan)
{
    const char *how = getenv("BREMO_LAN_DIE");
    // Without the variable the test skips, so a run that includes disabled tests does not kill
    // itself here.
    if (!how) GTEST_SKIP() << "helper of LanHarness.CleanupSurvivesAbortAndKill";
    Lan net(2);
    lan::HostProcess *p = net.ok() ? net.Start(0, "/bin/sleep", {"1000"}) : nullptr;
    if (!p) {
        // No NS line is printed on this path, so the parent fails on its empty list and shows this
        // output as the reason.
        printf("ERROR %s\n", net.error().c_str());
        return;
    }
    printf("PID %d\nDIR %s\n", int(p->pid()), net.dir().c_str());
    for (const std::string &name : net.Namespaces()) printf("NS %s\n", name.c_str());
    // Output to a pipe is buffered, and SIGKILL leaves no chance to flush it. Without this call
    // the parent could miss the names it has to check.
    fflush(stdout);
    rlimit none{0, 0};
    // A core limit of zero keeps the deliberate abort from leaving a core file.
    setrlimit(RLIMIT_CORE, &none);
    if (std::string(how) == "abort") abort();
    raise(SIGKILL);
}

TEST(LanHarness, CleanupSurvivesAbortAndKill)
{
    LAN_REQUIRE();
    // Resolved here because env would look up /proc/self/exe in its own process and start itself
    // again.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    for (const char *how : {"abort", "kill"}) {
        SCOPED_TRACE(how);
        std::string out;
        // The status is not checked, as the helper is meant to die by a signal; the lines it
        // printed are what counts.
        lan::RunCommand({"env", std::string("BREMO_LAN_DIE=") + how, self,
                         "--gtest_filter=LanHarnessDeath.DISABLED_DiesHoldingALan",
                         "--gtest_also_run_disabled_tests"},
                        {}, &out);
        std::vector<std::string> made;
        pid_t pid = -1;
        std::string dir;
        for (const std::string &line : Lines(out)) {
            if (line.rfind("NS ", 0) == 0) made.push_back(line.substr(3));
            if (line.rfind("PID ", 0) == 0) pid = std::stoi(line.substr(4));
            if (line.rfind("DIR ", 0) == 0) dir = line.substr(4);
        }
        ASSERT_FALSE(made.empty()) << out;
        ASSERT_GT(pid, 0) << out;
        auto listed = [] { return lan::ListNetns(); };
        auto present = [&](const std::string &name) {
            auto all = listed();
            return std::find(all.begin(), all.end(), name) != all.end();
        };
        // Only SIGKILL needs the sweep; after an abort the namespaces must already be gone when
        // the helper has ended. Checking that they are present first shows that the sweep is what
        // removes them.
        if (std::string(how) == "kill") {
            // Nothing ran in the killed process: the next sweep removes its leftovers.
            for (const std::string &name : made) EXPECT_TRUE(present(name)) << name;
            lan::SweepStale();
            EXPECT_FALSE(std::filesystem::exists(dir));
        }
        for (const std::string &name : made) EXPECT_FALSE(present(name)) << name << " left behind";
        // The program's end may lag behind the helper's, so it is polled for up to 100 x 10 ms,
        // about one second.
        for (int i = 0; i < 100 && !Gone(pid); ++i) std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(Gone(pid)) << "its program outlived it";
    }
}
