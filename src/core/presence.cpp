// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/presence.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/cfg.h"
#include "platform/asyncsel.h"
#include "platform/codepage.h"
#include "platform/logcat.h"
#include "platform/utils.h"
#include "transfer/share.h"

namespace {

constexpr char kVersionInfo[] = "Win32 ed. Ver2.05";

constexpr uint32_t kBroadcastAddr = 0xffffffff;
// A packet with this number is never taken for a repeat.
constexpr int32_t kNeverRepeat = 2425;
constexpr int kRefreshGap = 5;  // seconds between two refreshes at least
constexpr int kDatagramsPerPass = 256;
// Messages and key questions of the first moments of a start; a LAN where
// more arrive before the keys are loaded repeats them.
constexpr int kHeldAtStart = 32;

bool SameAddr(uint32_t addr, int32_t port, const HostIdent *ident)
{
    return addr == ident->IPAddr && port == ident->PortNo;
}

}  // namespace

Presence::Presence(Cfg *cfg_, MsgMng *msgMng_, ShareMng *shares_, HostList *hosts_, Clock *clock,
                   Listener *listener_, OnlineList::Listener *rows)
    : cfg(cfg_),
      msgMng(msgMng_),
      shares(shares_),
      hosts(hosts_),
      listener(listener_),
      online(
          hosts_, cfg_, msgMng_->GetLocalHost(), [this] { return Now(); }, rows),
      listExchange(cfg_, msgMng_, hosts_, clock, this),
      held(kHeldAtStart)
{
    answerTimer = clock->MakeTimer(TIMER_ANSWER, false, [this] { AnswerTimerTick(); });
    entryTimer = clock->MakeTimer(TIMER_ENTRY, false, [this] { SendToExtraDestinations(CMD_ENTRY); });
}

Presence::~Presence() = default;

int64_t Presence::Now() const { return NowSeconds() + clockShift; }

void Presence::EntryStart() { listExchange.Start(); }

// Everything waiting is read in one go, up to a bound so that timers and
// input still get their turn on a flooded LAN; the watch is armed first, so
// a handler that runs a nested loop (a message box) still hears the socket,
// and what is left after the bound brings the next notification.
void Presence::Readable(int64_t event)
{
    if (SelectError(event) != 0) return;
    msgMng->RearmRecv();
    Packet packet;
    for (int i = 0; i < kDatagramsPerPass; i++) {
        int r = msgMng->RecvNext(&packet);
        if (r == MsgMng::RECV_EMPTY) break;
        if (r != MsgMng::RECV_PACKET) continue;
        listener->Heard(&packet);
        DispatchPacket(&packet);
    }
}

void Presence::DispatchPacket(Packet *packet)
{
    if (PriorityRejected(packet)) return;

    bool record = true;
    switch (GET_MODE(packet->Command)) {
    case CMD_ENTRY:
        MsgEntry(packet);
        record = false;
        break;
    case CMD_EXIT:
        MsgExit(packet);
        record = false;
        break;
    case CMD_ANSWER_ENTRY:
    case CMD_ABSENCE:
        MsgAnswerEntry(packet);
        record = false;
        break;
    case CMD_IS_GET_LIST2:
    case CMD_OK_GET_LIST:
    case CMD_GET_LIST:
    case CMD_ANSWER_LIST:
        listExchange.Dispatch(packet);
        record = false;
        break;
    case CMD_GET_INFO: MsgGetInfo(packet); break;
    case CMD_GET_ABSENCE_INFO: MsgGetAbsenceInfo(packet); break;
    case CMD_RELEASE_FILES: MsgReleaseFiles(packet); break;
    default: record = OtherPacket(packet); break;
    }
    if (record) RecordPacket(packet);
}

// A held packet is not recorded: a repeat of it that arrives meanwhile is
// held too and recognised when its turn comes.
bool Presence::OtherPacket(Packet *packet)
{
    if (!held.Holding()) return listener->OtherPacket(packet);
    if (!held.Hold(*packet) && !heldOverflowTold) {
        heldOverflowTold = true;
        qCWarning(lcNet,
                  "start-up: more than %d packets before the keys were ready; the rest are left to "
                  "their senders' repeats",
                  kHeldAtStart);
    }
    return false;
}

void Presence::ReleaseOthers()
{
    held.Release([this](Packet *packet) {
        if (listener->OtherPacket(packet)) RecordPacket(packet);
    });
}

