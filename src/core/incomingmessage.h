// SPDX-License-Identifier: GPL-3.0-or-later
// A received message as the engine keeps it, whatever window shows it: a
// copy of the packet, the offered files, the decrypted body (an unreadable
// one gets the automatic reply), the log entry, the envelope of a sealed or
// locked message and the read notice told to the sender when it is opened,
// resent on timer 264 until the sender acknowledges it or the retries run
// out. Files never fetched are given back when the message goes.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/clock.h"
#include "platform/tlist.h"
#include "protocol/packet.h"
#include "transfer/share.h"

class Cfg;
class HostList;
class Inbox;
class LogMng;
class MsgMng;

constexpr uintptr_t TIMER_READ_NOTICE = 264;  // RetryMSec2 while the read notice awaits its answer

class IncomingMessage {
public:
    // What the message tells the one who shows it.
    class Listener {
    public:
        // The read notice waits no more: answered, or its retries ran out.
        virtual void ReadNoticeEnded() = 0;

    protected:
        ~Listener() = default;
    };

    static constexpr int READ_PACKET_SIZE = 200;

    // Reads the packet: copies it, parses the offered files, decrypts an
    // encrypted body (when it cannot, the sender has the automatic reply and
    // IsValid() is false) and logs it, unless it is locked and the log waits
    // for the password. msgMng, cfg and clock are needed; logMng (no log) and
    // inbox may be null; a message in an inbox stays there until it goes or
    // the inbox is cleared.
    IncomingMessage(MsgMng *msgMng, const Packet *packet, HostList *hostList, Cfg *cfg, LogMng *logMng,
                    Clock *clock, Inbox *inbox);
    ~IncomingMessage();
    IncomingMessage(const IncomingMessage &) = delete;
    IncomingMessage &operator=(const IncomingMessage &) = delete;

    void SetListener(Listener *l) { listener = l; }

    // False when the body could not be decrypted.
    bool IsValid() const { return decrypted; }
    // Not sealed, or sealed and opened.
    bool IsOpened() const { return opened; }
    bool IsLocked() const { return (packet.Command & OPT_LOCKED) != 0; }
    // Opens the envelope of a sealed message (a locked one once its password
    // was given): logs a locked message the log waited for and sends the read
    // notice. Once only.
    void Open();
    bool WaitsForReadAck() const { return readTimer && readTimer->Active(); }
    // CMD_ANSWER_READ_MSG with number from the sender: true when it answers
    // this message's read notice.
    bool ReadAckReceived(const Packet *packet, int32_t number);
    // The same message (number, address and port): a retransmission.
    bool IsSamePacket(const Packet *p) const
    {
        return p->PacketNo == packet.PacketNo && p->hostSub.IPAddr == packet.hostSub.IPAddr &&
            p->hostSub.PortNo == packet.hostSub.PortNo;
    }

    uint32_t Capability() const { return capability; }
    const Packet &GetPacket() const { return packet; }
    // The offered entries still to fetch; the receiving side takes them off.
    FileList &Files() { return files; }
    const FileList &Files() const { return files; }
    // Offered entries the descriptor left out, with their names and reasons.
    int RefusedFiles() const { return refusedFiles; }
    const std::vector<RefusedEntry> &RefusedEntries() const { return refusedEntries; }
    // Tells the sender the files never fetched are not wanted (CMD_RELEASE_FILES).
    void ReleaseFiles();

private:
    friend class Inbox;
    void CopyPacket(const Packet *src);
    void SendAutoReply();
    void WriteLog();
    void SendReadNotice();
    void ReadTimerTick();
    void EndReadNotice();

    MsgMng *msgMng;
    HostList *hostList;
    Cfg *cfg;
    LogMng *logMng;
    Clock *clock;
    Inbox *inbox = nullptr;
    Listener *listener = nullptr;
    struct Link : TListNode {
        IncomingMessage *owner;
    } link;  // in the inbox
    Packet packet;
    bool decrypted = true;
    bool opened = false;
    uint32_t capability = 0;
    FileList files;
    int refusedFiles = 0;
    std::vector<RefusedEntry> refusedEntries;
    char readPacket[READ_PACKET_SIZE] = {};
    int32_t readPacketNo = 0;
    int readRetryCount = 0;
    std::unique_ptr<Timer> readTimer;
};
