// SPDX-License-Identifier: GPL-3.0-or-later
// The share manager: the sender's record of the files and folders offered with
// each message, who may fetch them and what each receiver has fetched; and the
// attachment descriptor that carries the offer inside CMD_SEND_MSG.
//
// Lifetime across threads. Everything here runs on the main thread, but a
// file-transfer worker keeps using the FileInfo it serves while the main
// thread may release its receiver (CMD_RELEASE_FILES, CMD_EXIT) or drop its
// share (monitor). Therefore:
//  - a share holds its files through FileRef (shared ownership); whoever
//    serves a file keeps the FileRef it got from AcceptRequest until the
//    transfer has ended, so the record, and its path, outlive any drop. A
//    served FileInfo is never written once it is offered, so the worker may
//    read it without a lock; the count itself is atomic.
//  - a transfer names its receiver by a copy of the identity (HostIdent),
//    never by the Host record, which dies with its last share. Settling a
//    receiver or share that has gone meanwhile just returns false.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tlist.h"
#include "platform/fsys.h"
#include "protocol/hostlist.h"

class Cfg;

// State of one (receiver, file) pair.
constexpr uint8_t CELL_IDLE = 0;  // not fetched, or the last try failed
constexpr uint8_t CELL_BUSY = 1;  // a transfer is running
constexpr uint8_t CELL_DONE = 2;  // fetched

constexpr char DESCRIPTOR_SEPARATOR = 0x07;  // ends every descriptor entry
constexpr int DESCRIPTOR_CAPACITY = 8192;  // the send window's buffer
constexpr int DESCRIPTOR_RESERVE = 1024;  // room kept free after each entry

// One offered file or folder, or one entry of a received list.
struct FileInfo {
    int32_t fileId = 0;  // sender: index at the last build; receiver: from the peer
    std::string path;  // sender: full local path; receiver: the name to save as
    const char *entryName = nullptr;  // borrowed; only a folder-stream entry has it
    uint32_t attrs = 0;  // attribute word (fsys.h)
    uint64_t size = 0;  // 0 for a folder
    int32_t writeTime = 0;  // seconds since 1970 UTC
    bool chosen = false;  // receiver: picked in the save dialog

    // path when present, else entryName, else "".
    const char *Name() const;
    uint32_t Kind() const { return AttrKind(attrs); }
    bool IsFolder() const { return Kind() == KIND_DIR; }
};

using FileRef = std::shared_ptr<FileInfo>;

// An ordered array of files. Its storage grows in steps of 5 entries.
class FileList {
public:
    int Count() const { return static_cast<int>(items.size()); }
    bool IsEmpty() const { return items.empty(); }
    // Null when i is out of range.
    FileInfo *At(int i) const;
    FileRef Ref(int i) const;
    void Append(FileRef file);
    // False when i is out of range; the others keep their order.
    bool Remove(int i);
    // -1 when the record is not in the list.
    int IndexOf(const FileInfo *file) const;
    void Clear() { items.clear(); }

private:
    std::vector<FileRef> items;
};

// One offered set: the files of one sent message and the peers that may
// fetch them. cells has one row per receiver and one column per file.
struct ShareInfo : public TListNode {
    int32_t packetNo = 0;
    std::vector<Host *> receivers;  // records of Cfg::FileHosts
    std::vector<uint8_t> cells;  // receivers.size() x files.Count()
    FileList files;
    uint64_t offeredAt = 0;  // FILETIME when the receivers were bound

    int ReceiverCnt() const { return static_cast<int>(receivers.size()); }
    int FileCnt() const { return files.Count(); }
    // r and f must be in range.
    uint8_t Cell(int r, int f) const { return cells[static_cast<size_t>(r) * FileCnt() + f]; }
    void SetCell(int r, int f, uint8_t v) { cells[static_cast<size_t>(r) * FileCnt() + f] = v; }
    // Index in receivers of the peer with these names (ignoring ASCII case),
    // address and port; -1 when none.
    int FindReceiver(const HostIdent *ident) const;
    // First file with this fileId (and its index); null when none.
    FileInfo *FindFile(int32_t fileId, int *index = nullptr) const;
};

// The eight counters of CountShares, in their documented order.
struct ShareCounts {
    uint32_t receiverCnt = 0;
    uint32_t cellCnt = 0;  // receivers x files
    uint32_t folderCnt = 0;
    uint32_t busyCnt = 0;
    uint32_t doneCnt = 0;
    uint32_t shareCnt = 0;
    uint32_t sizeLow = 0;  // sum of the file sizes, low word first
    uint32_t sizeHigh = 0;

    uint64_t Size() const { return static_cast<uint64_t>(sizeHigh) << 32 | sizeLow; }
};

// What an accepted file request hands to the transfer that serves it.
struct AcceptedRequest {
    FileRef file;  // keep until the transfer has ended
    HostIdent receiver{};  // copy of the receiver's identity
    int64_t offset = 0;  // start offset (0x60 requests), else 0
    uint32_t command = 0;  // CMD_GET_FILE_DATA or CMD_GET_DIR_FILES
    int32_t packetNo = 0;  // the share's packet number
    uint64_t offeredAt = 0;  // the share's offeredAt
};

// The transfer monitor, told after every change of the shares.
class ShareMonitor {
public:
    virtual ~ShareMonitor() = default;
    // Refills the view when it is shown; returns whether it did.
    virtual bool Refresh() = 0;
};

