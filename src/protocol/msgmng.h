// SPDX-License-Identifier: GPL-3.0-or-later
// The message manager: the UDP socket and the TCP listener on the service
// port, the own identity, packet numbering, sending and receiving, and the TCP
// connections of the file transfer.
#pragma once
#include <functional>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>
#include <vector>

#include "platform/tlist.h"
#include "platform/asyncsel.h"
#include "platform/netif.h"
#include "protocol/packet.h"
#include "protocol/peerroute.h"

// Room for the control data of one IP_PKTINFO record, and its writing into
// mh: the interface (0 for none) and the local address (network order) a
// datagram leaves from or arrived at.
struct PktinfoControl {
    alignas(cmsghdr) char data[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    void Attach(msghdr *mh, int ifIndex, uint32_t localAddr);
};

// Milliseconds of a monotonic clock, wrapping at 32 bits like GetTickCount.
uint32_t GetTickCountMs();
// Sends one datagram from fd to to, naming src as its source address and,
// when ifIndex is not 0, leaving through that interface.
ssize_t SendFromAddress(int fd, const sockaddr_in &to, uint32_t src, const void *buf, size_t len,
                        int ifIndex = 0);

// One TCP connection of the file transfer, filled by Accept or Connect.
struct ConnInfo : public TListNode {
    int sd = -1;
    uint32_t addr = 0;  // peer, network byte order
    int32_t port = 0;  // peer, network byte order
    int server = 0;  // 1: accepted here, 0: opened by this side
    int complete = 0;  // 1 once the connection is established
    uint32_t startTick = 0;
    uint32_t lastTick = 0;
};

// Sizes one buffer (SO_RCVBUF or SO_SNDBUF) of a transfer socket as TcpbufMax
// asks: a value the user set is tried, halved while the kernel refuses it.
// The default (MsgMng::DEFAULT_TCPBUF) leaves the buffer to the kernel's
// autotuning: a fixed SO_RCVBUF turns that off, and with it the receiver fell
// into runs of two to four times the time of a plain copy.
void SetTransferBuffer(int sd, int name, int tcpBufMax);

class MsgMng {
public:
    // SERVICE: the bound UDP socket and the TCP listener of a running
    // instance; SEND_ONLY: one unbound UDP socket for the command-line send.
    enum Mode {
        SERVICE,
        SEND_ONLY
    };
    static constexpr int DEFAULT_TCPBUF = 262144;

    // nicAddr: interface address (network byte order, 0 for any); portNo in host
    // byte order.
    MsgMng(uint32_t nicAddr, int portNo, Mode mode);
    // Fuzzing and tests: with a sink set, managers made afterwards open no
    // socket and hand every datagram they send to the sink.
    using DatagramSink = std::function<void(uint32_t addr, int port, const char *buf, int len)>;
    static void SetDatagramSinkForTest(DatagramSink sink);
    ~MsgMng();
    MsgMng(const MsgMng &) = delete;
    MsgMng &operator=(const MsgMng &) = delete;

    bool IsAvailable() const { return status; }
    HostIdent *GetLocalHost() { return &local; }
    int GetUdpSocket() const { return udp_sd; }
    int GetTcpSocket() const { return tcp_sd; }  // -1 without a listener

    int32_t MakePacketNo();
    // Fuzzing: numbers from no on instead of from the clock, so that an input
    // can name what it answers.
    void SetNextPacketNoForTest(int32_t no) { packetNo = no; }
    int32_t MakePacket(char *buf, int32_t packetNo, uint32_t command, const char *msg, const char *exMsg,
                       int *packetLen);
    bool ResolvePacket(RecvBuf *buf, Packet *packet);
    static int LocalNewLineToUnix(const char *src, char *dst, int size);
    static int UnixNewLineToLocal(const char *src, char *dst, int size);

    bool WSockInit(bool enableTcp);
    void WSockTerm();
    void CloseSocket();
    bool WSockReset();
    // Watches the UDP socket (onDatagram: FD_READ) and the TCP listener
    // (onStream: FD_ACCEPT, and the accepted connections' FD_READ, FD_CLOSE).
    bool AsyncSelectRegister(SocketReady onDatagram, SocketReady onStream);
    // Socket buffer size of the transfer connections (TcpbufMax), applied
    // by SetTransferBuffer.
    void SetTcpBufferSize(int size) { tcpBufSize = size; }

