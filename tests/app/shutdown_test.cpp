// SPDX-License-Identifier: GPL-3.0-or-later
// The end of the session while a nested loop is open: the program runs as a
// child process on a private X server (a real menu, box or dialog loop, not
// the offscreen stand-ins), the parent sends SIGTERM once the loop is up and
// expects the process to end within 2 s, with exit code 0, having said
// goodbye twice to a peer it knows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QWidget>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <poll.h>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/mainwin.h"
#include "app/peerfixture.h"
#include "app/tavokapp.h"
#include "config/cfg.h"
#include "msgwin/senddlg.h"
#include "desktop/modal.h"
#include "desktop/msgbox.h"
#include "support/privatebus.h"
#include "support/selfspawn.h"
#include "support/xserver.h"
#include "transfer/share.h"
#include "dialogs/resultdlg.h"
#include "dialogs/transferdlg.h"
#include "transfer/filerecv.h"

using namespace peertest;
using namespace std::chrono_literals;

namespace {

// Child side: what each case opens, queued so that it runs as a nested loop
// under the program's own.
void OpenCase(const std::string &which, MainWin *w)
{
    auto sendWindow = [w] {
        w->OpenSendDlg();
        return ListDlg::FromNode(w->GetSendList()->First())->Handle();
    };
    if (which == "tray menu") {
        w->PostMessage(WM_TRAY_CALLBACK, TRAY_ICON_ID, WM_RBUTTONUP);
    } else if (which == "message box") {
        MessageBoxLocal(w->Handle(), "?", "Bremo", MB_YESNO);
    } else if (which == "setup dialog") {
        w->PostMessage(WM_COMMAND, IDM_SETUP, 0);
    } else if (which == "save dialog") {
        static FileList files;
        auto f = std::make_shared<FileInfo>();
        f->path = "a.txt";
        f->attrs = KIND_FILE;
        files.Append(f);
        SaveFileDlg dlg(w, &files, w->GetCfg());
        dlg.RunModal();
    } else if (which == "result dialog") {
        // The framework's own modal loop, as a finished receive opens it.
        static RecvTransfer done;
        done.state = ST_DONE;
        TransferResultDlg dlg(w, &done);
        dlg.RunModal();
    } else if (which == "stuck loop") {
        // A loop nobody can end: the program leaves from inside it.
        QWidget marker;
        NoteNestedLoop(&marker);
        QEventLoop loop;
        loop.exec();
    } else if (which == "file picker") {
        PostMessage(sendWindow(), WM_COMMAND, sendwin::CMD_ATTACH_FILES, 0);
    } else if (which == "folder picker") {
        PostMessage(sendWindow(), WM_COMMAND, sendwin::CMD_ATTACH_FOLDER, 0);
    } else if (which == "font picker") {
        PostMessage(sendWindow(), WM_COMMAND, sendwin::CMD_LIST_FONT, 0);
    }
}

// The cases without a nested loop of the program's are up: the setup dialog
// (modeless) as a visible window besides the main one, the exported menu once
// the host holds the item (the host runs that menu).
bool OpenWithoutLoop(const std::string &which, MainWin *w)
{
    if (which == "exported menu") return w->InSniTray();
    for (QWidget *top : QApplication::topLevelWidgets())
        if (top->isVisible() && top != w->Handle() && !top->windowTitle().isEmpty()) return true;
    return false;
}

// A block nothing points to any more, for the leak checker to find.
__attribute__((noinline)) void PlantLeak()
{
    static char *volatile block;
    block = static_cast<char *>(malloc(4321));
    memset(block, 1, 4321);
    block = nullptr;
}

// Child role: the whole program on the port, opening the case's loop, and
// telling the parent on BREMO_READY_FD when it is open.
TEST(ShutdownChild, Run)
{
    const char *which = getenv("BREMO_SHUTDOWN_CASE");
    if (!which) GTEST_SKIP() << "runs only as the child of EndOfSession";
    int port = atoi(getenv("BREMO_PORT"));
    int observerPort = atoi(getenv("BREMO_OBSERVER_PORT"));
    int readyFd = atoi(getenv("BREMO_READY_FD"));
    TavokApp app(port, 0);
    // A menu the host asks for may already run its loop when the first tick
    // comes; the other cases open once the start-up is over and the
    // program's own loop runs.
    const bool hostOpens = strcmp(which, "sni menu") == 0 || strcmp(which, "exported menu") == 0;
    const bool withoutLoop = strcmp(which, "setup dialog") == 0 || strcmp(which, "exported menu") == 0;
    QTimer opener;
    bool loopOpen = false, reported = false;
    // Ready only once the observer is among the destinations (the opener has
    // run): a parent that acts at once must see the exit broadcasts.
    auto report = [&] {
        if (reported || opener.isActive()) return;
        reported = true;
        if (write(readyFd, "open\n", 5) < 0) {}
    };
    SetNestedLoopHookForTest([&](QWidget *) {
        loopOpen = true;
        report();
    });
    QObject::connect(&opener, &QTimer::timeout, [&] {
        MainWin *w = app.Window();
        if (!w || (!hostOpens && (!app.Started() || QThread::currentThread()->loopLevel() != 1))) return;
        opener.stop();
        w->GetCfg()->DialUpHosts.push_back({Loopback(), int32_t(htons(uint16_t(observerPort)))});
        // The exit waits DelayTime before each of its two broadcasts by design
        // (1.1 s of the 2 s by default): without it the bound measures what
        // closing the loops and the shut-down cost, which a loaded two-CPU
        // machine does not push past 2 s as it does the fixed pauses.
        w->GetCfg()->DelayTime = 0;
        if (loopOpen) report();
        if (!hostOpens) OpenCase(which, w);
    });
    opener.start(50);
    // The cases without a loop of ours have no hook to report them.
    QTimer ready;
    QObject::connect(&ready, &QTimer::timeout, [&] {
        if (opener.isActive() || !app.Window() || !OpenWithoutLoop(which, app.Window())) return;
        ready.stop();
        report();
    });
    if (withoutLoop) ready.start(20);
    if (getenv("BREMO_PLANT_LEAK")) PlantLeak();
    EXPECT_EQ(app.Run(), 0);
    SetNestedLoopHookForTest({});
    // The shut-down ran from the outermost loop, not from inside a nested one.
    if (write(readyFd, "ended\n", 6) < 0) {}
}

bool WaitOpen(int readyFd)
{
    pollfd p{readyFd, POLLIN, 0};
    return poll(&p, 1, 15000) == 1;
}

// What the child wrote after its first line, once it has ended.
std::string RestOf(int readyFd)
{
    std::string all;
    char buf[64];
    ssize_t n;
    while ((n = read(readyFd, buf, sizeof buf)) > 0) all.append(buf, size_t(n));
    size_t eol = all.find('\n');
    return eol == std::string::npos ? std::string() : all.substr(eol + 1);
}

// SIGTERM, then the exit code once the child ended (-1 for a signal, -2 when
// it still ran after 5 s and was killed) and how long that took.
int TermAndWait(pid_t child, std::chrono::steady_clock::duration *took)
{
    auto start = std::chrono::steady_clock::now();
    kill(child, SIGTERM);
    int code = -2;
    while (std::chrono::steady_clock::now() - start < 5s) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    *took = std::chrono::steady_clock::now() - start;
    if (code == -2) {
        kill(child, SIGKILL);
        WaitExit(child);
    }
    return code;
}

struct Case {
    const char *name;
    bool tray;  // an X11 tray host runs
};

class EndOfSession : public ::testing::TestWithParam<Case> {};

TEST_P(EndOfSession, SigtermClosesTheLoopAndEndsFromTheOutermostLoop)
{
    if (!OnlyLoopback()) GTEST_SKIP() << "needs a network namespace with lo alone";
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    const Case &c = GetParam();
    const bool sni = std::string(c.name) == "sni menu";
    EnsureApp();
    xserver::XServer x;
    ASSERT_FALSE(x.display().empty());
    std::vector<std::string> env{"DISPLAY=" + x.display(), "QT_QPA_PLATFORM=xcb"};
    std::unique_ptr<privatebus::Child> tray, host;
    if (c.tray) {
        tray = std::make_unique<privatebus::Child>(
            std::vector<std::string>{"trayer", "--edge", "top", "--widthtype", "request", "--height", "24"},
            env);
        std::this_thread::sleep_for(500ms);
    }
    if (sni) {
        ASSERT_TRUE(privatebus::ProcessBus().ok());
        host = std::make_unique<privatebus::Child>(std::vector<std::string>{FAKE_DESKTOP_BIN, "tray"});
        ASSERT_FALSE(host->WaitLine("ready", 5s, [] { Pump(10); }).empty());
    }
    Peer observer("watch", "OBS");
    int port = FreePort();
    ASSERT_NE(port, 0);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    env.push_back(std::string("BREMO_SHUTDOWN_CASE=") + c.name);
    env.push_back("BREMO_PORT=" + std::to_string(port));
    env.push_back("BREMO_OBSERVER_PORT=" + std::to_string(ntohs(uint16_t(observer.PortNo()))));
    env.push_back("BREMO_READY_FD=" + std::to_string(ready[1]));
    pid_t child = SpawnSelf("ShutdownChild.Run", env);
    close(ready[1]);
    if (sni) {
        std::string line = host->WaitLine("item ", 10s, [] { Pump(10); });
        ASSERT_FALSE(line.empty());
        std::string item = line.substr(5, line.find(' ', 5) - 5);
        privatebus::Child call({"gdbus", "call", "--session", "--dest", item, "--object-path",
                                "/StatusNotifierItem", "--method", "org.kde.StatusNotifierItem.ContextMenu",
                                "40", "30"});
        EXPECT_EQ(call.WaitLine("", 5s, [] { Pump(10); }), "()");
    }

    bool open = WaitOpen(ready[0]);
    if (!open) {
        close(ready[0]);
        kill(child, SIGKILL);
        WaitExit(child);
        FAIL() << c.name << " never opened";
    }
    observer.Clear();
    std::chrono::steady_clock::duration took;
    int code = TermAndWait(child, &took);
    printf("%s: ended %.3f s after SIGTERM\n", c.name, std::chrono::duration<double>(took).count());
    EXPECT_EQ(code, 0) << c.name;
    EXPECT_EQ(observer.All(CMD_EXIT, 200).size(), 2u) << c.name;
    // The loop closed before the shut-down, which ran from the outermost loop.
    EXPECT_EQ(RestOf(ready[0]), "ended\n") << c.name;
    close(ready[0]);
}

INSTANTIATE_TEST_SUITE_P(Loops, EndOfSession,
                         ::testing::Values(Case{"tray menu", true}, Case{"sni menu", false},
                                           Case{"message box", false}, Case{"result dialog", false},
                                           Case{"setup dialog", false}, Case{"save dialog", false},
                                           Case{"file picker", false}, Case{"folder picker", false},
                                           Case{"font picker", false}),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             std::string name;
                             for (const char *p = info.param.name; *p; p++) name += *p == ' ' ? '_' : *p;
                             return name;
                         });

