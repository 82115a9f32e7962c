// SPDX-License-Identifier: GPL-3.0-or-later
// GB18030 <-> UTF-8 through iconv. Conversion never stops at a bad byte: the
// byte is replaced and the rest of the text goes on.
#include "platform/codepage.h"

#include <QString>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iconv.h>
#include <map>
#include <mutex>

namespace {

constexpr char kReplaceUtf8[] = "\xEF\xBF\xBD";  // U+FFFD
constexpr char kReplaceLocal[] = "?";

// Length of the well-formed UTF-8 sequence at p, or 0 when it is not one.
size_t Utf8SequenceLength(const unsigned char *p, size_t left)
{
    unsigned char c = p[0];
    size_t len;
    unsigned minCode;
    unsigned code;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        minCode = 0x80;
        code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        minCode = 0x800;
        code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        minCode = 0x10000;
        code = c & 0x07;
    } else
        return 0;
    if (left < len) return 0;
    for (size_t i = 1; i < len; i++) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        code = (code << 6) | (p[i] & 0x3F);
    }
    if (code < minCode || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return len;
}

// Four-byte codes whose characters glibc's iconv neither encodes nor decodes:
// private-use characters that gave their two-byte codes to standard ones and
// took over those characters' four-byte codes.
struct FourByteCode {
    uint32_t bytes;  // b1 b2 b3 b4, big-endian
    uint32_t code;
};
constexpr FourByteCode kFourByteFallback[] = {
    {0x82359037, 0xE81E}, {0x82359038, 0xE826}, {0x82359039, 0xE82B}, {0x82359130, 0xE82C},
    {0x82359131, 0xE832}, {0x82359132, 0xE843}, {0x82359133, 0xE854}, {0x82359134, 0xE864},
    {0x84318236, 0xE78D}, {0x84318237, 0xE78F}, {0x84318238, 0xE78E}, {0x84318239, 0xE790},
    {0x84318330, 0xE791}, {0x84318331, 0xE792}, {0x84318332, 0xE793}, {0x84318333, 0xE794},
    {0x84318334, 0xE795}, {0x84318335, 0xE796},
};

uint32_t Utf8Decode(const unsigned char *p, size_t len)
{
    if (len == 1) return p[0];
    uint32_t code = p[0] & (0x7F >> len);
    for (size_t i = 1; i < len; i++) code = (code << 6) | (p[i] & 0x3F);
    return code;
}

size_t Utf8Encode(uint32_t code, char *out)
{
    if (code < 0x800) {
        out[0] = static_cast<char>(0xC0 | code >> 6);
        out[1] = static_cast<char>(0x80 | (code & 0x3F));
        return 2;
    }
    out[0] = static_cast<char>(0xE0 | code >> 12);
    out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (code & 0x3F));
    return 3;
}

// Converts the one character at the front of in that iconv refused, when the
// fallback table has it. Returns bytes written, 0 when it is not in the table,
// -1 when it is but the output has no room for it.
int FallbackChar(bool fromUtf8, std::string_view &in, char *out, size_t cap)
{
    const auto *p = reinterpret_cast<const unsigned char *>(in.data());
    if (fromUtf8) {
        size_t len = Utf8SequenceLength(p, in.size());
        if (len != 3) return 0;
        uint32_t code = Utf8Decode(p, len);
        for (const FourByteCode &f : kFourByteFallback) {
            if (f.code != code) continue;
            if (cap < 4) return -1;
            for (int i = 0; i < 4; i++) out[i] = static_cast<char>(f.bytes >> (24 - 8 * i));
            in.remove_prefix(len);
            return 4;
        }
        return 0;
    }
    if (in.size() < 4) return 0;
    uint32_t bytes = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    for (const FourByteCode &f : kFourByteFallback) {
        if (f.bytes != bytes) continue;
        if (cap < 3) return -1;
        int n = static_cast<int>(Utf8Encode(f.code, out));
        in.remove_prefix(4);
        return n;
    }
    return 0;
}

// One direction of conversion; the descriptor lives as long as the thread.
class Converter {
public:
    Converter(const char *to, const char *from, bool fromUtf8)
        : cd_(iconv_open(to, from)),
          fromUtf8_(fromUtf8),
          repl_(fromUtf8 ? kReplaceLocal : kReplaceUtf8),
          replLen_(strlen(repl_))
    {}
    ~Converter()
    {
        if (ok()) iconv_close(cd_);
    }
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;

