// SPDX-License-Identifier: GPL-3.0-or-later
// Enter on a real window manager (Xvfb and openbox): every dialog with a
// default button, activated by the window manager as a click on it would,
// closes with that button's action. A child copy of this binary opens the
// dialogs one after the other on the X server, each under a title of its
// own; the parent waits for that title, activates the window and presses
// Enter through the X server, as a user's keyboard would.
#include <gtest/gtest.h>

#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QWidget>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/cfg.h"
#include "desktop/modal.h"
#include "dialogs/aboutdlg.h"
#include "dialogs/absencedlg.h"
#include "dialogs/logdlg.h"
#include "dialogs/noticedlg.h"
#include "dialogs/passworddlg.h"
#include "dialogs/resultdlg.h"
#include "dialogs/setupdlg.h"
#include "dialogs/transferdlg.h"
#include "dialogs/urldlg.h"
#include "framework/usermsg.h"
#include "msgwin/fingerprintdlg.h"
#include "msgwin/sortdlg.h"
#include "platform/report.h"
#include "protocol/hostlist.h"
#include "support/dlgdriver.h"
#include "support/selfspawn.h"
#include "support/testhome.h"
#include "support/xserver.h"
#include "transfer/filerecv.h"
#include "transfer/share.h"

namespace {

std::string ProbeTitle(size_t index) { return "enter-probe-" + std::to_string(index); }

// The main window as the dialogs reach it: what they post is kept.
class ProbeMain : public TWin {
public:
    ProbeMain() { Create(nullptr, "main", WS_OVERLAPPED); }
    BOOL EvCommand(WORD, WORD id, LPARAM) override
    {
        commands.push_back(id);
        return TRUE;
    }
    BOOL EvUserMessage(UINT msg, WPARAM, LPARAM) override
    {
        messages.push_back(msg);
        return TRUE;
    }
    std::vector<WORD> commands;
    std::vector<UINT> messages;
};

// Ends a local loop when the watched window hides or goes.
class CloseWatch : public QObject {
public:
    CloseWatch(QWidget *w, QEventLoop *loop) : loop(loop)
    {
        w->installEventFilter(this);
        connect(w, &QObject::destroyed, loop, &QEventLoop::quit);
    }
    bool eventFilter(QObject *, QEvent *ev) override
    {
        if (ev->type() == QEvent::Hide) loop->quit();
        return false;
    }

private:
    QEventLoop *loop;
};

// Shows a modeless dialog under the probe's title until Enter closes it;
// true when it closed.
bool RunModeless(TDlg &dlg, size_t index, const std::function<bool()> &open)
{
    if (!open()) return false;
    QPointer<QWidget> w = dlg.Handle();
    if (!w) return false;
    w->setWindowTitle(QString::fromStdString(ProbeTitle(index)));
    QEventLoop loop;
    CloseWatch watch(w, &loop);
    if (w->isVisible()) loop.exec();
    return !w || !w->isVisible();
}

bool OpenModeless(TDlg &dlg)
{
    if (!dlg.CreateModeless()) return false;
    dlg.Show(SW_SHOW);
    return true;
}

// Runs a modal dialog under the probe's title; its result.
int RunModal(TDlg &dlg, size_t index)
{
    SetNestedLoopHookForTest(
        [index](QWidget *w) { w->setWindowTitle(QString::fromStdString(ProbeTitle(index))); });
    int result = dlg.RunModal();
    SetNestedLoopHookForTest({});
    return result;
}

// What the dialogs need around them.
struct ProbeEnv {
    ProbeEnv()
    {
        cfg.Load();
        share = shares.NewShare(1);
        done.state = ST_DONE;
        done.fileCount = 1;
        failed.state = ST_ERROR;
        failed.failure = FAIL_CUT;
        strcpy(peer.UserName, "bob");
        strcpy(peer.HostName, "PC9");
    }
    Cfg cfg{0, 2425};
    HostList hosts{true, true, false};
    ShareMng shares{&cfg};
    ShareInfo *share = nullptr;
    ProbeMain main;
    RecvTransfer done, failed;
    HostIdent peer{};
    char password[MAX_NAMEBUF] = {};
};

struct Probe {
    const char *name;
    // Opens the dialog and returns once it closed: its result, or for a
    // modeless dialog 1 when it closed and did what its button does.
    std::function<int(size_t index)> run;
    int expected;
};

std::vector<Probe> Probes(ProbeEnv &env)
{
    return {
        {"about (关于)",
         [&](size_t i) {
             AboutDlg dlg;
             return int(RunModeless(dlg, i, [&] { return OpenModeless(dlg); }));
         },
         1},
        {"absence texts (应用)",
         [&](size_t i) {
             AbsenceDlg dlg(&env.cfg, &env.main);
             bool closed = RunModeless(dlg, i, [&] { return OpenModeless(dlg); });
             dlgdriver::Pump();
             return int(closed && !env.main.commands.empty() &&
                        env.main.commands.back() == CMD_ABSENCE_TOGGLE);
         },
         1},
        {"settings (确定)",
         [&](size_t i) {
             SetupDlg dlg(&env.cfg, &env.hosts, &env.main);
             return int(RunModeless(dlg, i, [&] { return OpenModeless(dlg); }));
         },
         1},
        {"transfer monitor (关闭)",
         [&](size_t i) {
             TransferMonitorDlg dlg(&env.shares, &env.cfg);
             return int(RunModeless(dlg, i, [&] { return OpenModeless(dlg); }));
         },
         1},
        {"notice (确定)",
         [&](size_t i) {
             NoticeDlg dlg(&env.main);
             bool closed = RunModeless(dlg, i, [&] { return bool(dlg.ShowNotice("x", "y", NOTICE_NORMAL)); });
             dlgdriver::Pump();
             return int(closed && !env.main.messages.empty() && env.main.messages.back() == WM_DELETE_NOTICE);
         },
         1},
        {"log settings (确定)",
         [&](size_t i) {
             LogDlg dlg(&env.cfg, &env.main);
             return RunModal(dlg, i);
         },
         TRUE},
        {"password prompt (确定)",
         [&](size_t i) {
             PasswordDlg dlg(env.password, &env.main);
             return RunModal(dlg, i);
         },
         TRUE},
        {"password setting (确定)",
         [&](size_t i) {
             PasswordSetDlg dlg(&env.cfg, &env.main);
             return RunModal(dlg, i);
         },
         TRUE},
        {"links (确定)",
         [&](size_t i) {
             UrlDlg dlg(&env.cfg, &env.main);
             return RunModal(dlg, i);
         },
         TRUE},
        {"attachments (关闭)",
         [&](size_t i) {
             AttachListDlg dlg(&env.main, &env.shares, env.share, &env.cfg);
             return RunModal(dlg, i);
         },
         TRUE},
        {"received (打开文件)",
         [&](size_t i) {
             TransferResultDlg dlg(&env.main, &env.done);
             return RunModal(dlg, i);
         },
         IDC_RESULT_OPEN_FILE},
        {"receive failed (重试)",
         [&](size_t i) {
             TransferResultDlg dlg(&env.main, &env.failed);
             return RunModal(dlg, i);
         },
         IDRETRY},
        {"sort (确定)",
         [&](size_t i) {
             SortDlg dlg(&env.cfg, &env.main);
             return RunModal(dlg, i);
         },
         1},
        {"fingerprints (关闭)",
         [&](size_t i) {
             FingerprintDlg dlg(&env.cfg, env.peer, &env.main);
             return RunModal(dlg, i);
         },
         IDCANCEL},
    };
}

constexpr int kTimedOut = 124;  // timeout(1)'s exit code

bool HaveProgram(const char *name) { return access((std::string("/usr/bin/") + name).c_str(), X_OK) == 0; }

int RunOn(const std::vector<std::string> &args, const std::string &display, std::string *out = nullptr)
{
    std::string cmd = "DISPLAY=" + display;  // xdotool's X errors go to standard error
    for (const std::string &a : args) cmd += " '" + a + "'";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    char buf[256];
    std::string text;
    while (fgets(buf, sizeof buf, p)) text += buf;
    if (out) *out = text;
    int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Child role: opens every dialog of the table in turn on the X server and
// writes each outcome to the file named by BREMO_ENTER_PROBE_OUT.
TEST(EnterProbeChild, OpensTheDialogsInTurn)
{
    const char *out = getenv("BREMO_ENTER_PROBE_OUT");
    if (!out)
        GTEST_SKIP() << "runs only as the child of EnterOnOpenbox.ClosesEveryDialogWithItsDefaultButton";
    // A box in the way would hang the child: it is written down instead.
    SetReportHandler([out](const ReportCall &c) {
        std::ofstream(std::string(out) + ".boxes", std::ios::app) << c.text << "\n";
        return IDOK;
    });
    ProbeEnv env;
    std::vector<Probe> probes = Probes(env);
    for (size_t i = 0; i < probes.size(); i++) {
        int outcome = probes[i].run(i);
        std::ofstream(out, std::ios::app) << outcome << "\n";
    }
    SetReportHandler({});
}

TEST(EnterOnOpenbox, ClosesEveryDialogWithItsDefaultButton)
{
    for (const char *p : {"Xvfb", "openbox", "xdotool"})
        if (!HaveProgram(p)) GTEST_SKIP() << p << " is not installed";
    xserver::XServer x;
    ASSERT_FALSE(x.display().empty());
    xserver::WindowManager wm(x.display());
    ASSERT_TRUE(wm.managing());
    const std::string d = x.display();
    const std::string out = TestHome() + "/enter-probe-" + std::to_string(getpid());
    std::remove(out.c_str());
    std::remove((out + ".boxes").c_str());

    ProbeEnv names;  // the table's names and expectations; the child runs its own
    const std::vector<Probe> probes = Probes(names);
    pid_t child = SpawnSelf("EnterProbeChild.OpensTheDialogsInTurn",
                            {"DISPLAY=" + d, "QT_QPA_PLATFORM=xcb", "BREMO_ENTER_PROBE_OUT=" + out});
    ASSERT_GT(child, 0);
    size_t pressed = 0;
    for (size_t i = 0; i < probes.size(); i++) {
        // xdotool waits for the window itself; a dialog that did not close
        // keeps the next from coming, and the wait ends after ten seconds.
        // A search that meets a window going away fails with an X error
        // instead: it is asked again.
        std::string id;
        int found = -1;
        for (int attempt = 0; attempt < 5 && found != 0 && found != kTimedOut; attempt++)
            found = RunOn({"timeout", "10", "xdotool", "search", "--sync", "--onlyvisible", "--name",
                           "^" + ProbeTitle(i) + "$"},
                          d, &id);
        if (found != 0) {
            ADD_FAILURE() << probes[i].name << " did not open; the dialog before it did not close on Enter";
            break;
        }
        id = id.substr(0, id.find('\n'));
        EXPECT_EQ(RunOn({"xdotool", "windowactivate", "--sync", id}, d), 0) << probes[i].name;
        EXPECT_EQ(RunOn({"xdotool", "key", "--clearmodifiers", "Return"}, d), 0) << probes[i].name;
        pressed++;
    }
    if (pressed < probes.size()) kill(child, SIGKILL);
    WaitExit(child);

    std::ifstream results(out);
    for (size_t i = 0; i < pressed; i++) {
        int outcome = -1;
        if (!(results >> outcome)) {
            ADD_FAILURE() << probes[i].name << ": no outcome";
            break;
        }
        EXPECT_EQ(outcome, probes[i].expected) << probes[i].name;
    }
    EXPECT_EQ(ReadFile(out + ".boxes"), "") << "Enter brought a box up";
    std::remove(out.c_str());
    std::remove((out + ".boxes").c_str());
}