// The tray menu exported to a host that draws it: its exit entry ends the
// program as the X11 menu's does, and SIGTERM while the host has it open
// ends it as fast.
class ExportedMenu : public ::testing::TestWithParam<bool> {};

TEST_P(ExportedMenu, ExitEntryAndSigtermWhileItIsOpenEndTheProgram)
{
    if (!OnlyLoopback()) GTEST_SKIP() << "needs a network namespace with lo alone";
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    const bool click = GetParam();
    EnsureApp();
    xserver::XServer x;
    ASSERT_FALSE(x.display().empty());
    ASSERT_TRUE(privatebus::ProcessBus().ok());
    auto pump = [] { Pump(10); };
    privatebus::Child host({FAKE_DESKTOP_BIN, "tray"});
    ASSERT_FALSE(host.WaitLine("ready", 5s, pump).empty());
    Peer observer("watch", "OBS");
    int port = FreePort();
    ASSERT_NE(port, 0);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = SpawnSelf("ShutdownChild.Run",
                            {"DISPLAY=" + x.display(), "QT_QPA_PLATFORM=xcb",
                             "BREMO_SHUTDOWN_CASE=exported menu", "BREMO_PORT=" + std::to_string(port),
                             "BREMO_OBSERVER_PORT=" + std::to_string(ntohs(uint16_t(observer.PortNo()))),
                             "BREMO_READY_FD=" + std::to_string(ready[1])});
    close(ready[1]);
    bool open = WaitOpen(ready[0]);
    std::string line = host.WaitLine("item ", 5s, pump);
    if (!open || line.empty()) {
        close(ready[0]);
        kill(child, SIGKILL);
        WaitExit(child);
        FAIL() << "the item never came";
    }
    std::string item = line.substr(5, line.find(' ', 5) - 5);
    auto call = [&](std::vector<std::string> args) {
        std::vector<std::string> argv{"gdbus", "call",          "--session", "--dest",
                                      item,    "--object-path", "/TrayMenu", "--method"};
        argv.insert(argv.end(), args.begin(), args.end());
        privatebus::Child gdbus(argv);
        return gdbus.WaitLine("", 5s, pump);
    };
    std::string layout = call({"com.canonical.dbusmenu.GetLayout", "0", "int32 -1", "[]"});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(layout, m, std::regex("\\((\\d+), \\{[^}]*'label': <'退出Bremo'>")))
        << layout;
    observer.Clear();
    int code = -2;
    std::chrono::steady_clock::duration took;
    if (click) {
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(call({"com.canonical.dbusmenu.Event", m[1].str(), "clicked", "<0>", "0"}), "()");
        for (int status = 0; std::chrono::steady_clock::now() - start < 5s;
             std::this_thread::sleep_for(10ms)) {
            if (waitpid(child, &status, WNOHANG) != child) continue;
            code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (code == -2) {
            kill(child, SIGKILL);
            WaitExit(child);
        }
    } else {
        EXPECT_EQ(call({"com.canonical.dbusmenu.AboutToShow", "0"}).rfind("(", 0), 0u);
        EXPECT_EQ(call({"com.canonical.dbusmenu.Event", "0", "opened", "<0>", "0"}), "()");
        code = TermAndWait(child, &took);
    }
    EXPECT_EQ(code, 0);
    EXPECT_EQ(observer.All(CMD_EXIT, 200).size(), 2u);
    // The exported menu's loop ended and the shut-down ran from the outermost
    // loop, not through the grace period's _exit.
    EXPECT_EQ(RestOf(ready[0]), "ended\n");
    close(ready[0]);
}

