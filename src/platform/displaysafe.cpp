// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/displaysafe.h"

#include <cstdio>

namespace {

// The length of the well-formed UTF-8 sequence at s[0], or 0 when there is
// none (a stray trail byte, an overlong form, a surrogate, a cut sequence).
size_t SequenceLength(std::string_view s)
{
    auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    auto trail = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
    unsigned char c = b(0);
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return trail(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!trail(1) || !trail(2)) return 0;
        if (c == 0xE0 && b(1) < 0xA0) return 0;
        if (c == 0xED && b(1) >= 0xA0) return 0;
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!trail(1) || !trail(2) || !trail(3)) return 0;
        if (c == 0xF0 && b(1) < 0x90) return 0;
        if (c == 0xF4 && b(1) >= 0x90) return 0;
        return 4;
    }
    return 0;
}

bool KeptControl(unsigned char c, PeerText kind)
{
    return kind == PeerText::Lines && (c == '\n' || c == '\t');
}

void AppendEscape(std::string &out, const char *form, unsigned value)
{
    char buf[8];
    snprintf(buf, sizeof buf, form, value);
    out += buf;
}

}  // namespace

std::string DisplaySafe(std::string_view utf8, PeerText kind)
{
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        auto c = static_cast<unsigned char>(utf8[i]);
        size_t len = SequenceLength(utf8.substr(i));
        if (len == 0) {
            AppendEscape(out, "\\x%02x", c);
            i++;
        } else if ((c < 0x20 || c == 0x7F) && !KeptControl(c, kind)) {
            AppendEscape(out, "\\x%02x", c);
            i++;
        } else if (c == 0xC2 && static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
            AppendEscape(out, "\\u%04x", static_cast<unsigned char>(utf8[i + 1]));
            i += 2;
        } else {
            out.append(utf8, i, len);
            i += len;
        }
    }
    return out;
}

QString DisplaySafe(const QString &text, PeerText kind)
{
    for (QChar ch : text) {
        char16_t u = ch.unicode();
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F) || ch.isSurrogate()) {
            QByteArray utf8 = text.toUtf8();
            return QString::fromStdString(
                DisplaySafe(std::string_view(utf8.constData(), size_t(utf8.size())), kind));
        }
    }
    return text;  // the common case, without a copy
}
