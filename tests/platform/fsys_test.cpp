// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/fsys.h"

#include "platform/codepage.h"
#include "support/testhome.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A private folder under /tmp, removed with everything in it.
class FsysDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets its own folder, so files left by one case cannot change the attributes or
        // times another one checks.
        dir = MakeScratchDir("fsys");
        // With an empty dir, dir + "/sub" would become "/sub" at the root of the file system. A
        // fatal failure here keeps the test body from running.
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { EXPECT_TRUE(RemoveScratchDir(dir)); }
    // Creates a file of n bytes (name in UTF-8) and returns its path.
    std::string MakeFile(const std::string &name, size_t n = 0, mode_t mode = 0644)
    {
        std::string path = dir + "/" + name;
        // O_CREAT lets the creating call write even when mode has no write bit, so a 0444 file can
        // still be filled through this descriptor.
        int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, mode);
        EXPECT_GE(fd, 0) << path;
        std::string bytes(n, 'x');
        EXPECT_EQ(write(fd, bytes.data(), n), static_cast<ssize_t>(n));
        close(fd);
        // open() filters the mode through the umask, chmod() does not. With a umask of 022, a file
        // asked for as 0666 would otherwise end up 0644.
        chmod(path.c_str(), mode);
        return path;
    }
    std::string dir;
};

TEST(FileTime, ConvertsWithTheWireArithmetic)
{
    // File times count 100-ns ticks since 1601, so 10000000 ticks are one second. E is signed to
    // let the cases step below the 1970 epoch before the cast.
    const int64_t E = FILETIME_UNIX_EPOCH;
    struct Case {
        uint64_t ft;
        int32_t secs;
    };
    // Division drops the fraction on both sides of the epoch: 19999999 ticks after it give 1, and
    // 5000000 before it give 0. The last case is 0x80000000 seconds, one more than int32_t holds,
    // and wraps to INT32_MIN.
    const Case cases[] = {
        {static_cast<uint64_t>(E), 0},
        {static_cast<uint64_t>(E + 10000000), 1},
        {static_cast<uint64_t>(E + 19999999), 1},  // truncated
        {static_cast<uint64_t>(E - 5000000), 0},  // toward zero, not down
        {static_cast<uint64_t>(E - 10000000), -1},
        {static_cast<uint64_t>(E) + 0x7fffffffULL * 10000000, 0x7fffffff},
        {static_cast<uint64_t>(E) + 0x80000000ULL * 10000000, INT32_MIN},  // kept as 32 bits
    };
    for (const Case &c : cases) EXPECT_EQ(FileTimeToUnix(c.ft), c.secs) << c.ft;

    EXPECT_EQ(UnixToFileTime(0), static_cast<uint64_t>(E));
    EXPECT_EQ(UnixToFileTime(1700000000), static_cast<uint64_t>(E) + 17000000000000000ULL);
    EXPECT_EQ(UnixToFileTime(-FILETIME_EPOCH_SECONDS), 0u);
    // One second before 1601 would be -10000000 ticks, a huge value once unsigned, so the result
    // is held at 0.
    EXPECT_EQ(UnixToFileTime(-FILETIME_EPOCH_SECONDS - 1), 0u);  // before 1601
    EXPECT_EQ(FileTimeToUnix(UnixToFileTime(-86400)), -86400);

    uint64_t now = NowFileTime();
    int64_t secs = static_cast<int64_t>(time(nullptr));
    // The two clocks are read one after the other and may fall on either side of a second, hence
    // the tolerance.
    EXPECT_LE(std::abs(static_cast<int64_t>(FileTimeToUnix(now)) - secs), 2);
}

