// SPDX-License-Identifier: GPL-3.0-or-later
// Packet dispatch and presence: the filter and handler of every received
// datagram, the online host list, the presence broadcast and the answers to
// presence and information requests.
#include "app/mainwin.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "app/keymng.h"
#include "config/cfg.h"
#include "config/liststring.h"
#include "config/aboutdlg.h"
#include "config/absencedlg.h"
#include "config/noticedlg.h"
#include "msgwin/msgwinutil.h"
#include "msgwin/recvdlg.h"
#include "msgwin/senddlg.h"
#include "platform/asyncsel.h"
#include "platform/codepage.h"
#include "platform/logcat.h"
#include "platform/sound.h"
#include "protocol/msgmng.h"
#include "transfer/share.h"

namespace {

constexpr char kVersionInfo[] = "Win32 ed. Ver2.05";

// Host-status bits whose change is shown in the send windows' rows.
constexpr uint32_t kShownStatus = OPT_ABSENCE | OPT_FILEATTACH | OPT_ENCRYPT;
constexpr uint32_t kBroadcastAddr = 0xffffffff;
// A packet with this number is never taken for a repeat.
constexpr int32_t kNeverRepeat = 2425;
constexpr int kRefreshGap = 5;  // seconds between two refreshes at least
constexpr int kDatagramsPerPass = 256;

bool SameAddr(uint32_t addr, int32_t port, const HostIdent *ident)
{
    return addr == ident->IPAddr && port == ident->PortNo;
}

// The weekday, hours and minutes of the clock text "YYYY-MM-DD <weekday> HH:MM:SS".
void WeekdayAndMinutes(char *out, int size)
{
    const char *full = TimeText();
    const char *day = strchr(full, ' ');
    CopyBounded(out, day ? day + 1 : full, size);
    if (char *secs = strrchr(out, ':')) *secs = 0;
}

}  // namespace

int64_t MainWin::Now() const { return NowSeconds() + clockShift; }

// Everything waiting is read in one go, up to a bound so that timers and
// input still get their turn on a flooded LAN; the watch is armed first, so
// a handler that runs a nested loop (a message box) still hears the socket,
// and what is left after the bound brings the next notification.
void MainWin::UdpEvent(LPARAM event)
{
    if (SelectError(event) != 0) return;
    msgMng->RearmRecv();
    Packet packet;
    for (int i = 0; i < kDatagramsPerPass; i++) {
        int r = msgMng->RecvNext(&packet);
        if (r == MsgMng::RECV_EMPTY) break;
        if (r != MsgMng::RECV_PACKET) continue;
        NoteDatagram(&packet);
        DispatchPacket(&packet);
    }
}

void MainWin::DispatchPacket(Packet *packet)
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
        MsgIsGetList(packet);
        record = false;
        break;
    case CMD_OK_GET_LIST:
        MsgOkGetList(packet);
        record = false;
        break;
    case CMD_GET_LIST:
        MsgGetList(packet);
        record = false;
        break;
    case CMD_ANSWER_LIST:
        MsgAnswerList(packet);
        record = false;
        break;
    case CMD_SEND_MSG: record = MsgSendMsg(packet); break;
    case CMD_RECV_MSG:
    case CMD_READ_MSG:
    case CMD_ANSWER_READ_MSG:
    case CMD_SEND_INFO:
    case CMD_SEND_ABSENCE_INFO: MsgAnswerAndNotice(packet); break;
    case CMD_GET_INFO: MsgGetInfo(packet); break;
    case CMD_GET_ABSENCE_INFO: MsgGetAbsenceInfo(packet); break;
    case CMD_RELEASE_FILES: MsgReleaseFiles(packet); break;
    case CMD_GET_PUBKEY: MsgGetPubKey(packet); break;
    case CMD_ANSWER_PUBKEY: MsgAnswerPubKey(packet); break;
    default: break;
    }
    if (record) RecordPacket(packet);
}

// A hidden peer (priority below 0, or 0 under PriorityReject 2 and up) sees
// this program leave; only its answers to our own entry still count.
bool MainWin::PriorityRejected(const Packet *packet)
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

