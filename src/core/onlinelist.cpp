// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/onlinelist.h"

#include <arpa/inet.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "config/cfg.h"
#include "platform/logcat.h"
#include "platform/utils.h"
#include "protocol/packet.h"

namespace {

// Host-status bits whose change is shown in the send windows' rows.
constexpr uint32_t kShownStatus = OPT_ABSENCE | OPT_FILEATTACH | OPT_ENCRYPT;

// Both must match: several copies on one machine share the address and differ in the port.
bool SameAddr(uint32_t addr, int32_t port, const HostIdent *ident)
{
    return addr == ident->IPAddr && port == ident->PortNo;
}

// The buffer lives in the object, so a temporary's text stays valid to the end of the full log
// statement, and two of them in one statement do not overwrite each other.
struct Dotted {
    explicit Dotted(uint32_t addr) { inet_ntop(AF_INET, &addr, text, sizeof text); }
    char text[INET_ADDRSTRLEN] = "";
};

}  // namespace

OnlineList::OnlineList(HostList *hosts_, Cfg *cfg_, const HostIdent *self_, SecondsFn seconds_,
                       Listener *listener_)
    : hosts(hosts_), cfg(cfg_), self(self_), seconds(std::move(seconds_)), listener(listener_)
{}

// Peers are recognised by name: a known name at another address or port is a move of its record,
// not a second entry. A null result means the peer is not listed, and a move that finds no room
// has removed its old entry as well.
Host *OnlineList::Update(const HostIdent *ident, uint32_t command, const char *nickName,
                         const char *groupName, bool announced)
{
    int64_t now = seconds();
    // Only a peer that announced itself is sent presence by address: a list
    // page must not choose where this program sends.
    if (announced && GET_MODE(command) == CMD_ENTRY && (command & OPT_DIALUP) && !IsSameHost(ident, self))
        AddDialUp(ident->IPAddr, ident->PortNo);

    Host *remembered = cfg->PriorityHosts.Search(HostList::NAME_KEY, ident);
    int priority = remembered ? remembered->Priority : CFG_DEFAULT_PRIORITY;

    if (Host *host = hosts->Search(HostList::NAME_KEY, ident)) {
        if (!SameAddr(host->hostSub.IPAddr, host->hostSub.PortNo, ident)) {
            // Clears the target first, so that no two records share an address and port. It also
            // runs before AddrFull, as the dropped record may free the place needed there. A
            // change of port alone skips that test, because the number of entries at the address
            // stays the same.
            DropAt(ident);
            // The peer left its old place and finds no room at the new one.
            if (host->hostSub.IPAddr != ident->IPAddr && AddrFull(ident->IPAddr)) {
                Remove(host);
                return nullptr;
            }
            // The address is a sort key of the table and the key of perAddr, so the record is
            // taken out under the old address, changed, and put back under the new one.
            Delete(host);
            host->hostSub.IPAddr = ident->IPAddr;
            host->hostSub.PortNo = ident->PortNo;
            Insert(host);
        }
        // The XOR leaves the bits that differ. A changed absence bit redraws the row; a change
        // outside kShownStatus is stored below without telling the listener.
        if (((host->hostStatus ^ command) & kShownStatus) || strcmp(host->NickName, nickName) ||
            strcmp(host->GroupName, groupName)) {
            // Sent while the record still has its old names and status, by which the row can be
            // found; after Fill those are gone.
            listener->RowChanged(ROW_LOCATE, host);
            Fill(host, ident, command, priority, nickName, groupName, now);
            listener->RowChanged(ROW_UPDATE, host);
        } else {
            host->hostStatus = GET_OPT(command);
            host->UpdateTime = int32_t(now);
        }
        return host;
    }

    DropAt(ident);
    if (!MakeRoomFor(ident, announced)) return nullptr;
    // A remembered peer's record is shared with PriorityHosts instead of being copied.
    Host *host = remembered ? remembered : new Host;
    Fill(host, ident, command, priority, nickName, groupName, now);
    if (!Insert(host)) {
        // Frees a record nobody refers to; one that the remembered peers hold has a count and
        // stays.
        if (host->RefCnt == 0) delete host;
        return nullptr;
    }
    listener->CountChanged();
    listener->RowChanged(ROW_INSERT, host);
    return host;
}

bool OnlineList::MakeRoomFor(const HostIdent *ident, bool announced)
{
    // The bound per address holds even when the list has room, and is never met by replacing an
    // entry.
    if (AddrFull(ident->IPAddr)) return false;
    if (hosts->HostCnt() < MAX_HOSTS) return true;
    uint32_t crowded = 0;
    Host *victim = nullptr;
    // Only a peer that spoke for itself from an address without entries may displace another. A
    // name on a list page, or a further peer of a listed address, is refused at the cap.
    if (announced && perAddr.Count(ident->IPAddr) == 0 && perAddr.Heaviest(&crowded))
        victim = OldestAt(crowded);
    if (!victim) {
        if (!capReached) qCWarning(lcNet, "host list full at %d peers: new peers are not listed", MAX_HOSTS);
        capReached = true;
        return false;
    }
    // Logged for the first replacement only, and before Remove, which lowers the count shown in
    // the message.
    if (!replaced)
        qCWarning(lcNet,
                  "list full at %d peers: a peer of a new address (first %s) takes the place of one of the "
                  "address holding the most entries (%d at %s)",
                  MAX_HOSTS, Dotted(ident->IPAddr).text, perAddr.Count(crowded), Dotted(crowded).text);
    replaced++;
    Remove(victim);
    return true;
}

