// SPDX-License-Identifier: GPL-3.0-or-later
// The message manager on loopback. Every test here opens sockets and runs only
// in a network namespace of its own (the test runner's, with lo alone).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <ifaddrs.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/utils.h"
#include "platform/asyncsel.h"
#include "platform/codepage.h"
#include "platform/report.h"
#include "platform/sysinfo.h"
#include "protocol/msgmng.h"
#include "support/loopback.h"
#include "support/boxes.h"

namespace {

using namespace std::string_literals;

// Runs the message manager against real sockets: packet numbers and wire text, socket setup and
// its error boxes, readiness posts, TCP connect and accept, and ties to one interface. The fixture
// skips a test unless lo is the only interface, then picks a port for it. Small helpers send raw
// datagrams, wait for one to arrive and parse its bytes back into a Packet. BoxRecorder collects
// the message boxes and Posts the async-select posts. Two tests work in a forked child, so that
// descriptor limits and new network namespaces leave the test process alone.
const uint32_t kLoopback = inet_addr("127.0.0.1");

using loopback::Addr;
using loopback::BoundSocket;
using loopback::Fd;
using loopback::FreePort;
using loopback::LocalPort;
using loopback::OnlyLoopback;

// One datagram within two seconds; empty when none came.
std::string ReceiveDatagram(int fd, sockaddr_in *from = nullptr)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 2000) != 1) return {};
    // Larger than the biggest UDP payload, so a datagram is not cut here and tests see its full
    // length.
    std::string buf(70000, '\0');
    sockaddr_in src{};
    socklen_t len = sizeof src;
    ssize_t n = recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr *>(&src), &len);
    if (from) *from = src;
    // A failed read gives an empty string just like a timeout, so callers can tell success only by
    // getting bytes.
    return n < 0 ? std::string() : buf.substr(0, n);
}

// Port is in host byte order and ip in network order. The socket is not bound, so the kernel
// chooses the source port.
bool SendDatagram(uint16_t port, const std::string &bytes, uint32_t ip = kLoopback)
{
    Fd s(socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in to = Addr(ip, port);
    return sendto(s.fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) ==
        ssize_t(bytes.size());
}

std::unique_ptr<Packet> ParseWire(const std::string &wire)
{
    auto buf = std::make_unique<RecvBuf>();
    memcpy(buf->msgBuf, wire.data(), wire.size());
    // The zero follows the bytes but is not counted in size, so wire must be at least one byte
    // shorter than msgBuf.
    buf->msgBuf[wire.size()] = 0;
    buf->size = static_cast<int32_t>(wire.size());
    auto packet = std::make_unique<Packet>();
    if (!ParsePacket(buf.get(), packet.get())) return nullptr;
    return packet;
}

// The error number is written in decimal: EADDRINUSE, 98 on Linux, ends the text with "= 98".
std::string ErrorText(const std::string &label, int code)
{
    return label + " 错误 = " + std::to_string(code);
}

std::string UdpBindLabel(int port) { return "无法绑定 UDP 端口 " + std::to_string(port); }

class MsgMngTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp returns here and keeps the test body from running, so no manager is
        // created on a machine with other interfaces.
        if (!OnlyLoopback()) GTEST_SKIP() << "needs a network namespace with lo only";
        port = FreePort();
    }
    uint16_t port = 0;
};