bool MainWin::IsRecentPacket(const Packet *packet)
{
    if (packet->PacketNo == kNeverRepeat) return false;
    for (const RecentPacket &r : recentPackets) {
        if (r.PacketNo == packet->PacketNo && SameAddr(r.IPAddr, r.PortNo, &packet->hostSub)) return true;
    }
    return false;
}

void MainWin::RecordPacket(const Packet *packet)
{
    recentPackets[recentIndex] = {packet->PacketNo, packet->hostSub.IPAddr, packet->hostSub.PortNo};
    recentIndex = (recentIndex + 1) % RECENT_PACKETS;
}

// ---- presence: receiving ----

void MainWin::MsgEntry(Packet *packet)
{
    // One answer per announcement, also when it arrives on two interfaces.
    bool delayed = AnswerWaiting(packet);
    if (!delayed) {
        if (auto *wait = static_cast<AnswerEntry *>(answerPool->Take(0))) {
            wait->addr = packet->hostSub.IPAddr;
            wait->port = packet->hostSub.PortNo;
            wait->packetNo = packet->PacketNo;
            answerPool->Put(1, wait);
            delayed = ArmAnswerTimer(packet->hostSub.IPAddr);
        }
    }
    if (!delayed)
        msgMng->Reply(packet, HostStatusOptions() | CMD_ANSWER_ENTRY, DisplayName(), cfg->GroupNameStr);
    MsgAnswerEntry(packet);
}

void MainWin::MsgAnswerEntry(Packet *packet)
{
    if (Host *host =
            UpdateHost(&packet->hostSub, packet->Command, packet->MsgBuf, packet->MsgBuf + packet->ExOffset))
        host->RecvIfIndex = packet->RecvIfIndex;
}

// Answers to one broadcast are spread over up to a second on the own subnet
// and with few peers, longer on big networks.
bool MainWin::ArmAnswerTimer(uint32_t senderAddr)
{
    if (answerTimer) return true;
    uint32_t ownAddr = msgMng->GetLocalHost()->IPAddr;
    bool sameSubnet = ((senderAddr ^ ownAddr) & htonl(0xffffff00)) == 0;
    int count = hosts.HostCnt();
    unsigned mask = (count < 50 || sameSubnet) ? 1023 : count >= 300 ? 4095 : 2047;
    if (!SetTimer(TIMER_ANSWER, unsigned(rand()) & mask)) return false;
    answerTimer = 1;
    return true;
}

void MainWin::AnswerTimerTick()
{
    KillTimer(TIMER_ANSWER);
    answerTimer = 0;
    uint32_t command = HostStatusOptions() | CMD_ANSWER_ENTRY;
    while (auto *wait = static_cast<AnswerEntry *>(answerPool->Take(1))) {
        msgMng->Send(wait->addr, wait->port, command, DisplayName(), cfg->GroupNameStr);
        answerPool->Put(0, wait);
    }
}

void MainWin::MsgExit(Packet *packet)
{
    if (Host *known = cfg->PriorityHosts.Search(HostList::NAME_KEY, &packet->hostSub))
        known->UpdateTime = int32_t(Now());
    RemoveHostByAddr(&packet->hostSub);
    SettleLeavingPeer(&packet->hostSub);
}

// A peer that left gives up every attachment offered to it.
void MainWin::SettleLeavingPeer(const HostIdent *ident)
{
    if (shareMng) shareMng->SettleReceiverAll(ident);
}

void MainWin::MsgReleaseFiles(Packet *packet)
{
    if (shareMng) shareMng->SettleReceiver(atoi(packet->MsgBuf), &packet->hostSub, nullptr, true);
}

// ---- the online list ----

