// SPDX-License-Identifier: GPL-3.0-or-later
// Failed launches: every kind says what could not be opened and which
// program it takes, in one kind of box.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QObject>
#include <QUrl>
#include <fstream>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/msgbox.h"
#include "platform/shell.h"

namespace {

// Opens targets through the shell helpers and compares the message boxes that result, which a
// handler collects in place of showing them. This class stands in as the opener for the successful
// case: QDesktopServices calls its slot by name, which needs the meta-object code included at the
// end of the file.
class Opened : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls.push_back(url); }
};

class ShellExplain : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = getenv("BREMO_TEST_HOME") ? getenv("BREMO_TEST_HOME") : "/tmp";
        // The file has to exist, so that the cases naming it fail for want of an opener and not as
        // missing files.
        std::ofstream(dir + "/note.txt") << "x";
        // The handler captures this fixture, so TearDown must remove it before the fixture is
        // destroyed.
        SetMsgBoxHandler([this](const MsgBoxCall &c) {
            boxes.push_back(c);
            return IDOK;
        });
    }
    void TearDown() override { SetMsgBoxHandler({}); }
    std::string dir;
    std::vector<MsgBoxCall> boxes;
};

// With nobody registered to open files (as on a desktop without xdg-open),
// each kind names what failed and the program.
TEST_F(ShellExplain, EveryFailedOpenNamesTheTargetAndTheProgram)
{
    // The two "gone.txt" cases get a text without a program name, since there the target itself is
    // missing; FILE and LOG word it differently.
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
        // Results up to 32 mean failure and larger ones success, as with ShellExecute.
        EXPECT_LE(OpenOrExplain(nullptr, c.kind, ToLocal(c.target).c_str()), 32) << c.target;
        ASSERT_EQ(boxes.size(), 1u) << c.target;
        EXPECT_EQ(boxes[0].text, c.text);
        EXPECT_EQ(boxes[0].caption, "提示");
        EXPECT_EQ(boxes[0].type, unsigned(MB_OK | MB_ICONINFORMATION));
    }
}

TEST_F(ShellExplain, SuccessfulOpenShowsNothingAndMissingProgramIsNamed)
{
    Opened sink;
    QDesktopServices::setUrlHandler("file", &sink, "open");
    EXPECT_GT(OpenOrExplain(nullptr, LaunchKind::FOLDER, ToLocal(dir).c_str()), 32);
    // The handler refers to sink, a local, so it is unregistered before sink goes out of scope.
    QDesktopServices::unsetUrlHandler("file");
    EXPECT_EQ(sink.urls.size(), 1u);
    EXPECT_TRUE(boxes.empty());

    // Nothing creates this path, so the launch fails, and the box must name this program where the
    // other cases name xdg-open.
    std::string program = dir + "/no-such-viewer";
    EXPECT_LE(RunOrExplain(nullptr, LaunchKind::LINK, program.c_str(), "http://example.test/"), 32);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              "没有打开此链接的默认程序!\r\nhttp://example.test/\r\n(需要的程序: " + program + ")");
}

}  // namespace

#include "shell_test.moc"