// A hidden peer (priority below 0, or 0 under PriorityReject 2 and up) sees
// this program leave; only its answers to our own entry still count.
bool Presence::PriorityRejected(const Packet *packet)
{
    if (cfg->PriorityReject == 0) return false;
    Host *known = cfg->PriorityHosts.Search(HostList::NAME_KEY, &packet->hostSub);
    if (!known) return false;
    bool hidden = known->Priority < 0 || (known->Priority == 0 && cfg->PriorityReject >= 2);
    if (!hidden || IsSameHost(&packet->hostSub, msgMng->GetLocalHost())) return false;

    uint32_t mode = GET_MODE(packet->Command);
    if (mode != CMD_EXIT && mode != CMD_NOP)
        SendHostEntry(packet->hostSub.IPAddr, packet->hostSub.PortNo, CMD_EXIT);
    return mode != CMD_ANSWER_ENTRY;
}

bool Presence::IsRecentPacket(const Packet *packet)
{
    if (packet->PacketNo == kNeverRepeat) return false;
    for (const RecentPacket &r : recentPackets) {
        if (r.PacketNo == packet->PacketNo && SameAddr(r.IPAddr, r.PortNo, &packet->hostSub)) return true;
    }
    return false;
}

void Presence::RecordPacket(const Packet *packet)
{
    recentPackets[recentIndex] = {packet->PacketNo, packet->hostSub.IPAddr, packet->hostSub.PortNo};
    recentIndex = (recentIndex + 1) % RECENT_PACKETS;
}

void Presence::MsgEntry(Packet *packet)
{
    // One answer per announcement, also when it arrives on two interfaces.
    bool delayed = AnswerWaiting(packet);
    if (!delayed) {
        if (auto *wait = static_cast<AnswerEntry *>(answerPool.Take(0))) {
            wait->addr = packet->hostSub.IPAddr;
            wait->port = packet->hostSub.PortNo;
            wait->packetNo = packet->PacketNo;
            answerPool.Put(1, wait);
            delayed = ArmAnswerTimer(packet->hostSub.IPAddr);
        }
    }
    if (!delayed)
        msgMng->Reply(packet, HostStatusOptions() | CMD_ANSWER_ENTRY, DisplayName(), cfg->GroupNameStr);
    MsgAnswerEntry(packet);
}

void Presence::MsgAnswerEntry(Packet *packet)
{
    if (Host *host = online.Update(&packet->hostSub, packet->Command, packet->MsgBuf,
                                   packet->MsgBuf + packet->ExOffset))
        host->RecvIfIndex = packet->RecvIfIndex;
}

// Answers to one broadcast are spread over up to a second on the own subnet
// and with few peers, longer on big networks.
bool Presence::ArmAnswerTimer(uint32_t senderAddr)
{
    if (answerTimer->Active()) return true;
    uint32_t ownAddr = msgMng->GetLocalHost()->IPAddr;
    bool sameSubnet = ((senderAddr ^ ownAddr) & htonl(0xffffff00)) == 0;
    int count = hosts->HostCnt();
    unsigned mask = (count < 50 || sameSubnet) ? 1023 : count >= 300 ? 4095 : 2047;
    answerTimer->Start(unsigned(rand()) & mask);
    return true;
}

void Presence::AnswerTimerTick()
{
    uint32_t command = HostStatusOptions() | CMD_ANSWER_ENTRY;
    while (auto *wait = static_cast<AnswerEntry *>(answerPool.Take(1))) {
        msgMng->Send(wait->addr, wait->port, command, DisplayName(), cfg->GroupNameStr);
        answerPool.Put(0, wait);
    }
}

void Presence::MsgExit(Packet *packet)
{
    if (Host *known = cfg->PriorityHosts.Search(HostList::NAME_KEY, &packet->hostSub))
        known->UpdateTime = int32_t(Now());
    online.RemoveByAddr(&packet->hostSub);
    // A peer that left gives up every attachment offered to it.
    if (shares) shares->SettleReceiverAll(&packet->hostSub);
}

void Presence::MsgReleaseFiles(Packet *packet)
{
    if (shares) shares->SettleReceiver(atoi(packet->MsgBuf), &packet->hostSub, nullptr, true);
}

// A fetched page names a peer: listed, but never sent presence by address.
void Presence::ListedPeer(const listpage::Entry &e)
{
    online.Update(&e.ident, e.status | CMD_ENTRY, e.nickName, e.groupName, false);
}

void Presence::RefreshHost(int keep)
{
    int64_t now = Now();
    if (cfg->ListGet && listExchange.Fetching()) return;
    if (refreshTime + kRefreshGap >= now) return;
    if (keep != 1) {
        if (cfg->UpdateTime != 0 && now - refreshTime <= cfg->UpdateTime) {
            // Only peers that stayed silent since the previous refresh go.
            int64_t silentBefore = now - cfg->UpdateTime;
            online.RemoveIf([silentBefore](const Host *h) { return int64_t(h->UpdateTime) < silentBefore; });
        } else {
            online.RemoveAll();
        }
    }
    refreshTime = now;
    EntryStart();
}

