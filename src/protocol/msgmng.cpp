// SPDX-License-Identifier: GPL-3.0-or-later
// The message manager over POSIX sockets. Error numbers in the boxes are errno
// values.
#include "protocol/msgmng.h"

#include "platform/logcat.h"
#include "protocol/cmdname.h"
#include "platform/utils.h"
#include "platform/asyncsel.h"
#include "platform/codepage.h"
#include "platform/sysinfo.h"

#include <QLoggingCategory>
#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Socket failures name the protocol and the port.
constexpr char kNoUdpSocket[] = "无法建立 UDP 套接字 (端口 %d)";
constexpr char kNoTcpSocket[] = "无法建立 TCP 套接字 (端口 %d)";
constexpr char kUdpBindFailed[] = "无法绑定 UDP 端口 %d";
constexpr char kTcpBindFailed[] = "无法绑定 TCP 端口 %d, 将无法传送文件!";

constexpr int kUdpBufWanted = 65536;
constexpr int kUdpBufFallback = 32768;
// A busy LAN answers one broadcast with thousands of datagrams within a few
// seconds; they must wait in the socket while the window repaints.
constexpr int kUdpRecvBufWanted = 2 * 1024 * 1024;

// A burst of connects waits in the queue instead of retrying its SYN a
// second later.
constexpr int kListenBacklog = SOMAXCONN;
constexpr int kHostNameWork = 1024;

// The label of a socket failure on port, in the code page.
// Keeps errno for the box that shows it.
std::string PortLabel(const char *format, int port)
{
    int saved = errno;
    char label[128];
    snprintf(label, sizeof label, Ui(format), port);
    errno = saved;
    return label;
}

bool Fatal(const char *label)
{
    ShowSocketError(label);
    return false;
}

bool SetIntOption(int sd, int level, int name, int value)
{
    return setsockopt(sd, level, name, &value, sizeof value) == 0;
}

bool SetNonBlocking(int sd, bool on)
{
    int flags = fcntl(sd, F_GETFL);
    if (flags < 0) return false;
    flags = on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
    return fcntl(sd, F_SETFL, flags) == 0;
}

// Asks for size bytes and halves the request while the system refuses it.
void SetBufferHalving(int sd, int name, int size)
{
    while (!SetIntOption(sd, SOL_SOCKET, name, size) && size > 0) size /= 2;
}

void CloseFd(int *sd)
{
    if (*sd == -1) return;
    AsyncSelectForget(*sd);
    close(*sd);
    *sd = -1;
}

// Dotted text of an address in network byte order, for the log.
const char *AddrText(uint32_t addr, char (&out)[INET_ADDRSTRLEN])
{
    in_addr a{addr};
    return inet_ntop(AF_INET, &a, out, sizeof out) ? out : "?";
}

int BufferSize(int sd, int name)
{
    int v = 0;
    socklen_t len = sizeof v;
    return sd >= 0 && getsockopt(sd, SOL_SOCKET, name, &v, &len) == 0 ? v / 2 : 0;
}

// One debug line per datagram: its command and the peer, never its text.
void LogReceived(uint32_t command, const sockaddr_in &from)
{
    char text[INET_ADDRSTRLEN];
    qCDebug(lcWire, "received %s (0x%x) from %s:%d", CommandName(command), unsigned(command),
            AddrText(from.sin_addr.s_addr, text), ntohs(from.sin_port));
}

void LogSent(const char *buf, int len, uint32_t addr, int portNo)
{
    uint32_t command = 0;
    char text[INET_ADDRSTRLEN];
    if (lcWire().isDebugEnabled() && HeaderCommand(buf, len, &command))
        qCDebug(lcWire, "sent %s (0x%x) to %s:%d", CommandName(command), unsigned(command),
                AddrText(addr, text), ntohs(uint16_t(portNo)));
}

const char *StateText(NetIfState state)
{
    switch (state) {
    case NetIfState::Announced: return "announced";
    case NetIfState::Loopback: return "skipped: loopback";
    case NetIfState::Down: return "skipped: down";
    case NetIfState::NoCarrier: return "skipped: no carrier";
    case NetIfState::NoBroadcast: return "skipped: no broadcast";
    case NetIfState::NoAddress: return "skipped: no IPv4 address";
    case NetIfState::Skipped: return "skipped: on the skip list";
    }
    return "?";
}

