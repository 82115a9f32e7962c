// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/utils.h"

#include "platform/report.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Checks the platform helpers for bounded copies, tokens, hex, size and time text, paths, host
// lookup and error boxes. Most tests run a table of inputs and expected results through one helper
// and print the input when a row fails. The fixtures change state that the whole process shares:
// the time zone, the current directory and the report handler. Each sets it up before the test
// body and puts it back or clears it afterwards, so later tests do not inherit it.
TEST(CopyBounded, CopiesAtMostSizeMinusOneAndTerminates)
{
    struct Case {
        const char *src;
        int size;
        const char *expected;
    };
    const Case cases[] = {
        {"abc", 1, ""},     {"abc", 3, "ab"}, {"abc", 4, "abc"},
        {"abc", 10, "abc"}, {"", 5, ""},      {"\xD6\xD0\xCE\xC4", 4, "\xD6\xD0\xCE"},  // byte-wise cut
    };
    for (const Case &c : cases) {
        char dst[16];
        // With the buffer full of 'x', a terminator that was not written shows up as a wrong
        // string, even for size 1, where the terminator is the sole byte.
        memset(dst, 'x', sizeof dst);
        EXPECT_EQ(CopyBounded(dst, c.src, c.size), dst);
        EXPECT_STREQ(dst, c.expected) << c.src << " size " << c.size;
    }
    char dst[4] = "old";
    // A size of zero or less leaves no room even for a terminator, so the old text has to stay.
    CopyBounded(dst, "new", 0);
    CopyBounded(dst, "new", -3);
    EXPECT_STREQ(dst, "old");
}

// Takes the text by value because NextToken writes terminators into it, and the callers pass
// string literals.
std::vector<std::string> Tokens(std::string text, char sep)
{
    std::vector<std::string> out;
    char *state = nullptr;
    for (char *tok = NextToken(text.data(), sep, &state); tok; tok = NextToken(nullptr, sep, &state))
        out.emplace_back(tok);
    EXPECT_EQ(NextToken(nullptr, sep, &state), nullptr);  // stays finished
    return out;
}

TEST(NextToken, SkipsRunsOfSeparators)
{
    using V = std::vector<std::string>;
    struct Case {
        const char *text;
        V tokens;
    };
    const Case cases[] = {
        {"a::b", V{"a", "b"}},
        {":x", V{"x"}},
        {"", V{}},
        {":::", V{}},
        {"one", V{"one"}},
        {"a:b:", V{"a", "b"}},
        {"::a:::bc::", V{"a", "bc"}},
    };
    for (const Case &c : cases) EXPECT_EQ(Tokens(c.text, ':'), c.tokens) << c.text;
}

TEST(NextToken, WritesTerminatorsInPlaceAndRestartsOnNewText)
{
    char text[] = "k1:v1";
    char *state = nullptr;
    EXPECT_EQ(NextToken(text, ':', &state), text);
    // The separator at index 2 of "k1:v1" has become the end of the first token.
    EXPECT_EQ(text[2], '\0');
    char other[] = "z";
    EXPECT_STREQ(NextToken(other, ':', &state), "z");
    // The new text replaced the saved position, so the "v1" still unread in the first buffer does
    // not come back.
    EXPECT_EQ(NextToken(nullptr, ':', &state), nullptr);
    // The buffer still begins with "k1", so the null result comes from the missing state pointer.
    EXPECT_EQ(NextToken(text, ':', nullptr), nullptr);
}

TEST(Hex, EncodersWriteLowerCaseInBothOrders)
{
    const unsigned char bytes[] = {0x01, 0xAB, 0xF0};
    char out[8];
    HexEncode(bytes, 2, out);
    EXPECT_STREQ(out, "01ab");
    HexEncodeReversed(bytes, 3, out);
    EXPECT_STREQ(out, "f0ab01");
    // The buffer still holds "f0ab01", so an empty string proves that a zero length writes the
    // terminator.
    HexEncode(bytes, 0, out);
    EXPECT_STREQ(out, "");
}

