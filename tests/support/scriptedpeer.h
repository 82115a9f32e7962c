// SPDX-License-Identifier: GPL-3.0-or-later
// A scripted peer: a plain UDP socket on 127.0.0.1 with a name, that builds
// packets by hand and collects what the program sends it, read either as the
// program's own parser reads a datagram or as the bytes were sent. The unit
// tests' peers and the LAN suites' reading of probes' datagrams go through
// here. Sockets are opened only inside a network namespace that has nothing
// but lo.
#pragma once
#include <QCoreApplication>
#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/utils.h"
#include "protocol/packet.h"
#include "support/loopback.h"
#include "support/pump.h"
#include "support/wire.h"

namespace scripted {

using wire::Got;

enum class Reading {
    AsTheProgram,  // ParsePacket: names bounded, line feeds expanded, the extension placed
    AsSent  // the five fields, the body and the extension as the bytes hold them
};

// "1:no:user:host:command:body" NUL [ext NUL], field by field.
inline bool ParseWire(std::string_view bytes, Got *g)
{
    size_t nul = bytes.find('\0');
    std::string_view head = bytes.substr(0, nul);
    if (nul != std::string_view::npos && nul + 1 < bytes.size()) {
        size_t end = bytes.find('\0', nul + 1);
        g->ext = std::string(
            bytes.substr(nul + 1, end == std::string_view::npos ? std::string_view::npos : end - nul - 1));
    }
    std::vector<std::string> f;
    size_t pos = 0;
    for (int i = 0; i < 5; i++) {
        size_t c = head.find(':', pos);
        if (c == std::string_view::npos) return false;
        f.emplace_back(head.substr(pos, c - pos));
        pos = c + 1;
    }
    g->no = int32_t(std::stol(f[1]));
    g->user = f[2];
    g->host = f[3];
    g->command = uint32_t(std::stoul(f[4]));
    g->body = std::string(head.substr(pos));
    return true;
}

// One datagram from the peer at from, read the way asked; false when it is no packet.
inline bool ReadDatagram(std::string_view bytes, const sockaddr_in &from, Reading how, Got *g)
{
    if (bytes.empty()) return false;
    if (how == Reading::AsSent) return ParseWire(bytes, g);
    auto buf = std::make_unique<RecvBuf>();
    auto p = std::make_unique<Packet>();
    size_t n = std::min(bytes.size(), size_t(MAX_UDPBUF - 1));
    memcpy(buf->msgBuf, bytes.data(), n);
    buf->msgBuf[n] = 0;
    buf->size = int32_t(n);
    buf->addr = from;
    buf->addrSize = sizeof from;
    if (!ParsePacket(buf.get(), p.get())) return false;
    wire::FillFrom(*p, g);
    return true;
}

class Peer : public loopback::PeerSocket {
public:
    explicit Peer(std::string user = "bob", std::string host = "PC9", Reading reading = Reading::AsTheProgram)
        : PeerSocket(std::move(user), std::move(host)), reading_(reading)
    {}

    HostIdent Ident() const
    {
        HostIdent id{};
        CopyBounded(id.UserName, user_.c_str(), MAX_NAMEBUF);
        CopyBounded(id.HostName, host_.c_str(), MAX_NAMEBUF);
        id.IPAddr = loopback::Loopback();
        id.PortNo = port_;
        return id;
    }

    // Sends "1:no:user:host:command:body" [ext] from this peer's socket.
    void Send(int toPort, int32_t no, uint32_t command, const std::string &body = {},
              const std::optional<std::string> &ext = std::nullopt) const
    {
        SendRaw(toPort, wire::Wire(no, user_, host_, command, body, ext));
    }

    // Reads what has arrived (waiting up to ms for the first, without
    // pumping) and returns it; everything read stays for WaitFor and All.
    std::vector<Got> Drain(int ms = 0)
    {
        std::vector<Got> fresh;
        pollfd p{fd_, POLLIN, 0};
        if (ms > 0) poll(&p, 1, ms);
        std::string buf(70000, '\0');
        for (;;) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr *>(&from), &len);
            if (n <= 0) break;
            Got g;
            if (ReadDatagram(std::string_view(buf.data(), size_t(n)), from, reading_, &g)) fresh.push_back(g);
        }
        got_.insert(got_.end(), fresh.begin(), fresh.end());
        return fresh;
    }

    // Pumps the program's loop until a packet matching pred arrived (earlier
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
        if (ms) testpump::Pump(ms);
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
    Reading reading_;
    std::vector<Got> got_;
};

// A datagram of from, parsed as the dispatcher gets it.
inline std::unique_ptr<Packet> PacketFrom(const Peer &from, int32_t no, uint32_t command,
                                          const std::string &body,
                                          const std::optional<std::string> &ext = std::nullopt)
{
    std::string bytes = wire::Wire(no, from.user(), from.host(), command, body, ext);
    auto buf = std::make_unique<RecvBuf>();
    memcpy(buf->msgBuf, bytes.data(), std::min(bytes.size(), size_t(MAX_UDPBUF - 1)));
    buf->msgBuf[std::min(bytes.size(), size_t(MAX_UDPBUF - 1))] = 0;
    buf->size = int32_t(std::min(bytes.size(), size_t(MAX_UDPBUF - 1)));
    buf->addr.sin_family = AF_INET;
    buf->addr.sin_addr.s_addr = loopback::Loopback();
    buf->addr.sin_port = uint16_t(from.PortNo());
    auto p = std::make_unique<Packet>();
    EXPECT_TRUE(ParsePacket(buf.get(), p.get()));
    return p;
}

}  // namespace scripted
