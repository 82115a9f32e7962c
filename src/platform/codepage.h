// SPDX-License-Identifier: GPL-3.0-or-later
// The program's code page (GB18030) and UTF-8, converted only at the edges.
#pragma once
#include <string>
#include <string_view>

class QString;

// The program's own texts are written as UTF-8 literals in the source, and
// reach the user only through these two. Ui gives a text's code-page bytes,
// which the windows, boxes, log and wire take; each text is converted once
// and kept for the life of the process, so the pointer stays valid and later
// calls allocate nothing (safe from any thread). UiQ gives the text as a
// QString for Qt's own widgets.
const char *Ui(std::string_view utf8);
QString UiQ(std::string_view utf8);
// Code-page bytes from the outside (names, paths, settings) as a QString;
// null gives an empty one.
QString QtFromLocal(const char *local);

// UTF-8 -> GB18030. Unconvertible input becomes '?'.
std::string ToLocal(std::string_view utf8);
// GB18030 -> UTF-8. Bytes that do not decode become U+FFFD.
std::string ToUtf8(std::string_view local);
// Bounded variant into a fixed buffer; always terminated, returns bytes stored.
int ToLocalBuf(std::string_view utf8, char *out, int size);
int ToUtf8Buf(std::string_view local, char *out, int size);
// True when byte c starts a double-byte character of the code page.
bool IsLeadByte(unsigned char c);
// For display: the length of local without a character cut off at its end
// (a name cut at its byte limit). Bytes that are wrong elsewhere stay for the
// converter to show.
int CompleteTextLen(std::string_view local);
// src into dst (size bytes, terminated) without a cut-off last character.
char *CopyComplete(char *dst, const char *src, int size);