class ShareMng {
public:
    // cfg gives lastOpen and FileHosts. The manager must be destroyed before
    // cfg: its destructor releases the FileHosts records of every share.
    explicit ShareMng(Cfg *cfg);
    ~ShareMng();
    ShareMng(const ShareMng &) = delete;
    ShareMng &operator=(const ShareMng &) = delete;

    void RegisterMonitor(ShareMonitor *monitor) { this->monitor = monitor; }

    // Null when a share with this number exists; else a new empty one,
    // appended to the list.
    ShareInfo *NewShare(int32_t packetNo);
    ShareInfo *FindShare(int32_t packetNo);
    // The shares in creation order; take the next before dropping the current.
    ShareInfo *TopShare();
    ShareInfo *NextShare(ShareInfo *share);

    // Adds one file or folder by its path (code page). False for a path the
    // share holds already (byte-wise), for one of 260 bytes or more, for one
    // whose information cannot be read, and for a name no descriptor can
    // carry (control characters), which a box owned by owner names. Sets
    // cfg->lastOpen.
    bool AttachPath(ShareInfo *share, const char *path, void *owner = nullptr);
    // Removes and releases the file at index; false when there is none.
    bool DetachFile(ShareInfo *share, int index);

    // Writes the descriptor of the share's files into buf (capacity bytes,
    // always terminated) and numbers the files (fileId = index). Entries stop
    // once the text plus DESCRIPTOR_RESERVE passes capacity; an entry is never
    // cut. Returns buf.
    static char *BuildDescriptor(ShareInfo *share, char *buf, int capacity);

    // Makes the count addressees the share's receivers, in order, each a
    // FileHosts record shared with the other shares sent to that peer; every
    // cell starts CELL_IDLE; offeredAt = now. A second call replaces the
    // receivers. Always true.
    bool BindReceivers(ShareInfo *share, Host *const *addressees, int count);

    // The end of a transfer (file given) or of a receiver's rights (file
    // null). False when the share or the receiver is not known, or the file
    // is not in the share. A receiver that has everything, or that gives up,
    // leaves the share; the share is dropped with its last receiver.
    bool SettleReceiver(int32_t packetNo, const HostIdent *ident, const FileInfo *file, bool success);
    // SettleReceiver with no file for every share, in list order (a peer that
    // left). Returns the number of shares that knew the peer.
    int SettleReceiverAll(const HostIdent *ident);

    // Unlinks and frees the share, its files (FileRefs held elsewhere stay
    // valid) and its references to FileHosts.
    void DropShare(ShareInfo *share);

    // Counters over one share, or over all when share is null; shares that
    // have no receivers left are skipped.
    ShareCounts CountShares(const ShareInfo *share = nullptr);

    // The file server's check at accept: the first receiver, over the shares
    // in list order, whose address is addr gives its port. False when none.
    bool IsReceiverAddress(uint32_t addr, int32_t *port);

    // The file server's check of a request read from a connection of peer
    // addr/port: "1:no:user:host:command:share:fileId[:offset]:" (numbers of
    // the share part in hex). Accepted when the share, the receiver and the
    // file exist, the cell is CELL_IDLE and a 0x60 request names no folder;
    // the cell then becomes CELL_BUSY. The text is split in place.
    // busy, when given, is filled (file, receiver, packetNo) when the request
    // was refused only because a transfer of that file to that receiver runs.
    bool AcceptRequest(char *request, uint32_t addr, int32_t port, AcceptedRequest *out,
                       AcceptedRequest *busy = nullptr);

private:
    Host *RetainHost(const Host *addressee);
    void ReleaseHost(Host *host);
    void ReleaseReceivers(ShareInfo *share);
    void RemoveReceiver(ShareInfo *share, int r);
    static bool RowDone(const ShareInfo *share, int r);
    static void AddCounts(const ShareInfo *share, ShareCounts *c);
    void Refresh();

    TList shares;
    ShareMonitor *monitor = nullptr;
    Cfg *cfg;
};

// Reads a received descriptor into a list of FileInfo (path = the name,
// chosen false); an empty list means the message offers nothing usable.
// Entries whose kind is not a file or folder, and entries whose name is unsafe
// as a local file name, are left out; a missing field or a name of 260 bytes
// or more ends the list there.
// The largest size a peer may announce for one file: far beyond any file
// system, and with room to add offsets without overflow.
constexpr uint64_t MAX_RECEIVED_SIZE = uint64_t(1) << 62;
// A size field a receiver takes: hexadecimal digits alone, at most
// MAX_RECEIVED_SIZE.
bool IsReceivableSize(const char *text);

// An offered entry the receiver left out, with its name as sent (code page)
// and why (a UTF-8 text).
struct RefusedEntry {
    std::string name;
    const char *reason;
};
// refused, when given, counts the offered entries left out: of an unknown
// kind, with an unsafe name or a size that is not receivable, and those that
// cannot be read at all; why, when given, gets each of them.
FileList ParseDescriptor(const char *text, int *refused = nullptr, std::vector<RefusedEntry> *why = nullptr);
// One line per refused entry, "name: reason" with the name escaped for
// display (UTF-8); an entry that could not be read has its reason alone.
std::string RefusedEntriesText(const std::vector<RefusedEntry> &refused);

// name with every ':' doubled into out (at least 2 * MAX_PATH_U bytes), as
// descriptors and folder streams carry it; the other side reads ';'.
void DoubleColons(const char *name, char *out);

// A name a descriptor can carry: no control characters (the separator 0x07
// among them) and no leading ':', which the other side could not tell from
// the field's own.
bool IsOfferableName(std::string_view name);