// The receiving interface comes only from a whole IP_PKTINFO record inside
// the control bytes recvmsg filled; beyond them lies a record that must not be read.
TEST_F(MsgMngTest, ReceivingInterfaceOnlyFromAWholePktinfo)
{
    MsgMng mng(0, port, MsgMng::SERVICE);
    ASSERT_TRUE(mng.IsAvailable());
    const size_t space = CMSG_SPACE(sizeof(in_pktinfo));
    struct Case {
        const char *what;
        size_t controlLen;  // as recvmsg reports it
        size_t firstLen;  // cmsg_len of the first record
        int want;
    } cases[] = {
        {"whole", space, CMSG_LEN(sizeof(in_pktinfo)), 2},
        {"record claims less", space, CMSG_LEN(4), 0},
        {"cut after the header", CMSG_LEN(4), CMSG_LEN(sizeof(in_pktinfo)), 0},
        {"second record whole", 2 * space, CMSG_LEN(4), 7},
    };
    for (const Case &c : cases) {
        alignas(cmsghdr) char control[2 * space] = {};
        // The second record sits where the first one's length says the next begins.
        for (size_t at : {size_t(0), CMSG_ALIGN(c.firstLen)}) {
            auto *cm = reinterpret_cast<cmsghdr *>(control + at);
            int i = at == 0 ? 0 : 1;
            cm->cmsg_level = IPPROTO_IP;
            cm->cmsg_type = IP_PKTINFO;
            cm->cmsg_len = i == 0 ? c.firstLen : CMSG_LEN(sizeof(in_pktinfo));
            in_pktinfo info{};
            info.ipi_ifindex = i == 0 ? 2 : 7;
            memcpy(CMSG_DATA(cm), &info, sizeof info);
        }
        auto buf = std::make_unique<RecvBuf>();
        std::string wire = "1:5:bob:PC2:0:\0"s;
        memcpy(buf->msgBuf, wire.data(), wire.size());
        buf->addr = Addr(kLoopback, 2425);
        msghdr mh{};
        mh.msg_namelen = sizeof buf->addr;
        mh.msg_control = control;
        mh.msg_controllen = c.controlLen;
        auto packet = std::make_unique<Packet>();
        ASSERT_EQ(mng.TakeDatagram(buf.get(), &mh, ssize_t(wire.size()), packet.get()), MsgMng::RECV_PACKET)
            << c.what;
        EXPECT_EQ(packet->RecvIfIndex, c.want) << c.what;
    }
}

TEST_F(MsgMngTest, ConsecutiveSendsNumberUpByOne)
{
    // Bound before anything is sent, so the datagrams wait in its queue until the test reads them.
    Fd listener(BoundSocket(SOCK_DGRAM, kLoopback));
    // LocalPort gives host byte order, while Send takes the port in network order.
    uint16_t to = htons(LocalPort(listener.fd));
    // The two clock readings bracket the constructor, because the first packet number is taken
    // from the time in seconds when the manager is made.
    int64_t before = NowSeconds();
    MsgMng msgMng(0, port, MsgMng::SEND_ONLY);
    int64_t after = NowSeconds();
    ASSERT_TRUE(msgMng.IsAvailable());
    ASSERT_TRUE(msgMng.Send(kLoopback, to, CMD_NOP));
    ASSERT_TRUE(msgMng.Send(kLoopback, to, CMD_SEND_MSG, "hi", "ex"));

    auto first = ParseWire(ReceiveDatagram(listener.fd));
    auto second = ParseWire(ReceiveDatagram(listener.fd));
    ASSERT_TRUE(first && second);
    EXPECT_GE(first->PacketNo, int32_t(before));
    EXPECT_LE(first->PacketNo, int32_t(after));
    EXPECT_EQ(second->PacketNo, first->PacketNo + 1);
    // MakePacketNo hands out the next number: the two sends used N and N + 1, so it gives N + 2.
    EXPECT_EQ(msgMng.MakePacketNo(), first->PacketNo + 2);
    EXPECT_STREQ(first->hostSub.UserName, msgMng.GetLocalHost()->UserName);
    EXPECT_STREQ(first->hostSub.HostName, msgMng.GetLocalHost()->HostName);
    EXPECT_STREQ(second->MsgBuf, "hi");
    // Message and extra text share MsgBuf, each ending in its own zero; ExOffset is the distance
    // to the second one.
    EXPECT_STREQ(second->MsgBuf + second->ExOffset, "ex");
}

