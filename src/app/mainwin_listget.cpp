// SPDX-License-Identifier: GPL-3.0-or-later
// Host-list exchange: handing the online list to a peer page by page, and
// fetching it from peers before announcing this program (ListGet).
//
// A page (body of CMD_ANSWER_LIST) is "%5d\a%5d\a" (next index, 0 at the end
// of the list; hosts on the page), then per host seven fields each ended by
// byte 7: user, host, status, dotted address, port, nickname, group. An empty
// nickname or group travels as the byte 8, since the reader skips empty
// fields; the port is the network-order field read as a little-endian number.
#include "app/mainwin.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/cfg.h"
#include "protocol/msgmng.h"

namespace {

constexpr char kSep = '\a';
constexpr char kEmptyField[] = "\b";
constexpr int kHeaderLen = 12;  // "%5d\a%5d\a"
constexpr int kPageReserve = 80;  // room left for the packet header
constexpr int kEntryMax = 256;

const char *FieldOrEmptyMark(const char *text) { return *text ? text : kEmptyField; }
const char *EmptyMarkToEmpty(const char *text) { return strcmp(text, kEmptyField) ? text : ""; }

}  // namespace

int MainWin::FormatListEntry(const Host *host, char *buf, int size)
{
    char addr[INET_ADDRSTRLEN] = "";
    in_addr in{host->hostSub.IPAddr};
    inet_ntop(AF_INET, &in, addr, sizeof addr);
    int n = snprintf(buf, size_t(size), "%s%c%s%c%ld%c%s%c%d%c%s%c%s%c", host->hostSub.UserName, kSep,
                     host->hostSub.HostName, kSep, long(int32_t(host->hostStatus)), kSep, addr, kSep,
                     int(host->hostSub.PortNo), kSep, FieldOrEmptyMark(host->NickName), kSep,
                     FieldOrEmptyMark(host->GroupName), kSep);
    return n < size ? n : size - 1;
}

int MainWin::BuildListPage(const HostList *list, int start, char *page, int *count)
{
    if (start < 0) start = 0;
    int len = snprintf(page, MAX_UDPBUF, "%5d%c%5d%c", 0, kSep, 0, kSep);
    int total = list->HostCnt();
    int c = 0;
    for (int i = start; i < total; i++) {
        char entry[kEntryMax];
        int n = FormatListEntry(list->GetHost(i), entry, sizeof entry);
        if (len + n + kPageReserve >= MAX_UDPBUF) break;
        memcpy(page + len, entry, size_t(n) + 1);
        len += n;
        c++;
    }
    // An index at or past the end (the list shrank between two pages) ends
    // the list too; answering it with itself would make the asker ask forever.
    int next = start + c >= total ? 0 : start + c;
    char head[32];
    snprintf(head, sizeof head, "%5d%c%5d", next, kSep, c);
    memcpy(page, head, kHeaderLen - 1);
    *count = c;
    return len;
}

bool MainWin::ReadListPage(char *page, int *next, int *count, int *read, ListEntryFn fn, void *ctx)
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
        if (got < 7) break;
        ListPageEntry entry{};
        CopyBounded(entry.ident.UserName, field[0], MAX_NAMEBUF);
        CopyBounded(entry.ident.HostName, field[1], MAX_NAMEBUF);
        entry.status = uint32_t(atol(field[2]));
        entry.ident.IPAddr = inet_addr(field[3]);
        entry.ident.PortNo = atoi(field[4]);
        entry.nickName = EmptyMarkToEmpty(field[5]);
        entry.groupName = EmptyMarkToEmpty(field[6]);
        fn(ctx, entry);
        ++*read;
    }
    return true;
}

// ---- answering side ----

void MainWin::MsgIsGetList(Packet *packet)
{
    if (!cfg->AllowSendList) return;
    // A program that has just announced itself knows too little to hand out.
    uint32_t settled = uint32_t(cfg->ListGetMSec / 1000 + entryTime);
    if (!(settled < uint32_t(Now()))) return;
    if (cfg->ListGet && !(packet->Command & OPT_RETRY)) return;
    msgMng->Reply(packet, CMD_OK_GET_LIST);
}

