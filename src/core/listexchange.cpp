// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/listexchange.h"

#include <arpa/inet.h>
#include <cstdlib>

#include "config/cfg.h"
#include "platform/logcat.h"
#include "protocol/msgmng.h"
#include "protocol/packet.h"

namespace {

const char *PeerText(const Packet *packet, char (&out)[INET_ADDRSTRLEN])
{
    in_addr a{packet->hostSub.IPAddr};
    return inet_ntop(AF_INET, &a, out, sizeof out) ? out : "?";
}

}  // namespace

ListExchange::ListExchange(Cfg *cfg_, MsgMng *msgMng_, const HostList *hosts_, Clock *clock, Peers *peers_)
    : cfg(cfg_), msgMng(msgMng_), hosts(hosts_), peers(peers_)
{
    firstWait = clock->MakeTimer(TIMER_LISTGET, false, [this] { Tick(TIMER_LISTGET); });
    retryWait = clock->MakeTimer(TIMER_LISTGET_RETRY, false, [this] { Tick(TIMER_LISTGET_RETRY); });
}

void ListExchange::Start()
{
    int64_t now = peers->Seconds();
    if (now < cfg->ListGetMSec / 1000 + entryTime) return;
    entryTime = now;
    if (!cfg->ListGet) {
        peers->Announce(CMD_ENTRY);
        return;
    }
    Arm(firstWait.get());
    qCInfo(lcNet, "host list: asking who hands out the list");
    peers->Announce(CMD_IS_GET_LIST2);
}

void ListExchange::Dispatch(Packet *packet)
{
    switch (GET_MODE(packet->Command)) {
    case CMD_IS_GET_LIST2: IsGetList(packet); break;
    case CMD_OK_GET_LIST: OkGetList(packet); break;
    case CMD_GET_LIST: GetList(packet); break;
    case CMD_ANSWER_LIST: AnswerList(packet); break;
    default: break;
    }
}

void ListExchange::Arm(Timer *timer)
{
    timer->Start(uint32_t(cfg->ListGetMSec));
    listGetTimer = timer->Id();
}

// ---- answering side ----

void ListExchange::IsGetList(const Packet *packet)
{
    if (!cfg->AllowSendList) return;
    // A program that has just announced itself knows too little to hand out.
    uint32_t settled = uint32_t(cfg->ListGetMSec / 1000 + entryTime);
    if (!(settled < uint32_t(peers->Seconds()))) return;
    if (cfg->ListGet && !(packet->Command & OPT_RETRY)) return;
    msgMng->Reply(packet, CMD_OK_GET_LIST);
}

void ListExchange::GetList(const Packet *packet)
{
    if (!cfg->AllowSendList) return;
    char page[MAX_UDPBUF];
    int count;
    listpage::Build(hosts, atoi(packet->MsgBuf), page, &count);
    char peer[INET_ADDRSTRLEN];
    qCInfo(lcNet, "host list: %d hosts from index %d handed to %s", count, atoi(packet->MsgBuf),
           PeerText(packet, peer));
    msgMng->Reply(packet, CMD_ANSWER_LIST, page);
}

// ---- asking side ----

// Only a fetch this program started asks peers, and only the peers asked
// may hand it pages: anybody else's page would fill the list with hosts
// an outsider chose.
bool ListExchange::FetchRunning() const { return cfg->ListGet && entryTime != 0 && listGetTimer != 0; }

void ListExchange::OkGetList(const Packet *packet)
{
    if (!FetchRunning()) return;
    RememberRequest(packet, 0);
    char peer[INET_ADDRSTRLEN];
    qCInfo(lcNet, "host list: fetching it from %s", PeerText(packet, peer));
    msgMng->Reply(packet, CMD_GET_LIST);
}

void ListExchange::AnswerList(Packet *packet)
{
    if (!FetchRunning()) return;
    int asked = AskedIndex(packet);
    if (asked < 0) return;
    int next = 0, count = 0, read = 0;
    auto add = [](void *to, const listpage::Entry &e) { static_cast<Peers *>(to)->ListedPeer(e); };
    if (!listpage::Read(packet->MsgBuf, &next, &count, &read, add, peers)) return;
    char peer[INET_ADDRSTRLEN];
    qCInfo(lcNet, "host list: page of %d hosts (%d read) from %s", count, read, PeerText(packet, peer));

    if (next == 0 && read >= count) {
        qCInfo(lcNet, "host list: fetch complete");
        Finish();
        return;
    }
    int index = NextIndex(asked, next, count, read);
    RememberRequest(packet, index);
    msgMng->ReplyNumber(packet, CMD_GET_LIST, index);
    Arm(retryWait.get());
}

// The index to ask for after a page that did not finish the list. A whole
// page asks for its next index; a page cut short by the packet size asks
// again from the first entry lost. Its start index is next - count, except on
// a last page (next 0), which does not carry it: there the index this side
// asked that peer for is used.
int ListExchange::NextIndex(int asked, int next, int count, int read)
{
    int64_t index = next == 0 ? int64_t(asked) + read : llabs(int64_t(next) + read - count);
    return index > INT32_MAX ? INT32_MAX : int(index);
}

void ListExchange::RememberRequest(const Packet *packet, int index)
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

int ListExchange::AskedIndex(const Packet *packet) const
{
    for (const ListRequest &r : listRequests)
        if (r.addr == packet->hostSub.IPAddr && r.port == packet->hostSub.PortNo) return r.index;
    return -1;
}

// The fetch is over (complete or given up): announce this program normally.
void ListExchange::Finish()
{
    entryTime = 0;
    for (ListRequest &r : listRequests) r = {};
    if (cfg->ListGet) peers->Announce(CMD_ENTRY);
}

void ListExchange::Tick(uintptr_t timerId)
{
    listGetTimer = 0;
    if (entryTime == 0) return;
    if (timerId == TIMER_LISTGET) {
        // Nobody answered: ask once more, also peers that fetch lists themselves.
        entryTime = peers->Seconds();
        Arm(retryWait.get());
        qCInfo(lcNet, "host list: nobody answered, asking once more");
        peers->Announce(CMD_IS_GET_LIST2 | OPT_RETRY);
    } else {
        qCInfo(lcNet, "host list: fetch over without a last page");
        Finish();
    }
}
