// SPDX-License-Identifier: GPL-3.0-or-later
// Presence at scale against an in-process main window, each scenario once
// with every window closed and once with a send window open (under Xvfb when
// DISPLAY is set, see bench/presence_bench.sh), in rotating order:
//   refresh:  the list holds 5,000 peers, the user refreshes, and all 5,000
//             answer spread over 0-4095 ms as the answer delay spreads them;
//   announce: 500 peers send their entry at 1,550 per second;
//   removal:  OnlineList::RemoveAll at 1,000 and 10,000 peers, time per peer.
// "Open" means one send window, or as many as the third argument says.
// Each run checks what the program lists (hosts and the window's rows) and
// measures the main thread's CPU time; medians over the runs are printed.
//
// Opens sockets: run it inside a network namespace (bench/presence_bench.sh).
#include <QApplication>
#include <QPixmap>
#include <QWidget>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/mainwin.h"
#include "config/cfg.h"
#include "framework/tapp.h"
#include "framework/tdlg.h"
#include "msgwin/senddlg.h"
#include "platform/asyncsel.h"
#include "protocol/msgmng.h"
#include "benchapp.h"

namespace {

using benchapp::Median;
using benchapp::RunLoop;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double ThreadCpuMs() { return benchapp::ThreadCpuUs() / 1e3; }

double WallMs(Clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// Runs the event loop until done() holds or ms passed.
void RunUntil(const std::function<bool()> &done, int ms)
{
    auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (!done() && Clock::now() < until) RunLoop(5);
}

uint32_t PeerAddr(int i) { return htonl(0x7F000000u | uint32_t(1 + i / 250) << 8 | uint32_t(2 + i % 250)); }

std::string Answer(int32_t no, int peer, uint32_t command)
{
    char text[128];
    int n = snprintf(text, sizeof text, "1:%d:u%05d:PC%05d:%u:Peer %05d", no, peer, peer, command, peer);
    std::string s(text, size_t(n));
    s.push_back('\0');
    s += "Group";
    s.push_back('\0');
    return s;
}

// Datagrams from per-peer loopback source addresses to the window's port.
class Peers {
public:
    explicit Peers(int toPort) : to(loopback::Addr(loopback::Loopback(), uint16_t(toPort)))
    {
        fd = loopback::BoundSocket(SOCK_DGRAM, INADDR_ANY);
    }
    ~Peers() { close(fd); }
    void Send(int peer, uint32_t command)
    {
        std::string bytes = Answer(no++, peer, command);
        SendFromAddress(fd, to, PeerAddr(peer), bytes.data(), bytes.size());
    }

private:
    sockaddr_in to;
    int fd = -1;
    int32_t no = 1;
};

struct Window {
    std::unique_ptr<MainWin> win;
    int port = 0;
    SendDlg *send = nullptr;

    // Peers other than this program itself (which may hear its own entry).
    bool SelfListed() const
    {
        return win->GetHosts()->Search(HostList::NAME_KEY, win->GetMsgMng()->GetLocalHost()) != nullptr;
    }
    int Listed() const { return win->GetHosts()->HostCnt() - SelfListed(); }
    int Rows() const { return send ? send->RowCount() - SelfListed() : -1; }
};

int g_sendWindows = 1;

Window Open(bool withSendWindow)
{
    Window w;
    w.port = loopback::FreePort();
    w.win = std::make_unique<MainWin>(0, w.port, false);
    if (!w.win->IsAvailable()) return w;
    Cfg *cfg = w.win->GetCfg();
    cfg->DelayTime = 0;
    cfg->ExtendEntry = 0;
    cfg->NoBeep = 1;
    if (!w.win->Create("tavok_bench", "Bremo", WS_OVERLAPPEDWINDOW)) return w;
    RunLoop(50);
    if (withSendWindow) {
        for (int i = 0; i < g_sendWindows; i++) w.win->OpenSendDlg();
        w.send = static_cast<SendDlg *>(ListDlg::FromNode(w.win->GetSendList()->First()));
        RunLoop(200);  // mapped and painted once
    }
    return w;
}

// Lists count peers, paced so that nothing is lost.
bool Populate(Window &w, int count)
{
    Peers peers(w.port);
    for (int i = 0; i < count; i++) {
        peers.Send(i, CMD_ANSWER_ENTRY);
        if (i % 200 == 199) RunUntil([&] { return w.Listed() >= i + 1; }, 2000);
    }
    RunUntil([&] { return w.Listed() >= count; }, 5000);
    return w.Listed() == count;
}

struct Result {
    int listed = 0, rows = 0;
    double cpuMs = 0, wallMs = 0;
};

// Peer who[i] sends command at start + at[i] from a second thread while the
// loop runs here; then what the window lists goes into r.
void SendOnSchedule(Window &w, const std::vector<int> &who, const std::vector<std::chrono::microseconds> &at,
                    uint32_t command, Clock::time_point start, Result *r)
{
    std::atomic<bool> done{false};
    std::thread sender([&] {
        Peers p(w.port);
        for (size_t i = 0; i < who.size(); i++) {
            std::this_thread::sleep_until(start + at[i]);
            p.Send(who[i], command);
        }
        done = true;
    });
    RunUntil([&] { return done.load(); }, 10000);
    sender.join();
    // The send windows' rows follow the list in batches (MainWin::kRowBatchGapMs).
    RunUntil([&] { return w.Listed() >= int(who.size()) && (!w.send || w.Rows() >= w.Listed()); }, 1000);
    r->wallMs = WallMs(start);
    r->listed = w.Listed();
    r->rows = w.Rows();
}

// The list holds peers; refresh empties it and every peer answers at its
// random delay within 0-4095 ms.
Result Refresh(bool withSendWindow, int peers)
{
    Result r;
    Window w = Open(withSendWindow);
    if (!w.win || !Populate(w, peers)) {
        fprintf(stderr, "refresh: could not list %d peers first\n", peers);
        return r;
    }
    w.win->GetPresence()->ShiftClockForTest(60);  // the previous refresh lies long behind
    std::vector<int> delays(static_cast<size_t>(peers));
    std::mt19937 rng(static_cast<unsigned>(peers));
    for (int &d : delays) d = int(rng() & 4095);
    std::vector<int> order(static_cast<size_t>(peers));
    for (int i = 0; i < peers; i++) order[size_t(i)] = i;
    std::sort(order.begin(), order.end(),
              [&](int a, int b) { return delays[size_t(a)] < delays[size_t(b)]; });

    double cpu0 = ThreadCpuMs();
    auto start = Clock::now();
    w.win->SendMessage(WM_REFRESH_HOSTS, 0);
    std::vector<std::chrono::microseconds> at;
    for (int i : order) at.push_back(std::chrono::milliseconds(delays[size_t(i)]));
    SendOnSchedule(w, order, at, CMD_ANSWER_ENTRY, start, &r);
    r.cpuMs = ThreadCpuMs() - cpu0;
    // A picture of the filled window for a person, when asked for.
    if (const char *dir = getenv("BREMO_SHOT_DIR"); dir && w.send) {
        RunLoop(100);
        w.send->Handle()->grab().save(QString(dir) + "/presence_refresh_open.png");
    }
    return r;
}

// Peers enter at a fixed rate.
Result Announce(bool withSendWindow, int peers, int perSecond)
{
    Result r;
    Window w = Open(withSendWindow);
    if (!w.win) return r;
    double cpu0 = ThreadCpuMs();
    auto start = Clock::now();
    std::vector<int> who;
    std::vector<std::chrono::microseconds> at;
    for (int i = 0; i < peers; i++) {
        who.push_back(i);
        at.push_back(std::chrono::microseconds(int64_t(i) * 1000000 / perSecond));
    }
    SendOnSchedule(w, who, at, CMD_ENTRY, start, &r);
    r.cpuMs = ThreadCpuMs() - cpu0;
    return r;
}

// Time of OnlineList::RemoveAll with peers listed; the lists must be empty after.
Result Removal(bool withSendWindow, int peers)
{
    Result r;
    Window w = Open(withSendWindow);
    if (!w.win || !Populate(w, peers)) {
        fprintf(stderr, "removal: could not list %d peers first\n", peers);
        r.listed = -1;  // counts as wrong, not as an empty list
        return r;
    }
    RunLoop(100);
    double cpu0 = ThreadCpuMs();
    auto start = Clock::now();
    w.win->GetPresence()->Online()->RemoveAll();
    r.wallMs = WallMs(start);
    r.cpuMs = ThreadCpuMs() - cpu0;
    r.listed = w.Listed();
    r.rows = w.Rows();
    RunLoop(50);  // the repaint after it
    return r;
}

struct Series {
    std::vector<double> cpu, wall;
    std::vector<int> listed, rows;
    void Add(const Result &r)
    {
        cpu.push_back(r.cpuMs);
        wall.push_back(r.wallMs);
        listed.push_back(r.listed);
        rows.push_back(r.rows);
    }
    std::string Listed() const
    {
        std::string s;
        for (size_t i = 0; i < listed.size(); i++) {
            s += (i ? " " : "") + std::to_string(listed[i]);
            if (rows[i] >= 0) s += "/" + std::to_string(rows[i]);
        }
        return s;
    }
    bool AllEqual(int want, bool window) const
    {
        for (size_t i = 0; i < listed.size(); i++)
            if (listed[i] != want || (window && rows[i] != want)) return false;
        return true;
    }
};

}  // namespace

int main(int argc, char **argv)
{
    benchapp::App app(argc, argv, "bench/presence_bench.sh");
    int runs = argc > 1 ? atoi(argv[1]) : 5;
    if (argc > 3) g_sendWindows = std::max(1, atoi(argv[3]));
    printf("platform %s, %d runs, order rotated per run, %d send window(s) when open\n", app.Platform(), runs,
           g_sendWindows);

    bool ok = true;
    // Closed first in even runs, open first in odd ones.
    auto pair = [&](const char *name, int want, const std::function<Result(bool)> &one, int perPeer) {
        Series s[2];
        for (int run = 0; run < runs; run++) {
            for (int k = 0; k < 2; k++) {
                bool open = (k + run) % 2 == 1;
                s[open].Add(one(open));
            }
        }
        for (int open = 0; open < 2; open++) {
            bool exact = s[open].AllEqual(want, open);
            ok = ok && exact;
            double div = perPeer ? perPeer / 1000.0 : 1;  // microseconds per peer when per peer
            printf("%-30s %-6s listed %s (want %d%s)  cpu %8.2f %s  wall %8.2f %s\n", name,
                   open ? "open" : "closed", s[open].Listed().c_str(), want, exact ? "" : ", WRONG",
                   Median(s[open].cpu) / div, perPeer ? "us/peer" : "ms", Median(s[open].wall) / div,
                   perPeer ? "us/peer" : "ms");
        }
        double c = Median(s[0].cpu), o = Median(s[1].cpu);
        printf("%-30s cpu open/closed %.2f\n", name, c > 0 ? o / c : 0.0);
    };
    const char *only = argc > 2 ? argv[2] : "";
    auto wanted = [&](const char *what) { return !*only || strcmp(only, what) == 0; };
    if (wanted("refresh"))
        pair(
            "refresh, 5000 answering", 5000, [](bool open) { return Refresh(open, 5000); }, 0);
    if (wanted("announce"))
        pair(
            "announce, 500 at 1550/s", 500, [](bool open) { return Announce(open, 500, 1550); }, 0);
    if (wanted("removal")) {
        pair(
            "RemoveAllHosts 1000", 0, [](bool open) { return Removal(open, 1000); }, 1000);
        pair(
            "RemoveAllHosts 10000", 0, [](bool open) { return Removal(open, 10000); }, 10000);
    }
    return ok ? 0 : 1;
}
