// SPDX-License-Identifier: GPL-3.0-or-later
#include "transfer/fileserver.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <csignal>
#include <string>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "config/cfg.h"
#include "platform/asyncsel.h"
#include "platform/logcat.h"
#include "platform/codepage.h"
#include "protocol/packet.h"

namespace {

constexpr int64_t kDefaultViewMax = 8 * 1024 * 1024;
constexpr uint32_t kTagWriteTime = 0x14;
constexpr uint32_t kTagCreateTime = 0x16;
// A file up to kSmallFile bytes travels in the stage right behind its
// header; the stage is sent once it holds kStageFlush bytes.
constexpr uint32_t kSmallFile = 64 * 1024;
constexpr uint32_t kStageFlush = 128 * 1024;
constexpr uint32_t kStageSize = kStageFlush + kSmallFile + STREAM_HEADER_MAX;

std::atomic<int> g_passMs{1000};
std::atomic<int> g_idleLimit{180};

// The settings are single 32-bit values changed on the main thread only; a
// nonsensical one must not make a send of nothing.
int64_t ViewMax(const SendTransfer *t)
{
    int32_t v = t->cfg ? t->cfg->ViewMax : 0;
    return v > 0 ? v : kDefaultViewMax;
}

bool RefuseChanged(const SendTransfer *t, uint64_t writeTime)
{
    return t->cfg && (t->cfg->FileTransOpt & 1) && writeTime > t->offeredAt;
}

std::string_view CannotOpenSuffix() { return Ui(" (无法打开)"); }

bool WouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

// Every send is non-blocking: a receiver that stops reading must never hold
// the worker inside a call it cannot leave. Returns the bytes taken (0 when
// the socket is full, which sets blocked), -1 on an error.
ssize_t SendSome(SendTransfer *t, const char *data, size_t len, int flags = 0)
{
    ssize_t n = send(t->Socket(), data, len, MSG_NOSIGNAL | MSG_DONTWAIT | flags);
    if (n < 0) {
        if (!WouldBlock(errno)) return -1;
        n = 0;
    }
    if (size_t(n) < len) t->blocked = true;
    return n;
}

char *Stage(SendTransfer *t)
{
    if (!t->stage) t->stage = std::make_unique<char[]>(kStageSize);
    return t->stage.get();
}

uint32_t StageRoom(const SendTransfer *t) { return kStageSize - t->stageLen; }

// Sends what the stage holds; more tells the socket that file bytes follow
// at once, so a header and its data leave in the same segments. False on an
// error; the stage is empty again once everything went.
bool FlushStage(SendTransfer *t, bool more = false)
{
    if (t->stageSent < t->stageLen) {
        ssize_t n =
            SendSome(t, t->stage.get() + t->stageSent, t->stageLen - t->stageSent, more ? MSG_MORE : 0);
        if (n < 0) return false;
        t->stageSent += uint32_t(n);
    }
    if (t->stageSent == t->stageLen) t->stageLen = t->stageSent = 0;
    return true;
}

// Reads len bytes at offset of the open file into the stage; false when the
// file holds fewer (it shrank after it was announced).
bool ReadIntoStage(SendTransfer *t, uint64_t len)
{
    char *to = Stage(t) + t->stageLen;
    while (len > 0) {
        ssize_t n = pread(t->fileHandle, to, size_t(len), off_t(t->offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        to += n;
        len -= uint64_t(n);
        t->stageLen += uint32_t(n);
        t->offset += n;
    }
    return true;
}

void CloseFileOnly(SendTransfer *t)
{
    if (t->fileHandle >= 0) close(t->fileHandle);
    t->fileHandle = -1;
}

// Takes over fd for sending from t->offset: a regular file, the offset
// inside it. stat, when given, receives what the descriptor tells.
bool TakeSendFile(SendTransfer *t, int fd, const char *name, FileStat *stat)
{
    FileStat st;
    bool regular = false;
    if (!GetFileStatFd(fd, name, &st, &regular) || !regular) {
        close(fd);
        return false;
    }
    t->fileHandle = fd;
    t->fileSize = st.size;
    t->readSend = false;
    if (stat) *stat = st;
    if (t->offset < 0 || uint64_t(t->offset) > t->fileSize) {
        CloseSendFile(t);
        return false;
    }
    return true;
}

void AppendBounded(char *name, std::string_view suffix)
{
    size_t len = strlen(name);
    size_t room = MAX_PATH_U - 1 - std::min<size_t>(len, MAX_PATH_U - 1);
    size_t n = std::min(room, suffix.size());
    memcpy(name + len, suffix.data(), n);
    name[len + n] = 0;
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
// skipped); entryFound tells whether there was one. A regular file is
// looked at only once it is opened (PrepareFileEntry).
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
        t->found.unread = e->d_type == DT_REG;
        if (t->found.unread)
            t->found.st.attrs = KIND_FILE;
        else
            StatEntry(t->curDir, &t->found);
        t->entryFound = true;
        break;
    }
    t->state = ST_HEADER;
}

// Opens the entry found in the current folder, taking its information from
// the open file.
bool OpenEntryFile(SendTransfer *t)
{
    if (TooLong(t->curDir, t->found.name)) return false;
    DIR *search = t->searches[t->depth - 1];
    int fd;
    if (search) {
        fd = openat(dirfd(search), ToUtf8(t->found.name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } else {
        char path[MAX_PATH_U];
        JoinPath(path, t->curDir, t->found.name);
        fd = open(ToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    }
    FileStat st;
    if (fd < 0 || !TakeSendFile(t, fd, t->found.name, &st)) return false;
    t->found.st = st;
    t->found.unread = false;
    return true;
}

// A file entry: opened for its data, or renamed " (无法打开)" with size 0.
void PrepareFileEntry(SendTransfer *t)
{
    t->offset = 0;
    bool opened;
    if (t->depth > 0) {
        opened = OpenEntryFile(t);
        if (!opened && t->found.unread) StatEntry(t->curDir, &t->found);
    } else {
        // CMD_GET_DIR_FILES on a plain file: the file itself.
        opened = t->file->path.size() < size_t(MAX_PATH_U) && OpenSendFile(t->file->path.c_str(), t);
    }
    if (opened && RefuseChanged(t, t->found.st.writeTime)) {
        CloseSendFile(t);
        opened = false;
    }
    if (!opened) {
        AppendBounded(t->found.name, CannotOpenSuffix());
        t->found.st.size = 0;
        return;
    }
    t->found.st.size = t->fileSize;  // the header promises what will be sent
}

// Builds the header of the entry found (or of a folder's end) into the stage.
bool BuildHeader(SendTransfer *t)
{
    FoundEntry &f = t->found;
    char *header = Stage(t) + t->stageLen;
    int len;
    if (t->entryFound) {
        if (!f.IsFolder() && (t->depth > 0 || !t->isFolder)) PrepareFileEntry(t);
        len = FormatEntryHeader(header, f.name, f.st.size, f.st.attrs, int32_t(TimeField(f.st.writeTime)),
                                int32_t(TimeField(f.st.createTime)));
    } else {
        if (t->isFolder) ReadItemInfo(t->curDir, &f);
        uint32_t attrs = KIND_UP | (f.st.attrs & ~KIND_MASK);
        len = FormatEndHeader(header, attrs, int32_t(TimeField(f.st.writeTime)),
                              int32_t(TimeField(f.st.createTime)), f.st.writeTime != 0);
    }
    t->stageLen += uint32_t(len);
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

// The header is staged: what follows it.
void AfterHeader(SendTransfer *t)
{
    if (!t->entryFound)
        t->state = ST_LIST_NEXT;
    else
        t->state = t->found.IsFolder() ? ST_ENTER : ST_SEND_DATA;
    t->entryFound = false;  // the flag belonged to the header just staged
}

// The bytes of the current file: a small one into the stage behind its
// header, a larger one straight from the file once the stage is out.
// Returns false on failure; sent tells whether a send was made.
bool SendEntryData(SendTransfer *t, bool *sent)
{
    if (t->fileHandle >= 0 && uint64_t(t->offset) < t->fileSize) {
        uint64_t rest = t->fileSize - uint64_t(t->offset);
        if (rest <= kSmallFile && rest <= StageRoom(t)) {
            if (!ReadIntoStage(t, rest)) {
                CloseSendFile(t);
                return false;
            }
        } else {
            *sent = true;
            bool ok = t->stageLen ? FlushStage(t, true) : SendFileData(t);
            if (!ok) CloseSendFile(t);
            if (!ok || t->stageLen || uint64_t(t->offset) < t->fileSize) return ok;
        }
    }
    CloseSendFile(t);
    t->state = t->isFolder ? ST_LIST_NEXT : ST_HEADER;
    return true;
}

// ---- the worker ----

// Waits up to one pass for the socket: writable while sending, readable
// while closing. 1 ready, 0 time-out, -1 error.
int WaitSocket(int sd, bool closing)
{
    pollfd p{sd, short(closing ? POLLIN : POLLOUT), 0};
    int ready = poll(&p, 1, g_passMs.load());
    if (ready < 0) return errno == EINTR ? 0 : -1;
    return ready > 0 ? 1 : 0;
}

const char *PeerText(const SendTransfer *t, char (&out)[INET_ADDRSTRLEN])
{
    in_addr a{t->conn ? t->conn->addr : t->receiver.IPAddr};
    return inet_ntop(AF_INET, &a, out, sizeof out) ? out : "?";
}

// The start and the end of each transfer: peer, what, how long, result.
void LogSendEnd(const SendTransfer *t, bool success, uint32_t startTick)
{
    char peer[INET_ADDRSTRLEN];
    qCInfo(lcTransfer, "sending %s to %s ended: %s after %u ms",
           t->command == CMD_GET_DIR_FILES ? "a folder" : "a file", PeerText(t, peer),
           success ? "done" : "failed", GetTickCountMs() - startTick);
}

// Sends while the socket takes data and waits only once it is full, or
// while nothing arrives in the closing phase.
void SendWorker(SendTransfer *t)
{
    const uint32_t startTick = GetTickCountMs();
    char peer[INET_ADDRSTRLEN];
    if (t->command == CMD_GET_DIR_FILES)
        qCInfo(lcTransfer, "sending a folder to %s (packet %d)", PeerText(t, peer), t->packetNo);
    else
        qCInfo(lcTransfer, "sending a file of %llu bytes from offset %lld to %s (packet %d)",
               (unsigned long long)t->fileSize, (long long)t->offset, PeerText(t, peer), t->packetNo);
    // sendfile has no MSG_NOSIGNAL: a receiver that goes away must end this
    // transfer with EPIPE, not the program with SIGPIPE. The signal is
    // directed at this thread and goes with it.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    const int sd = t->Socket();
    const bool stream = t->command == CMD_GET_DIR_FILES;
    bool closing = false;
    bool success = false;
    int idle = 0;
    while (t->running) {
        if (closing || t->blocked) {
            int ready = WaitSocket(sd, closing);
            if (ready < 0) break;
            if (ready == 0) {
                if (++idle >= g_idleLimit.load()) break;
                continue;
            }
            idle = 0;
            t->blocked = false;
            if (closing) {
                // Data or the peer's close: the receiver has everything.
                char buf[4];
                success = recv(sd, buf, sizeof buf, MSG_DONTWAIT) >= 0;
                break;
            }
        }
        if (!(stream ? SendFolderStep(t) : SendFileData(t))) break;
        if (t->state == ST_DONE) {
            if (t->fileSize == 0) {
                success = true;
                break;
            }
            closing = true;
        }
    }
    if (stream) {
        CloseSendFile(t);
        FreeSearches(t);
    }
    t->state = success ? ST_DONE : ST_ERROR;
    LogSendEnd(t, success, startTick);
    t->finished = true;
    if (t->onEnd) t->onEnd(sd, MakeSelectReply(FD_CLOSE, 0));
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
    if (!TakeSendFile(t, fd, nullptr, nullptr)) return false;
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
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
    if (t->stageLen) {
        // Bytes read for a file that cannot go by sendfile are still out.
        if (!FlushStage(t)) return false;
    } else if (uint64_t(t->offset) < t->fileSize) {
        uint64_t n = std::min(t->fileSize - uint64_t(t->offset), uint64_t(ViewMax(t)));
        ssize_t sent = -1;
        if (!t->readSend) {
            off_t from = off_t(t->offset);
            sent = sendfile(t->Socket(), t->fileHandle, &from, size_t(n));
            if (sent < 0 && (errno == EINVAL || errno == ENOSYS)) t->readSend = true;
        }
        if (t->readSend) {
            // Read into the stage and send that: the same bytes, one more copy.
            if (!ReadIntoStage(t, std::min<uint64_t>(n, kStageSize))) return false;
            if (!FlushStage(t)) return false;
        } else if (sent < 0) {
            if (!WouldBlock(errno)) return false;
            t->blocked = true;
        } else if (sent == 0) {
            return false;  // the file ended before its announced size
        } else {
            t->offset += sent;
            if (uint64_t(sent) < n) t->blocked = true;
        }
    }
    if (uint64_t(t->offset) >= t->fileSize && t->stageLen == 0)
        t->state = t->command == CMD_GET_DIR_FILES ? ST_DATA_DONE : ST_DONE;
    if (t->conn) t->conn->lastTick = GetTickCountMs();
    return true;
}

bool SendFolderStep(SendTransfer *t)
{
    if (t->isFolder && !t->searches) return false;
    // The states between sends run straight through; each step ends with at
    // most one send.
    for (;;) {
        if (t->stageLen >= kStageFlush) return FlushStage(t);
        bool sent = false;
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
            t->entryFound = true;  // the requested item itself, already in found
            if (!BuildHeader(t)) return false;
            break;
        case ST_HEADER:
            if (!BuildHeader(t)) return false;
            break;
        case ST_SEND_HEADER:
            if (t->depth >= 0) {
                AfterHeader(t);
                break;
            }
            // The stream is complete once the stage is out.
            if (!FlushStage(t)) return false;
            if (t->stageLen == 0) t->state = ST_DONE;
            return true;
        case ST_SEND_DATA:
        case ST_DATA_DONE:
            if (!SendEntryData(t, &sent)) return false;
            if (sent) return true;
            break;
        case ST_DONE: return true;
        default: return false;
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

int FormatEntryHeader(char *buf, const char *name, uint64_t size, uint32_t attrs, int32_t writeTime,
                      int32_t createTime)
{
    char escaped[2 * MAX_PATH_U];
    DoubleColons(name, escaped);
    int n = snprintf(buf, STREAM_HEADER_MAX, "0000:%s:%x%08x:%x:%x=%x:%x=%x:", escaped, unsigned(size >> 32),
                     unsigned(size & 0xffffffffu), attrs, kTagWriteTime, uint32_t(writeTime), kTagCreateTime,
                     uint32_t(createTime));
    return FinishHeader(buf, n);
}

int FormatEndHeader(char *buf, uint32_t attrs, int32_t writeTime, int32_t createTime, bool withTimes)
{
    int n = withTimes ? snprintf(buf, STREAM_HEADER_MAX, "0000:.:0:%x:%x=%x:%x=%x:", attrs, kTagWriteTime,
                                 uint32_t(writeTime), kTagCreateTime, uint32_t(createTime))
                      : snprintf(buf, STREAM_HEADER_MAX, "0000:.:0:%x:", attrs);
    return FinishHeader(buf, n);
}

bool StartSendWorker(SendTransfer *t)
{
    t->finished = false;
    t->blocked = false;
    // sendfile has no flags: the socket itself must not block.
    int sd = t->Socket();
    if (sd >= 0) fcntl(sd, F_SETFL, fcntl(sd, F_GETFL) | O_NONBLOCK);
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
