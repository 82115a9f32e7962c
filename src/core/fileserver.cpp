// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/fileserver.h"

#include <QObject>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include "config/cfg.h"
#include "platform/asyncsel.h"
#include "protocol/msgmng.h"
#include "protocol/packet.h"
#include "transfer/share.h"

namespace {

constexpr int kRequestMax = 259;
constexpr int kAcceptBatch = 1024;

void CloseConnSocket(ConnInfo *conn, bool *failed = nullptr)
{
    if (conn->sd < 0) return;
    AsyncSelectForget(conn->sd);
    if (close(conn->sd) != 0 && failed) *failed = true;
    conn->sd = -1;
}

int Count(TList &list)
{
    int n = 0;
    for (TListNode *node = list.First(); node; node = list.Next(node)) n++;
    return n;
}

}  // namespace

FileServer::FileServer(MsgMng *msgMng_, ShareMng *shares_, Cfg *cfg_, Clock *clock_)
    : msgMng(msgMng_), shares(shares_), cfg(cfg_), clock(clock_), reports(std::make_unique<QObject>())
{
    acceptResume = clock->MakeTimer(TIMER_ACCEPT_RESUME, false, [this] { ResumeAccept(); });
    pendingSweep = clock->MakeTimer(TIMER_PENDING_SWEEP, true, [this] { SweepPending(); });
}

FileServer::~FileServer() { Close(); }

int FileServer::PendingCount() { return Count(pendingConns); }

int FileServer::TransferCount() { return Count(sendTransfers); }

void FileServer::SocketEvent(int sd, int64_t event)
{
    int what = SelectEvent(event);
    if (SelectError(event)) {
        // A connection reset before its request: the peer is gone either way.
        if (what == FD_CLOSE)
            if (ConnInfo *conn = FindPendingConn(sd)) DropPendingConn(conn);
        return;
    }
    switch (what) {
    case FD_ACCEPT: OnAccept(); break;
    case FD_READ: OnRequest(sd); break;
    case FD_CLOSE:
        // Only sockets of this server are closed: a stale number may already
        // belong to another file or socket.
        if (!FindSendTransfer(sd))
            if (ConnInfo *conn = FindPendingConn(sd)) DropPendingConn(conn);
        break;
    default: break;
    }
}

// Takes every waiting connection, so a burst does not wait one readiness
// event per connection; a flood that outruns us still yields to the loop
// after kAcceptBatch.
void FileServer::OnAccept()
{
    for (int i = 0; i < kAcceptBatch; i++) {
        ConnInfo info;
        bool exhausted = false, drained = false;
        if (!msgMng->Accept(&info, &exhausted, &drained)) {
            // Out of descriptors: wait for some to free up instead of spinning.
            if (exhausted && !acceptResume->Active()) acceptResume->Start(ACCEPT_PAUSE_MS);
            if (exhausted || drained) return;
            continue;  // one connection that failed, not the listener
        }
        KeepPendingConn(info);
    }
}

void FileServer::KeepPendingConn(ConnInfo &info)
{
    int32_t port = 0;
    if (!shares->IsReceiverAddress(info.addr, &port) || !MakePendingRoomFor(info.addr)) {
        CloseConnSocket(&info);
        return;
    }
    info.port = port;
    info.startTick = uint32_t(clock->Now());
    pendingConns.Append(new ConnInfo(info));
    if (!pendingSweep->Active()) pendingSweep->Start(SWEEP_MS);
}

void FileServer::ResumeAccept() { msgMng->ResumeAccept(); }

// A peer that opens connections and never asks holds descriptors that other
// receivers need. At its own bound the oldest of its silent connections goes,
// so the request it makes now always gets through; at the total bound the
// new one is refused.
bool FileServer::MakePendingRoomFor(uint32_t addr)
{
    int total = 0, fromPeer = 0;
    ConnInfo *oldest = nullptr;
    for (TListNode *n = pendingConns.First(); n; n = pendingConns.Next(n)) {
        auto *conn = static_cast<ConnInfo *>(n);
        total++;
        if (conn->addr != addr) continue;
        if (!oldest) oldest = conn;  // the list is in order of arrival
        fromPeer++;
    }
    if (fromPeer >= MAX_PENDING_PER_PEER) {
        DropPendingConn(oldest);
        return true;
    }
    return total < MAX_PENDING_CONNS;
}

void FileServer::SweepPending()
{
    uint32_t now = uint32_t(clock->Now());
    for (TListNode *n = pendingConns.First(); n;) {
        auto *conn = static_cast<ConnInfo *>(n);
        n = pendingConns.Next(n);
        if (now - conn->startTick >= PENDING_WAIT_MS) DropPendingConn(conn);
    }
    if (pendingConns.IsEmpty()) pendingSweep->Stop();
}