bool SameInterface(const NetIf &a, const NetIf &b)
{
    return a.state == b.state && a.addr == b.addr && a.mask == b.mask && a.addrCount == b.addrCount &&
        strcmp(a.name, b.name) == 0;
}

// An info line for each interface that is new or changed since the last
// read: announced with its address, or skipped and why.
void LogInterfaceChanges(const std::vector<NetIf> &before, const std::vector<NetIf> &now)
{
    if (!lcNet().isInfoEnabled()) return;
    std::vector<std::pair<int, const NetIf *>> old;
    for (const NetIf &n : before) old.emplace_back(n.index, &n);
    std::sort(old.begin(), old.end());
    for (const NetIf &n : now) {
        auto at = std::lower_bound(old.begin(), old.end(), std::make_pair(n.index, (const NetIf *)nullptr));
        if (at != old.end() && at->first == n.index && SameInterface(*at->second, n)) continue;
        char addr[INET_ADDRSTRLEN];
        qCInfo(lcNet, "interface %s: %s%s%s (%d address%s)", n.name, StateText(n.state),
               n.state == NetIfState::Skipped ? " " : "", n.state == NetIfState::Skipped ? n.pattern : "",
               n.addrCount, n.addrCount == 1 ? "" : "es");
        if (n.state == NetIfState::Announced)
            for (int i = 0; i < n.addrCount; i++)
                if (n.addrs[i].ownSubnet)
                    qCInfo(lcNet, "interface %s: broadcasts from %s", n.name,
                           AddrText(n.addrs[i].addr, addr));
    }
}

// Name of the interface that holds addr; false when no interface has it.
// An address listed under an alias label ("eth0:1") belongs to the device
// the label begins with.
bool DeviceOfAddress(uint32_t addr, char (&dev)[IFNAMSIZ])
{
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    for (ifaddrs *ifa = list; ifa && !found; ifa = ifa->ifa_next) {
        if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_INET) continue;
        if (reinterpret_cast<sockaddr_in *>(ifa->ifa_addr)->sin_addr.s_addr != addr) continue;
        snprintf(dev, sizeof dev, "%.*s", int(strcspn(ifa->ifa_name, ":")), ifa->ifa_name);
        found = true;
    }
    freeifaddrs(list);
    return found;
}

// Binds to the port on any address. With an interface address the socket is
// also tied to the interface's device: Linux hands no broadcast to a socket
// bound to a unicast address, and the instance must hear its interface's
// broadcasts (and only those). Sockets tied to different devices may share
// the port; one on any device conflicts with every other.
bool BindService(int sd, uint32_t nicAddr, uint16_t portNet)
{
    if (nicAddr) {
        char dev[IFNAMSIZ];
        if (!DeviceOfAddress(nicAddr, dev)) {
            errno = EADDRNOTAVAIL;
            return false;
        }
        if (setsockopt(sd, SOL_SOCKET, SO_BINDTODEVICE, dev, strlen(dev) + 1) != 0) return false;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = portNet;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    return bind(sd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
}

sockaddr_in Destination(uint32_t hostAddr, int portNo)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = static_cast<uint16_t>(portNo);
    to.sin_addr.s_addr = hostAddr;
    return to;
}

// The address the host name resolves to, 0 when it does not.
uint32_t OwnHostAddress(const char *computerName)
{
    char name[kHostNameWork] = {};
    if (gethostname(name, sizeof name - 1) != 0) CopyBounded(name, computerName, sizeof name);
    return ResolveHost(name);
}

}  // namespace

uint32_t GetTickCountMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000 +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000);
}

namespace {
MsgMng::DatagramSink g_sink;
}

void MsgMng::SetDatagramSinkForTest(DatagramSink sink) { g_sink = std::move(sink); }

MsgMng::MsgMng(uint32_t nicAddr, int portNo, Mode mode)
    : packetNo(static_cast<int32_t>(NowSeconds())), mode(mode), bindAddr(nicAddr)
{
    local.IPAddr = nicAddr;
    local.PortNo = htons(static_cast<uint16_t>(portNo));
    if (!WSockInit(mode == SERVICE)) return;
    FillNames(nicAddr);
}

MsgMng::~MsgMng() { WSockTerm(); }

void MsgMng::FillNames(uint32_t nicAddr)
{
    if (!GetComputerNameLocal(local.HostName, MAX_NAMEBUF)) {
        ShowSystemError("GetComputerName()");
        return;
    }
    if (!nicAddr) local.IPAddr = OwnHostAddress(local.HostName);
    if (!GetUserNameLocal(local.UserName, MAX_NAMEBUF))
        CopyBounded(local.UserName, Ui("无名大虾"), MAX_NAMEBUF);
    status = true;
}

