// SPDX-License-Identifier: GPL-3.0-or-later
// Shared helpers. Texts are GB18030 bytes.
#include "platform/utils.h"

#include "platform/codepage.h"
#include "platform/fsys.h"
#include "platform/logcat.h"
#include "platform/report.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <string>

namespace {

// Gathers shared helpers for bounded text, hex, clock and size texts, paths, host lookup and error
// boxes. The functions that split a path first build its full form in a work buffer of
// kFullPathWork bytes, take it apart there and store the result through CopyBounded, cut to
// MAX_PATH_U. The error boxes read errno on entry, so a caller must report a failure before
// anything else can change it. TimeText returns one static buffer, so its text lasts only until
// the next call.
constexpr char kHexDigits[] = "0123456789abcdef";
constexpr int kFullPathWork = 1024;
// Starts with Sunday to match tm_wday, where 0 is Sunday.
const char *const kWeekdays[] = {"星期日", "星期一", "星期二", "星期三", "星期四", "星期五", "星期六"};

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decoders take anything that is not a hex digit as 0.
int NibbleOf(char c)
{
    int v = HexValue(c);
    return v < 0 ? 0 : v;
}

// The high digit comes first: "1f" gives 31, and "g5" gives 5 because the g counts as 0.
unsigned char HexPair(const char *p)
{
    return static_cast<unsigned char>(NibbleOf(p[0]) << 4 | NibbleOf(p[1]));
}

void HexByte(unsigned char b, char *out)
{
    out[0] = kHexDigits[b >> 4];
    out[1] = kHexDigits[b & 0xF];
}

// The last component of the full path, or null when there is none.
const char *LastComponent(const char *full)
{
    const char *slash = strrchr(full, '/');
    const char *name = slash ? slash + 1 : full;
    // Nothing follows the slash in "/", which is how the root comes to have no name.
    return *name ? name : nullptr;
}

void ShowError(const char *what, const std::string &code, void *owner)
{
    std::string text = what ? what : "";
    text += Ui(" 错误 = ");
    text += code;
    Report(owner, text.c_str(), Ui("提示"), MB_OK);
}

}  // namespace

char *CopyBounded(char *dst, const char *src, int size)
{
    // With no room at all not even a terminator is written.
    if (size <= 0) return dst;
    if (!src) src = "";
    int n = 0;
    // One byte is kept for the terminator: size 5 stores "abcdef" as "abcd". The limit counts
    // bytes, not characters.
    while (n < size - 1 && src[n]) {
        dst[n] = src[n];
        n++;
    }
    dst[n] = 0;
    return dst;
}

// Cuts tokens out of text in place, so text must be writable. The first call passes text and later
// ones null, with *state keeping the position between them. Runs of separators count as one and
// empty fields are never returned: "a::b" split at ':' gives "a", "b", then null.
char *NextToken(char *text, char separator, char **state)
{
    if (!state) return nullptr;
    if (text) *state = text;
    char *p = *state;
    if (!p) return nullptr;
    while (*p && *p == separator) p++;
    if (!*p) {
        *state = p;
        return nullptr;
    }
    char *token = p;
    while (*p && *p != separator) p++;
    // Steps past the separator it overwrites. At the end of the text p stays on the terminator, so
    // the next call returns null.
    if (*p) *p++ = 0;
    *state = p;
    return token;
}

// out needs 2 * n + 1 bytes, as each byte takes two digits and a terminator follows.
void HexEncode(const unsigned char *bytes, int n, char *out)
{
    for (int i = 0; i < n; i++) HexByte(bytes[i], out + 2 * i);
    out[n > 0 ? 2 * n : 0] = 0;
}

void HexEncodeReversed(const unsigned char *bytes, int n, char *out)
{
    // The last byte is written first: 01 02 becomes "0201".
    for (int i = 0; i < n; i++) HexByte(bytes[n - 1 - i], out + 2 * i);
    out[n > 0 ? 2 * n : 0] = 0;
}

// The result is true for any input, so only *count tells how much was decoded. An odd last digit
// is dropped: "abc" gives the single byte 0xab. Null text gives 0 bytes.
bool HexDecode(const char *text, unsigned char *out, int max, int *count)
{
    int n = 0;
    for (const char *p = text; p && p[0] && p[1] && n < max; p += 2) out[n++] = HexPair(p);
    if (count) *count = n;
    return true;
}

bool HexDecodeReversed(const char *text, unsigned char *out, int max, int *count)
{
    int n = 0;
    size_t pos = text ? strlen(text) : 0;
    // Pairs are taken from the end, so with an odd length the first digit is left over: "abc"
    // gives the single byte 0xbc.
    for (; pos >= 2 && n < max; pos -= 2) out[n++] = HexPair(text + pos - 2);
    if (count) *count = n;
    return true;
}

int64_t HexToInt64(const char *text)
{
    uint64_t value = 0;
    for (const char *p = text; p && *p; p++) {
        int v = HexValue(*p);
        // Other characters are skipped and do not end the number: "1-f" gives 31. Beyond 16 digits
        // the highest ones are shifted out.
        if (v >= 0) value = value << 4 | static_cast<unsigned>(v);
    }
    return static_cast<int64_t>(value);
}

bool IsHexSize(const char *text)
{
    if (!text || !*text) return false;
    int digits = 0;
    for (const char *p = text; *p; p++) {
        if (HexValue(*p) < 0) return false;
        // Counting starts at the first digit that is not zero: "000ff" counts 2. "0" counts none
        // and still passes, since empty text was refused above.
        if (digits > 0 || *p != '0') digits++;
    }
    return digits <= 16;
}

