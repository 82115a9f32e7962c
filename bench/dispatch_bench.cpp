// SPDX-License-Identifier: GPL-3.0-or-later
// Packet dispatch cost: several sender threads flood an in-process main
// window, unthrottled, with presence datagrams from 5,000 distinct
// identities (each its own loopback address) whose status and nickname
// change with every datagram, so each one is a real update that moves the
// peer's row (argument "status": only the absence changes, the rows stay;
// "none": repeats). Three receivers take the same flood in rotating order:
//   bare    a poll and recvfrom loop (the reference);
//   closed  the main window with no other window;
//   open    the main window with a send window open (a real mapped window
//           when DISPLAY is set, see bench/presence_bench.sh).
// Per receiver: the main thread's CPU time per datagram it took, the share
// the kernel dropped for want of room in the socket, and a check of what it
// listed. Medians over the runs, ratios against the bare loop.
//
// Opens sockets: run it inside a network namespace (bench/dispatch_bench.sh).
#include <QApplication>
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
#include <fstream>
#include <sstream>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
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
using benchapp::ThreadCpuUs;
using Clock = std::chrono::steady_clock;

constexpr int kIdentities = 5000;
constexpr int kSenders = 3;

uint32_t IdentityAddr(int i)
{
    return htonl(0x7F000000u | uint32_t(1 + i / 250) << 8 | uint32_t(2 + i % 250));
}

// What changes from one datagram of an identity to its next.
enum Change {
    CHANGE_MOVING,
    CHANGE_STATUS,
    CHANGE_NONE
};
Change g_change = CHANGE_MOVING;

// Visit k of identity i. Moving: absence and nickname flip, so the row moves
// in the sorted list; status: only the absence flips; none: repeats. The
// settling round (visit 0 with the final nickname) is the same for all.
std::string Wire(int32_t no, int identity, int visit, Change change = g_change)
{
    bool away = change != CHANGE_NONE && visit % 2;
    bool renamed = change == CHANGE_MOVING && visit % 2;
    uint32_t command = CMD_ANSWER_ENTRY | (away ? OPT_ABSENCE : 0);
    char text[128];
    int n = snprintf(text, sizeof text, "1:%d:u%05d:BENCH%05d:%u:Nick %c %05d", no, identity, identity,
                     command, renamed ? 'B' : 'A', identity);
    std::string s(text, size_t(n));
    s.push_back('\0');
    s += "Group";
    s.push_back('\0');
    return s;
}

// Datagrams the kernel dropped for want of room in a receive buffer, in
// this network namespace (one receiver runs at a time).
long KernelDrops(int)
{
    std::ifstream in("/proc/net/snmp");
    std::string names, values;
    while (std::getline(in, names) && std::getline(in, values)) {
        if (names.rfind("Udp:", 0) != 0) continue;
        std::istringstream n(names), v(values);
        std::string name, value;
        while (n >> name && v >> value)
            if (name == "RcvbufErrors") return atol(value.c_str());
    }
    return -1;
}

// Sends packets datagrams to port as fast as the threads can, identities
// split between them; returns the number sent.
long Flood(int port, long packets)
{
    std::atomic<long> sent{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kSenders; t++) {
        threads.emplace_back([&, t] {
            int fd = loopback::BoundSocket(SOCK_DGRAM, INADDR_ANY);
            sockaddr_in to = loopback::Addr(loopback::Loopback(), uint16_t(port));
            // Built before the clock runs: the senders only send.
            std::vector<std::string> wires;
            for (int id = t; id < kIdentities; id += kSenders)
                for (int visit = 0; visit < 2; visit++) wires.push_back(Wire(1 + visit, id, visit));
            long mine = packets / kSenders, done = 0;
            int ids = int(wires.size() / 2);
            for (long i = 0; i < mine; i++) {
                int slot = int(i % ids), visit = int((i / ids) % 2);
                const std::string &w = wires[size_t(slot * 2 + visit)];
                if (SendFromAddress(fd, to, IdentityAddr(t + slot * kSenders), w.data(), w.size()) > 0)
                    done++;
            }
            close(fd);
            sent += done;
        });
    }
    for (std::thread &th : threads) th.join();
    return sent;
}

bool Queued(int fd)
{
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 && n > 0;
}

struct Result {
    long sent = 0, taken = 0;
    double cpuUs = 0;
    bool verified = false;
    std::string note;
};

// Runs the flood from a second thread while receive(done) runs here.
void FloodWhile(int port, long packets, Result *r, const std::function<void(std::atomic<bool> &)> &receive)
{
    std::atomic<bool> done{false};
    long drops0 = KernelDrops(port);
    double cpu0 = ThreadCpuUs();
    std::thread sender([&] {
        r->sent = Flood(port, packets);
        done = true;
    });
    receive(done);
    sender.join();
    r->cpuUs = ThreadCpuUs() - cpu0;
    r->taken = r->sent - (KernelDrops(port) - drops0);
}