TEST_F(MsgMngTest, ReplyNumberSendsTheNumberAlone)
{
    Fd listener(BoundSocket(SOCK_DGRAM, kLoopback));
    MsgMng msgMng(0, port, MsgMng::SEND_ONLY);
    // Only the address and port are filled in, which is all ReplyNumber needs to reach the peer.
    Packet to{};
    to.hostSub.IPAddr = kLoopback;
    to.hostSub.PortNo = htons(LocalPort(listener.fd));
    ASSERT_TRUE(msgMng.ReplyNumber(&to, CMD_RECV_MSG, 1234));
    std::string wire = ReceiveDatagram(listener.fd);
    const HostIdent *self = msgMng.GetLocalHost();
    // Parsed only to learn the packet number, which depends on the clock and cannot be written
    // into the expected text.
    auto packet = ParseWire(wire);
    ASSERT_TRUE(packet);
    // The last '\0' is added to a std::string as a character, so the comparison also requires the
    // terminating zero on the wire. The 33 is the bare command, without option bits.
    EXPECT_EQ(wire,
              "1:" + std::to_string(packet->PacketNo) + ":" + self->UserName + ":" + self->HostName +
                  ":33:1234" + '\0');
}

TEST_F(MsgMngTest, NamesAndUserNameFallback)
{
    char user[MAX_NAMEBUF], host[MAX_NAMEBUF];
    ASSERT_TRUE(GetUserNameLocal(user, sizeof user));
    ASSERT_TRUE(GetComputerNameLocal(host, sizeof host));
    {
        MsgMng msgMng(0, port, MsgMng::SEND_ONLY);
        EXPECT_STREQ(msgMng.GetLocalHost()->UserName, user);
        EXPECT_STREQ(msgMng.GetLocalHost()->HostName, host);
        EXPECT_EQ(msgMng.GetLocalHost()->PortNo, htons(port));
    }
    // The first flag makes the computer name fail and the second the user name. The constructor
    // reads both names, so the switch is set just before it and cleared right after.
    SysInfoFailForTest(false, true);
    MsgMng noUser(0, port, MsgMng::SEND_ONLY);
    SysInfoFailForTest(false, false);
    EXPECT_TRUE(noUser.IsAvailable());
    EXPECT_STREQ(noUser.GetLocalHost()->UserName, "\xCE\xDE\xC3\xFB\xB4\xF3\xCF\xBA");  // 无名大虾
}

TEST_F(MsgMngTest, ComputerNameFailureLeavesItUnavailable)
{
    BoxRecorder boxes({IDOK});
    SysInfoFailForTest(true, false);
    MsgMng msgMng(0, port, MsgMng::SERVICE);
    // Cleared before the checks, so a failed ASSERT cannot leave the forced error on for later
    // tests.
    SysInfoFailForTest(false, false);
    EXPECT_FALSE(msgMng.IsAvailable());
    // An ASSERT, since the lines below index the first call.
    ASSERT_EQ(boxes.calls.size(), 1u);
    EXPECT_EQ(boxes.calls[0].text, "GetComputerName() 错误 = 5");  // EIO in hex
    EXPECT_EQ(boxes.calls[0].caption, "提示");
    EXPECT_EQ(boxes.calls[0].owner, nullptr);
}

TEST_F(MsgMngTest, TakenUdpPortIsFatal)
{
    Fd taken(BoundSocket(SOCK_DGRAM, INADDR_ANY, port));
    BoxRecorder boxes({IDOK});
    MsgMng msgMng(0, port, MsgMng::SERVICE);
    EXPECT_FALSE(msgMng.IsAvailable());
    // Exactly one box: setup stops at the UDP failure and does not go on to report anything about
    // TCP.
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{ErrorText(UdpBindLabel(port), EADDRINUSE)});
    EXPECT_EQ(boxes.calls.at(0).caption, "提示");
}

