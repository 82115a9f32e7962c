// SPDX-License-Identifier: GPL-3.0-or-later
// Drives the engine's presence and dispatch with datagrams, without a window:
// the message manager (no socket: what it sends is checked and dropped),
// online list, list exchange, shares, two outgoing messages waiting for
// acknowledgements and keys, and the incoming messages with their read
// notices are made afresh for every input, on a manual clock the input moves,
// so a crash replays from its input alone. The target plays the main window:
// it hands what presence hands on to the dispatch of messages, keeps and opens
// the messages it accepts, answers the messages' questions, and mirrors the
// online list in rows that must agree with it.
// An input is an options byte, then a run of frames:
//   ctl (1 byte), source (1), length (2, little-endian), datagram.
// Options: bit 0 ListGet, 1 ExtendEntry, 2 AllowSendList off, 3 DialUpCheck,
// 4-5 PriorityReject, 6 an offered share for 10.0.0.5, 7 absent.
// ctl bits 0-2 move the engine clock on after the datagram (see kSteps), bits
// 3-5 move the presence clock on by 5 s steps, bit 6 starts the entry (a list
// fetch with ListGet), bit 7 a refresh. Source: bit 7 the port 2426 instead
// of 2425, bits 0-6 the host in 10.0.0.0/24.
#include <algorithm>
#include <arpa/inet.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "config/cfg.h"
#include "config/logmng.h"
#include "core/inbox.h"
#include "core/incomingmessage.h"
#include "core/messagedispatch.h"
#include "core/outbox.h"
#include "core/outmsg.h"
#include "core/presence.h"
#include "platform/capi.h"
#include "platform/report.h"
#include "platform/regstore.h"
#include "protocol/msgmng.h"
#include "protocol/packet.h"
#include "support/manualclock.h"
#include "support/ownkeys.h"
#include "transfer/share.h"

#include "fuzzinput.h"

namespace {

using fuzzinput::Check;

constexpr int kIfIndex = 2;
constexpr uint32_t kOwnAddr = 0x0A0000FE;  // 10.0.0.254, host order
constexpr int32_t kMessageNo = 1000;  // the two outgoing messages': 1000 and 1001
constexpr int32_t kFirstPacketNo = 5000;  // what the engine sends numbers from

// Every datagram the engine sends must be one the wire allows.
void CheckSent(uint32_t, int, const char *buf, int len)
{
    Check(len > 0 && len <= MAX_UDPBUF);
    Check(memchr(buf, 0, size_t(len)) != nullptr);
}

NetIf OwnInterface()
{
    NetIf n;
    strcpy(n.name, "eth0");
    n.index = kIfIndex;
    n.state = NetIfState::Announced;
    n.addrCount = 1;
    n.addrs[0] = {htonl(kOwnAddr), htonl(0xffffff00), htonl(0x0A0000FF), true};
    n.addr = n.addrs[0].addr;
    n.mask = n.addrs[0].mask;
    n.bcast = n.addrs[0].bcast;
    return n;
}

// The settings, read once: reading them costs more than a whole input. What
// the engine writes into them (the dial-up destinations; the receivers of
// shares, emptied again when the shares go) is reset for every input, the
// options byte sets the rest.
Cfg *g_cfg = nullptr;

Cfg *Settings(uint8_t options)
{
    Cfg *cfg = g_cfg;
    cfg->DialUpHosts.clear();
    Check(cfg->FileHosts.HostCnt() == 0 && cfg->PriorityHosts.HostCnt() == 0);
    cfg->ListGet = options & 1;
    cfg->ExtendEntry = (options >> 1) & 1;
    cfg->AllowSendList = !((options >> 2) & 1);
    cfg->DialUpCheck = (options >> 3) & 1;
    cfg->PriorityReject = (options >> 4) & 3;
    cfg->AbsenceCheck = (options >> 7) & 1;
    return cfg;
}

// The online table; its records go with it.
struct Hosts {
    ~Hosts()
    {
        while (Host *host = list.GetHost(0)) {
            if (!list.DelHost(host)) break;
            if (host->RefCnt == 0) delete host;
        }
    }
    HostList list{true, true, false};
};

// A peer record the outgoing messages address (alice and bob are what the
// seeds' datagrams come from).
Host *Addressee(const char *user, const char *host, uint8_t addr, uint32_t status)
{
    auto *h = new Host;
    CopyBounded(h->hostSub.UserName, user, MAX_NAMEBUF);
    CopyBounded(h->hostSub.HostName, host, MAX_NAMEBUF);
    h->hostSub.IPAddr = htonl(0x0A000000u | addr);
    h->hostSub.PortNo = htons(2425);
    h->hostStatus = status;
    h->Priority = 10;
    h->RefCnt = 1;
    return h;
}

// One outgoing message and the answers its questions get: the retry question
// alternately yes and no, a changed key accepted for even entries.
class Sending : public OutgoingMessage::Listener {
public:
    Sending(Cfg *cfg, MsgMng *msgMng, LogMng *log, ShareMng *shares, Clock *clock, Outbox *outbox,
            int32_t packetNo)
        : message(cfg, msgMng, log, shares, clock, this, packetNo, outbox)
    {}
    ~Sending() override { message.Reset(); }
    void Start(const char *text, uint32_t command, std::vector<Host *> &to)
    {
        message.Start(text, command, to.data(), int(to.size()), nullptr);
    }
    void Answer()
    {
        if (askedRetry) {
            askedRetry = false;
            message.AnswerRetry(retryYes = !retryYes);
        }
        for (int entry : keyQuestions) message.AnswerKeyChange(entry, entry % 2 == 0);
        keyQuestions.clear();
    }

private:
    void Finished() override {}
    void RetriesExhausted() override { askedRetry = true; }
    void AllAnswered() override {}
    void KeyChanged(int entry, const Fingerprint &) override { keyQuestions.push_back(entry); }

