// SPDX-License-Identifier: GPL-3.0-or-later
// Wire types and the command set. All texts are code-page bytes.
#pragma once
#include <cstdint>
#include <netinet/in.h>

#include "platform/utils.h"

constexpr int PROTOCOL_VERSION = 1;
constexpr int DEFAULT_PORT = 2425;
constexpr int MAX_SOCKBUF = 16384;  // whole datagram
constexpr int MAX_NAMEBUF_LEN = MAX_NAMEBUF;

// Command codes (low 8 bits).
constexpr uint32_t CMD_NOP = 0x00;
constexpr uint32_t CMD_ENTRY = 0x01;
constexpr uint32_t CMD_EXIT = 0x02;
constexpr uint32_t CMD_ANSWER_ENTRY = 0x03;
constexpr uint32_t CMD_ABSENCE = 0x04;
constexpr uint32_t CMD_OK_GET_LIST = 0x11;
constexpr uint32_t CMD_GET_LIST = 0x12;
constexpr uint32_t CMD_ANSWER_LIST = 0x13;
constexpr uint32_t CMD_IS_GET_LIST2 = 0x18;
constexpr uint32_t CMD_SEND_MSG = 0x20;
constexpr uint32_t CMD_RECV_MSG = 0x21;
constexpr uint32_t CMD_READ_MSG = 0x30;
constexpr uint32_t CMD_ANSWER_READ_MSG = 0x32;
constexpr uint32_t CMD_GET_INFO = 0x40;
constexpr uint32_t CMD_SEND_INFO = 0x41;
constexpr uint32_t CMD_GET_ABSENCE_INFO = 0x50;
constexpr uint32_t CMD_SEND_ABSENCE_INFO = 0x51;
constexpr uint32_t CMD_GET_FILE_DATA = 0x60;
constexpr uint32_t CMD_RELEASE_FILES = 0x61;
constexpr uint32_t CMD_GET_DIR_FILES = 0x62;
constexpr uint32_t CMD_GET_PUBKEY = 0x72;
constexpr uint32_t CMD_ANSWER_PUBKEY = 0x73;

// Option bits (upper 24 bits). Some share a value with another meaning.
constexpr uint32_t OPT_ABSENCE = 0x00000100;
constexpr uint32_t OPT_SENDCHECK = 0x00000100;
constexpr uint32_t OPT_SEALED = 0x00000200;
constexpr uint32_t OPT_BROADCAST = 0x00000400;
constexpr uint32_t OPT_MULTICAST = 0x00000800;
constexpr uint32_t OPT_AUTORET = 0x00002000;
constexpr uint32_t OPT_RETRY = 0x00004000;
constexpr uint32_t OPT_LOCKED = 0x00008000;
constexpr uint32_t OPT_DIALUP = 0x00010000;
constexpr uint32_t OPT_NOLOG = 0x00020000;
constexpr uint32_t OPT_NOADDLIST = 0x00080000;
constexpr uint32_t OPT_READCHECK = 0x00100000;
constexpr uint32_t OPT_FILEATTACH = 0x00200000;
constexpr uint32_t OPT_ENCRYPT = 0x00400000;

constexpr uint32_t GET_MODE(uint32_t command) { return command & 0x000000ffUL; }
constexpr uint32_t GET_OPT(uint32_t command) { return command & 0xffffff00UL; }

struct HostIdent {
    char UserName[MAX_NAMEBUF];
    char HostName[MAX_NAMEBUF];
    uint32_t IPAddr;  // network byte order
    int32_t PortNo;  // 16-bit port in network byte order
};

struct Packet {
    HostIdent hostSub;
    int32_t Version;
    int32_t PacketNo;
    uint32_t Command;
    int32_t ExOffset;
    int32_t RecvIfIndex;  // the interface that received it, 0 when unknown
    char MsgBuf[MAX_UDPBUF];
};

struct RecvBuf {
    struct sockaddr_in addr;
    int32_t addrSize;
    int32_t size;
    int32_t ifIndex;  // the receiving interface (IP_PKTINFO), 0 when unknown
    char msgBuf[MAX_UDPBUF];
};

// The codec proper, free of sockets so that it can be driven directly.
// MsgMng's MakePacket/ResolvePacket and newline conversions call these.

// Writes one packet in wire form into buf (MAX_UDPBUF bytes): the header
// "1:no:user:host:command:", the body without carriage returns, its NUL and the
// extension with its NUL. msg and exMsg may be null. An extension that would
// not fit beside the header is left out; the body is cut to what remains.
// Returns the number of bytes to send.
int BuildPacket(char *buf, int32_t packetNo, uint32_t command, const char *userName, const char *hostName,
                const char *msg, const char *exMsg);

// Parses the datagram in buf (msgBuf holds size bytes followed by a 0 byte;
// size is at most MAX_UDPBUF - 1). Splits msgBuf in place. False means: drop it.
bool ParsePacket(RecvBuf *buf, Packet *packet);

// Copies src without carriage returns; stores at most size - 1 bytes and a
// NUL. dst may equal src. Returns the bytes stored.
int StripCarriageReturns(const char *src, char *dst, int size);

// Copies src with every LF written as CR LF; stores at most size - 1 bytes and
// a NUL (an LF whose CR takes the last byte is left out). dst may equal src
// (the text then lies in the size-byte buffer); otherwise they must not overlap.
// Returns the bytes stored.
int ExpandLineFeeds(const char *src, char *dst, int size);
