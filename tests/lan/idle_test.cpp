// SPDX-License-Identifier: GPL-3.0-or-later
// An idle copy sleeps: once its start-up has settled, nothing wakes it while
// nothing happens on the LAN (no timer, no polling for a tray host), on the
// offscreen platform and on a real X server with and without a tray host.
// Wake-ups are the voluntary context switches of all its threads (/proc).
#include "lan/guidriver.h"
#include "lan/tavokpeer.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

using namespace tavokpeer;
using lan::Lan;
using lan::UdpProbe;

namespace {

struct Usage {
    long wakeups = 0;  // voluntary context switches, summed over the threads
    double cpu = 0;  // user + system seconds
    bool ok = false;
};

long FieldOf(const std::string &path, const std::string &key)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return atol(line.c_str() + key.size());
    return -1;
}

Usage UsageOf(pid_t pid)
{
    Usage u;
    std::string base = "/proc/" + std::to_string(pid);
    std::error_code ec;
    for (const auto &t : std::filesystem::directory_iterator(base + "/task", ec)) {
        long n = FieldOf(t.path().string() + "/status", "voluntary_ctxt_switches:");
        if (n > 0) u.wakeups += n;
    }
    std::ifstream stat(base + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    size_t close = text.rfind(')');
    if (ec || close == std::string::npos) return u;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    unsigned long utime = 0, stime = 0;
    // Fields after the name: state is the 3rd of the line, utime the 14th.
    for (int i = 3; i <= 15 && rest >> field; i++) {
        if (i == 14) utime = std::stoul(field);
        if (i == 15) stime = std::stoul(field);
    }
    u.cpu = double(utime + stime) / double(sysconf(_SC_CLK_TCK));
    u.ok = true;
    return u;
}

// Waits until a copy has done nothing for quiet and is at least age old,
// at most limit.
bool Settle(pid_t pid, lan::Clock::time_point started, lan::Ms age, lan::Ms quiet, lan::Ms limit)
{
    auto until = lan::Clock::now() + limit;
    long last = UsageOf(pid).wakeups;
    auto since = lan::Clock::now();
    while (lan::Clock::now() < until) {
        std::this_thread::sleep_for(250ms);
        long now = UsageOf(pid).wakeups;
        if (now != last) {
            last = now;
            since = lan::Clock::now();
        } else if (lan::Clock::now() - since >= quiet && lan::Clock::now() - started >= age) {
            return true;
        }
    }
    return false;
}

bool Installed(const char *program) { return access(program, X_OK) == 0; }

TEST(LanIdle, SettledCopiesAreNotWokenForThirtySeconds)
{
    TAVOK_REQUIRE();
    if (!Installed("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    // Host 0 offscreen, host 1 on an X server without a tray, host 3 on one
    // with a tray host; host 2 asks.
    Lan net(4);
    ASSERT_TRUE(net.ok()) << net.error();
    UdpProbe asker(net.ns(2), 0);
    ASSERT_TRUE(asker.ok()) << asker.error();

    struct Copy {
        const char *name;
        int host;
        bool x, tray;
        std::string display;
        std::shared_ptr<gui::Display> server;
        lan::HostProcess *proc = nullptr;
        Usage start = {};
    };
    std::vector<Copy> copies = {{"offscreen", 0, false, false, {}}, {"xcb", 1, true, false, {}}};
    if (Installed("/usr/bin/trayer"))
        copies.push_back({"xcb+tray", 3, true, true, {}});
    else
        printf("trayer is not installed: the tray case is left out\n");

    auto started = lan::Clock::now();
    for (Copy &c : copies) {
        lan::ProcOptions opt;
        opt.env["QT_QPA_PLATFORM"] = c.x ? "xcb" : "offscreen";
        if (c.x) {
            // The window driver's server claims its display number against other servers.
            c.server = std::make_shared<gui::Display>(net, c.host, "800x600x24");
            ASSERT_TRUE(c.server->ok()) << c.server->error();
            c.display = c.server->name();
            opt.env["DISPLAY"] = c.display;
        }
        if (c.tray) {
            ASSERT_TRUE(net.Start(c.host, "/usr/bin/trayer", {"--edge", "top", "--height", "24"}, opt));
            std::this_thread::sleep_for(500ms);
        }
        c.proc = net.Start(c.host, TAVOK_BIN, {}, opt);
        ASSERT_TRUE(c.proc);
    }
    for (Copy &c : copies) {
        bool answered = false;
        for (int tries = 0; tries < 100 && !answered && c.proc->Running(); tries++) {
            asker.SendTo(net.addr(c.host), 2425, Wire(1000 + tries, "ready", "PROBE", CMD_GET_INFO));
            answered = bool(WaitPacket(asker, CMD_SEND_INFO, net.addr(c.host), 100ms));
        }
        ASSERT_TRUE(answered) << c.name << ": " << c.proc->Stderr();
    }
    // Once-only work after the start: the repeated entry at 5 s, and Qt's
    // pixmap cache ageing the icons drawn at start 30 s later.
    for (Copy &c : copies)
        ASSERT_TRUE(Settle(c.proc->pid(), started, 32s, 6s, 45s)) << c.name << " never settles";
    // The X cases are in the mode they are named for: the window-mode window
    // shows only where no tray host runs.
    for (Copy &c : copies) {
        if (!c.x || !Installed("/usr/bin/xdotool")) continue;
        std::string out;
        net.Exec(
            c.host,
            {"env", "DISPLAY=" + c.display, "xdotool", "search", "--onlyvisible", "--name", "^Bremo \\("},
            &out);
        EXPECT_EQ(out.empty(), c.tray) << c.name << ": " << out;
    }

    for (Copy &c : copies) c.start = UsageOf(c.proc->pid());
    std::this_thread::sleep_for(30s);
    for (Copy &c : copies) {
        Usage end = UsageOf(c.proc->pid());
        ASSERT_TRUE(c.start.ok && end.ok) << c.name;
        long wakeups = end.wakeups - c.start.wakeups;
        double cpu = end.cpu - c.start.cpu;
        printf("idle %s: %ld wake-ups, %.2f s CPU in 30 s\n", c.name, wakeups, cpu);
        RecordProperty(std::string(c.name) + "_wakeups", int(wakeups));
        // Nothing is due. Any timer of 15 s or less would wake it twice or
        // more (the former 2 s tray poll: 15); one allows for a stray event.
        EXPECT_LE(wakeups, 1) << c.name;
        EXPECT_TRUE(c.proc->Running()) << c.name;
    }
}

}  // namespace
