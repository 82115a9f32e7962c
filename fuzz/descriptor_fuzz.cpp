// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the attachment descriptor: ParseDescriptor against a plain reference
// reading of the entry rules, and BuildDescriptor -> ParseDescriptor round
// trips of shares made from the input.
#include "transfer/share.h"

#include "platform/utils.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void Check(bool ok)
{
    if (!ok) abort();
}

// One entry as the reference reads it; FuzzParse compares these fields one by one with the
// FileInfo that ParseDescriptor made.
struct RefEntry {
    int32_t id;
    std::string name;
    uint64_t size;
    int32_t time;
    uint32_t attrs;
};

// Empty fields are dropped, so "0:a:5:" gives three fields and a leading colon adds none.
std::vector<std::string> Fields(const std::string &entry)
{
    std::vector<std::string> out;
    std::string cur;
    for (char c : entry) {
        if (c != ':') {
            cur += c;
        } else if (!cur.empty()) {
            out.push_back(cur);
            cur.clear();
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// Saturates instead of wrapping: "1ffffffff" gives 0xffffffff.
uint32_t Hex32(const std::string &s)
{
    unsigned long long v = strtoull(s.c_str(), nullptr, 16);
    return v > 0xffffffffULL ? 0xffffffffU : static_cast<uint32_t>(v);
}

bool Unsafe(const std::string &name)
{
    if (name == "." || name == "..") return true;
    for (size_t i = 0; i < name.size(); i++) {
        auto c = static_cast<unsigned char>(name[i]);
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return true;
        if (c >= 0x81 && c <= 0xFE && i + 1 < name.size()) {
            auto t = static_cast<unsigned char>(name[i + 1]);
            if ((t >= 0x40 && t <= 0xFE && t != 0x7F) || (t >= 0x30 && t <= 0x39)) i++;
        }
    }
    return false;
}

// One or more hex digits, at most 16 of them after leading zeros, and a
// value of at most 2^62.
bool HexSize(const std::string &s)
{
    if (s.empty() || s.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
    size_t first = s.find_first_not_of('0');
    if (first == std::string::npos) return true;
    std::string digits = s.substr(first);
    for (char &c : digits) c = char(tolower(static_cast<unsigned char>(c)));
    // Equal lengths of lower-case hex compare as their values do.
    return digits.size() < 16 || (digits.size() == 16 && digits <= "4000000000000000");
}

// There are two kinds of refusal. Too few fields or an overlong name stops the reading, and later
// non-empty entries only add to the count; a bad kind, name or size costs just that entry.
std::vector<RefEntry> ReferenceParse(const std::string &text, int *refused)
{
    std::vector<RefEntry> out;
    *refused = 0;
    bool stopped = false;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(DESCRIPTOR_SEPARATOR, start);
        if (end == std::string::npos) end = text.size();
        std::string entry = text.substr(start, end - start);
        start = end + 1;
        // A trailing separator leaves an empty piece here, which is neither an entry nor a
        // refusal.
        if (entry.empty()) continue;
        if (stopped) {
            ++*refused;
            continue;
        }
        std::string collapsed;
        for (size_t i = 0; i < entry.size(); i++) {
            // Pairs are taken from the left before the split: "0:a::b:5:0" becomes "0:a;b:5:0"
            // with the name "a;b", while ":::" becomes ";:". An empty field therefore merges its
            // neighbours and can leave fewer than four.
            if (entry[i] == ':' && i + 1 < entry.size() && entry[i + 1] == ':') {
                collapsed += ';';
                i++;
            } else {
                collapsed += entry[i];
            }
        }
        std::vector<std::string> f = Fields(collapsed);
        if (f.size() < 4 || f[1].size() >= MAX_PATH_U) {
            stopped = true;
            ++*refused;
            continue;
        }
        RefEntry e;
        // Keeps the low 32 bits of the decimal number: 4294967297 gives id 1.
        e.id = static_cast<int32_t>(static_cast<uint32_t>(strtoull(f[0].c_str(), nullptr, 10)));
        e.name = f[1];
        for (char &c : e.name)
            if (c == '?') c = '_';
        e.size = static_cast<uint64_t>(HexToInt64(f[2].c_str()));
        e.time = static_cast<int32_t>(Hex32(f[3]));
        e.attrs = f.size() > 4 ? Hex32(f[4]) : KIND_FILE;
        // Only the low byte decides the kind; the higher bits stay in attrs and are compared too.
        uint32_t kind = e.attrs & 0xff;
        if ((kind != KIND_FILE && kind != KIND_DIR) || Unsafe(e.name) || !HexSize(f[2])) {
            ++*refused;
            continue;
        }
        out.push_back(e);
    }
    return out;
}

void FuzzParse(const std::string &text)
{
    // Starting at -1 exposes a parser that never sets the count, as the reference sets its own to
    // at least 0.
    int refused = -1, refRefused = -1;
    FileList list = ParseDescriptor(text.c_str(), &refused);
    std::vector<RefEntry> ref = ReferenceParse(text, &refRefused);
    Check(list.Count() == static_cast<int>(ref.size()) && refused == refRefused);
    for (int i = 0; i < list.Count(); i++) {
        const FileInfo *f = list.At(i);
        Check(f->fileId == ref[i].id && f->path == ref[i].name && f->size == ref[i].size &&
              f->writeTime == ref[i].time && f->attrs == ref[i].attrs && !f->chosen);
        Check(IsSafeReceivedName(f->path) && f->path.size() < MAX_PATH_U &&
              f->path.find('?') == std::string::npos);
    }
}

// Shares built from the input: each record takes a name of bytes that a
// local name may hold, a size, a time and a kind. Names the attach step
// refuses (control characters, a leading colon) never enter the share; a
// colon elsewhere must come back as ';'.
void FuzzRoundTrip(const uint8_t *data, size_t size)
{
    ShareInfo share;
    std::vector<std::string> names;
    size_t p = 0;
    while (p + 14 <= size && share.FileCnt() < 60) {
        uint64_t fsize;
        int32_t time;
        memcpy(&fsize, data + p, 8);
        memcpy(&time, data + p + 8, 4);
        bool dir = data[p + 12] & 1;
        size_t len = 1 + data[p + 13] % 40;
        p += 14;
        std::string name;
        for (size_t k = 0; k < len && p < size; k++, p++) {
            char c = static_cast<char>(data[p]);
            if (c == 0 || c == '/' || c == '?' || c == '\\' || static_cast<unsigned char>(c) >= 0x80)
                c = 'a' + data[p] % 26;
            name += c;
        }
        if (name.empty() || name == "." || name == "..") name += "x";
        if (!IsOfferableName(name)) {
            bool control = false;
            for (char c : name) control |= static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
            Check(control || name[0] == ':');
            continue;
        }
        auto f = std::make_shared<FileInfo>();
        f->path = "/base/" + name;
        // No file system holds a file beyond what a receiver takes.
        f->size = dir ? 0 : fsize % (MAX_RECEIVED_SIZE + 1);
        f->writeTime = time;
        f->attrs = (dir ? KIND_DIR : KIND_FILE) | (data[p - 1] & 1 ? ATTR_READONLY : 0);
        share.files.Append(f);
        for (char &c : name)
            if (c == ':') c = ';';
        names.push_back(name);
    }
    int capacity = 64 + static_cast<int>(size % 4) * 4096;  // small buffers too
    std::vector<char> buf(capacity, '#');
    ShareMng::BuildDescriptor(&share, buf.data(), capacity);
    Check(memchr(buf.data(), 0, capacity) != nullptr);
    std::string text = buf.data();
    Check(text.empty() || text.back() == DESCRIPTOR_SEPARATOR);

    FileList list = ParseDescriptor(text.c_str());
    Check(list.Count() == static_cast<int>(std::count(text.begin(), text.end(), DESCRIPTOR_SEPARATOR)));
    Check(list.Count() <= share.FileCnt());
    if (capacity >= DESCRIPTOR_RESERVE + 400 && list.Count() < share.FileCnt())
        Check(text.size() + DESCRIPTOR_RESERVE > static_cast<size_t>(capacity));
    for (int i = 0; i < list.Count(); i++) {
        const FileInfo *in = share.files.At(i);
        const FileInfo *out = list.At(i);
        Check(out->fileId == i && in->fileId == i);
        Check(out->path == names[i] && out->size == in->size && out->writeTime == in->writeTime &&
              out->attrs == in->attrs);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Without this, data[0] would be read out of bounds and size - 1 would wrap.
    if (size == 0) return 0;
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    text.resize(strlen(text.c_str()));  // the descriptor is a C string
    if (data[0] & 1)
        FuzzRoundTrip(data + 1, size - 1);
    else
        FuzzParse(text);
    return 0;
}
