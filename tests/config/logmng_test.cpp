// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "config/cfg.h"
#include "config/logmng.h"
#include "platform/utils.h"
#include "platform/codepage.h"
#include "protocol/hostlist.h"
#include "protocol/packet.h"

namespace {

// The opening rule brings its own line break, while the closing rule starts with one, because
// neither the time line nor the attachment line ends itself. Expected texts therefore join header,
// RULE_CLOSE and body with nothing in between.
const char *RULE_OPEN = "=====================================\r\n";
const char *RULE_CLOSE = "\r\n-------------------------------------\r\n";
// Sunday 2007-01-07 09:05:03, as the time line shows it.
const char *TIME_UTF8 = "2007-01-07 星期日 09:05:03";

// Each test gets its own log file, a fixed clock and a LogMng that reads its settings through a
// pointer to cfg. Tests change cfg after construction and expect the next write to follow, and cfg
// is declared first because log takes its address.
class LogMngTest : public ::testing::Test {
protected:
    Cfg cfg{0, DEFAULT_PORT};
    LogMng log{&cfg};
    std::string path;

    void SetUp() override
    {
        const char *home = std::getenv("BREMO_TEST_HOME");
        path = std::string(home ? home : "/tmp") + "/log-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
        // Records are appended, so a file left by an earlier run would spoil the byte comparisons.
        unlink(path.c_str());
        cfg.LogCheck = 1;
        CopyBounded(cfg.LogFile, path.c_str(), MAX_PATH_U);
        cfg.NickNameCheck = 0;
        cfg.IPAddrCheck = 0;
        struct tm t {};
        // tm_year counts from 1900 and tm_mon from 0, so 107 and 0 give January 2007. A tm_wday of
        // 0 is Sunday, which the time line prints as 星期日.
        t.tm_year = 107, t.tm_mon = 0, t.tm_mday = 7, t.tm_wday = 0;
        t.tm_hour = 9, t.tm_min = 5, t.tm_sec = 3;
        log.SetFixedTime(&t);
    }
    void TearDown() override { unlink(path.c_str()); }

