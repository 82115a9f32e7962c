// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds arbitrary bodies of CMD_ANSWER_LIST to the host-list page reader,
// checks every entry it hands out, and writes each entry again to see that
// reading it back gives the same peer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/listpage.h"

namespace {

void Check(bool ok)
{
    // Calls abort() instead of assert(), so the checks stay active in a build with NDEBUG.
    if (!ok) abort();
}

bool Terminated(const char *s, size_t n) { return memchr(s, 0, n) != nullptr; }

struct Seen {
    int entries = 0;
};

void CheckRoundTrip(const listpage::Entry &e)
{
    Host host;
    host.hostSub = e.ident;
    host.hostStatus = e.status;
    CopyBounded(host.NickName, e.nickName, MAX_NAMEBUF);
    CopyBounded(host.GroupName, e.groupName, MAX_NAMEBUF);

    // The page header carries next 0 and count 1, the values compared after the read. It is 12
    // characters long, so FormatEntry writes at offset 12 with 500 bytes left.
    char page[512] = "    0\a    1\a";
    int len = int(strlen(page));
    len += listpage::FormatEntry(&host, page + len, int(sizeof page) - len);
    // At most 510 characters pass. A text that fills the buffer fails, as it might have been cut
    // short.
    Check(len < int(sizeof page) - 1);

    int next = -1, count = -1, read = 0;
    listpage::Entry back{};
    auto keep = [](void *ctx, const listpage::Entry &x) { *static_cast<listpage::Entry *>(ctx) = x; };
    Check(listpage::Read(page, &next, &count, &read, keep, &back));
    Check(next == 0 && count == 1 && read == 1);
    Check(strcmp(back.ident.UserName, host.hostSub.UserName) == 0);
    Check(strcmp(back.ident.HostName, host.hostSub.HostName) == 0);
    Check(back.status == host.hostStatus);
    Check(back.ident.IPAddr == host.hostSub.IPAddr);
    Check(back.ident.PortNo == host.hostSub.PortNo);
    // Compared with host, not e: CopyBounded may have shortened the names on the way into host,
    // and only what was written can come back.
    Check(strcmp(back.nickName, host.NickName) == 0);
    Check(strcmp(back.groupName, host.GroupName) == 0);
}

void OnEntry(void *ctx, const listpage::Entry &e)
{
    static_cast<Seen *>(ctx)->entries++;
    // The bounded search comes first, because CheckRoundTrip later runs strcmp over these arrays.
    Check(Terminated(e.ident.UserName, MAX_NAMEBUF) && e.ident.UserName[0]);
    Check(Terminated(e.ident.HostName, MAX_NAMEBUF) && e.ident.HostName[0]);
    Check(e.nickName && e.groupName);
    Check(!strchr(e.nickName, '\a') && !strchr(e.groupName, '\a'));
    // Fields that are only the empty mark carry an empty text.
    Check(strcmp(e.nickName, "\b") != 0 && strcmp(e.groupName, "\b") != 0);
    CheckRoundTrip(e);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static auto page = std::make_unique<char[]>(MAX_UDPBUF);
    // Leaves room for the NUL: an input of MAX_UDPBUF bytes or more is cut to MAX_UDPBUF - 1.
    size_t n = size < size_t(MAX_UDPBUF - 1) ? size : size_t(MAX_UDPBUF - 1);
    memcpy(page.get(), data, n);
    page[n] = 0;

    Seen seen;
    // Starting read at -1 makes the next check fail unless Read sets it, even when it refuses the
    // page.
    int next = 0, count = 0, read = -1;
    bool ok = listpage::Read(page.get(), &next, &count, &read, OnEntry, &seen);
    Check(read == seen.entries);
    if (!ok) Check(read == 0);
    return 0;
}