int32_t MsgMng::MakePacketNo()
{
    int32_t no = packetNo;
    packetNo = static_cast<int32_t>(static_cast<uint32_t>(packetNo) + 1);
    return no;
}

int32_t MsgMng::MakePacket(char *buf, int32_t no, uint32_t command, const char *msg, const char *exMsg,
                           int *packetLen)
{
    *packetLen = BuildPacket(buf, no, command, local.UserName, local.HostName, msg, exMsg);
    return no;
}

bool MsgMng::ResolvePacket(RecvBuf *buf, Packet *packet) { return ParsePacket(buf, packet); }

int MsgMng::LocalNewLineToUnix(const char *src, char *dst, int size)
{
    return StripCarriageReturns(src, dst, size);
}

int MsgMng::UnixNewLineToLocal(const char *src, char *dst, int size)
{
    return ExpandLineFeeds(src, dst, size);
}

// POSIX sockets need no start-up call, so the first step of the Windows
// set-up (WSAStartup) has nothing that can fail.
bool MsgMng::WSockInit(bool enableTcp)
{
    int port = local.PortNo;
    int shownPort = ntohs(uint16_t(port));
    if (g_sink) return true;
    if ((udp_sd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) < 0)
        return Fatal(PortLabel(kNoUdpSocket, shownPort).c_str());
    if (!enableTcp) return true;
    if ((tcp_sd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) < 0)
        return Fatal(PortLabel(kNoTcpSocket, shownPort).c_str());

    if (!BindService(udp_sd, bindAddr, port)) return Fatal(PortLabel(kUdpBindFailed, shownPort).c_str());
    // Set before the bind: on Linux it lets the listener come back while
    // connections of a previous run linger in TIME_WAIT, and still refuses a
    // port that another socket listens on.
    if (!SetIntOption(tcp_sd, SOL_SOCKET, SO_REUSEADDR, 1)) ShowSocketError("setsockopt tcp(reuseaddr)");
    if (!BindService(tcp_sd, bindAddr, port)) {
        ShowSocketError(PortLabel(kTcpBindFailed, shownPort).c_str());
        CloseFd(&tcp_sd);
    }
    if (!SetNonBlocking(udp_sd, true)) return Fatal("ioctlsocket(nonblock)");
    if (tcp_sd != -1 && !SetNonBlocking(tcp_sd, true)) return Fatal("ioctlsocket tcp(nonblock)");
    if (!SetIntOption(udp_sd, SOL_SOCKET, SO_BROADCAST, 1)) return Fatal("setsockopt(broadcast)");
    // The receiving interface of each datagram, for the per-interface counters.
    SetIntOption(udp_sd, IPPROTO_IP, IP_PKTINFO, 1);
    if (!SetIntOption(udp_sd, SOL_SOCKET, SO_SNDBUF, kUdpBufWanted) &&
        !SetIntOption(udp_sd, SOL_SOCKET, SO_SNDBUF, kUdpBufFallback))
        ShowSocketError("setsockopt(sendbuf)");
    SetUdpRecvBuffer();
    if (tcp_sd != -1 && listen(tcp_sd, kListenBacklog) != 0) return false;
    LogBound(shownPort);
    return true;
}

void MsgMng::LogBound(int port) const
{
    char text[INET_ADDRSTRLEN];
    qCInfo(lcNet, "sockets bound: UDP port %d%s on %s; UDP buffers %d bytes to send, %d to receive", port,
           tcp_sd == -1 ? " (TCP not bound: no file transfers)" : " and TCP",
           bindAddr ? AddrText(bindAddr, text) : "every address", BufferSize(udp_sd, SO_SNDBUF),
           UdpRecvBufferSize());
}

