// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers for the LAN suites that talk to running copies of the program:
// building and reading packets, settings written before a start, waiting
// for a copy to answer, and reading a copy's host list over the wire.
#pragma once
#include "lan/lanharness.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/utils.h"
#include "platform/regstore.h"
#include "platform/sysinfo.h"
#include "protocol/packet.h"
#include "support/scriptedpeer.h"
#include "support/wire.h"

namespace tavokpeer {

using namespace std::chrono_literals;

inline bool TavokBuilt(std::string *why)
{
    if (access(TAVOK_BIN, X_OK) != 0) {
        *why = "the program is not built: " TAVOK_BIN;
        return false;
    }
    return true;
}

#define TAVOK_REQUIRE()                                                                                      \
    do {                                                                                                     \
        LAN_REQUIRE();                                                                                       \
        std::string tavokWhy_;                                                                               \
        if (!::tavokpeer::TavokBuilt(&tavokWhy_)) GTEST_SKIP() << tavokWhy_;                                 \
    } while (0)

using wire::Wire;

// A packet as a probe received it, with where and when it came from.
struct Got : wire::Got {
    std::string from;  // dotted source address
    lan::Clock::time_point at;
};

inline std::optional<Got> Parse(const lan::Datagram &d)
{
    Got g;
    if (!scripted::ReadDatagram(d.bytes, d.from, scripted::Reading::AsTheProgram, &g)) return std::nullopt;
    g.from = d.FromAddr();
    g.at = d.at;
    return g;
}

inline std::vector<Got> Packets(const lan::UdpProbe &probe, uint32_t mode, const std::string &from = {})
{
    std::vector<Got> out;
    for (const lan::Datagram &d : probe.Received()) {
        auto g = Parse(d);
        if (g && g->Mode() == mode && (from.empty() || g->from == from)) out.push_back(*g);
    }
    return out;
}

inline std::optional<Got> WaitPacket(lan::UdpProbe &probe, uint32_t mode, const std::string &from,
                                     lan::Ms timeout = 3000ms)
{
    auto d = probe.WaitFor(
        [&](const lan::Datagram &d) {
            auto g = Parse(d);
            return g && g->Mode() == mode && (from.empty() || g->from == from);
        },
        timeout);
    return d ? Parse(*d) : std::nullopt;
}

// Values under the instance key (port 2425, no interface), written into the
// host's settings file before the program starts. Names with a '\' go to
// that sub-key ("Priority\\PriorityReject").
struct Setting {
    std::string name;
    std::optional<int32_t> dword;
    std::string text;
};

inline void WriteSettings(const lan::Host &host, const std::vector<Setting> &values)
{
    RegStoreSetPathForTest(host.SettingsPath());
    const std::string base = "software\\Varnelo\\TavokEng";
    RegBeginBatch();
    for (const Setting &s : values) {
        std::string path = base, name = s.name;
        if (size_t cut = name.rfind('\\'); cut != std::string::npos) {
            path += "\\" + name.substr(0, cut);
            name = name.substr(cut + 1);
        }
        RegCreateKey(path);
        RegValue v;
        if (s.dword) {
            v.type = REG_DWORD;
            uint32_t n = uint32_t(*s.dword);
            v.data.assign(reinterpret_cast<const char *>(&n), 4);
        } else {
            v.type = REG_SZ;
            v.data = s.text;
        }
        RegSetValue(path, name, v);
    }
    EXPECT_TRUE(RegEndBatch());
    RegStoreSetPathForTest("");
}

// The login name every started copy runs under (the same user as the test).
inline std::string UserName()
{
    char buf[MAX_NAMEBUF] = "";
    GetUserNameLocal(buf, sizeof buf);
    return buf;
}

// Starts the program on host i and waits until it answers a version request.
inline lan::HostProcess *StartTavok(lan::Lan &net, int i, lan::UdpProbe &asker,
                                    const std::vector<std::string> &args = {})
{
    lan::HostProcess *p = net.Start(i, TAVOK_BIN, args);
    if (!p) return nullptr;
    for (int tries = 0; tries < 100; tries++) {
        asker.SendTo(net.addr(i), 2425, Wire(1000 + tries, "ready", "PROBE", CMD_GET_INFO));
        if (WaitPacket(asker, CMD_SEND_INFO, net.addr(i), 100ms)) return p;
        if (!p->Running()) break;
    }
    ADD_FAILURE() << "no answer from host " << i << "; stderr: " << p->Stderr();
    return nullptr;
}

struct ListedHost {
    std::string user, host, addr, nick, group;
    uint32_t status = 0;
    int port = 0;  // host byte order
};

// Asks the copy at addr for its host list, page by page, from the probe.
inline std::vector<ListedHost> HostListOf(lan::UdpProbe &probe, const std::string &addr, int32_t *no,
                                          int maxPages = 20)
{
    std::vector<ListedHost> out;
    int index = 0;
    for (int pages = 0; pages < maxPages; pages++) {
        probe.Clear();
        probe.SendTo(addr, 2425, Wire((*no)++, "lister", "PROBE", CMD_GET_LIST, std::to_string(index)));
        auto page = WaitPacket(probe, CMD_ANSWER_LIST, addr, 1000ms);
        if (!page) break;
        std::string body = page->body;
        char *state = nullptr;
        char *n = NextToken(body.data(), '\a', &state);
        char *c = NextToken(nullptr, '\a', &state);
        if (!n || !c) break;
        for (;;) {
            char *f[7];
            int got = 0;
            while (got < 7 && (f[got] = NextToken(nullptr, '\a', &state))) got++;
            if (got < 7) break;
            auto text = [](const char *t) { return std::string(t) == "\b" ? std::string() : t; };
            ListedHost h{
                f[0], f[1], f[3], text(f[5]), text(f[6]), uint32_t(atol(f[2])), ntohs(uint16_t(atoi(f[4])))};
            out.push_back(h);
        }
        index = atoi(n);
        if (index == 0) break;
    }
    return out;
}

}  // namespace tavokpeer
