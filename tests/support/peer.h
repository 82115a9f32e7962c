// SPDX-License-Identifier: GPL-3.0-or-later
// Scripted peers: plain UDP sockets on 127.0.0.1 that build packets by hand
// and collect what the program sends them while its event loop is pumped.
// Sockets are opened only inside a network namespace that has nothing but lo.
#pragma once
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <arpa/inet.h>
#include <functional>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <vector>

#include "platform/utils.h"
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
            ssize_t n =
                recvfrom(fd_, buf.msgBuf, MAX_UDPBUF - 1, 0, reinterpret_cast<sockaddr *>(&buf.addr), &len);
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
    // ones count too) or ms passed. The bound only ends a failing wait, so it
    // is generous for loaded machines.
    std::optional<Got> WaitFor(const std::function<bool(const Got &)> &pred, int ms = 10000)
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
    std::optional<Got> WaitMode(uint32_t mode, int ms = 10000)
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
    // Everything received since the last Take or Clear, without pumping.
    std::vector<Got> Take()
    {
        Drain();
        std::vector<Got> out;
        out.swap(got_);
        return out;
    }

private:
    std::vector<Got> got_;
};

}  // namespace peertest