INSTANTIATE_TEST_SUITE_P(Tray, ExportedMenu, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "ExitEntry" : "SigtermWhileOpen");
                         });

// A leak checker preloaded into the whole program: after SIGTERM nothing of
// ours may be left allocated, whether the shut-down ran from the outermost
// loop (a send window open with its peer mark images made, or the
// framework's own modal dialog) or the program left from inside a loop that
// would not end, where a block planted on purpose shows that the check runs
// there too. The session bus library's one cached buffer is not ours, nor
// are the fallback patterns fontconfig hands Qt's font engine, which show as
// lost when the program leaves from inside a loop.
struct LeakCase {
    const char *name;
    bool plant;
    int code;  // 23: the checker found something
    bool endsNormally;
};

class ExitLeaks : public ::testing::TestWithParam<LeakCase> {};

TEST_P(ExitLeaks, NothingOfOursIsLeftAfterSigterm)
{
    if (!OnlyLoopback()) GTEST_SKIP() << "needs a network namespace with lo alone";
    const char *lsan = "/usr/lib/x86_64-linux-gnu/liblsan.so.0";
    if (access("/usr/bin/Xvfb", X_OK) != 0 || access(lsan, R_OK) != 0)
        GTEST_SKIP() << "needs Xvfb and liblsan";
    const LeakCase &c = GetParam();
    EnsureApp();
    xserver::XServer x;
    ASSERT_FALSE(x.display().empty());
    std::string supp = std::string(getenv("BREMO_TEST_HOME")) + "/lsan.supp";
    FILE *f = fopen(supp.c_str(), "w");
    ASSERT_TRUE(f);
    fputs("leak:libdbus-1.so\nleak:libfontconfig.so\n", f);
    fclose(f);
    int port = FreePort();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    std::vector<std::string> env{"DISPLAY=" + x.display(),
                                 "QT_QPA_PLATFORM=xcb",
                                 std::string("BREMO_SHUTDOWN_CASE=") + c.name,
                                 "BREMO_PORT=" + std::to_string(port),
                                 "BREMO_OBSERVER_PORT=1",
                                 "BREMO_READY_FD=" + std::to_string(ready[1]),
                                 std::string("LD_PRELOAD=") + lsan,
                                 "LSAN_OPTIONS=exitcode=23:suppressions=" + supp};
    if (c.plant) env.push_back("BREMO_PLANT_LEAK=1");
    pid_t child = SpawnSelf("ShutdownChild.Run", env);
    close(ready[1]);
    bool open = WaitOpen(ready[0]);
    if (!open) {
        close(ready[0]);
        kill(child, SIGKILL);
        WaitExit(child);
        FAIL() << c.name << " never opened";
    }
    std::chrono::steady_clock::duration took;
    EXPECT_EQ(TermAndWait(child, &took), c.code) << c.name << " (23: leaks, see children.log)";
    EXPECT_EQ(RestOf(ready[0]), c.endsNormally ? "ended\n" : "") << c.name;
    close(ready[0]);
}

INSTANTIATE_TEST_SUITE_P(Paths, ExitLeaks,
                         ::testing::Values(LeakCase{"file picker", false, 0, true},
                                           LeakCase{"result dialog", false, 0, true},
                                           LeakCase{"stuck loop", false, 0, false},
                                           LeakCase{"stuck loop", true, 23, false}),
                         [](const ::testing::TestParamInfo<LeakCase> &info) {
                             std::string name = info.param.plant ? "planted_" : "";
                             for (const char *p = info.param.name; *p; p++) name += *p == ' ' ? '_' : *p;
                             return name;
                         });

}  // namespace
