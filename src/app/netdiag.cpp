// SPDX-License-Identifier: GPL-3.0-or-later
// The network diagnosis: counters fed by the dispatcher and the report text.
#include "app/netdiag.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "app/tavokapp.h"
#include "config/cfg.h"
#include "platform/utils.h"
#include "platform/codepage.h"

namespace {

// The address is in network byte order, as inet_ntop reads it; 0 stands for no address and comes
// out as "-", so the report's columns never have a gap.
std::string Dotted(uint32_t addr)
{
    char text[INET_ADDRSTRLEN] = "-";
    if (addr) inet_ntop(AF_INET, &addr, text, sizeof text);
    return text;
}

// The arguments go straight into a C variadic call, so a std::string must be passed as c_str().
// Text beyond 511 bytes is cut.
template <typename... A> std::string Format(const char *fmt, A... args)
{
    char line[512];
    snprintf(line, sizeof line, fmt, args...);
    return line;
}

std::string StateText(const NetIf &n)
{
    switch (n.state) {
    case NetIfState::Announced: return "广播: 是";
    case NetIfState::Loopback: return "跳过: 回环接口";
    case NetIfState::Down: return "跳过: 接口未启用";
    case NetIfState::NoCarrier: return "跳过: 未连接 (没有载波)";
    case NetIfState::NoBroadcast: return "跳过: 不支持广播";
    case NetIfState::NoAddress: return "跳过: 没有 IPv4 地址";
    case NetIfState::Skipped: return Format("跳过: 符合 \"%s\" (BroadcastIfSkip)", n.pattern);
    }
    // Reached only by a state without a case above; the interface line then simply ends after the
    // addresses.
    return {};
}

// Under the name column of its interface, so that it lines up whatever
// width the font gives the names.
std::string CounterLine(uint32_t heard, int peers)
{
    return Format("  %-12s 最近 %d 分钟: 收到 %u 个数据包, 列表中 %d 位用户\n", "", NETDIAG_MINUTES, heard,
                  peers);
}

// A negative ifCount means the interfaces could not be read, 0 that there are none; both end the
// section early, before the counters.
std::string InterfaceLines(const NetDiagInput &in)
{
    std::string out = "网络接口:\n";
    if (in.ifCount < 0) return out + "  (无法读取网络接口)\n";
    if (in.ifCount == 0) return out + "  (没有网络接口)\n";
    for (int i = 0; i < in.ifCount; i++) {
        const NetIf &n = in.ifs[i];
        out += Format("  %-12s 地址 %-15s 广播地址 %-15s %s\n", n.name, Dotted(n.addr).c_str(),
                      Dotted(n.bcast).c_str(), StateText(n).c_str());
        // Counters exist only in the running program, and an interface without an address gets no
        // counter line.
        if (!in.running || !n.addr) continue;
        // Two different keys: the packet counter is looked up by the system's interface index, the
        // user count by the position in ifs.
        out += CounterLine(in.stats->HeardRecently(n.index, in.now), in.peersPerIf ? in.peersPerIf[i] : 0);
    }
    // Index 0 is the counter for packets not tied to a listed interface.
    if (in.running) out += "  (其他接口)\n" + CounterLine(in.stats->HeardRecently(0, in.now), in.peersOther);
    return out;
}

// Each bound value has three states: negative for unknown, 0 for not bound, anything else for
// bound.
std::string SocketLines(const NetDiagInput &in)
{
    // Inside the program the sockets are its own; outside, somebody holds the port or nobody.
    auto state = [&](int bound, bool tcp) -> const char * {
        if (bound < 0) return "未知";
        if (in.running) return bound ? "已绑定" : tcp ? "未绑定 (无法传送文件)" : "未绑定";
        return bound ? "已被本机的程序绑定" : "空闲 (没有程序使用该端口)";
    };
    return Format("UDP 端口 %d: %s\nTCP 端口 %d: %s\n", in.port, state(in.udpBound, false), in.port,
                  state(in.tcpBound, true));
}

std::string AnswerLines(const NetDiagStats &stats)
{
    std::string out = Format("回应了最近一次上线广播的用户: %d 位\n", stats.AnswerCount());
    // AnswerCount() can exceed the stored entries, so the heading gives the full number while the
    // list stops at NETDIAG_ANSWERS.
    int shown = stats.AnswerCount() < NETDIAG_ANSWERS ? stats.AnswerCount() : NETDIAG_ANSWERS;
    for (int i = 0; i < shown; i++) {
        const NetDiagStats::Answer &a = stats.AnswerAt(i);
        out += "  " + ToUtf8(a.user) + "@" + ToUtf8(a.host) + " (" + Dotted(a.addr) + ")\n";
    }
    return out;
}

}  // namespace

