// SPDX-License-Identifier: GPL-3.0-or-later
// The receiving side of a file transfer: the worker, the plain-file reader,
// the folder-stream reader, and the progress and result texts.
#include "transfer/filerecv.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/cfg.h"
#include "platform/logcat.h"
#include "platform/asyncsel.h"
#include "platform/codepage.h"
#include "platform/displaysafe.h"
#include "platform/fsys.h"
#include "platform/report.h"

namespace {

constexpr uint32_t kTagWriteTime = 0x14;
constexpr int32_t kPlainTimeMin = 256;  // below this a plain file keeps its own time
constexpr uint32_t kProgressMs = 1000;  // at most one progress post a second from the data path

std::atomic<int> g_passMs{1000};
std::atomic<int> g_idleLimit{120};
std::atomic<uint32_t> g_readMax{RECV_READ_MAX};
thread_local bool tls_onWorker = false;

std::string Sys(const char *local) { return ToUtf8(local); }

// ---------------------------------------------------------------------------
// Boxes.

struct BoxWait {
    std::mutex lock;
    std::condition_variable cv;
    bool done = false;
};

// A box owned by the transfer's window. On the worker it is shown by the main
// thread; the worker waits for the answer, but never past a stop, so a main
// thread waiting for the worker's end never waits on a box the worker waits on.
void TransferBox(RecvTransfer *t, const std::string &text, const std::string &caption)
{
    qCWarning(lcTransfer, "%s", ToUtf8(text).c_str());
    QCoreApplication *app = QCoreApplication::instance();
    if (!tls_onWorker || !app) {
        Report(t->boxOwner, text.c_str(), caption.c_str(), MB_OK);
        return;
    }
    auto wait = std::make_shared<BoxWait>();
    void *owner = t->boxOwner;
    QMetaObject::invokeMethod(
        app,
        [wait, owner, text, caption] {
            Report(owner, text.c_str(), caption.c_str(), MB_OK);
            std::lock_guard<std::mutex> guard(wait->lock);
            wait->done = true;
            wait->cv.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock<std::mutex> lock(wait->lock);
    while (!wait->done && t->running) wait->cv.wait_for(lock, std::chrono::milliseconds(50));
}

void PathBox(RecvTransfer *t, const std::string &path, const char *captionUtf8)
{
    TransferBox(t, path, Ui(captionUtf8));
}

bool Fail(RecvTransfer *t, RecvFailure why)
{
    NoteFailure(t, why);
    return false;
}

// ---------------------------------------------------------------------------
// Paths.

// The full text of dir joined with name, whatever its length (for the box).
std::string Joined(const char *dir, const char *name)
{
    std::string s = dir ? dir : "";
    if (!s.empty() && s.back() != '/') s += '/';
    return s + (name ? name : "");
}

// The documented path checks with their boxes: too long, or a name that
// would not stay the last component of the path. True when path may be used.
bool CheckTarget(RecvTransfer *t, const char *dir, const char *name, char *path)
{
    if (!JoinReceivedPath(path, dir, name)) {
        PathBox(t, Joined(dir, name), "路径名太长!");
        return Fail(t, FAIL_LONG_PATH);
    }
    if (!IsSafeTarget(path, name)) {
        PathBox(t, path, "不安全的路径!");
        return Fail(t, FAIL_UNSAFE);
    }
    return true;
}

const char *TargetDir(const RecvTransfer *t) { return t->isFolder ? t->curDir : t->saveDir; }

uint32_t Hex32(const char *text)
{
    unsigned long long v = strtoull(text, nullptr, 16);
    return v > 0xffffffffULL ? 0xffffffffU : uint32_t(v);
}

// "::" becomes ';' in place.
void CollapseDoubleColons(char *text)
{
    char *out = text;
    for (const char *p = text; *p; p++) {
        if (p[0] == ':' && p[1] == ':') {
            *out++ = ';';
            p++;
        } else {
            *out++ = *p;
        }
    }
    *out = 0;
}

// ---------------------------------------------------------------------------
// Files.

void TellProgress(RecvTransfer *t)
{
    if (t->onProgress) t->onProgress();
}

// Writes the current file's bytes waiting in the buffer; false on an error
// or when the disk takes no more. writtenBytes counts what reached the file.
bool WritePending(RecvTransfer *t)
{
    const char *p = t->buffer.get() + t->dataStart;
    uint64_t count = t->recvBytes - t->writtenBytes;
    while (count > 0) {
        ssize_t n = write(t->fileHandle, p, size_t(count));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        count -= uint64_t(n);
        t->writtenBytes += uint64_t(n);
        t->dataStart += uint32_t(n);
    }
    return true;
}

bool WriteOrFail(RecvTransfer *t)
{
    if (WritePending(t)) return true;
    t->writeFailed = true;
    TransferBox(t, Ui("无法写入文件!"), Ui("提示"));
    return Fail(t, FAIL_WRITE);
}

// In a stream every file is new: its folder was just made, so an existing
// one arrived earlier in the same stream and is never overwritten. It gets
// its read-only bit from its mode; the descriptor stays writable.
int CreateStreamFile(RecvTransfer *t, const char *path)
{
    mode_t mode = (t->cur.attrs & ATTR_READONLY) ? 0444 : 0666;
    int fd = open(Sys(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) NoteFailure(t, errno == EEXIST ? FAIL_TWICE : FAIL_CREATE);
    return fd;
}

int OpenPlainFile(RecvTransfer *t, const char *path)
{
    bool resume = t->offset > 0;
    int fd = open(Sys(path).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (resume ? 0 : O_TRUNC), 0666);
    if (fd < 0) return Fail(t, FAIL_CREATE), -1;
    if (resume && (ftruncate(fd, off_t(t->offset)) != 0 || lseek(fd, off_t(t->offset), SEEK_SET) < 0)) {
        close(fd);
        return Fail(t, FAIL_CREATE), -1;
    }
    if (t->cur.attrs & ATTR_READONLY) SetReadOnly(path);
    return fd;
}

bool OpenFileAt(RecvTransfer *t, const char *path)
{
    int fd = t->isFolder ? CreateStreamFile(t, path) : OpenPlainFile(t, path);
    if (fd < 0) return false;
    t->fileHandle = fd;
    CopyBounded(t->filePath, path, MAX_PATH_U);
    t->writeFailed = false;
    return true;
}

// A plain file left part-way is remembered so that asking for it again can go
// on from its end; a finished one is forgotten.
void NotePartial(RecvTransfer *t, bool complete)
{
    if (t->isFolder || !t->file) return;
    RecvTransfer::Partial &p = t->partial;
    if (complete || t->writtenBytes == 0) {
        if (p.entry == t->file.get()) p = {};
        return;
    }
    p.entry = t->file.get();
    CopyBounded(p.path, t->filePath, MAX_PATH_U);
    p.size = t->writtenBytes;
}

// ---------------------------------------------------------------------------
// The folder stream.

bool EnterFolder(RecvTransfer *t)
{
    const char *name = t->depth == 0 ? t->file->Name() : t->cur.Name();
    char path[MAX_PATH_U];
    if (!JoinReceivedPath(path, t->curDir, name)) {
        PathBox(t, Joined(t->curDir, name), "路径名太长!");
        return Fail(t, FAIL_LONG_PATH);
    }
    if (!IsSafeTarget(path, name)) return Fail(t, FAIL_UNSAFE);
    // Created anew: an existing folder (or anything else by that name) fails.
    if (mkdir(Sys(path).c_str(), 0777) != 0)
        return Fail(t, errno == EEXIST ? (t->depth == 0 ? FAIL_EXISTS : FAIL_TWICE) : FAIL_CREATE);
    CopyBounded(t->curDir, path, MAX_PATH_U);
    t->depth++;
    t->state = ST_SEND_HEADER;
    return true;
}

bool LeaveFolder(RecvTransfer *t)
{
    // Nothing is open at depth 0: the chosen folder itself is never touched.
    if (t->depth <= 0) return Fail(t, FAIL_HEADER);
    if (t->cur.writeTime != 0) SetFileTimes(t->curDir, 0, UnixToFileTime(t->cur.writeTime));
    if (t->cur.attrs & ATTR_READONLY) SetReadOnly(t->curDir);
    t->depth--;
    if (t->depth <= 0) {
        t->state = ST_DONE;
        return true;
    }
    t->state = ST_SEND_HEADER;
    return DirectoryPart(t->curDir, t->curDir) || Fail(t, FAIL_HEADER);
}

bool AnnounceFile(RecvTransfer *t)
{
    if (t->depth <= 0) return Fail(t, FAIL_HEADER);  // a file outside any folder
    char path[MAX_PATH_U];
    if (!CheckTarget(t, t->curDir, t->cur.Name(), path)) return false;
    if (t->cur.size > 0) {
        t->state = ST_SEND_DATA;
        t->dataStart = t->bufPos;
        return true;
    }
    // Empty: made at once; one that cannot be made does not stop the stream,
    // but one that arrived before does.
    if (OpenFileAt(t, path))
        CloseRecvFile(t, true);
    else if (t->failure == FAIL_TWICE)
        return false;
    else
        t->failure = FAIL_NONE;
    t->state = ST_SEND_HEADER;
    return true;
}

// One header out of the buffer: 1 taken, 0 not all there yet, -1 failed.
int TakeHeader(RecvTransfer *t)
{
    uint32_t avail = t->bufFill - t->bufPos;
    if (avail < uint32_t(STREAM_HEADER_PREFIX)) return 0;
    const char *at = t->buffer.get() + t->bufPos;
    char prefix[STREAM_HEADER_PREFIX + 1];
    memcpy(prefix, at, STREAM_HEADER_PREFIX);
    prefix[STREAM_HEADER_PREFIX] = 0;
    unsigned long len = strtoul(prefix, nullptr, 16);
    if (len == 0 || len >= unsigned(STREAM_HEADER_LIMIT)) return Fail(t, FAIL_HEADER), -1;
    if (avail < len) return 0;
    memcpy(t->header, at, len);
    t->header[len] = 0;
    t->bufPos += uint32_t(len);
    RecvFailure why = FAIL_HEADER;
    if (!ParseStreamHeader(t->header, &t->cur, &why)) return Fail(t, why), -1;
    bool ok;
    switch (t->cur.Kind()) {
    case KIND_DIR: ok = EnterFolder(t); break;
    case KIND_UP: ok = LeaveFolder(t); break;
    default: ok = AnnounceFile(t); break;
    }
    return ok ? 1 : -1;
}

void PostProgress(RecvTransfer *t)
{
    uint32_t now = GetTickCountMs();
    if (now - t->lastTick >= kProgressMs) {
        t->lastTick = now;
        TellProgress(t);
    }
}

// The current file's bytes in the buffer: written once the file is complete
// or the buffer is full of them. False on failure; done tells whether the
// file is complete.
bool TakeStreamData(RecvTransfer *t, bool *done)
{
    uint64_t take = std::min<uint64_t>(t->bufFill - t->bufPos, t->cur.size - t->recvBytes);
    *done = false;
    if (take == 0) return true;
    if (t->fileHandle < 0 && !OpenRecvFile(t)) return false;
    t->bufPos += uint32_t(take);
    t->recvBytes += take;
    PostProgress(t);
    if (t->recvBytes == t->cur.size) {
        if (!WriteOrFail(t)) return false;
        CloseRecvFile(t, true);
        t->state = ST_SEND_HEADER;
        *done = true;
        return true;
    }
    return t->bufFill < t->bufferSize || WriteOrFail(t);
}

// What the buffer still needs moves to its front, making room behind it.
void CompactBuffer(RecvTransfer *t)
{
    uint32_t keep = t->state == ST_SEND_DATA ? t->dataStart : t->bufPos;
    if (keep == 0) return;
    memmove(t->buffer.get(), t->buffer.get() + keep, t->bufFill - keep);
    t->bufFill -= keep;
    t->bufPos -= keep;
    t->dataStart = t->state == ST_SEND_DATA ? 0 : t->bufPos;
}

// Parses n more bytes of the stream as far as they go.
bool TakeStream(RecvTransfer *t, uint32_t n)
{
    t->bufFill += n;
    bool ok = true;
    while (ok && t->state != ST_DONE) {
        if (t->state == ST_SEND_DATA) {
            bool done = false;
            ok = TakeStreamData(t, &done);
            if (!done) break;
        } else if (t->state == ST_ITEM || t->state == ST_SEND_HEADER) {
            int r = TakeHeader(t);
            if (r == 0) break;
            ok = r > 0;
        } else {
            ok = Fail(t, FAIL_HEADER);
        }
    }
    if (ok) CompactBuffer(t);
    return ok;
}

// n more bytes of a plain file: written once it is complete or a read's
// worth has gathered, so that the bytes go out while they are still in the
// CPU's cache (filling the whole buffer first cost a third more CPU).
bool TakeFileData(RecvTransfer *t, uint32_t n)
{
    if (t->fileHandle < 0 && !OpenRecvFile(t)) return false;
    t->recvBytes += n;
    uint64_t filled = t->recvBytes - t->writtenBytes;
    if (t->recvBytes == t->cur.size || filled >= std::min<uint64_t>(t->bufferSize, g_readMax)) {
        if (!WriteOrFail(t)) return false;
        t->dataStart = 0;
    }
    PostProgress(t);
    if (t->recvBytes == t->cur.size) t->state = ST_DONE;
    return true;
}

constexpr ssize_t kTimedOut = -2;

// One receive into the free part of the buffer; a plain file never reads
// past its end. The bytes, 0 at the end of the connection, -1 on an error,
// kTimedOut when the socket's receive time-out passed.
ssize_t RecvSome(RecvTransfer *t)
{
    if (!t->buffer) return -1;
    uint64_t at = t->isFolder ? t->bufFill : t->recvBytes - t->writtenBytes;
    uint64_t want = t->bufferSize - at;
    if (!t->isFolder) want = std::min<uint64_t>(want, t->cur.size - t->recvBytes);
    if (want == 0) return -1;
    want = std::min<uint64_t>(want, g_readMax);
    ssize_t n = recv(t->Socket(), t->buffer.get() + at, size_t(want), 0);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? kTimedOut : -1;
    return n;
}

bool TakeReceived(RecvTransfer *t, uint32_t n) { return t->isFolder ? TakeStream(t, n) : TakeFileData(t, n); }

// The connection ended (n is 0) or failed before the entry was complete.
bool EndedEarly(RecvTransfer *t)
{
    bool nothing = t->isFolder ? t->state == ST_ITEM && t->bufFill == 0 : t->recvBytes == t->offset;
    return Fail(t, nothing ? FAIL_REFUSED : FAIL_CUT);
}

bool RecvStep(RecvTransfer *t)
{
    ssize_t n = RecvSome(t);
    if (n <= 0) return EndedEarly(t);
    return TakeReceived(t, uint32_t(n));
}

// ---------------------------------------------------------------------------
// The worker.

bool PassGate(RecvTransfer *t)
{
    std::unique_lock<std::mutex> lock(t->gateLock);
    t->gate.wait(lock, [t] { return !t->paused || !t->running; });
    return t->running;
}

const char *PeerText(const RecvTransfer *t, char (&out)[INET_ADDRSTRLEN])
{
    in_addr a{t->conn ? t->conn->addr : 0};
    return inet_ntop(AF_INET, &a, out, sizeof out) ? out : "?";
}

// The start and the end of each entry fetched: peer, size, time, result.
void LogRecvStart(const RecvTransfer *t)
{
    char peer[INET_ADDRSTRLEN];
    if (t->isFolder)
        qCInfo(lcTransfer, "receiving a folder from %s", PeerText(t, peer));
    else
        qCInfo(lcTransfer, "receiving a file of %llu bytes from offset %llu from %s",
               (unsigned long long)t->cur.size, (unsigned long long)t->offset, PeerText(t, peer));
}

void LogRecvEnd(const RecvTransfer *t, uint32_t startTick)
{
    char peer[INET_ADDRSTRLEN];
    qCInfo(lcTransfer, "receiving from %s ended: %s (reason %d), %llu bytes in %d files so far, after %u ms",
           PeerText(t, peer), t->state == ST_DONE ? "done" : "failed", int(t->failure),
           (unsigned long long)t->totalBytes, int(t->fileCount), GetTickCountMs() - startTick);
}

// Each pass waits in the receive itself, up to the pass time: no poll
// before every read.
void RecvWorker(RecvTransfer *t)
{
    tls_onWorker = true;
    const uint32_t startTick = GetTickCountMs();
    LogRecvStart(t);
    const int sd = t->Socket();
    const int passMs = g_passMs, idleLimit = g_idleLimit;
    timeval pass{passMs / 1000, (passMs % 1000) * 1000};
    setsockopt(sd, SOL_SOCKET, SO_RCVTIMEO, &pass, sizeof pass);
    int idle = 0;
    while (t->running) {
        if (!PassGate(t)) break;
        ssize_t n = RecvSome(t);
        if (n == kTimedOut) {
            t->lastTick = GetTickCountMs();
            TellProgress(t);
            if (++idle >= idleLimit) {
                NoteFailure(t, FAIL_IDLE);
                break;
            }
            continue;
        }
        if (n <= 0) {
            if (t->running) EndedEarly(t);
            break;
        }
        idle = 0;
        // Paused while it waited: what arrived is taken only once resumed.
        if (!PassGate(t)) break;
        if (!TakeReceived(t, uint32_t(n)) || t->state == ST_DONE) break;
    }
    CloseRecvFile(t, t->state == ST_DONE);
    if (t->state != ST_DONE) t->state = ST_ERROR;
    LogRecvEnd(t, startTick);
    t->finished = true;
    if (t->onEnd) t->onEnd(sd, MakeSelectReply(FD_CLOSE, 0));
}

int SizeOf(char *out, uint64_t bytes) { return SizeText(out, int64_t(bytes), 0); }

}  // namespace

// ---------------------------------------------------------------------------

RecvTransfer::~RecvTransfer()
{
    if (thread.joinable()) StopRecvWorker(this, true);
    if (fileHandle >= 0) close(fileHandle);
}

void RecvTransfer::ResetEntry()
{
    conn = nullptr;
    file.reset();
    isFolder = false;
    cur = FileInfo{};
    recvBytes = 0;
    writtenBytes = 0;
    offset = 0;
    buffer.reset();
    bufferSize = 0;
    bufFill = bufPos = dataStart = 0;
    fileHandle = -1;
    filePath[0] = 0;
    writeFailed = false;
    running = false;
    finished = false;
    requestSent = false;
    depth = 0;
    lastTick = 0;
    std::lock_guard<std::mutex> guard(gateLock);
    paused = false;
}

void RecvTransfer::ResetRun()
{
    ResetEntry();
    totalBytes = 0;
    startTick = 0;
    endTick = 0;
    fileCount = 0;
    state = ST_ITEM;
    failure = FAIL_NONE;
    saveDir[0] = 0;
    curDir[0] = 0;
    header[0] = 0;
}

void NoteFailure(RecvTransfer *t, RecvFailure why)
{
    int32_t none = FAIL_NONE;
    t->failure.compare_exchange_strong(none, why);
}

bool ParseStreamHeader(char *header, FileInfo *cur, RecvFailure *failure)
{
    CollapseDoubleColons(header);
    char *state = nullptr;
    char *len = NextToken(header, ':', &state);
    char *name = NextToken(nullptr, ':', &state);
    char *size = NextToken(nullptr, ':', &state);
    char *attrs = NextToken(nullptr, ':', &state);
    if (!len || !name || !size || !attrs || strlen(name) >= size_t(MAX_PATH_U)) return false;
    cur->path.clear();
    cur->entryName = name;  // the result names the entry a failure stopped at
    if (!IsReceivableSize(size)) {
        if (failure) *failure = FAIL_SIZE;
        return false;
    }
    for (char *p = name; *p; p++)
        if (*p == '?') *p = '_';
    cur->size = uint64_t(HexToInt64(size));
    cur->attrs = Hex32(attrs);
    while (char *field = NextToken(nullptr, ':', &state)) {
        char *eq = strchr(field, '=');
        if (!eq) continue;
        *eq = 0;
        if (Hex32(field) == kTagWriteTime) cur->writeTime = int32_t(Hex32(eq + 1));
    }
    return true;
}

bool JoinReceivedPath(char *out, const char *dir, const char *name)
{
    size_t dirLen = dir ? strlen(dir) : 0;
    size_t sep = dirLen > 0 && dir[dirLen - 1] != '/' ? 1 : 0;
    size_t total = dirLen + sep + (name ? strlen(name) : 0);
    JoinPath(out, dir, name);
    return total < size_t(MAX_PATH_U);
}

bool IsSafeTarget(const char *path, const char *name)
{
    return name && IsSafeReceivedName(name) && IsSameFileName(path, name);
}

bool OpenRecvFile(RecvTransfer *t)
{
    char path[MAX_PATH_U];
    if (!CheckTarget(t, TargetDir(t), t->cur.Name(), path)) return false;
    if (OpenFileAt(t, path)) return true;
    if (!t->isFolder) TransferBox(t, Ui("无法建立文件!"), path);
    return false;
}

uint64_t PartialOffset(const RecvTransfer *t)
{
    const RecvTransfer::Partial &p = t->partial;
    if (t->isFolder || !t->file || p.entry != t->file.get() || p.size == 0 || p.size >= t->file->size)
        return 0;
    char path[MAX_PATH_U];
    if (!JoinReceivedPath(path, t->saveDir, t->file->Name()) || strcmp(path, p.path) != 0) return 0;
    FileStat st;
    if (!GetFileStat(path, &st) || AttrKind(st.attrs) != KIND_FILE || st.size != p.size) return 0;
    if (access(Sys(path).c_str(), W_OK) != 0) return 0;
    return p.size;
}

void CloseRecvFile(RecvTransfer *t, bool withTimes)
{
    if (t->fileHandle < 0) return;
    // What arrived is kept: a file cut off holds every byte received.
    if (!withTimes && !t->writeFailed) WritePending(t);
    if (withTimes && (t->isFolder || t->cur.writeTime >= kPlainTimeMin)) {
        uint64_t ft = UnixToFileTime(t->cur.writeTime);
        SetFileTimesFd(t->fileHandle, ft, ft);
    }
    close(t->fileHandle);
    t->fileHandle = -1;
    NotePartial(t, withTimes);
    t->totalBytes += t->recvBytes - t->offset;
    t->fileCount++;
    t->recvBytes = 0;
    t->writtenBytes = 0;
    t->offset = 0;
}

bool RecvFileData(RecvTransfer *t) { return !t->isFolder && RecvStep(t); }

bool RecvFolderStep(RecvTransfer *t) { return t->isFolder && RecvStep(t); }

bool StartRecvWorker(RecvTransfer *t)
{
    t->finished = false;
    t->running = true;
    try {
        t->thread = std::thread(RecvWorker, t);
    } catch (const std::system_error &) {
        t->running = false;
        return false;
    }
    return true;
}

void StopRecvWorker(RecvTransfer *t, bool cancel)
{
    {
        std::lock_guard<std::mutex> guard(t->gateLock);
        t->running = false;
    }
    t->gate.notify_all();
    if (!t->thread.joinable()) return;
    if (cancel && t->Socket() >= 0) shutdown(t->Socket(), SHUT_RDWR);
    t->thread.join();
}

void PauseRecvWorker(RecvTransfer *t)
{
    std::lock_guard<std::mutex> guard(t->gateLock);
    t->paused = true;
}

void ResumeRecvWorker(RecvTransfer *t)
{
    {
        std::lock_guard<std::mutex> guard(t->gateLock);
        t->paused = false;
    }
    t->gate.notify_all();
}

uint32_t RecvBufferSize(int32_t transMax)
{
    return std::max(transMax > 0 ? uint32_t(transMax) : 0u, RECV_BUFFER_MIN);
}

void SetRecvReadMax(uint32_t bytes) { g_readMax = bytes ? bytes : RECV_READ_MAX; }

void SetRecvWorkerPacing(int passMs, int idleLimit)
{
    g_passMs = passMs > 0 ? passMs : 1000;
    g_idleLimit = idleLimit > 0 ? idleLimit : 120;
}

int RecvProgressText(const RecvTransfer *t, char *out, int size)
{
    char done[32], total[32], speed[32];
    if (!t->isFolder) {
        uint32_t elapsed = t->lastTick - (t->conn ? t->conn->startTick : t->lastTick.load());
        if (elapsed == 0) elapsed = 10;
        uint64_t fileSize = t->cur.size;
        uint64_t got = t->state == ST_DONE ? fileSize : t->recvBytes.load();
        int len = SizeOf(done, got);
        done[len >= 2 ? len - 2 : 0] = 0;  // the unit goes once, after the total
        SizeOf(total, fileSize);
        SizeOf(speed, got * 1000 / elapsed);
        int percent = int(got * 100 / (fileSize ? fileSize : 1));
        return snprintf(out, size_t(size), " %s/%s %s/s (%d%%)", done, total, speed, percent);
    }
    uint32_t elapsed = t->lastTick - t->startTick;
    if (elapsed == 0) elapsed = 1;
    uint64_t bytes = t->totalBytes + t->recvBytes;
    SizeOf(total, bytes);
    SizeOf(speed, bytes * 1000 / elapsed);
    return snprintf(out, size_t(size), Ui(" 总计 %s/%d 个文件 (%s/s)"), total, t->fileCount.load(), speed);
}

namespace {

// The entry a refusal of its name or size stopped at, escaped, in
// brackets; "" for other failures.
std::string RefusedName(const RecvTransfer *t)
{
    if (t->failure != FAIL_UNSAFE && t->failure != FAIL_SIZE) return {};
    const char *name = t->cur.Name();
    if (!*name) return {};
    return " (" + ToLocal(DisplaySafe(ToUtf8(name), PeerText::OneLine)) + ")";
}

}  // namespace

const char *FailureText(int32_t why)
{
    switch (why) {
    case FAIL_CONNECT: return "无法连接发送方";
    case FAIL_REFUSED: return "发送方拒绝了请求";
    case FAIL_CUT: return "连接中断";
    case FAIL_IDLE: return "长时间未收到数据";
    case FAIL_HEADER: return "文件头错误";
    case FAIL_SIZE: return "文件大小无效";
    case FAIL_UNSAFE: return "不安全的文件名";
    case FAIL_LONG_PATH: return "路径名太长";
    case FAIL_TWICE: return "同一文件收到两次";
    case FAIL_EXISTS: return "文件夹已存在";
    case FAIL_CREATE: return "无法建立文件";
    case FAIL_WRITE: return "无法写入文件";
    default: return nullptr;
    }
}

int RecvResultText(const RecvTransfer *t, char *out, int size)
{
    uint32_t elapsed = t->endTick - t->startTick;
    uint64_t bytes = t->totalBytes;
    char total[32], speed[32];
    SizeOf(total, bytes);
    SizeOf(speed, bytes * 1000 / (elapsed ? elapsed : 1));
    std::string text =
        std::string(Ui("\r\n总计: ")) + total + " (" + speed + "/s)\r\n" + std::to_string(elapsed / 1000);
    if (elapsed / 1000 < 20) {
        char hundredths[8];
        snprintf(hundredths, sizeof hundredths, ".%02u", (elapsed % 1000) / 10);
        text += hundredths;
    }
    text += Ui(" 秒   ");
    if (t->fileCount > 1 || t->isFolder) {
        char count[64];
        snprintf(count, sizeof count, Ui("%d 个文件"), t->fileCount.load());
        text += count;
    } else if (t->file) {
        text += t->file->Name();
    }
    if (t->state != ST_DONE)
        if (const char *why = FailureText(t->failure))
            text += std::string(Ui("\r\n原因: ")) + Ui(why) + RefusedName(t);
    return snprintf(out, size_t(size), "%s", text.c_str());
}
