// SPDX-License-Identifier: GPL-3.0-or-later
// Drives the main window's packet handlers with datagrams, a clock that jumps
// and timers that fire on demand; no socket is opened (whatever the window
// sends is checked and dropped). An input is a run of frames:
//   ctl (1 byte), source address low byte (1), length (2, little-endian), datagram.
// ctl bits 0-2 move the engine clock on after the datagram until a timer is
// due (1 list fetch, 2 its retry, 3 extended entry, 4 entry answers), bits 3-5
// move the presence clock on by 5 s steps, bit 6 starts a list fetch first,
// bit 7 a refresh.
#include <QApplication>
#include <arpa/inet.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

#include "app/mainwin.h"
#include "config/cfg.h"
#include "framework/tapp.h"
#include "framework/tdlg.h"
#include "framework/usermsg.h"
#include "platform/report.h"
#include "platform/regstore.h"
#include "protocol/msgmng.h"
#include "protocol/packet.h"
#include "support/manualclock.h"

#include "fuzzinput.h"

namespace {

using fuzzinput::Check;

class FuzzApp : public TApp {
public:
    FuzzApp() : TApp(nullptr, "", SW_SHOWDEFAULT) {}
    void CreateMainWindow() override {}
};

QApplication *g_qt = nullptr;
FuzzApp *g_app = nullptr;
MainWin *g_win = nullptr;
Cfg *g_cfg = nullptr;
ManualClock *g_clock = nullptr;

// Every datagram the window sends must be one the wire allows.
void CheckSent(uint32_t, int, const char *buf, int len)
{
    Check(len > 0 && len <= MAX_UDPBUF);
    Check(memchr(buf, 0, size_t(len)) != nullptr);
}

void CloseWindowsOpened()
{
    while (TListNode *node = g_win->GetRecvList()->First())
        g_win->SendMessage(WM_DELETE_RECV, 0, LPARAM(intptr_t(ListDlg::FromNode(node))));
    g_win->SendMessage(WM_COMMAND, IDM_CLOSE_NOTICES, 0);
}

// Whatever falls due within that wait fires, in order.
void FireTimer(int which)
{
    const int64_t waits[] = {0, g_cfg->ListGetMSec, g_cfg->ListGetMSec, 5000, 1023};
    if (which > 0 && which < int(std::size(waits))) g_clock->Advance(waits[which]);
}

void Deliver(uint8_t source, const uint8_t *data, size_t size)
{
    static RecvBuf buf;
    static Packet packet;
    size_t n = std::min(size, size_t(MAX_UDPBUF - 1));
    memcpy(buf.msgBuf, data, n);
    buf.msgBuf[n] = 0;
    buf.size = int32_t(n);
    buf.addr = {};
    buf.addr.sin_family = AF_INET;
    buf.addr.sin_addr.s_addr = htonl(0x0A000000u | source);
    buf.addr.sin_port = htons(2425);
    buf.addrSize = sizeof buf.addr;
    if (n == 0 || !ParsePacket(&buf, &packet)) return;
    g_win->GetPresence()->DispatchPacket(&packet);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    g_qt = new QApplication(*argc, *argv);
    fuzzinput::PrivateHome("dispatch-fuzz");
    MsgMng::SetDatagramSinkForTest(CheckSent);
    SetReportHandler([](const ReportCall &) { return IDOK; });
    g_app = new FuzzApp;
    g_clock = new ManualClock;
    g_win = new MainWin(0, 2425, false, g_clock);
    Check(g_win->IsAvailable());
    g_cfg = g_win->GetCfg();
    g_cfg->DelayTime = 0;
    g_cfg->NoBeep = 1;
    Check(g_win->Create("tavok_fuzz", "Bremo", WS_OVERLAPPEDWINDOW));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    while (size >= 4) {
        uint8_t ctl = data[0], source = data[1];
        size_t len = std::min<size_t>(size - 4, data[2] | size_t(data[3]) << 8);
        const uint8_t *datagram = data + 4;
        data += 4 + len;
        size -= 4 + len;

        g_win->GetPresence()->ShiftClockForTest(5 * ((ctl >> 3) & 7));
        if (ctl & 0x40) {
            g_cfg->ListGet = 1;
            g_win->GetPresence()->EntryStart();
        }
        if (ctl & 0x80) g_win->GetPresence()->RefreshHost(FALSE);
        Deliver(source, datagram, len);
        FireTimer(ctl & 7);
    }
    QCoreApplication::processEvents();
    CloseWindowsOpened();
    // Outside a running loop Qt keeps what deleteLater hands it until asked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    g_cfg->ListGet = 0;
    return 0;
}
