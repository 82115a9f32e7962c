// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/outmsg.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/cfg.h"
#include "config/liststring.h"
#include "config/logmng.h"
#include "core/keytrust.h"
#include "core/outbox.h"
#include "crypto/msgcrypt.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/utils.h"
#include "protocol/hostlist.h"
#include "protocol/msgmng.h"
#include "transfer/share.h"

using namespace outmsg;

namespace {

// Capability words of the key request: with a 1024-bit pair, else 512 only.
constexpr unsigned kCapaWith1024 = 0x21003;
constexpr unsigned kCapa512 = 0x1001;

// Length of the longest prefix of text, at most limit bytes, that ends on a
// character boundary of the code page.
int CharBoundary(const char *text, int limit)
{
    int i = 0;
    while (text[i]) {
        int step = 1;
        auto byte = [&](int k) { return static_cast<unsigned char>(text[i + k]); };
        // A lead byte directly before the terminator counts as one byte, so the walk never steps
        // past the end of the text.
        if (IsLeadByte(byte(0)) && byte(1)) {
            // A second byte from 0x30 to 0x39 marks a four-byte character. If the text ends inside
            // it, it counts as two bytes, again to stay before the terminator.
            step = byte(1) >= 0x30 && byte(1) <= 0x39 ? 4 : 2;
            if (step == 4 && (!byte(2) || !byte(3))) step = 2;
        }
        // With limit 7680, a two-byte character starting at 7679 would end at 7681, so the result
        // is 7679 and the character is dropped whole.
        if (i + step > limit) break;
        i += step;
    }
    return i;
}

bool SameAddress(const Host *host, const Packet *packet)
{
    return host->hostSub.IPAddr == packet->hostSub.IPAddr && host->hostSub.PortNo == packet->hostSub.PortNo;
}

}  // namespace

// A changed key while the user is asked about it.
struct OutgoingMessage::PendingKey {
    // Index into entries; AnswerKeyChange finds the question by it.
    int entry;
    Fingerprint print;
    PubKey key;
};

OutgoingMessage::OutgoingMessage(Cfg *cfg, MsgMng *msgMng, LogMng *logMng, ShareMng *shareMng, Clock *clock,
                                 Listener *listener, int32_t packetNo, Outbox *outbox)
    : cfg(cfg),
      msgMng(msgMng),
      logMng(logMng),
      shareMng(shareMng),
      listener(listener),
      outbox(outbox),
      packetNo(packetNo),
      retryTimer(clock->MakeTimer(TIMER_RETRY, true, [this] { RetryTick(); })),
      text(std::make_unique<char[]>(MAX_UDPBUF)),
      plainPacket(std::make_unique<char[]>(MAX_UDPBUF)),
      scratchBody(std::make_unique<char[]>(MAX_UDPBUF)),
      scratchPacket(std::make_unique<char[]>(MAX_UDPBUF))
{
    text[0] = 0;
}

// Reset also takes the message out of the outbox, which would otherwise keep a dangling pointer.
// If the outbox went first, its destructor has already cleared the pointer here.
OutgoingMessage::~OutgoingMessage() { Reset(); }

// Works in any state, also on a message never started: removing an unlisted message from the
// outbox does nothing, and FreeEntries copes with no entries. packetNo stays, so a restarted
// message goes out under the same number.
void OutgoingMessage::Reset()
{
    retryTimer->Stop();
    if (outbox) outbox->Remove(this);
    pendingKeys.clear();
    FreeEntries();
    delete[] attachText;
    attachText = nullptr;
    state = STATE_IDLE;
    retryCount = 0;
    baseCommand = 0;
    plainLen = 0;
    text[0] = 0;
}

bool OutgoingMessage::Start(const char *body, uint32_t command, Host *const *to, int count, ShareInfo *share,
                            void *ownerWnd)
{
    if (count <= 0) return false;
    Reset();
    owner = ownerWnd;
    baseCommand = command;
    const bool withFiles = share && share->FileCnt() > 0;
    // The attachment and multicast options must be in baseCommand before MakeEntries, which copies
    // it into each entry's command.
    if (withFiles) baseCommand |= OPT_FILEATTACH;
    entries = new SendEntry[count];
    state = STATE_BUSY;
    CopyBounded(text.get(), body, MAX_UDPBUF);
    logMng->WriteSendStart();
    if (count > 1) baseCommand |= OPT_MULTICAST;
    const bool ownKey = cfg->pubKey512.IsSet() || cfg->pubKey1024.IsSet();
    // Encryption is all or nothing by count: with EncryptNum at 20, a message to 21 addressees
    // goes out plain to all of them. Below that, each peer's own status decides.
    const uint32_t encryptMask = count <= cfg->EncryptNum && ownKey ? OPT_ENCRYPT : 0;
    const bool anyEncrypted = MakeEntries(to, count, encryptMask);
    IndexAddresses();
    // Cut before logging and before any packet is built, so the log and the datagrams carry the
    // same text.
    text[CharBoundary(text.get(), TEXT_CUT)] = 0;
    // Set only after MakeEntries, so entries with a plain body do not inherit it. It serves the
    // log and Command(); BuildPlainPacket masks it out again.
    if (anyEncrypted) baseCommand |= OPT_ENCRYPT;
    LogAndDescribe(withFiles ? share : nullptr);

    // Registered before the first datagram leaves, so an answer handled while sending is still
    // under way already finds its entry.
    if (outbox) outbox->Add(this);
    TransmitPending();
    state = STATE_WAITING;
    ArmRetry();
    return true;
}

