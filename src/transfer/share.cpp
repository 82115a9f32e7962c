// SPDX-License-Identifier: GPL-3.0-or-later
#include "transfer/share.h"

#include "config/cfg.h"
#include "platform/codepage.h"
#include "platform/report.h"
#include "platform/utils.h"
#include "protocol/packet.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Append asks for room in these steps: for 5 entries at the first file, for 10 at the sixth.
constexpr size_t FILE_LIST_STEP = 5;

// The name with each control character written as \xNN, so the box shows
// where it sits.
std::string VisibleName(const char *name)
{
    std::string out;
    for (const char *p = name; *p; p++) {
        // Code page bytes from 0x80 up can be negative as plain char and would pass the test for <
        // 0x20, so the byte is made unsigned first.
        auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7f) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += *p;
        }
    }
    return out;
}

void RefuseName(void *owner, const char *name)
{
    std::string text = Ui("文件名含有控制字符或以冒号开头, 无法传送:\r\n") + VisibleName(name);
    Report(owner, text.c_str(), Ui("提示"), MB_OK);
}

// atoi/strtoul as the peers read numbers, without overflow traps: decimal
// and hexadecimal values are kept as their low 32 bits.
int32_t DecimalField(const char *text)
{
    // Parsing in 64 bits and then cutting to 32 wraps where a 32-bit parse would clamp: 4294967295
    // gives -1 and 4294967297 gives 1.
    return static_cast<int32_t>(static_cast<uint32_t>(strtoull(text, nullptr, 10)));
}

uint32_t HexField(const char *text) { return static_cast<uint32_t>(strtoull(text, nullptr, 16)); }

}  // namespace

// ---- FileInfo, FileList, ShareInfo ----

const char *FileInfo::Name() const
{
    if (!path.empty()) return path.c_str();
    return entryName ? entryName : "";
}

FileInfo *FileList::At(int i) const { return i >= 0 && i < Count() ? items[i].get() : nullptr; }

FileRef FileList::Ref(int i) const { return i >= 0 && i < Count() ? items[i] : FileRef(); }

void FileList::Append(FileRef file)
{
    if (items.size() == items.capacity()) items.reserve(items.size() + FILE_LIST_STEP);
    items.push_back(std::move(file));
}

bool FileList::Remove(int i)
{
    if (i < 0 || i >= Count()) return false;
    items.erase(items.begin() + i);
    return true;
}

int FileList::IndexOf(const FileInfo *file) const
{
    for (int i = 0; i < Count(); i++)
        if (items[i].get() == file) return i;
    return -1;
}

int ShareInfo::FindReceiver(const HostIdent *ident) const
{
    for (int r = 0; r < ReceiverCnt(); r++) {
        const HostIdent &h = receivers[r]->hostSub;
        if (IsSameHost(&h, ident) && h.IPAddr == ident->IPAddr && h.PortNo == ident->PortNo) return r;
    }
    return -1;
}

FileInfo *ShareInfo::FindFile(int32_t fileId, int *index) const
{
    for (int i = 0; i < FileCnt(); i++) {
        // Matches the stored fileId, not the position, because DetachFile shifts the later files
        // but leaves their ids alone. index is written only on a hit.
        if (files.At(i)->fileId == fileId) {
            if (index) *index = i;
            return files.At(i);
        }
    }
    return nullptr;
}

// ---- the manager ----

ShareMng::ShareMng(Cfg *cfg) : cfg(cfg) {}

ShareMng::~ShareMng()
{
    // With monitor null, the Refresh that ends each DropShare does nothing.
    monitor = nullptr;  // the monitor may be gone already
    while (ShareInfo *share = TopShare()) DropShare(share);
}

void ShareMng::Refresh()
{
    if (monitor) monitor->Refresh();
}

ShareInfo *ShareMng::TopShare() { return static_cast<ShareInfo *>(shares.First()); }

ShareInfo *ShareMng::NextShare(ShareInfo *share) { return static_cast<ShareInfo *>(shares.Next(share)); }

ShareInfo *ShareMng::NewShare(int32_t packetNo)
{
    // Keeps packetNo unique in the list, so FindShare may stop at its first match. Callers get
    // null here and also when memory runs out.
    if (FindShare(packetNo)) return nullptr;
    ShareInfo *share = new (std::nothrow) ShareInfo;
    if (!share) return nullptr;
    share->packetNo = packetNo;
    shares.Append(share);
    return share;
}

ShareInfo *ShareMng::FindShare(int32_t packetNo)
{
    for (ShareInfo *s = TopShare(); s; s = NextShare(s))
        if (s->packetNo == packetNo) return s;
    return nullptr;
}