TEST_F(MsgMngTest, TakenTcpPortOnlyLosesTheListener)
{
    Fd taken(BoundSocket(SOCK_STREAM, INADDR_ANY, port));
    // Has to listen, not just be bound: on Linux a listening socket keeps the port taken even from
    // a bind that uses SO_REUSEADDR.
    ASSERT_EQ(listen(taken.fd, 1), 0);
    BoxRecorder boxes({IDOK});
    MsgMng msgMng(0, port, MsgMng::SERVICE);
    // Losing TCP costs file transfer only, so the manager stays available and marks the missing
    // listener with -1.
    EXPECT_TRUE(msgMng.IsAvailable());
    EXPECT_EQ(msgMng.GetTcpSocket(), -1);
    EXPECT_EQ(boxes.Texts(),
              std::vector<std::string>{
                  ErrorText("无法绑定 TCP 端口 " + std::to_string(port) + ", 将无法传送文件!", EADDRINUSE)});

    // The UDP side still works.
    ASSERT_TRUE(SendDatagram(port, "1:9:u:h:32:still here"s));
    Packet packet;
    pollfd p{msgMng.GetUdpSocket(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    ASSERT_TRUE(msgMng.Recv(&packet));
    EXPECT_STREQ(packet.MsgBuf, "still here");
}

TEST_F(MsgMngTest, FullSetupListensAndReceives)
{
    // Also answers the box raised by the second instance at the end, which would otherwise need a
    // user.
    BoxRecorder boxes({IDOK});
    MsgMng msgMng(0, port, MsgMng::SERVICE);
    ASSERT_TRUE(msgMng.IsAvailable());
    EXPECT_TRUE(boxes.calls.empty());
    int udp = msgMng.GetUdpSocket();
    EXPECT_TRUE(fcntl(udp, F_GETFL) & O_NONBLOCK);
    int on = 0;
    socklen_t len = sizeof on;
    getsockopt(udp, SOL_SOCKET, SO_BROADCAST, &on, &len);
    EXPECT_EQ(on, 1);
    EXPECT_EQ(LocalPort(msgMng.GetTcpSocket()), port);

    Packet packet;
    EXPECT_FALSE(msgMng.Recv(&packet));  // nothing there: no wait, no packet
    // The leading field is the protocol version. A datagram with another version must be read and
    // dropped, not left to block the queue.
    ASSERT_TRUE(SendDatagram(port, "2:1:u:h:32:wrong version"s));
    ASSERT_TRUE(SendDatagram(port, "1:77:u:h:32:" + std::string(20000, 'x')));
    pollfd p{udp, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    // False here means read and rejected, not empty: the oversized datagram behind it is next in
    // line.
    EXPECT_FALSE(msgMng.Recv(&packet));
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    ASSERT_TRUE(msgMng.Recv(&packet));
    EXPECT_EQ(packet.PacketNo, 77);
    // The whole datagram is cut to MAX_UDPBUF - 1 bytes, leaving room for the final zero. The
    // header takes 12 of them, so MAX_UDPBUF - 13 of the 20000 characters arrive.
    EXPECT_EQ(strlen(packet.MsgBuf), size_t(MAX_UDPBUF - 1 - strlen("1:77:u:h:32:")));
    EXPECT_EQ(packet.hostSub.IPAddr, kLoopback);

    // A second full instance on the port cannot bind.
    MsgMng second(0, port, MsgMng::SERVICE);
    EXPECT_FALSE(second.IsAvailable());
}

TEST_F(MsgMngTest, ResetBindsAgainToAnyAddress)
{
    MsgMng msgMng(0, port, MsgMng::SERVICE);
    ASSERT_TRUE(msgMng.IsAvailable());
    // Must release the old sockets before binding, since the manager would otherwise find its own
    // port taken.
    ASSERT_TRUE(msgMng.WSockReset());
    EXPECT_EQ(LocalPort(msgMng.GetTcpSocket()), port);
    ASSERT_TRUE(SendDatagram(port, "1:5:u:h:32:after reset"s));
    pollfd p{msgMng.GetUdpSocket(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    Packet packet;
    ASSERT_TRUE(msgMng.Recv(&packet));
    EXPECT_STREQ(packet.MsgBuf, "after reset");
    msgMng.CloseSocket();
    // CloseSocket resets the stored descriptors too, so a number that the kernel later reuses is
    // not mistaken for one of these sockets.
    EXPECT_EQ(msgMng.GetUdpSocket(), -1);
    EXPECT_EQ(msgMng.GetTcpSocket(), -1);
}

// Readiness reports of the sockets, collected while the event loop runs; via
// tells which callback heard it.
enum Via {
    VIA_DATAGRAM,
    VIA_STREAM,
    VIA_CONNECTION
};
struct Post {
    Via via;
    uint64_t sd;
    int event;
    int error;
};

class Posts {
public:
    SocketReady To(Via via)
    {
        return [this, via](int sd, int64_t reply) {
            list.push_back({via, uint64_t(sd), SelectEvent(reply), SelectError(reply)});
        };
    }
    // Runs the loop until a post for sd with the event arrives (10 s at most:
    // the bound only ends a failing wait).
    std::optional<Post> WaitFor(int sd, int event)
    {
        for (int i = 0; i < 1000; i++) {
            for (const Post &p : list) {
                if (p.sd == uint64_t(sd) && p.event == event) return p;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            usleep(10000);
        }
        return std::nullopt;
    }
    int Count(int sd, int event) const
    {
        int n = 0;
        for (const Post &p : list) n += p.sd == uint64_t(sd) && p.event == event;
        return n;
    }
    std::vector<Post> list;
};

TEST_F(MsgMngTest, RecvRearmsTheUdpNotification)
{
    Posts posts;
    MsgMng msgMng(0, port, MsgMng::SERVICE);
    ASSERT_TRUE(msgMng.AsyncSelectRegister(posts.To(VIA_DATAGRAM), posts.To(VIA_STREAM)));
    int udp = msgMng.GetUdpSocket();
    ASSERT_TRUE(SendDatagram(port, "1:1:u:h:32:a"s));
    ASSERT_TRUE(SendDatagram(port, "1:2:u:h:32:b"s));
    auto post = posts.WaitFor(udp, FD_READ);
    ASSERT_TRUE(post.has_value());
    EXPECT_EQ(post->via, VIA_DATAGRAM);
    Packet packet;
    ASSERT_TRUE(msgMng.Recv(&packet));
    posts.list.clear();
    ASSERT_TRUE(posts.WaitFor(udp, FD_READ).has_value());  // the second datagram is announced again
    ASSERT_TRUE(msgMng.Recv(&packet));
    EXPECT_EQ(packet.PacketNo, 2);
}

// Peeking leaves the datagram for the read; an empty socket says so.
TEST_F(MsgMngTest, RecvPendingPeeksWithoutTakingTheDatagram)
{
    MsgMng msgMng(0, port, MsgMng::SERVICE);
    EXPECT_FALSE(msgMng.RecvPending());
    ASSERT_TRUE(SendDatagram(port, "1:7:u:h:32:a"s));
    // Loopback delivery is synchronous: the datagram is queued when send returns.
    EXPECT_TRUE(msgMng.RecvPending());
    EXPECT_TRUE(msgMng.RecvPending());
    Packet packet;
    ASSERT_EQ(msgMng.RecvNext(&packet), MsgMng::RECV_PACKET);
    EXPECT_EQ(packet.PacketNo, 7);
    EXPECT_FALSE(msgMng.RecvPending());
}

TEST_F(MsgMngTest, ConnectAcceptAndHandOverToBlockingUse)
{
    Posts posts;
    MsgMng msgMng(0, port, MsgMng::SERVICE);
    ASSERT_TRUE(msgMng.AsyncSelectRegister(posts.To(VIA_DATAGRAM), posts.To(VIA_STREAM)));

    ConnInfo client;
    client.addr = kLoopback;
    client.port = htons(port);
    ASSERT_TRUE(msgMng.Connect(&client, posts.To(VIA_CONNECTION)));
    EXPECT_EQ(client.server, 0);
    EXPECT_TRUE(fcntl(client.sd, F_GETFL) & O_NONBLOCK);
    ASSERT_TRUE(posts.WaitFor(client.sd, FD_CONNECT).has_value());
    ASSERT_TRUE(posts.WaitFor(msgMng.GetTcpSocket(), FD_ACCEPT).has_value());

    ConnInfo server;
    uint32_t tickBefore = GetTickCountMs();
    ASSERT_TRUE(msgMng.Accept(&server));
    EXPECT_EQ(server.server, 1);
    EXPECT_EQ(server.complete, 1);
    EXPECT_EQ(server.addr, kLoopback);
    EXPECT_EQ(ntohs(uint16_t(server.port)), LocalPort(client.sd));
    EXPECT_EQ(server.startTick, server.lastTick);
    EXPECT_LE(server.startTick - tickBefore, 1000u);

    ASSERT_EQ(send(client.sd, "req", 3, 0), 3);
    AsyncSelectForget(client.sd);  // the test reads and closes it by hand
    auto post = posts.WaitFor(server.sd, FD_READ);
    ASSERT_TRUE(post.has_value());
    EXPECT_EQ(post->via, VIA_STREAM);  // an accepted connection reports where the listener does

    EXPECT_TRUE(msgMng.ConnectDone(&server));
    EXPECT_FALSE(fcntl(server.sd, F_GETFL) & O_NONBLOCK);
    char buf[4] = {};
    EXPECT_EQ(recv(server.sd, buf, 3, 0), 3);  // blocking read of what is there
    EXPECT_STREQ(buf, "req");
    posts.list.clear();
    close(client.sd);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(posts.Count(server.sd, FD_CLOSE), 0);  // no longer watched
    close(server.sd);
}

// TcpbufMax at its default leaves the transfer sockets' buffers to the
// kernel: the connecting side's receive buffer is a fresh socket's, the
// accepted side's send buffer anything but the fixed size (autotuning may
// already have grown it). A value the user set is taken (Linux reports it
// doubled) on both sides.
TEST_F(MsgMngTest, TransferBuffersAreFixedOnlyWhenTcpbufMaxIsSet)
{
    auto bufferOf = [](int sd, int name) {
        int v = 0;
        socklen_t len = sizeof v;
        getsockopt(sd, SOL_SOCKET, name, &v, &len);
        return v;
    };
    int fresh = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fresh, 0);
    const int kernelRcv = bufferOf(fresh, SO_RCVBUF);
    close(fresh);
    struct Case {
        int tcpBufMax, rcv, snd;  // snd 0: not the doubled TcpbufMax
    } cases[] = {{MsgMng::DEFAULT_TCPBUF, kernelRcv, 0}, {40000, 80000, 80000}};
    for (const Case &c : cases) {
        Posts posts;
        MsgMng msgMng(0, port, MsgMng::SERVICE);
        ASSERT_TRUE(msgMng.AsyncSelectRegister(posts.To(VIA_DATAGRAM), posts.To(VIA_STREAM)));
        msgMng.SetTcpBufferSize(c.tcpBufMax);
        ConnInfo client, server;
        client.addr = kLoopback;
        client.port = htons(port);
        ASSERT_TRUE(msgMng.Connect(&client, posts.To(VIA_CONNECTION)));
        EXPECT_EQ(bufferOf(client.sd, SO_RCVBUF), c.rcv) << c.tcpBufMax;
        ASSERT_TRUE(posts.WaitFor(msgMng.GetTcpSocket(), FD_ACCEPT).has_value());
        ASSERT_TRUE(msgMng.Accept(&server));
        if (c.snd)
            EXPECT_EQ(bufferOf(server.sd, SO_SNDBUF), c.snd) << c.tcpBufMax;
        else
            EXPECT_NE(bufferOf(server.sd, SO_SNDBUF), 2 * c.tcpBufMax);
        AsyncSelectForget(client.sd);
        AsyncSelectForget(server.sd);
        close(client.sd);
        close(server.sd);
    }
}

TEST_F(MsgMngTest, ConnectToAClosedPortFailsLater)
{
    Posts posts;
    MsgMng msgMng(0, port, MsgMng::SERVICE);
    ConnInfo client;
    client.addr = kLoopback;
    client.port = htons(FreePort());
    ASSERT_TRUE(msgMng.Connect(&client, posts.To(VIA_CONNECTION)));
    auto post = posts.WaitFor(client.sd, FD_CONNECT);
    ASSERT_TRUE(post.has_value());
    EXPECT_EQ(post->via, VIA_CONNECTION);
    EXPECT_EQ(post->error, ECONNREFUSED);
    AsyncSelectForget(client.sd);
    close(client.sd);
}

TEST_F(MsgMngTest, InterfaceAddressTiesTheSocketsToItsDevice)
{
    BoxRecorder boxes({IDOK});
    // A non-zero address selects one interface, and the manager has to find the device that
    // carries it, here lo.
    MsgMng nic(kLoopback, port, MsgMng::SERVICE);
    ASSERT_TRUE(nic.IsAvailable());
    EXPECT_TRUE(boxes.calls.empty());
    EXPECT_EQ(nic.GetLocalHost()->IPAddr, kLoopback);
    char dev[32] = {};
    socklen_t len = sizeof dev;
    ASSERT_EQ(getsockopt(nic.GetUdpSocket(), SOL_SOCKET, SO_BINDTODEVICE, dev, &len), 0);
    EXPECT_STREQ(dev, "lo");

    // Heard on its interface; its datagrams come from its address and port.
    ASSERT_TRUE(SendDatagram(port, "1:3:u:h:32:to nic"s));
    pollfd p{nic.GetUdpSocket(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    Packet packet;
    ASSERT_TRUE(nic.Recv(&packet));
    Fd listener(BoundSocket(SOCK_DGRAM, kLoopback));
    ASSERT_TRUE(nic.Send(kLoopback, htons(LocalPort(listener.fd)), CMD_NOP));
    sockaddr_in from{};
    EXPECT_FALSE(ReceiveDatagram(listener.fd, &from).empty());
    // The receiver must see the chosen address and the service port as the source, because peers
    // reply to where a datagram came from.
    EXPECT_EQ(from.sin_addr.s_addr, kLoopback);
    EXPECT_EQ(ntohs(from.sin_port), port);

    // An instance on any interface and the same port cannot bind.
    MsgMng plain(0, port, MsgMng::SERVICE);
    EXPECT_FALSE(plain.IsAvailable());
    EXPECT_EQ(boxes.Texts().at(0), ErrorText(UdpBindLabel(port), EADDRINUSE));
}

TEST_F(MsgMngTest, InterfaceAddressNotOnThisMachine)
{
    BoxRecorder boxes({IDOK});
    // The namespace has only lo, so this address belongs to no device. The failure is reported as
    // a UDP bind error with EADDRNOTAVAIL.
    MsgMng msgMng(inet_addr("10.203.77.77"), port, MsgMng::SERVICE);
    EXPECT_FALSE(msgMng.IsAvailable());
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{ErrorText(UdpBindLabel(port), EADDRNOTAVAIL)});
}

// Runs fn in a forked child and returns its exit code (-1 if it did not exit).
// The child touches no Qt object; it reports details on standard error.
int ExitCodeOf(const std::function<int()> &fn)
{
    // Writes out pending output first, so the child does not inherit a copy of it in its buffers.
    fflush(nullptr);
    pid_t pid = fork();
    // _exit skips exit handlers and static destructors, so the teardown of the test program stays
    // with the parent.
    if (pid == 0) _exit(fn());
    int status = 0;
    // A child killed by a signal gives -1, which no real exit code can equal.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Out of descriptors: the socket that cannot be made names its step.
TEST_F(MsgMngTest, SocketCreationFailuresAreFatal)
{
    int code = ExitCodeOf([&] {
        std::vector<std::string> texts;
        SetReportHandler([&](const ReportCall &c) {
            texts.push_back(c.text);
            return IDOK;
        });
        ToUtf8("\xCC\xE1");  // the box converter opens its tables while it can
        int next = open("/dev/null", O_RDONLY);
        close(next);
        rlimit lim{};
        getrlimit(RLIMIT_NOFILE, &lim);
        for (int spare : {0, 1}) {  // no socket at all, then the UDP one only
            lim.rlim_cur = rlim_t(next + spare);
            setrlimit(RLIMIT_NOFILE, &lim);
            MsgMng msgMng(0, port, MsgMng::SERVICE);
            if (msgMng.IsAvailable()) return 1;
        }
        const std::vector<std::string> expected{
            ErrorText("无法建立 UDP 套接字 (端口 " + std::to_string(port) + ")", EMFILE),
            ErrorText("无法建立 TCP 套接字 (端口 " + std::to_string(port) + ")", EMFILE)};
        for (const std::string &t : texts) fprintf(stderr, "box: %s\n", t.c_str());
        return texts == expected ? 0 : 2;
    });
    EXPECT_EQ(code, 0);
}

// Two instances on one port but different interfaces run side by side. Needs
// two interfaces: a veth pair in a network namespace of a child process.
TEST_F(MsgMngTest, InstancesOnDifferentInterfacesShareThePort)
{
    int code = ExitCodeOf([&] {
        if (unshare(CLONE_NEWNET) != 0 ||
            system("ip link set lo up && ip link add v0 type veth peer name v1 && "
                   "ip addr add 10.203.9.1/24 dev v0 && ip addr add 10.203.9.2/24 dev v1 && "
                   "ip link set v0 up && ip link set v1 up") != 0)
            return 77;
        SetReportHandler([](const ReportCall &c) {
            fprintf(stderr, "box: %s\n", c.text.c_str());
            return IDOK;
        });
        {
            MsgMng a(inet_addr("10.203.9.1"), 2425, MsgMng::SERVICE);
            MsgMng b(inet_addr("10.203.9.2"), 2425, MsgMng::SERVICE);
            MsgMng same(inet_addr("10.203.9.2"), 2425, MsgMng::SERVICE);
            if (!a.IsAvailable() || !b.IsAvailable() || a.GetTcpSocket() < 0 || b.GetTcpSocket() < 0 ||
                same.IsAvailable())
                return 1;
        }
        // A second address of the device is the source of what its instance
        // sends. Tied to v1, the datagram leaves through the pair and comes in
        // on v0 with a source address of this namespace, which v0 must accept.
        if (system("ip addr add 10.203.9.3/24 dev v1 && "
                   "echo 1 > /proc/sys/net/ipv4/conf/v0/accept_local && "
                   "echo 0 > /proc/sys/net/ipv4/conf/v0/rp_filter && "
                   "echo 0 > /proc/sys/net/ipv4/conf/all/rp_filter") != 0)
            return 77;
        MsgMng secondary(inet_addr("10.203.9.3"), 2425, MsgMng::SERVICE);
        Fd listener(BoundSocket(SOCK_DGRAM, inet_addr("10.203.9.1")));
        if (!secondary.Send(inet_addr("10.203.9.1"), htons(LocalPort(listener.fd)), CMD_NOP)) return 2;
        sockaddr_in from{};
        if (ReceiveDatagram(listener.fd, &from).empty()) return 3;
        return from.sin_addr.s_addr == inet_addr("10.203.9.3") && ntohs(from.sin_port) == 2425 ? 0 : 4;
    });
    if (code == 77) GTEST_SKIP() << "cannot make a veth pair here";
    EXPECT_EQ(code, 0);
}

}  // namespace