    OutgoingMessage message;
    bool askedRetry = false, retryYes = false;
    std::vector<int> keyQuestions;
};

// The engine of one input, and the listeners of presence and the online list.
class World : public Presence::Listener, public OnlineList::Listener, public MessageDispatch::Listener {
public:
    World(uint8_t options, Clock *clock)
        : cfg(*Settings(options)),
          clock(clock),
          msgMng(0, 2425, MsgMng::SERVICE),
          log(&cfg),
          shares(&cfg),
          presence(&cfg, &msgMng, &shares, &hosts.list, clock, this, this),
          dispatch(&cfg, &msgMng, &log, &hosts.list, &presence, &inbox, &outbox, clock, this)
    {
        Check(msgMng.IsAvailable());
        msgMng.SetInterfacesForTest({OwnInterface()});
        msgMng.SetNextPacketNoForTest(kFirstPacketNo);
        if (options & 0x40) Offer();
        StartMessages();
    }
    ~World()
    {
        incoming.clear();
        sending.clear();
        for (Host *h : addressees)
            if (--h->RefCnt <= 0) delete h;
    }

    // What the windows would answer after the datagram.
    void AnswerQuestions()
    {
        for (auto &s : sending) s->Answer();
    }

    Presence *Engine() { return &presence; }
    Cfg *Config() { return &cfg; }

    // One datagram as the socket hands it over, with its receiving interface.
    void Deliver(uint8_t source, const uint8_t *data, size_t size)
    {
        static RecvBuf buf;
        static Packet packet;
        size_t n = std::min(size, size_t(MAX_UDPBUF - 1));
        memcpy(buf.msgBuf, data, n);
        buf.addr = {};
        buf.addr.sin_family = AF_INET;
        buf.addr.sin_addr.s_addr = htonl(0x0A000000u | (source & 0x7f));
        buf.addr.sin_port = htons(source & 0x80 ? 2426 : 2425);
        PktinfoControl control;
        msghdr mh{};
        mh.msg_namelen = sizeof buf.addr;
        control.Attach(&mh, kIfIndex, htonl(kOwnAddr));
        if (msgMng.TakeDatagram(&buf, &mh, ssize_t(n), &packet) != MsgMng::RECV_PACKET) return;
        Heard(&packet);
        presence.DispatchPacket(&packet);
    }

    // The rows hold exactly the listed peers.
    void CheckRows()
    {
        Check(rows.size() == size_t(hosts.list.HostCnt()));
        for (int i = 0; i < hosts.list.HostCnt(); i++) Check(rows.count(hosts.list.GetHost(i)) == 1);
    }

private:
    void Offer()
    {
        ShareInfo *share = shares.NewShare(0x4d2);
        auto f = std::make_shared<FileInfo>();
        f->path = "/nonexistent/a.txt";
        f->attrs = KIND_FILE;
        f->size = 100;
        share->files.Append(f);
        Host bob;
        CopyBounded(bob.hostSub.UserName, "alice", MAX_NAMEBUF);
        CopyBounded(bob.hostSub.HostName, "PC01", MAX_NAMEBUF);
        bob.hostSub.IPAddr = htonl(0x0A000005);
        bob.hostSub.PortNo = htons(2425);
        Host *to[] = {&bob};
        shares.BindReceivers(share, to, 1);
    }

