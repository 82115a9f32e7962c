// SPDX-License-Identifier: GPL-3.0-or-later
// The file server on the owner's thread: accepts connections from receivers
// that were offered something, reads and checks their request, hands each
// accepted transfer to a worker (transfer/fileserver) and ends it when the
// worker reports back. Nothing here waits on a peer: the request is read only
// once the socket is readable, and without blocking. Time comes from the
// clock it is given (timers 266 and 267).
#pragma once
#include <cstdint>
#include <memory>

#include "platform/clock.h"
#include "transfer/fileserver.h"

class Cfg;
class MsgMng;
class ShareMng;
class QObject;

constexpr uintptr_t TIMER_ACCEPT_RESUME = 266;  // 100 ms pause of a listener out of descriptors
constexpr uintptr_t TIMER_PENDING_SWEEP = 267;  // 1 s while connections wait for their request

class FileServer {
public:
    // Connections that have not sent their request yet: at most this many per
    // peer address (a new one closes the oldest) and in all (a new one is
    // refused), each for at most PENDING_WAIT_MS.
    static constexpr int MAX_PENDING_PER_PEER = 8;
    static constexpr int MAX_PENDING_CONNS = 64;
    static constexpr uint32_t PENDING_WAIT_MS = 8000;
    static constexpr uint32_t ACCEPT_PAUSE_MS = 100;
    static constexpr uint32_t SWEEP_MS = 1000;

    // The owner hands on the readiness of the listener and its connections
    // (the stream callback of MsgMng::AsyncSelectRegister) to SocketEvent.
    FileServer(MsgMng *msgMng, ShareMng *shares, Cfg *cfg, Clock *clock);
    // Ends every transfer (waiting for its worker) and every pending connection.
    ~FileServer();
    FileServer(const FileServer &) = delete;
    FileServer &operator=(const FileServer &) = delete;

    // A readiness report of the listener or of one of its connections (the
    // event and error as MakeSelectReply packs them).
    void SocketEvent(int sd, int64_t event);
    // Ends every transfer and closes every pending connection; to run before
    // the sockets, the shares and cfg go.
    void Close();

    // Tests and fuzzing: a connection as the listener would have handed it
    // over (sd, the peer's address); it waits for its request like any other.
    void AdoptForTest(ConnInfo info) { KeepPendingConn(info); }

    int PendingCount();
    int TransferCount();
    bool Idle() const { return pendingConns.IsEmpty() && sendTransfers.IsEmpty(); }

private:
    void OnAccept();
    void OnRequest(int sd);
    void OnWorkerDone(int sd);
    void SweepPending();
    void ResumeAccept();
    void KeepPendingConn(ConnInfo &info);
    bool MakePendingRoomFor(uint32_t addr);
    bool PrepareTransfer(SendTransfer *t);
    void StartTransfer(ConnInfo *conn, const AcceptedRequest &req);
    void EndTransfer(SendTransfer *t);
    // Ends the running transfer of that file to that receiver; false when
    // none runs.
    bool EndRunningTransfer(const AcceptedRequest &which);
    ConnInfo *FindPendingConn(int sd);
    SendTransfer *FindSendTransfer(int sd);
    void DropPendingConn(ConnInfo *conn);

    MsgMng *msgMng;
    ShareMng *shares;
    Cfg *cfg;
    Clock *clock;
    TList pendingConns;
    TList sendTransfers;
    std::unique_ptr<Timer> acceptResume;
    std::unique_ptr<Timer> pendingSweep;
    // Workers report on their own thread; this object brings it to ours and
    // drops what arrives after the server has gone.
    std::unique_ptr<QObject> reports;
};
