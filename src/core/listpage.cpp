// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/listpage.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/utils.h"
#include "protocol/packet.h"

namespace {

// Turns the online list into text pages and reads such pages back. Build lays down a placeholder
// header, appends entries while they fit, then fills in the real numbers; Read cuts the page apart
// in place and passes each complete entry to a callback.
constexpr char kSep = '\a';
constexpr char kEmptyField[] = "\b";
constexpr int kHeaderLen = 12;  // "%5d\a%5d\a"
constexpr int kPageReserve = 80;  // room left for the packet header
constexpr int kEntryMax = 256;

const char *FieldOrEmptyMark(const char *text) { return *text ? text : kEmptyField; }
const char *EmptyMarkToEmpty(const char *text) { return strcmp(text, kEmptyField) ? text : ""; }

}  // namespace

namespace listpage {

int FormatEntry(const Host *host, char *buf, int size)
{
    char addr[INET_ADDRSTRLEN] = "";
    in_addr in{host->hostSub.IPAddr};
    inet_ntop(AF_INET, &in, addr, sizeof addr);
    int n = snprintf(buf, size_t(size), "%s%c%s%c%ld%c%s%c%d%c%s%c%s%c", host->hostSub.UserName, kSep,
                     host->hostSub.HostName, kSep, long(int32_t(host->hostStatus)), kSep, addr, kSep,
                     int(host->hostSub.PortNo), kSep, FieldOrEmptyMark(host->NickName), kSep,
                     FieldOrEmptyMark(host->GroupName), kSep);
    // snprintf returns the length it wanted: with size 256 and 300 wanted, buf holds 255
    // characters, and that is what is returned.
    return n < size ? n : size - 1;
}

int Build(const HostList *list, int start, char *page, int *count)
{
    if (start < 0) start = 0;
    int len = snprintf(page, MAX_UDPBUF, "%5d%c%5d%c", 0, kSep, 0, kSep);
    int total = list->HostCnt();
    int c = 0;
    for (int i = start; i < total; i++) {
        char entry[kEntryMax];
        int n = FormatEntry(list->GetHost(i), entry, sizeof entry);
        if (len + n + kPageReserve >= MAX_UDPBUF) break;
        // The extra byte is the terminating null, so the page is a string after every entry; the
        // next entry overwrites it.
        memcpy(page + len, entry, size_t(n) + 1);
        len += n;
        c++;
    }
    // An index at or past the end (the list shrank between two pages) ends
    // the list too; answering it with itself would make the asker ask forever.
    int next = start + c >= total ? 0 : start + c;
    char head[32];
    snprintf(head, sizeof head, "%5d%c%5d", next, kSep, c);
    // Copies 11 bytes (5 + 1 + 5), without the null: the separator at offset 11 stays from the
    // placeholder.
    memcpy(page, head, kHeaderLen - 1);
    *count = c;
    return len;
}

bool Read(char *page, int *next, int *count, int *read, EntryFn fn, void *ctx)
{
    char *state = nullptr;
    char *n = NextToken(page, kSep, &state);
    char *c = n ? NextToken(nullptr, kSep, &state) : nullptr;
    *read = 0;
    if (!c) return false;
    *next = atoi(n);
    *count = atoi(c);

    for (;;) {
        char *field[7];
        int got = 0;
        while (got < 7 && (field[got] = NextToken(nullptr, kSep, &state))) got++;
        // A cut entry is dropped, leaving read below count: with next 20, count 20 and read 18 the
        // asker continues at index 18.
        if (got < 7) break;
        Entry entry{};
        CopyBounded(entry.ident.UserName, field[0], MAX_NAMEBUF);
        CopyBounded(entry.ident.HostName, field[1], MAX_NAMEBUF);
        // The status travels as a signed number; the cast restores its bits, so -1 becomes
        // 0xFFFFFFFF again.
        entry.status = uint32_t(atol(field[2]));
        entry.ident.IPAddr = inet_addr(field[3]);
        entry.ident.PortNo = atoi(field[4]);
        // Unlike the copied names, a nickname or group that is not empty points into page and
        // lasts only as long as it does.
        entry.nickName = EmptyMarkToEmpty(field[5]);
        entry.groupName = EmptyMarkToEmpty(field[6]);
        fn(ctx, entry);
        ++*read;
    }
    return true;
}

}  // namespace listpage