bool ShareMng::AttachPath(ShareInfo *share, const char *path, void *owner)
{
    if (!share || !path || !*path || strlen(path) >= MAX_PATH_U) return false;
    for (int i = 0; i < share->FileCnt(); i++)
        if (share->files.At(i)->path == path) return false;
    char name[MAX_PATH_U];
    PathDisplayName(path, name);
    if (!IsOfferableName(name)) {
        RefuseName(owner, name);
        return false;
    }

    FileStat st;
    if (!GetFileStat(path, &st)) return false;
    auto file = std::make_shared<FileInfo>();
    // The hidden flag travels only in folder streams.
    file->attrs = st.attrs & ~ATTR_HIDDEN;
    file->path = path;
    file->size = file->IsFolder() ? 0 : st.size;
    file->writeTime = FileTimeToUnix(st.writeTime);

    if (file->IsFolder())
        CopyBounded(cfg->lastOpen, path, MAX_PATH_U);
    else
        DirectoryPart(path, cfg->lastOpen);

    // A share that has receivers already gets a fresh column of cells.
    int files = share->FileCnt();
    for (int r = share->ReceiverCnt() - 1; r >= 0; r--)
        share->cells.insert(share->cells.begin() + static_cast<size_t>(r + 1) * files, CELL_IDLE);
    share->files.Append(std::move(file));
    return true;
}

bool ShareMng::DetachFile(ShareInfo *share, int index)
{
    if (!share || index < 0 || index >= share->FileCnt()) return false;
    int files = share->FileCnt();
    // Last row first, as in AttachPath: with 2 receivers, 3 files and index 1, cell 4 goes and
    // then cell 1.
    for (int r = share->ReceiverCnt() - 1; r >= 0; r--)
        share->cells.erase(share->cells.begin() + static_cast<size_t>(r) * files + index);
    // A transfer that holds a FileRef keeps the record alive; when it ends, SettleReceiver no
    // longer finds the file and returns false.
    share->files.Remove(index);
    Refresh();
    return true;
}

// ---- receivers ----

Host *ShareMng::RetainHost(const Host *addressee)
{
    if (Host *found = cfg->FileHosts.Search(HostList::NAMEADDR_KEY, addressee)) {
        found->RefCnt++;
        return found;
    }
    Host *host = new (std::nothrow) Host;
    if (!host) return nullptr;
    host->hostSub = addressee->hostSub;
    CopyBounded(host->NickName, addressee->NickName, MAX_NAMEBUF);
    if (!cfg->FileHosts.AddHost(host)) {  // out of memory
        delete host;
        return nullptr;
    }
    return host;
}

void ShareMng::ReleaseHost(Host *host)
{
    // Other holders remain, so only the count drops. The last holder takes the record out of
    // FileHosts before freeing it, or the list would keep a dangling pointer.
    if (host->RefCnt > 1) {
        host->RefCnt--;
        return;
    }
    cfg->FileHosts.DelHost(host);
    delete host;
}

void ShareMng::ReleaseReceivers(ShareInfo *share)
{
    for (Host *host : share->receivers) ReleaseHost(host);
    share->receivers.clear();
    share->cells.clear();
}

bool ShareMng::BindReceivers(ShareInfo *share, Host *const *addressees, int count)
{
    // The old references go first, so addressees must not point at FileHosts records that only
    // this share keeps alive.
    ReleaseReceivers(share);
    for (int i = 0; i < count; i++) {
        if (Host *host = addressees[i] ? RetainHost(addressees[i]) : nullptr)
            share->receivers.push_back(host);
    }
    // Sized by the receivers really kept, not by count: null addressees and those RetainHost
    // failed on were skipped.
    share->cells.assign(static_cast<size_t>(share->ReceiverCnt()) * share->FileCnt(), CELL_IDLE);
    share->offeredAt = NowFileTime();
    Refresh();
    return true;
}

bool ShareMng::RowDone(const ShareInfo *share, int r)
{
    // A share without files counts as done, since the loop finds no open cell.
    for (int f = 0; f < share->FileCnt(); f++)
        if (share->Cell(r, f) != CELL_DONE) return false;
    return true;
}

void ShareMng::RemoveReceiver(ShareInfo *share, int r)
{
    ReleaseHost(share->receivers[r]);
    share->receivers.erase(share->receivers.begin() + r);
    auto row = share->cells.begin() + static_cast<size_t>(r) * share->FileCnt();
    // Erasing the row keeps cells in step with receivers: with 3 files, receiver 1 loses cells 3
    // to 5 and the later rows move up.
    share->cells.erase(row, row + share->FileCnt());
}

bool ShareMng::SettleReceiver(int32_t packetNo, const HostIdent *ident, const FileInfo *file, bool success)
{
    ShareInfo *share = FindShare(packetNo);
    int r = share && ident ? share->FindReceiver(ident) : -1;
    if (r < 0) return false;
    if (file) {
        int f = share->files.IndexOf(file);
        if (f < 0) return false;
        // A failed try returns to CELL_IDLE, so AcceptRequest can take the same file again; a
        // CELL_DONE cell is refused from then on.
        share->SetCell(r, f, success ? CELL_DONE : CELL_IDLE);
        if (!success || !RowDone(share, r)) {
            Refresh();
            return true;
        }
    }
    // Reached when the row is complete, or with file null whatever the cells hold. The share may
    // be freed just below, so callers must not use a ShareInfo pointer kept from before the call.
    RemoveReceiver(share, r);
    if (share->receivers.empty())
        DropShare(share);
    else
        Refresh();
    return true;
}

