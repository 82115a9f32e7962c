#include "transfer/fileserver.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "config/cfg.h"
#include "framework/tapp.h"
#include "platform/asyncsel.h"
#include "platform/codepage.h"
#include "protocol/packet.h"

namespace {

constexpr int64_t kDefaultViewMax = 8 * 1024 * 1024;
constexpr int64_t kDefaultTransMax = 64 * 1024;
constexpr uint32_t kTagWriteTime = 0x14;
constexpr uint32_t kTagCreateTime = 0x16;

std::atomic<int> g_passMs{1000};
std::atomic<int> g_idleLimit{180};

// The settings are single 32-bit values changed on the main thread only; a
// nonsensical one must not divide by zero or map nothing.
int64_t ViewMax(const SendTransfer *t)
{
    int32_t v = t->cfg ? t->cfg->ViewMax : 0;
    return v > 0 ? v : kDefaultViewMax;
}

int64_t TransMax(const SendTransfer *t)
{
    int32_t v = t->cfg ? t->cfg->TransMax : 0;
    return v > 0 ? v : kDefaultTransMax;
}

bool RefuseChanged(const SendTransfer *t, uint64_t writeTime)
{
    return t->cfg && (t->cfg->FileTransOpt & 1) && writeTime > t->offeredAt;
}

const std::string &CannotOpenSuffix()
{
    static const std::string suffix = ToLocal(" (无法打开)");
    return suffix;
}

bool WouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

// One non-blocking send: a receiver that stops reading must never hold the
// worker inside a call it cannot leave. Returns the bytes taken (0 when the
// socket is full), -1 on an error.
ssize_t SendSome(int sd, const char *data, size_t len)
{
    ssize_t n = send(sd, data, len, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) return WouldBlock(errno) ? 0 : -1;
    return n;
}

void UnmapView(SendTransfer *t)
{
    if (t->mapBase) munmap(t->mapBase, t->mapLen);
    t->mapBase = nullptr;
    t->mapLen = 0;
    t->view = nullptr;
    t->viewStart = t->viewLen = 0;
}

// Maps [start, start + len) of the open file. mmap wants a page-aligned
// offset while ViewMax may be any number, so the mapping may begin earlier.
bool MapView(SendTransfer *t, uint64_t start, uint64_t len)
{
    UnmapView(t);
    if (len == 0) return false;
    static const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
    uint64_t aligned = start - start % page;
    size_t mapLen = size_t(len + (start - aligned));
    void *base = mmap(nullptr, mapLen, PROT_READ, MAP_SHARED, t->fileHandle, off_t(aligned));
    if (base == MAP_FAILED) return false;
    t->mapBase = base;
    t->mapLen = mapLen;
    t->view = static_cast<const char *>(base) + (start - aligned);
    t->viewStart = start;
    t->viewLen = len;
    return true;
}

void CloseFileOnly(SendTransfer *t)
{
    UnmapView(t);
    if (t->fileHandle >= 0) close(t->fileHandle);
    t->fileHandle = -1;
}

void AppendBounded(char *name, const std::string &suffix)
{
    size_t len = strlen(name);
    size_t room = MAX_PATH_U - 1 - std::min<size_t>(len, MAX_PATH_U - 1);
    size_t n = std::min(room, suffix.size());
    memcpy(name + len, suffix.data(), n);
    name[len + n] = 0;
}

// name with every ':' doubled, into out (at least 2 * MAX_PATH_U bytes).
void EscapeColons(const char *name, char *out)
{
    for (; *name; name++) {
        *out++ = *name;
        if (*name == ':') *out++ = ':';
    }
    *out = 0;
}

int FinishHeader(char *buf, int n)
{
    if (n < 0) return 0;
    if (n >= STREAM_HEADER_MAX) n = STREAM_HEADER_MAX - 1;
    char len[5];
    snprintf(len, sizeof len, "%04x", unsigned(n) & 0xffff);
    memcpy(buf, len, 4);
    return n;
}

uint32_t TimeField(uint64_t ft) { return uint32_t(FileTimeToUnix(ft)); }

// ---- folder-stream states ----

bool TooLong(const char *dir, const char *name)
{
    return strlen(dir) + 1 + strlen(name) >= size_t(MAX_PATH_U);
}

bool EnterFolder(SendTransfer *t)
{
    char next[MAX_PATH_U];
    if (t->depth == 0) {
        if (t->file->path.size() >= size_t(MAX_PATH_U)) return false;
        CopyBounded(next, t->file->path.c_str(), MAX_PATH_U);
    } else {
        if (TooLong(t->curDir, t->found.name)) return false;
        JoinPath(next, t->curDir, t->found.name);
    }
    if (t->depth >= MAX_SEARCH_DEPTH) return false;
    CopyBounded(t->curDir, next, MAX_PATH_U);
    t->depth++;
    t->state = ST_LIST_FIRST;
    return true;
}

// The information of entry found->name of dir. An entry that cannot be read
// (or whose path is too long to reach) is announced as a file, which then
// cannot be opened.
void StatEntry(const char *dir, FoundEntry *found)
{
    char path[MAX_PATH_U];
    if (!TooLong(dir, found->name)) {
        JoinPath(path, dir, found->name);
        if (GetFileStat(path, &found->st)) return;
    }
    found->st = FileStat{};
    found->st.attrs = KIND_FILE | (found->name[0] == '.' ? ATTR_HIDDEN : 0);
}

// Reads the next entry of the current level into found ("." and ".."
// skipped); entryFound tells whether there was one.
void ListFolder(SendTransfer *t)
{
    DIR *&search = t->searches[t->depth - 1];
    if (t->state == ST_LIST_FIRST) {
        if (search) closedir(search);
        search = opendir(ToUtf8(t->curDir).c_str());
    }
    t->entryFound = false;
    while (search) {
        dirent *e = readdir(search);
        if (!e) break;
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        t->found = FoundEntry{};
        CopyBounded(t->found.name, ToLocal(e->d_name).c_str(), MAX_PATH_U);
        StatEntry(t->curDir, &t->found);
        t->entryFound = true;
        break;
    }
    t->state = ST_HEADER;
}

// A file entry: opened for its data, or renamed " (无法打开)" with size 0.
void PrepareFileEntry(SendTransfer *t)
{
    char path[MAX_PATH_U];
    bool tooLong = false;
    if (t->depth > 0) {
        tooLong = TooLong(t->curDir, t->found.name);
        if (!tooLong) JoinPath(path, t->curDir, t->found.name);
    } else {
        // CMD_GET_DIR_FILES on a plain file: the file itself.
        tooLong = t->file->path.size() >= size_t(MAX_PATH_U);
        if (!tooLong) CopyBounded(path, t->file->path.c_str(), MAX_PATH_U);
    }
    t->offset = 0;
    if (tooLong || RefuseChanged(t, t->found.st.writeTime) || !OpenSendFile(path, t)) {
        AppendBounded(t->found.name, CannotOpenSuffix());
        t->found.st.size = 0;
        return;
    }
    t->found.st.size = t->fileSize;   // the header promises what will be sent
}

bool BuildHeader(SendTransfer *t)
{
    FoundEntry &f = t->found;
    if (t->entryFound) {
        if (!f.IsFolder() && (t->depth > 0 || !t->isFolder)) PrepareFileEntry(t);
        t->headerLen = FormatEntryHeader(t->header, f.name, f.st.size, f.st.attrs,
                                         int32_t(TimeField(f.st.writeTime)),
                                         int32_t(TimeField(f.st.createTime)));
    } else {
        if (t->isFolder) ReadItemInfo(t->curDir, &f);
        uint32_t attrs = KIND_UP | (f.st.attrs & ~KIND_MASK);
        t->headerLen = FormatEndHeader(t->header, attrs, int32_t(TimeField(f.st.writeTime)),
                                       int32_t(TimeField(f.st.createTime)),
                                       f.st.writeTime != 0);
    }
    t->headerSent = 0;
    if (!t->entryFound) {
        t->depth--;
        if (t->depth >= 0 && t->isFolder) {
            DIR *&search = t->searches[t->depth];
            if (search) closedir(search);
            search = nullptr;
            if (!DirectoryPart(t->curDir, t->curDir) && t->depth > 0) return false;
        }
        if (t->depth <= 0) t->depth--;
    }
    t->state = ST_SEND_HEADER;
    return true;
}

bool SendHeader(SendTransfer *t)
{
    ssize_t n = SendSome(t->Socket(), t->header + t->headerSent,
                         size_t(t->headerLen - t->headerSent));
    if (n < 0) return false;
    t->headerSent += int(n);
    if (t->headerSent < t->headerLen) return true;
    if (t->depth < 0)
        t->state = ST_DONE;
    else if (!t->entryFound)
        t->state = ST_LIST_NEXT;
    else
        t->state = t->found.IsFolder() ? ST_ENTER : ST_SEND_DATA;
    t->entryFound = false;   // the flag belonged to the header just sent
    return true;
}

bool SendEntryData(SendTransfer *t)
{
    if (t->view) {
        if (!SendFileData(t)) {
            CloseSendFile(t);
            return false;
        }
        if (t->view && t->state != ST_DATA_DONE) return true;
    }
    CloseSendFile(t);
    t->state = t->isFolder ? ST_LIST_NEXT : ST_HEADER;
    return true;
}

// ---- the worker ----

void SendWorker(SendTransfer *t)
{
    const int sd = t->Socket();
    const bool stream = t->command == CMD_GET_DIR_FILES;
    bool closing = false;
    bool success = false;
    int idle = 0;
    while (t->running) {
        pollfd p{sd, short(closing ? POLLIN : POLLOUT), 0};
        int ready = poll(&p, 1, g_passMs.load());
        if (ready > 0) {
            idle = 0;
            if (closing) {
                // Data or the peer's close: the receiver has everything.
                char buf[4];
                success = recv(sd, buf, sizeof buf, MSG_DONTWAIT) >= 0;
                break;
            }
            if (!(stream ? SendFolderStep(t) : SendFileData(t))) break;
            if (t->state == ST_DONE) {
                if (t->fileSize == 0) {
                    success = true;
                    break;
                }
                closing = true;
            }
        } else if (ready < 0 && errno != EINTR) {
            break;
        }
        if (++idle >= g_idleLimit.load()) break;
    }
    if (stream) {
        CloseSendFile(t);
        FreeSearches(t);
    }
    t->state = success ? ST_DONE : ST_ERROR;
    t->finished = true;
    PostMessage(t->notifyWnd, WM_TCPEVENT, WPARAM(sd), MakeSelectReply(FD_CLOSE, 0));
}

}  // namespace