// Asks for a large receive buffer. The kernel caps SO_RCVBUF at
// net.core.rmem_max; a privileged process may go beyond it. What was granted
// is logged, and a warning goes out once when it is far below the request.
void MsgMng::SetUdpRecvBuffer()
{
    if (!SetIntOption(udp_sd, SOL_SOCKET, SO_RCVBUF, kUdpRecvBufWanted) &&
        !SetIntOption(udp_sd, SOL_SOCKET, SO_RCVBUF, kUdpBufWanted) &&
        !SetIntOption(udp_sd, SOL_SOCKET, SO_RCVBUF, kUdpBufFallback))
        ShowSocketError("setsockopt(recvbuf)");
    if (UdpRecvBufferSize() < kUdpRecvBufWanted)
        SetIntOption(udp_sd, SOL_SOCKET, SO_RCVBUFFORCE, kUdpRecvBufWanted);  // EPERM unless privileged

    int granted = UdpRecvBufferSize();
    qCInfo(lcNet, "UDP receive buffer: %d bytes asked, %d granted", kUdpRecvBufWanted, granted);
    static bool warned = false;
    if (granted < kUdpRecvBufWanted / 2 && !warned) {
        warned = true;
        qCWarning(lcNet,
                  "UDP receive buffer is only %d bytes (asked %d): presence answers of a busy LAN may be "
                  "lost; raise net.core.rmem_max to allow more",
                  granted, kUdpRecvBufWanted);
    }
}

// The usable size: Linux reports twice the payload room it reserves.
int MsgMng::UdpRecvBufferSize() const
{
    int v = 0;
    socklen_t len = sizeof v;
    if (udp_sd < 0 || getsockopt(udp_sd, SOL_SOCKET, SO_RCVBUF, &v, &len) != 0) return 0;
    return v / 2;
}

// Nothing to release after the sockets (WSACleanup has no POSIX counterpart).
void MsgMng::WSockTerm() { CloseSocket(); }

void MsgMng::CloseSocket()
{
    CloseFd(&udp_sd);
    CloseFd(&tcp_sd);
}

// Recreates the sockets as the constructor made them: the send mode keeps
// its single unbound socket.
bool MsgMng::WSockReset()
{
    WSockTerm();
    return WSockInit(mode == SERVICE);
}

bool MsgMng::AsyncSelectRegister(SocketReady datagram, SocketReady stream)
{
    onDatagram = std::move(datagram);
    onStream = std::move(stream);
    if (g_sink) return true;
    return AsyncSelect(udp_sd, FD_READ, onDatagram) && AsyncSelect(tcp_sd, FD_ACCEPT | FD_CLOSE, onStream);
}

bool MsgMng::Send(uint32_t hostAddr, int portNo, uint32_t command, const char *msg, const char *exMsg)
{
    char buf[MAX_UDPBUF];
    int len;
    MakePacket(buf, MakePacketNo(), command, msg, exMsg, &len);
    return SendRaw(hostAddr, portNo, buf, len);
}

bool MsgMng::Reply(const Packet *packet, uint32_t command, const char *msg, const char *exMsg)
{
    return Send(packet->hostSub.IPAddr, packet->hostSub.PortNo, command, msg, exMsg);
}

bool MsgMng::ReplyNumber(const Packet *packet, uint32_t command, int number)
{
    char text[16];
    snprintf(text, sizeof text, "%d", number);
    return Reply(packet, command, text);
}

void PktinfoControl::Attach(msghdr *mh, int ifIndex, uint32_t localAddr)
{
    mh->msg_control = data;
    mh->msg_controllen = sizeof data;
    cmsghdr *cm = CMSG_FIRSTHDR(mh);
    cm->cmsg_level = IPPROTO_IP;
    cm->cmsg_type = IP_PKTINFO;
    cm->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_ifindex = ifIndex;
    info.ipi_spec_dst.s_addr = localAddr;
    memcpy(CMSG_DATA(cm), &info, sizeof info);
}

// One datagram that names src as its source address (IP_PKTINFO), even when
// src is not the primary address of the outgoing device; with ifIndex it
// leaves through that interface whatever the routing table says.
ssize_t SendFromAddress(int fd, const sockaddr_in &to, uint32_t src, const void *buf, size_t len, int ifIndex)
{
    iovec iov{const_cast<void *>(buf), len};
    PktinfoControl control;
    msghdr mh{};
    mh.msg_name = const_cast<sockaddr_in *>(&to);
    mh.msg_namelen = sizeof to;
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    control.Attach(&mh, ifIndex, src);
    return sendmsg(fd, &mh, 0);
}

