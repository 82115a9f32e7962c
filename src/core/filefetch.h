// SPDX-License-Identifier: GPL-3.0-or-later
// The fetching of a received message's offered files: the chosen entries one
// after another, each over a connection of its own to the sender, with its
// request and the receive worker (transfer/filerecv). The owner gives the
// callbacks that bring the connection's readiness and the worker's reports to
// its thread, hands those back (SocketEvent), and shows progress and results.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/asyncsel.h"

class Cfg;
class IncomingMessage;
class MsgMng;
struct RecvTransfer;

class FileFetch {
public:
    // What reaches the owner, on whatever thread: the worker's progress, and
    // (socket, select reply) for the connection's readiness and an entry's end.
    struct Reports {
        std::function<void()> progress;
        SocketReady socket;
        void *boxOwner = nullptr;  // the owner of the worker's boxes; opaque here
    };
    // Where an ended entry stood.
    struct Ended {
        int index;  // in the message's files
        bool singleConnection;  // the run went over this entry's connection alone
    };

    FileFetch(MsgMng *msgMng, Cfg *cfg, IncomingMessage *message);
    // Stops a running worker and closes its connection.
    ~FileFetch();
    FileFetch(const FileFetch &) = delete;
    FileFetch &operator=(const FileFetch &) = delete;

    // The receive state, made on first use; it reports through reports.
    RecvTransfer *Transfer(const Reports &reports);
    const RecvTransfer *Current() const { return t; }
    bool Running() const;
    // Turns false when the fetch goes, for code that ran a nested loop meanwhile.
    std::shared_ptr<bool> Alive() const { return alive; }

    // A new run into saveDir, then its first chosen entry.
    void BeginRun(const char *saveDir);
    // Starts the first chosen entry; false when none is chosen or its
    // connection could not be made (then it ends as a failed entry, told
    // through the socket report like any other).
    bool StartNext();
    // A report of the entry's connection or its worker: true when the entry
    // has ended and StopEntry is due.
    bool SocketEvent(int sd, int64_t event);
    // The worker paused or let go (a question is open meanwhile).
    void Pause();
    void Resume();
    // Stops the worker (cancelled: at once) and notes the time; the entry's
    // progress stays readable until CloseEntry.
    void StopEntry(bool cancelled);
    Ended CloseEntry();
    // An entry other than index is chosen.
    bool MoreChosen(int index) const;

private:
    bool ConnectSender();
    void SendRequest();
    void EndWithoutWorker();
    void CloseConnection();

    MsgMng *msgMng;
    Cfg *cfg;
    IncomingMessage *message;
    Reports reports;
    RecvTransfer *t = nullptr;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};