TEST(Hex, DecodersReadPairsFromEitherEnd)
{
    using B = std::vector<unsigned char>;
    struct Case {
        const char *text;
        int max;
        B forward;
        B reversed;
    };
    // Pairs are formed from the end where reading starts: "ABC" gives AB forward and BC reversed.
    // The limit counts bytes from that same end, so with 2 the five-byte text gives 01 02 or 05
    // 04.
    const Case cases[] = {
        {"01ab", 8, B{0x01, 0xAB}, B{0xAB, 0x01}},
        {"ab01", 8, B{0xAB, 0x01}, B{0x01, 0xAB}},
        {"ABC", 8, B{0xAB}, B{0xBC}},  // the odd digit is dropped
        {"0102030405", 2, B{0x01, 0x02}, B{0x05, 0x04}},
        {"", 8, B{}, B{}},
        {"7", 8, B{}, B{}},
    };
    for (const Case &c : cases) {
        unsigned char out[16];
        // Starting from -1 shows that the count is written even when no byte is decoded, which
        // still counts as success.
        int count = -1;
        EXPECT_TRUE(HexDecode(c.text, out, c.max, &count));
        EXPECT_EQ(B(out, out + count), c.forward) << c.text;
        count = -1;
        EXPECT_TRUE(HexDecodeReversed(c.text, out, c.max, &count));
        EXPECT_EQ(B(out, out + count), c.reversed) << c.text;
    }
}

TEST(Hex, ToInt64SkipsNonDigitsAndKeepsTheLastSixteen)
{
    struct Case {
        const char *text;
        int64_t value;
    };
    // Each digit shifts the value left by four bits. In "0x1F" the x is skipped and the leading 0
    // adds nothing; with 17 digits the first one is shifted out; sixteen f digits fill all 64
    // bits, which reads as -1.
    const Case cases[] = {
        {"", 0},
        {"ff", 255},
        {"FF", 255},
        {"0x1F", 0x1F},
        {"1-2 3", 0x123},
        {"zz", 0},
        {"123456789abcdef01", 0x23456789abcdef01},
        {"ffffffffffffffff", -1},
    };
    for (const Case &c : cases) EXPECT_EQ(HexToInt64(c.text), c.value) << c.text;
}

TEST(SizeText, KilobytesRoundUpMegabytesTruncate)
{
    struct Case {
        int64_t bytes;
        int flags;
        const char *text;
    };
    // Flag 1 puts a space before the unit and flag 2 drops the decimal. 1025 bytes round up to
    // 2KB, while 2097151 bytes, just under 2 MB, are cut to 1.9MB. The unit changes at exactly
    // 1048576, so one byte less still reads 1024KB. Negative sizes count as zero.
    const Case cases[] = {
        {0, 0, "0KB"},
        {1, 0, "1KB"},
        {1024, 0, "1KB"},
        {1025, 0, "2KB"},
        {1048575, 0, "1024KB"},
        {1048576, 0, "1.0MB"},
        {1048576, 2, "1MB"},
        {1572864, 1, "1.5 MB"},
        {1572864, 3, "1 MB"},
        {2097151, 0, "1.9MB"},
        {-5, 0, "0KB"},
        {1000, 1, "1 KB"},
        {INT64_MAX, 0, "8796093022207.9MB"},
    };
    for (const Case &c : cases) {
        char out[64];
        int len = SizeText(out, c.bytes, c.flags);
        EXPECT_STREQ(out, c.text) << c.bytes;
        EXPECT_EQ(len, static_cast<int>(strlen(c.text)));
    }
}

TEST(TimeText, FormatsDateWeekdayAndTime)
{
    struct tm t {};
    // tm_year counts from 1900 and tm_mon from 0, so 107 and 0 mean January 2007.
    t.tm_year = 107, t.tm_mon = 0, t.tm_mday = 7, t.tm_wday = 0;
    t.tm_hour = 9, t.tm_min = 5, t.tm_sec = 3;
    EXPECT_STREQ(TimeText(&t), "2007-01-07 \xD0\xC7\xC6\xDA\xC8\xD5 09:05:03");  // 星期日
    // The date stays the same and the weekday text changes, so the weekday comes from tm_wday and
    // is not worked out from the date.
    t.tm_wday = 6;
    EXPECT_STREQ(TimeText(&t), "2007-01-07 \xD0\xC7\xC6\xDA\xC1\xF9 09:05:03");  // 星期六
}