TEST_F(FsysDir, AttributeWordFollowsTypePermissionAndName)
{
    struct Case {
        std::string path;
        uint32_t attrs;
        uint64_t size;
    };
    mkdir((dir + "/sub").c_str(), 0755);
    mkdir((dir + "/.hid").c_str(), 0555);
    // Only the owner's write bit counts: 0464 lets the group write and is still read-only. Folders
    // report size 0 whatever the file system says. A leading dot means hidden, except in "..",
    // which is why "/sub/.." carries KIND_DIR alone.
    const Case cases[] = {
        {MakeFile("plain.txt", 5), KIND_FILE, 5},
        {MakeFile("ro.txt", 3, 0444), KIND_FILE | ATTR_READONLY, 3},
        {MakeFile("group-writable-only", 2, 0464), KIND_FILE | ATTR_READONLY, 2},
        {MakeFile(".profile", 1), KIND_FILE | ATTR_HIDDEN, 1},
        {dir + "/sub", KIND_DIR, 0},
        {dir + "/sub/", KIND_DIR, 0},
        {dir + "/.hid", KIND_DIR | ATTR_READONLY | ATTR_HIDDEN, 0},
        {dir + "/sub/..", KIND_DIR, 0},  // names the temp folder itself
        {"/", KIND_DIR, 0},
    };
    for (const Case &c : cases) {
        FileStat st;
        ASSERT_TRUE(GetFileStat(c.path.c_str(), &st)) << c.path;
        EXPECT_EQ(st.attrs, c.attrs) << c.path;
        EXPECT_EQ(st.size, c.size) << c.path;
        EXPECT_EQ(st.attrs & ATTR_SYSTEM, 0u);
    }
    FileStat st;
    // A nonzero value put in beforehand shows that a failed call clears the attributes instead of
    // leaving the caller's old ones.
    st.attrs = 7;
    EXPECT_FALSE(GetFileStat((dir + "/missing").c_str(), &st));
    EXPECT_EQ(st.attrs, 0u);
    EXPECT_FALSE(GetFileStat("", &st));
}

TEST_F(FsysDir, PathsAreInTheCodePage)
{
    // The file is created under its UTF-8 name, while the functions under test take the same path
    // in the local code page and must convert it back to find the file.
    std::string utf8 = MakeFile("\xE4\xB9\x97\xE6\x95\xB0\xE6\x8D\xAE.txt", 4);  // 乗数据.txt
    std::string local = ToLocal(utf8);
    // If both encodings gave the same bytes, the calls below would pass without any conversion
    // taking place.
    ASSERT_NE(local, utf8);
    FileStat st;
    ASSERT_TRUE(GetFileStat(local.c_str(), &st));
    EXPECT_EQ(st.size, 4u);
    EXPECT_TRUE(SetReadOnly(local.c_str()));
    ASSERT_TRUE(GetFileStat(local.c_str(), &st));
    EXPECT_EQ(st.attrs, KIND_FILE | ATTR_READONLY);
}

TEST_F(FsysDir, TimesRoundTripAndBirthTimeIsReported)
{
    std::string path = MakeFile("t.bin", 1);
    // The stamp on a new file may come from a clock that lags NowFileTime() slightly, so the lower
    // bound is set one second earlier.
    uint64_t before = NowFileTime() - FILETIME_PER_SECOND;  // coarse file-system clocks
    FileStat st;
    ASSERT_TRUE(GetFileStat(path.c_str(), &st));
    EXPECT_GE(st.createTime, before);
    EXPECT_LE(st.createTime, NowFileTime());

    const uint64_t access = UnixToFileTime(1000000000) + 1234500;  // 100-ns precision kept
    // The fraction is 0.99999 s. Converting back to Unix time must truncate to 1600000000, where
    // rounding would give 1600000001.
    const uint64_t write = UnixToFileTime(1600000000) + 9999900;
    ASSERT_TRUE(SetFileTimes(path.c_str(), access, write));
    ASSERT_TRUE(GetFileStat(path.c_str(), &st));
    EXPECT_EQ(st.accessTime, access);
    EXPECT_EQ(st.writeTime, write);
    EXPECT_EQ(FileTimeToUnix(st.writeTime), 1600000000);
    // The write time now lies in 2020. A creation time derived from it would fall below the bound
    // taken at the start of this test.
    EXPECT_GE(st.createTime, before);  // the birth time, not the new mtime

    // 0 leaves a time alone; folders take times too.
    ASSERT_TRUE(SetFileTimes(path.c_str(), 0, UnixToFileTime(1500000000)));
    ASSERT_TRUE(GetFileStat(path.c_str(), &st));
    EXPECT_EQ(st.accessTime, access);
    EXPECT_EQ(FileTimeToUnix(st.writeTime), 1500000000);
    mkdir((dir + "/d").c_str(), 0755);
    // One day before 1970 is still a positive file time, so it is neither clamped nor mistaken for
    // the 0 that means "leave alone".
    ASSERT_TRUE(SetFileTimes((dir + "/d").c_str(), 0, UnixToFileTime(-86400)));
    ASSERT_TRUE(GetFileStat((dir + "/d").c_str(), &st));
    EXPECT_EQ(FileTimeToUnix(st.writeTime), -86400);

    EXPECT_FALSE(SetFileTimes((dir + "/missing").c_str(), access, write));
}