// One entry per addressee, in the order given; true when some addressee
// will get an encrypted body.
bool OutgoingMessage::MakeEntries(Host *const *to, int count, uint32_t encryptMask)
{
    bool anyEncrypted = false;
    char desc[LISTSTRING_SIZE];
    entryCount = 0;
    for (int i = 0; i < count; i++) {
        SendEntry &e = entries[entryCount++];
        e.host = to[i];
        // The reference keeps the Host alive if the peer drops off the lists meanwhile;
        // FreeEntries gives it back.
        e.host->RefCnt++;
        logMng->WriteSendDest(MakeListString(cfg, e.host, desc));
        if (encryptMask && (e.host->hostStatus & OPT_ENCRYPT)) {
            e.status = e.host->pubKey.IsSet() ? SendStatus::KeyKnown : SendStatus::KeyRequested;
            e.command = baseCommand | OPT_ENCRYPT;
            anyEncrypted = true;
        } else {
            e.status = SendStatus::PlainBody;
            e.command = baseCommand;
        }
    }
    // Only Settle lowers this. With three addressees, two acknowledgements and one refused key
    // bring it from 3 to 0, and the message is done.
    owed = entryCount;
    return anyEncrypted;
}

// Built once per message (and again when a peer moved): each answer is then
// a binary search, not a scan of the addressees.
void OutgoingMessage::IndexAddresses()
{
    // The number of entries is fixed until FreeEntries drops the index, so a rebuild reuses the
    // same array.
    if (!byAddr) byAddr = std::make_unique<AddrSlot[]>(size_t(entryCount));
    for (int i = 0; i < entryCount; i++)
        byAddr[i] = {entries[i].host->hostSub.IPAddr, entries[i].host->hostSub.PortNo, i};
    std::sort(byAddr.get(), byAddr.get() + entryCount, [](const AddrSlot &a, const AddrSlot &b) {
        if (a.addr != b.addr) return a.addr < b.addr;
        // The entry number breaks ties, so addressees sharing an address and port are found in the
        // order given.
        return a.port != b.port ? a.port < b.port : a.entry < b.entry;
    });
}

// A listed peer that comes back from another address keeps its Host, which
// then holds the new one.
bool OutgoingMessage::AddressesMoved() const
{
    for (int i = 0; i < entryCount; i++) {
        const HostIdent &now = entries[byAddr[i].entry].host->hostSub;
        if (now.IPAddr != byAddr[i].addr || now.PortNo != byAddr[i].port) return true;
    }
    return false;
}

// The binary search lands on the first slot with the sender's address and port. The walk from
// there passes over entries in another status, so two entries at one address are settled one after
// the other by two acknowledgements.
int OutgoingMessage::FindEntry(const Packet *packet, SendStatus wanted) const
{
    const uint32_t addr = packet->hostSub.IPAddr;
    const int32_t port = packet->hostSub.PortNo;
    const AddrSlot *begin = byAddr.get(), *end = begin + entryCount;
    const AddrSlot *slot = std::lower_bound(begin, end, addr, [port](const AddrSlot &s, uint32_t a) {
        return s.addr != a ? s.addr < a : s.port < port;
    });
    for (; slot != end && slot->addr == addr && slot->port == port; ++slot) {
        const SendEntry &e = entries[slot->entry];
        // The slot holds the address as of the last indexing; the Host may have moved since, so
        // its present address is compared too.
        if (e.status == wanted && SameAddress(e.host, packet)) return slot->entry;
    }
    return -1;
}

// Call it once per entry, or AllAcked turns true too early. The callers ensure this by settling
// only entries that are Sent or Asking, and the new status rules out a second time.
void OutgoingMessage::Settle(SendEntry *entry, SendStatus status)
{
    entry->status = status;
    owed--;
}

