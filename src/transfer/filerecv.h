// SPDX-License-Identifier: GPL-3.0-or-later
// The receiving side of a file transfer: the state of one receive window's
// run, the worker thread that reads one entry from its connection, the plain
// file reader, the folder-stream reader that rebuilds a tree below the chosen
// folder, and the progress and result texts. The receive window starts and
// ends entries (msgwin/recvdlg_files.cpp); while the worker runs it alone
// touches the connection, the file and the per-entry fields, and reports back
// by posting 1136 (progress) and 1155 (FD_CLOSE) to the window.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/utils.h"
#include "protocol/msgmng.h"
#include "transfer/fileserver.h"  // the ST_* states and the header limit
#include "transfer/share.h"

class Cfg;

// A stream header is read as its first eight bytes, which give its length
// (0 and STREAM_HEADER_LIMIT or more are refused), then the rest.
constexpr int STREAM_HEADER_PREFIX = 8;
constexpr int STREAM_HEADER_LIMIT = STREAM_HEADER_MAX - 1;  // 1023

// The smallest buffer a receive run reads through; TransMax may ask for more.
constexpr uint32_t RECV_BUFFER_MIN = 256 * 1024;
// The most one receive asks for: the buffer fills in several reads and is
// written in one block. Reads of the whole buffer made the receiver slower
// (time grew with the read size; bench/transfer_bench.sh measures it).
constexpr uint32_t RECV_READ_MAX = 128 * 1024;

// The buffer of a receive run for the setting TransMax.
uint32_t RecvBufferSize(int32_t transMax);
// Benchmarks try other read sizes; 0 restores RECV_READ_MAX.
void SetRecvReadMax(uint32_t bytes);

// Why an entry failed, for the result dialog.
enum RecvFailure : int32_t {
    FAIL_NONE = 0,
    FAIL_CONNECT,  // the sender could not be reached
    FAIL_REFUSED,  // the sender closed the connection without sending anything
    FAIL_CUT,  // the connection ended before everything arrived
    FAIL_IDLE,  // nothing arrived for too long
    FAIL_HEADER,  // a folder-stream header that does not parse
    FAIL_SIZE,  // a size that is negative or no hexadecimal number
    FAIL_UNSAFE,  // a name that would leave the folder it is saved in
    FAIL_LONG_PATH,  // a path of 260 characters or more
    FAIL_TWICE,  // the same file arrived twice in one stream
    FAIL_EXISTS,  // the folder exists already
    FAIL_CREATE,  // a file or folder could not be created
    FAIL_WRITE,  // writing to the disk failed
};

struct RecvTransfer {
    // --- per entry (ResetEntry) ---
    ConnInfo *conn = nullptr;  // owned; none while no transfer runs
    FileRef file;  // the entry of the window's list being fetched
    bool isFolder = false;
    FileInfo cur;  // plain file: a copy of the entry; stream: the entry announced
    std::atomic<uint64_t> recvBytes{0};  // of the current file
    uint64_t writtenBytes = 0;  // of the current file, on disk
    uint64_t offset = 0;  // where a resumed plain file starts
    // Everything read from the connection passes through buffer: file bytes
    // gather there until they are written in large blocks; a folder stream's
    // headers are parsed out of it. [0, bufFill) holds what was read,
    // bufPos is where parsing goes on, dataStart where the current file's
    // unwritten bytes begin (recvBytes - writtenBytes of them).
    std::unique_ptr<char[]> buffer;
    uint32_t bufferSize = 0;
    uint32_t bufFill = 0;
    uint32_t bufPos = 0;
    uint32_t dataStart = 0;
    int fileHandle = -1;
    char filePath[MAX_PATH_U] = {};  // the file being written
    bool writeFailed = false;  // its data on disk is not what was received
    std::thread thread;
    std::atomic<bool> running{false};  // the worker keeps going while set
    std::atomic<bool> finished{false};  // the entry has ended and onEnd was told
    bool requestSent = false;
    int depth = 0;
    std::atomic<uint32_t> lastTick{0};  // last activity (the connection's, kept here for the worker)

