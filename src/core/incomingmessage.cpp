// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/incomingmessage.h"

#include <cstdio>
#include <cstring>

#include "config/cfg.h"
#include "config/logmng.h"
#include "core/inbox.h"
#include "crypto/msgcrypt.h"
#include "platform/codepage.h"
#include "platform/utils.h"
#include "protocol/msgmng.h"

namespace {

constexpr const char *kAutoReply = "\r\n ====自动回复(编译说明) ====\r\n  我的 PubKey 是最新的, 所以无法\r\n"
                                   "  收到你的消息.\r\n  请点刷新按钮\r\n ==============================";

}  // namespace

IncomingMessage::IncomingMessage(MsgMng *msgMng_, const Packet *src, HostList *hostList_, Cfg *cfg_,
                                 LogMng *logMng_, Clock *clock_, Inbox *inbox_)
    : msgMng(msgMng_), hostList(hostList_), cfg(cfg_), logMng(logMng_), clock(clock_)
{
    link.owner = this;
    if (inbox_) inbox_->Add(this);
    CopyPacket(src);
    opened = !(packet.Command & OPT_SEALED);
    if (packet.Command & OPT_FILEATTACH)
        files = ParseDescriptor(packet.MsgBuf + packet.ExOffset, &refusedFiles, &refusedEntries);
    if (packet.Command & OPT_ENCRYPT) {
        // In place: the body then holds the plain text; capability tells the cipher.
        decrypted = DecryptBody(cfg, packet.MsgBuf, &capability);
        if (!decrypted) {
            SendAutoReply();
            return;
        }
    }
    if (!IsLocked() || !cfg->PasswdLogCheck) WriteLog();
}

IncomingMessage::~IncomingMessage()
{
    ReleaseFiles();
    if (inbox) inbox->Remove(this);
}

// Header, body and the extension at ExOffset; whatever lies beyond them in
// the source buffer is not part of the message.
void IncomingMessage::CopyPacket(const Packet *src)
{
    packet.hostSub = src->hostSub;
    packet.Version = src->Version;
    packet.PacketNo = src->PacketNo;
    packet.Command = src->Command;
    int bodyLen = int(strnlen(src->MsgBuf, MAX_UDPBUF - 1));
    memcpy(packet.MsgBuf, src->MsgBuf, size_t(bodyLen));
    packet.MsgBuf[bodyLen] = 0;
    packet.ExOffset = bodyLen;
    int ex = src->ExOffset;
    if (ex > bodyLen && ex < MAX_UDPBUF - 1) {
        int exLen = int(strnlen(src->MsgBuf + ex, size_t(MAX_UDPBUF - 1 - ex)));
        memcpy(packet.MsgBuf + ex, src->MsgBuf + ex, size_t(exLen));
        packet.MsgBuf[ex + exLen] = 0;
        packet.ExOffset = ex;
    }
}

void IncomingMessage::SendAutoReply() { msgMng->Reply(&packet, CMD_SEND_MSG | OPT_NOLOG, Ui(kAutoReply)); }

void IncomingMessage::WriteLog()
{
    if (!logMng) return;
    LogAttachNames names;
    for (int i = 0; i < files.Count(); i++) names.push_back(files.At(i)->Name());
    logMng->WriteRecv(&packet, hostList, files.IsEmpty() ? nullptr : &names);
}

// Files never fetched are given back, so the sender can forget its offer.
void IncomingMessage::ReleaseFiles()
{
    if (files.IsEmpty()) return;
    msgMng->ReplyNumber(&packet, CMD_RELEASE_FILES, packet.PacketNo);
    files.Clear();
}

void IncomingMessage::Open()
{
    if (opened) return;
    // A locked message held back from the log is logged now.
    if (IsLocked() && cfg->PasswdLogCheck) WriteLog();
    opened = true;
    SendReadNotice();
}

void IncomingMessage::SendReadNotice()
{
    char body[16];
    snprintf(body, sizeof body, "%d", int(packet.PacketNo));
    uint32_t command = CMD_READ_MSG | (packet.Command & OPT_READCHECK);
    char buf[MAX_UDPBUF];
    int len = 0;
    readPacketNo = msgMng->MakePacket(buf, msgMng->MakePacketNo(), command, body, nullptr, &len);
    CopyBounded(readPacket, buf, READ_PACKET_SIZE);
    msgMng->SendText(packet.hostSub.IPAddr, packet.hostSub.PortNo, readPacket);
    if (!(packet.Command & OPT_READCHECK)) return;
    readTimer = clock->MakeTimer(TIMER_READ_NOTICE, true, [this] { ReadTimerTick(); });
    readTimer->Start(uint32_t(cfg->RetryMSec2));
}

// The same datagram again, 2 * RetryMax times; the tick after the last ends the wait.
void IncomingMessage::ReadTimerTick()
{
    int tries = readRetryCount++;
    if (tries < 2 * cfg->RetryMax) {
        msgMng->SendText(packet.hostSub.IPAddr, packet.hostSub.PortNo, readPacket);
        return;
    }
    EndReadNotice();
}

bool IncomingMessage::ReadAckReceived(const Packet *p, int32_t number)
{
    if (p->hostSub.IPAddr != packet.hostSub.IPAddr || p->hostSub.PortNo != packet.hostSub.PortNo ||
        number != readPacketNo)
        return false;
    if (WaitsForReadAck()) EndReadNotice();
    return true;
}

// Last: nothing of the message is touched after the listener.
void IncomingMessage::EndReadNotice()
{
    readTimer->Stop();
    if (listener) listener->ReadNoticeEnded();
}