    // portNo of the destination in network byte order.
    bool Send(uint32_t hostAddr, int portNo, uint32_t command, const char *msg = nullptr,
              const char *exMsg = nullptr);
    bool Reply(const Packet *packet, uint32_t command, const char *msg = nullptr,
               const char *exMsg = nullptr);
    bool ReplyNumber(const Packet *packet, uint32_t command, int number);
    bool SendRaw(uint32_t hostAddr, int portNo, const char *buf, int len);
    bool SendText(uint32_t hostAddr, int portNo, const char *text);
    bool Recv(Packet *packet);
    // One datagram without touching the readiness watch, for draining the
    // socket: RECV_PACKET when packet holds one to dispatch, RECV_DROPPED
    // for a datagram that was read and refused, RECV_EMPTY when none waits.
    enum {
        RECV_EMPTY = -1,
        RECV_DROPPED = 0,
        RECV_PACKET = 1
    };
    int RecvNext(Packet *packet);
    // What RecvNext makes of one datagram recvmsg read: n bytes in buf's
    // payload, the sender and the control messages (IP_PKTINFO) in mh.
    // RECV_PACKET or RECV_DROPPED.
    int TakeDatagram(RecvBuf *buf, msghdr *mh, ssize_t n, Packet *packet);
    // Watches the UDP socket again (the watch pauses after each notification).
    void RearmRecv();
    // Whether a datagram waits on the UDP socket (it stays there).
    bool RecvPending() const;
    // The receive buffer's payload room as the kernel granted it.
    int UdpRecvBufferSize() const;

    // Broadcast interfaces. Once the skip list is set (and the instance is not
    // tied to an interface), every datagram to 255.255.255.255 leaves once
    // from each address of each announced interface (see
    // NetIf::BroadcastTarget); before, the routing table picks one interface
    // as it always did. The first call reads the interfaces; later ones only
    // change the patterns for the next RefreshInterfaces.
    void SetBroadcastSkip(const char *patterns);
    // One address of one interface, as announced.
    struct IfAddr {
        int index;
        uint32_t addr;
    };
    // Reads the interfaces again. fresh gets the addresses announced now
    // that were not before; returns their count.
    int RefreshInterfaces(std::vector<IfAddr> *fresh);
    const NetIf *Interfaces(int *count) const;
    const NetIf *Interface(int ifIndex) const { return FindInterface(ifs, ifIndex); }
    // Tests and fuzzing: this table as if RefreshInterfaces had read it.
    void SetInterfacesForTest(std::vector<NetIf> table) { TakeInterfaces(std::move(table)); }
    // Whether addr is one of this machine's IPv4 addresses (as last read).
    bool IsOwnAddress(uint32_t addr) const;
    bool BroadcastsPerInterface() const { return ifsRead && !bindAddr; }
    // Builds one packet and broadcasts it from addr on the interface ifIndex
    // alone; tied to an interface (/NIC), the bound way.
    bool SendOnInterface(IfAddr at, uint32_t command, const char *msg = nullptr, const char *exMsg = nullptr);

    // An accepted connection is watched for onStream. exhausted: set when no
    // descriptor was left; the listener then stays paused until ResumeAccept.
    // drained: set when no connection was waiting.
    bool Accept(ConnInfo *info, bool *exhausted = nullptr, bool *drained = nullptr);
    void ResumeAccept();
    // An opened connection is watched for onReady (FD_CONNECT, FD_CLOSE).
    bool Connect(ConnInfo *info, SocketReady onReady);
    bool ConnectSelect(ConnInfo *info, SocketReady onReady);
    // Ends the watch and makes the socket blocking, for a transfer thread.
    bool ConnectDone(ConnInfo *info);

private:
    void SetUdpRecvBuffer();
    void TakeInterfaces(std::vector<NetIf> table);
    void LogBound(int port) const;
    bool SendDatagram(uint32_t hostAddr, int portNo, const char *buf, int len);
    bool SendOn(const NetIf &nif, int at, int portNo, const char *buf, int len);
    bool SendToPeer(const sockaddr_in &to, const char *buf, int len);
    void NoteRoute(const RecvBuf &buf, uint32_t specDst);
    void BindToRoute(const ConnInfo &info);
    int TcpBufferSize() const;
    void FillNames(uint32_t nicAddr);

    int udp_sd = -1;
    int tcp_sd = -1;
    bool status = false;
    int32_t packetNo = 0;
    Mode mode;
    int tcpBufSize = DEFAULT_TCPBUF;
    SocketReady onDatagram, onStream;  // kept for the sockets a reset makes
    HostIdent local{};
    // The interface address given at start: the sockets are tied to its device
    // and datagrams leave from it; 0 for any. A reset binds the same way again.
    uint32_t bindAddr = 0;
    std::vector<NetIf> ifs;
    std::vector<uint32_t> ownAddrs;  // sorted
    bool ifsRead = false;  // false: not read (no skip list set)
    char skipPatterns[260] = {};
    PeerRoutes routes;
};