// The body into the log; with files, their descriptor for the datagrams and
// the addressees bound to the share.
void OutgoingMessage::LogAndDescribe(ShareInfo *share)
{
    LogAttachNames names;
    if (share) {
        for (int i = 0; i < share->FileCnt(); i++) names.emplace_back(share->files.At(i)->Name());
    }
    logMng->WriteSendBody(text.get(), baseCommand, share ? &names : nullptr);
    if (!share) return;
    auto descriptor = std::make_unique<char[]>(ATTACH_TEXT_SIZE);
    ShareMng::BuildDescriptor(share, descriptor.get(), ATTACH_TEXT_SIZE);
    // The descriptor is kept for the life of the message, since packets for late keys are built
    // long after Start; without files it stays null.
    attachText = new char[strlen(descriptor.get()) + 1];
    strcpy(attachText, descriptor.get());
    std::vector<Host *> receivers;
    for (int i = 0; i < entryCount; i++) receivers.push_back(entries[i].host);
    shareMng->BindReceivers(share, receivers.data(), int(receivers.size()));
}

// ---------------------------------------------------------------------------
// Datagrams.

void OutgoingMessage::BuildPlainPacket()
{
    msgMng->MakePacket(plainPacket.get(), packetNo, baseCommand & ~OPT_ENCRYPT, text.get(), attachText,
                       &plainLen);
}

void OutgoingMessage::BuildEntryPacket(SendEntry *entry)
{
    char *body = scratchBody.get(), *buf = scratchPacket.get();
    if (!(entry->command & OPT_ENCRYPT) || !EncryptBody(cfg, entry->host, text.get(), body, owner)) {
        // The option must match the body: the receiver reads it to know whether to decrypt.
        entry->command &= ~OPT_ENCRYPT;
        CopyBounded(body, text.get(), MAX_UDPBUF);
    }
    int len = 0;
    msgMng->MakePacket(buf, packetNo, entry->command, body, attachText, &len);
    delete[] entry->packet;
    // The scratch buffers are shared by all entries, so each entry keeps an exact-size copy, and
    // retries repeat the same bytes without encrypting again.
    entry->packet = new char[size_t(len)];
    memcpy(entry->packet, buf, size_t(len));
    entry->packetLen = len;
    entry->status = SendStatus::Sent;
}

void OutgoingMessage::SendEntryPacket(const SendEntry *entry)
{
    const HostIdent &to = entry->host->hostSub;
    // No own packet means the shared plain one, which TransmitPending has built by the time a
    // plain entry gets here.
    if (entry->packet)
        msgMng->SendRaw(to.IPAddr, to.PortNo, entry->packet, entry->packetLen);
    else
        msgMng->SendRaw(to.IPAddr, to.PortNo, plainPacket.get(), plainLen);
}

// One pass over all entries, used for the first sending and for each retry. Entries waiting for a
// key get the request again, unacknowledged ones their datagram, and settled or questioned ones
// nothing.
void OutgoingMessage::TransmitPending()
{
    if (AddressesMoved()) IndexAddresses();
    bool plainPending = true;
    for (int i = 0; i < entryCount; i++) {
        SendEntry &e = entries[i];
        switch (e.status) {
        case SendStatus::KeyRequested: {
            char capa[16];
            // The capability word travels as hex text: "21003" with a 1024-bit key set, otherwise
            // "1001".
            snprintf(capa, sizeof capa, "%x", cfg->pubKey1024.IsSet() ? kCapaWith1024 : kCapa512);
            msgMng->Send(e.host->hostSub.IPAddr, e.host->hostSub.PortNo, CMD_GET_PUBKEY, capa);
            continue;
        }
        case SendStatus::KeyKnown: BuildEntryPacket(&e); break;
        case SendStatus::PlainBody:
            e.status = SendStatus::Sent;
            // The first plain entry builds the packet for all. They all become Sent in this pass,
            // so later passes only resend it.
            if (plainPending) {
                BuildPlainPacket();
                plainPending = false;
            }
            break;
        case SendStatus::Sent: break;
        case SendStatus::Acked:
        case SendStatus::Asking:
        case SendStatus::LeftOut: continue;
        }
        SendEntryPacket(&e);
    }
}

// ---------------------------------------------------------------------------
// Retransmission and the failure question.

void OutgoingMessage::ArmRetry() { retryTimer->Start(uint32_t(cfg->RetryMSec2)); }

