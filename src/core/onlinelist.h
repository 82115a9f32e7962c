// SPDX-License-Identifier: GPL-3.0-or-later
// The online list: who is on the LAN now. Presence records, moves and drops
// peers here; every change is told to a listener at once (the send windows'
// rows follow it), and peers that announce a dial-up link are kept among the
// destinations presence is sent to directly.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/addrcounts.h"
#include "protocol/hostlist.h"

class Cfg;

class OnlineList {
public:
    // A choice of this program, no limit of the wire: far above any real LAN,
    // and still a size at which a send window listing every peer opens in
    // milliseconds (bench/sendwin_bench). Beyond it new peers are refused,
    // except one heard directly from an address not listed yet: it takes the
    // place of an entry of the address holding the most, so that one sender
    // cannot keep a real peer out. The first refusal and the first
    // replacement are logged (bremo.net) and the diagnosis says so.
    static constexpr int MAX_HOSTS = 20000;
    // Entries of one IPv4 address: several copies on one machine run on
    // different ports, but no machine runs more than a few; a generous
    // bound that still takes 1,250 addresses to fill the list.
    static constexpr int MAX_PER_ADDR = 16;
    static constexpr size_t MAX_DIALUP_HOSTS = 1000;

    enum RowOp {
        ROW_INSERT,
        ROW_LOCATE,  // before the sort keys of the peer change
        ROW_UPDATE,
        ROW_REMOVE,
        ROW_CLEAR  // every row goes (host null)
    };
    class Listener {
    public:
        virtual void RowChanged(RowOp op, Host *host) = 0;
        // The rows of the peers drop picks go, in one pass.
        virtual void RowsRemovedIf(const std::function<bool(const Host *)> &drop) = 0;
        // The number of listed peers may have changed.
        virtual void CountChanged() = 0;

    protected:
        ~Listener() = default;
    };
    using SecondsFn = std::function<int64_t()>;

    // hosts: the table (keys 0 and 1) whose records this list creates and
    // frees; self: this program's identity; seconds: the time records keep.
    OnlineList(HostList *hosts, Cfg *cfg, const HostIdent *self, SecondsFn seconds, Listener *listener);

    HostList *Hosts() { return hosts; }
    // announced: the peer itself sent the command (not a list page naming
    // it). The listed record afterwards, null when the list refused it.
    Host *Update(const HostIdent *ident, uint32_t command, const char *nickName, const char *groupName,
                 bool announced = true);
    void Remove(Host *host);
    void RemoveByAddr(const HostIdent *ident);
    void RemoveAll();
    // What Remove does for each, in one pass over every list however many go.
    void RemoveIf(const std::function<bool(const Host *)> &drop);
    // A new peer was refused at MAX_HOSTS this session.
    bool CapReached() const { return capReached; }
    // Entries replaced at MAX_HOSTS this session.
    int Replaced() const { return replaced; }
    // The last address a new peer was refused at MAX_PER_ADDR for (network
    // byte order), 0 when none was.
    uint32_t CrowdedAddr() const { return crowdedAddr; }

private:
    void Fill(Host *host, const HostIdent *ident, uint32_t command, int priority, const char *nickName,
              const char *groupName, int64_t now);
    void DropAt(const HostIdent *ident);
    void Release(Host *host);
    bool Insert(Host *host);
    bool Delete(Host *host);
    // Whether a new peer at ident may be listed: within the bound of its
    // address, and at MAX_HOSTS by replacing an entry (announced peers of new
    // addresses only).
    bool MakeRoomFor(const HostIdent *ident, bool announced);
    bool AddrFull(uint32_t addr);
    Host *OldestAt(uint32_t addr) const;
    void AddDialUp(uint32_t addr, int32_t port);
    void RemoveDialUp(uint32_t addr, int32_t port);

    HostList *hosts;
    Cfg *cfg;
    const HostIdent *self;
    SecondsFn seconds;
    Listener *listener;
    AddrCounts perAddr;  // of the records in hosts
    bool capReached = false;
    int replaced = 0;
    uint32_t crowdedAddr = 0;
};