Host *MainWin::UpdateHost(const HostIdent *ident, uint32_t command, const char *nickName,
                          const char *groupName, bool announced)
{
    int64_t now = Now();
    // Only a peer that announced itself is sent presence by address: a list
    // page must not choose where this program sends.
    if (announced && GET_MODE(command) == CMD_ENTRY && (command & OPT_DIALUP) &&
        !IsSameHost(ident, msgMng->GetLocalHost()))
        AddDialUpHost(ident->IPAddr, ident->PortNo);

    Host *remembered = cfg->PriorityHosts.Search(HostList::NAME_KEY, ident);
    int priority = remembered ? remembered->Priority : CFG_DEFAULT_PRIORITY;

    if (Host *host = hosts.Search(HostList::NAME_KEY, ident)) {
        if (!SameAddr(host->hostSub.IPAddr, host->hostSub.PortNo, ident)) {
            DropHostAt(ident);
            hosts.DelHost(host);
            host->hostSub.IPAddr = ident->IPAddr;
            host->hostSub.PortNo = ident->PortNo;
            hosts.AddHost(host);
        }
        if (((host->hostStatus ^ command) & kShownStatus) || strcmp(host->NickName, nickName) ||
            strcmp(host->GroupName, groupName)) {
            SendWindowRows(ROW_LOCATE, host);
            FillHost(host, ident, command, priority, nickName, groupName, now);
            SendWindowRows(ROW_UPDATE, host);
        } else {
            host->hostStatus = GET_OPT(command);
            host->UpdateTime = int32_t(now);
        }
        return host;
    }

    DropHostAt(ident);
    if (hosts.HostCnt() >= MAX_HOSTS) {
        if (!hostCapReached)
            qCWarning(lcNet, "host list full at %d peers: new peers are not listed", MAX_HOSTS);
        hostCapReached = true;
        return nullptr;
    }
    Host *host = remembered ? remembered : new Host;
    FillHost(host, ident, command, priority, nickName, groupName, now);
    if (!hosts.AddHost(host)) {
        if (host->RefCnt == 0) delete host;
        return nullptr;
    }
    SetTrayTip();
    SendWindowRows(ROW_INSERT, host);
    return host;
}

void MainWin::FillHost(Host *host, const HostIdent *ident, uint32_t command, int priority,
                       const char *nickName, const char *groupName, int64_t now)
{
    host->hostStatus = GET_OPT(command);
    host->hostSub = *ident;
    host->UpdateTime = int32_t(now);
    host->Priority = priority;
    CopyBounded(host->NickName, nickName, MAX_NAMEBUF);
    CopyBounded(host->GroupName, groupName, MAX_NAMEBUF);
}

// Another peer has taken over the address and port of a listed record.
void MainWin::DropHostAt(const HostIdent *ident)
{
    Host *old = hosts.Search(HostList::IPADDR_KEY, ident);
    if (!old) return;
    SendWindowRows(ROW_REMOVE, old);
    if (hosts.DelHost(old) && old->RefCnt == 0) delete old;
    SetTrayTip();
}

void MainWin::RemoveHost(Host *host)
{
    SendWindowRows(ROW_REMOVE, host);
    RemoveDialUpHost(host->hostSub.IPAddr, host->hostSub.PortNo);
    if (hosts.DelHost(host)) {
        if (host->RefCnt == 0)
            delete host;
        else
            host->pubKey.UnSet();  // the record stays with PriorityHosts
    }
    SetTrayTip();
}

void MainWin::RemoveHostByAddr(const HostIdent *ident)
{
    if (Host *host = hosts.Search(HostList::IPADDR_KEY, ident)) RemoveHost(host);
}

void MainWin::RemoveAllHosts()
{
    SendWindowRows(ROW_CLEAR, nullptr);
    RemoveHostsIf([](const Host *) { return true; });
}

// What RemoveHost does for each, in one pass over every list however many go.
void MainWin::RemoveHostsIf(const std::function<bool(const Host *)> &drop)
{
    for (TListNode *node = sendList.First(); node; node = sendList.Next(node))
        SendDlgOf(node)->RemoveHostRowsIf(drop);
    hosts.DelHostsIf(drop, [this](Host *host) {
        RemoveDialUpHost(host->hostSub.IPAddr, host->hostSub.PortNo);
        if (host->RefCnt == 0)
            delete host;
        else
            host->pubKey.UnSet();  // the record stays with PriorityHosts
    });
    SetTrayTip();
}