void OutgoingMessage::RetryTick()
{
    // Completion is acted on here, at the next tick, and not when the last acknowledgement
    // arrives.
    if (AllAcked()) {
        retryTimer->Stop();
        if (state == STATE_BUSY) return;
        // Set before the call, because the listener may end the message inside Finished; no member
        // may be touched after it.
        state = STATE_BUSY;
        listener->Finished();
        return;
    }
    // The old count is compared: with RetryMax 3, ticks one to four resend and the fifth stops the
    // timer and asks the user.
    int before = retryCount++;
    if (before <= cfg->RetryMax) {
        TransmitPending();
        return;
    }
    retryTimer->Stop();
    listener->RetriesExhausted();
}

void OutgoingMessage::AnswerRetry(bool retry)
{
    if (state == STATE_IDLE) return;
    // Acknowledgements may have come in while the question was open; then there is nobody left to
    // retry, and the message finishes whatever the answer.
    if (retry && !AllAcked()) {
        retryCount = 0;
        TransmitPending();
        state = STATE_WAITING;
        ArmRetry();
        return;
    }
    listener->Finished();
}

// ---------------------------------------------------------------------------
// What comes back.

bool OutgoingMessage::AckReceived(const Packet *packet, int32_t number)
{
    if (number != packetNo && number != 0) return false;
    // Only a Sent entry matches, so a repeated acknowledgement finds nothing and is offered to the
    // next message in the outbox.
    const int i = FindEntry(packet, SendStatus::Sent);
    if (i < 0) return false;
    Settle(&entries[i], SendStatus::Acked);
    if (AllAcked()) listener->AllAnswered();
    return true;
}

bool OutgoingMessage::KeyArrived(const Packet *packet, const unsigned char *key, int keyLen, int exponent,
                                 int capa)
{
    const int i = FindEntry(packet, SendStatus::KeyRequested);
    if (i < 0) return false;
    SendEntry &e = entries[i];
    if (CheckArrivedKey(cfg, logMng, &e.host->hostSub, key, keyLen) != KeyVerdict::Changed) {
        SendUnderKey(&e, key, keyLen, exponent, capa);
        return true;
    }
    auto pending = std::make_unique<PendingKey>();
    pending->entry = i;
    pending->print = ModulusFingerprint(key, keyLen);
    pending->key.Set(key, keyLen, exponent, capa);
    // A copy, because pending is moved away on the next line and the listener may answer inside
    // KeyChanged, which destroys the stored key.
    const Fingerprint print = pending->print;
    pendingKeys.push_back(std::move(pending));
    // Set before asking: retry passes now skip the entry, and a repeated key answer no longer
    // matches it, so the question is not raised twice. The entry still counts as owed.
    e.status = SendStatus::Asking;
    listener->KeyChanged(i, print);
    return true;
}

void OutgoingMessage::AnswerKeyChange(int entry, bool yes)
{
    auto it = pendingKeys.begin();
    while (it != pendingKeys.end() && (*it)->entry != entry) ++it;
    // An answer that comes after Reset, or a second one for the same entry, ends here before
    // entries is touched.
    if (it == pendingKeys.end()) return;
    // Taken out of the list first, so the key stays valid through the sending below even if the
    // list changes.
    std::unique_ptr<PendingKey> pending = std::move(*it);
    pendingKeys.erase(it);
    SendEntry &e = entries[entry];
    if (yes) {
        AcceptChangedKey(cfg, &e.host->hostSub, pending->print);
        const PubKey &k = pending->key;
        SendUnderKey(&e, k.Key(), k.KeyLen(), k.Exponent(), k.Capa());
        return;
    }
    // A refusal counts as settled, so it can be what completes the message.
    Settle(&e, SendStatus::LeftOut);
    if (AllAcked()) listener->AllAnswered();
}

void OutgoingMessage::SendUnderKey(SendEntry *entry, const unsigned char *key, int keyLen, int exponent,
                                   int capa)
{
    // The key must be in the Host before the packet is built, since EncryptBody is given the Host
    // and not the key. The datagram then leaves at once, without waiting for the retry timer.
    entry->host->pubKey.Set(key, keyLen, exponent, capa);
    BuildEntryPacket(entry);
    SendEntryPacket(entry);
}

void OutgoingMessage::FreeEntries()
{
    for (int i = 0; i < entryCount; i++) {
        delete[] entries[i].packet;
        if (Host *h = entries[i].host) {
            // Deletes the Host only when this entry held the last reference.
            if (--h->RefCnt <= 0) delete h;
        }
    }
    delete[] entries;
    entries = nullptr;
    entryCount = 0;
    owed = 0;
    // Dropped so that the next Start allocates an index for its own number of addressees.
    byAddr.reset();
}
