// SPDX-License-Identifier: GPL-3.0-or-later
// Plain sockets on 127.0.0.1 for tests and benchmarks that talk to the
// program over loopback. They open sockets, so callers run only inside a
// network namespace that has nothing but lo (OnlyLoopback tells).
#pragma once
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace loopback {

// True when lo is the only interface: no packet can leave the machine.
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

// ip in network byte order, port in host byte order.
inline sockaddr_in Addr(uint32_t ip, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = ip;
    a.sin_port = htons(port);
    return a;
}

// The port a socket is bound to, in host byte order.
inline uint16_t LocalPort(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    return ntohs(a.sin_port);
}

// A socket of the type (flags such as SOCK_NONBLOCK may be or-ed in) bound
// to ip and a port (0: the system picks one); -1 when the bind fails.
inline int BoundSocket(int type, uint32_t ip, uint16_t port = 0)
{
    int fd = socket(AF_INET, type, 0);
    sockaddr_in a = Addr(ip, port);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A port free for UDP and TCP on any address (the service needs both).
// Each call tries other ports, so that settings saved under one port's
// instance key never leak into the next window of the same process.
inline int FreePort()
{
    static int calls = 0;
    calls++;
    for (int tries = 0; tries < 500; tries++) {
        int port = 21000 + int((getpid() * 13 + calls * 211 + tries * 97) % 30000);
        int u = BoundSocket(SOCK_DGRAM, INADDR_ANY, uint16_t(port));
        int t = BoundSocket(SOCK_STREAM, INADDR_ANY, uint16_t(port));
        bool ok = u >= 0 && t >= 0;
        if (u >= 0) close(u);
        if (t >= 0) close(t);
        if (ok) return port;
    }
    return 0;
}

// Closes the socket when it goes.
struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0) close(fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
};

// A named peer on a nonblocking UDP socket of its own on 127.0.0.1.
class PeerSocket {
public:
    PeerSocket(std::string user, std::string host) : user_(std::move(user)), host_(std::move(host))
    {
        fd_ = BoundSocket(SOCK_DGRAM | SOCK_NONBLOCK, Loopback());
        port_ = htons(LocalPort(fd_));
    }
    ~PeerSocket() { close(fd_); }
    PeerSocket(const PeerSocket &) = delete;
    PeerSocket &operator=(const PeerSocket &) = delete;

    int32_t PortNo() const { return port_; }  // network byte order
    const std::string &user() const { return user_; }
    const std::string &host() const { return host_; }

    // Sends the bytes to 127.0.0.1:toPort (host byte order).
    void SendRaw(int toPort, const std::string &bytes) const
    {
        sockaddr_in a = Addr(Loopback(), uint16_t(toPort));
        sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }

protected:
    std::string user_, host_;
    int fd_ = -1;
    int32_t port_ = 0;
};

}  // namespace loopback