// ---------------------------------------------------------------------------

bool ReadItemInfo(const char *path, FoundEntry *found)
{
    *found = FoundEntry{};
    PathDisplayName(path, found->name);
    return GetFileStat(path, &found->st);
}

bool OpenSendFile(const char *path, SendTransfer *t)
{
    CloseFileOnly(t);
    // Non-blocking open: a FIFO in a shared folder must not hang the worker.
    int fd = open(ToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    t->fileHandle = fd;
    t->fileSize = uint64_t(st.st_size);
    if (t->fileSize == 0) return true;
    if (t->offset < 0 || uint64_t(t->offset) > t->fileSize) {
        CloseSendFile(t);
        return false;
    }
    uint64_t viewMax = uint64_t(ViewMax(t));
    uint64_t start = uint64_t(t->offset) - uint64_t(t->offset) % viewMax;
    if (start == t->fileSize) return true;   // asked from the very end: nothing to send
    char probe;
    if (!MapView(t, start, std::min(viewMax, t->fileSize - start)) ||
        pread(fd, &probe, 1, off_t(start)) != 1) {
        CloseSendFile(t);
        return false;
    }
    return true;
}

void CloseSendFile(SendTransfer *t)
{
    CloseFileOnly(t);
    t->offset = 0;
}

bool SendFileData(SendTransfer *t)
{
    if (t->fileHandle < 0) return false;
    int64_t remaining = int64_t(t->fileSize) - t->offset;
    if (remaining > 0) {
        if (!t->view) return false;
        int64_t block = TransMax(t);
        int64_t viewEnd = int64_t(t->viewStart + t->viewLen);
        // Blocks end on multiples of TransMax and never cross the view's end.
        int64_t n = std::min({remaining, block - t->offset % block, viewEnd - t->offset});
        ssize_t sent = SendSome(t->Socket(), t->view + (t->offset - int64_t(t->viewStart)), size_t(n));
        if (sent < 0) return false;
        t->offset += sent;
    }
    if (uint64_t(t->offset) >= t->fileSize) {
        t->state = t->command == CMD_GET_DIR_FILES ? ST_DATA_DONE : ST_DONE;
    } else if (uint64_t(t->offset) == t->viewStart + t->viewLen) {
        uint64_t len = std::min(uint64_t(ViewMax(t)), t->fileSize - uint64_t(t->offset));
        if (!MapView(t, uint64_t(t->offset), len)) return false;
    }
    if (t->conn) t->conn->lastTick = GetTickCountMs();
    return true;
}

bool SendFolderStep(SendTransfer *t)
{
    if (t->isFolder && !t->searches) return false;
    // The states before a send run straight through; each step ends with at
    // most one send.
    for (;;) {
        switch (t->state) {
        case ST_ENTER:
            if (!EnterFolder(t)) return false;
            break;
        case ST_LIST_FIRST:
        case ST_LIST_NEXT:
            if (t->depth <= 0 || !t->searches) return false;
            ListFolder(t);
            break;
        case ST_ITEM:
            t->entryFound = true;   // the requested item itself, already in found
            if (!BuildHeader(t)) return false;
            break;
        case ST_HEADER:
            if (!BuildHeader(t)) return false;
            break;
        case ST_SEND_HEADER:
            return SendHeader(t);
        case ST_SEND_DATA:
        case ST_DATA_DONE:
            return SendEntryData(t);
        case ST_DONE:
            return true;
        default:
            return false;
        }
    }
}

void FreeSearches(SendTransfer *t)
{
    if (!t->searches) return;
    for (int i = 0; i < MAX_SEARCH_DEPTH; i++)
        if (t->searches[i]) closedir(t->searches[i]);
    delete[] t->searches;
    t->searches = nullptr;
}

int FormatEntryHeader(char *buf, const char *name, uint64_t size, uint32_t attrs,
                      int32_t writeTime, int32_t createTime)
{
    char escaped[2 * MAX_PATH_U];
    EscapeColons(name, escaped);
    int n = snprintf(buf, STREAM_HEADER_MAX, "0000:%s:%x%08x:%x:%x=%x:%x=%x:", escaped,
                     unsigned(size >> 32), unsigned(size & 0xffffffffu), attrs, kTagWriteTime,
                     uint32_t(writeTime), kTagCreateTime, uint32_t(createTime));
    return FinishHeader(buf, n);
}

int FormatEndHeader(char *buf, uint32_t attrs, int32_t writeTime, int32_t createTime,
                    bool withTimes)
{
    int n = withTimes ? snprintf(buf, STREAM_HEADER_MAX, "0000:.:0:%x:%x=%x:%x=%x:", attrs,
                                 kTagWriteTime, uint32_t(writeTime), kTagCreateTime,
                                 uint32_t(createTime))
                      : snprintf(buf, STREAM_HEADER_MAX, "0000:.:0:%x:", attrs);
    return FinishHeader(buf, n);
}

bool StartSendWorker(SendTransfer *t)
{
    t->finished = false;
    t->running = true;
    try {
        t->thread = std::thread(SendWorker, t);
    } catch (const std::system_error &) {
        t->running = false;
        return false;
    }
    return true;
}

void StopSendWorker(SendTransfer *t)
{
    t->running = false;
    if (t->thread.joinable()) t->thread.join();
}

void SetSendWorkerPacing(int passMs, int idleLimit)
{
    g_passMs = std::max(1, passMs);
    g_idleLimit = std::max(1, idleLimit);
}
