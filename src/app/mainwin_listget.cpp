// SPDX-License-Identifier: GPL-3.0-or-later
// Host-list exchange: handing the online list to a peer page by page, and
// fetching it from peers before announcing this program (ListGet). The pages
// themselves are core/listpage.
#include "app/mainwin.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/cfg.h"
#include "core/listpage.h"
#include "protocol/msgmng.h"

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
    listpage::Build(&hosts, atoi(packet->MsgBuf), page, &count);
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
    auto add = [](void *self, const listpage::Entry &e) {
        static_cast<MainWin *>(self)->UpdateHost(&e.ident, e.status | CMD_ENTRY, e.nickName, e.groupName,
                                                 false);
    };
    if (!listpage::Read(packet->MsgBuf, &next, &count, &read, add, this)) return;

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
