// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <memory>
#include <string>

#include "protocol/packet.h"

namespace {

using namespace std::string_literals;

// Checks packet parsing, packet building and the two newline conversions against exact bytes, with
// no socket involved. Parse cases go from a wire string through Datagram into ParsePacket, while
// build cases go through Build into BuildPacket. The length tests then push each path to the edge
// of the kMax buffer, and a round trip joins the two. Buffers are filled with a marker byte first,
// so a field or terminator left unwritten does not pass for a zero.
constexpr int kMax = MAX_UDPBUF;

// A received datagram as Recv leaves it: the bytes, then a 0 byte.
std::unique_ptr<RecvBuf> Datagram(const std::string &bytes)
{
    // The bytes and the closing 0 must fit in msgBuf, as nothing is checked here. The size field
    // leaves that 0 out, so a NUL that belongs to the wire form has to be in the string itself.
    auto buf = std::make_unique<RecvBuf>();
    memset(buf.get(), 0x55, sizeof *buf);
    buf->addr.sin_family = AF_INET;
    buf->addr.sin_addr.s_addr = inet_addr("10.0.0.7");
    buf->addr.sin_port = htons(2426);
    buf->addrSize = sizeof buf->addr;
    buf->size = static_cast<int32_t>(bytes.size());
    memcpy(buf->msgBuf, bytes.data(), bytes.size());
    buf->msgBuf[bytes.size()] = 0;
    return buf;
}

// Body stops at the first NUL and Ex reads from ExOffset to the next one. Parse hands over a
// packet even when parsing failed, so check ok before relying on its contents.
struct Parsed {
    bool ok;
    std::unique_ptr<Packet> packet;
    std::string Body() const { return packet->MsgBuf; }
    std::string Ex() const { return packet->MsgBuf + packet->ExOffset; }
};

Parsed Parse(const std::string &bytes)
{
    auto buf = Datagram(bytes);
    auto packet = std::make_unique<Packet>();
    // Expected zeros, such as ExOffset for an empty body, must therefore be written by ParsePacket
    // itself.
    memset(packet.get(), 0x55, sizeof *packet);
    bool ok = ParsePacket(buf.get(), packet.get());
    return {ok, std::move(packet)};
}

std::string Build(int32_t no, uint32_t command, const char *msg, const char *ex, const char *user = "alice",
                  const char *host = "PC01")
{
    // The 64 spare bytes keep a length slightly over kMax inside the string, so the check below
    // can report it. It is an EXPECT because a fatal ASSERT cannot be used in a function that
    // returns a value.
    std::string buf(kMax + 64, '\x55');
    int len = BuildPacket(buf.data(), no, command, user, host, msg, ex);
    EXPECT_LE(len, kMax);
    // Cutting by the returned length, not at a NUL, keeps the separator before the extension and
    // the final NUL in the comparison.
    return buf.substr(0, len);
}

// The cases fill these fields by position, so their order matters. The wire form is a std::string
// because it can hold NULs, and user and host are borrowed pointers whose strings must outlive the
// table.
struct ParseCase {
    const char *name;
    std::string wire;
    int32_t packetNo;
    const char *user;
    const char *host;
    uint32_t command;
    std::string body;
    int exOffset;
    std::string ex;
};

TEST(PacketParse, AcceptedDatagrams)
{
    const std::string user60(60, 'u');
    const std::string user49(49, 'u');
    // ExOffset equals the body length when nothing follows the body's NUL, and one more when
    // something does: "N\0G" gives 2, "x" alone gives 1. It counts expanded bytes, so "a\nb"
    // becomes four bytes and its extension starts at 5.
    const ParseCase cases[] = {
        {"empty body", "1:5:bob:PC9:32:\0"s, 5, "bob", "PC9", 32, "", 0, ""},
        {"no colon after command", "1:5:bob:PC9:32"s, 5, "bob", "PC9", 32, "", 0, ""},
        {"empty field shifts the rest", "1:5::PC9:32:hi\0"s, 5, "PC9", "32", 0, "", 0, ""},
        {"leading and doubled colons", "::1::6:bob:PC9:33:x"s, 6, "bob", "PC9", 33, "x", 1, ""},
        {"colons stay in the body", "1:7:a:h:32:a:b::c:"s, 7, "a", "h", 32, "a:b::c:", 7, ""},
        {"extension", "1:101:alice:PC01:1:Alice\0Sales\0"s, 101, "alice", "PC01", 1, "Alice", 6, "Sales"},
        {"extension without its NUL", "1:8:a:h:1:N\0G"s, 8, "a", "h", 1, "N", 2, "G"},
        {"empty extension", "1:8:a:h:1:N\0\0"s, 8, "a", "h", 1, "N", 2, ""},
        {"LF becomes CR LF", "1:9:a:h:32:x\ny\n"s, 9, "a", "h", 32, "x\r\ny\r\n", 6, ""},
        {"CR LF gets a second CR", "1:9:a:h:32:x\r\ny\0"s, 9, "a", "h", 32, "x\r\r\ny", 5, ""},
        {"extension after expanded body", "1:9:a:h:32:a\nb\0Ext\0"s, 9, "a", "h", 32, "a\r\nb", 5, "Ext"},
        {"60-char user name cut to 49", "1:3:" + user60 + ":h:32:m", 3, user49.c_str(), "h", 32, "m", 1, ""},
        {"signed 32-bit numbers", "1:-2147483648:a:h:-2147483616:"s, INT32_MIN, "a", "h", 0x80000020u, "", 0,
         ""},
        {"numbers saturate like a 32-bit long", "1:99999999999:a:h:4294967295:"s, INT32_MAX, "a", "h",
         0x7fffffffu, "", 0, ""},
    };
    for (const ParseCase &c : cases) {
        SCOPED_TRACE(c.name);
        Parsed p = Parse(c.wire);
        // A failed ASSERT leaves the whole test, so the remaining cases do not run; the fields
        // below mean nothing without a successful parse.
        ASSERT_TRUE(p.ok);
        const Packet &pk = *p.packet;
        EXPECT_EQ(pk.Version, 1);
        EXPECT_EQ(pk.PacketNo, c.packetNo);
        EXPECT_STREQ(pk.hostSub.UserName, c.user);
        EXPECT_STREQ(pk.hostSub.HostName, c.host);
        EXPECT_EQ(pk.Command, c.command);
        // Address and port come from the datagram's sender, not from its text, and both stay in
        // network byte order.
        EXPECT_EQ(pk.hostSub.IPAddr, inet_addr("10.0.0.7"));
        EXPECT_EQ(pk.hostSub.PortNo, htons(2426));
        EXPECT_EQ(p.Body(), c.body);
        EXPECT_EQ(pk.ExOffset, c.exOffset);
        EXPECT_EQ(p.Ex(), c.ex);
    }
}

TEST(PacketParse, RejectedDatagrams)
{
    // The last literal is split because "\01" would be read as a single octal escape instead of a
    // NUL followed by the digit 1.
    const std::string cases[] = {
        "2:5:bob:PC9:32:\0"s,  // version 2
        "0:5:bob:PC9:32:"s,  // version 0
        "x:5:bob:PC9:32:"s,  // no number
        "1:5:bob:PC9:"s,  // four fields
        "1:5:bob"s,  // three fields
        "1"s,  // version only
        ":::"s,  // separators only
        ""s,  // nothing
        "\0"
        "1:5:bob:PC9:32:"s  // header hidden in the extension
    };
    for (const std::string &wire : cases) {
        SCOPED_TRACE(testing::PrintToString(wire));
        EXPECT_FALSE(Parse(wire).ok);
    }
}

// A body of LFs doubles when received; at 16383 stored bytes the copy ends,
// and an LF whose CR takes the last byte is left out.
TEST(PacketParse, BodyLimit)
{
    const std::string header = "1:1:a:h:32:";
    // 8191 pairs take 16382 bytes, leaving one byte for the CR of the last LF.
    Parsed p = Parse(header + std::string(8192, '\n'));
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.packet->ExOffset, kMax - 1);
    EXPECT_EQ(strlen(p.packet->MsgBuf), size_t(kMax - 1));
    EXPECT_EQ(p.packet->MsgBuf[kMax - 2], '\r');
    EXPECT_EQ(p.packet->MsgBuf[kMax - 3], '\n');

