// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the escaping of peer text for the screen, byte and QString forms
// alike, against what a terminal or a title bar may be handed: well-formed
// UTF-8, no C0 control but LF and TAB where lines are allowed, no DEL, no C1
// (U+0080-U+009F). Printable ASCII passes unchanged, line breaks survive.
// Input: kind byte (bit 0: lines), then the text.
#include <QString>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/displaysafe.h"

#include "fuzzinput.h"

namespace {

using fuzzinput::Check;

bool Allowed(char32_t c, PeerText kind)
{
    if (c == '\n' || c == '\t') return kind == PeerText::Lines;
    return c >= 0x20 && c != 0x7F && !(c >= 0x80 && c <= 0x9F);
}

// Decodes strictly (no overlong form, no surrogate, nothing above U+10FFFF)
// and checks every code point.
void CheckShown(std::string_view s, PeerText kind)
{
    for (size_t i = 0; i < s.size();) {
        auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
        unsigned char c = b(i);
        size_t len = c < 0x80    ? 1
            : (c & 0xE0) == 0xC0 ? 2
            : (c & 0xF0) == 0xE0 ? 3
            : (c & 0xF8) == 0xF0 ? 4
                                 : 0;
        Check(len != 0 && i + len <= s.size());
        char32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
        for (size_t k = 1; k < len; k++) {
            Check((b(i + k) & 0xC0) == 0x80);
            cp = cp << 6 | (b(i + k) & 0x3F);
        }
        static const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        Check(cp >= least[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF));
        Check(Allowed(cp, kind));
        i += len;
    }
}

size_t Count(std::string_view s, char c)
{
    size_t n = 0;
    for (char x : s) n += x == c;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    PeerText kind = data[0] & 1 ? PeerText::Lines : PeerText::OneLine;
    std::string_view in(reinterpret_cast<const char *>(data + 1), size - 1);

    std::string out = DisplaySafe(in, kind);
    CheckShown(out, kind);
    bool plain = true;
    for (char c : in) plain = plain && (Allowed(static_cast<unsigned char>(c), kind) && c >= 0);
    if (plain) Check(out == in);
    if (kind == PeerText::Lines)
        for (char c : {'\n', '\t'}) Check(Count(out, c) == Count(in, c));

    QString text = QString::fromUtf8(in.data(), qsizetype(in.size()));
    QString shown = DisplaySafe(text, kind);
    for (QChar ch : shown) Check(ch.isSurrogate() || Allowed(ch.unicode(), kind));
    QByteArray utf8 = shown.toUtf8();
    CheckShown(std::string_view(utf8.constData(), size_t(utf8.size())), kind);
    return 0;
}
