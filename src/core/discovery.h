// SPDX-License-Identifier: GPL-3.0-or-later
// Discovery on every interface: the interface watch (netlink on the socket
// readiness the owner hands on, never polled), the entry on an interface that
// comes up, the counters of the diagnosis and the hint of a silent network.
// Timers 270-272 run on the engine clock; what the diagnosis shows changing
// goes to the listener.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "core/entrypause.h"
#include "platform/asyncsel.h"
#include "platform/clock.h"
#include "platform/coalescer.h"

class Cfg;
class MsgMng;
class NetDiagStats;
class Presence;
struct Packet;

constexpr uintptr_t TIMER_QUIET = 270;  // 10 s after an entry: was anybody heard
constexpr uintptr_t TIMER_NETIF_BATCH = 271;  // a burst of interface events is over
constexpr uintptr_t TIMER_NETIF_ENTRY = 272;  // the pause before the entry on a new interface ends

class Discovery {
public:
    class Listener {
    public:
        // What the diagnosis shows may have changed (the interfaces were
        // read again, the hint of a silent network came or went).
        virtual void DiagnosisChanged() = 0;

    protected:
        ~Listener() = default;
    };

    // Interface events are read at once and the interfaces reread once the
    // burst is over: this long without another event, at most this long after its first.
    static constexpr uint32_t NETIF_QUIET_MS = 75;
    static constexpr uint32_t NETIF_MAX_WAIT_MS = 1000;

    // portNo in host byte order. The entries go out with presence's name and status.
    Discovery(Cfg *cfg, MsgMng *msgMng, Presence *presence, int portNo, Clock *clock, Listener *listener);
    ~Discovery();
    Discovery(const Discovery &) = delete;
    Discovery &operator=(const Discovery &) = delete;

    // Reads the interfaces and watches them; onReady is told when the watch
    // has news (the owner hands it on to InterfaceEvent). The counters of
    // the diagnosis start here.
    void Start(SocketReady onReady);
    // Ends the watch and the timers; nothing is announced any more.
    void Stop();
    void InterfaceEvent();
    // Reads the interfaces again; a new address gets the entry on it alone
    // (tied to one address, /NIC: that address when it comes back).
    void InterfacesChanged();
    // CMD_NOP now, CMD_ENTRY once the pause (DelayTime) is over.
    void AnnounceOn(int ifIndex, uint32_t addr);

    // Every datagram read (the diagnosis counts it), and every entry sent.
    void Heard(const Packet *packet);
    void EntrySent();

    bool QuietHintShown() const { return quietHint; }
    // The diagnosis as the window and --diagnose show it (UTF-8).
    std::string DiagnosisText() const;

private:
    void BatchTick();
    void EntryPauseTick();
    void QuietTick();
    void ArmEntryPauseTimer(uint32_t now);
    bool IsOwnDatagram(uint32_t addr, int port) const;
    // Milliseconds of the engine clock, wrapping as the pause and batch arithmetic expects.
    uint32_t NowMs() const { return uint32_t(clock->Now()); }

    Cfg *cfg;
    MsgMng *msgMng;
    Presence *presence;
    int portNo;
    Clock *clock;
    Listener *listener;
    std::unique_ptr<NetDiagStats> stats;  // from Start on
    Coalescer netifBatch{NETIF_QUIET_MS, NETIF_MAX_WAIT_MS};
    EntryPauses entryPauses;
    std::unique_ptr<Timer> batchTimer;
    std::unique_ptr<Timer> entryTimer;
    std::unique_ptr<Timer> quietTimer;
    int watchFd = -1;
    bool stopped = false;
    bool quietHint = false;
    bool quietLogged = false;  // once per session, not per entry
};