void MainWin::AddDialUpHost(uint32_t addr, int32_t port)
{
    auto &list = cfg->DialUpHosts;
    for (const DialUpHost &d : list)
        if (d.addr == addr && d.port == port) return;
    if (list.size() < MAX_DIALUP_HOSTS) list.push_back({addr, port});
}

void MainWin::RemoveDialUpHost(uint32_t addr, int32_t port)
{
    auto &list = cfg->DialUpHosts;
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const DialUpHost &d) { return d.addr == addr && d.port == port; });
    if (it != list.end()) list.erase(it);
}

// Every send window mirrors the online list in its addressee rows.
void MainWin::SendWindowRows(RowOp op, Host *host)
{
    for (TListNode *node = sendList.First(); node; node = sendList.Next(node)) {
        SendDlg *dlg = SendDlgOf(node);
        switch (op) {
        case ROW_INSERT: dlg->InsertHostRow(host); break;
        case ROW_LOCATE: dlg->LocateHostRow(host); break;
        case ROW_UPDATE: dlg->UpdateHostRow(host); break;
        case ROW_REMOVE: dlg->RemoveHostRow(host); break;
        case ROW_CLEAR: dlg->ClearHostRows(); break;
        }
    }
}

void MainWin::RefreshHost(BOOL keep)
{
    int64_t now = Now();
    if (cfg->ListGet && listGetTimer) return;
    if (refreshTime + kRefreshGap >= now) return;
    if (keep != 1) {
        if (cfg->UpdateTime != 0 && now - refreshTime <= cfg->UpdateTime) {
            // Only peers that stayed silent since the previous refresh go.
            int64_t silentBefore = now - cfg->UpdateTime;
            RemoveHostsIf([silentBefore](const Host *h) { return int64_t(h->UpdateTime) < silentBefore; });
        } else {
            RemoveAllHosts();
        }
    }
    refreshTime = now;
    EntryStart();
}

// ---- presence: sending ----

void MainWin::EntryStart()
{
    int64_t now = Now();
    if (now < cfg->ListGetMSec / 1000 + entryTime) return;
    entryTime = now;
    if (!cfg->ListGet) {
        BroadcastEntry(CMD_ENTRY);
        return;
    }
    if (SetTimer(TIMER_LISTGET, cfg->ListGetMSec)) listGetTimer = TIMER_LISTGET;
    BroadcastEntry(CMD_IS_GET_LIST2);
}

// Handlers may run during the DelayTime pause, so nothing but the command is
// kept across it: the lists are walked afresh afterwards.
void MainWin::BroadcastEntry(uint32_t command)
{
    int port = msgMng->GetLocalHost()->PortNo;
    for (BroadcastDest &dest : cfg->BroadcastList) {
        if (cfg->ResolveOpt & 1) dest.addr = ResolveHost(dest.name.c_str());
        SendHostEntry(dest.addr, port, 0);
    }
    SendHostEntry(kBroadcastAddr, port, 0);
    WaitPumping(UINT(std::max(cfg->DelayTime, 0)));

    port = msgMng->GetLocalHost()->PortNo;
    msgMng->Send(kBroadcastAddr, port, HostStatusOptions() | command, DisplayName(), cfg->GroupNameStr);
    SendToExtraDestinations(command);
    if (command == CMD_ENTRY) ArmQuietTimer();
    if (command == CMD_ENTRY && cfg->ExtendEntry) SetTimer(TIMER_ENTRY, 5000);
}

// The extra broadcast addresses and the dial-up peers, which a broadcast
// does not reach.
void MainWin::SendToExtraDestinations(uint32_t command)
{
    int port = msgMng->GetLocalHost()->PortNo;
    for (size_t i = 0; i < cfg->BroadcastList.size(); i++)
        SendHostEntry(cfg->BroadcastList[i].addr, port, command);
    for (size_t i = 0; i < cfg->DialUpHosts.size(); i++)
        SendHostEntry(cfg->DialUpHosts[i].addr, cfg->DialUpHosts[i].port, command);
}

