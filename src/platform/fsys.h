// SPDX-License-Identifier: GPL-3.0-or-later
// File-system services over POSIX. Paths are in the program's code page and
// use '/'; they are converted to UTF-8 only at the system call.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// Makes path absolute against the current directory and collapses "." and ".."
// lexically (symbolic links are not followed). A trailing '/' is kept. False
// when path is null or empty, the current directory is unknown, or the result
// does not fit in size bytes.
bool FullPathName(const char *path, char *out, int size);

// The program's data folder, $XDG_DATA_HOME/Varnelo (by default
// ~/.local/share/Varnelo), in UTF-8; not created here.
std::string AppDataDir();
// Creates dir (UTF-8) and its missing parents with mode 0700; true when dir
// is a folder afterwards.
bool MakePrivateDirs(const std::string &dir);

// The attribute word of attachment descriptors and folder streams: a kind in
// the low 8 bits and flag bits above it.
constexpr uint32_t KIND_FILE = 1;
constexpr uint32_t KIND_DIR = 2;
constexpr uint32_t KIND_UP = 3;  // end of a folder in a folder stream
constexpr uint32_t KIND_MASK = 0xff;
constexpr uint32_t ATTR_READONLY = 0x100;
constexpr uint32_t ATTR_HIDDEN = 0x1000;
constexpr uint32_t ATTR_SYSTEM = 0x8000;  // never set for a local item

constexpr uint32_t AttrKind(uint32_t attrs) { return attrs & KIND_MASK; }

// FILETIME: 100-nanosecond units since 1601-01-01 00:00 UTC, unsigned 64-bit.
constexpr int64_t FILETIME_UNIX_EPOCH = 116444736000000000LL;  // 1970-01-01
constexpr int64_t FILETIME_PER_SECOND = 10000000LL;
constexpr int64_t FILETIME_EPOCH_SECONDS = 11644473600LL;  // 1601 -> 1970

// Seconds since 1970 as carried on the wire: (ft - 1970) / 10^7 with signed
// 64-bit division (truncating toward zero), kept as 32 bits.
int32_t FileTimeToUnix(uint64_t ft);
// (seconds + 11644473600) * 10^7; 0 for a time before 1601.
uint64_t UnixToFileTime(int64_t seconds);
// The current system time (UTC) as FILETIME.
uint64_t NowFileTime();

// What the system tells about one item, in the program's terms:
// attrs: KIND_DIR for a folder, else KIND_FILE; ATTR_READONLY when the owner
// has no write permission; ATTR_HIDDEN when the item's name begins with '.'.
// size: 0 for a folder. createTime is the birth time where the file system
// records one, else the last-write time.
struct FileStat {
    uint32_t attrs;
    uint64_t size;
    uint64_t createTime;  // FILETIME
    uint64_t accessTime;  // FILETIME
    uint64_t writeTime;  // FILETIME
};

// Follows symbolic links. False (st zeroed) when the item cannot be read.
bool GetFileStat(const char *path, FileStat *st);
// The same for an open descriptor; name (its last component) decides
// ATTR_HIDDEN. regular, when given, tells whether it is a regular file.
bool GetFileStatFd(int fd, const char *name, FileStat *st, bool *regular = nullptr);

// Sets the last-access and last-write times (FILETIME); a 0 leaves that time
// as it is. Works on files and folders.
bool SetFileTimes(const char *path, uint64_t accessTime, uint64_t writeTime);

// Read-only as this platform has it: clears every write permission bit.
// An open descriptor on the file stays writable.
bool SetReadOnly(const char *path);
// SetFileTimes through an open descriptor.
bool SetFileTimesFd(int fd, uint64_t accessTime, uint64_t writeTime);

// A name received from a peer may become the last component of a local path
// only when it is not empty, not "." or "..", and holds no '/', '\' and no
// control character (C0, NUL among them, or DEL).
// The text is in the code page: a trail byte of a multi-byte character that
// equals '\' belongs to that character and is no separator.
bool IsSafeReceivedName(std::string_view name);