// With an interface address the datagram names that address as its source
// (IP_PKTINFO), even when it is not the device's primary address.
bool MsgMng::SendDatagram(uint32_t hostAddr, int portNo, const char *buf, int len)
{
    LogSent(buf, len, hostAddr, portNo);
    if (g_sink) {
        g_sink(hostAddr, portNo, buf, len);
        return true;
    }
    if (hostAddr == INADDR_BROADCAST && BroadcastsPerInterface()) {
        // One copy per announced address; an interface going down meanwhile
        // is the watch's business, not a reason to reset the sockets.
        bool sent = false;
        for (const NetIf &nif : ifs) {
            if (nif.state != NetIfState::Announced) continue;
            for (int i = 0; i < nif.addrCount; i++)
                if (nif.addrs[i].ownSubnet && SendOn(nif, i, portNo, buf, len)) sent = true;
        }
        if (!sent) errno = ENETUNREACH;
        return sent;
    }
    sockaddr_in to = Destination(hostAddr, portNo);
    if (!bindAddr) return SendToPeer(to, buf, len);

    return SendFromAddress(udp_sd, to, bindAddr, buf, size_t(len)) >= 0;
}

// Back the way the peer was last heard, when that is known and still works;
// otherwise as the routing table says.
bool MsgMng::SendToPeer(const sockaddr_in &to, const char *buf, int len)
{
    if (const PeerRoute *r = routes.Find(to.sin_addr.s_addr, to.sin_port)) {
        if (SendFromAddress(udp_sd, to, r->local, buf, size_t(len), r->ifIndex) >= 0) return true;
        routes.Forget(to.sin_addr.s_addr, to.sin_port);  // the interface or address is gone
    }
    return sendto(udp_sd, buf, len, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to) >= 0;
}

bool MsgMng::SendOn(const NetIf &nif, int at, int portNo, const char *buf, int len)
{
    sockaddr_in to = Destination(nif.BroadcastTarget(at), portNo);
    return SendFromAddress(udp_sd, to, nif.addrs[at].addr, buf, size_t(len), nif.index) >= 0;
}

void MsgMng::SetBroadcastSkip(const char *patterns)
{
    CopyBounded(skipPatterns, patterns ? patterns : "", sizeof skipPatterns);
    if (ifsRead) return;  // later changes apply at the next refresh
    std::vector<IfAddr> fresh;
    RefreshInterfaces(&fresh);
}