void MainWin::ExtendEntryTick()
{
    KillTimer(TIMER_ENTRY);
    SendToExtraDestinations(CMD_ENTRY);
}

void MainWin::SendHostEntry(uint32_t addr, int portNo, uint32_t command)
{
    if (addr == 0) return;
    if (command == 0)
        msgMng->Send(addr, portNo, CMD_NOP);
    else
        msgMng->Send(addr, portNo, HostStatusOptions() | command, DisplayName(), cfg->GroupNameStr);
}

uint32_t MainWin::HostStatusOptions()
{
    uint32_t options = 0;
    if (cfg->pubKey512.IsSet() || cfg->pubKey1024.IsSet()) options |= OPT_ENCRYPT;
    if (msgMng->GetTcpSocket() != -1) options |= OPT_FILEATTACH;
    if (cfg->DialUpCheck) options |= OPT_DIALUP;
    if (cfg->AbsenceCheck) options |= OPT_ABSENCE;
    return options;
}

const char *MainWin::AbsenceTitle() const
{
    int i = cfg->AbsenceChoice;
    if (!cfg->AbsenceCheck || !cfg->AbsenceHead || i < 0 || i >= cfg->AbsenceMax) return "";
    return cfg->AbsenceHead[i];
}

const char *MainWin::AbsenceText() const
{
    int i = cfg->AbsenceChoice;
    if (!cfg->AbsenceStr || i < 0 || i >= cfg->AbsenceMax) return "";
    return cfg->AbsenceStr[i];
}

char *MainWin::DisplayName()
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

// ---- messages ----

// False when the message was dropped unseen: then a retransmission must not
// count as a repeat.
bool MainWin::MsgSendMsg(Packet *packet)
{
    if (RecvWindowCount() >= cfg->RecvMax) return false;

    uint32_t command = packet->Command;
    bool answerable = !(command & (OPT_BROADCAST | OPT_AUTORET));
    bool acknowledge = answerable && (command & OPT_SENDCHECK);
    if (IsHeldByRecvWindow(packet) || IsRecentPacket(packet)) {
        if (acknowledge) msgMng->ReplyNumber(packet, CMD_RECV_MSG, packet->PacketNo);
        return true;
    }
    if (answerable) {
        if (acknowledge) msgMng->ReplyNumber(packet, CMD_RECV_MSG, packet->PacketNo);
        if (cfg->AbsenceCheck && *AbsenceText())
            msgMng->Reply(packet, CMD_SEND_MSG | OPT_AUTORET, AbsenceText());
        if (!(command & OPT_NOADDLIST) && !hosts.Search(HostList::IPADDR_KEY, &packet->hostSub))
            SendHostEntry(packet->hostSub.IPAddr, packet->hostSub.PortNo, CMD_ENTRY);
    }
    DeliverMessage(packet);
    return true;
}

// The receive window of an accepted message. One that could not decrypt the
// body has answered the sender already and goes unseen.
void MainWin::DeliverMessage(Packet *packet)
{
    auto *recv = new RecvDlg(msgMng, packet, &hosts, cfg, logMng, hWnd);
    if (!recv->IsValid()) {
        delete recv;
        return;
    }
    recvList.Append(recv);
    acceptedMessages++;
    if (!cfg->NoBeep) PlayArrivalSound(cfg->SoundFile);
    if (cfg->NoPopup || (cfg->AbsenceNonPopup && cfg->AbsenceCheck)) {
        StartBlink();  // shown when the user clicks the tray icon
        NotifyArrival(recv);
    } else if (IsUserTyping()) {
        // Keys meant for the window the user types in must stay there.
        if (recv->OpenQuietly()) {
            blinkForUnseen = !blinkTimer || blinkForUnseen;
            StartBlink();
            NotifyArrival(recv);
        }
    } else if (recv->CreateModeless()) {
        recv->Show(SW_SHOWNORMAL);
        recv->ForceForegroundWindow();
    }
}

int MainWin::RecvWindowCount() { return RecvDlg::CreateCount(); }

