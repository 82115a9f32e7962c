// SPDX-License-Identifier: GPL-3.0-or-later
// Host-list exchange: handing the online list to a peer page by page, and
// fetching it from peers before announcing this program (ListGet). The
// fetch waits ListGetMSec for answers (timer 260), asks once more, also
// peers that fetch lists themselves, and gives up after another wait (timer
// 261); both run on the engine clock. The pages are core/listpage.
#pragma once
#include <cstdint>
#include <memory>

#include "core/listpage.h"
#include "platform/clock.h"

class Cfg;
class MsgMng;
struct Packet;

constexpr uintptr_t TIMER_LISTGET = 260;  // ListGetMSec, first wait
constexpr uintptr_t TIMER_LISTGET_RETRY = 261;

class ListExchange {
public:
    // What the exchange needs of the presence that owns the online list.
    class Peers {
    public:
        // Seconds of the clock the online list keeps its times in.
        virtual int64_t Seconds() = 0;
        // A peer that a fetched page names (it did not announce itself).
        virtual void ListedPeer(const listpage::Entry &entry) = 0;
        // Broadcasts this program's presence with command.
        virtual void Announce(uint32_t command) = 0;

    protected:
        ~Peers() = default;
    };

    // hosts: the online list handed out.
    ListExchange(Cfg *cfg, MsgMng *msgMng, const HostList *hosts, Clock *clock, Peers *peers);
    ListExchange(const ListExchange &) = delete;
    ListExchange &operator=(const ListExchange &) = delete;

    // Announces this program: at once, or with ListGet set by asking for
    // lists first. Nothing while the previous announcement is settling.
    void Start();
    // A fetch waits for its answers (refreshes wait for its end).
    bool Fetching() const { return listGetTimer != 0; }
    // CMD_IS_GET_LIST2, CMD_OK_GET_LIST, CMD_GET_LIST and CMD_ANSWER_LIST.
    void Dispatch(Packet *packet);

private:
    struct ListRequest {
        uint32_t addr;
        int32_t port;
        int32_t index;
    };
    static constexpr int LIST_REQUESTS = 16;

    void IsGetList(const Packet *packet);
    void GetList(const Packet *packet);
    void OkGetList(const Packet *packet);
    void AnswerList(Packet *packet);
    void Arm(Timer *timer);
    void Tick(uintptr_t timerId);
    bool FetchRunning() const;
    static int NextIndex(int asked, int next, int count, int read);
    void RememberRequest(const Packet *packet, int index);
    int AskedIndex(const Packet *packet) const;
    void Finish();

    Cfg *cfg;
    MsgMng *msgMng;
    const HostList *hosts;
    Peers *peers;
    std::unique_ptr<Timer> firstWait;
    std::unique_ptr<Timer> retryWait;
    uintptr_t listGetTimer = 0;  // the wait armed last, 0 once one ran out
    int64_t entryTime = 0;  // seconds of the announcement under way, 0 when settled
    ListRequest listRequests[LIST_REQUESTS] = {};
    int listRequestNext = 0;
};
