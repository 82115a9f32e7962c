// SPDX-License-Identifier: GPL-3.0-or-later
// Presence and dispatch: every received datagram goes through here (the
// priority filter, the repeat ring, its handler); presence itself (entry,
// exit, absence, the answers to entries and to information requests, the
// broadcast of this program's own state) is handled here, on the online list
// and the list exchange it owns. Messages, acknowledgements, notices and keys
// go on to the listener. Timers 262 and 265 run on the engine clock.
#pragma once
#include <cstdint>
#include <memory>

#include "core/heldpackets.h"
#include "core/listexchange.h"
#include "core/onlinelist.h"
#include "platform/clock.h"
#include "protocol/msgmng.h"

class Cfg;
class ShareMng;

constexpr uintptr_t TIMER_ENTRY = 262;  // 5000 ms once (ExtendEntry)
constexpr uintptr_t TIMER_ANSWER = 265;  // random delay of entry answers

// One waiting CMD_ANSWER_ENTRY of the answer pool.
struct AnswerEntry : public TListNode {
    uint32_t addr;  // network byte order
    int32_t port;  // network byte order
    int32_t packetNo;  // of the entry, to know the same one heard twice
};

// One packet of the repeat ring.
struct RecentPacket {
    int32_t PacketNo;
    uint32_t IPAddr;
    int32_t PortNo;
};
constexpr int RECENT_PACKETS = 16;

class Presence final : private ListExchange::Peers {
public:
    class Listener {
    public:
        // Every datagram read, before it is dispatched (the diagnosis counts).
        virtual void Heard(const Packet *packet) = 0;
        // A packet that is not presence's: messages, acknowledgements,
        // notices, keys. True when it goes into the repeat ring.
        virtual bool OtherPacket(Packet *packet) = 0;
        // The DelayTime pause between the wake-up and the entry itself.
        virtual void Pause(uint32_t ms) = 0;
        // A CMD_ENTRY went out.
        virtual void EntrySent() = 0;

    protected:
        ~Listener() = default;
    };

    // hosts: the online table; rows: who mirrors the online list.
    Presence(Cfg *cfg, MsgMng *msgMng, ShareMng *shares, HostList *hosts, Clock *clock, Listener *listener,
             OnlineList::Listener *rows);
    ~Presence();
    Presence(const Presence &) = delete;
    Presence &operator=(const Presence &) = delete;

    OnlineList *Online() { return &online; }
    // Seconds of the clock the online list keeps its times in.
    int64_t Now() const;
    // Test seam: moves that clock by seconds.
    void ShiftClockForTest(int64_t seconds) { clockShift += seconds; }

    // The UDP socket is readable (event as MakeSelectReply packs it).
    void Readable(int64_t event);
    // While the program sets up its keys and windows, what is not presence's
    // waits (in order, not dropped) instead of going to the listener;
    // ReleaseOthers hands it on.
    void HoldOthers() { held.Begin(); }
    void ReleaseOthers();
    // One parsed datagram: the priority filter, its handler, the repeat ring.
    void DispatchPacket(Packet *packet);
    bool IsRecentPacket(const Packet *packet);

    void EntryStart();
    // keep 1 keeps every peer; otherwise silent ones (or all) go first.
    void RefreshHost(int keep);
    void BroadcastEntry(uint32_t command);
    void SendHostEntry(uint32_t addr, int portNo, uint32_t command);  // both network order
    uint32_t HostStatusOptions();
    char *DisplayName();
    const char *AbsenceText() const;

private:
    int64_t Seconds() override { return Now(); }
    void ListedPeer(const listpage::Entry &entry) override;
    void Announce(uint32_t command) override { BroadcastEntry(command); }

    bool PriorityRejected(const Packet *packet);
    bool OtherPacket(Packet *packet);
    void RecordPacket(const Packet *packet);
    void MsgEntry(Packet *packet);
    void MsgExit(Packet *packet);
    void MsgAnswerEntry(Packet *packet);  // also CMD_ABSENCE
    void MsgReleaseFiles(Packet *packet);
    void MsgGetInfo(Packet *packet);
    void MsgGetAbsenceInfo(Packet *packet);
    bool AnswerWaiting(const Packet *entry);
    bool ArmAnswerTimer(uint32_t senderAddr);
    void AnswerTimerTick();
    void SendToExtraDestinations(uint32_t command);
    const char *AbsenceTitle() const;

    Cfg *cfg;
    MsgMng *msgMng;
    ShareMng *shares;
    HostList *hosts;
    Listener *listener;
    OnlineList online;
    ListExchange listExchange;
    HeldPackets held;
    bool heldOverflowTold = false;
    TNodePool answerPool{100, sizeof(AnswerEntry)};
    std::unique_ptr<Timer> answerTimer;
    std::unique_ptr<Timer> entryTimer;
    RecentPacket recentPackets[RECENT_PACKETS] = {};
    int recentIndex = 0;
    int64_t refreshTime = 0;
    int64_t clockShift = 0;
};
