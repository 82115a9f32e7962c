// SPDX-License-Identifier: GPL-3.0-or-later
// Memory of unread receive windows: an in-process main window gets 100
// messages from 100 peers; RSS is read with no window, with the 100 windows
// made but held back (NoPopup), and with all of them shown. Under Xvfb (see
// bench/presence_bench.sh) the shown windows are real mapped windows.
//
// Opens sockets: run it inside a network namespace.
#include <QApplication>
#include <QWidget>
#include <QEventLoop>
#include <QTimer>
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/mainwin.h"
#include "config/cfg.h"
#include "framework/tapp.h"
#include "framework/tdlg.h"
#include "platform/asyncsel.h"
#include "protocol/msgmng.h"
#include "benchapp.h"

namespace {

using benchapp::RunLoop;

constexpr int kWindows = 100;

long StatusKb(const char *field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    size_t n = strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0) return atol(line.c_str() + n + 1);
    return -1;
}

int Windows(MainWin *win)
{
    int n = 0;
    for (TListNode *node = win->GetRecvList()->First(); node; node = win->GetRecvList()->Next(node)) n++;
    return n;
}

// Resident memory once the loop settled: in all, and its heap, file-backed
// and shared parts (the X server's shared images are the last).
struct Rss {
    long all = 0, anon = 0, file = 0, shmem = 0;
};

Rss SettledRss()
{
    RunLoop(300);
    malloc_trim(0);
    return {StatusKb("VmRSS:"), StatusKb("RssAnon:"), StatusKb("RssFile:"), StatusKb("RssShmem:")};
}

void PrintPerWindow(const char *what, const Rss &from, const Rss &to)
{
    auto per = [](long a, long b) { return double(b - a) / kWindows; };
    printf("per window %-10s %6.1f KB (heap %.1f, files %.1f, shared %.1f)\n", what, per(from.all, to.all),
           per(from.anon, to.anon), per(from.file, to.file), per(from.shmem, to.shmem));
}

}  // namespace

int main(int argc, char **argv)
{
    benchapp::App app(argc, argv, "bench/presence_bench.sh");
    int port = loopback::FreePort();
    auto win = std::make_unique<MainWin>(0, port, false);
    if (!win->IsAvailable()) return 1;
    Cfg *cfg = win->GetCfg();
    cfg->DelayTime = 0;
    cfg->ExtendEntry = 0;
    cfg->NoBeep = 1;
    cfg->NoPopup = 1;  // made, held back until shown below
    if (!win->Create("tavok_bench", "Bremo", WS_OVERLAPPEDWINDOW)) return 1;
    Rss before = SettledRss();

    int fd = loopback::BoundSocket(SOCK_DGRAM, INADDR_ANY);
    sockaddr_in to = loopback::Addr(loopback::Loopback(), uint16_t(port));
    for (int i = 0; i < kWindows; i++) {
        char text[160];
        int n = snprintf(text, sizeof text, "1:%d:u%03d:PC%03d:%u:Hello %d, a message that waits to be read.",
                         100 + i, i, i, CMD_SEND_MSG, i);
        uint32_t src = htonl(0x7F000100u + uint32_t(i + 2));
        SendFromAddress(fd, to, src, text, size_t(n) + 1);
        RunLoop(5);
    }
    close(fd);
    RunLoop(200);
    int made = Windows(win.get());
    Rss held = SettledRss();
    win->ShowPendingRecv();
    Rss shown = SettledRss();
    printf("platform %s, %d receive windows (%d made)\n", app.Platform(), kWindows, made);
    printf("RSS no window %ld KB, %d held back %ld KB, %d shown %ld KB\n", before.all, made, held.all, made,
           shown.all);
    PrintPerWindow("held back", before, held);
    PrintPerWindow("shown", before, shown);
    if (TListNode *node = win->GetRecvList()->First()) {
        QWidget *w = ListDlg::FromNode(node)->Handle();
        const qreal dpr = w->devicePixelRatioF();
        printf("a shown window is %dx%d: its back buffer alone is %.1f KB\n", w->width(), w->height(),
               w->width() * dpr * w->height() * dpr * 4 / 1024.0);
    }
    return made == kWindows ? 0 : 1;
}
