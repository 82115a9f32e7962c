// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/fsys.h"

#include "platform/codepage.h"

#include <cstring>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

// Appends one component to the absolute path in out (length len), resolving
// "." and ".."; false when the result would not fit.
bool AddComponent(std::string_view comp, char *out, int &len, int size)
{
    // Empty components come from doubled or leading slashes.
    if (comp.empty() || comp == ".") return true;
    // Cuts back to the previous separator: "/a/b" shrinks to "/a/" and then to "/a", and "/a"
    // shrinks to "/". At the root ".." changes nothing. This works on the text alone, so symbolic
    // links are not followed.
    if (comp == "..") {
        while (len > 1 && out[len - 1] != '/') len--;
        if (len > 1) len--;  // drop the separator, but never the root
        out[len] = 0;
        return true;
    }
    // The root already ends in '/', so a separator is counted only for a longer path. The >= below
    // keeps one byte for the terminator.
    int need = (len > 1 ? 1 : 0) + static_cast<int>(comp.size());
    if (len + need >= size) return false;
    if (len > 1) out[len++] = '/';
    memcpy(out + len, comp.data(), comp.size());
    len += static_cast<int>(comp.size());
    out[len] = 0;
    return true;
}

// out must already hold a terminated absolute path of length len. On false it keeps the components
// added so far.
bool AddPath(std::string_view path, char *out, int &len, int size)
{
    while (!path.empty()) {
        // A byte search is enough for code-page text: '/' is 0x2F, and the later bytes of a
        // GB18030 character start at 0x30.
        size_t slash = path.find('/');
        std::string_view comp = path.substr(0, slash);
        if (!AddComponent(comp, out, len, size)) return false;
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return true;
}

}  // namespace

std::string AppDataDir()
{
    const char *xdg = getenv("XDG_DATA_HOME");
    // A relative value is ignored, since it would make the folder depend on the current directory.
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/Varnelo";
    const char *home = getenv("HOME");
    std::string h;
    if (home && home[0] == '/') {
        h = home;
    } else if (const passwd *pw = getpwuid(geteuid())) {
        h = pw->pw_dir ? pw->pw_dir : "";
    }
    return h + "/.local/share/Varnelo";
}