    // --- per run (ResetRun) ---
    std::atomic<uint64_t> totalBytes{0};
    uint32_t startTick = 0;
    uint32_t endTick = 0;
    std::atomic<int> fileCount{0};
    std::atomic<int32_t> state{ST_ITEM};
    std::atomic<int32_t> failure{FAIL_NONE};  // the first reason of a failure
    char saveDir[MAX_PATH_U] = {};
    char curDir[MAX_PATH_U] = {};
    char header[STREAM_HEADER_MAX] = {};

    // --- context ---
    Cfg *cfg = nullptr;  // TransMax (read without a lock)
    // What the worker tells its owner, from the worker's thread: progress at
    // most once a second, and (socket, FD_CLOSE) when the entry has ended.
    std::function<void()> onProgress;
    SocketReady onEnd;
    void *boxOwner = nullptr;  // the UI's window the boxes belong to; opaque here

    // The pause gate: the worker waits here between steps while paused.
    std::mutex gateLock;
    std::condition_variable gate;
    bool paused = false;

    // A plain file that failed part-way: asked again, it goes on from its end.
    struct Partial {
        const FileInfo *entry = nullptr;
        char path[MAX_PATH_U] = {};
        uint64_t size = 0;
    } partial;

    RecvTransfer() = default;
    RecvTransfer(const RecvTransfer &) = delete;
    RecvTransfer &operator=(const RecvTransfer &) = delete;
    ~RecvTransfer();

    void ResetEntry();
    void ResetRun();
    int Socket() const { return conn ? conn->sd : -1; }
    bool Running() const { return conn != nullptr; }
};

// Reads a folder-stream header (terminated text) into cur: name (borrowed
// from header, '?' made '_'), size, attributes, and the last-write time when
// the header carries tag 0x14 (otherwise cur keeps the one it had). False
// when a field is missing, the name has 260 bytes or more or the size is no
// hexadecimal number; failure, when given, tells which.
bool ParseStreamHeader(char *header, FileInfo *cur, RecvFailure *failure = nullptr);

// Notes why the entry failed; the first reason stays.
void NoteFailure(RecvTransfer *t, RecvFailure why);

// Joins dir and name into out; false when the whole path would have 260
// bytes or more (out then holds what fits).
bool JoinReceivedPath(char *out, const char *dir, const char *name);
// name stays the last component of path and is a name a peer may give.
bool IsSafeTarget(const char *path, const char *name);

// Creates (or, for a partial file, reopens at offset) the file for cur below
// curDir (stream) or saveDir. Shows the documented boxes; false on failure.
bool OpenRecvFile(RecvTransfer *t);
// Where a plain file asked for again may go on: the size of the part a
// failed try left at the same target, when that file is still as it was
// left; else 0.
uint64_t PartialOffset(const RecvTransfer *t);
// Closes the file, with its times when asked (always in a stream, else only
// for a time of 256 or more); adds the file to the run's totals.
void CloseRecvFile(RecvTransfer *t, bool withTimes);

// One receive step of a plain file's bytes.
bool RecvFileData(RecvTransfer *t);
// One receive step of a folder stream: what arrives is parsed into headers,
// folders and file bytes as far as it goes.
bool RecvFolderStep(RecvTransfer *t);

// Starts the worker on the connection (t->running is set first); false when
// no thread could be made.
bool StartRecvWorker(RecvTransfer *t);
// Stops the worker and waits for it. A cancel also shuts the connection down
// so the worker leaves a wait at once.
void StopRecvWorker(RecvTransfer *t, bool cancel);
void PauseRecvWorker(RecvTransfer *t);
void ResumeRecvWorker(RecvTransfer *t);

// The worker waits at most passMs per pass (1000) and gives up after
// idleLimit passes without data (120). Tests shorten both.
void SetRecvWorkerPacing(int passMs, int idleLimit);

// The attachment button's text while an entry is received (code page).
int RecvProgressText(const RecvTransfer *t, char *out, int size);
// The result dialog's text for the run (code page); after a failure with a
// known reason, a last line names it (and the refused entry's name, escaped).
int RecvResultText(const RecvTransfer *t, char *out, int size);
