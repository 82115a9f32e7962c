// SPDX-License-Identifier: GPL-3.0-or-later
// Memory of unread receive windows: an in-process main window gets 100
// messages from 100 peers; RSS is read with no window, with the 100 windows
// made but held back (NoPopup), and with all of them shown. Under Xvfb (see
// bench/presence_bench.sh) the shown windows are real mapped windows.
//
// Opens sockets: run it inside a network namespace.
#include <QApplication>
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

long SettledRssKb()
{
    RunLoop(300);
    malloc_trim(0);
    return StatusKb("VmRSS:");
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
    long before = SettledRssKb();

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
    long held = SettledRssKb();
    win->ShowPendingRecv();
    long shown = SettledRssKb();
    printf("platform %s, %d receive windows (%d made)\n", app.Platform(), kWindows, made);
    printf("RSS no window %ld KB, %d held back %ld KB, %d shown %ld KB\n", before, made, held, made, shown);
    printf("per window: held back %.1f KB, shown %.1f KB\n", double(held - before) / kWindows,
           double(shown - before) / kWindows);
    return made == kWindows ? 0 : 1;
}