int64_t NowSeconds()
{
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    // Adds the local offset, so this is not a plain Unix time: at UTC+8 it is 28800 above time().
    // Compare it only with values made the same way.
    return static_cast<int64_t>(now) + local.tm_gmtoff;
}

const char *TimeText(const struct tm *t)
{
    static char buf[64];
    struct tm now {};
    if (!t) {
        time_t secs = time(nullptr);
        localtime_r(&secs, &now);
        t = &now;
    }
    // Brings any weekday a caller's tm holds into 0 to 6, so the table is never overrun: -1
    // becomes 6.
    int wday = (t->tm_wday % 7 + 7) % 7;
    snprintf(buf, sizeof buf, "%04d-%02d-%02d %s %02d:%02d:%02d", t->tm_year + 1900, t->tm_mon + 1,
             t->tm_mday, Ui(kWeekdays[wday]), t->tm_hour, t->tm_min, t->tm_sec);
    return buf;
}

int SizeText(char *out, int64_t bytes, int flags)
{
    constexpr int64_t kMega = 1048576;
    const char *sep = (flags & 1) ? " " : "";
    // Sizes below one MB round up to whole KB: 1 byte shows as 1KB, 1025 bytes as 2KB, and 0 stays
    // 0KB.
    if (bytes < kMega) return sprintf(out, "%lld%sKB", static_cast<long long>((bytes + 1023) / 1024), sep);
    // Flag 2 leaves out the tenth and rounds down: 1572864 bytes give 1MB here and 1.5MB without
    // it.
    if (flags & 2) return sprintf(out, "%lld%sMB", static_cast<long long>(bytes / kMega), sep);
    // (bytes * 10 / kMega) % 10, without overflowing for huge counts
    int tenth = static_cast<int>(bytes % kMega * 10 / kMega);
    return sprintf(out, "%lld.%d%sMB", static_cast<long long>(bytes / kMega), tenth, sep);
}

bool FileNamePart(const char *path, char *out)
{
    char full[kFullPathWork];
    if (!FullPathName(path, full, sizeof full)) return false;
    const char *name = LastComponent(full);
    if (!name) return false;
    // name points into the local buffer, so it has to be copied out before returning.
    CopyBounded(out, name, MAX_PATH_U);
    return true;
}

bool PathDisplayName(const char *path, char *out)
{
    if (FileNamePart(path, out)) return true;
    char full[kFullPathWork];
    // FileNamePart fails for the root as well as for a path that cannot be resolved, so the two
    // are told apart here.
    if (FullPathName(path, full, sizeof full) && strcmp(full, "/") == 0) {
        CopyBounded(out, "(root)", MAX_PATH_U);
        return true;
    }
    CopyBounded(out, "(unknown)", MAX_PATH_U);
    return false;
}

bool DirectoryPart(const char *path, char *out)
{
    char full[kFullPathWork];
    const char *name = FullPathName(path, full, sizeof full) ? LastComponent(full) : nullptr;
    if (!name) {
        // On failure out receives the path as it was given, not its full form.
        CopyBounded(out, path, MAX_PATH_U);
        return false;
    }
    // For "/a/b" the name starts at index 3, so cut is 2 and "/a" remains. For "/a" cut is 0, and
    // one byte is kept to give "/".
    size_t cut = name - full - 1;  // the separator before the name
    full[cut == 0 ? 1 : cut] = 0;  // keep the root's '/'
    CopyBounded(out, full, MAX_PATH_U);
    return true;
}

bool IsSameFileName(const char *path, const char *name)
{
    char part[MAX_PATH_U];
    return name && FileNamePart(path, part) && strcmp(part, name) == 0;
}

int JoinPath(char *out, const char *dir, const char *name)
{
    if (!name) name = "";
    int n;
    if (!dir || !*dir) {
        n = snprintf(out, MAX_PATH_U, "%s", name);
    } else {
        // '/' (0x2F) is never a byte inside a GB18030 character, so the last
        // byte alone tells whether dir already ends with a separator.
        const char *sep = dir[strlen(dir) - 1] == '/' ? "" : "/";
        n = snprintf(out, MAX_PATH_U, "%s%s%s", dir, sep, name);
    }
    // snprintf returns the length it wanted to write, so a cut result is reported as 259.
    return n < MAX_PATH_U ? n : MAX_PATH_U - 1;
}

uint32_t ResolveHost(const char *name)
{
    if (!name) return 0;
    // inet_aton reads the same numbers-and-dots forms as inet_addr ("10.1",
    // hex and octal parts) but, unlike it, also accepts 255.255.255.255.
    in_addr addr{};
    if (inet_aton(name, &addr)) return addr.s_addr;
    addrinfo hints{};
    // Without this hint the resolver could also return IPv6 addresses, which do not fit the
    // result.
    hints.ai_family = AF_INET;
    addrinfo *res = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &res) != 0 || !res) return 0;
    uint32_t result = 0;
    for (addrinfo *ai = res; ai; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addr) {
            result = reinterpret_cast<const sockaddr_in *>(ai->ai_addr)->sin_addr.s_addr;
            break;
        }
    }
    freeaddrinfo(res);
    return result;
}

void ShowSystemError(const char *what, void *owner)
{
    int code = errno;
    char num[16];
    snprintf(num, sizeof num, "%x", static_cast<unsigned>(code));
    ShowError(what, num, owner);
}

void ShowSocketError(const char *what, void *owner)
{
    int code = errno;
    qCWarning(lcNet, "%s: %s (errno %d)", ToUtf8(what).c_str(), strerror(code), code);
    ShowError(what, std::to_string(code), owner);
}