int ShareMng::SettleReceiverAll(const HostIdent *ident)
{
    int settled = 0;
    for (ShareInfo *s = TopShare(), *next; s; s = next) {
        next = NextShare(s);  // s may be dropped
        // With file null the success argument is not looked at. ident is read again for each
        // share, so it must not point into a Host record that this settling could free.
        if (SettleReceiver(s->packetNo, ident, nullptr, true)) settled++;
    }
    return settled;
}

void ShareMng::DropShare(ShareInfo *share)
{
    if (!share) return;
    // Unlinked first, so that no walk of the list meets a share being taken apart; Refresh comes
    // last, when the share is gone.
    share->Unlink();
    ReleaseReceivers(share);
    delete share;
    Refresh();
}

// ---- questions of the monitor and the file server ----

void ShareMng::AddCounts(const ShareInfo *share, ShareCounts *c)
{
    if (share->receivers.empty()) return;
    // The total is joined from its two halves, added to and split again, so a carry is kept: low
    // word 0xffffffff plus 1 byte gives high 1, low 0.
    uint64_t size = c->Size();
    c->receiverCnt += share->ReceiverCnt();
    c->cellCnt += static_cast<uint32_t>(share->cells.size());
    // Folders and sizes count once per share, however many receivers it has: a 10-byte file
    // offered to 3 receivers adds 10 bytes but 3 cells.
    for (int f = 0; f < share->FileCnt(); f++) {
        const FileInfo *file = share->files.At(f);
        if (file->IsFolder()) c->folderCnt++;
        size += file->size;
    }
    for (uint8_t cell : share->cells) {
        if (cell == CELL_BUSY) c->busyCnt++;
        if (cell == CELL_DONE) c->doneCnt++;
    }
    c->shareCnt++;
    c->sizeLow = static_cast<uint32_t>(size);
    c->sizeHigh = static_cast<uint32_t>(size >> 32);
}

ShareCounts ShareMng::CountShares(const ShareInfo *share)
{
    ShareCounts c;
    if (share) {
        AddCounts(share, &c);
        return c;
    }
    for (ShareInfo *s = TopShare(); s; s = NextShare(s)) AddCounts(s, &c);
    return c;
}

bool ShareMng::IsReceiverAddress(uint32_t addr, int32_t *port)
{
    for (ShareInfo *s = TopShare(); s; s = NextShare(s)) {
        for (const Host *host : s->receivers) {
            if (host->hostSub.IPAddr == addr) {
                if (port) *port = host->hostSub.PortNo;
                return true;
            }
        }
    }
    return false;
}

bool ShareMng::AcceptRequest(char *request, uint32_t addr, int32_t port, AcceptedRequest *out,
                             AcceptedRequest *busy)
{
    if (!request || !out) return false;
    char *field[8] = {};
    char *state = nullptr;
    field[0] = NextToken(request, ':', &state);
    for (int i = 1; i < 8; i++) field[i] = NextToken(nullptr, ':', &state);
    for (int i = 0; i < 7; i++)
        if (!field[i]) return false;
    if (DecimalField(field[0]) != PROTOCOL_VERSION) return false;

    uint32_t command = GET_MODE(static_cast<uint32_t>(DecimalField(field[4])));
    int64_t offset = 0;
    if (command == CMD_GET_FILE_DATA) {
        // Hex digits alone: "-5" must not read as 5.
        if (!IsHexSize(field[7])) return false;
        offset = HexToInt64(field[7]);
        if (offset < 0) return false;
    } else if (command != CMD_GET_DIR_FILES) {
        return false;
    }

    HostIdent ident{};
    CopyBounded(ident.UserName, field[2], MAX_NAMEBUF);
    CopyBounded(ident.HostName, field[3], MAX_NAMEBUF);
    ident.IPAddr = addr;
    ident.PortNo = port;

    ShareInfo *share = FindShare(static_cast<int32_t>(HexField(field[5])));
    int r = share ? share->FindReceiver(&ident) : -1;
    int f = -1;
    FileInfo *file = r >= 0 ? share->FindFile(static_cast<int32_t>(HexField(field[6])), &f) : nullptr;
    if (!file || (command == CMD_GET_FILE_DATA && file->IsFolder())) return false;
    if (share->Cell(r, f) != CELL_IDLE) {
        if (busy && share->Cell(r, f) == CELL_BUSY) {
            busy->file = share->files.Ref(f);
            busy->receiver = share->receivers[r]->hostSub;
            busy->packetNo = share->packetNo;
        }
        return false;
    }

    share->SetCell(r, f, CELL_BUSY);
    out->file = share->files.Ref(f);
    out->receiver = share->receivers[r]->hostSub;
    out->offset = offset;
    out->command = command;
    out->packetNo = share->packetNo;
    out->offeredAt = share->offeredAt;
    Refresh();
    return true;
}
