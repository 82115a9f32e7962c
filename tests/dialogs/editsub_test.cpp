// SPDX-License-Identifier: GPL-3.0-or-later
// The link-aware text box: which word a double click takes, what it leads
// to under the link settings, and the launch itself (a program gets the link
// as its one argument; the desktop's handler gets links without a program);
// and the link settings dialog.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QThread>
#include <QUrl>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "config/cfg.h"
#include "dialogs/editsub.h"
#include "dialogs/urldlg.h"
#include "framework/tdlg.h"
#include "platform/codepage.h"
#include "platform/report.h"
#include "platform/regstore.h"
#include "support/openedurls.h"
#include "support/nestedloops.h"
#include "support/testhome.h"

namespace {

// Tests links at three levels: WidenToWord and ResolveLink as plain functions, EditSub on a real
// text control driven by mouse events, and UrlDlg driven by messages inside its modal loop.
// LinkCfg gives each test a configuration of its own. What a click led to is seen from outside,
// through a script that records its arguments, a catcher for links given to the desktop, or the
// boxes passed to the report handler. Pump keeps both Qt's events and the framework's message
// queue moving while a test waits.
void Pump(int ms = 30)
{
    QElapsedTimer t;
    t.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        while (PumpOneMessage()) {}
        QThread::msleep(1);
    } while (t.elapsed() < ms);
}

// A fresh configuration in a private store.
class LinkCfg {
public:
    // The old file is removed and the store redirected before Load, so nothing from an earlier
    // test or the user's own settings comes in.
    LinkCfg()
    {
        store = TestHome() + "/editsub.ini";
        std::remove(store.c_str());
        RegStoreSetPathForTest(store);
        cfg = std::make_unique<Cfg>(0, 2425);
        EXPECT_TRUE(cfg->Load());
    }
    ~LinkCfg()
    {
        // The configuration goes first, while the store path still points at the private file.
        cfg.reset();
        RegStoreSetPathForTest("");
        std::remove(store.c_str());
    }
    void SetProgram(const char *protocol, const std::string &program)
    {
        UrlEntry *e = FindUrlEntry(cfg->UrlList, protocol);
        // A failed ASSERT leaves only this helper, not the test that called it. The protocol must
        // already be in the list; nothing is added here.
        ASSERT_NE(e, nullptr);
        CopyBounded(e->program, program.c_str(), MAX_PATH_U);
    }
    std::string store;
    std::unique_ptr<Cfg> cfg;
};

TEST(EditSubWord, WidensToTheBlankDelimitedWord)
{
    struct Case {
        const char *text;
        int start, end;  // the selection a double click made
        const char *word;  // the word after widening
        bool widened;
    };
    const Case cases[] = {
        {"see xhttp://h/p now", 5, 9, "xhttp://h/p", true},
        {"xhttp://h/p", 0, 5, "xhttp://h/p", true},
        {"a\r\nlink://x\tb", 3, 7, "link://x", true},
        {"one two", 4, 7, "two", false},
    };
    for (const Case &c : cases) {
        int s = c.start, e = c.end;
        bool widened = WidenToWord(c.text, int(strlen(c.text)), &s, &e);
        EXPECT_EQ(std::string(c.text + s, size_t(e - s)), c.word) << c.text;
        EXPECT_EQ(widened, c.widened) << c.text;
    }
}

TEST(EditSubWord, WhatAWordLeadsTo)
{
    LinkCfg lc;
    Cfg *cfg = lc.cfg.get();
    // Only HTTP gets a program, so the ftp rows show what happens to a known protocol without one.
    lc.SetProgram("HTTP", "/opt/browser");
    struct Case {
        const char *word;
        int defaultUrl, shellExec;
        LinkAction::Kind kind;
        const char *target;
    };
    const Case cases[] = {
        // A stray letter before a lower-case protocol is skipped.
        {"xhttp://host/path", 1, 0, LinkAction::RUN_PROGRAM, "http://host/path"},
        {"<HtTp://a.b/c>", 0, 0, LinkAction::RUN_PROGRAM, "HtTp://a.b/c>"},
        // A protocol without a program goes to the desktop only with DefaultUrl.
        {"ftp://files.test/x", 1, 0, LinkAction::SHELL_OPEN, "ftp://files.test/x"},
        {"ftp://files.test/x", 0, 0, LinkAction::NONE, ""},
        // Unknown, empty or overlong protocols open nothing.
        {"gopher://x", 1, 1, LinkAction::NONE, ""},
        {"://x", 1, 1, LinkAction::NONE, ""},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaahttp://x", 1, 0, LinkAction::NONE, ""},
        // Words that are not links open only with ShellExec.
        {"/tmp/notes.txt", 1, 0, LinkAction::NONE, ""},
        {"/tmp/notes.txt", 0, 1, LinkAction::SHELL_OPEN, "/tmp/notes.txt"},
    };
    for (const Case &c : cases) {
        // All rows share one configuration, so both switches are set every time and no row depends
        // on the one before.
        cfg->DefaultUrl = c.defaultUrl;
        cfg->ShellExec = c.shellExec;
        LinkAction a = ResolveLink(cfg, c.word);
        EXPECT_EQ(a.kind, c.kind) << c.word;
        EXPECT_EQ(a.target, c.target) << c.word;
        if (c.kind == LinkAction::RUN_PROGRAM) {
            EXPECT_EQ(a.program, "/opt/browser");
        }
    }
}

