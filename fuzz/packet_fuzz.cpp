// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds arbitrary datagrams to the packet parser, checks what it promises about
// the parsed packet, and builds a packet again from the parsed pieces.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "protocol/packet.h"

namespace {

void Check(bool ok)
{
    if (!ok) abort();
}

// Terminated within the buffer's n bytes.
bool Terminated(const char *s, size_t n) { return memchr(s, 0, n) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static auto buf = std::make_unique<RecvBuf>();
    static auto packet = std::make_unique<Packet>();
    static auto out = std::make_unique<char[]>(MAX_UDPBUF);

    size_t n = size < size_t(MAX_UDPBUF - 1) ? size : size_t(MAX_UDPBUF - 1);
    memcpy(buf->msgBuf, data, n);
    buf->msgBuf[n] = 0;
    buf->size = int32_t(n);
    buf->addr = {};
    if (!ParsePacket(buf.get(), packet.get())) return 0;

    const Packet &p = *packet;
    Check(p.Version == 1);
    Check(Terminated(p.hostSub.UserName, MAX_NAMEBUF));
    Check(Terminated(p.hostSub.HostName, MAX_NAMEBUF));
    Check(p.ExOffset >= 0 && p.ExOffset < MAX_UDPBUF);
    Check(Terminated(p.MsgBuf, MAX_UDPBUF));
    Check(Terminated(p.MsgBuf + p.ExOffset, size_t(MAX_UDPBUF - p.ExOffset)));
    size_t bodyLen = strlen(p.MsgBuf);
    Check(size_t(p.ExOffset) == bodyLen || size_t(p.ExOffset) > bodyLen);

    const char *ex = p.ExOffset > int(bodyLen) ? p.MsgBuf + p.ExOffset : nullptr;
    int len =
        BuildPacket(out.get(), p.PacketNo, p.Command, p.hostSub.UserName, p.hostSub.HostName, p.MsgBuf, ex);
    Check(len > 0 && len <= MAX_UDPBUF);
    Check(out[len - 1] == 0);
    return 0;
}