    std::string FileBytes() const
    {
        // Binary mode keeps every CR and LF as written. A missing file also reads as an empty
        // string, so tests that need to tell the two apart use FileExists.
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool FileExists() const { return access(path.c_str(), F_OK) == 0; }

    static void SetIdent(HostIdent *id, const char *user, const char *host, const char *ip)
    {
        CopyBounded(id->UserName, user, MAX_NAMEBUF);
        CopyBounded(id->HostName, host, MAX_NAMEBUF);
        // inet_addr already returns network byte order, and the port is converted to match.
        id->IPAddr = inet_addr(ip);
        id->PortNo = htons(DEFAULT_PORT);
    }
};

}  // namespace

TEST_F(LogMngTest, SentRecordBytes)
{
    // The log shows only the last path component, so "/home/u/a.txt" appears as a.txt.
    const LogAttachNames files{"/home/u/a.txt", "b.txt"};
    ASSERT_TRUE(log.WriteSendStart());
    // Callers pass text in the local code page, and the file is compared with UTF-8 literals, so
    // the conversion is tested as well.
    ASSERT_TRUE(log.WriteSendDest(ToLocal("张三[zhang] (开发/PC01)").c_str()));
    ASSERT_TRUE(log.WriteSendDest("bob (PC1)"));
    uint32_t cmd =
        CMD_SEND_MSG | OPT_SENDCHECK | OPT_BROADCAST | OPT_AUTORET | OPT_SEALED | OPT_LOCKED | OPT_FILEATTACH;
    // Of the options set here, OPT_SENDCHECK leaves no mark, and OPT_LOCKED together with
    // OPT_SEALED shows only the lock mark (上锁).
    ASSERT_TRUE(log.WriteSendBody(ToLocal("你好\r\nworld").c_str(), cmd, &files));

    std::string expected = std::string(RULE_OPEN) +
        " 发往: 张三[zhang] (开发/PC01)\r\n"
        " 发往: bob (PC1)\r\n"
        " 时间: " +
        TIME_UTF8 +
        " (广播)(自动)(上锁)"
        "\r\n  (文件) a.txt, b.txt" +
        RULE_CLOSE + "你好\r\nworld\r\n\r\n";
    EXPECT_EQ(FileBytes(), expected);
}

TEST_F(LogMngTest, ReceivedRecordBytesDescribeKnownPeer)
{
    HostList online(true, true, false);
    Host tom;
    SetIdent(&tom.hostSub, "tom", "PC2", "192.168.0.9");
    CopyBounded(tom.NickName, "Tom", MAX_NAMEBUF);
    CopyBounded(tom.GroupName, "Dev", MAX_NAMEBUF);
    // An absent host is shown with a star before the bracket holding group and host name.
    tom.hostStatus = OPT_ABSENCE;
    ASSERT_EQ(online.AddHost(&tom), 1);

    Packet pkt{};
    // User and host differ from the listed peer only in letter case. The peer is still found, and
    // the record shows the list's spelling, tom and PC2.
    SetIdent(&pkt.hostSub, "TOM", "pc2", "192.168.0.9");
    // Without OPT_LOCKED the sealed option gets its own mark, (封装).
    pkt.Command = CMD_SEND_MSG | OPT_MULTICAST | OPT_ENCRYPT | OPT_SEALED;
    CopyBounded(pkt.MsgBuf, ToLocal("收到").c_str(), MAX_UDPBUF);
    // Attachment names without OPT_FILEATTACH give no attachment line.
    const LogAttachNames files{"x.bin"};
    ASSERT_TRUE(log.WriteRecv(&pkt, &online, &files));

    std::string expected = std::string(RULE_OPEN) +
        " 来自: Tom[tom] *(Dev/PC2)\r\n"
        " 时间: " +
        TIME_UTF8 + " (组播)(RSA)(封装)" + RULE_CLOSE + "收到\r\n\r\n";
    EXPECT_EQ(FileBytes(), expected);

    // A second record is appended after the first; an unknown sender shows
    // its identity only.
    cfg.IPAddrCheck = 1;
    SetIdent(&pkt.hostSub, "bob", "PC1", "192.168.0.7");
    pkt.Command = CMD_SEND_MSG | OPT_FILEATTACH;
    ASSERT_TRUE(log.WriteRecv(&pkt, &online, &files));
    // The space after the time is written even when no option mark follows, hence the lone blank
    // before the line break of the attachment line.
    expected += std::string(RULE_OPEN) + " 来自: bob (PC1/192.168.0.7)\r\n" + " 时间: " + TIME_UTF8 +
        " \r\n  (文件) x.bin" + RULE_CLOSE + "收到\r\n\r\n";
    EXPECT_EQ(FileBytes(), expected);
}

TEST_F(LogMngTest, AttachmentNamesStopOnceHeaderReachesLimit)
{
    LogAttachNames files;
    std::string shownLine;
    for (int i = 0; i < 30; i++) {
        // Names of 100 bytes, the first of 111.
        std::string name = std::string(i ? 98 : 109, 'a' + i % 26) + (i < 10 ? "0" : "") + std::to_string(i);
        // The expected line carries the name without "/d/", so the folder does not count towards
        // the limit.
        files.push_back("/d/" + name);
        // Header bytes in the code page: 7 (" 时间: ") + 26 (time) + 1 + 11
        // ("\r\n  (文件) ") = 45, + 111 for the first name, + 102 for each
        // further one with its ", ". After 17 names it is exactly 1788 and no
        // name follows.
        if (i < 17) shownLine += (i ? ", " : "") + name;
    }
    // WriteSendBody is called without WriteSendStart or WriteSendDest, so the record begins at the
    // time line. The first 17 names use 45 + 111 + 16 * 102 = 1788 bytes, and the other 13 are
    // left out whole.
    ASSERT_TRUE(log.WriteSendBody("t", CMD_SEND_MSG | OPT_FILEATTACH, &files));
    std::string expected =
        std::string(" 时间: ") + TIME_UTF8 + " \r\n  (文件) " + shownLine + RULE_CLOSE + "t\r\n\r\n";
    EXPECT_EQ(FileBytes(), expected);
}

TEST_F(LogMngTest, WritesNothingWhenOffOrForNoLogPackets)
{
    Packet pkt{};
    SetIdent(&pkt.hostSub, "bob", "PC1", "192.168.0.7");
    pkt.Command = CMD_SEND_MSG | OPT_NOLOG;
    CopyBounded(pkt.MsgBuf, "auto reply", MAX_UDPBUF);
    HostList online(true, true, false);

    // True means that nothing failed, not that something was written, so a skipped packet also
    // returns true.
    EXPECT_TRUE(log.WriteRecv(&pkt, &online, nullptr));
    EXPECT_FALSE(FileExists());

    cfg.LogCheck = 0;
    pkt.Command = CMD_SEND_MSG;
    // Each write call has to honour the switch by itself, since any one of them could otherwise
    // create the file.
    EXPECT_TRUE(log.WriteSendStart());
    EXPECT_TRUE(log.WriteSendDest("bob (PC1)"));
    EXPECT_TRUE(log.WriteSendBody("x", CMD_SEND_MSG, nullptr));
    EXPECT_TRUE(log.WriteRecv(&pkt, &online, nullptr));
    EXPECT_FALSE(FileExists());

    // An existing log is left untouched by a no-log packet.
    cfg.LogCheck = 1;
    ASSERT_TRUE(log.AppendText("before"));
    pkt.Command = CMD_SEND_MSG | OPT_NOLOG;
    EXPECT_TRUE(log.WriteRecv(&pkt, &online, nullptr));
    EXPECT_EQ(FileBytes(), "before");
}

TEST_F(LogMngTest, UnwritableFileReportsFailure)
{
    // The folder in this path is never made, so the file cannot be opened and the calls must
    // return false.
    std::string missing = path + ".dir/log.txt";
    CopyBounded(cfg.LogFile, missing.c_str(), MAX_PATH_U);
    EXPECT_FALSE(log.WriteSendStart());
    EXPECT_FALSE(log.WriteSendBody("x", CMD_SEND_MSG, nullptr));
    // An empty path means no log at all.
    cfg.LogFile[0] = 0;
    EXPECT_TRUE(log.WriteSendStart());
}

TEST_F(LogMngTest, FileIsReadableAndDeletableBetweenRecords)
{
    ASSERT_TRUE(log.AppendText("one"));
    EXPECT_EQ(FileBytes(), "one");
    ASSERT_EQ(unlink(path.c_str()), 0);
    // A descriptor kept open since the first write would still point at the deleted file, and
    // "two" would never appear under this path.
    ASSERT_TRUE(log.AppendText("two"));
    EXPECT_EQ(FileBytes(), "two");
}

TEST(LogPath, RelativeNamesLiveInTheDataFolder)
{
    // XDG_DATA_HOME must be set in the environment, as a std::string cannot be built from a null
    // pointer.
    const std::string data = std::string(getenv("XDG_DATA_HOME")) + "/Varnelo";
    char path[MAX_PATH_U] = "TavokLog.txt";
    EXPECT_TRUE(LogMng::MakeLogPathAbsolute(path));
    EXPECT_EQ(std::string(path), data + "/TavokLog.txt");

    char sub[MAX_PATH_U] = "old/../logs/./a.txt";
    EXPECT_TRUE(LogMng::MakeLogPathAbsolute(sub));
    EXPECT_EQ(std::string(sub), data + "/logs/a.txt");

    // An absolute path is not moved to the data folder, only tidied: "tmp/.." cancels out and "."
    // is dropped, leaving /var/log/x.txt.
    char dotted[MAX_PATH_U] = "/var/tmp/../log/./x.txt";
    EXPECT_TRUE(LogMng::MakeLogPathAbsolute(dotted));
    EXPECT_STREQ(dotted, "/var/log/x.txt");

    // A result that would not fit stays as it was rather than being cut.
    char relative[MAX_PATH_U];
    // The 258 characters fit the buffer by themselves, but not with the data folder in front.
    CopyBounded(relative, std::string(258, 'r').c_str(), MAX_PATH_U);
    EXPECT_FALSE(LogMng::MakeLogPathAbsolute(relative));
    EXPECT_EQ(std::string(relative), std::string(258, 'r'));
}

// A default configuration logs into a private file in the data folder, which
// is made on the first record.
TEST(LogPath, DefaultLogIsPrivateInTheDataFolder)
{
    const std::string data = std::string(getenv("XDG_DATA_HOME")) + "/Varnelo";
    const std::string file = data + "/TavokLog.txt";
    // The file goes first because rmdir only removes an empty folder.
    unlink(file.c_str());
    rmdir(data.c_str());  // only when empty: keys may live there
    Cfg cfg{0, DEFAULT_PORT};
    cfg.LogCheck = 1;
    ASSERT_STREQ(cfg.LogFile, "TavokLog.txt");
    ASSERT_TRUE(LogMng::MakeLogPathAbsolute(cfg.LogFile));
    LogMng log(&cfg);
    mode_t old = umask(0);  // the mode must not depend on the caller's umask
    bool written = log.AppendText("x");
    // The umask belongs to the whole process, so it is restored before an assertion can leave the
    // test early.
    umask(old);
    ASSERT_TRUE(written);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(data.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);
    unlink(file.c_str());
}