// ---------------------------------------------------------------------------
// The attached control in a dialog.

constexpr int kHostDialog = 9951;
constexpr int kEdit = 100;
const DlgItem kHostItems[] = {
    {kEdit, CTL_EDIT, "", {4, 4, 240, 60}, ES_MULTILINE | ES_READONLY | ES_NOHIDESEL | WS_VSCROLL},
};
const DlgTemplate kHostDlg = {kHostDialog,     "edit host", 9,          "宋体",
                              {0, 0, 248, 68}, WS_CAPTION,  kHostItems, 1};
// A static object, so the template is registered before any test builds the dialog by its id.
DlgTemplateRegistration g_hostReg(&kHostDlg);

// Shows a small dialog with one read-only edit and attaches EditSub to it. The members are
// declared so that the configuration and the dialog outlive sub, which is given pointers to both.
class EditSubTest : public ::testing::Test {
protected:
    LinkCfg lc;
    TDlg host{kHostDialog};
    std::unique_ptr<EditSub> sub;
    std::vector<ReportCall> boxes;
    std::string dir;

    void SetUp() override
    {
        // A folder named after the running test keeps scripts and their output apart between
        // tests.
        dir = TestHome() + "/editsub-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        mkdir(dir.c_str(), 0700);
        ASSERT_TRUE(host.CreateModeless());
        host.Show(SW_SHOWNORMAL);
        sub = std::make_unique<EditSub>(lc.cfg.get(), &host);
        ASSERT_TRUE(sub->Attach(host.GetDlgItem(kEdit)));
        SetReportHandler([this](const ReportCall &c) {
            boxes.push_back(c);
            return IDOK;
        });
    }
    void TearDown() override
    {
        // The handler captures this fixture, so it must be gone before the fixture is destroyed.
        SetReportHandler({});
        sub.reset();
    }
    // Gives null if the control is not a QPlainTextEdit.
    QPlainTextEdit *Edit() { return qobject_cast<QPlainTextEdit *>(host.GetDlgItem(kEdit)); }

