// SPDX-License-Identifier: GPL-3.0-or-later
// Text that came from a peer, made safe for where it is shown: a terminal,
// a window title, a notification. Control characters would otherwise act
// there (set a terminal's title, clear its screen, rewrite a line), so they
// are shown as escapes instead: C0 and DEL as "\x1b", C1 (U+0080-U+009F)
// as "\u009b", and bytes that are no UTF-8 as "\xNN". A backslash stays as
// it is. What the wire, the host records and the log hold is never changed.
#pragma once
#include <QString>
#include <string>
#include <string_view>

enum class PeerText {
    OneLine,  // a name or a title: every control character is escaped
    Lines,  // a message or a report: LF and TAB are kept
};

std::string DisplaySafe(std::string_view utf8, PeerText kind);
QString DisplaySafe(const QString &text, PeerText kind);