    void Heard(const Packet *packet) override { Check(packet->RecvIfIndex == kIfIndex); }
    bool OtherPacket(Packet *packet) override { return dispatch.Dispatch(packet); }
    // A sealed message is opened at once, so that its read notice goes out.
    void MessageArrived(std::unique_ptr<IncomingMessage> message) override
    {
        if (!message->IsOpened()) message->Open();
        incoming.push_back(std::move(message));
    }
    void NoticeArrived(MessageDispatch::Notice, const char *text, const HostIdent &) override
    {
        Check(strlen(text) < MAX_UDPBUF);
    }
    void StartMessages()
    {
        addressees = {Addressee("alice", "PC01", 5, 0), Addressee("bob", "PC02", 6, 0),
                      Addressee("alice", "PC01", 5, OPT_ENCRYPT), Addressee("carol", "PC03", 7, OPT_ENCRYPT)};
        std::vector<Host *> plain(addressees.begin(), addressees.begin() + 2);
        std::vector<Host *> sealed(addressees.begin() + 2, addressees.end());
        for (int i = 0; i < 2; i++)
            sending.push_back(
                std::make_unique<Sending>(&cfg, &msgMng, &log, &shares, clock, &outbox, kMessageNo + i));
        sending[0]->Start("hello", CMD_SEND_MSG | OPT_SENDCHECK, plain);
        sending[1]->Start("sealed", CMD_SEND_MSG | OPT_SENDCHECK | OPT_SEALED | OPT_READCHECK, sealed);
    }
    void Pause(uint32_t) override {}
    void EntrySent() override {}
    void RowChanged(OnlineList::RowOp op, Host *host) override
    {
        switch (op) {
        case OnlineList::ROW_INSERT: Check(rows.insert(host).second); break;
        case OnlineList::ROW_LOCATE:
        case OnlineList::ROW_UPDATE: Check(rows.count(host) == 1); break;
        case OnlineList::ROW_REMOVE: Check(rows.erase(host) == 1); break;
        case OnlineList::ROW_CLEAR:
            Check(host == nullptr);
            rows.clear();
            break;
        }
    }
    void RowsRemovedIf(const std::function<bool(const Host *)> &drop) override
    {
        std::erase_if(rows, [&](Host *h) { return drop(h); });
    }
    void CountChanged() override {}

    Cfg &cfg;
    Clock *clock;
    std::unordered_set<Host *> rows;  // before presence: its end may still tell the rows
    MsgMng msgMng;
    LogMng log;
    ShareMng shares;
    Hosts hosts;
    Presence presence;
    Outbox outbox;
    Inbox inbox;
    MessageDispatch dispatch;
    std::vector<Host *> addressees;
    std::vector<std::unique_ptr<Sending>> sending;
    std::vector<std::unique_ptr<IncomingMessage>> incoming;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzinput::PrivateHome("dispatch-fuzz");
    MsgMng::SetDatagramSinkForTest(CheckSent);
    SetReportHandler([](const ReportCall &) { return IDOK; });
    g_cfg = new Cfg(0, 2425);
    g_cfg->Load();
    g_cfg->DelayTime = 0;
    g_cfg->NoBeep = 1;
    g_cfg->LogCheck = 0;  // the log would grow by every input
    // Own key pairs, as key management leaves them, so that keys are asked
    // for, answered and used.
    CapiReuseRsaPairsForTest(true);
    Check(ownkeys::Make(g_cfg));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    ManualClock clock;
    World world(data[0], &clock);
    Presence *presence = world.Engine();
    // The presence clock in seconds starts at the same moment for every input.
    presence->ShiftClockForTest(1700000000 - presence->Now());
    const int64_t listWait = world.Config()->ListGetMSec;
    // Nothing, a moment, the entry answers' longest delay, a list fetch's
    // wait, the extended entry, both fetch waits, a pending connection's
    // limit, half a minute.
    const int64_t kSteps[] = {0, 100, 1023, listWait, 5000, 2 * listWait, 8000, 30000};
    data++, size--;
    while (size >= 4) {
        uint8_t ctl = data[0], source = data[1];
        size_t len = std::min<size_t>(size - 4, data[2] | size_t(data[3]) << 8);
        const uint8_t *datagram = data + 4;
        data += 4 + len;
        size -= 4 + len;

        presence->ShiftClockForTest(5 * ((ctl >> 3) & 7));
        if (ctl & 0x40) presence->EntryStart();
        if (ctl & 0x80) presence->RefreshHost(0);
        world.Deliver(source, datagram, len);
        world.AnswerQuestions();
        clock.Advance(kSteps[ctl & 7]);
        world.CheckRows();
    }
    return 0;
}