    // A real double click on the character at pos of the edit's text.
    void DoubleClickAt(int pos)
    {
        QPlainTextEdit *e = Edit();
        // A cursor of its own, so measuring the position does not move the edit's selection.
        QTextCursor c(e->document());
        c.setPosition(pos);
        // The cursor rectangle is a thin bar at the left edge of the character; three pixels to
        // the right lands on the character itself.
        QPoint at = e->cursorRect(c).center() + QPoint(3, 0);
        QPoint global = e->viewport()->mapToGlobal(at);
        // The whole sequence of a real double click is sent, so the control also sees the first
        // click that comes before it.
        for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                               QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
            bool down = t != QEvent::MouseButtonRelease;
            // The buttons argument is the state after the event, so a release reports none held.
            QMouseEvent ev(t, QPointF(at), QPointF(global), Qt::LeftButton,
                           down ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            // A scroll area gets its mouse events on the viewport, and the position above is in
            // the viewport's coordinates.
            QCoreApplication::sendEvent(e->viewport(), &ev);
        }
        Pump();
    }
    std::string Selected()
    {
        DWORD s = 0, e = 0;
        // The message writes the selection's start and end through the two pointers.
        host.SendDlgItemMessage(kEdit, EM_GETSEL, WPARAM(uintptr_t(&s)), LPARAM(intptr_t(&e)));
        char text[512] = {};
        host.GetDlgItemText(kEdit, text, sizeof text);
        return std::string(text + s, size_t(e - s));
    }
    // A program that writes its argument count and arguments, one a line.
    std::string ArgvRecorder()
    {
        std::string path = dir + "/record-args";
        std::ofstream f(path);
        // The script writes to a temporary name and renames it at the end, so args.txt appears
        // complete and RecordedArgs cannot read half of it.
        f << "#!/bin/sh\nout=\"$(dirname \"$0\")/args.txt\"\n"
             "printf '%s\\n' \"$#\" > \"$out.tmp\"\n"
             "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$out.tmp\"; done\n"
             "mv \"$out.tmp\" \"$out\"\n";
        f.close();
        chmod(path.c_str(), 0755);
        // A result left by an earlier run would end the wait in RecordedArgs at once.
        std::remove((dir + "/args.txt").c_str());
        return path;
    }
    std::vector<std::string> RecordedArgs()
    {
        // Waits up to five seconds for the script, which runs as a separate process. If it never
        // reports, the list is empty and the caller's size check fails.
        std::string path = dir + "/args.txt";
        QElapsedTimer t;
        t.start();
        while (!QFile::exists(QString::fromStdString(path)) && t.elapsed() < 5000) Pump(10);
        std::ifstream in(path);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

TEST_F(EditSubTest, DoubleClickRunsTheProgramWithTheLinkAsItsOneArgument)
{
    lc.SetProgram("HTTP", ArgvRecorder());
    // Characters a shell would act on stay part of the one argument.
    const std::string link = "http://example.test/a?b=1&c=$(id);x|y";
    const std::string text = "see x" + link + " now\r\nnext line";
    host.SetDlgItemText(kEdit, text.c_str());
    // With "see " before it, the word starts at 4 with the stray x, so 6 is the first t of "http".
    DoubleClickAt(6);  // inside "http"
    EXPECT_EQ(Selected(), "x" + link) << "the selection covers the whole word";
    std::vector<std::string> args = RecordedArgs();
    // One line for the count and one for the link. Had a shell taken the link apart at & or ;, the
    // count or the text would differ.
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[0], "1");
    EXPECT_EQ(args[1], link);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(EditSubTest, AProgramThatCannotStartIsReported)
{
    const std::string missing = dir + "/no-such-browser";
    lc.SetProgram("HTTP", missing);
    host.SetDlgItemText(kEdit, "go http://example.test/ now");
    // Position 4 is the first t of "http". The click pumps events before it returns, so the box
    // has been recorded by the next line.
    DoubleClickAt(4);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              "没有打开此链接的默认程序!\r\nhttp://example.test/\r\n(需要的程序: " + missing + ")");
    EXPECT_EQ(boxes[0].caption, "提示");
    // Only the icon bits are compared; the button bits are left out.
    EXPECT_EQ(boxes[0].type & MB_ICONMASK, unsigned(MB_ICONINFORMATION));
}

TEST_F(EditSubTest, LinksWithoutProgramAndPlainWordsGoToTheDesktop)
{
    // Collects the links handed to the desktop while it lives, so no real browser or viewer
    // starts.
    OpenedUrls catcher;
    std::string file = dir + "/notes.txt";
    std::ofstream(file) << "x";
    const std::string text = "https://example.test/p " + file + " plain";
    host.SetDlgItemText(kEdit, text.c_str());

    lc.cfg->DefaultUrl = 0;
    lc.cfg->ShellExec = 0;
    DoubleClickAt(2);
    DoubleClickAt(int(text.find("notes")));
    EXPECT_TRUE(catcher.urls.empty()) << "both switches off: nothing opens";

    // Changed after Attach, so this also checks that the switches are read at the time of the
    // click. DefaultUrl lets the link through and ShellExec the file path.
    lc.cfg->DefaultUrl = 1;
    lc.cfg->ShellExec = 1;
    DoubleClickAt(2);
    DoubleClickAt(int(text.find("notes")));
    ASSERT_EQ(catcher.urls.size(), 2u);
    EXPECT_EQ(catcher.urls[0].toString().toStdString(), "https://example.test/p");
    EXPECT_EQ(catcher.urls[1].toLocalFile().toStdString(), file);
}

// ---------------------------------------------------------------------------
// The link settings dialog that fills UrlList, DefaultUrl and ShellExec.

TEST(UrlDlgTest, EditsWorkingCopiesAndStoresThemOnApply)
{
    LinkCfg lc;
    Cfg *cfg = lc.cfg.get();
    lc.SetProgram("HTTP", "/usr/bin/a");
    cfg->DefaultUrl = 1;
    cfg->ShellExec = 0;
    auto text = [](TDlg &d, int id) {
        char buf[MAX_PATH_U] = {};
        d.GetDlgItemText(id, buf, sizeof buf);
        return std::string(buf);
    };
    auto select = [](TDlg &d, int row) {
        // Selecting a row by message sends no notification, as in Win32, so the selection change
        // that a user's click would cause is sent by hand.
        d.SendDlgItemMessage(urldlg::PROTOCOL_LIST, LB_SETCURSEL, WPARAM(row));
        d.SendMessage(WM_COMMAND, MAKEWPARAM(urldlg::PROTOCOL_LIST, LBN_SELCHANGE),
                      LPARAM(intptr_t(d.GetDlgItem(urldlg::PROTOCOL_LIST))));
    };
    auto press = [](TDlg &d, int id) { d.SendMessage(WM_COMMAND, MAKEWPARAM(unsigned(id), BN_CLICKED), 0); };

    UrlDlg dlg(cfg);
    int rows = 0;
    std::string shownFirst, shownFtp, shownAgain;
    // Both start as the opposite of what is expected below, so the checks fail if the step never
    // ran.
    bool defaultTicked = false, shellTicked = true;
    nestedloops::Script loops;
    // RunModal blocks, so these steps are queued beforehand and run inside its loop. They must end
    // by closing the dialog or RunModal would not return.
    loops.Then([&](QWidget *) {
        rows = int(dlg.SendDlgItemMessage(urldlg::PROTOCOL_LIST, LB_GETCOUNT));
        shownFirst = text(dlg, urldlg::PROGRAM_EDIT);
        defaultTicked = dlg.IsDlgButtonChecked(urldlg::DEFAULT_CHECK) == BST_CHECKED;
        shellTicked = dlg.IsDlgButtonChecked(urldlg::SHELLEXEC_CHECK) == BST_CHECKED;
        dlg.SetDlgItemText(urldlg::PROGRAM_EDIT, "/usr/bin/b");
        select(dlg, 2);  // FTP: the HTTP text is kept in the working copy
        shownFtp = text(dlg, urldlg::PROGRAM_EDIT);
        dlg.SetDlgItemText(urldlg::PROGRAM_EDIT, "/usr/bin/ftpc");
        // Back on HTTP, the text typed before the switch must come from the working copy:
        // "/usr/bin/b", not the stored "/usr/bin/a".
        select(dlg, 0);
        shownAgain = text(dlg, urldlg::PROGRAM_EDIT);
        dlg.CheckDlgButton(urldlg::SHELLEXEC_CHECK, BST_CHECKED);
        EXPECT_STREQ(FindUrlEntry(cfg->UrlList, "HTTP")->program, "/usr/bin/a") << "nothing stored yet";
        press(dlg, urldlg::APPLY_BUTTON);
        EXPECT_TRUE(dlg.Handle() && IsWindowVisible(dlg.Handle())) << "Apply leaves it open";
        // Typed after Apply and then cancelled, so it must not reach the store; the reload below
        // still finds "/usr/bin/b".
        dlg.SetDlgItemText(urldlg::PROGRAM_EDIT, "/usr/bin/dropped");
        press(dlg, IDCANCEL);
    });
    EXPECT_EQ(dlg.RunModal(), 0);
    EXPECT_EQ(rows, 5);
    EXPECT_EQ(shownFirst, "/usr/bin/a");
    EXPECT_EQ(shownFtp, "");
    EXPECT_EQ(shownAgain, "/usr/bin/b");
    EXPECT_TRUE(defaultTicked);
    EXPECT_FALSE(shellTicked);

    // A second configuration loaded from the same private store shows what was really written, not
    // just what changed in memory.
    Cfg saved(0, 2425);
    ASSERT_TRUE(saved.Load());
    EXPECT_STREQ(FindUrlEntry(saved.UrlList, "HTTP")->program, "/usr/bin/b");
    EXPECT_STREQ(FindUrlEntry(saved.UrlList, "FTP")->program, "/usr/bin/ftpc");
    EXPECT_EQ(saved.ShellExec, 1);
    EXPECT_EQ(saved.DefaultUrl, 1);
}

}  // namespace
