// A main window on loopback and scripted peers that talk to it: the peers
// are plain UDP sockets on 127.0.0.1 that build packets by hand and collect
// what the window sends them while its event loop is pumped. Sockets are
// opened only inside a network namespace that has nothing but lo.
#pragma once
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <arpa/inet.h>
#include <cstring>
#include <functional>
#include <ifaddrs.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "app/mainwin.h"
#include "config/cfg.h"
#include "framework/tapp.h"
#include "framework/tdlg.h"
#include "platform/asyncsel.h"
#include "protocol/msgmng.h"
#include "protocol/packet.h"
#include "support/loopback.h"
#include "support/pump.h"
#include "support/wire.h"

namespace peertest {

using loopback::FreePort;
using loopback::Loopback;
using loopback::OnlyLoopback;
using testpump::Pump;
using wire::Got;
using wire::Wire;

class Peer : public loopback::PeerSocket {
public:
    Peer(std::string user = "bob", std::string host = "PC9") : PeerSocket(std::move(user), std::move(host)) {}

    HostIdent Ident() const
    {
        HostIdent id{};
        CopyBounded(id.UserName, user_.c_str(), MAX_NAMEBUF);
        CopyBounded(id.HostName, host_.c_str(), MAX_NAMEBUF);
        id.IPAddr = Loopback();
        id.PortNo = port_;
        return id;
    }

    void Send(int toPort, int32_t no, uint32_t command, const std::string &body = {},
              const std::optional<std::string> &ext = std::nullopt) const
    {
        SendRaw(toPort, Wire(no, user_, host_, command, body, ext));
    }

    // Reads what has arrived, without pumping.
    void Drain()
    {
        RecvBuf buf;
        for (;;) {
            socklen_t len = sizeof buf.addr;
            ssize_t n = recvfrom(fd_, buf.msgBuf, MAX_UDPBUF - 1, 0,
                                 reinterpret_cast<sockaddr *>(&buf.addr), &len);
            if (n <= 0) return;
            buf.msgBuf[n] = 0;
            buf.size = int32_t(n);
            buf.addrSize = int32_t(len);
            auto p = std::make_unique<Packet>();
            if (!ParsePacket(&buf, p.get())) continue;
            Got g;
            wire::FillFrom(*p, &g);
            got_.push_back(g);
        }
    }

    // Pumps the window's loop until a packet matching pred arrived (earlier
    // ones count too) or ms passed.
    std::optional<Got> WaitFor(const std::function<bool(const Got &)> &pred, int ms = 2000)
    {
        QElapsedTimer t;
        t.start();
        for (;;) {
            Drain();
            for (const Got &g : got_)
                if (pred(g)) return g;
            if (t.elapsed() >= ms) return std::nullopt;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            pollfd p{fd_, POLLIN, 0};
            poll(&p, 1, 1);
        }
    }
    std::optional<Got> WaitMode(uint32_t mode, int ms = 2000)
    {
        return WaitFor([mode](const Got &g) { return g.Mode() == mode; }, ms);
    }
    // Every packet of this command code received so far (after pumping ms).
    std::vector<Got> All(uint32_t mode, int ms = 0)
    {
        if (ms) Pump(ms);
        Drain();
        std::vector<Got> out;
        for (const Got &g : got_)
            if (g.Mode() == mode) out.push_back(g);
        return out;
    }
    void Clear()
    {
        Drain();
        got_.clear();
    }

private:
    std::vector<Got> got_;
};

// The framework's application object: it routes socket readiness and
// message boxes. One for the whole test program, made on first use.
class TestApp : public TApp {
public:
    TestApp() : TApp(nullptr, "", SW_SHOWDEFAULT) {}
    void CreateMainWindow() override {}
};

inline void EnsureApp()
{
    static TestApp *app = new TestApp;
    (void)app;
}

// A main window, not yet created, on a free port, with no broadcast pause
// and no repeated entry.
inline void NewMainWin(int *port, std::unique_ptr<MainWin> *win, Cfg **cfg)
{
    *port = FreePort();
    ASSERT_NE(*port, 0);
    *win = std::make_unique<MainWin>(0, *port, false);
    ASSERT_TRUE((*win)->IsAvailable());
    *cfg = (*win)->GetCfg();
    (*cfg)->DelayTime = 0;
    (*cfg)->ExtendEntry = 0;
}

// A created main window on a free port, with no broadcast pause and no
// repeated entry, its start-up broadcast already behind it.
class MainWinTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!OnlyLoopback()) GTEST_SKIP() << "needs a network namespace with lo alone";
        // What the application object does: socket readiness becomes messages.
        SetAsyncSelectPoster([](QWidget *w, unsigned msg, uint64_t wParam, int64_t lParam) {
            PostMessage(w, msg, wParam, lParam);
        });
        ASSERT_NO_FATAL_FAILURE(NewMainWin(&port, &win, &cfg));
        cfg->NoBeep = 1;
        ASSERT_TRUE(win->Create("tavok_test", "Bremo", WS_OVERLAPPEDWINDOW));
        Pump(20);
    }
    void TearDown() override { win.reset(); }

    HostList *hosts() { return win->GetHosts(); }
    Host *Find(const Peer &p)
    {
        HostIdent id = p.Ident();
        return hosts()->Search(HostList::NAME_KEY, &id);
    }
    int RecvWindows()
    {
        int n = 0;
        for (TListNode *node = win->GetRecvList()->First(); node; node = win->GetRecvList()->Next(node)) n++;
        return n;
    }
    // As the user closing them: each window asks the main window to go.
    void CloseRecvWindows()
    {
        while (TListNode *node = win->GetRecvList()->First())
            win->SendMessage(WM_DELETE_RECV, 0, LPARAM(intptr_t(ListDlg::FromNode(node))));
    }
    // A peer that gets every presence packet directly, without being listed.
    void Observe(const Peer &p) { cfg->DialUpHosts.push_back({Loopback(), p.PortNo()}); }

    int port = 0;
    std::unique_ptr<MainWin> win;
    Cfg *cfg = nullptr;
};

}  // namespace peertest
