// SPDX-License-Identifier: GPL-3.0-or-later
// Discovery on every interface: the interface watch (netlink on the socket
// notifier, never polled), the entry on an interface that comes up, the
// counters of the diagnosis and the hint of a silent network.
#include "app/mainwin.h"

#include <QLoggingCategory>
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>

#include "app/netdiag.h"
#include "app/netdiagdlg.h"
#include "config/cfg.h"
#include "platform/asyncsel.h"
#include "protocol/msgmng.h"

namespace {
Q_LOGGING_CATEGORY(lcDiscovery, "bremo.discovery")

constexpr int kQuietMs = NETDIAG_QUIET_SECONDS * 1000;
constexpr uint32_t kLoopbackNet = 0x7f000000;  // 127.0.0.0/8, host byte order
}  // namespace

void MainWin::StartInterfaceWatch()
{
    if (!netStats) netStats = new NetDiagStats;
    msgMng->SetBroadcastSkip(cfg->BroadcastIfSkip);
    // A copy tied to one interface keeps to it: nothing to follow.
    if (cfg->BindAddr || netWatchFd >= 0) return;
    netWatchFd = OpenInterfaceWatch();
    if (netWatchFd >= 0 && !AsyncSelect(netWatchFd, hWnd, WM_NETIFEVENT, FD_READ)) {
        close(netWatchFd);
        netWatchFd = -1;
    }
    if (netWatchFd < 0)
        qCWarning(lcDiscovery, "cannot watch the network interfaces; new ones are not announced");
}

void MainWin::StopInterfaceWatch()
{
    if (netWatchFd < 0) return;
    AsyncSelectForget(netWatchFd);
    close(netWatchFd);
    netWatchFd = -1;
}

void MainWin::InterfaceEvent()
{
    if (netWatchFd < 0) return;
    bool changed = DrainInterfaceWatch(netWatchFd);
    AsyncSelectRearm(netWatchFd);
    if (changed) InterfacesChanged();
}

void MainWin::InterfacesChanged()
{
    if (!msgMng || terminated) return;
    msgMng->SetBroadcastSkip(cfg->BroadcastIfSkip);  // the setting may have changed too
    int fresh[MAX_NETIF];
    int n = msgMng->RefreshInterfaces(fresh, MAX_NETIF);
    // Refreshing marks them known first, so a change during the pause of
    // one announcement does not announce the same interface again.
    if (msgMng->BroadcastsPerInterface())
        for (int i = 0; i < n && !terminated; i++) AnnounceOn(fresh[i]);
    RefreshNetDiagDlg();
}

// The start-up entry, on this interface alone: CMD_NOP, the pause, CMD_ENTRY.
void MainWin::AnnounceOn(int ifIndex)
{
    msgMng->SendOnInterface(ifIndex, CMD_NOP);
    WaitPumping(UINT(std::max(cfg->DelayTime, 0)));
    if (terminated) return;
    msgMng->SendOnInterface(ifIndex, HostStatusOptions() | CMD_ENTRY, DisplayName(), cfg->GroupNameStr);
    ArmQuietTimer();
}

void MainWin::ArmQuietTimer()
{
    if (netStats) netStats->EntrySent();
    SetTimer(TIMER_QUIET, kQuietMs);
}

void MainWin::QuietTick()
{
    KillTimer(TIMER_QUIET);
    if (!netStats || netStats->HeardOther()) return;
    static bool logged = false;  // once per process, not per entry
    if (!logged) {
        logged = true;
        qCWarning(lcDiscovery,
                  "no datagram from any other host within %d s of the entry: the firewall must let UDP "
                  "and TCP port %d in, peers on other subnets need the broadcast list, and the interface "
                  "may be skipped (BroadcastIfSkip)",
                  NETDIAG_QUIET_SECONDS, portNo);
    }
    quietHint = true;
    RefreshNetDiagDlg();
}

// Counted by the interface that received it (0: one outside the table, or
// unknown); the program's own datagrams (its port on one of its addresses)
// do not count as heard from another host.
void MainWin::NoteDatagram(const Packet *packet)
{
    if (!netStats) return;
    int count = 0;
    const NetIf *ifs = msgMng->Interfaces(&count);
    uint32_t from = packet->hostSub.IPAddr;
    bool ownAddr = (ntohl(from) & 0xff000000) == kLoopbackNet;
    int ifIndex = 0;
    for (int i = 0; i < count; i++) {
        if (ifs[i].addr == from) ownAddr = true;
        if (ifs[i].index == packet->RecvIfIndex) ifIndex = ifs[i].index;
    }
    bool other = !(ownAddr && packet->hostSub.PortNo == msgMng->GetLocalHost()->PortNo);
    netStats->Heard(ifIndex, Now(), other);
    if (GET_MODE(packet->Command) == CMD_ANSWER_ENTRY) netStats->Answered(packet->hostSub);
    if (other && quietHint) {
        quietHint = false;
        RefreshNetDiagDlg();
    }
}

// Whether this very entry (its packet number) already waits for its delayed
// answer: from the same address and port (two interfaces on one segment hear
// each broadcast twice), or from a copy of the same names at another address
// (a copy broadcasting on two interfaces of one segment).
bool MainWin::AnswerWaiting(const Packet *entry)
{
    const HostIdent *ident = &entry->hostSub;
    TList *waiting = answerPool->List(1);
    for (TListNode *node = waiting->First(); node; node = waiting->Next(node)) {
        auto *wait = static_cast<AnswerEntry *>(node);
        if (wait->packetNo != entry->PacketNo) continue;
        if (wait->addr == ident->IPAddr && wait->port == ident->PortNo) return true;
        HostIdent at{};
        at.IPAddr = wait->addr;
        at.PortNo = wait->port;
        Host *host = hosts.Search(HostList::IPADDR_KEY, &at);
        if (host && IsSameHost(&host->hostSub, ident)) return true;
    }
    return false;
}

void MainWin::RefreshNetDiagDlg()
{
    if (netDiagDlg) netDiagDlg->Refresh();
}

std::string MainWin::DiagnosisText()
{
    NetDiagInput in;
    int count = 0;
    in.ifs = msgMng->Interfaces(&count);
    in.ifCount = count;
    in.port = portNo;
    in.nicAddr = cfg->BindAddr;
    in.skipPatterns = cfg->BroadcastIfSkip;
    in.udpBound = msgMng->GetUdpSocket() >= 0;
    in.tcpBound = msgMng->GetTcpSocket() >= 0;
    in.running = netStats != nullptr;  // the counters start with the interface watch
    in.stats = netStats;
    in.now = Now();
    in.quietHint = quietHint;
    in.hostCap = hostCapReached ? MAX_HOSTS : 0;
    // Peers heard in the last minutes, by the interface their presence came
    // in on; those known only from a list server count as other.
    int perIf[MAX_NETIF] = {};
    for (int i = 0; i < hosts.HostCnt(); i++) {
        Host *h = hosts.GetHost(i);
        if (int64_t(h->UpdateTime) + NETDIAG_MINUTES * 60 < in.now) continue;
        auto nif =
            std::find_if(in.ifs, in.ifs + count, [&](const NetIf &n) { return n.index == h->RecvIfIndex; });
        if (h->RecvIfIndex && nif != in.ifs + count)
            perIf[nif - in.ifs]++;
        else
            in.peersOther++;
    }
    in.peersPerIf = perIf;
    return NetDiagnosisText(in);
}
