// The receiving side of a file transfer: the worker, the plain-file reader,
// the folder-stream reader, and the progress and result texts.
#include "transfer/filerecv.h"

#include <QCoreApplication>
#include <QMetaObject>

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
#include "framework/tapp.h"
#include "platform/asyncsel.h"
#include "platform/codepage.h"
#include "platform/fsys.h"
#include "platform/msgbox.h"

namespace {

constexpr uint32_t kTagWriteTime = 0x14;
constexpr int32_t kPlainTimeMin = 256;       // below this a plain file keeps its own time
constexpr uint32_t kProgressMs = 1000;       // at most one progress post a second from the data path

std::atomic<int> g_passMs{1000};
std::atomic<int> g_idleLimit{120};
thread_local bool tls_onWorker = false;

std::string L(const char *utf8) { return ToLocal(utf8); }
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
    QCoreApplication *app = QCoreApplication::instance();
    if (!tls_onWorker || !app) {
        MessageBoxLocal(t->notifyWnd, text.c_str(), caption.c_str(), MB_OK);
        return;
    }
    auto wait = std::make_shared<BoxWait>();
    QWidget *owner = t->notifyWnd;
    QMetaObject::invokeMethod(
        app,
        [wait, owner, text, caption] {
            MessageBoxLocal(owner, text.c_str(), caption.c_str(), MB_OK);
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
    TransferBox(t, path, L(captionUtf8));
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
        return false;
    }
    if (!IsSafeTarget(path, name)) {
        PathBox(t, path, "不安全的路径!");
        return false;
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

void PostTo(RecvTransfer *t, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (t->notifyWnd) ::PostMessage(t->notifyWnd, msg, wParam, lParam);
}

// Writes count bytes from the start of the buffer; false on an error or when
// the disk takes no more. writtenBytes counts what reached the file.
bool WriteBuffer(RecvTransfer *t, uint64_t count)
{
    const char *p = t->buffer.get();
    while (count > 0) {
        ssize_t n = write(t->fileHandle, p, size_t(count));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        count -= uint64_t(n);
        t->writtenBytes += uint64_t(n);
    }
    return true;
}

bool OpenFileAt(RecvTransfer *t, const char *path)
{
    bool resume = !t->isFolder && t->offset > 0;
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (resume ? 0 : O_TRUNC) | (t->isFolder ? O_NOFOLLOW : 0);
    int fd = open(Sys(path).c_str(), flags, 0666);
    if (fd < 0) return false;
    if (resume && (ftruncate(fd, off_t(t->offset)) != 0 || lseek(fd, off_t(t->offset), SEEK_SET) < 0)) {
        close(fd);
        return false;
    }
    t->fileHandle = fd;
    CopyBounded(t->filePath, path, MAX_PATH_U);
    t->writeFailed = false;
    if (t->cur.attrs & ATTR_READONLY) SetReadOnly(path);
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

bool ReadHeaderPart(RecvTransfer *t, int want)
{
    uint64_t have = t->recvBytes;
    ssize_t n = recv(t->Socket(), t->header + have, size_t(want), 0);
    if (n <= 0) return false;
    t->recvBytes = have + uint64_t(n);
    return true;
}

bool EnterFolder(RecvTransfer *t)
{
    const char *name = t->depth == 0 ? t->file->Name() : t->cur.Name();
    char path[MAX_PATH_U];
    if (!JoinReceivedPath(path, t->curDir, name)) {
        PathBox(t, Joined(t->curDir, name), "路径名太长!");
        return false;
    }
    if (!IsSafeTarget(path, name)) return false;
    // Created anew: an existing folder (or anything else by that name) fails.
    if (mkdir(Sys(path).c_str(), 0777) != 0) return false;
    CopyBounded(t->curDir, path, MAX_PATH_U);
    t->depth++;
    t->state = ST_SEND_HEADER;
    return true;
}

bool LeaveFolder(RecvTransfer *t)
{
    // Nothing is open at depth 0: the chosen folder itself is never touched.
    if (t->depth <= 0) return false;
    if (t->cur.writeTime != 0) SetFileTimes(t->curDir, 0, UnixToFileTime(t->cur.writeTime));
    if (t->cur.attrs & ATTR_READONLY) SetReadOnly(t->curDir);
    t->depth--;
    if (t->depth <= 0) {
        t->state = ST_DONE;
        return true;
    }
    t->state = ST_SEND_HEADER;
    return DirectoryPart(t->curDir, t->curDir);
}

bool AnnounceFile(RecvTransfer *t)
{
    if (t->depth <= 0) return false;   // a file outside any folder
    char path[MAX_PATH_U];
    if (!CheckTarget(t, t->curDir, t->cur.Name(), path)) return false;
    if (t->cur.size > 0) {
        t->state = ST_SEND_DATA;
        return true;
    }
    // Empty: made at once; one that cannot be made does not stop the stream.
    if (OpenFileAt(t, path)) CloseRecvFile(t, true);
    t->state = ST_SEND_HEADER;
    return true;
}

bool RecvHeader(RecvTransfer *t)
{
    if (t->headerLen == 0) {
        if (!ReadHeaderPart(t, STREAM_HEADER_PREFIX - int(t->recvBytes))) return false;
        if (t->recvBytes < uint64_t(STREAM_HEADER_PREFIX)) return true;
        t->header[STREAM_HEADER_PREFIX] = 0;
        unsigned long len = strtoul(t->header, nullptr, 16);
        if (len == 0 || len >= unsigned(STREAM_HEADER_LIMIT)) return false;
        t->headerLen = int(len);
    }
    if (t->recvBytes < uint64_t(t->headerLen)) {
        if (!ReadHeaderPart(t, t->headerLen - int(t->recvBytes))) return false;
        if (t->recvBytes < uint64_t(t->headerLen)) return true;
    }
    t->header[t->headerLen] = 0;
    if (!ParseStreamHeader(t->header, &t->cur)) return false;
    t->headerLen = 0;
    t->recvBytes = 0;
    switch (t->cur.Kind()) {
    case KIND_DIR: return EnterFolder(t);
    case KIND_UP: return LeaveFolder(t);
    default: return AnnounceFile(t);
    }
}

// ---------------------------------------------------------------------------
// The worker.

bool PassGate(RecvTransfer *t)
{
    std::unique_lock<std::mutex> lock(t->gateLock);
    t->gate.wait(lock, [t] { return !t->paused || !t->running; });
    return t->running;
}

void RecvWorker(RecvTransfer *t)
{
    tls_onWorker = true;
    bool (*step)(RecvTransfer *) = t->isFolder ? RecvFolderStep : RecvFileData;
    const int sd = t->Socket();
    const int passMs = g_passMs, idleLimit = g_idleLimit;
    int idle = 0;
    while (t->running) {
        if (!PassGate(t)) break;
        pollfd p{sd, POLLIN, 0};
        int ready = poll(&p, 1, passMs);
        if (ready > 0) {
            idle = 0;
            // Paused while it waited: what arrived stays unread until resumed.
            if (!PassGate(t)) break;
            if (!step(t) || t->state == ST_DONE) break;
        } else if (ready == 0) {
            t->lastTick = GetTickCountMs();
            PostTo(t, WM_TRANSFER_PROGRESS, 0, 0);
        } else if (errno != EINTR) {
            break;
        }
        if (++idle >= idleLimit) break;
    }
    CloseRecvFile(t, t->state == ST_DONE);
    if (t->state != ST_DONE) t->state = ST_ERROR;
    t->finished = true;
    PostTo(t, WM_TCPEVENT, WPARAM(intptr_t(sd)), LPARAM(MakeSelectReply(FD_CLOSE, 0)));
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
    fileHandle = -1;
    filePath[0] = 0;
    writeFailed = false;
    running = false;
    finished = false;
    requestSent = false;
    headerLen = 0;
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
    saveDir[0] = 0;
    curDir[0] = 0;
    header[0] = 0;
}

bool ParseStreamHeader(char *header, FileInfo *cur)
{
    CollapseDoubleColons(header);
    char *state = nullptr;
    char *len = NextToken(header, ':', &state);
    char *name = NextToken(nullptr, ':', &state);
    char *size = NextToken(nullptr, ':', &state);
    char *attrs = NextToken(nullptr, ':', &state);
    if (!len || !name || !size || !attrs || strlen(name) >= size_t(MAX_PATH_U)) return false;
    for (char *p = name; *p; p++)
        if (*p == '?') *p = '_';
    cur->path.clear();
    cur->entryName = name;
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
    if (!t->isFolder) TransferBox(t, L("无法建立文件!"), path);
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
    uint64_t pending = t->recvBytes - t->writtenBytes;
    if (!withTimes && !t->writeFailed && pending > 0) WriteBuffer(t, pending);
    close(t->fileHandle);
    t->fileHandle = -1;
    if (withTimes && (t->isFolder || t->cur.writeTime >= kPlainTimeMin)) {
        uint64_t ft = UnixToFileTime(t->cur.writeTime);
        SetFileTimes(t->filePath, ft, ft);
    }
    NotePartial(t, withTimes);
    t->totalBytes += t->recvBytes - t->offset;
    t->fileCount++;
    t->recvBytes = 0;
    t->writtenBytes = 0;
    t->offset = 0;
}

bool RecvFileData(RecvTransfer *t)
{
    uint64_t received = t->recvBytes;
    uint64_t inBuffer = received - t->writtenBytes;
    uint64_t want = std::min<uint64_t>(t->cur.size - received, t->bufferSize - inBuffer);
    if (want == 0 || !t->buffer) return false;
    ssize_t n = recv(t->Socket(), t->buffer.get() + inBuffer, size_t(want), 0);
    if (n <= 0) return false;
    if (t->fileHandle < 0 && !OpenRecvFile(t)) return false;
    uint64_t filled = inBuffer + uint64_t(n);
    if (received + uint64_t(n) == t->cur.size || filled == t->bufferSize) {
        if (!WriteBuffer(t, filled)) {
            t->writeFailed = true;
            TransferBox(t, L("无法写入文件!"), L("提示"));
            return false;
        }
    }
    t->recvBytes = received + uint64_t(n);
    uint32_t now = GetTickCountMs();
    if (now - t->lastTick >= kProgressMs) {
        t->lastTick = now;
        PostTo(t, WM_TRANSFER_PROGRESS, 0, 0);
    }
    if (t->recvBytes == t->cur.size) t->state = t->isFolder ? ST_DATA_DONE : ST_DONE;
    return true;
}

bool RecvFolderStep(RecvTransfer *t)
{
    switch (t->state) {
    case ST_ITEM:
    case ST_SEND_HEADER: return RecvHeader(t);
    case ST_SEND_DATA:
        if (!RecvFileData(t)) {
            CloseRecvFile(t, false);
            return false;
        }
        if (t->state == ST_DATA_DONE) {
            CloseRecvFile(t, true);
            t->state = ST_SEND_HEADER;
        }
        return true;
    default: return false;
    }
}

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
        done[len >= 2 ? len - 2 : 0] = 0;   // the unit goes once, after the total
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
    return snprintf(out, size_t(size), L(" 总计 %s/%d 个文件 (%s/s)").c_str(), total, t->fileCount.load(),
                    speed);
}

int RecvResultText(const RecvTransfer *t, char *out, int size)
{
    uint32_t elapsed = t->endTick - t->startTick;
    uint64_t bytes = t->totalBytes;
    char total[32], speed[32];
    SizeOf(total, bytes);
    SizeOf(speed, bytes * 1000 / (elapsed ? elapsed : 1));
    std::string text = L("\r\n总计: ") + total + " (" + speed + "/s)\r\n" + std::to_string(elapsed / 1000);
    if (elapsed / 1000 < 20) {
        char hundredths[8];
        snprintf(hundredths, sizeof hundredths, ".%02u", (elapsed % 1000) / 10);
        text += hundredths;
    }
    text += L(" 秒   ");
    if (t->fileCount > 1 || t->isFolder) {
        char count[64];
        snprintf(count, sizeof count, L("%d 个文件").c_str(), t->fileCount.load());
        text += count;
    } else if (t->file) {
        text += t->file->Name();
    }
    return snprintf(out, size_t(size), "%s", text.c_str());
}
