// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/hostlist.h"

#include <cstdlib>
#include <initializer_list>
#include <cstring>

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

int CmpKey(int key, const HostIdent *a, const HostIdent *b)
{
    switch (key) {
    case HostList::NAME_KEY: return CmpNames(a, b);
    case HostList::IPADDR_KEY: return CmpAddr(a, b);
    default: {
        int ret = CmpNames(a, b);
        return ret ? ret : CmpAddr(a, b);
    }
    }
}

}  // namespace

bool IsSameHost(const HostIdent *a, const HostIdent *b)
{
    // Tests the same fields as NAME_KEY; address and port play no part.
    return StrICmp(a->HostName, b->HostName) == 0 && StrICmp(a->UserName, b->UserName) == 0;
}

HostList::HostList(bool key0, bool key1, bool key2) : keyFlag{key0, key1, key2} {}

HostList::~HostList()
{
    // Only the pointer arrays go; the records stay, and their RefCnt is not lowered.
    for (Host **arr : array) std::free(arr);
}

Host *HostList::Search(int key, const HostIdent *ident, int *pos) const
{
    int low = 0, high = hostCnt - 1;
    // A disabled key has no array to search and yields null with position 0.
    if (HasKey(key)) {
        Host **arr = array[key];
        while (low <= high) {
            int mid = (low + high) / 2;
            int cmp = CmpKey(key, ident, &arr[mid]->hostSub);
            if (cmp == 0) {
                if (pos) *pos = mid;
                return arr[mid];
            }
            if (cmp > 0)
                low = mid + 1;
            else
                high = mid - 1;
        }
    }
    // low is now the first index whose record sorts after ident: looking for 15 among 10 and 20
    // ends with low at 1.
    if (pos) *pos = low;
    return nullptr;
}

// Arrays grow in steps of 100 when the count reaches a multiple of 100. All
// enabled arrays are grown before any is touched, so a failure leaves the list
// as it was (a grown array merely holds spare room).
bool HostList::GrowArrays()
{
    // The arrays can only be full at such a count: at 100 records they grow to 200 slots. After
    // removals a multiple may come round again, and the realloc still leaves room for 100 more.
    if (hostCnt % 100) return true;
    for (int key = 0; key < MAX_KEY; key++) {
        if (!keyFlag[key]) continue;
        void *grown = std::realloc(array[key], sizeof(Host *) * (hostCnt + 100));
        if (!grown) return false;
        array[key] = static_cast<Host **>(grown);
    }
    return true;
}

int HostList::AddHost(Host *host)
{
    int pos[MAX_KEY] = {};
    for (int key = 0; key < MAX_KEY; key++) {
        // One equal record under any enabled key refuses the host. The positions found stay valid
        // because nothing moves until all keys have been searched.
        if (keyFlag[key] && Search(key, host, &pos[key])) return 0;
    }
    if (!GrowArrays()) return 0;
    for (int key = 0; key < MAX_KEY; key++) {
        if (!keyFlag[key]) continue;
        Host **arr = array[key];
        // hostCnt is still the old count here: with 5 records and position 2, three pointers move
        // up.
        std::memmove(arr + pos[key] + 1, arr + pos[key], sizeof(Host *) * (hostCnt - pos[key]));
        arr[pos[key]] = host;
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
        // the found slots would tear the arrays apart.
        if (!hit || (found && hit != found)) return 0;
        found = hit;
    }
    if (!found) return 0;
    // Lowered before the moves, so that the difference below counts the slots after the removed
    // one: with 5 records and position 2, two pointers move down.
    hostCnt--;
    for (int key = 0; key < MAX_KEY; key++) {
        if (!keyFlag[key]) continue;
        Host **arr = array[key];
        std::memmove(arr + pos[key], arr + pos[key] + 1, sizeof(Host *) * (hostCnt - pos[key]));
    }
    // The stored record loses the reference; host may be a different object that merely compares
    // equal.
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
    return array[key][i];
}
