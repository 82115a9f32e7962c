// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/hostlist.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

// Stores public keys and maintains the sorted arrays behind HostList. Every enabled key's array
// holds the same Host pointers and all share hostCnt, so a change must reach all of them or none:
// AddHost and DelHost search under each key first and move slots only afterwards. Search gives
// both the match and the insertion index, in the order CmpKey defines, so a listed record's key
// fields must not change. PubKey::Set frees the old key before copying, so bytes must not point
// into it.
bool PubKey::Set(const unsigned char *bytes, int len, int exponent, int capability)
{
    UnSet();
    if (len <= 0 || !bytes) return false;
    key = static_cast<unsigned char *>(std::malloc(len));
    if (!key) return false;
    std::memcpy(key, bytes, len);
    keyLen = len;
    e = exponent;
    capa = capability;
    return true;
}

void PubKey::UnSet()
{
    // Freeing null does nothing, so clearing an empty slot is allowed.
    std::free(key);
    key = nullptr;
    keyLen = e = capa = 0;
}

namespace {

// Case folds ASCII letters only, to lower case; other bytes compare by value.
int StrICmp(const char *a, const char *b)
{
    for (;; ++a, ++b) {
        int ca = static_cast<unsigned char>(*a);
        int cb = static_cast<unsigned char>(*b);
        if (ca >= 'A' && ca <= 'Z') ca += 'a' - 'A';
        if (cb >= 'A' && cb <= 'Z') cb += 'a' - 'A';
        // Zero is tested after the comparison, so reaching it means both texts ended together. A
        // shorter name sorts first: "ann" comes before "anna".
        if (ca != cb || ca == 0) return ca - cb;
    }
}

// The stored network-order bytes read as a little-endian word, on any host.
uint32_t StoredWord(const void *field)
{
    const unsigned char *p = static_cast<const unsigned char *>(field);
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

int CmpNames(const HostIdent *a, const HostIdent *b)
{
    int ret = StrICmp(a->UserName, b->UserName);
    return ret ? ret : StrICmp(a->HostName, b->HostName);
}

int CmpAddr(const HostIdent *a, const HostIdent *b)
{
    uint32_t ia = StoredWord(&a->IPAddr), ib = StoredWord(&b->IPAddr);
    if (ia != ib) return ia < ib ? -1 : 1;
    int32_t pa = int32_t(StoredWord(&a->PortNo)), pb = int32_t(StoredWord(&b->PortNo));
    return pa < pb ? -1 : pa > pb ? 1 : 0;
}

int CmpNamesAddr(const HostIdent *a, const HostIdent *b)
{
    int ret = CmpNames(a, b);
    return ret ? ret : CmpAddr(a, b);
}

}  // namespace

bool IsSameHost(const HostIdent *a, const HostIdent *b)
{
    // Tests the same fields as NAME_KEY; address and port play no part.
    return StrICmp(a->HostName, b->HostName) == 0 && StrICmp(a->UserName, b->UserName) == 0;
}

HostList::HostList(bool key0, bool key1, bool key2) : keyFlag{key0, key1, key2}
{
    static constexpr HostTree::Cmp kCmp[MAX_KEY] = {CmpNames, CmpAddr, CmpNamesAddr};
    for (int key = 0; key < MAX_KEY; key++)
        if (keyFlag[key]) order[key] = new HostTree(kCmp[key]);
}

HostList::~HostList()
{
    for (HostTree *tree : order) delete tree;
}

Host *HostList::Search(int key, const HostIdent *ident, int *pos) const
{
    if (!HasKey(key)) {
        if (pos) *pos = 0;
        return nullptr;
    }
    return order[key]->Find(ident, pos);
}

// Every enabled order holds the nodes it may need before any is touched, so
// running out of memory leaves the list as it was.
int HostList::AddHost(Host *host)
{
    int pos[MAX_KEY] = {};
    for (int key = 0; key < MAX_KEY; key++) {
        if (keyFlag[key] && Search(key, host, &pos[key])) return 0;
    }
    for (int key = 0; key < MAX_KEY; key++) {
        if (keyFlag[key] && !order[key]->Reserve()) return 0;
    }
    for (int key = 0; key < MAX_KEY; key++) {
        if (keyFlag[key]) order[key]->InsertAt(pos[key], host);
    }
    host->RefCnt++;
    hostCnt++;
    return 1;
}

int HostList::DelHost(Host *host)
{
    int pos[MAX_KEY] = {};
    Host *found = nullptr;
    for (int key = 0; key < MAX_KEY; key++) {
        if (!keyFlag[key]) continue;
        Host *hit = Search(key, host, &pos[key]);
        // Every key must point at one and the same stored record, or removing
        // the found slots would tear the orders apart.
        if (!hit || (found && hit != found)) return 0;
        found = hit;
    }
    if (!found) return 0;
    hostCnt--;
    for (int key = 0; key < MAX_KEY; key++) {
        if (keyFlag[key]) order[key]->RemoveAt(pos[key]);
    }
    found->RefCnt--;
    return 1;
}

int HostList::WalkKey() const
{
    // DelHostsIf relies on this choice too: the array picked here is the one it handles last.
    for (int key : {NAME_KEY, NAMEADDR_KEY, IPADDR_KEY}) {
        if (keyFlag[key]) return key;
    }
    return -1;
}

Host *HostList::GetHost(int i) const
{
    int key = WalkKey();
    if (key < 0 || i < 0 || i >= hostCnt) return nullptr;
    return order[key]->At(i);
}

Host *HostList::At(int key, int i) const
{
    if (!HasKey(key) || i < 0 || i >= hostCnt) return nullptr;
    return order[key]->At(i);
}
