// SPDX-License-Identifier: GPL-3.0-or-later
// The engine of the dispatch as the main window wires it, without a window:
// presence with its online list, and the dispatch of messages with its inbox
// and outbox, over a message manager on a free loopback port and a clock the
// test moves. Datagrams of scripted peers go straight into the dispatch (or
// through the socket, read as a readiness event has it read); its answers
// leave through the real socket; what it hands on (packets, messages,
// notices) is recorded.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/cfg.h"
#include "config/logmng.h"
#include "core/inbox.h"
#include "core/incomingmessage.h"
#include "core/messagedispatch.h"
#include "core/outbox.h"
#include "core/presence.h"
#include "platform/asyncsel.h"
#include "protocol/msgmng.h"
#include "support/manualclock.h"
#include "support/peer.h"
#include "transfer/share.h"

namespace dispatchtest {

using namespace peertest;

struct Notice {
    MessageDispatch::Notice kind;
    std::string text;
    HostIdent from;
};

class DispatchFixture : public ::testing::Test,
                        public Presence::Listener,
                        public OnlineList::Listener,
                        public MessageDispatch::Listener {
protected:
    void SetUp() override
    {
        if (!OnlyLoopback()) GTEST_SKIP() << "needs a network namespace with lo alone";
        port = FreePort();
        ASSERT_NE(port, 0);
        cfg = std::make_unique<Cfg>(0, port);
        cfg->Load();
        cfg->DelayTime = 0;
        cfg->ExtendEntry = 0;
        msgMng = std::make_unique<MsgMng>(0, port, MsgMng::SERVICE);
        ASSERT_TRUE(msgMng->IsAvailable());
        logMng = std::make_unique<LogMng>(cfg.get());
        shares = std::make_unique<ShareMng>(cfg.get());
        presence =
            std::make_unique<Presence>(cfg.get(), msgMng.get(), shares.get(), &hosts, &clock, this, this);
        dispatch = std::make_unique<MessageDispatch>(cfg.get(), msgMng.get(), logMng.get(), &hosts,
                                                     presence.get(), &inbox, &outbox, &clock, this);
    }
    void TearDown() override
    {
        messages.clear();
        dispatch.reset();
        presence.reset();
        while (Host *host = hosts.GetHost(0)) {
            if (!hosts.DelHost(host)) break;
            if (host->RefCnt == 0) delete host;
        }
    }

    void Heard(const Packet *) override {}
    bool OtherPacket(Packet *packet) override
    {
        handedOn.push_back(GET_MODE(packet->Command));
        return dispatch->Dispatch(packet);
    }
    void Pause(uint32_t) override {}
    void EntrySent() override {}
    void RowChanged(OnlineList::RowOp, Host *) override {}
    void RowsRemovedIf(const std::function<bool(const Host *)> &) override {}
    void CountChanged() override { countChanges++; }
    void MessageArrived(std::unique_ptr<IncomingMessage> message) override
    {
        accepted++;
        messages.push_back(std::move(message));
    }
    void NoticeArrived(MessageDispatch::Notice kind, const char *text, const HostIdent &from) override
    {
        notices.push_back({kind, text, from});
    }

    // The datagram as the socket layer would hand it over from the peer.
    void DeliverRaw(const Peer &from, const std::string &bytes)
    {
        RecvBuf buf{};
        buf.addr = loopback::Addr(Loopback(), ntohs(uint16_t(from.PortNo())));
        buf.addrSize = sizeof buf.addr;
        ASSERT_LT(bytes.size(), sizeof buf.msgBuf);
        memcpy(buf.msgBuf, bytes.data(), bytes.size());
        buf.size = int32_t(bytes.size());
        auto packet = std::make_unique<Packet>();
        if (msgMng->ResolvePacket(&buf, packet.get())) presence->DispatchPacket(packet.get());
    }
    void Deliver(const Peer &from, int32_t no, uint32_t command, const std::string &body = {},
                 const std::optional<std::string> &ext = std::nullopt)
    {
        DeliverRaw(from, Wire(no, from.user(), from.host(), command, body, ext));
    }
    // One readiness event of the UDP socket: what waits there is read.
    void Readable() { presence->Readable(MakeSelectReply(FD_READ, 0)); }
    // As the user closing every receive window: their messages go.
    void DropMessages() { messages.clear(); }

    Host *Find(const Peer &p)
    {
        HostIdent id = p.Ident();
        return hosts.Search(HostList::NAME_KEY, &id);
    }
    static Host *NewRemembered(const char *user, const char *host, int priority)
    {
        auto *h = new Host;
        CopyBounded(h->hostSub.UserName, user, MAX_NAMEBUF);
        CopyBounded(h->hostSub.HostName, host, MAX_NAMEBUF);
        h->Priority = priority;
        return h;
    }
    // A peer that gets every presence packet directly, without being listed.
    void Observe(const Peer &p) { cfg->DialUpHosts.push_back({Loopback(), p.PortNo()}); }
    // Entry answers wait below 1024 ms on a small LAN.
    void LetAnswersGo() { clock.Advance(1023); }

    int port = 0;
    ManualClock clock;
    HostList hosts{true, true, false};
    std::unique_ptr<Cfg> cfg;
    std::unique_ptr<MsgMng> msgMng;
    std::unique_ptr<LogMng> logMng;
    std::unique_ptr<ShareMng> shares;
    std::unique_ptr<Presence> presence;
    Inbox inbox;
    Outbox outbox;
    std::unique_ptr<MessageDispatch> dispatch;
    std::vector<uint32_t> handedOn;  // what presence handed on, by command code
    std::vector<std::unique_ptr<IncomingMessage>> messages;  // as their windows would keep them
    int accepted = 0;  // messages handed over in all
    std::vector<Notice> notices;
    int countChanges = 0;
};

}  // namespace dispatchtest