    // Converts from the front of in into out[0, cap), never writing a partial
    // character; consumed input is removed from in. Returns bytes written.
    size_t Convert(std::string_view &in, char *out, size_t cap)
    {
        size_t written = 0;
        if (ok()) iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        while (!in.empty()) {
            size_t step = ok() ? ConvertRun(in, out + written, cap - written) : 0;
            written += step;
            if (in.empty()) break;
            // in[0] could not be converted (or the output is full).
            if (ok() && errno == E2BIG) break;
            int n = FallbackChar(fromUtf8_, in, out + written, cap - written);
            if (n < 0) break;
            if (n > 0) {
                written += n;
                continue;
            }
            size_t skip = BadLength(in);
            if (!ok() && static_cast<unsigned char>(in[0]) < 0x80) {
                if (cap - written < 1) break;
                out[written++] = in[0];
                in.remove_prefix(1);
                continue;
            }
            if (cap - written < replLen_) break;
            memcpy(out + written, repl_, replLen_);
            written += replLen_;
            in.remove_prefix(skip);
        }
        return written;
    }

private:
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    size_t ConvertRun(std::string_view &in, char *out, size_t cap)
    {
        char *inp = const_cast<char *>(in.data());
        size_t inLeft = in.size();
        char *outp = out;
        size_t outLeft = cap;
        errno = 0;
        iconv(cd_, &inp, &inLeft, &outp, &outLeft);
        in.remove_prefix(in.size() - inLeft);
        return cap - outLeft;
    }

    // How many input bytes one replacement stands for: a well-formed UTF-8
    // character that the target lacks is replaced whole, anything else byte by byte.
    size_t BadLength(std::string_view in) const
    {
        if (!fromUtf8_) return 1;
        size_t len = Utf8SequenceLength(reinterpret_cast<const unsigned char *>(in.data()), in.size());
        return len ? len : 1;
    }

    iconv_t cd_;
    bool fromUtf8_;
    const char *repl_;
    size_t replLen_;
};

Converter &LocalToUtf8()
{
    thread_local Converter c("UTF-8", "GB18030", false);
    return c;
}

Converter &Utf8ToLocal()
{
    thread_local Converter c("GB18030", "UTF-8", true);
    return c;
}

std::string ConvertAll(Converter &c, std::string_view in)
{
    std::string result;
    char chunk[4096];
    while (!in.empty()) {
        size_t n = c.Convert(in, chunk, sizeof chunk);
        if (n == 0) break;  // no progress possible; never spin
        result.append(chunk, n);
    }
    return result;
}

int ConvertBounded(Converter &c, std::string_view in, char *out, int size)
{
    if (size <= 0 || !out) return 0;
    size_t n = c.Convert(in, out, static_cast<size_t>(size) - 1);
    out[n] = 0;
    return static_cast<int>(n);
}

}  // namespace

std::string ToLocal(std::string_view utf8) { return ConvertAll(Utf8ToLocal(), utf8); }

std::string ToUtf8(std::string_view local) { return ConvertAll(LocalToUtf8(), local); }

int ToLocalBuf(std::string_view utf8, char *out, int size)
{
    return ConvertBounded(Utf8ToLocal(), utf8, out, size);
}

int ToUtf8Buf(std::string_view local, char *out, int size)
{
    return ConvertBounded(LocalToUtf8(), local, out, size);
}

bool IsLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

namespace {
bool IsDigitByte(unsigned char c) { return c >= 0x30 && c <= 0x39; }

// Bytes of the character at s[0..n): 1, 2 or 4; 0 when it is cut off by the
// end. A lead byte with a wrong follower counts as one byte.
int CharBytes(const unsigned char *s, size_t n)
{
    if (!IsLeadByte(s[0])) return 1;
    if (n < 2) return 0;
    if (!IsDigitByte(s[1])) return (s[1] >= 0x40 && s[1] != 0x7F && s[1] != 0xFF) ? 2 : 1;
    if (n < 3) return 0;
    if (!IsLeadByte(s[2])) return 1;
    if (n < 4) return 0;
    return IsDigitByte(s[3]) ? 4 : 1;
}
}  // namespace

int CompleteTextLen(std::string_view local)
{
    auto *s = reinterpret_cast<const unsigned char *>(local.data());
    size_t i = 0;
    while (i < local.size()) {
        int n = CharBytes(s + i, local.size() - i);
        if (n == 0) break;
        i += size_t(n);
    }
    return int(i);
}

char *CopyComplete(char *dst, const char *src, int size)
{
    if (size <= 0) return dst;
    std::string_view text(src ? src : "");
    size_t n = size_t(CompleteTextLen(text.substr(0, size_t(size - 1))));
    memcpy(dst, text.data(), n);
    dst[n] = 0;
    return dst;
}

const char *Ui(std::string_view utf8)
{
    static std::mutex lock;
    static std::map<std::string, std::string, std::less<>> texts;
    std::lock_guard<std::mutex> hold(lock);
    auto it = texts.find(utf8);
    if (it == texts.end()) it = texts.emplace(std::string(utf8), ToLocal(utf8)).first;
    return it->second.c_str();
}

QString UiQ(std::string_view utf8) { return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())); }

QString QtFromLocal(const char *local) { return QString::fromStdString(ToUtf8(local ? local : "")); }
