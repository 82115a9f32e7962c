// SPDX-License-Identifier: GPL-3.0-or-later
// Wire codec: building and parsing the colon-separated packet text in fixed
// buffers, and the two newline conversions it applies.
#include "protocol/packet.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The peers' C library has a 32-bit long; an out-of-range number saturates
// there as it does here.
int32_t ToInt32(const char *text)
{
    long long v = strtoll(text, nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Command words go out as the signed 32-bit long the peers print.
int FormatHeader(char *buf, int32_t packetNo, uint32_t command, const char *userName, const char *hostName)
{
    int n = snprintf(buf, MAX_UDPBUF, "%d:%d:%s:%s:%d:", PROTOCOL_VERSION, packetNo, userName, hostName,
                     static_cast<int32_t>(command));
    return n < MAX_UDPBUF ? n : MAX_UDPBUF - 1;
}

// Places the extension (exLen bytes with its NUL) after a body of bodyLen bytes
// in MsgBuf and returns its offset; cuts the body when both do not fit.
int PlaceExtension(Packet *packet, int bodyLen, const char *ex, int exLen)
{
    int offset = bodyLen + 1;
    if (offset + exLen >= MAX_UDPBUF) {
        offset = MAX_UDPBUF - exLen;
        packet->MsgBuf[offset - 1] = 0;
    }
    memcpy(packet->MsgBuf + offset, ex, exLen);
    return offset;
}

}  // namespace

// Copies runs between the bytes to convert in one go: texts have few of them.
int StripCarriageReturns(const char *src, char *dst, int size)
{
    if (size <= 0) return 0;
    const char *end = src + strlen(src);
    size_t room = size_t(size - 1);
    char *out = dst;
    while (room && src < end) {
        const char *cr = static_cast<const char *>(memchr(src, '\r', size_t(end - src)));
        size_t run = size_t((cr ? cr : end) - src);
        if (run > room) run = room;
        memmove(out, src, run);  // dst may equal src
        out += run;
        room -= run;
        src = cr ? cr + 1 : end;
    }
    *out = 0;
    return int(out - dst);
}

int ExpandLineFeeds(const char *src, char *dst, int size)
{
    if (size <= 0) return 0;
    const int limit = size - 1;
    if (src != dst) {
        // Every source byte gives at least one: no more than limit are read.
        const char *end = src + strnlen(src, size_t(limit));
        int stored = 0;
        while (stored < limit && src < end) {
            const char *lf = static_cast<const char *>(memchr(src, '\n', size_t(end - src)));
            int run = int((lf ? lf : end) - src);
            if (run > limit - stored) run = limit - stored;
            memcpy(dst + stored, src, size_t(run));
            stored += run;
            src += run;
            if (src != lf || stored == limit) continue;
            dst[stored++] = '\r';
            if (stored < limit) dst[stored++] = '\n';
            src++;
        }
        dst[stored] = 0;
        return stored;
    }
    // In place: measure first, then write from the back so that no source
    // byte is overwritten before it has been read.
    int used = 0;
    int stored = 0;
    bool lastCut = false;
    for (; src[used] && stored < limit; used++) {
        int need = src[used] == '\n' ? 2 : 1;
        if (stored + need > limit) {
            lastCut = true;  // only the CR of this LF fits
            stored++;
            used++;
            break;
        }
        stored += need;
    }
    dst[stored] = 0;
    int w = stored;
    for (int r = used - 1; r >= 0; r--) {
        if (src[r] != '\n') {
            dst[--w] = src[r];
            continue;
        }
        if (!(lastCut && r == used - 1)) dst[--w] = '\n';
        dst[--w] = '\r';
    }
    return stored;
}

int BuildPacket(char *buf, int32_t packetNo, uint32_t command, const char *userName, const char *hostName,
                const char *msg, const char *exMsg)
{
    int exLen = exMsg ? static_cast<int>(strlen(exMsg)) + 1 : 0;
    int len = FormatHeader(buf, packetNo, command, userName, hostName);
    if (len + exLen + 1 >= MAX_UDPBUF) exLen = 0;
    if (msg) len += StripCarriageReturns(msg, buf + len, MAX_UDPBUF - len - exLen);
    len++;  // the body's NUL
    if (exLen) {
        memcpy(buf + len, exMsg, exLen);
        len += exLen;
    }
    return len;
}

bool ParsePacket(RecvBuf *buf, Packet *packet)
{
    char *text = buf->msgBuf;
    int textLen = static_cast<int>(strlen(text));
    const char *ex = textLen + 1 < buf->size ? text + textLen + 1 : nullptr;

    packet->hostSub.IPAddr = buf->addr.sin_addr.s_addr;
    packet->hostSub.PortNo = buf->addr.sin_port;
    packet->RecvIfIndex = buf->ifIndex;

    char *state = nullptr;
    char *tok = NextToken(text, ':', &state);
    if (!tok || ToInt32(tok) != PROTOCOL_VERSION) return false;
    packet->Version = PROTOCOL_VERSION;

    char *fields[4];
    for (char *&f : fields) {
        if (!(f = NextToken(nullptr, ':', &state))) return false;
    }
    packet->PacketNo = ToInt32(fields[0]);
    CopyBounded(packet->hostSub.UserName, fields[1], MAX_NAMEBUF);
    CopyBounded(packet->hostSub.HostName, fields[2], MAX_NAMEBUF);
    packet->Command = static_cast<uint32_t>(ToInt32(fields[3]));

    // state is just past the colon that ended the command, or at the text's end.
    const char *body = state ? state : "";
    packet->ExOffset = ExpandLineFeeds(body, packet->MsgBuf, MAX_UDPBUF);

    if (ex) {
        int exLen = static_cast<int>(strlen(ex)) + 1;
        if (exLen < MAX_UDPBUF - 1) packet->ExOffset = PlaceExtension(packet, packet->ExOffset, ex, exLen);
    }
    return true;
}