void MainWin::MsgGetList(Packet *packet)
{
    if (!cfg->AllowSendList) return;
    char page[MAX_UDPBUF];
    int count;
    BuildListPage(&hosts, atoi(packet->MsgBuf), page, &count);
    msgMng->Reply(packet, CMD_ANSWER_LIST, page);
}

// ---- asking side ----

// Only a fetch this program started asks peers, and only the peers asked
// may hand it pages: anybody else's page would fill the list with hosts
// an outsider chose.
bool MainWin::ListFetchRunning() const { return cfg->ListGet && entryTime != 0 && listGetTimer != 0; }

void MainWin::MsgOkGetList(Packet *packet)
{
    if (!ListFetchRunning()) return;
    RememberListRequest(packet, 0);
    msgMng->Reply(packet, CMD_GET_LIST);
}

void MainWin::MsgAnswerList(Packet *packet)
{
    if (!ListFetchRunning()) return;
    int asked = AskedListIndex(packet);
    if (asked < 0) return;
    int next = 0, count = 0, read = 0;
    auto add = [](void *self, const ListPageEntry &e) {
        static_cast<MainWin *>(self)->UpdateHost(&e.ident, e.status | CMD_ENTRY, e.nickName, e.groupName,
                                                 false);
    };
    if (!ReadListPage(packet->MsgBuf, &next, &count, &read, add, this)) return;

    if (next == 0 && read >= count) {
        FinishListGet();
        return;
    }
    int index = NextListIndex(asked, next, count, read);
    RememberListRequest(packet, index);
    msgMng->ReplyNumber(packet, CMD_GET_LIST, index);
    if (SetTimer(TIMER_LISTGET_RETRY, cfg->ListGetMSec)) listGetTimer = TIMER_LISTGET_RETRY;
}

// The index to ask for after a page that did not finish the list. A whole
// page asks for its next index; a page cut short by the packet size asks
// again from the first entry lost. Its start index is next - count, except on
// a last page (next 0), which does not carry it: there the index this side
// asked that peer for is used.
int MainWin::NextListIndex(int asked, int next, int count, int read)
{
    int64_t index = next == 0 ? int64_t(asked) + read : llabs(int64_t(next) + read - count);
    return index > INT32_MAX ? INT32_MAX : int(index);
}

void MainWin::RememberListRequest(const Packet *packet, int index)
{
    for (ListRequest &r : listRequests) {
        if (r.addr == packet->hostSub.IPAddr && r.port == packet->hostSub.PortNo) {
            r.index = index;
            return;
        }
    }
    listRequests[listRequestNext] = {packet->hostSub.IPAddr, packet->hostSub.PortNo, index};
    listRequestNext = (listRequestNext + 1) % LIST_REQUESTS;
}

int MainWin::AskedListIndex(const Packet *packet) const
{
    for (const ListRequest &r : listRequests)
        if (r.addr == packet->hostSub.IPAddr && r.port == packet->hostSub.PortNo) return r.index;
    return -1;
}

// The fetch is over (complete or given up): announce this program normally.
void MainWin::FinishListGet()
{
    entryTime = 0;
    for (ListRequest &r : listRequests) r = {};
    if (cfg->ListGet) BroadcastEntry(CMD_ENTRY);
}

void MainWin::ListGetTimerTick(uintptr_t timerId)
{
    KillTimer(timerId);
    listGetTimer = 0;
    if (entryTime == 0) return;
    if (timerId == TIMER_LISTGET) {
        // Nobody answered: ask once more, also peers that fetch lists themselves.
        entryTime = Now();
        if (SetTimer(TIMER_LISTGET_RETRY, cfg->ListGetMSec)) listGetTimer = TIMER_LISTGET_RETRY;
        BroadcastEntry(CMD_IS_GET_LIST2 | OPT_RETRY);
    } else if (timerId == TIMER_LISTGET_RETRY) {
        FinishListGet();
    }
}
