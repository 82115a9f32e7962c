// SPDX-License-Identifier: GPL-3.0-or-later
// Discovery on every interface: the interface watch (netlink on the socket
// notifier, never polled), the entry on an interface that comes up, the
// counters of the diagnosis and the hint of a silent network.
#include "app/mainwin.h"

#include <QLoggingCategory>
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "app/netdiag.h"
#include "app/netdiagdlg.h"
#include "config/cfg.h"
#include "framework/sockmsg.h"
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
    // A copy tied to one interface (/NIC) watches too: its table stays true
    // and it comes back when its link returns.
    if (netWatchFd >= 0) return;
    netWatchFd = OpenInterfaceWatch();
    if (netWatchFd >= 0 && !AsyncSelect(netWatchFd, FD_READ, PostSocketMessage(hWnd, WM_NETIFEVENT))) {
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

// Reads what is pending at once; the interfaces are reread once per burst.
void MainWin::InterfaceEvent()
{
    if (netWatchFd < 0) return;
    bool changed = DrainInterfaceWatch(netWatchFd);
    AsyncSelectRearm(netWatchFd);
    if (changed) SetTimer(TIMER_NETIF_BATCH, netifBatch.Note(GetTickCountMs()));
}

void MainWin::InterfaceBatchTick()
{
    uint32_t now = GetTickCountMs();
    if (!netifBatch.Take(now)) {
        SetTimer(TIMER_NETIF_BATCH, std::max<uint32_t>(netifBatch.Remaining(now), 1));
        return;
    }
    KillTimer(TIMER_NETIF_BATCH);
    InterfacesChanged();
}

void MainWin::InterfacesChanged()
{
    if (!msgMng || terminated) return;
    msgMng->SetBroadcastSkip(cfg->BroadcastIfSkip);  // the setting may have changed too
    std::vector<MsgMng::IfAddr> fresh;
    msgMng->RefreshInterfaces(&fresh);
    bool perInterface = msgMng->BroadcastsPerInterface();
    for (const MsgMng::IfAddr &at : fresh)
        if (perInterface || at.addr == cfg->BindAddr) AnnounceOn(at.index, at.addr);
    RefreshNetDiagDlg();
}

// An address whose pause runs already keeps it: a flap during the pause
// sends no second NOP and does not move the entry.
void MainWin::AnnounceOn(int ifIndex, uint32_t addr)
{
    uint32_t now = GetTickCountMs();
    if (!entryPauses.Start(ifIndex, addr, now, uint32_t(std::max(cfg->DelayTime, 0)))) return;
    msgMng->SendOnInterface({ifIndex, addr}, CMD_NOP);
    ArmEntryPauseTimer(now);
}

void MainWin::EntryPauseTick()
{
    uint32_t now = GetTickCountMs();
    std::vector<EntryPauses::Due> due;
    entryPauses.TakeDue(now, &due);
    for (const EntryPauses::Due &at : due)
        msgMng->SendOnInterface({at.ifIndex, at.addr}, presence->HostStatusOptions() | CMD_ENTRY,
                                presence->DisplayName(), cfg->GroupNameStr);
    if (!due.empty()) ArmQuietTimer();
    ArmEntryPauseTimer(now);
}

void MainWin::ArmEntryPauseTimer(uint32_t now)
{
    int64_t next = entryPauses.NextIn(now);
    if (next < 0)
        KillTimer(TIMER_NETIF_ENTRY);
    else
        SetTimer(TIMER_NETIF_ENTRY, UINT(std::max<int64_t>(next, 1)));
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

// The program's own datagrams: its port on one of its addresses.
bool MainWin::IsOwnDatagram(uint32_t addr, int port) const
{
    bool ownAddr = (ntohl(addr) & 0xff000000) == kLoopbackNet || msgMng->IsOwnAddress(addr);
    return ownAddr && port == msgMng->GetLocalHost()->PortNo;
}

// Counted by the interface that received it (0: one outside the table, or
// unknown); the program's own datagrams are not heard.
void MainWin::NoteDatagram(const Packet *packet)
{
    if (!netStats || IsOwnDatagram(packet->hostSub.IPAddr, packet->hostSub.PortNo)) return;
    const NetIf *nif = msgMng->Interface(packet->RecvIfIndex);
    netStats->Heard(nif ? nif->index : 0, presence->Now());
    if (GET_MODE(packet->Command) == CMD_ANSWER_ENTRY) netStats->Answered(packet->hostSub);
    if (quietHint) {
        quietHint = false;
        RefreshNetDiagDlg();
    }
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
    in.now = presence->Now();
    in.quietHint = quietHint;
    in.hostCap = presence->Online()->CapReached() ? OnlineList::MAX_HOSTS : 0;
    // Peers heard in the last minutes, by the interface their presence came
    // in on; those known only from a list server count as other. The copy
    // itself is no peer.
    std::vector<int> perIf(size_t(count), 0);
    for (int i = 0; i < hosts.HostCnt(); i++) {
        Host *h = hosts.GetHost(i);
        if (int64_t(h->UpdateTime) + NETDIAG_MINUTES * 60 < in.now) continue;
        if (IsOwnDatagram(h->hostSub.IPAddr, h->hostSub.PortNo)) continue;
        const NetIf *nif = h->RecvIfIndex ? msgMng->Interface(h->RecvIfIndex) : nullptr;
        if (nif)
            perIf[size_t(nif - in.ifs)]++;
        else
            in.peersOther++;
    }
    in.peersPerIf = perIf.data();
    return NetDiagnosisText(in);
}