Result Bare(long packets)
{
    Result r;
    int fd = loopback::BoundSocket(SOCK_DGRAM, loopback::Loopback());
    int size = 2 * 1024 * 1024;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);  // as the program asks
    int port = loopback::LocalPort(fd);
    long got = 0;
    FloodWhile(port, packets, &r, [&](std::atomic<bool> &done) {
        char buf[MAX_UDPBUF];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 5) <= 0) {
                if (done) break;
                continue;
            }
            for (;;) {
                ssize_t n = recv(fd, buf, sizeof buf - 1, MSG_DONTWAIT);
                if (n < 0) break;
                got++;
            }
        }
    });
    close(fd);
    r.verified = got == r.taken;
    if (!r.verified) r.note = "read " + std::to_string(got) + ", kernel says " + std::to_string(r.taken);
    return r;
}

// After the flood, every identity says once more who it is (visit 0), paced
// so that nothing is lost: the window must then list each exactly so.
void Settle(int port, int fd)
{
    int out = loopback::BoundSocket(SOCK_DGRAM, INADDR_ANY);
    sockaddr_in to = loopback::Addr(loopback::Loopback(), uint16_t(port));
    for (int i = 0; i < kIdentities; i++) {
        std::string w = Wire(100, i, 0, CHANGE_NONE);
        SendFromAddress(out, to, IdentityAddr(i), w.data(), w.size());
        if (i % 100 == 99) do
                RunLoop(2);
            while (Queued(fd));
    }
    do RunLoop(5);
    while (Queued(fd));
    close(out);
}

Result Dispatch(long packets, bool withSendWindow)
{
    Result r;
    int port = loopback::FreePort();
    auto win = std::make_unique<MainWin>(0, port, false);
    if (!win->IsAvailable()) return r;
    Cfg *cfg = win->GetCfg();
    cfg->DelayTime = 0;
    cfg->ExtendEntry = 0;
    cfg->NoBeep = 1;
    if (!win->Create("tavok_bench", "Bremo", WS_OVERLAPPEDWINDOW)) return r;
    SendDlg *send = nullptr;
    if (withSendWindow) {
        win->OpenSendDlg();
        send = static_cast<SendDlg *>(ListDlg::FromNode(win->GetSendList()->First()));
    }
    RunLoop(200);
    int fd = win->GetMsgMng()->GetUdpSocket();
    FloodWhile(port, packets, &r, [&](std::atomic<bool> &done) {
        while (!done || Queued(fd)) RunLoop(5);
    });
    RunLoop(100);  // the last repaint
    Settle(port, fd);
    const HostIdent *self = win->GetMsgMng()->GetLocalHost();
    int own = win->GetHosts()->Search(HostList::NAME_KEY, self) ? 1 : 0;
    int listed = win->GetHosts()->HostCnt() - own;
    int rows = send ? send->RowCount() - own : listed;
    int stale = 0;
    for (int i = 0; Host *host = win->GetHosts()->GetHost(i); i++) {
        if (host == win->GetHosts()->Search(HostList::NAME_KEY, self)) continue;
        char want[64];
        snprintf(want, sizeof want, "Nick A %s", host->hostSub.UserName + 1);
        if (strcmp(host->NickName, want) != 0 || (host->hostStatus & OPT_ABSENCE)) stale++;
    }
    r.verified = listed == kIdentities && rows == listed && stale == 0;
    if (!r.verified)
        r.note = "listed " + std::to_string(listed) + ", rows " + std::to_string(rows) + ", stale " +
            std::to_string(stale);
    return r;
}

}  // namespace

int main(int argc, char **argv)
{
    benchapp::App app(argc, argv, "bench/dispatch_bench.sh");
    long packets = argc > 1 ? atol(argv[1]) : 150000;
    int runs = argc > 2 ? atoi(argv[2]) : 5;
    const char *change = argc > 3 ? argv[3] : "moving";
    g_change = strcmp(change, "status") == 0 ? CHANGE_STATUS
        : strcmp(change, "none") == 0        ? CHANGE_NONE
                                             : CHANGE_MOVING;

    const char *only = argc > 4 ? argv[4] : "";  // one receiver alone, for a profiler
    const char *names[3] = {"bare", "closed", "open"};
    std::vector<double> perDatagram[3], lossPct[3];
    bool ok = true;
    for (int run = 0; run < runs; run++) {
        for (int k = 0; k < 3; k++) {
            int m = (k + run) % 3;
            if (*only && strcmp(only, names[m]) != 0) continue;
            Result r = m == 0 ? Bare(packets) : Dispatch(packets, m == 2);
            if (!r.verified || r.taken <= 0) {
                ok = false;
                fprintf(stderr, "run %d %s: output wrong: %s\n", run, names[m], r.note.c_str());
            }
            printf("run %d %-6s sent %ld, taken %ld, cpu %.0f us\n", run, names[m], r.sent, r.taken, r.cpuUs);
            perDatagram[m].push_back(r.taken > 0 ? r.cpuUs / double(r.taken) : 0);
            lossPct[m].push_back(r.sent > 0 ? 100.0 * double(r.sent - r.taken) / double(r.sent) : 0);
        }
    }
    printf("platform %s; %ld datagrams per run from %d senders, %d identities, changes: %s; %d runs\n",
           app.Platform(), packets, kSenders, kIdentities, change, runs);
    double bare = Median(perDatagram[0]);
    for (int m = 0; m < 3; m++) {
        double cpu = Median(perDatagram[m]);
        printf("%-7s cpu %7.2f us/datagram (x%.2f of bare)   dropped by the kernel %5.1f %%\n", names[m], cpu,
               bare > 0 ? cpu / bare : 0.0, Median(lossPct[m]));
    }
    return ok ? 0 : 1;
}
