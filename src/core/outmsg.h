// SPDX-License-Identifier: GPL-3.0-or-later
// One message on its way to its addressees: their entries, the datagrams
// (one shared plain packet, own packets for encrypted bodies), key requests,
// retransmission on timer 258 until every addressee has acknowledged, and
// the acknowledgements and key answers that come back.
//
// It needs no window: the questions it raises (retries used up, a changed
// key) go to its Listener, whose answers come back as calls. The send window
// owns one while it sends; the main window offers it acknowledgements and
// key answers through the Outbox it is registered in.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/knownkeys.h"

class Cfg;
class Clock;
class LogMng;
class MsgMng;
class Outbox;
class ShareMng;
class Timer;
struct Host;
struct Packet;
struct ShareInfo;

namespace outmsg {
constexpr uintptr_t TIMER_RETRY = 258;

// State() values.
constexpr int STATE_IDLE = 0;  // not started, or reset
constexpr int STATE_WAITING = 258;  // also the retry timer's id
constexpr int STATE_BUSY = 263;  // going out, or finished

constexpr int TEXT_CUT = 7680;  // bytes of the text a message carries
constexpr int ATTACH_TEXT_SIZE = 8192;  // the encoded attachment list
}  // namespace outmsg

enum class SendStatus : uint32_t {
    KeyRequested = 0,  // encrypted body wanted, peer's key not known yet
    KeyKnown = 1,  // key known, encrypted packet still to build
    PlainBody = 2,  // gets the shared plain packet
    Sent = 3,  // packet built; sent on every pass until acknowledged
    Acked = 4,
    Asking = 5,  // the key changed: the user is being asked, nothing goes out
    LeftOut = 6,  // the user refused the changed key: this peer gets nothing
};

// One addressee of a message. The entry holds a reference on its Host.
struct SendEntry {
    Host *host = nullptr;
    SendStatus status = SendStatus::PlainBody;
    uint32_t command = 0;
    char *packet = nullptr;  // own datagram, or none for the shared plain one
    int packetLen = 0;
};

class OutgoingMessage {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        // Nothing is left to send: every addressee answered, or the user gave
        // up. The owner may end the message (and its window) now.
        virtual void Finished() = 0;
        // The retries are used up with addressees still silent: ask the user
        // and answer with AnswerRetry.
        virtual void RetriesExhausted() = 0;
        // The last addressee still owed answered or was left out while the
        // message waited: an open question is moot.
        virtual void AllAnswered() = 0;
        // Entry's peer answered with a key other than the one trusted: ask,
        // and answer with AnswerKeyChange. The entry sends nothing meanwhile.
        virtual void KeyChanged(int entry, const Fingerprint &newKey) = 0;
    };

    // packetNo: the message's number (its share, if any, is filed under it).
    // outbox, if given, is where the message is offered what comes back
    // while it is started.
    OutgoingMessage(Cfg *cfg, MsgMng *msgMng, LogMng *logMng, ShareMng *shareMng, Clock *clock,
                    Listener *listener, int32_t packetNo, Outbox *outbox = nullptr);
    ~OutgoingMessage();
    OutgoingMessage(const OutgoingMessage &) = delete;
    OutgoingMessage &operator=(const OutgoingMessage &) = delete;

    // Logs the message, sends it (or the key requests) to the count peers of
    // to, in that order, and arms the retry timer. command is the request
    // with the seal and lock options; the attachment, multicast and
    // encryption options follow from share, count and the keys. text is cut
    // at TEXT_CUT on a character boundary. owner is the window the password
    // prompt of the keys belongs to (opaque). False when count is 0.
    bool Start(const char *text, uint32_t command, Host *const *to, int count, ShareInfo *share,
               void *owner = nullptr);
    // Back to before Start: entries freed, timer stopped, out of the outbox.
    void Reset();

    // The user's answer to RetriesExhausted: try the silent peers again with
    // the full count, or (also when nobody is silent any more) finish.
    void AnswerRetry(bool retry);
    // The user's answer to KeyChanged(entry): send under the new key (and
    // trust it from now on) or leave the peer out; its Host then keeps no key,
    // so the next message asks again.
    void AnswerKeyChange(int entry, bool yes);

    // number is the acknowledged packet number, or 0 for an information
    // answer; true when this message was waiting for it.
    bool AckReceived(const Packet *packet, int32_t number);
    // A key answer to one of this message's requests; true when taken.
    bool KeyArrived(const Packet *packet, const unsigned char *key, int keyLen, int exponent, int capa);

    int32_t PacketNo() const { return packetNo; }
    int State() const { return state; }
    int RetryCount() const { return retryCount; }
    uint32_t Command() const { return baseCommand; }
    const char *Text() const { return text.get(); }
    int EntryCount() const { return entryCount; }
    const SendEntry *Entry(int i) const { return i >= 0 && i < entryCount ? &entries[i] : nullptr; }
    // Every addressee acknowledged or was left out.
    bool AllAcked() const { return owed == 0; }

private:
    friend class Outbox;
    struct PendingKey;
    // An entry under the address and port it is sent to: the index that
    // finds an answer's entry in O(log k).
    struct AddrSlot {
        uint32_t addr;
        int32_t port;
        int entry;
    };

    Cfg *cfg;
    MsgMng *msgMng;
    LogMng *logMng;
    ShareMng *shareMng;
    Listener *listener;
    Outbox *outbox;
    int32_t packetNo;
    void *owner = nullptr;
    std::unique_ptr<Timer> retryTimer;

    int state = outmsg::STATE_IDLE;
    int retryCount = 0;
    uint32_t baseCommand = 0;
    SendEntry *entries = nullptr;
    int entryCount = 0;
    int owed = 0;  // entries neither acknowledged nor left out
    std::unique_ptr<AddrSlot[]> byAddr;  // entryCount slots, by address, port, entry
    std::unique_ptr<char[]> text;
    std::unique_ptr<char[]> plainPacket;
    int plainLen = 0;
    std::unique_ptr<char[]> scratchBody;  // BuildEntryPacket's body and datagram
    std::unique_ptr<char[]> scratchPacket;
    char *attachText = nullptr;
    std::vector<std::unique_ptr<PendingKey>> pendingKeys;  // the changed keys being asked about

    bool MakeEntries(Host *const *to, int count, uint32_t encryptMask);
    void IndexAddresses();
    bool AddressesMoved() const;
    // The first entry in status wanted that the packet's sender is; -1 for none.
    int FindEntry(const Packet *packet, SendStatus wanted) const;
    void Settle(SendEntry *entry, SendStatus status);
    void LogAndDescribe(ShareInfo *share);
    void BuildPlainPacket();
    void BuildEntryPacket(SendEntry *entry);
    void SendEntryPacket(const SendEntry *entry);
    void TransmitPending();
    void ArmRetry();
    void RetryTick();
    // Gives entry's peer the key and sends it its own datagram.
    void SendUnderKey(SendEntry *entry, const unsigned char *key, int keyLen, int exponent, int capa);
    void FreeEntries();
};
