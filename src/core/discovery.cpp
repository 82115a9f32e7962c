// SPDX-License-Identifier: GPL-3.0-or-later
// Discovery on every interface: the interface watch, the entry on an
// interface that comes up, the counters of the diagnosis and the hint of a
// silent network.
#include "core/discovery.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "config/cfg.h"
#include "core/netdiag.h"
#include "core/presence.h"
#include "platform/logcat.h"
#include "protocol/msgmng.h"

namespace {

constexpr uint32_t kQuietMs = NETDIAG_QUIET_SECONDS * 1000;
constexpr uint32_t kLoopbackNet = 0x7f000000;  // 127.0.0.0/8, host byte order
}  // namespace

Discovery::Discovery(Cfg *cfg_, MsgMng *msgMng_, Presence *presence_, int portNo_, Clock *clock_,
                     Listener *listener_)
    : cfg(cfg_), msgMng(msgMng_), presence(presence_), portNo(portNo_), clock(clock_), listener(listener_)
{
    batchTimer = clock->MakeTimer(TIMER_NETIF_BATCH, false, [this] { BatchTick(); });
    entryTimer = clock->MakeTimer(TIMER_NETIF_ENTRY, false, [this] { EntryPauseTick(); });
    quietTimer = clock->MakeTimer(TIMER_QUIET, false, [this] { QuietTick(); });
}

Discovery::~Discovery() { Stop(); }

void Discovery::Start(SocketReady onReady)
{
    if (!stats) stats = std::make_unique<NetDiagStats>();
    stopped = false;
    msgMng->SetBroadcastSkip(cfg->BroadcastIfSkip);
    // A copy tied to one interface (/NIC) watches too: its table stays true
    // and it comes back when its link returns.
    if (watchFd >= 0) return;
    watchFd = OpenInterfaceWatch();
    if (watchFd >= 0 && !AsyncSelect(watchFd, FD_READ, std::move(onReady))) {
        close(watchFd);
        watchFd = -1;
    }
    if (watchFd < 0)
        qCWarning(lcDiscovery, "cannot watch the network interfaces; new ones are not announced");
}

void Discovery::Stop()
{
    stopped = true;
    batchTimer->Stop();
    entryTimer->Stop();
    quietTimer->Stop();
    if (watchFd < 0) return;
    AsyncSelectForget(watchFd);
    close(watchFd);
    watchFd = -1;
}

// Reads what is pending at once; the interfaces are reread once per burst.
void Discovery::InterfaceEvent()
{
    if (watchFd < 0) return;
    bool changed = DrainInterfaceWatch(watchFd);
    AsyncSelectRearm(watchFd);
    if (changed) batchTimer->Start(netifBatch.Note(NowMs()));
}

void Discovery::BatchTick()
{
    uint32_t now = NowMs();
    if (!netifBatch.Take(now)) {
        batchTimer->Start(std::max<uint32_t>(netifBatch.Remaining(now), 1));
        return;
    }
    InterfacesChanged();
}

void Discovery::InterfacesChanged()
{
    if (stopped) return;
    msgMng->SetBroadcastSkip(cfg->BroadcastIfSkip);  // the setting may have changed too
    std::vector<MsgMng::IfAddr> fresh;
    msgMng->RefreshInterfaces(&fresh);
    bool perInterface = msgMng->BroadcastsPerInterface();
    for (const MsgMng::IfAddr &at : fresh)
        if (perInterface || at.addr == cfg->BindAddr) AnnounceOn(at.index, at.addr);
    listener->DiagnosisChanged();
}

// An address whose pause runs already keeps it: a flap during the pause
// sends no second NOP and does not move the entry.
void Discovery::AnnounceOn(int ifIndex, uint32_t addr)
{
    uint32_t now = NowMs();
    if (!entryPauses.Start(ifIndex, addr, now, uint32_t(std::max(cfg->DelayTime, 0)))) return;
    msgMng->SendOnInterface({ifIndex, addr}, CMD_NOP);
    ArmEntryPauseTimer(now);
}

void Discovery::EntryPauseTick()
{
    uint32_t now = NowMs();
    std::vector<EntryPauses::Due> due;
    entryPauses.TakeDue(now, &due);
    for (const EntryPauses::Due &at : due)
        msgMng->SendOnInterface({at.ifIndex, at.addr}, presence->HostStatusOptions() | CMD_ENTRY,
                                presence->DisplayName(), cfg->GroupNameStr);
    if (!due.empty()) EntrySent();
    ArmEntryPauseTimer(now);
}

void Discovery::ArmEntryPauseTimer(uint32_t now)
{
    int64_t next = entryPauses.NextIn(now);
    if (next < 0)
        entryTimer->Stop();
    else
        entryTimer->Start(uint32_t(std::max<int64_t>(next, 1)));
}

void Discovery::EntrySent()
{
    if (stopped) return;
    if (stats) stats->EntrySent();
    quietTimer->Start(kQuietMs);
}

void Discovery::QuietTick()
{
    if (!stats || stats->HeardOther()) return;
    if (!quietLogged) {
        quietLogged = true;
        qCWarning(lcDiscovery,
                  "no datagram from any other host within %d s of the entry: the firewall must let UDP "
                  "and TCP port %d in, peers on other subnets need the broadcast list, and the interface "
                  "may be skipped (BroadcastIfSkip)",
                  NETDIAG_QUIET_SECONDS, portNo);
    }
    quietHint = true;
    listener->DiagnosisChanged();
}

// The program's own datagrams: its port on one of its addresses.
bool Discovery::IsOwnDatagram(uint32_t addr, int port) const
{
    bool ownAddr = (ntohl(addr) & 0xff000000) == kLoopbackNet || msgMng->IsOwnAddress(addr);
    return ownAddr && port == msgMng->GetLocalHost()->PortNo;
}

// Counted by the interface that received it (0: one outside the table, or
// unknown); the program's own datagrams are not heard.
void Discovery::Heard(const Packet *packet)
{
    if (!stats || IsOwnDatagram(packet->hostSub.IPAddr, packet->hostSub.PortNo)) return;
    const NetIf *nif = msgMng->Interface(packet->RecvIfIndex);
    stats->Heard(nif ? nif->index : 0, presence->Now());
    if (GET_MODE(packet->Command) == CMD_ANSWER_ENTRY) stats->Answered(packet->hostSub);
    if (quietHint) {
        quietHint = false;
        listener->DiagnosisChanged();
    }
}

std::string Discovery::DiagnosisText() const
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
    in.running = stats != nullptr;  // the counters start with the interface watch
    in.stats = stats.get();
    in.now = presence->Now();
    in.quietHint = quietHint;
    const OnlineList *online = presence->Online();
    in.hostCap = online->CapReached() ? OnlineList::MAX_HOSTS : 0;
    in.hostsReplaced = online->Replaced();
    in.perAddrMax = OnlineList::MAX_PER_ADDR;
    in.crowdedAddr = online->CrowdedAddr();
    // Peers heard in the last minutes, by the interface their presence came
    // in on; those known only from a list server count as other. The copy
    // itself is no peer.
    std::vector<int> perIf(size_t(count), 0);
    const HostList *hosts = presence->Online()->Hosts();
    for (int i = 0; i < hosts->HostCnt(); i++) {
        const Host *h = hosts->GetHost(i);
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
