// SPDX-License-Identifier: GPL-3.0-or-later
// The one-line display string of a peer.
#include <cstdio>
#include <cstring>

#include "platform/codepage.h"
#include "protocol/hostlist.h"

namespace {

// Length of the longest prefix of s[0..len) that ends on a character boundary
// of the code page (one, two or four bytes per character).
int WholeCharsLen(const char *s, int len)
{
    int i = 0;
    while (i < len) {
        int n = 1;
        if (IsLeadByte(static_cast<unsigned char>(s[i]))) {
            // A digit as second byte marks a four-byte character. When the lead byte is the last
            // one in range, n stays 2 and the check below ends the loop.
            bool four = i + 1 < len && s[i + 1] >= '0' && s[i + 1] <= '9';
            n = four ? 4 : 2;
        }
        // A character that would cross len is dropped whole: four ASCII bytes and a lead byte with
        // len 5 give 4 + 2 > 5, so the result is 4.
        if (i + n > len) break;
        i += n;
    }
    return i;
}

}  // namespace

char *FormatListString(const Host *host, bool nickNameOnly, bool withAddr, char *out)
{
    const HostIdent &id = host->hostSub;
    char name[MAX_NAMEBUF * 2 + 2];
    if (!*host->NickName)
        std::snprintf(name, sizeof(name), "%s", id.UserName);
    else if (nickNameOnly)
        std::snprintf(name, sizeof(name), "%s", host->NickName);
    else
        std::snprintf(name, sizeof(name), "%s[%s]", host->NickName, id.UserName);

    char addr[20] = "";
    if (withAddr) {
        // The address is in network byte order, so its bytes in memory are already the dotted
        // parts from left to right, whatever the machine's byte order.
        const unsigned char *ip = reinterpret_cast<const unsigned char *>(&id.IPAddr);
        std::snprintf(addr, sizeof(addr), "/%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
    }

    int len = std::snprintf(out, LISTSTRING_SIZE, "%s %s(%s%s%s%s)", name,
                            (host->hostStatus & OPT_ABSENCE) ? "*" : "", host->GroupName,
                            *host->GroupName ? "/" : "", id.HostName, addr);
    // snprintf returns the length it wanted, so a result of LISTSTRING_SIZE or more means out was
    // cut, possibly inside a character.
    if (len >= LISTSTRING_SIZE) out[WholeCharsLen(out, LISTSTRING_SIZE - 1)] = 0;
    return out;
}

char *FormatListStringFromIdent(const HostIdent *ident, HostList *online, bool nickNameOnly, bool withAddr,
                                char *out)
{
    Host *host = online ? online->Search(HostList::IPADDR_KEY, ident) : nullptr;
    // An entry found by address counts only if IsSameHost also accepts it; otherwise the text
    // comes from ident alone.
    if (host && IsSameHost(ident, &host->hostSub)) return FormatListString(host, nickNameOnly, withAddr, out);

    Host temp;
    temp.hostSub = *ident;
    return FormatListString(&temp, nickNameOnly, withAddr, out);
}
