// SPDX-License-Identifier: GPL-3.0-or-later
// Opening a send window over 20,000 listed peers (10,000 as well), in the
// normal order and in the reversed one (listdlg::SORT_ALLREV: every row the window
// inserts goes to the front), alternating which comes first from run to run.
// Each open is timed from the call to the first idle pass of the event loop
// after it (layout included); the main thread's CPU time and the wall time
// are reported as median and slowest, with the ratio reversed / normal.
// Each open checks that every peer got its row.
//
// Opens sockets: run it inside a network namespace
// (bash bench/presence_bench.sh build sendwin_bench [runs]).
#include <QCoreApplication>
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/mainwin.h"
#include "config/cfg.h"
#include "framework/tapp.h"
#include "framework/tdlg.h"
#include "msgwin/senddlg.h"
#include "msgwin/sortdlg.h"
#include "benchapp.h"

namespace {

using benchapp::Median;
using Clock = std::chrono::steady_clock;

struct Sample {
    double cpuMs, wallMs;
};

// Lists peers from..to-1 in the main window's host list directly.
void ListPeers(MainWin *win, int from, int to)
{
    for (int k = from; k < to; k++) {
        auto *h = new Host;
        snprintf(h->hostSub.UserName, MAX_NAMEBUF, "user%05d", k);
        snprintf(h->hostSub.HostName, MAX_NAMEBUF, "pc%03d", k % 500);
        snprintf(h->NickName, MAX_NAMEBUF, "Peer %05d", k);
        snprintf(h->GroupName, MAX_NAMEBUF, "group%02d", k % 40);
        h->hostSub.IPAddr = htonl(0x0A000000u + uint32_t(k) + 1);
        h->hostSub.PortNo = htons(2425);
        h->Priority = 10;
        if (!win->GetHosts()->AddHost(h)) delete h;
    }
}

// One open and close; false when the rows are not every peer.
bool OpenOnce(MainWin *win, int peers, Sample *s)
{
    double cpu0 = benchapp::ThreadCpuUs();
    auto t0 = Clock::now();
    win->OpenSendDlg();
    QCoreApplication::processEvents();
    s->wallMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    s->cpuMs = (benchapp::ThreadCpuUs() - cpu0) / 1e3;
    auto *dlg = static_cast<SendDlg *>(ListDlg::FromNode(win->GetSendList()->First()));
    bool ok = dlg && dlg->RowCount() == peers;
    SendMessage(win->Handle(), WM_DELETE_SEND, 0, LPARAM(intptr_t(static_cast<ListDlg *>(dlg))));
    QCoreApplication::processEvents();
    return ok;
}

double Slowest(const std::vector<double> &v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

}  // namespace

int main(int argc, char **argv)
{
    benchapp::App app(argc, argv, "bench/presence_bench.sh");
    int runs = argc > 1 ? atoi(argv[1]) : 7;
    printf("platform %s, %d runs, order alternating per run\n", app.Platform(), runs);
    MainWin win(0, loopback::FreePort(), false);
    if (!win.IsAvailable() || !win.Create("tavok_bench", "Bremo", WS_OVERLAPPEDWINDOW)) return 1;
    Cfg *cfg = win.GetCfg();
    bool ok = true;
    int listed = 0;
    for (int peers : {10000, 20000}) {
        ListPeers(&win, listed, peers);
        listed = win.GetHosts()->HostCnt();
        std::vector<double> cpu[2], wall[2];
        for (int run = 0; run < runs; run++) {
            for (int k = 0; k < 2; k++) {
                int reversed = (k + run) % 2;
                cfg->Sort = reversed ? cfg->Sort | listdlg::SORT_ALLREV : cfg->Sort & ~listdlg::SORT_ALLREV;
                Sample s{};
                ok = OpenOnce(&win, listed, &s) && ok;
                cpu[reversed].push_back(s.cpuMs);
                wall[reversed].push_back(s.wallMs);
            }
        }
        for (int reversed = 0; reversed < 2; reversed++)
            printf("%6d peers %-8s cpu median %7.1f ms slowest %7.1f   wall median %7.1f ms slowest %7.1f\n",
                   listed, reversed ? "reversed" : "normal", Median(cpu[reversed]), Slowest(cpu[reversed]),
                   Median(wall[reversed]), Slowest(wall[reversed]));
        printf("%6d peers reversed / normal: cpu %.2f  wall %.2f\n", listed, Median(cpu[1]) / Median(cpu[0]),
               Median(wall[1]) / Median(wall[0]));
    }
    if (!ok) printf("WRONG: a window did not list every peer\n");
    return ok ? 0 : 1;
}
