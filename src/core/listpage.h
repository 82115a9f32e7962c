// SPDX-License-Identifier: GPL-3.0-or-later
// Pages of the host-list exchange (the body of CMD_ANSWER_LIST).
//
// A page is "%5d\a%5d\a" (next index, 0 at the end of the list; hosts on the
// page), then per host seven fields each ended by byte 7: user, host, status,
// dotted address, port, nickname, group. An empty nickname or group travels
// as the byte 8, since the reader skips empty fields; the port is the
// network-order field read as a little-endian number.
#pragma once
#include <cstdint>

#include "protocol/hostlist.h"

namespace listpage {

struct Entry {
    HostIdent ident;
    uint32_t status;
    const char *nickName;
    const char *groupName;
};
using EntryFn = void (*)(void *ctx, const Entry &entry);

// One host as it goes on a page, into buf (size bytes); returns its length.
int FormatEntry(const Host *host, char *buf, int size);
// The hosts from index start (0 when negative) that fit one page (a buffer of
// MAX_UDPBUF bytes); returns its length, *count the hosts on it.
int Build(const HostList *list, int start, char *page, int *count);
// Splits page in place and calls fn per complete entry; false without a
// header. *read counts the entries passed to fn.
bool Read(char *page, int *next, int *count, int *read, EntryFn fn, void *ctx);

}  // namespace listpage