bool MakePrivateDirs(const std::string &dir)
{
    // Makes each parent in turn: for "/a/b" it stops at pos 2 to make "/a" and at pos 4 to make
    // "/a/b". Starting at 1 skips the root. Folders that already exist keep their mode.
    for (size_t pos = 1; pos <= dir.size(); pos++) {
        if (pos != dir.size() && dir[pos] != '/') continue;
        if (mkdir(dir.substr(0, pos).c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    // mkdir also reports EEXIST for a plain file of that name, so the final stat makes sure that
    // it is a directory.
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Works in code-page bytes and does not check that the path exists. The result is limited to 1023
// bytes even when size is larger, and out is written only on success.
bool FullPathName(const char *path, char *out, int size)
{
    if (!path || !*path || !out || size < 2) return false;
    char work[1024];
    strcpy(work, "/");
    int len = 1;
    if (path[0] != '/') {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd)) return false;
        // Twice the size is enough because a two-byte UTF-8 character can become a four-byte
        // GB18030 one, and no other sequence grows by more.
        char local[sizeof cwd * 2];
        ToLocalBuf(cwd, local, sizeof local);
        if (!AddPath(local, work, len, sizeof work)) return false;
    }
    if (!AddPath(path, work, len, sizeof work)) return false;
    // AddPath drops a final slash, so it is put back here: "/a/b/../" gives "/a/". The root
    // already has its own.
    if (path[strlen(path) - 1] == '/' && len > 1) {
        if (len + 1 >= static_cast<int>(sizeof work)) return false;
        work[len++] = '/';
        work[len] = 0;
    }
    if (len >= size) return false;
    memcpy(out, work, len + 1);
    return true;
}

// ---- attributes, times and names ----

namespace {

// 0 for a time before 1601 (FILETIME is unsigned).
uint64_t TimespecToFileTime(int64_t sec, int64_t nsec)
{
    // Moves the count from 1970 to 1601; the result is in units of 100 ns, and a smaller remainder
    // is dropped.
    int64_t secs = sec + FILETIME_EPOCH_SECONDS;
    if (secs < 0) return 0;
    return static_cast<uint64_t>(secs) * FILETIME_PER_SECOND + static_cast<uint64_t>(nsec / 100);
}

struct timespec FileTimeToTimespec(uint64_t ft)
{
    int64_t since = static_cast<int64_t>(ft) - FILETIME_UNIX_EPOCH;
    int64_t sec = since / FILETIME_PER_SECOND;
    int64_t rest = since % FILETIME_PER_SECOND;
    // Division rounds toward zero. One tick before 1970 gives sec 0 and rest -1, which becomes sec
    // -1 and rest 9999999, or 999999900 ns.
    if (rest < 0) {  // floor, so that the nanoseconds stay positive
        sec--;
        rest += FILETIME_PER_SECOND;
    }
    struct timespec ts {};
    ts.tv_sec = static_cast<time_t>(sec);
    ts.tv_nsec = static_cast<long>(rest * 100);
    return ts;
}

// True when the last component of path (as the full path names it) begins
// with '.'; "/" and the references "." and ".." have no such name.
bool HasHiddenName(const char *path)
{
    char full[1024];
    // The full name is used so that "." inside a folder ".cfg" counts as hidden. If it cannot be
    // built, the path is judged as given.
    std::string_view p = FullPathName(path, full, sizeof full) ? full : path;
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    size_t slash = p.rfind('/');
    std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
    return name.size() > 0 && name[0] == '.' && name != "." && name != "..";
}

// Paths inside the program are code-page bytes; the system calls here get UTF-8.
std::string SystemPath(const char *path) { return ToUtf8(path); }

// Second byte of a two-byte character, or the digit of a four-byte one.
bool IsTrailByte(char ch)
{
    unsigned char c = static_cast<unsigned char>(ch);
    // 0x5C, the backslash, is in the first range, while '/' (0x2F) is in neither.
    // IsSafeReceivedName depends on both.
    return (c >= 0x40 && c <= 0xFE && c != 0x7F) || (c >= 0x30 && c <= 0x39);
}

}  // namespace

int32_t FileTimeToUnix(uint64_t ft)
{
    // Rounds toward zero, so half a second before 1970 also gives 0.
    int64_t secs = (static_cast<int64_t>(ft) - FILETIME_UNIX_EPOCH) / FILETIME_PER_SECOND;
    return static_cast<int32_t>(static_cast<uint32_t>(secs));
}

uint64_t UnixToFileTime(int64_t seconds) { return TimespecToFileTime(seconds, 0); }

uint64_t NowFileTime()
{
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return TimespecToFileTime(now.tv_sec, now.tv_nsec);
}

namespace {

void FillFileStat(const struct statx &sx, bool hidden, FileStat *st)
{
    bool dir = S_ISDIR(sx.stx_mode);
    st->attrs = dir ? KIND_DIR : KIND_FILE;
    // Looks only at the owner's write bit, not at whether this process may write.
    if (!(sx.stx_mode & S_IWUSR)) st->attrs |= ATTR_READONLY;
    if (hidden) st->attrs |= ATTR_HIDDEN;
    st->size = dir ? 0 : sx.stx_size;
    st->writeTime = TimespecToFileTime(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    st->accessTime = TimespecToFileTime(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
    // Not all file systems record a creation time. stx_mask tells whether the field was filled; if
    // not, the write time stands in.
    st->createTime = (sx.stx_mask & STATX_BTIME)
        ? TimespecToFileTime(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec)
        : st->writeTime;
}

}  // namespace

bool GetFileStat(const char *path, FileStat *st)
{
    *st = FileStat{};
    if (!path || !*path) return false;
    std::string sys = SystemPath(path);
    struct statx sx {};
    // Flags of 0 follow a symbolic link, so size and times are the target's, while the hidden
    // attribute comes from the link's own name.
    if (statx(AT_FDCWD, sys.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
    FillFileStat(sx, HasHiddenName(path), st);
    return true;
}

bool GetFileStatFd(int fd, const char *name, FileStat *st, bool *regular)
{
    *st = FileStat{};
    if (regular) *regular = false;
    struct statx sx {};
    // AT_EMPTY_PATH with an empty name makes statx describe fd itself. name serves only the hidden
    // test and may be null.
    if (fd < 0 || statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
    FillFileStat(sx, name && name[0] == '.' && strcmp(name, ".") != 0 && strcmp(name, "..") != 0, st);
    if (regular) *regular = S_ISREG(sx.stx_mode);
    return true;
}

bool SetFileTimes(const char *path, uint64_t accessTime, uint64_t writeTime)
{
    if (!path || !*path) return false;
    struct timespec times[2];
    times[0] = FileTimeToTimespec(accessTime);
    times[1] = FileTimeToTimespec(writeTime);
    // A time of 0 means leave it unchanged. UTIME_OMIT has to be set after the conversion, which
    // would otherwise overwrite it; the seconds are then ignored.
    if (accessTime == 0) times[0].tv_nsec = UTIME_OMIT;
    if (writeTime == 0) times[1].tv_nsec = UTIME_OMIT;
    return utimensat(AT_FDCWD, SystemPath(path).c_str(), times, 0) == 0;
}

bool SetReadOnly(const char *path)
{
    if (!path || !*path) return false;
    std::string sys = SystemPath(path);
    struct stat sb {};
    if (stat(sys.c_str(), &sb) != 0) return false;
    // Clears the three write bits and keeps the other mode bits: 0644 becomes 0444, and 0755
    // becomes 0555.
    return chmod(sys.c_str(), sb.st_mode & 07777 & ~static_cast<mode_t>(0222)) == 0;
}

bool SetFileTimesFd(int fd, uint64_t accessTime, uint64_t writeTime)
{
    struct timespec times[2];
    times[0] = FileTimeToTimespec(accessTime);
    times[1] = FileTimeToTimespec(writeTime);
    if (accessTime == 0) times[0].tv_nsec = UTIME_OMIT;
    if (writeTime == 0) times[1].tv_nsec = UTIME_OMIT;
    return fd >= 0 && futimens(fd, times) == 0;
}

bool IsSafeReceivedName(std::string_view name)
{
    if (name.empty() || name == "." || name == "..") return false;
    for (size_t i = 0; i < name.size(); i++) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c == '/' || c == '\\') return false;
        // A line break or an escape in a name reaches listings and terminals.
        // No trail byte of the code page is below 0x40, so none is taken here.
        if (c < 0x20 || c == 0x7f) return false;
        // A lead byte and its trail form one character (a four-byte one is
        // two such pairs). Only real trail bytes are passed over, so a '/'
        // after a stray lead byte is still seen.
        if (IsLeadByte(c) && i + 1 < name.size() && IsTrailByte(name[i + 1])) i++;
    }
    return true;
}
