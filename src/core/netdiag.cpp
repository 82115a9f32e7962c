// SPDX-License-Identifier: GPL-3.0-or-later
// The network diagnosis: counters fed by discovery and the report text.
#include "core/netdiag.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "config/cfg.h"
#include "platform/utils.h"
#include "platform/codepage.h"
#include "platform/displaysafe.h"

namespace {

// The address is in network byte order, as inet_ntop expects. Zero stands for no address and
// leaves the preset "-".
std::string Dotted(uint32_t addr)
{
    char text[INET_ADDRSTRLEN] = "-";
    if (addr) inet_ntop(AF_INET, &addr, text, sizeof text);
    return text;
}

// The arguments go straight to snprintf, so a std::string has to be passed as c_str(). Output is
// cut at 511 bytes, and a Chinese character takes three of them in UTF-8, so a text that grows
// past that loses its end, newline included.
template <typename... A> std::string Format(const char *fmt, A... args)
{
    char line[512];
    snprintf(line, sizeof line, fmt, args...);
    return line;
}

// What the interface does with the broadcasts. A copy tied to one address
// (/NIC) broadcasts there alone; without a running copy nothing goes out.
std::string StateText(const NetDiagInput &in, const NetIf &n)
{
    switch (n.state) {
    case NetIfState::Announced:
        // Tested before in.running: an interface without the /NIC address gets no broadcast
        // whether a copy runs or not.
        if (in.nicAddr && !n.Has(in.nicAddr)) return "不广播: 程序绑定到其他接口 (/NIC)";
        if (in.nicAddr) return Format("广播: 是 (/NIC, 只从 %s)", Dotted(in.nicAddr).c_str());
        return in.running ? "广播: 是" : "可广播 (程序未运行)";
    case NetIfState::Loopback: return "跳过: 回环接口";
    case NetIfState::Down: return "跳过: 接口未启用";
    case NetIfState::NoCarrier: return "跳过: 未连接 (没有载波)";
    case NetIfState::NoBroadcast: return "跳过: 不支持广播";
    case NetIfState::NoAddress: return "跳过: 没有 IPv4 地址";
    case NetIfState::Skipped: return Format("跳过: 符合 \"%s\" (BroadcastIfSkip)", n.pattern);
    }
    return {};
}

// The note of a further address of an interface: which of them carry a
// broadcast of their own.
std::string FurtherAddressNote(const NetDiagInput &in, const NetIf &n, const NetAddr &a)
{
    // The line of the first address already says why the interface is skipped, so further
    // addresses repeat nothing.
    if (n.state != NetIfState::Announced) return "";
    if (in.nicAddr) return a.addr == in.nicAddr ? "广播: 是 (/NIC)" : "不广播 (/NIC)";
    if (!a.ownSubnet) return "同一子网, 不另外广播";
    return in.running ? "广播: 是" : "可广播 (程序未运行)";
}

// Under the name column of its interface, so that it lines up whatever
// width the font gives the names.
std::string CounterLine(uint32_t heard, int peers)
{
    return Format("  %-12s 最近 %d 分钟: 收到 %u 个数据包, 列表中 %d 位用户\n", "", NETDIAG_MINUTES, heard,
                  peers);
}

std::string AddressLine(const char *name, const NetAddr *a, const std::string &state)
{
    return Format("  %-12s 地址 %-15s 广播地址 %-15s %s\n", name, Dotted(a ? a->addr : 0).c_str(),
                  Dotted(a ? a->bcast : 0).c_str(), state.c_str());
}

std::string InterfaceBlock(const NetDiagInput &in, int i)
{
    const NetIf &n = in.ifs[i];
    std::string out = AddressLine(n.name, n.addrCount ? &n.addrs[0] : nullptr, StateText(in, n));
    // Starts at 1 because address 0 shares the line with the interface's name and state.
    for (int k = 1; k < n.addrCount; k++)
        out += AddressLine("", &n.addrs[k], FurtherAddressNote(in, n, n.addrs[k]));
    if (n.moreAddrs) out += Format("  %-12s 另有 %d 个地址未使用\n", "", n.moreAddrs);
    // The loopback carries only the program's own datagrams: no counters.
    if (in.running && n.addrCount && n.state != NetIfState::Loopback)
        out += CounterLine(in.stats->HeardRecently(n.index, in.now), in.peersPerIf ? in.peersPerIf[i] : 0);
    return out;
}

std::string InterfaceLines(const NetDiagInput &in)
{
    std::string out = "网络接口:\n";
    // A negative count means that reading failed, which is reported apart from a machine that has
    // no interfaces.
    if (in.ifCount < 0) return out + "  (无法读取网络接口)\n";
    if (in.ifCount == 0) return out + "  (没有网络接口)\n";
    for (int i = 0; i < in.ifCount; i++) out += InterfaceBlock(in, i);
    // Datagrams and peers of no listed interface: shown only when there are some.
    if (!in.running) return out;
    // Index 0 collects the datagrams of no listed interface. stats is null by default and counts
    // as valid only while running, so this read has to stay behind the return above.
    uint32_t heard = in.stats->HeardRecently(0, in.now);
    if (heard || in.peersOther) out += "  (其他接口)\n" + CounterLine(heard, in.peersOther);
    return out;
}

std::string SocketLines(const NetDiagInput &in)
{
    // Inside the program the sockets are its own; outside, somebody holds the port or nobody.
    auto state = [&](int bound, bool tcp) -> const char * {
        // Must come first: -1 is nonzero and would pass for "bound" in the tests below.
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
    // The count runs on after the stored names are full. With 40 answers the heading says 40 and
    // 32 names follow.
    int shown = stats.AnswerCount() < NETDIAG_ANSWERS ? stats.AnswerCount() : NETDIAG_ANSWERS;
    for (int i = 0; i < shown; i++) {
        const NetDiagStats::Answer &a = stats.AnswerAt(i);
        // Names as any host on the LAN sent them: shown, never acted on.
        out += "  " + DisplaySafe(ToUtf8(a.user), PeerText::OneLine) + "@" +
            DisplaySafe(ToUtf8(a.host), PeerText::OneLine) + " (" + Dotted(a.addr) + ")\n";
    }
    return out;
}

}  // namespace

// Counters are never freed, so a probe ends at the index or a free slot.
NetDiagStats::Counter *NetDiagStats::CounterOf(int ifIndex)
{
    // Linear probing that wraps with the mask, hence the power of two. With 1024 slots index 1030
    // starts at slot 6 and tries 7 next if another interface holds it. A free slot is claimed for
    // the index.
    for (int i = 0; i < NETDIAG_COUNTERS; i++) {
        Counter &c = counters[(unsigned(ifIndex) + unsigned(i)) & (NETDIAG_COUNTERS - 1)];
        if (c.ifIndex == ifIndex) return &c;
        if (c.ifIndex == -1) {
            c.ifIndex = ifIndex;
            return &c;
        }
    }
    // Every slot belongs to another interface: Heard then leaves this one uncounted.
    return nullptr;
}

// The same probe without claiming anything, so asking about a silent interface uses up no slot. A
// free slot ends the search, because CounterOf would have taken it for this index.
const NetDiagStats::Counter *NetDiagStats::Find(int ifIndex) const
{
    for (int i = 0; i < NETDIAG_COUNTERS; i++) {
        const Counter &c = counters[(unsigned(ifIndex) + unsigned(i)) & (NETDIAG_COUNTERS - 1)];
        if (c.ifIndex == ifIndex) return &c;
        if (c.ifIndex == -1) return nullptr;
    }
    return nullptr;
}

void NetDiagStats::Heard(int ifIndex, int64_t now)
{
    // Set before the counter lookup, so a datagram ends the silence even when the table has no
    // slot for its interface.
    heardOther = true;
    Counter *c = CounterOf(ifIndex);
    if (!c) return;
    int64_t minute = now / 60;
    int slot = int(minute % NETDIAG_MINUTES);
    // The slots are a ring over the minutes, each stamped with the minute it counts. At now = 750
    // the minute is 12 and the slot 2; if that still holds minute 7, it is restamped and its count
    // starts over.
    if (c->minute[slot] != minute) {
        c->minute[slot] = minute;
        c->count[slot] = 0;
    }
    c->count[slot]++;
}

// Sums the current minute and the four before it: at minute 12 the stamps 8 to 12 count and 7 does
// not. The stamps have to be checked because Heard clears a slot only when it reuses it, so an
// interface gone quiet keeps old counts.
uint32_t NetDiagStats::HeardRecently(int ifIndex, int64_t now) const
{
    int64_t minute = now / 60;
    const Counter *c = Find(ifIndex);
    if (!c) return 0;
    uint32_t sum = 0;
    for (int i = 0; i < NETDIAG_MINUTES; i++)
        if (c->minute[i] > minute - NETDIAG_MINUTES && c->minute[i] <= minute) sum += c->count[i];
    return sum;
}

void NetDiagStats::EntrySent()
{
    // The stored answers need no clearing, since answerCount bounds every read of them. The
    // per-minute counters run on across entries.
    answerCount = 0;
    heardOther = false;
}

void NetDiagStats::Answered(const HostIdent &ident)
{
    // A peer that answers again with the same address, host and user name is counted once. The
    // second bound is needed because answerCount can exceed the size of the array.
    for (int i = 0; i < answerCount && i < NETDIAG_ANSWERS; i++)
        if (answers[i].addr == ident.IPAddr && strcmp(answers[i].host, ident.HostName) == 0 &&
            strcmp(answers[i].user, ident.UserName) == 0)
            return;
    // Once the array is full only the number grows, so AnswerAt may be asked only for indexes
    // below both AnswerCount() and NETDIAG_ANSWERS.
    if (answerCount < NETDIAG_ANSWERS) {
        Answer &a = answers[answerCount];
        CopyBounded(a.user, ident.UserName, sizeof a.user);
        CopyBounded(a.host, ident.HostName, sizeof a.host);
        a.addr = ident.IPAddr;
    }
    answerCount++;
}

std::string QuietNetworkHint(int port)
{
    return Format("上线 %d 秒内没有收到其他主机的任何数据包。请检查:\n"
                  "  1. 防火墙必须允许端口 %d 的 UDP 和 TCP 传入;\n"
                  "  2. 其他子网的用户需要加入广播列表 (服务设置 -> 局域网外广播设置);\n"
                  "  3. 所在网络的接口可能被跳过 (详细/记录 设置 -> 不广播的网络接口);\n"
                  "  4. 其他用户可能使用了另一个端口 (本机使用 %d), 彼此只能看到同一端口的用户。\n",
                  NETDIAG_QUIET_SECONDS, port, port);
}

std::string NetDiagnosisText(const NetDiagInput &in)
{
    std::string out = Format("网络诊断 (端口 %d)\n\n", in.port);
    if (in.running && in.quietHint) out += QuietNetworkHint(in.port) + "\n";
    if (in.hostCap)
        out +=
            Format("用户列表已满 (%d 个用户): 之后出现的用户不再列出, 直接来自新地址的除外。\n", in.hostCap);
    if (in.hostsReplaced)
        out += Format("用户列表已满时, 直接来自新地址的用户替换了条目最多的地址的用户: %d 次。\n",
                      in.hostsReplaced);
    if (in.crowdedAddr)
        out += Format("同一地址最多列出 %d 位用户: 来自 %s 的更多用户未列出。\n", in.perAddrMax,
                      Dotted(in.crowdedAddr).c_str());
    if (in.nicAddr)
        out += Format("绑定到接口地址 %s (/NIC): 广播只从该地址发出。\n", Dotted(in.nicAddr).c_str());
    // The answering peers come first: the window shows them without scrolling.
    if (in.running) out += AnswerLines(*in.stats) + "\n";
    out += Format("不广播的网络接口 (BroadcastIfSkip): %s\n\n", in.skipPatterns);
    out += InterfaceLines(in) + "\n" + SocketLines(in);
    // Tested before in.running, as a silent copy is also reported with running false; the text
    // below would then deny that a copy exists.
    if (in.copySilent)
        return out + "\n运行中的程序没有回答 (也许正在启动), 收到的数据包和用户请看它的\"网络诊断\"窗口。\n";
    if (!in.running)
        return out + "\n没有运行中的程序: 收到的数据包、列表中的用户和回应只有运行中的程序知道。\n";
    return out;
}

int PortBoundInProc(const char *procFile, int port)
{
    std::ifstream in(procFile);
    if (!in) return -1;
    // The path decides how lines are judged: with "tcp" in it only listening sockets count,
    // otherwise any state does.
    bool tcp = strstr(procFile, "tcp") != nullptr;
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
        unsigned slot, localAddr, localPort, remAddr, remPort, state;
        // Addresses and ports are hexadecimal: a line starting "0: 0100007F:1F90 00000000:0000 0A"
        // has the local port 0x1F90, which is 8080 and compares directly with port. A line that
        // does not yield all six values is skipped.
        if (sscanf(line.c_str(), " %u: %8X:%4X %8X:%4X %2X", &slot, &localAddr, &localPort, &remAddr,
                   &remPort, &state) != 6)
            continue;
        // A TCP socket counts when it listens (state 0x0A).
        if (int(localPort) == port && (!tcp || state == 0x0A)) return 1;
    }
    return 0;
}

std::string OfflineDiagnosis(int port, uint32_t nicAddr, bool copySilent)
{
    // cfg and ifs must live until the text is built, because the input only points into them.
    // running keeps its default false, so the report does not touch the null stats.
    Cfg cfg(nicAddr, port);
    cfg.LoadBroadcastIfSkip();
    std::vector<NetIf> ifs;
    NetDiagInput in;
    // Needs the skip patterns loaded above, and must precede ifs.data(), since filling the vector
    // can move its storage.
    in.ifCount = ReadInterfaces(&ifs, cfg.BroadcastIfSkip);
    in.ifs = ifs.data();
    in.port = port;
    in.nicAddr = nicAddr;
    in.skipPatterns = cfg.BroadcastIfSkip;
    in.udpBound = PortBoundInProc("/proc/net/udp", port);
    in.tcpBound = PortBoundInProc("/proc/net/tcp", port);
    in.copySilent = copySilent;
    return NetDiagnosisText(in);
}
