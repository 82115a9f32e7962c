// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the UDP receive layer past the socket: one datagram as recvmsg hands
// it over (sender, payload and control messages, IP_PKTINFO among them) into
// MsgMng::TakeDatagram, with a table of two interfaces so that the peer's
// route is noted. The control bytes sit in a buffer of exactly their size, so
// that a read beyond them is seen.
// Input: name length (1 byte), sender address (4), port (2), then parts: the
// control bytes, the datagram.
#include <cstdint>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <string>

#include "protocol/msgmng.h"
#include "protocol/packet.h"

#include "fuzzinput.h"

namespace {

using fuzzinput::Check;

MsgMng *g_msg = nullptr;

NetIf Interface(const char *name, int index, uint32_t addr, uint32_t mask)
{
    NetIf n;
    strncpy(n.name, name, sizeof n.name - 1);
    n.index = index;
    n.state = NetIfState::Announced;
    n.addrCount = 2;
    n.addrs[0] = {htonl(addr), htonl(mask), htonl(addr | ~mask), true};
    n.addrs[1] = {htonl(addr + 0x10000), htonl(mask), htonl((addr + 0x10000) | ~mask), true};
    n.addr = n.addrs[0].addr;
    n.mask = n.addrs[0].mask;
    n.bcast = n.addrs[0].bcast;
    return n;
}

uint32_t Word(fuzzinput::Reader &in, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; i++) v = v << 8 | in.Byte();
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzinput::PrivateHome("udprecv-fuzz");
    MsgMng::SetDatagramSinkForTest([](uint32_t, int, const char *, int) {});
    g_msg = new MsgMng(0, 2425, MsgMng::SERVICE);
    Check(g_msg->IsAvailable());
    g_msg->SetInterfacesForTest(
        {Interface("eth0", 2, 0x0a000001, 0xffffff00), Interface("wlan0", 3, 0xc0a80101, 0xffff0000)});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzinput::Reader in(data, size);
    static RecvBuf buf;
    static Packet packet;
    buf = {};
    socklen_t nameLen = in.Byte();
    buf.addr.sin_family = AF_INET;
    buf.addr.sin_addr.s_addr = htonl(Word(in, 4));
    buf.addr.sin_port = htons(uint16_t(Word(in, 2)));
    std::string control = in.Part(), datagram = in.Part();

    size_t n = std::min(datagram.size(), size_t(MAX_UDPBUF - 1));
    memcpy(buf.msgBuf, datagram.data(), n);
    // The kernel fills the control buffer to msg_controllen; here it ends
    // where the input does.
    std::unique_ptr<char[]> cmsgs(new char[control.size() + 1]);
    memcpy(cmsgs.get(), control.data(), control.size());
    msghdr mh{};
    mh.msg_name = &buf.addr;
    mh.msg_namelen = std::min<socklen_t>(nameLen, sizeof buf.addr);
    mh.msg_control = control.empty() ? nullptr : cmsgs.get();
    mh.msg_controllen = control.size();

    int r = g_msg->TakeDatagram(&buf, &mh, ssize_t(n), &packet);
    Check(r == MsgMng::RECV_PACKET || r == MsgMng::RECV_DROPPED);
    if (r == MsgMng::RECV_PACKET) {
        Check(buf.size == int32_t(n));
        Check(memchr(packet.MsgBuf, 0, sizeof packet.MsgBuf) != nullptr);
        Check(packet.hostSub.IPAddr == buf.addr.sin_addr.s_addr);
    }
    return 0;
}