// Finds the counter of an interface or claims a free one, marked by ifIndex -1. The whole array is
// searched before claiming, so an index never gets two counters. Null when all are taken.
NetDiagStats::Counter *NetDiagStats::CounterOf(int ifIndex)
{
    Counter *free = nullptr;
    for (Counter &c : counters) {
        if (c.ifIndex == ifIndex) return &c;
        if (!free && c.ifIndex == -1) free = &c;
    }
    if (!free) return nullptr;
    free->ifIndex = ifIndex;
    return free;
}

// Counts a packet in a ring of one-minute slots, now being in seconds. With a ring of 10, for
// example, second 7385 is minute 123 and lands in slot 3.
void NetDiagStats::Heard(int ifIndex, int64_t now, bool fromOther)
{
    if (fromOther) heardOther = true;
    // heardOther is already set here, so it holds even when no counter is left for the interface.
    Counter *c = CounterOf(ifIndex);
    if (!c) return;
    int64_t minute = now / 60;
    int slot = int(minute % NETDIAG_MINUTES);
    // A slot stamped with another minute holds counts from an earlier round of the ring and must
    // restart at 0.
    if (c->minute[slot] != minute) {
        c->minute[slot] = minute;
        c->count[slot] = 0;
    }
    c->count[slot]++;
}

uint32_t NetDiagStats::HeardRecently(int ifIndex, int64_t now) const
{
    int64_t minute = now / 60;
    for (const Counter &c : counters) {
        if (c.ifIndex != ifIndex) continue;
        uint32_t sum = 0;
        // Stale slots are never cleared by time alone, so the stamp decides: only the current
        // minute and the NETDIAG_MINUTES - 1 before it are summed.
        for (int i = 0; i < NETDIAG_MINUTES; i++)
            if (c.minute[i] > minute - NETDIAG_MINUTES && c.minute[i] <= minute) sum += c.count[i];
        return sum;
    }
    return 0;
}

// Starts a new round of answers. The old entries stay in the array but are out of reach, since
// answerCount bounds every reading of it.
void NetDiagStats::EntrySent()
{
    answerCount = 0;
    heardOther = false;
}

void NetDiagStats::Answered(const HostIdent &ident)
{
    // The same address, host and user together make a repeat, which must not raise the count.
    for (int i = 0; i < answerCount && i < NETDIAG_ANSWERS; i++)
        if (answers[i].addr == ident.IPAddr && strcmp(answers[i].host, ident.HostName) == 0 &&
            strcmp(answers[i].user, ident.UserName) == 0)
            return;
    if (answerCount < NETDIAG_ANSWERS) {
        Answer &a = answers[answerCount];
        CopyBounded(a.user, ident.UserName, sizeof a.user);
        CopyBounded(a.host, ident.HostName, sizeof a.host);
        a.addr = ident.IPAddr;
    }
    // Counts on past the array's end; the bounds above and in AnswerLines keep the index within
    // it.
    answerCount++;
}

