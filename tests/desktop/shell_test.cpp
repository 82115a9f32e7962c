// SPDX-License-Identifier: GPL-3.0-or-later
// Failed launches: every kind says what could not be opened and which
// program it takes, in one kind of box.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QObject>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/report.h"
#include "desktop/shell.h"
#include "support/pump.h"
#include "support/selfspawn.h"

namespace {

class ShellExplain : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = getenv("BREMO_TEST_HOME") ? getenv("BREMO_TEST_HOME") : "/tmp";
        std::ofstream(dir + "/note.txt") << "x";
        SetReportHandler([this](const ReportCall &c) {
            boxes.push_back(c);
            return IDOK;
        });
    }
    void TearDown() override { SetReportHandler({}); }
    std::string dir;
    std::vector<ReportCall> boxes;
};

// The search path for programs while it lives.
class PathScope {
public:
    explicit PathScope(const std::string &path) : old(getenv("PATH") ? getenv("PATH") : "")
    {
        setenv("PATH", path.c_str(), 1);
    }
    ~PathScope() { setenv("PATH", old.c_str(), 1); }

private:
    std::string old;
};

// With nobody registered to open files (a desktop without xdg-open), each
// kind names what failed and the program.
TEST_F(ShellExplain, EveryFailedOpenNamesTheTargetAndTheProgram)
{
    PathScope noOpener(dir + "/no-programs-here");
    struct Case {
        LaunchKind kind;
        std::string target, text;
    } cases[] = {
        {LaunchKind::FOLDER, dir, "没有打开文件夹的默认程序!\r\n" + dir + "\r\n(需要的程序: xdg-open)"},
        {LaunchKind::FILE, dir + "/note.txt",
         "没有打开此文件的默认程序!\r\n" + dir + "/note.txt\r\n(需要的程序: xdg-open)"},
        {LaunchKind::LOG, dir + "/note.txt",
         "没有打开文本记录文件的默认程序!\r\n" + dir + "/note.txt\r\n(需要的程序: xdg-open)"},
        {LaunchKind::LINK, "http://example.test/",
         "没有打开此链接的默认程序!\r\nhttp://example.test/\r\n(需要的程序: xdg-open)"},
        {LaunchKind::FILE, dir + "/gone.txt", "找不到:\r\n" + dir + "/gone.txt"},
        {LaunchKind::LOG, dir + "/gone.txt", "无法打开记录文件!\r\n" + dir + "/gone.txt"},
    };
    for (const Case &c : cases) {
        boxes.clear();
        EXPECT_LE(OpenOrExplain(nullptr, c.kind, ToLocal(c.target).c_str()), 32) << c.target;
        ASSERT_EQ(boxes.size(), 1u) << c.target;
        EXPECT_EQ(boxes[0].text, c.text);
        EXPECT_EQ(boxes[0].caption, "提示");
        EXPECT_EQ(boxes[0].type, unsigned(MB_OK | MB_ICONINFORMATION));
    }
}

// A desktop opener that records what it was given and ends with the exit
// code asked for, first in the search path while it lives.
class FakeOpener {
public:
    explicit FakeOpener(const std::string &dir) : bin(dir + "/opener-bin"), log(dir + "/opened.txt")
    {
        std::filesystem::create_directories(bin);
        std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nsleep \"${BREMO_OPENER_SLEEP:-0}\"\n"
                                            "printf '%s\\n' \"$1\" >> \"$BREMO_OPENED\"\n"
                                            "exit \"${BREMO_OPENER_EXIT:-0}\"\n";
        std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
        std::filesystem::remove(log);
        setenv("BREMO_OPENED", log.c_str(), 1);
    }
    ~FakeOpener()
    {
        unsetenv("BREMO_OPENED");
        unsetenv("BREMO_OPENER_EXIT");
        std::filesystem::remove_all(bin);
    }
    void ExitWith(int code) { setenv("BREMO_OPENER_EXIT", std::to_string(code).c_str(), 1); }
    std::string Opened() const
    {
        std::ifstream in(log);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::string bin, log;
    PathScope path{bin + ":" + (getenv("PATH") ? getenv("PATH") : "")};
};

// The opener runs on its own; one that then finds no handler (exit codes 3
// and 4 of the usual opener) brings the same box, one that succeeds none.
TEST_F(ShellExplain, OpenerThatFindsNoHandlerIsExplainedOnceItEnds)
{
    FakeOpener opener(dir);
    const std::string url = QUrl::fromLocalFile(QString::fromStdString(dir)).toEncoded().toStdString();
    for (int code : {0, 3, 4}) {
        boxes.clear();
        opener.ExitWith(code);
        EXPECT_GT(OpenOrExplain(nullptr, LaunchKind::FOLDER, ToLocal(dir).c_str()), 32) << code;
        EXPECT_TRUE(boxes.empty()) << "nothing is known before the opener ends";
        QElapsedTimer t;
        t.start();
        while (boxes.empty() && t.elapsed() < (code ? 5000 : 700)) testpump::Pump(10);
        if (code == 0) {
            EXPECT_TRUE(boxes.empty());
            continue;
        }
        ASSERT_EQ(boxes.size(), 1u) << code;
        EXPECT_EQ(boxes[0].text, "没有打开文件夹的默认程序!\r\n" + dir + "\r\n(需要的程序: xdg-open)");
    }
    EXPECT_EQ(opener.Opened(), url + "\n" + url + "\n" + url + "\n");
}

// Child role: hands a folder to the desktop and ends at once.
TEST(ShellChild, OpensAndLeaves)
{
    const char *target = getenv("BREMO_SHELL_TARGET");
    if (!target) GTEST_SKIP() << "runs only as the child of ShellExplain.OpenerOutlivesTheProgram";
    EXPECT_GT(ShellOpen(target), 32);
}

// An opener that waits for the application it started (as the usual one
// does without a desktop) goes on after the program ended.
TEST_F(ShellExplain, OpenerOutlivesTheProgram)
{
    FakeOpener opener(dir);
    pid_t child = SpawnSelf("ShellChild.OpensAndLeaves",
                            {"BREMO_SHELL_TARGET=" + ToLocal(dir), "BREMO_OPENER_SLEEP=1"});
    ASSERT_GT(child, 0);
    EXPECT_EQ(WaitExit(child), 0);
    EXPECT_EQ(opener.Opened(), "") << "the program ended before its opener";
    QElapsedTimer t;
    t.start();
    while (opener.Opened().empty() && t.elapsed() < 5000) testpump::Pump(50);
    EXPECT_EQ(opener.Opened(),
              QUrl::fromLocalFile(QString::fromStdString(dir)).toEncoded().toStdString() + "\n");
}

TEST_F(ShellExplain, MissingProgramIsNamed)
{
    std::string program = dir + "/no-such-viewer";
    EXPECT_LE(RunOrExplain(nullptr, LaunchKind::LINK, program.c_str(), "http://example.test/"), 32);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              "没有打开此链接的默认程序!\r\nhttp://example.test/\r\n(需要的程序: " + program + ")");
}

}  // namespace
