// SPDX-License-Identifier: GPL-3.0-or-later
// The attachment descriptor: one entry per offered file,
// "id:name:size:writeTime:attrs:" and the byte 0x07, numbers in lower-case hex
// except the decimal id.
#include "transfer/share.h"

#include "platform/codepage.h"
#include "platform/displaysafe.h"
#include "platform/utils.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Below 2^32: "0" and the digits ("05", "00"); above: the high word's digits
// and exactly eight of the low word. Either way a peer reading the digits as
// one hex number gets the size back.
void FormatSize(uint64_t size, char *out, size_t cap)
{
    auto high = static_cast<unsigned>(size >> 32);
    auto low = static_cast<unsigned>(size);
    if (high == 0)
        snprintf(out, cap, "0%x", low);
    else
        snprintf(out, cap, "%x%08x", high, low);
}

// Hex number as a 32-bit strtoul reads it: saturated at 0xffffffff.
uint32_t Hex32(const char *text)
{
    unsigned long long v = strtoull(text, nullptr, 16);
    return v > 0xffffffffULL ? 0xffffffffU : static_cast<uint32_t>(v);
}

// A colon doubled by a peer whose names may hold one becomes ';'.
void CollapseDoubleColons(std::string &entry)
{
    size_t out = 0;
    for (size_t i = 0; i < entry.size(); i++) {
        if (entry[i] == ':' && i + 1 < entry.size() && entry[i + 1] == ':') {
            entry[out++] = ';';
            i++;
        } else {
            entry[out++] = entry[i];
        }
    }
    entry.resize(out);
}

enum class EntryResult {
    Keep,
    Drop,
    Stop
};

constexpr const char *kUnreadable = "无法读取的项目";
constexpr const char *kBadSize = "文件大小无效";
constexpr const char *kUnsafeName = "不安全的文件名";
constexpr const char *kUnknownKind = "不支持的文件类型";

// why gets the reason of a result other than Keep.
EntryResult ParseEntry(std::string &entry, FileInfo *file, const char **why)
{
    CollapseDoubleColons(entry);
    char *state = nullptr;
    char *id = NextToken(entry.data(), ':', &state);
    char *name = NextToken(nullptr, ':', &state);
    char *size = NextToken(nullptr, ':', &state);
    char *time = NextToken(nullptr, ':', &state);
    char *attrs = NextToken(nullptr, ':', &state);
    file->path = name ? name : "";
    *why = kUnreadable;
    if (!id || !name || !size || !time || strlen(name) >= MAX_PATH_U) return EntryResult::Stop;
    // "-1" or "12g" would otherwise read as some other size.
    *why = kBadSize;
    if (!IsReceivableSize(size)) return EntryResult::Drop;
    // Such a name would leave the folder it is saved in, or act on a
    // listing or terminal that shows it.
    *why = kUnsafeName;
    if (!IsSafeReceivedName(file->path)) return EntryResult::Drop;

    for (char &c : file->path)
        if (c == '?') c = '_';
    file->fileId = static_cast<int32_t>(static_cast<uint32_t>(strtoull(id, nullptr, 10)));
    file->size = static_cast<uint64_t>(HexToInt64(size));
    file->writeTime = static_cast<int32_t>(Hex32(time));
    file->attrs = attrs ? Hex32(attrs) : KIND_FILE;
    file->chosen = false;
    *why = kUnknownKind;
    if (file->Kind() != KIND_FILE && file->Kind() != KIND_DIR) return EntryResult::Drop;
    *why = nullptr;
    return EntryResult::Keep;
}

}  // namespace

void DoubleColons(const char *name, char *out)
{
    for (; *name; name++) {
        *out++ = *name;
        if (*name == ':') *out++ = ':';
    }
    *out = 0;
}

bool IsOfferableName(std::string_view name)
{
    // After the field's own colon a leading one would read as ";".
    if (!name.empty() && name[0] == ':') return false;
    for (char ch : name) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

char *ShareMng::BuildDescriptor(ShareInfo *share, char *buf, int capacity)
{
    if (!buf || capacity <= 0) return buf;
    buf[0] = 0;
    int len = 0;
    for (int i = 0; share && i < share->FileCnt(); i++) {
        FileInfo *file = share->files.At(i);
        file->fileId = i;
        char name[MAX_PATH_U], escaped[2 * MAX_PATH_U];
        PathDisplayName(file->path.c_str(), name);
        DoubleColons(name, escaped);
        char size[24];
        FormatSize(file->size, size, sizeof size);
        char entry[2 * MAX_PATH_U + 80];
        int n = snprintf(entry, sizeof entry, "%d:%s:%s:%x:%x:%c", i, escaped, size,
                         static_cast<unsigned>(file->writeTime), file->attrs, DESCRIPTOR_SEPARATOR);
        if (n < 0 || len + n >= capacity) break;
        memcpy(buf + len, entry, n + 1);
        len += n;
        if (len + DESCRIPTOR_RESERVE > capacity) break;
    }
    return buf;
}

bool IsReceivableSize(const char *text)
{
    return IsHexSize(text) && static_cast<uint64_t>(HexToInt64(text)) <= MAX_RECEIVED_SIZE;
}

FileList ParseDescriptor(const char *text, int *refused, std::vector<RefusedEntry> *why)
{
    FileList list;
    int left = 0;
    bool stopped = false;
    for (const char *p = text; p && *p;) {
        const char *end = strchr(p, DESCRIPTOR_SEPARATOR);
        size_t len = end ? static_cast<size_t>(end - p) : strlen(p);
        if (len > 0) {
            std::string entry(p, len);
            auto file = std::make_shared<FileInfo>();
            // After an entry that cannot be read, the rest are only counted.
            const char *reason = kUnreadable;
            EntryResult result = stopped ? EntryResult::Stop : ParseEntry(entry, file.get(), &reason);
            if (result == EntryResult::Keep) {
                list.Append(std::move(file));
            } else {
                left++;
                if (why) why->push_back({stopped ? std::string() : file->path, reason});
            }
            stopped = result == EntryResult::Stop;
        }
        if (!end) break;
        p = end + 1;
    }
    if (refused) *refused = left;
    return list;
}

std::string RefusedEntriesText(const std::vector<RefusedEntry> &refused)
{
    std::string out;
    for (const RefusedEntry &e : refused) {
        if (!out.empty()) out += "\n";
        if (!e.name.empty()) out += DisplaySafe(ToUtf8(e.name), PeerText::OneLine) + ": ";
        out += e.reason;
    }
    return out;
}