namespace {

uint64_t AddrKey(int index, uint32_t addr) { return uint64_t(uint32_t(index)) << 32 | addr; }

// The announced addresses of a table, as sorted keys.
std::vector<uint64_t> AnnouncedKeys(const std::vector<NetIf> &ifs)
{
    std::vector<uint64_t> keys;
    for (const NetIf &n : ifs) {
        if (n.state != NetIfState::Announced) continue;
        for (int i = 0; i < n.addrCount; i++)
            if (n.addrs[i].ownSubnet) keys.push_back(AddrKey(n.index, n.addrs[i].addr));
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

}  // namespace

int MsgMng::RefreshInterfaces(std::vector<IfAddr> *fresh)
{
    fresh->clear();
    std::vector<uint64_t> before = AnnouncedKeys(ifs);
    // When the system cannot be asked, the last known set stays.
    std::vector<NetIf> now;
    if (ReadInterfaces(&now, skipPatterns) < 0) return 0;
    LogInterfaceChanges(ifs, now);
    TakeInterfaces(std::move(now));
    for (uint64_t key : AnnouncedKeys(ifs))
        if (!std::binary_search(before.begin(), before.end(), key))
            fresh->push_back(IfAddr{int(key >> 32), uint32_t(key)});
    return int(fresh->size());
}

void MsgMng::TakeInterfaces(std::vector<NetIf> table)
{
    ifs = std::move(table);
    ifsRead = true;
    ownAddrs.clear();
    for (const NetIf &n : ifs)
        for (int i = 0; i < n.addrCount; i++) ownAddrs.push_back(n.addrs[i].addr);
    std::sort(ownAddrs.begin(), ownAddrs.end());
}

const NetIf *MsgMng::Interfaces(int *count) const
{
    *count = int(ifs.size());
    return ifs.data();
}

bool MsgMng::IsOwnAddress(uint32_t addr) const
{
    return std::binary_search(ownAddrs.begin(), ownAddrs.end(), addr);
}

bool MsgMng::SendOnInterface(IfAddr at, uint32_t command, const char *msg, const char *exMsg)
{
    const NetIf *nif = Interface(at.index);
    if (!nif || nif->state != NetIfState::Announced) return false;
    char buf[MAX_UDPBUF];
    int len;
    MakePacket(buf, MakePacketNo(), command, msg, exMsg, &len);
    if (bindAddr) return at.addr == bindAddr && SendRaw(INADDR_BROADCAST, local.PortNo, buf, len);
    for (int i = 0; i < nif->addrCount; i++) {
        if (nif->addrs[i].addr != at.addr) continue;
        LogSent(buf, len, nif->BroadcastTarget(i), local.PortNo);
        return SendOn(*nif, i, local.PortNo, buf, len);
    }
    return false;
}

bool MsgMng::SendRaw(uint32_t hostAddr, int portNo, const char *buf, int len)
{
    if (SendDatagram(hostAddr, portNo, buf, len)) return true;
    if (errno != ENETDOWN) return false;
    if (!WSockReset()) return false;
    if (onDatagram && !AsyncSelectRegister(onDatagram, onStream)) return false;
    return SendDatagram(hostAddr, portNo, buf, len);
}

bool MsgMng::SendText(uint32_t hostAddr, int portNo, const char *text)
{
    return SendRaw(hostAddr, portNo, text, static_cast<int>(strlen(text)) + 1);
}

bool MsgMng::Recv(Packet *packet)
{
    int r = RecvNext(packet);
    AsyncSelectRearm(udp_sd);
    return r == RECV_PACKET;
}

namespace {

// The interface that received the datagram and the local address it was
// taken in on, from its IP_PKTINFO; false without one. A message cut short
// (MSG_CTRUNC) is no answer: its data may end before the record does.
bool ReceivingInterface(msghdr *mh, in_pktinfo *info)
{
    const char *end = static_cast<const char *>(mh->msg_control) + mh->msg_controllen;
    for (cmsghdr *cm = CMSG_FIRSTHDR(mh); cm; cm = CMSG_NXTHDR(mh, cm)) {
        if (cm->cmsg_level != IPPROTO_IP || cm->cmsg_type != IP_PKTINFO) continue;
        if (cm->cmsg_len < CMSG_LEN(sizeof *info)) continue;
        if (reinterpret_cast<const char *>(CMSG_DATA(cm)) + sizeof *info > end) continue;
        memcpy(info, CMSG_DATA(cm), sizeof *info);
        return true;
    }
    return false;
}

// The own address a peer at from is answered from on nif: specDst when the
// interface holds it; else the interface's address on the peer's subnet
// (the system names the address of the route to the peer, which may be on
// another interface when two segments share a subnet); else its first.
uint32_t AnswerAddress(const NetIf &nif, uint32_t specDst, uint32_t from)
{
    if (nif.Has(specDst)) return specDst;
    for (int i = 0; i < nif.addrCount; i++)
        if (((nif.addrs[i].addr ^ from) & nif.addrs[i].mask) == 0) return nif.addrs[i].addr;
    return nif.addr;
}

}  // namespace

int MsgMng::RecvNext(Packet *packet)
{
    RecvBuf buf;
    iovec iov{buf.msgBuf, MAX_UDPBUF - 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr mh{};
    mh.msg_name = &buf.addr;
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    ssize_t n;
    do {
        mh.msg_namelen = sizeof buf.addr;
        mh.msg_control = control;
        mh.msg_controllen = sizeof control;
        n = recvmsg(udp_sd, &mh, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || udp_sd < 0)) return RECV_EMPTY;
    return TakeDatagram(&buf, &mh, n, packet);
}

int MsgMng::TakeDatagram(RecvBuf *buf, msghdr *mh, ssize_t n, Packet *packet)
{
    if (n <= 0 || n >= MAX_UDPBUF) return RECV_DROPPED;  // an error the socket reported, or an empty datagram
    buf->addrSize = static_cast<int32_t>(mh->msg_namelen);
    buf->size = static_cast<int32_t>(n);
    in_pktinfo info{};
    buf->ifIndex = ReceivingInterface(mh, &info) ? info.ipi_ifindex : 0;
    buf->msgBuf[n] = 0;
    if (!ResolvePacket(buf, packet)) return RECV_DROPPED;
    LogReceived(packet->Command, buf->addr);
    NoteRoute(*buf, info.ipi_spec_dst.s_addr);
    return RECV_PACKET;
}

// Only for interfaces in the table: a copy tied to one (/NIC) or one that
// has not read them keeps to the routing table.
void MsgMng::NoteRoute(const RecvBuf &buf, uint32_t specDst)
{
    if (bindAddr || !buf.ifIndex) return;
    const NetIf *nif = Interface(buf.ifIndex);
    if (!nif || !nif->addrCount) return;
    uint32_t from = buf.addr.sin_addr.s_addr;
    routes.Note(from, buf.addr.sin_port, buf.ifIndex, AnswerAddress(*nif, specDst, from));
}

void MsgMng::RearmRecv() { AsyncSelectRearm(udp_sd); }

bool MsgMng::RecvPending() const
{
    char byte;
    return udp_sd >= 0 && recv(udp_sd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) >= 0;
}

int MsgMng::TcpBufferSize() const { return tcpBufSize; }

void SetTransferBuffer(int sd, int name, int tcpBufMax)
{
    if (tcpBufMax != MsgMng::DEFAULT_TCPBUF) SetBufferHalving(sd, name, tcpBufMax);
}

// The accepted socket is non-blocking, as it inherits the listener's mode on
// Windows; ConnectDone makes it blocking for the transfer thread.
void MsgMng::ResumeAccept()
{
    if (tcp_sd >= 0) AsyncSelectRearm(tcp_sd);
}

bool MsgMng::Accept(ConnInfo *info, bool *exhausted, bool *drained)
{
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    int sd = accept4(tcp_sd, reinterpret_cast<sockaddr *>(&from), &fromLen, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // Rearming while no descriptor is left would fire again at once: the
    // waiting connection stays, and the main thread would spin on it.
    int err = errno;
    bool noDescriptor = sd < 0 && (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM);
    if (exhausted) *exhausted = noDescriptor;
    if (!noDescriptor) AsyncSelectRearm(tcp_sd);
    if (sd < 0) {
        if (drained) *drained = err == EAGAIN || err == EWOULDBLOCK;
        return false;
    }
    SetIntOption(sd, SOL_SOCKET, SO_DEBUG, 1);  // needs privileges; the result does not matter
    info->sd = sd;
    info->addr = from.sin_addr.s_addr;
    info->port = from.sin_port;
    info->server = 1;
    info->complete = 1;
    SetTransferBuffer(sd, SO_SNDBUF, TcpBufferSize());
    if (!ConnectSelect(info, onStream)) {
        CloseFd(&info->sd);
        return false;
    }
    info->startTick = info->lastTick = GetTickCountMs();
    return true;
}

bool MsgMng::Connect(ConnInfo *info, SocketReady onReady)
{
    info->server = 0;
    info->complete = 0;
    if ((info->sd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) < 0) return false;
    if (!SetNonBlocking(info->sd, true)) {
        CloseFd(&info->sd);
        return false;
    }
    SetIntOption(info->sd, SOL_SOCKET, SO_DEBUG, 1);
    SetTransferBuffer(info->sd, SO_RCVBUF, TcpBufferSize());
    if (!ConnectSelect(info, std::move(onReady))) {
        CloseFd(&info->sd);
        return false;
    }
    BindToRoute(*info);
    sockaddr_in to = Destination(info->addr, info->port);
    if (connect(info->sd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0) {
        info->complete = 1;
    } else if (errno != EINPROGRESS && errno != EWOULDBLOCK) {
        CloseFd(&info->sd);
        return false;
    }
    info->startTick = info->lastTick = GetTickCountMs();
    return true;
}

// A connection to a peer leaves the way its datagrams came in, like the
// answers to them; when the interface cannot be named the system routes it.
void MsgMng::BindToRoute(const ConnInfo &info)
{
    const PeerRoute *r = routes.Find(info.addr, uint32_t(info.port));
    const NetIf *nif = r ? Interface(r->ifIndex) : nullptr;
    if (!nif || bindAddr) return;
    if (setsockopt(info.sd, SOL_SOCKET, SO_BINDTODEVICE, nif->name, socklen_t(strlen(nif->name) + 1)) != 0)
        return;
    sockaddr_in from = Destination(r->local, 0);
    bind(info.sd, reinterpret_cast<sockaddr *>(&from), sizeof from);
}

bool MsgMng::ConnectSelect(ConnInfo *info, SocketReady onReady)
{
    long events = info->server ? FD_READ | FD_CLOSE : FD_CONNECT | FD_CLOSE;
    return AsyncSelect(info->sd, events, std::move(onReady));
}

bool MsgMng::ConnectDone(ConnInfo *info)
{
    AsyncSelect(info->sd, 0, nullptr);
    SetNonBlocking(info->sd, false);
    return true;
}
