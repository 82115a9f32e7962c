// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes what the interface watch takes from outside the program: a read's
// batch of netlink messages (against a walk of its own over the headers)
// and the broadcast skip list of the settings matched against a name.
#include "platform/netif.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fnmatch.h>
#include <string>

#include "fuzzinput.h"

namespace {

using fuzzinput::Check;

// Headers one after another, each at a four-byte boundary, none reaching
// past the end.
bool ReferenceReportsChange(const uint8_t *p, size_t size)
{
    for (size_t off = 0; size - off >= sizeof(nlmsghdr);) {
        nlmsghdr h;
        memcpy(&h, p + off, sizeof h);
        if (h.nlmsg_len < sizeof h || h.nlmsg_len > size - off) return false;
        if (h.nlmsg_type == RTM_NEWLINK || h.nlmsg_type == RTM_DELLINK || h.nlmsg_type == RTM_NEWADDR ||
            h.nlmsg_type == RTM_DELADDR)
            return true;
        const size_t step = (size_t(h.nlmsg_len) + 3) & ~size_t(3);
        if (step > size - off) return false;
        off += step;
    }
    return false;
}

void FuzzNetlink(const std::string &bytes)
{
    // As the watch reads it: into an aligned buffer of its size.
    alignas(nlmsghdr) static uint8_t buf[8192];
    const size_t n = std::min(bytes.size(), sizeof buf);
    memcpy(buf, bytes.data(), n);
    Check(NetlinkReportsChange(buf, n) == ReferenceReportsChange(buf, n));
}

void FuzzSkipList(const std::string &name, const std::string &patterns, int size)
{
    char matched[80];
    memset(matched, 'x', sizeof matched);
    const bool hit = MatchesSkipList(name.c_str(), patterns.c_str(), matched, size);
    if (!hit) return;
    // The pattern reported fits the buffer, ends in NUL and matches the name.
    Check(memchr(matched, 0, size_t(size)) != nullptr);
    if (strlen(matched) + 1 < size_t(size)) Check(fnmatch(matched, name.c_str(), 0) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzinput::Reader in(data, size);
    const uint8_t mode = in.Byte();
    if (mode % 2 == 0) {
        FuzzNetlink(in.Rest());
    } else {
        const int bufSize = 1 + in.Byte() % 80;
        const std::string name = in.Part();
        FuzzSkipList(name.c_str(), in.Rest().c_str(), bufSize);
    }
    return 0;
}