bool MainWin::IsHeldByRecvWindow(const Packet *packet)
{
    for (TListNode *node = recvList.First(); node; node = recvList.Next(node))
        if (RecvDlgOf(node)->IsSamePacket(packet)) return true;
    return false;
}

bool MainWin::OfferAckToSendWindows(const Packet *packet, int32_t number)
{
    for (TListNode *node = sendList.First(); node; node = sendList.Next(node))
        if (SendDlgOf(node)->AckReceived(packet, number)) return true;
    return false;
}

bool MainWin::OfferReadAckToRecvWindows(const Packet *packet, int32_t number)
{
    for (TListNode *node = recvList.First(); node; node = recvList.Next(node))
        if (RecvDlgOf(node)->ReadAckReceived(packet, number)) return true;
    return false;
}

// ---- answers and notices ----

void MainWin::MsgAnswerAndNotice(Packet *packet)
{
    uint32_t mode = GET_MODE(packet->Command);
    if (mode == CMD_READ_MSG) {
        if (packet->Command & OPT_READCHECK)
            msgMng->ReplyNumber(packet, CMD_ANSWER_READ_MSG, packet->PacketNo);
    } else if (mode == CMD_ANSWER_READ_MSG) {
        OfferReadAckToRecvWindows(packet, int32_t(atol(packet->MsgBuf)));
        return;
    } else {
        int32_t number = mode == CMD_RECV_MSG ? int32_t(atol(packet->MsgBuf)) : 0;
        if (!OfferAckToSendWindows(packet, number)) return;
    }
    if (IsRecentPacket(packet)) return;

    char caption[LISTSTRING_SIZE];
    msgwin::ShownListStringFromIdent(cfg, &packet->hostSub, &hosts, caption);
    if (char *open = strchr(caption, '(')) *open = 0;

    switch (mode) {
    case CMD_READ_MSG:
        if (cfg->OpenCheck) {
            char when[64], text[128];
            WeekdayAndMinutes(when, sizeof when);
            snprintf(text, sizeof text, "%s\r\n(%s)", Ui("信封已经被打开"), when);
            ShowNoticeBox(text, caption, cfg->MsgMinimize ? NOTICE_MINIMIZED : NOTICE_NORMAL, false);
        }
        break;
    case CMD_SEND_INFO: ShowNoticeBox(packet->MsgBuf, caption, NOTICE_NORMAL, true); break;
    case CMD_SEND_ABSENCE_INFO:
        if (absenceBoxes < cfg->RecvMax) {
            absenceBoxes++;
            MessageBox(packet->MsgBuf, caption, MB_OK);
            absenceBoxes--;
        }
        break;
    default: break;
    }
}

void MainWin::ShowNoticeBox(const char *text, const char *caption, int mode, bool toFront)
{
    if (NoticeDlg::OpenCount() >= 4 * cfg->RecvMax) return;
    auto *notice = new NoticeDlg(this);
    if (!notice->ShowNotice(text, caption, mode)) {
        delete notice;  // no window: it could never ask to be deleted
        return;
    }
    noticeList.Append(notice);
    if (toFront) notice->SetForegroundWindow();
}

void MainWin::MsgGetInfo(Packet *packet) { msgMng->Reply(packet, CMD_SEND_INFO, kVersionInfo); }

void MainWin::MsgGetAbsenceInfo(Packet *packet)
{
    msgMng->Reply(packet, CMD_SEND_ABSENCE_INFO, cfg->AbsenceCheck ? AbsenceText() : Ui("非离开模式"));
}

// ---- public keys ----

void MainWin::MsgGetPubKey(Packet *packet) { AnswerGetPubKey(cfg, msgMng, packet); }

// A peer's key goes to the send window that asked for it; nobody else keeps it.
void MainWin::MsgAnswerPubKey(Packet *packet)
{
    PeerKeyAnswer answer;
    if (!ReadAnswerPubKey(cfg, packet->MsgBuf, &answer)) return;
    for (TListNode *node = sendList.First(); node; node = sendList.Next(node)) {
        if (SendDlgOf(node)->KeyArrived(packet, answer.key, answer.keyLen, answer.exponent, int(answer.capa)))
            return;
    }
}
