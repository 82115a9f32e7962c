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

namespace peertest {

inline bool OnlyLoopback()
{
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool only = true;
    for (ifaddrs *ifa = list; ifa; ifa = ifa->ifa_next) only &= strcmp(ifa->ifa_name, "lo") == 0;
    freeifaddrs(list);
    return only;
}

inline uint32_t Loopback() { return htonl(INADDR_LOOPBACK); }

// One packet as a peer received it.
struct Got {
    int32_t no = 0;
    std::string user, host;
    uint32_t command = 0;
    std::string body, ext;
    uint32_t Mode() const { return GET_MODE(command); }
};

// "1:no:user:host:command:" body NUL [ext NUL]
inline std::string Wire(int32_t no, const std::string &user, const std::string &host,
                        uint32_t command, const std::string &body = {},
                        const std::optional<std::string> &ext = std::nullopt)
{
    std::string s = "1:" + std::to_string(no) + ":" + user + ":" + host + ":" +
                    std::to_string(command) + ":" + body;
    s.push_back('\0');
    if (ext) {
        s += *ext;
        s.push_back('\0');
    }
    return s;
}

// A free port for both UDP and TCP on any address.
inline int FreePort()
{
    for (int tries = 0; tries < 200; tries++) {
        int port = 20000 + int((getpid() * 7 + tries * 131) % 30000);
        int u = socket(AF_INET, SOCK_DGRAM, 0), t = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        bool ok = bind(u, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
                  bind(t, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        close(u);
        close(t);
        if (ok) return port;
    }
    return 0;
}

inline void Pump(int ms)
{
    QElapsedTimer t;
    t.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    } while (t.elapsed() < ms);
}

class Peer {
public:
    Peer(std::string user = "bob", std::string host = "PC9")
        : user_(std::move(user)), host_(std::move(host))
    {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = Loopback();
        bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = a.sin_port;
    }
    ~Peer() { close(fd_); }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    int32_t PortNo() const { return port_; }   // network byte order
    const std::string &user() const { return user_; }
    const std::string &host() const { return host_; }
    HostIdent Ident() const
    {
        HostIdent id{};
        CopyBounded(id.UserName, user_.c_str(), MAX_NAMEBUF);
        CopyBounded(id.HostName, host_.c_str(), MAX_NAMEBUF);
        id.IPAddr = Loopback();
        id.PortNo = port_;
        return id;
    }

    void SendRaw(int toPort, const std::string &bytes) const
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = Loopback();
        a.sin_port = htons(uint16_t(toPort));
        sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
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
            g.no = p->PacketNo;
            g.user = p->hostSub.UserName;
            g.host = p->hostSub.HostName;
            g.command = p->Command;
            g.body = p->MsgBuf;
            g.ext = p->MsgBuf + p->ExOffset;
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
    std::string user_, host_;
    int fd_ = -1;
    int32_t port_ = 0;
    std::vector<Got> got_;
};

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
        port = FreePort();
        ASSERT_NE(port, 0);
        win = std::make_unique<MainWin>(0, port, false);
        ASSERT_TRUE(win->IsAvailable());
        cfg = win->GetCfg();
        cfg->DelayTime = 0;
        cfg->ExtendEntry = 0;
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