void FileServer::OnRequest(int sd)
{
    ConnInfo *conn = FindPendingConn(sd);
    if (!conn) return;

    char request[kRequestMax + 1];
    ssize_t n = recv(sd, request, kRequestMax, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        AsyncSelectRearm(sd);  // nothing there after all: wait for it
        return;
    }
    msgMng->ConnectDone(conn);
    if (n <= 0) {
        DropPendingConn(conn);
        return;
    }
    request[n] = 0;

    char again[kRequestMax + 1];
    memcpy(again, request, size_t(n) + 1);  // AcceptRequest cuts its text
    AcceptedRequest req, busy;
    bool accepted = shares->AcceptRequest(request, conn->addr, conn->port, &req, &busy);
    // The receiver asks again for what a running transfer serves: it has
    // given that connection up (a Retry after a cut), so it ends now.
    if (!accepted && busy.file && EndRunningTransfer(busy))
        accepted = shares->AcceptRequest(again, conn->addr, conn->port, &req);
    if (!accepted) {
        DropPendingConn(conn);
        return;
    }
    StartTransfer(conn, req);
}

void FileServer::StartTransfer(ConnInfo *conn, const AcceptedRequest &req)
{
    auto *t = new SendTransfer;
    t->conn = conn;
    t->file = req.file;
    t->offset = req.offset;
    t->packetNo = req.packetNo;
    t->receiver = req.receiver;
    t->command = req.command;
    t->offeredAt = req.offeredAt;
    t->cfg = cfg;
    // Every worker ends before the server goes (EndTransfer waits for it).
    QObject *to = reports.get();
    t->onEnd = [this, to](int sd, int64_t) {
        QMetaObject::invokeMethod(
            to, [this, sd] { OnWorkerDone(sd); }, Qt::QueuedConnection);
    };
    conn->startTick = conn->lastTick = GetTickCountMs();
    conn->Unlink();
    sendTransfers.Append(t);

    if (!PrepareTransfer(t) || !StartSendWorker(t)) EndTransfer(t);
}

// A transfer ends on its own worker's report, never on an older event.
void FileServer::OnWorkerDone(int sd)
{
    if (SendTransfer *t = FindSendTransfer(sd))
        if (t->finished) EndTransfer(t);
}

// The item is looked at once more: folders go as a stream, plain files are
// opened (or, changed since the offer with FileTransOpt bit 0, count as
// fetched without any data). False ends the transfer.
bool FileServer::PrepareTransfer(SendTransfer *t)
{
    const char *path = t->file->path.c_str();
    if (!ReadItemInfo(path, &t->found)) return false;
    t->isFolder = t->found.IsFolder();
    t->state = t->isFolder || t->command == CMD_GET_DIR_FILES ? ST_ITEM : ST_SEND_DATA;
    if (t->isFolder) {
        t->searches = new DIR *[MAX_SEARCH_DEPTH]();
        return t->command == CMD_GET_DIR_FILES;
    }
    if ((cfg->FileTransOpt & 1) && t->found.st.writeTime > t->offeredAt) {
        t->state = ST_DONE;
        return false;
    }
    return OpenSendFile(path, t);
}

void FileServer::EndTransfer(SendTransfer *t)
{
    StopSendWorker(t);
    bool closeFailed = false;
    CloseConnSocket(t->conn, &closeFailed);
    if (closeFailed) t->state = ST_ERROR;
    CloseSendFile(t);
    FreeSearches(t);
    shares->SettleReceiver(t->packetNo, &t->receiver, t->file.get(), t->state == ST_DONE);
    t->Unlink();
    delete t->conn;
    delete t;
}

bool FileServer::EndRunningTransfer(const AcceptedRequest &which)
{
    for (TListNode *n = sendTransfers.First(); n; n = sendTransfers.Next(n)) {
        auto *t = static_cast<SendTransfer *>(n);
        if (t->packetNo != which.packetNo || t->file != which.file ||
            !IsSameHost(&t->receiver, &which.receiver) || t->receiver.IPAddr != which.receiver.IPAddr ||
            t->receiver.PortNo != which.receiver.PortNo)
            continue;
        // The worker leaves its wait at once on a connection shut down.
        if (t->Socket() >= 0) shutdown(t->Socket(), SHUT_RDWR);
        EndTransfer(t);
        return true;
    }
    return false;
}

void FileServer::Close()
{
    while (TListNode *node = sendTransfers.First()) EndTransfer(static_cast<SendTransfer *>(node));
    while (TListNode *node = pendingConns.First()) DropPendingConn(static_cast<ConnInfo *>(node));
    pendingSweep->Stop();
    acceptResume->Stop();
}

ConnInfo *FileServer::FindPendingConn(int sd)
{
    for (TListNode *n = pendingConns.First(); n; n = pendingConns.Next(n))
        if (static_cast<ConnInfo *>(n)->sd == sd) return static_cast<ConnInfo *>(n);
    return nullptr;
}

SendTransfer *FileServer::FindSendTransfer(int sd)
{
    for (TListNode *n = sendTransfers.First(); n; n = sendTransfers.Next(n))
        if (static_cast<SendTransfer *>(n)->Socket() == sd) return static_cast<SendTransfer *>(n);
    return nullptr;
}

void FileServer::DropPendingConn(ConnInfo *conn)
{
    conn->Unlink();
    CloseConnSocket(conn);
    delete conn;
}
