// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/filefetch.h"

#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include "config/cfg.h"
#include "core/incomingmessage.h"
#include "protocol/msgmng.h"
#include "transfer/filerecv.h"

namespace {

// Fetches the chosen entries one at a time, reusing one transfer state for them. StartNext takes
// an entry and connects; the request goes out at once or when SocketEvent sees the connection
// made, and a receive worker then takes over. An entry that ends without a worker is reported
// through the same socket callback, so the owner handles both alike: SocketEvent returns true,
// then StopEntry, then CloseEntry. StopEntry must come first, because CloseEntry frees the
// connection and the buffer.
constexpr int kRequestBodySize = 80;

}  // namespace

FileFetch::FileFetch(MsgMng *msgMng_, Cfg *cfg_, IncomingMessage *message_)
    : msgMng(msgMng_), cfg(cfg_), message(message_)
{}

FileFetch::~FileFetch()
{
    *alive = false;
    if (!t) return;
    if (t->Running()) {
        // The worker has to be stopped before CloseConnection frees the connection and buffer.
        StopRecvWorker(t, true);
        CloseConnection();
    }
    delete t;
}

RecvTransfer *FileFetch::Transfer(const Reports &r)
{
    if (!t) {
        t = new RecvTransfer;
        t->cfg = cfg;
    }
    // The callbacks are replaced on each call, while the transfer state itself is kept.
    reports = r;
    t->boxOwner = r.boxOwner;
    t->onProgress = r.progress;
    t->onEnd = r.socket;
    return t;
}

bool FileFetch::Running() const { return t && t->Running(); }

// The socket is closed and forgotten by the event layer first.
void FileFetch::CloseConnection()
{
    if (t->conn && t->conn->sd >= 0) {
        AsyncSelectForget(t->conn->sd);
        close(t->conn->sd);
    }
    delete t->conn;
    t->conn = nullptr;
    t->buffer.reset();
}

void FileFetch::BeginRun(const char *saveDir)
{
    t->ResetRun();
    CopyBounded(t->saveDir, saveDir, MAX_PATH_U);
}

bool FileFetch::StartNext()
{
    FileList &files = message->Files();
    int index = -1;
    // Nothing here clears the chosen mark, so the same entry is found again until the mark is
    // taken off elsewhere.
    for (int i = 0; i < files.Count() && index < 0; i++)
        if (files.At(i)->chosen) index = i;
    if (index < 0) return false;

    t->ResetEntry();
    t->conn = new ConnInfo;
    t->file = files.Ref(index);
    t->isFolder = t->file->IsFolder();
    t->state = t->isFolder ? ST_ITEM : ST_SEND_DATA;
    if (t->isFolder) CopyBounded(t->curDir, t->saveDir, MAX_PATH_U);
    if (!ConnectSender()) {
        // Reported like any failed entry, so a run never ends unseen.
        t->state = ST_ERROR;
        NoteFailure(t, FAIL_CONNECT);
        EndWithoutWorker();
        return false;
    }
    return true;
}

bool FileFetch::ConnectSender()
{
    const Packet &packet = message->GetPacket();
    t->conn->addr = packet.hostSub.IPAddr;
    t->conn->port = packet.hostSub.PortNo;
    if (!msgMng->Connect(t->conn, reports.socket)) {
        t->conn->sd = -1;
        return false;
    }
    // A connection made at once is served here; otherwise SocketEvent sends the request on
    // FD_CONNECT.
    if (t->conn->complete) SendRequest();
    return true;
}