    // The leading "x" shifts the pairs by one: 1 + 8191 * 2 = 16383, so the copy ends on a
    // complete pair.
    p = Parse(header + "x" + std::string(8192, '\n'));
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.packet->ExOffset, kMax - 1);
    EXPECT_EQ(p.packet->MsgBuf[kMax - 2], '\n');
    EXPECT_EQ(p.packet->MsgBuf[kMax - 3], '\r');
}

// When the expanded body and the extension do not fit together, the body is
// cut so that the extension ends at the buffer's end.
TEST(PacketParse, ExtensionCutsTheBody)
{
    const std::string ex(9000, 'e');
    Parsed p = Parse("1:1:a:h:32:" + std::string(4000, '\n') + '\0' + ex + '\0');
    ASSERT_TRUE(p.ok);
    // Uncut, this would need 8000 + 1 + 9001 = 17002 bytes. The body therefore keeps 7382 bytes,
    // its NUL follows, and the extension starts at 7383.
    const int exSize = 9001;
    EXPECT_EQ(p.packet->ExOffset, kMax - exSize);
    EXPECT_EQ(strlen(p.packet->MsgBuf), size_t(kMax - exSize - 1));
    EXPECT_EQ(p.Ex(), ex);

    // A shorter body leaves room for both: offset + size = 16383, nothing cut.
    p = Parse("1:1:a:h:32:" + std::string(3690, '\n') + "x" + '\0' + ex + '\0');
    ASSERT_TRUE(p.ok);
    // 3690 LFs expand to 7380 bytes; "x" and the NUL bring the offset to 7382.
    EXPECT_EQ(p.packet->ExOffset, 7382);
    EXPECT_EQ(p.Body().size(), size_t(7381));
    EXPECT_EQ(p.Ex(), ex);
}

