// SPDX-License-Identifier: GPL-3.0-or-later
// Known peers and the container that keeps them sorted under up to three keys.
#pragma once
#include <cstdint>

#include "protocol/hosttree.h"
#include "protocol/packet.h"

// A public key as kept for the own key pairs and for a peer: the modulus
// bytes (owned, least significant byte first), their count, the public
// exponent and the capability bits. All zero when no key is held.
struct PubKey {
    unsigned char *key = nullptr;
    int keyLen = 0;
    int e = 0;
    int capa = 0;

    PubKey() = default;
    ~PubKey() { UnSet(); }
    PubKey(const PubKey &) = delete;
    PubKey &operator=(const PubKey &) = delete;

    // Replaces the held key with a copy of len bytes; false when out of memory
    // (the slot is then empty).
    bool Set(const unsigned char *bytes, int len, int exponent, int capability);
    // Frees the bytes and clears every field.
    void UnSet();
    bool IsSet() const { return key != nullptr; }
    int KeyLen() const { return keyLen; }
    const unsigned char *Key() const { return key; }
    int Exponent() const { return e; }
    int Capa() const { return capa; }
};

// One known peer. A new record is zero-filled; the creator sets what it knows.
// RefCnt counts the HostLists holding the record: whoever removes it from its
// last list deletes it.
struct Host {
    HostIdent hostSub{};
    char NickName[MAX_NAMEBUF]{};
    char GroupName[MAX_NAMEBUF]{};
    uint32_t hostStatus = 0;  // command word of the last presence, low 8 bits clear
    int32_t UpdateTime = 0;  // NowSeconds() when last heard of
    int32_t Priority = 0;  // display priority (10 = none given)
    int32_t RefCnt = 0;
    int32_t RecvIfIndex = 0;  // interface its presence was last heard on, 0: only listed by a server
    PubKey pubKey;

    Host() = default;
    ~Host() = default;  // pubKey frees the key bytes
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;
};

// True when user and host names are both equal ignoring ASCII case.
bool IsSameHost(const HostIdent *a, const HostIdent *b);

// Sorted orders over shared Host records, one per enabled key (each a
// counted tree, see hosttree.h, searched and indexed like a sorted array):
//   key 0 (NAME_KEY):     UserName, then HostName, ignoring ASCII case
//   key 1 (IPADDR_KEY):   IPAddr as an unsigned 32-bit word as stored, then
//                         PortNo as a signed 32-bit word as stored
//   key 2 (NAMEADDR_KEY): key 0, then key 1
// The list never frees records; AddHost/DelHost adjust their RefCnt.
class HostList {
public:
    enum {
        NAME_KEY = 0,
        IPADDR_KEY = 1,
        NAMEADDR_KEY = 2,
        MAX_KEY = 3
    };

    // Each flag enables one key; the order of a disabled key is never allocated.
    HostList(bool key0, bool key1, bool key2);
    ~HostList();
    HostList(const HostList &) = delete;
    HostList &operator=(const HostList &) = delete;

    // Binary search under one enabled key. Returns the equal record or null;
    // *pos receives the match's index, else the index where it would go.
    Host *Search(int key, const HostIdent *ident, int *pos = nullptr) const;
    Host *Search(int key, const Host *host, int *pos = nullptr) const
    {
        return Search(key, &host->hostSub, pos);
    }
    // 1 when inserted (RefCnt grows); 0 when an enabled key already holds an
    // equal record or memory ran out, and then nothing changed.
    int AddHost(Host *host);
    // 1 when removed (the stored record's RefCnt shrinks); 0 when some enabled
    // key holds no equal record, or the keys find different records, and then
    // nothing changed. Deleting a record whose RefCnt reached 0 is the caller's job.
    int DelHost(Host *host);
    // Removes every record for which drop(host) holds, in one pass over each
    // key's array (drop must answer alike every time it is asked). removed
    // then gets each record, its RefCnt already lowered, and must not touch
    // this list. Returns the number removed.
    template <class Drop, class Removed> int DelHostsIf(Drop drop, Removed removed);
    int HostCnt() const { return hostCnt; }
    // The i-th record in key-0 order (key 2 order when key 0 is disabled,
    // then key 1); null when i is out of range.
    Host *GetHost(int i) const;
    // The i-th record in the order of an enabled key; null when i is out of range.
    Host *At(int key, int i) const;
    bool HasKey(int key) const { return key >= 0 && key < MAX_KEY && keyFlag[key]; }

private:
    bool keyFlag[MAX_KEY];
    int hostCnt = 0;
    HostTree *order[MAX_KEY] = {nullptr, nullptr, nullptr};

    int WalkKey() const;
};

template <class Drop, class Removed> int HostList::DelHostsIf(Drop drop, Removed removed)
{
    int walk = WalkKey();
    if (walk < 0) return 0;
    auto keep = [](Host *) {};
    for (int key = 0; key < MAX_KEY; key++)
        if (keyFlag[key] && key != walk) order[key]->RemoveIf(drop, keep);
    // The walk key last: its removed records may be handed out (and freed)
    // as soon as they are passed.
    auto gone = [&removed](Host *h) {
        h->RefCnt--;
        removed(h);
    };
    int total = order[walk]->RemoveIf(drop, gone);
    hostCnt -= total;
    return total;
}

// Display string of a peer for menus, notices and the log, e.g.
// "Alice[alice] *(Sales/PC01/192.168.1.5)". out holds at least
// LISTSTRING_SIZE bytes; longer strings are cut at a character boundary.
constexpr int LISTSTRING_SIZE = 200;
// nickNameOnly: the nickname alone; withAddr: the address after the host.
char *FormatListString(const Host *host, bool nickNameOnly, bool withAddr, char *out);
// As above for an identity: the online record found by address and port is
// used when IsSameHost holds, else the identity alone (names and address).
char *FormatListStringFromIdent(const HostIdent *ident, HostList *online, bool nickNameOnly, bool withAddr,
                                char *out);
