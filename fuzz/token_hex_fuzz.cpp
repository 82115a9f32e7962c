// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the field tokenizer, the hex decoders and the code-page conversion
// against simple reference models.
#include "platform/utils.h"
#include "platform/codepage.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Turns each fuzzer input into calls of the parsers and converters and compares the results with
// expected values worked out here in a plainer way; a mismatch aborts, which the fuzzer records as
// a crash. The first input byte is the token separator, the second sets the output limits, and the
// rest is the text that the checks take in turn. The checks keep no state between them.
void Check(bool ok)
{
    if (!ok) abort();
}

bool IsValidUtf8(const std::string &s)
{
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        // Leads 0xC0 and 0xC1 could only start overlong forms and those above 0xF4 lie past
        // U+10FFFF, so they get length 0, like a stray continuation byte.
        size_t len = c < 0x80        ? 1
            : c >= 0xC2 && c <= 0xDF ? 2
            : c >= 0xE0 && c <= 0xEF ? 3
            : c >= 0xF0 && c <= 0xF4 ? 4
                                     : 0;
        if (len == 0 || i + len > s.size()) return false;
        // The shift keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
        // four.
        uint32_t code = len == 1 ? c : c & (0x7F >> len);
        for (size_t k = 1; k < len; k++) {
            unsigned char t = s[i + k];
            if ((t & 0xC0) != 0x80) return false;
            code = code << 6 | (t & 0x3F);
        }
        // Smallest code for each length, so E0 80 80, which decodes to 0, fails against 0x800.
        static const uint32_t minCode[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < minCode[len] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

// Valid UTF-8 text as it comes back from the code page: only the private-use
// characters whose codes now stand for other characters become '?'.
std::string WithLocalForms(const std::string &utf8)
{
    static const char *const kWithoutForm[] = {"\xEE\xA0\x96", "\xEE\xA0\x97", "\xEE\xA0\x98",
                                               "\xEE\xA0\xB1", "\xEE\xA0\xBB", "\xEE\xA1\x95"};
    std::string out;
    for (size_t i = 0; i < utf8.size(); i++) {
        bool replaced = false;
        for (const char *u : kWithoutForm) {
            if (utf8.compare(i, 3, u) == 0) {
                out += '?';
                i += 2;
                replaced = true;
                break;
            }
        }
        if (!replaced) out += utf8[i];
    }
    return out;
}

void FuzzTokens(char sep, const std::string &text)
{
    std::vector<std::string> expected;
    std::string cur;
    for (char c : text) {
        if (c == 0) break;
        if (c == sep) {
            // Runs of separators give no empty tokens: "a::b" split at ':' expects "a" and "b".
            if (!cur.empty()) expected.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) expected.push_back(cur);

    std::vector<char> buf(text.begin(), text.end());
    buf.push_back(0);
    char *state = nullptr;
    size_t n = 0;
    for (char *tok = NextToken(buf.data(), sep, &state); tok; tok = NextToken(nullptr, sep, &state)) {
        Check(tok >= buf.data() && tok < buf.data() + buf.size());
        Check(n < expected.size() && expected[n] == tok);
        n++;
    }
    Check(n == expected.size());
}

void FuzzHex(const std::string &text, int max)
{
    const char *t = text.c_str();
    size_t len = strlen(t);
    unsigned char out[64];
    int count = -1;
    HexDecode(t, out, max, &count);
    // An odd last digit is dropped and the limit caps the rest: five characters with max 1 give
    // one byte.
    Check(count >= 0 && count <= max && static_cast<size_t>(count) == std::min<size_t>(len / 2, max));
    int countRev = -1;
    unsigned char rev[64];
    HexDecodeReversed(t, rev, max, &countRev);
    Check(countRev == count);

    // Only lower-case digits in whole pairs can come back unchanged. An embedded NUL fails this
    // test too, so text and t agree below.
    bool lowerHex = len % 2 == 0 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
    if (lowerHex && len / 2 <= static_cast<size_t>(max)) {
        char back[129];
        HexEncode(out, count, back);
        Check(back == text);
        HexEncodeReversed(rev, countRev, back);
        Check(back == text);
    }

    std::string digits;
    for (size_t i = 0; i < len; i++)
        if (strchr("0123456789abcdefABCDEF", t[i])) digits += t[i];
    // The result holds the low 64 bits, while strtoull would saturate on more than 16 significant
    // digits.
    if (digits.size() > 16) digits.erase(0, digits.size() - 16);
    uint64_t ref = digits.empty() ? 0 : strtoull(digits.c_str(), nullptr, 16);
    Check(static_cast<uint64_t>(HexToInt64(t)) == ref);
}

void FuzzCodepage(const std::string &bytes, int size)
{
    std::string utf8 = ToUtf8(bytes);
    Check(IsValidUtf8(utf8));
    char buf[256];
    int n = ToUtf8Buf(bytes, buf, size);
    Check(n >= 0 && n < size && buf[n] == 0 && utf8.compare(0, n, buf, n) == 0);
    // A cut at the buffer's end must not split a character.
    Check(IsValidUtf8(std::string(buf, n)));

    std::string local = ToLocal(bytes);
    n = ToLocalBuf(bytes, buf, size);
    Check(n >= 0 && n < size && buf[n] == 0 && local.compare(0, n, buf, n) == 0);
    if (IsValidUtf8(bytes)) Check(ToUtf8(local) == WithLocalForms(bytes));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) return 0;
    char sep = static_cast<char>(data[0]);
    int max = data[1] % 65;
    std::string rest(reinterpret_cast<const char *>(data + 2), size - 2);
    FuzzTokens(sep, rest);
    if (rest.size() <= 128) FuzzHex(rest, max);
    // One byte drives both limits: 200 gives max 5 and a size of 201. The size is at least 1, for
    // the terminator.
    FuzzCodepage(rest, 1 + data[1] % 256);
    return 0;
}