// For ex, nullptr and "" differ: the first adds nothing after the body's NUL, the second adds a
// NUL of its own.
struct BuildCase {
    const char *name;
    int32_t no;
    uint32_t command;
    const char *msg;
    const char *ex;
    std::string wire;
};

TEST(PacketBuild, WireForm)
{
    const BuildCase cases[] = {
        {"message", 100, 32, "hello", nullptr, "1:100:alice:PC01:32:hello\0"s},
        {"entry with group", 101, 1, "Alice", "Sales", "1:101:alice:PC01:1:Alice\0Sales\0"s},
        {"empty extension", 102, 1, "Alice", "", "1:102:alice:PC01:1:Alice\0\0"s},
        {"no body", 103, 0, nullptr, nullptr, "1:103:alice:PC01:0:\0"s},
        {"no body, extension", 104, 1, nullptr, "G", "1:104:alice:PC01:1:\0G\0"s},
        {"carriage returns left out", 105, 32, "a\r\nb\r", nullptr, "1:105:alice:PC01:32:a\nb\0"s},
        {"command as signed long", -1, 0x80000020u, "", nullptr, "1:-1:alice:PC01:-2147483616:\0"s},
        {"send-mode command word", 7, CMD_SEND_MSG | OPT_NOLOG | OPT_NOADDLIST, "x", nullptr,
         "1:7:alice:PC01:655392:x\0"s},
    };
    for (const BuildCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Build(c.no, c.command, c.msg, c.ex), c.wire);
    }
}

TEST(PacketBuild, LimitsOfBodyAndExtension)
{
    const std::string header = "1:1:alice:PC01:32:";
    const int h = static_cast<int>(header.size());

    // A long body alone fills the datagram to 16384 bytes with its NUL.
    std::string wire = Build(1, 32, std::string(20000, 'x').c_str(), nullptr);
    // The header takes 18 bytes and the NUL one, so 16365 of the 20000 body bytes remain.
    EXPECT_EQ(wire.size(), size_t(kMax));
    EXPECT_EQ(wire.substr(0, h), header);
    EXPECT_EQ(wire.back(), '\0');

    // The largest extension kept leaves room for one body byte.
    std::string ex(kMax - h - 3, 'e');  // size with NUL: 16382 - h
    // 18 + 1 + 1 + 16363 + 1 = 16384, so "body" shrinks to "b" to keep the extension whole.
    wire = Build(1, 32, "body", ex.c_str());
    EXPECT_EQ(wire, header + "b" + '\0' + ex + '\0');

    // One byte more and header + extension + 1 reach 16384: it is dropped.
    ex += 'e';
    // With the extension gone, the body is no longer squeezed and appears in full.
    wire = Build(1, 32, "body", ex.c_str());
    EXPECT_EQ(wire, header + "body" + '\0');

    // A body beside an extension is cut so the whole stays at 16384 bytes.
    ex.assign(1000, 'e');
    wire = Build(1, 32, std::string(20000, 'x').c_str(), ex.c_str());
    EXPECT_EQ(wire.size(), size_t(kMax));
    // The extension and its NUL are the last 1001 bytes, so the byte before them must be the
    // body's NUL.
    EXPECT_EQ(wire.substr(kMax - 1001), ex + '\0');
    EXPECT_EQ(wire[kMax - 1002], '\0');
}