// Handlers may run during the DelayTime pause, so nothing but the command is
// kept across it: the lists are walked afresh afterwards.
void Presence::BroadcastEntry(uint32_t command)
{
    int port = msgMng->GetLocalHost()->PortNo;
    for (BroadcastDest &dest : cfg->BroadcastList) {
        if (cfg->ResolveOpt & 1) dest.addr = ResolveHost(dest.name.c_str());
        SendHostEntry(dest.addr, port, 0);
    }
    SendHostEntry(kBroadcastAddr, port, 0);
    listener->Pause(uint32_t(std::max(cfg->DelayTime, 0)));

    port = msgMng->GetLocalHost()->PortNo;
    msgMng->Send(kBroadcastAddr, port, HostStatusOptions() | command, DisplayName(), cfg->GroupNameStr);
    SendToExtraDestinations(command);
    if (command == CMD_ENTRY) listener->EntrySent();
    if (command == CMD_ENTRY && cfg->ExtendEntry) entryTimer->Start(5000);
}

// The extra broadcast addresses and the dial-up peers, which a broadcast
// does not reach.
void Presence::SendToExtraDestinations(uint32_t command)
{
    int port = msgMng->GetLocalHost()->PortNo;
    for (size_t i = 0; i < cfg->BroadcastList.size(); i++)
        SendHostEntry(cfg->BroadcastList[i].addr, port, command);
    for (size_t i = 0; i < cfg->DialUpHosts.size(); i++)
        SendHostEntry(cfg->DialUpHosts[i].addr, cfg->DialUpHosts[i].port, command);
}

void Presence::SendHostEntry(uint32_t addr, int portNo, uint32_t command)
{
    if (addr == 0) return;
    if (command == 0)
        msgMng->Send(addr, portNo, CMD_NOP);
    else
        msgMng->Send(addr, portNo, HostStatusOptions() | command, DisplayName(), cfg->GroupNameStr);
}

uint32_t Presence::HostStatusOptions()
{
    uint32_t options = 0;
    if (cfg->pubKey512.IsSet() || cfg->pubKey1024.IsSet()) options |= OPT_ENCRYPT;
    if (msgMng->GetTcpSocket() != -1) options |= OPT_FILEATTACH;
    if (cfg->DialUpCheck) options |= OPT_DIALUP;
    if (cfg->AbsenceCheck) options |= OPT_ABSENCE;
    return options;
}

const char *Presence::AbsenceTitle() const
{
    int i = cfg->AbsenceChoice;
    if (!cfg->AbsenceCheck || !cfg->AbsenceHead || i < 0 || i >= cfg->AbsenceMax) return "";
    return cfg->AbsenceHead[i];
}

const char *Presence::AbsenceText() const
{
    int i = cfg->AbsenceChoice;
    if (!cfg->AbsenceStr || i < 0 || i >= cfg->AbsenceMax) return "";
    return cfg->AbsenceStr[i];
}

char *Presence::DisplayName()
{
    static char buf[MAX_NAMEBUF * 2 + 4];
    const char *name = cfg->NickNameStr[0] ? cfg->NickNameStr : msgMng->GetLocalHost()->UserName;
    const char *title = AbsenceTitle();
    if (*title)
        snprintf(buf, sizeof buf, "%s[%s]", name, title);
    else
        CopyBounded(buf, name, sizeof buf);
    return buf;
}

// Whether this very entry (its packet number) already waits for its delayed
// answer: from the same address and port (two interfaces on one segment hear
// each broadcast twice), or from a copy of the same names at another address
// (a copy broadcasting on two interfaces of one segment).
bool Presence::AnswerWaiting(const Packet *entry)
{
    const HostIdent *ident = &entry->hostSub;
    TList *waiting = answerPool.List(1);
    for (TListNode *node = waiting->First(); node; node = waiting->Next(node)) {
        auto *wait = static_cast<AnswerEntry *>(node);
        if (wait->packetNo != entry->PacketNo) continue;
        if (wait->addr == ident->IPAddr && wait->port == ident->PortNo) return true;
        HostIdent at{};
        at.IPAddr = wait->addr;
        at.PortNo = wait->port;
        Host *host = hosts->Search(HostList::IPADDR_KEY, &at);
        if (host && IsSameHost(&host->hostSub, ident)) return true;
    }
    return false;
}

void Presence::MsgGetInfo(Packet *packet) { msgMng->Reply(packet, CMD_SEND_INFO, kVersionInfo); }

void Presence::MsgGetAbsenceInfo(Packet *packet)
{
    msgMng->Reply(packet, CMD_SEND_ABSENCE_INFO, cfg->AbsenceCheck ? AbsenceText() : Ui("非离开模式"));
}