std::string QuietNetworkHint(int port)
{
    return Format("上线 %d 秒内没有收到其他主机的任何数据包。请检查:\n"
                  "  1. 防火墙必须允许端口 %d 的 UDP 和 TCP 传入;\n"
                  "  2. 其他子网的用户需要加入广播列表 (服务设置 -> 局域网外广播设置);\n"
                  "  3. 所在网络的接口可能被跳过 (详细/记录 设置 -> 不广播的网络接口)。\n",
                  NETDIAG_QUIET_SECONDS, port);
}

std::string NetDiagnosisText(const NetDiagInput &in)
{
    std::string out = Format("网络诊断 (端口 %d)\n\n", in.port);
    if (in.running && in.quietHint) out += QuietNetworkHint(in.port) + "\n";
    if (in.hostCap) out += Format("用户列表已满 (%d 个用户): 之后出现的用户不再列出。\n", in.hostCap);
    if (in.nicAddr)
        out += Format("绑定到接口地址 %s (/NIC): 广播只从该地址发出。\n", Dotted(in.nicAddr).c_str());
    out += Format("不广播的网络接口 (BroadcastIfSkip): %s\n\n", in.skipPatterns);
    out += InterfaceLines(in) + "\n" + SocketLines(in) + "\n";
    // Tested before running, so that a copy that exists but gave no answer is not reported as
    // absent.
    if (in.copySilent)
        return out + "运行中的程序没有回答 (也许正在启动), 收到的数据包和用户请看它的\"网络诊断\"窗口。\n";
    if (!in.running)
        return out + "没有运行中的程序: 收到的数据包、列表中的用户和回应只有运行中的程序知道。\n";
    // Only here and in the running branches is stats read; OfflineDiagnosis leaves it unset.
    return out + AnswerLines(*in.stats);
}

// Returns 1 when the port is in use, 0 when not, -1 when the file cannot be opened. The path
// itself tells TCP from UDP.
int PortBoundInProc(const char *procFile, int port)
{
    std::ifstream in(procFile);
    if (!in) return -1;
    bool tcp = strstr(procFile, "tcp") != nullptr;
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
        unsigned slot, localAddr, localPort, remAddr, remPort, state;
        // Ports are hexadecimal in these tables: 0979 is read as 2425. Rows that do not yield all
        // six fields are skipped.
        if (sscanf(line.c_str(), " %u: %8X:%4X %8X:%4X %2X", &slot, &localAddr, &localPort, &remAddr,
                   &remPort, &state) != 6)
            continue;
        // A TCP socket counts when it listens (state 0x0A).
        if (int(localPort) == port && (!tcp || state == 0x0A)) return 1;
    }
    return 0;
}

int RunDiagnose(int port, uint32_t nicAddr)
{
    std::string text;
    CopyAnswer copy = AskRunningCopyForDiagnosis(port, nicAddr, &text);
    if (copy != CopyAnswer::Answered) text = OfflineDiagnosis(port, nicAddr, copy == CopyAnswer::Silent);
    fwrite(text.data(), 1, text.size(), stdout);
    // Output is buffered, so a failed write may show only at the flush; it becomes exit code 1.
    return fflush(stdout) == 0 ? 0 : 1;
}

std::string OfflineDiagnosis(int port, uint32_t nicAddr, bool copySilent)
{
    Cfg cfg(nicAddr, port);
    // The patterns must be loaded before ReadInterfaces, which is given them to sort out the
    // skipped interfaces.
    cfg.LoadBroadcastIfSkip();
    NetIf ifs[MAX_NETIF];
    NetDiagInput in;
    // Points into this function's own array, which is enough because the report is built before
    // returning.
    in.ifs = ifs;
    in.ifCount = ReadInterfaces(ifs, MAX_NETIF, cfg.BroadcastIfSkip);
    in.port = port;
    in.nicAddr = nicAddr;
    in.skipPatterns = cfg.BroadcastIfSkip;
    in.udpBound = PortBoundInProc("/proc/net/udp", port);
    in.tcpBound = PortBoundInProc("/proc/net/tcp", port);
    in.copySilent = copySilent;
    return NetDiagnosisText(in);
}