class FixedZone : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char *tz = getenv("TZ");
        // An unset TZ and an empty one both leave oldTz_ empty; this flag tells TearDown which of
        // the two to restore.
        hadTz_ = tz != nullptr;
        if (tz) oldTz_ = tz;
        setenv("TZ", "UTC-8", 1);  // eight hours east of UTC, no daylight saving
        // localtime_r is not required to reread TZ, so the change is applied explicitly.
        tzset();
    }
    void TearDown() override
    {
        if (hadTz_)
            setenv("TZ", oldTz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    bool hadTz_ = false;
    std::string oldTz_;
};

TEST_F(FixedZone, NowSecondsIsLocalWallClock)
{
    // Reading the clock on both sides allows for a second that ticks over during the call. The
    // offset is 8 * 3600 = 28800 seconds.
    int64_t before = time(nullptr);
    int64_t now = NowSeconds();
    int64_t after = time(nullptr);
    EXPECT_GE(now, before + 8 * 3600);
    EXPECT_LE(now, after + 8 * 3600);
}

TEST_F(FixedZone, TimeTextWithoutArgumentUsesLocalTime)
{
    time_t secs = time(nullptr);
    struct tm local {};
    localtime_r(&secs, &local);
    char expected[8];
    snprintf(expected, sizeof expected, " %02d:", local.tm_hour);
    // The hour differs from UTC's, so this catches a formatter that ignores the zone.
    EXPECT_NE(strstr(TimeText(), expected), nullptr);
}

TEST(JoinPath, AddsSeparatorOnlyWhenMissing)
{
    struct Case {
        const char *dir, *name, *out;
    };
    const Case cases[] = {
        {"", "a.txt", "a.txt"},          {nullptr, "a.txt", "a.txt"},      {"/", "a.txt", "/a.txt"},
        {"/tmp", "a.txt", "/tmp/a.txt"}, {"/tmp/", "a.txt", "/tmp/a.txt"}, {"/\xD6\xD0", "b", "/\xD6\xD0/b"},
    };
    for (const Case &c : cases) {
        char out[MAX_PATH_U];
        EXPECT_EQ(JoinPath(out, c.dir, c.name), static_cast<int>(strlen(c.out)));
        EXPECT_STREQ(out, c.out);
    }
}

TEST(JoinPath, NeverWritesPastThePathBuffer)
{
    std::string dir(300, 'd');
    char out[MAX_PATH_U + 8];
    memset(out, 'x', sizeof out);
    // The result is the length after the cut, not the 305 characters that the full path would
    // need.
    EXPECT_EQ(JoinPath(out, dir.c_str(), "name"), MAX_PATH_U - 1);
    EXPECT_EQ(out[MAX_PATH_U - 1], '\0');
    // The extra bytes behind the path buffer still hold their fill, so a write one past the end
    // would show.
    EXPECT_EQ(out[MAX_PATH_U], 'x');
}

// Runs in a known current directory so relative paths have a fixed meaning.
class Paths : public ::testing::Test {
protected:
    void SetUp() override
    {
        char buf[1024];
        ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
        oldCwd_ = buf;
        // A fatal failure in SetUp skips the test body, so relative paths are not resolved in some
        // other directory.
        ASSERT_EQ(chdir("/tmp"), 0);
    }
    void TearDown() override { EXPECT_EQ(chdir(oldCwd_.c_str()), 0); }
    std::string oldCwd_;
};

TEST_F(Paths, FileNamePartOfTheFullPath)
{
    struct Case {
        const char *path;
        bool ok;
        const char *name;
    };
    // The path is made absolute before it is split: "x/.." becomes /tmp, whose last part is "tmp",
    // and "/.." becomes the root, which has no name. A trailing slash also leaves no name and
    // fails.
    const Case cases[] = {
        {"/a/b.txt", true, "b.txt"},
        {"/a/./b/../c", true, "c"},
        {"rel.txt", true, "rel.txt"},
        {"x/..", true, "tmp"},
        {"/\xC4\xBF\xC2\xBC/\xCE\xC4", true, "\xCE\xC4"},
        {"//a//b", true, "b"},
        {"/a/b/", false, nullptr},
        {"/", false, nullptr},
        {"/..", false, nullptr},
        {"", false, nullptr},
    };
    for (const Case &c : cases) {
        char out[MAX_PATH_U] = "untouched";
        EXPECT_EQ(FileNamePart(c.path, out), c.ok) << c.path;
        EXPECT_STREQ(out, c.ok ? c.name : "untouched") << c.path;
    }
    // With a null output buffer, the overlong path has to be refused before anything is written.
    EXPECT_FALSE(FileNamePart(("/" + std::string(1100, 'n')).c_str(), nullptr));
}

TEST_F(Paths, DirectoryPartDropsTheLastComponent)
{
    struct Case {
        const char *path;
        bool ok;
        const char *dir;
    };
    // On failure the buffer receives the whole path, unlike FileNamePart, which leaves it alone.
    // The parent of "/a" keeps its slash because it is the root.
    const Case cases[] = {
        {"/a/b.txt", true, "/a"},  {"/a", true, "/"}, {"/a/../b/c", true, "/b"}, {"rel.txt", true, "/tmp"},
        {"/a/b/", false, "/a/b/"}, {"/", false, "/"}, {"", false, ""},
    };
    for (const Case &c : cases) {
        char out[MAX_PATH_U];
        EXPECT_EQ(DirectoryPart(c.path, out), c.ok) << c.path;
        EXPECT_STREQ(out, c.dir) << c.path;
    }
}

TEST_F(Paths, DisplayNameAndSameFileName)
{
    struct Case {
        const char *path;
        const char *shown;
    };
    const Case cases[] = {
        {"/home/u/f.txt", "f.txt"}, {"/", "(root)"},   {"/x/..", "(root)"},
        {"/a/", "(unknown)"},       {"", "(unknown)"},
    };
    for (const Case &c : cases) {
        char out[MAX_PATH_U];
        PathDisplayName(c.path, out);
        EXPECT_STREQ(out, c.shown) << c.path;
    }
    EXPECT_TRUE(IsSameFileName("/a/B.txt", "B.txt"));
    EXPECT_FALSE(IsSameFileName("/a/B.txt", "b.txt"));
    // A path without a last part matches no name, not even an empty one.
    EXPECT_FALSE(IsSameFileName("/a/", ""));
}

TEST(ResolveHost, DottedAddressesAndLocalNames)
{
    EXPECT_EQ(ResolveHost("10.0.0.1"), htonl(0x0A000001));
    EXPECT_EQ(ResolveHost("10.1"), htonl(0x0A000001));  // numbers-and-dots short form
    // This address has the same bits as the error value of inet_addr, so it must still count as a
    // result; failure is reported as 0.
    EXPECT_EQ(ResolveHost("255.255.255.255"), 0xFFFFFFFFu);
    EXPECT_EQ(ResolveHost("localhost"), htonl(0x7F000001));  // from the hosts file
    EXPECT_EQ(ResolveHost(nullptr), 0u);
    EXPECT_EQ(ResolveHost(""), 0u);
}

class ErrorBoxes : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetReportHandler([this](const ReportCall &c) {
            calls_.push_back(c);
            return IDOK;
        });
    }
    // The handler captures this fixture, so it has to go before the fixture is destroyed.
    void TearDown() override { SetReportHandler({}); }
    std::vector<ReportCall> calls_;
};

TEST_F(ErrorBoxes, SystemErrorInHexSocketErrorInDecimal)
{
    const std::string caption = "\xE6\x8F\x90\xE7\xA4\xBA";  // 提示
    const std::string error = " \xE9\x94\x99\xE8\xAF\xAF = ";  // " 错误 = "
    auto *owner = reinterpret_cast<void *>(0x10);
    // The box text is built from errno, so it is set right before each call: 31 reads 1f in hex,
    // 111 stays decimal and 26 reads 1a.
    errno = 31;
    ShowSystemError("GetComputerName()", owner);
    errno = 111;
    ShowSocketError("connect", nullptr);
    errno = 26;
    ShowSystemError(nullptr);
    ASSERT_EQ(calls_.size(), 3u);
    EXPECT_EQ(calls_[0].text, "GetComputerName()" + error + "1f");
    EXPECT_EQ(calls_[0].owner, owner);
    EXPECT_EQ(calls_[1].text, "connect" + error + "111");
    EXPECT_EQ(calls_[2].text, error + "1a");
    for (const ReportCall &c : calls_) {
        EXPECT_EQ(c.caption, caption);
        EXPECT_EQ(c.type, unsigned(MB_OK));
    }
}

}  // namespace