bool OnlineList::AddrFull(uint32_t addr)
{
    if (perAddr.Count(addr) < MAX_PER_ADDR) return false;
    // Only the first refusal is logged, not one per address; crowdedAddr then follows the latest
    // address refused. The 16th entry of an address is still admitted, the 17th is not.
    if (!crowdedAddr)
        qCWarning(lcNet, "%s holds %d peers: further peers of that address are not listed", Dotted(addr).text,
                  MAX_PER_ADDR);
    crowdedAddr = addr;
    return true;
}

// The entry of addr heard of longest ago: its entries are neighbours in the
// address order, so this looks at at most MAX_PER_ADDR of them.
Host *OnlineList::OldestAt(uint32_t addr) const
{
    // The lowest possible port sorts before the address's entries, so the search is made for the
    // position it leaves in pos, not for a hit. The walk ends at the next address or at the end of
    // the table.
    HostIdent first{};
    first.IPAddr = addr;
    first.PortNo = INT32_MIN;
    int pos = 0;
    hosts->Search(HostList::IPADDR_KEY, &first, &pos);
    Host *oldest = nullptr;
    for (Host *h; (h = hosts->At(HostList::IPADDR_KEY, pos)) && h->hostSub.IPAddr == addr; pos++)
        if (!oldest || h->UpdateTime < oldest->UpdateTime) oldest = h;
    return oldest;
}

// Insert and Delete change the table and the count per address together, and only when the table
// accepted the change. Going past them would let perAddr drift from hosts.
bool OnlineList::Insert(Host *host)
{
    if (!hosts->AddHost(host)) return false;
    perAddr.Add(host->hostSub.IPAddr);
    return true;
}

bool OnlineList::Delete(Host *host)
{
    // Takes the record out without freeing it, so its address can still be read below; the caller
    // decides whether it is reused or released.
    if (!hosts->DelHost(host)) return false;
    perAddr.Remove(host->hostSub.IPAddr);
    return true;
}

// hostSub holds the sort keys, so a record already in the table may only be filled with an
// identity that sorts the same. Update moves the record first for that reason.
void OnlineList::Fill(Host *host, const HostIdent *ident, uint32_t command, int priority,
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
void OnlineList::DropAt(const HostIdent *ident)
{
    // Unlike Remove, this leaves the dial-up destination alone: the newcomer uses the same address
    // and port, and Update may just have added it.
    Host *old = hosts->Search(HostList::IPADDR_KEY, ident);
    if (!old) return;
    listener->RowChanged(ROW_REMOVE, old);
    if (Delete(old) && old->RefCnt == 0) delete old;
    listener->CountChanged();
}

// A record that left the list: freed, or kept by the remembered peers
// without the key it had.
void OnlineList::Release(Host *host)
{
    if (host->RefCnt == 0)
        delete host;
    else
        host->pubKey.UnSet();
}

// The listener and RemoveDialUp read the record, so both come before Release, which may free it.
// The caller must not use host afterwards.
void OnlineList::Remove(Host *host)
{
    listener->RowChanged(ROW_REMOVE, host);
    RemoveDialUp(host->hostSub.IPAddr, host->hostSub.PortNo);
    if (Delete(host)) Release(host);
    listener->CountChanged();
}

void OnlineList::RemoveByAddr(const HostIdent *ident)
{
    if (Host *host = hosts->Search(HostList::IPADDR_KEY, ident)) Remove(host);
}

void OnlineList::RemoveAll()
{
    // Clears the rows in one step before the records go, while RemoveIf does the rest of the work.
    listener->RowChanged(ROW_CLEAR, nullptr);
    RemoveIf([](const Host *) { return true; });
}

void OnlineList::RemoveIf(const std::function<bool(const Host *)> &drop)
{
    // The listener applies drop to the records itself, so it has to run while they still exist.
    listener->RowsRemovedIf(drop);
    hosts->DelHostsIf(drop, [this](Host *host) {
        // DelHostsIf does not pass through Delete, so the count is lowered here. The address is
        // read before Release, which may free the record.
        perAddr.Remove(host->hostSub.IPAddr);
        RemoveDialUp(host->hostSub.IPAddr, host->hostSub.PortNo);
        Release(host);
    });
    listener->CountChanged();
}

void OnlineList::AddDialUp(uint32_t addr, int32_t port)
{
    auto &list = cfg->DialUpHosts;
    for (const DialUpHost &d : list)
        if (d.addr == addr && d.port == port) return;
    // Beyond the limit the destination is silently not added; the peer itself can still be listed.
    if (list.size() < MAX_DIALUP_HOSTS) list.push_back({addr, port});
}

void OnlineList::RemoveDialUp(uint32_t addr, int32_t port)
{
    auto &list = cfg->DialUpHosts;
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const DialUpHost &d) { return d.addr == addr && d.port == port; });
    // Nothing happens for a peer that never announced a dial-up link. One erase is enough for what
    // AddDialUp adds, as it refuses duplicates.
    if (it != list.end()) list.erase(it);
}
