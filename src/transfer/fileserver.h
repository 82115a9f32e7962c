// SPDX-License-Identifier: GPL-3.0-or-later
// The sending side of a file transfer: one accepted request, the worker
// thread that serves it, the staging of headers and small files, and the folder
// stream a folder travels as. The main window accepts and ends transfers
// (core/fileserver); everything here after StartSendWorker runs on the
// worker, which touches only its own SendTransfer, socket, file and stage and
// reports its end through onEnd.
#pragma once
#include <atomic>
#include <cstdint>
#include <dirent.h>
#include <functional>
#include <memory>
#include <thread>

#include "platform/utils.h"
#include "platform/tlist.h"
#include "platform/fsys.h"
#include "protocol/msgmng.h"
#include "transfer/share.h"

class Cfg;

// Transfer states; the receiving side gives the same numbers the same meaning.
enum : int32_t {
    ST_ITEM = 0,  // the next header describes the requested item itself
    ST_ENTER = 1,  // descend into the folder just announced
    ST_LIST_FIRST = 2,  // start listing the current folder
    ST_LIST_NEXT = 3,  // continue listing it
    ST_HEADER = 4,  // build the header of the entry found (or of a folder's end)
    ST_SEND_HEADER = 5,  // send that header
    ST_SEND_DATA = 6,  // send file bytes
    ST_DATA_DONE = 7,  // every byte of the current file of a stream is out
    ST_DONE = 8,  // everything is out (after the worker: success)
    ST_ERROR = 9,  // failed
};

constexpr int MAX_SEARCH_DEPTH = 130;  // the path limit keeps folders shallower
constexpr int STREAM_HEADER_MAX = 1024;

// The entry being announced: the item's information and its name (code page).
struct FoundEntry {
    FileStat st{};
    char name[MAX_PATH_U] = {};
    bool unread = false;  // a regular file not looked at yet: st holds only its kind
    bool IsFolder() const { return AttrKind(st.attrs) == KIND_DIR; }
};

// One accepted request, from OnRequest until EndTransfer.
struct SendTransfer : public TListNode {
    ConnInfo *conn = nullptr;  // owned
    // Held until the transfer ends, so neither a release of the receiver nor a
    // deletion of the share frees the record (or its path) the worker reads.
    FileRef file;
    uint64_t offeredAt = 0;  // FILETIME the share was offered
    uint32_t command = 0;  // CMD_GET_FILE_DATA or CMD_GET_DIR_FILES
    bool isFolder = false;
    uint64_t fileSize = 0;  // file being sent (in a stream: the last one opened)
    int64_t offset = 0;  // position in it
    int fileHandle = -1;
    // Headers and the bytes of small files gathered for one send; larger
    // files go from the file to the socket by the kernel (sendfile).
    std::unique_ptr<char[]> stage;
    uint32_t stageLen = 0;
    uint32_t stageSent = 0;
    bool blocked = false;  // the socket took less than offered: wait until writable
    bool readSend = false;  // the file cannot go by sendfile: read and send instead
    std::thread thread;
    std::atomic<bool> running{false};  // cleared to stop the worker
    std::atomic<bool> finished{false};  // the worker has reported its end
    HostIdent receiver{};  // a copy: the Host record may go meanwhile
    int32_t packetNo = 0;
    int32_t state = ST_ITEM;
    int depth = 0;  // open folder levels; -1 once the stream is over
    DIR **searches = nullptr;  // MAX_SEARCH_DEPTH slots, folder transfers only
    char curDir[MAX_PATH_U] = {};
    FoundEntry found;
    bool entryFound = false;  // the header being built or sent announces an entry
    Cfg *cfg = nullptr;  // ViewMax, FileTransOpt (read without a lock)
    SocketReady onEnd;  // told (socket, FD_CLOSE) by the worker at its end

    int Socket() const { return conn ? conn->sd : -1; }
};

// The item's information in found: attributes, size, times and its display
// name. False (found zeroed but named) when it cannot be read.
bool ReadItemInfo(const char *path, FoundEntry *found);

// Opens path for sending from t->offset. False when it cannot be opened,
// is no regular file or the offset lies outside it.
bool OpenSendFile(const char *path, SendTransfer *t);
// Closes the file, offset = 0.
void CloseSendFile(SendTransfer *t);
// One send of file bytes from offset, at most ViewMax of them (worker);
// false on a send error or when the file ends before its announced size.
// Sets blocked when the socket took less than offered.
bool SendFileData(SendTransfer *t);
// One step of a folder stream (worker): at most one send; false when the
// transfer failed.
bool SendFolderStep(SendTransfer *t);
// Closes every open directory search and frees the array.
void FreeSearches(SendTransfer *t);

// Folder-stream headers into buf (STREAM_HEADER_MAX bytes), not terminated on
// the wire: the length is returned and also written over the first four
// characters. A ':' inside name is doubled, which the receivers read as ';'.
int FormatEntryHeader(char *buf, const char *name, uint64_t size, uint32_t attrs, int32_t writeTime,
                      int32_t createTime);
int FormatEndHeader(char *buf, uint32_t attrs, int32_t writeTime, int32_t createTime, bool withTimes);

// Starts the worker (t->running is set first); false when no thread could
// be made. StopSendWorker asks it to stop and waits for its end.
bool StartSendWorker(SendTransfer *t);
void StopSendWorker(SendTransfer *t);

// The worker waits at most passMs per pass (1000) and gives up after
// idleLimit passes without progress (180). Tests shorten both.
void SetSendWorkerPacing(int passMs, int idleLimit);