TEST_F(FsysDir, ReadOnlyClearsEveryWriteBitButKeepsOpenHandlesWritable)
{
    // MakeFile sets the mode past the umask, so all three write bits are really there to be
    // cleared.
    std::string path = MakeFile("w.txt", 0, 0666);
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SetReadOnly(path.c_str()));
    // Permissions are checked when a file is opened, not at each write, so this descriptor goes on
    // working after the mode has changed.
    EXPECT_EQ(write(fd, "abc", 3), 3);
    close(fd);
    struct stat sb {};
    ASSERT_EQ(stat(path.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0444u);
    EXPECT_EQ(sb.st_size, 3);

    mkdir((dir + "/d").c_str(), 0775);
    ASSERT_TRUE(SetReadOnly((dir + "/d").c_str()));
    ASSERT_EQ(stat((dir + "/d").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0555u);
    EXPECT_FALSE(SetReadOnly((dir + "/missing").c_str()));
}

TEST(ReceivedName, UnsafeNamesAreRecognised)
{
    struct Case {
        std::string name;
        bool safe;
    };
    // Names are code page bytes, so a scan has to pair each lead byte with a valid trail byte.
    // 0x5C can be a trail byte and then is no backslash, whereas '/' (0x2F) and DEL (0x7F) cannot,
    // so they count even after 0x81. Only the exact names "." and ".." are refused, not "...".
    const Case cases[] = {
        {"a.txt", true},
        {"...", true},
        {".profile", true},
        {"a;b", true},
        {"a b", true},
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"/etc", false},
        {"a\\b", false},
        {"..\\x", false},
        {"x\\", false},
        {std::string("a\0b", 3), false},
        {"a\nb", false},  // control characters
        {"a\rb", false},
        {"\x1b[31m", false},
        {"a\x01", false},
        {"\t", false},
        {"a\x7f", false},
        {"\x81\x7f", false},  // no trail byte hides DEL
        {"\x81\x5C.txt", true},  // the trail byte of a character, no separator
        {"\x81\x30\x81\x30", true},  // four-byte character
        {"\x81/x", false},  // a stray lead byte does not hide a '/'
        {"\x81\\x", true},  // ...while lead + 0x5C is one character
        {"ab\x81", true},  // a lone lead byte at the end
    };
    for (const Case &c : cases) EXPECT_EQ(IsSafeReceivedName(c.name), c.safe) << c.name;
}

TEST(FullPathName, CollapsesLexically)
{
    struct Case {
        const char *in;
        const char *out;
    };
    // The paths need not exist, since the work is done on the text alone. ".." at the root stays
    // at the root, repeated slashes become one, and a trailing slash is kept.
    const Case cases[] = {
        {"/a/./b/../c", "/a/c"}, {"/..", "/"},       {"/a/../..", "/"},
        {"//a//b", "/a/b"},      {"/a/b/", "/a/b/"}, {"/", "/"},
    };
    char out[260];
    for (const Case &c : cases) {
        ASSERT_TRUE(FullPathName(c.in, out, sizeof out)) << c.in;
        EXPECT_STREQ(out, c.out) << c.in;
    }
    char cwd[1024];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_TRUE(FullPathName("x/y", out, sizeof out));
    // A relative path is put behind the working folder. When that is "/" it already ends in a
    // slash, and adding another would make the expectation "//x/y". The result is in the local
    // code page, hence ToLocal.
    EXPECT_EQ(std::string(out), ToLocal(std::string(cwd) + (strcmp(cwd, "/") ? "/" : "") + "x/y"));
    // "/abcdef" needs 8 bytes with its terminator. A buffer of 5 makes the call fail rather than
    // return a shortened path that names something else.
    EXPECT_FALSE(FullPathName("/abcdef", out, 5));
    EXPECT_FALSE(FullPathName("", out, sizeof out));
}

}  // namespace
