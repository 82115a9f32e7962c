// SPDX-License-Identifier: GPL-3.0-or-later
// Shared helpers: bounded copies, field tokenizer, hex codecs, clock, sizes,
// paths, host resolution and the error boxes. Texts are GB18030 bytes.
#pragma once
#include <cstdint>
#include <ctime>

constexpr int MAX_NAMEBUF = 50;
constexpr int MAX_PATH_U = 260;
constexpr int MAX_UDPBUF = 16384;

char *CopyBounded(char *dst, const char *src, int size);
char *NextToken(char *text, char separator, char **state);

void HexEncode(const unsigned char *bytes, int n, char *out);
void HexEncodeReversed(const unsigned char *bytes, int n, char *out);
bool HexDecode(const char *text, unsigned char *out, int max, int *count);
bool HexDecodeReversed(const char *text, unsigned char *out, int max, int *count);
int64_t HexToInt64(const char *text);
// A size as peers write it: one or more hex digits and nothing else, of at
// most 64 bits (leading zeros aside).
bool IsHexSize(const char *text);

int64_t NowSeconds();
// Formats t (local calendar time), or now when t is null, into a shared buffer.
const char *TimeText(const struct tm *t = nullptr);
int SizeText(char *out, int64_t bytes, int flags);

// Path functions work on the full path: absolute against the current
// directory, "." and ".." collapsed lexically, '/' as the separator. Results
// go into MAX_PATH_U buffers.
bool FileNamePart(const char *path, char *out);
// Always fills out: the file name, "(root)" for "/", else "(unknown)" (then false).
bool PathDisplayName(const char *path, char *out);
bool DirectoryPart(const char *path, char *out);
bool IsSameFileName(const char *path, const char *name);
// Writes at most MAX_PATH_U bytes (cut and terminated); returns the length stored.
int JoinPath(char *out, const char *dir, const char *name);

// IPv4 address in network byte order; 0 when null or not found. May block.
uint32_t ResolveHost(const char *name);

void ShowSystemError(const char *what, void *owner = nullptr);
void ShowSocketError(const char *what, void *owner = nullptr);
