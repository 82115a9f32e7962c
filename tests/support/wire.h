// SPDX-License-Identifier: GPL-3.0-or-later
// Packets as text on the wire, for tests that play a peer by hand.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "protocol/packet.h"

namespace wire {

// One packet as a peer received it.
struct Got {
    int32_t no = 0;
    std::string user, host;
    uint32_t command = 0;
    std::string body, ext;
    uint32_t Mode() const { return GET_MODE(command); }
};

// "1:no:user:host:command:" body NUL [ext NUL]
inline std::string Wire(int32_t no, const std::string &user, const std::string &host, uint32_t command,
                        const std::string &body = {}, const std::optional<std::string> &ext = std::nullopt)
{
    std::string s =
        "1:" + std::to_string(no) + ":" + user + ":" + host + ":" + std::to_string(command) + ":" + body;
    s.push_back('\0');
    if (ext) {
        s += *ext;
        s.push_back('\0');
    }
    return s;
}

// The fields of a parsed packet.
inline void FillFrom(const Packet &p, Got *g)
{
    g->no = p.PacketNo;
    g->user = p.hostSub.UserName;
    g->host = p.hostSub.HostName;
    g->command = p.Command;
    g->body = p.MsgBuf;
    g->ext = p.MsgBuf + p.ExOffset;
}

}  // namespace wire