void FileFetch::SendRequest()
{
    if (t->requestSent) return;
    t->requestSent = true;
    const FileInfo *entry = t->file.get();
    // Needed before the body is built, which carries the offset in hex: packet 10, file 1 and
    // offset 4096 give "a:1:1000:". The byte counts below start from it too.
    if (!t->isFolder) t->offset = PartialOffset(t);

    const unsigned packetNo = unsigned(message->GetPacket().PacketNo);
    char body[kRequestBodySize];
    if (t->isFolder)
        snprintf(body, sizeof body, "%x:%x:", packetNo, unsigned(entry->fileId));
    else
        snprintf(body, sizeof body, "%x:%x:%llx:", packetNo, unsigned(entry->fileId),
                 static_cast<unsigned long long>(t->offset));
    auto request = std::make_unique<char[]>(MAX_UDPBUF);
    int len = 0;
    msgMng->MakePacket(request.get(), msgMng->MakePacketNo(),
                       t->isFolder ? CMD_GET_DIR_FILES : CMD_GET_FILE_DATA, body, nullptr, &len);
    msgMng->ConnectDone(t->conn);
    size_t textLen = strlen(request.get());
    // A request sent only in part counts as a failure as well; the rest is not sent later.
    if (send(t->Socket(), request.get(), textLen, MSG_NOSIGNAL) != ssize_t(textLen)) {
        t->state = ST_ERROR;
        NoteFailure(t, FAIL_CUT);
        EndWithoutWorker();
        return;
    }

    uint32_t now = GetTickCountMs();
    t->conn->startTick = t->conn->lastTick = now;
    t->lastTick = now;
    // Set by the first request of a run and kept for later entries, which lets CloseEntry tell
    // whether the run used one connection.
    if (t->startTick == 0) t->startTick = now;
    if (!t->isFolder) {
        t->cur = *entry;
        t->recvBytes = t->offset;
        t->writtenBytes = t->offset;
    }
    t->bufferSize = RecvBufferSize(cfg->TransMax);
    t->buffer = std::make_unique<char[]>(t->bufferSize);

    // An empty file has no data to wait for, so it is opened and closed right here without a
    // worker.
    if (!t->isFolder && t->cur.size == 0) {
        if (OpenRecvFile(t)) {
            CloseRecvFile(t, true);
            t->state = ST_DONE;
        } else {
            t->state = ST_ERROR;
        }
        EndWithoutWorker();
        return;
    }
    if (!StartRecvWorker(t)) {
        t->state = ST_ERROR;
        EndWithoutWorker();
    }
}

// The entry is over without a worker: it ends like one a worker finished.
void FileFetch::EndWithoutWorker()
{
    // Must be set before the report, since SocketEvent takes FD_CLOSE as the end only once
    // finished is true.
    t->finished = true;
    if (reports.socket) reports.socket(t->Socket(), MakeSelectReply(FD_CLOSE, 0));
}

// An event for another socket is an old one.
bool FileFetch::SocketEvent(int sd, int64_t event)
{
    if (!t || !t->Running() || sd != t->Socket()) return false;
    int what = SelectEvent(event), error = SelectError(event);
    if (!t->requestSent) {
        if (what == FD_CONNECT && !error) {
            SendRequest();
            // False even when the request failed: EndWithoutWorker has then reported the end, and
            // that report brings the true.
            return false;
        }
        if (what != FD_CONNECT && what != FD_CLOSE) return false;
        // Refused, unreachable, or closed before the request: a failed entry at once.
        t->state = ST_ERROR;
        NoteFailure(t, FAIL_CONNECT);
        t->finished = true;
        return true;
    }
    return what == FD_CLOSE && !error && t->finished;
}

void FileFetch::Pause() { PauseRecvWorker(t); }

void FileFetch::Resume() { ResumeRecvWorker(t); }

void FileFetch::StopEntry(bool cancelled)
{
    StopRecvWorker(t, cancelled);
    uint32_t now = GetTickCountMs();
    t->conn->lastTick = now;
    t->lastTick = now;
    t->endTick = now;
    if (t->startTick == 0) t->startTick = now;  // no request ever went out
}

FileFetch::Ended FileFetch::CloseEntry()
{
    // Read before CloseConnection deletes conn. With a run begun at tick 1000, an entry whose
    // connection started at 5000 gives false.
    Ended ended{message->Files().IndexOf(t->file.get()), t->startTick == t->conn->startTick};
    CloseConnection();
    return ended;
}

bool FileFetch::MoreChosen(int index) const
{
    const FileList &files = message->Files();
    // The entry at index is passed over because it may still carry its mark.
    for (int i = 0; i < files.Count(); i++)
        if (i != index && files.At(i)->chosen) return true;
    return false;
}