TEST(PacketBuild, ParsesBackToTheSamePacket)
{
    // Building drops the CR and parsing puts it back, so only text with CR LF line ends returns
    // unchanged; a lone LF would come back as CR LF. The names carry bytes above 127, which must
    // pass through as they are.
    std::string wire = Build(-7, CMD_SEND_MSG | OPT_FILEATTACH, "line1\r\nline2",
                             "0:f.txt:1a:", "\xD5\xC5\xC8\xFD", "PC\xB0\xA1");
    Parsed p = Parse(wire);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.packet->PacketNo, -7);
    EXPECT_EQ(p.packet->Command, CMD_SEND_MSG | OPT_FILEATTACH);
    EXPECT_STREQ(p.packet->hostSub.UserName, "\xD5\xC5\xC8\xFD");
    EXPECT_STREQ(p.packet->hostSub.HostName, "PC\xB0\xA1");
    EXPECT_EQ(p.Body(), "line1\r\nline2");
    EXPECT_EQ(p.Ex(), "0:f.txt:1a:");
}

// The size includes the terminating NUL, so at most size - 1 characters are kept: "abcdef" with
// size 4 gives "abc".
struct ConvCase {
    const char *name;
    std::string src;
    int size;
    std::string expected;
};

// Each case runs into a separate buffer and in place.
TEST(NewLineConversion, LineFeedsToCrLf)
{
    const ConvCase cases[] = {
        {"plain", "abc", 16, "abc"},
        {"LF", "a\nb\n", 16, "a\r\nb\r\n"},
        {"CR kept", "a\r\nb", 16, "a\r\r\nb"},
        {"cut by size", "abcdef", 4, "abc"},
        {"LF cut after its CR", "ab\ncd", 4, "ab\r"},
        {"LF fits exactly", "ab\ncd", 5, "ab\r\n"},
        {"size 1", "abc", 1, ""},
        {"leading LFs", "\n\n\nx", 6, "\r\n\r\n\r"},
        {"empty", "", 8, ""},
    };
    for (const ConvCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string out(c.size + 8, '#');
        EXPECT_EQ(ExpandLineFeeds(c.src.c_str(), out.data(), c.size), int(c.expected.size()));
        EXPECT_EQ(std::string(out.c_str()), c.expected);
        // The first byte past the allowed size must still hold the filler.
        EXPECT_EQ(out[c.size], '#');

        // The buffer must hold both the unconverted source with its NUL and a result of up to
        // c.size bytes, whichever is larger. Expanding in place must not overwrite source
        // characters before they are read.
        std::string inPlace(std::max<size_t>(c.size, c.src.size() + 1) + 8, '#');
        memcpy(inPlace.data(), c.src.c_str(), c.src.size() + 1);
        EXPECT_EQ(ExpandLineFeeds(inPlace.data(), inPlace.data(), c.size), int(c.expected.size()));
        EXPECT_EQ(std::string(inPlace.c_str()), c.expected);
    }
}

TEST(NewLineConversion, CarriageReturnsLeftOut)
{
    // Removed CRs use up none of the size: "a\rbcdef" with size 4 still yields three characters.
    const ConvCase cases[] = {
        {"CR LF", "a\r\nb\r\n", 16, "a\nb\n"},
        {"lone CRs", "\r\rx\r", 16, "x"},
        {"cut by size", "a\rbcdef", 4, "abc"},
        {"size 1", "abc", 1, ""},
    };
    for (const ConvCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string out(c.size + 8, '#');
        EXPECT_EQ(StripCarriageReturns(c.src.c_str(), out.data(), c.size), int(c.expected.size()));
        EXPECT_EQ(std::string(out.c_str()), c.expected);
        EXPECT_EQ(out[c.size], '#');

        // No extra room is needed, since the result is never longer than the source, even where
        // c.size exceeds the string's length.
        std::string inPlace = c.src;
        EXPECT_EQ(StripCarriageReturns(inPlace.data(), inPlace.data(), c.size), int(c.expected.size()));
        EXPECT_EQ(std::string(inPlace.c_str()), c.expected);
    }
}

}  // namespace
