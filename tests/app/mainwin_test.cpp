// SPDX-License-Identifier: GPL-3.0-or-later
// The main window driven in-process on the offscreen platform (window mode:
// no tray host there), with its sockets on loopback inside the suite's
// network namespace: start-up, the tray menu and its absence sub-menu, the
// commands, the mouse, the blinking, showing and hiding all windows, the log
// file and the shut-down.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QUrl>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/mainwin.h"
#include "app/peerfixture.h"
#include "config/cfg.h"
#include "dialogs/aboutdlg.h"
#include "dialogs/absencedlg.h"
#include "dialogs/noticedlg.h"
#include "framework/tapp.h"
#include "framework/tmenu.h"
#include "platform/codepage.h"
#include "platform/report.h"
#include "protocol/msgmng.h"
#include "transfer/share.h"
#include "support/nestedloops.h"
#include "support/openedurls.h"

using namespace peertest;

namespace {

std::string Utf8Of(const QString &s) { return s.toStdString(); }

// One line of a menu: the command id (0 separator, -1 sub-menu) and text.
struct Line {
    int id;
    std::string text;
};

// The id comes from the menu call and the text from the action at the same index, so both describe
// one line. GetMenuItemID gives 0xFFFFFFFF for a sub-menu, which becomes -1 here.
std::vector<Line> LinesOf(QMenu *menu)
{
    std::vector<Line> out;
    for (int i = 0; i < GetMenuItemCount(menu); i++) {
        UINT id = GetMenuItemID(menu, i);
        QAction *a = menu->actions()[i];
        out.push_back({id == 0xFFFFFFFFu ? -1 : int(id), Utf8Of(a->text())});
    }
    return out;
}

std::vector<int> IdsOf(QMenu *menu)
{
    std::vector<int> ids;
    for (const Line &l : LinesOf(menu)) ids.push_back(l.id);
    return ids;
}

// SetUp builds the main window object but does not create its window. A test can thus change cfg
// first and then call CreateWindow, which starts the program proper. The observer is a peer whose
// received packets show what the program announces.
class MainWinFace : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!OnlyLoopback()) GTEST_SKIP() << "needs a network namespace with lo alone";
        EnsureApp();
        // A fatal failure inside a helper only leaves that helper. The wrapper makes SetUp return
        // as well, so that nothing below works on a missing window.
        ASSERT_NO_FATAL_FAILURE(NewMainWin(&port, &win, &cfg));
        observer = std::make_unique<Peer>("watch", "OBS");
        // As a dial-up host the observer is sent the presence packets by address, with no
        // broadcast needed.
        cfg->DialUpHosts.push_back({Loopback(), observer->PortNo()});
        // Message boxes end up here instead of on the screen. Their text is kept for the test, and
        // IDOK is returned at once so that nothing waits for a click.
        SetReportHandler([this](const ReportCall &c) {
            boxes.push_back(c.text);
            return IDOK;
        });
    }
    void TearDown() override
    {
        // Handlers set by a test may refer to its local variables, which are gone by now. They are
        // removed before the window is destroyed, so nothing that happens in its destruction can
        // call them.
        SetReportHandler({});
        SetMenuChoiceForTest({});
        win.reset();
    }
    void CreateWindow()
    {
        ASSERT_TRUE(win->Create("tavok_test", "Bremo", WS_OVERLAPPEDWINDOW | WS_MINIMIZE));
    }

    // The notice goes into the main window's own list, through which it is later hidden, shown and
    // deleted; the tests never delete it themselves. The check is an EXPECT because an ASSERT
    // cannot be used in a function that returns a value.
    NoticeDlg *OpenNotice()
    {
        auto *n = new NoticeDlg(win.get());
        win->GetNoticeList()->Append(n);
        EXPECT_TRUE(n->ShowNotice("text", "caption", NOTICE_NORMAL));
        return n;
    }

    int port = 0;
    std::unique_ptr<MainWin> win;
    std::unique_ptr<Peer> observer;
    Cfg *cfg = nullptr;
    std::vector<std::string> boxes;
};

TEST_F(MainWinFace, StartsInWindowModeAndCountsItselfOnceItAnswers)
{
    // The program's own entry comes back over loopback as any peer's would.
    cfg->BroadcastList.push_back({"127.0.0.1", Loopback()});
    // The loopback entry has to be in the broadcast list by now, since creating the window sends
    // the first announcement.
    CreateWindow();

    EXPECT_TRUE(win->InWindowMode());
    EXPECT_FALSE(win->InTrayMode());
    EXPECT_TRUE(win->Handle()->isVisible());
    // The program's own packet has not been handled yet, so the count still starts from zero.
    EXPECT_STREQ(win->TrayTipForTest(), "Bremo (0)");
    EXPECT_EQ(win->ShownIconForTest(), GetMainIcon());
    EXPECT_FALSE(GetMainIcon()->isNull());
    EXPECT_FALSE(GetRevIcon()->isNull());
    EXPECT_TRUE(boxes.empty()) << "the keys are usable: no CryptoAPI box";

    ASSERT_TRUE(observer->WaitMode(CMD_ENTRY));
    // Ends as soon as the host is listed; the 300 rounds only bound the wait when it never is.
    for (int i = 0; i < 300 && win->GetHosts()->HostCnt() == 0; i++) Pump(10);
    ASSERT_EQ(win->GetHosts()->HostCnt(), 1);
    EXPECT_STREQ(win->TrayTipForTest(), "Bremo (1)");
    Pump(100);  // the title follows at the next pass, at most every 50 ms
    EXPECT_EQ(Utf8Of(win->Handle()->windowTitle()), "Bremo (1)");
    // The window's content too, for compositors that draw the title late.
    EXPECT_EQ(win->ModeCountForTest(), "Bremo (1)");
    // With BREMO_SHOT_DIR set a picture of the window is saved there. The result of the test does
    // not depend on it.
    if (const char *dir = getenv("BREMO_SHOT_DIR"))
        win->Handle()->grab().save(QString::fromUtf8(dir) + QStringLiteral("/small-window.png"));
}

TEST_F(MainWinFace, TrayMenuOrderAndAbsenceSubMenu)
{
    CreateWindow();
    // The ids expected in the sub-menu below are written for exactly eight entries.
    ASSERT_EQ(cfg->AbsenceMax, 8);
    cfg->AbsenceCheck = 0;
    QMenu *menu = win->BuildTrayMenu();
    // Window mode (no tray offscreen): the double-click action comes first.
    const std::vector<int> present = {IDM_SEND_MSG,
                                      0,
                                      IDM_FILE_MONITOR,
                                      0,
                                      IDM_CLOSE_NOTICES,
                                      IDM_SHOW_ALL,
                                      0,
                                      IDM_SETUP,
                                      IDM_ABOUT,
                                      IDM_OPEN_LOG,
                                      0,
                                      -1,
                                      IDM_NET_DIAG,
                                      0,
                                      IDM_EXIT};
    EXPECT_EQ(IdsOf(menu), present);
    std::vector<Line> lines = LinesOf(menu);
    EXPECT_EQ(lines[0].text, "发送消息");
    EXPECT_EQ(lines[2].text, "文件传送监视器 ");
    EXPECT_EQ(lines[11].text, "离开");
    EXPECT_EQ(lines[12].text, "网络诊断");
    EXPECT_EQ(lines[14].text, "退出Bremo");

    // 11 is the position of the -1 in the expected list above.
    QMenu *sub = GetSubMenu(menu, 11);
    ASSERT_TRUE(sub);
    std::vector<int> expect;
    for (int i = 7; i >= 0; i--) expect.push_back(IDM_ABSENCE_ENTRY + i);
    expect.push_back(0);
    expect.push_back(IDM_ABSENCE_TEXTS);
    EXPECT_EQ(IdsOf(sub), expect);
    std::vector<Line> subLines = LinesOf(sub);
    EXPECT_EQ(subLines[0].text, ToUtf8(cfg->AbsenceHead[7]));
    EXPECT_EQ(subLines[7].text, ToUtf8(cfg->AbsenceHead[0]));
    EXPECT_EQ(subLines[9].text, "自定义...");
    // Each call of BuildTrayMenu makes a new menu from the current settings, and the caller
    // destroys it. To see a changed setting the menu must be built again.
    DestroyMenu(menu);

    // While absent the way back stands right after the sub-menu.
    cfg->AbsenceCheck = 1;
    cfg->AbsenceChoice = 2;
    menu = win->BuildTrayMenu();
    lines = LinesOf(menu);
    // One line more than the 15 above. The way back takes position 12, so the network diagnosis
    // moves to 13, the separator to 14 and the exit to 15.
    ASSERT_EQ(lines.size(), 16u);
    EXPECT_EQ(lines[11].id, -1);
    EXPECT_EQ(lines[12].id, CMD_ABSENCE_TOGGLE);
    // The text in brackets is the heading of the chosen absence entry, here number 2.
    EXPECT_EQ(lines[12].text, "上线  (" + ToUtf8(cfg->AbsenceHead[2]) + ")");
    EXPECT_EQ(lines[13].id, IDM_NET_DIAG);
    EXPECT_EQ(lines[14].id, 0);
    DestroyMenu(menu);
}

TEST_F(MainWinFace, FileMonitorItemCountsCellsAndRunningTransfers)
{
    CreateWindow();
    std::string dir = getenv("BREMO_TEST_HOME") ? getenv("BREMO_TEST_HOME") : "/tmp";
    std::vector<std::string> files = {dir + "/share-a.txt", dir + "/share-b.txt"};
    for (const std::string &f : files) std::ofstream(f) << "x";
    ShareMng *shares = win->GetShareMng();
    ShareInfo *share = shares->NewShare(777);
    ASSERT_TRUE(share);
    for (const std::string &f : files) ASSERT_TRUE(shares->AttachPath(share, ToLocal(f).c_str()));
    Host a, b;
    CopyBounded(a.hostSub.UserName, "a", MAX_NAMEBUF);
    CopyBounded(b.hostSub.UserName, "b", MAX_NAMEBUF);
    a.hostSub.IPAddr = Loopback();
    // The two receivers differ in address as well as in name.
    b.hostSub.IPAddr = Loopback() + 1;
    Host *to[] = {&a, &b};
    shares->BindReceivers(share, to, 2);
    share->SetCell(1, 0, CELL_BUSY);

    QMenu *menu = win->BuildTrayMenu();
    // Two files for two receivers make 4 cells, and the one set to CELL_BUSY is the 1 after the
    // slash.
    EXPECT_EQ(LinesOf(menu)[2].text, "文件传送监视器 (4/1)");
    DestroyMenu(menu);
}

TEST_F(MainWinFace, AbsenceEntriesSwitchAbsenceOnAndStayOn)
{
    CreateWindow();
    // Drops the packets from start-up, so that only those caused by the commands are counted.
    observer->Clear();
    struct Case {
        int absentBefore;
        int entry;
    };
    // The steps go from present to entry 3, from absent to another entry, and to the entry already
    // chosen. The last one would switch absence off if an entry worked as a toggle.
    for (Case c : {Case{0, 3}, Case{1, 5}, Case{1, 5}}) {
        cfg->AbsenceCheck = c.absentBefore;
        win->SendMessage(WM_COMMAND, IDM_ABSENCE_ENTRY + c.entry, 0);
        EXPECT_EQ(cfg->AbsenceCheck, 1) << c.entry;
        EXPECT_EQ(cfg->AbsenceChoice, c.entry);
        EXPECT_EQ(win->ShownIconForTest(), GetRevIcon());
    }
    std::vector<Got> sent = observer->All(CMD_ABSENCE, 50);
    // Every choice is announced, even the repeated one, and each packet carries the absence flag.
    ASSERT_EQ(sent.size(), 3u);
    for (const Got &g : sent) EXPECT_TRUE(g.command & OPT_ABSENCE);

    // An id past AbsenceMax is no entry; the plain toggle switches it off.
    EXPECT_EQ(win->SendMessage(WM_COMMAND, IDM_ABSENCE_ENTRY + cfg->AbsenceMax, 0), 0);
    win->SendMessage(WM_COMMAND, CMD_ABSENCE_TOGGLE, 0);
    EXPECT_EQ(cfg->AbsenceCheck, 0);
    EXPECT_EQ(win->ShownIconForTest(), GetMainIcon());
}

TEST_F(MainWinFace, RightClickMenuChoiceReachesTheCommand)
{
    CreateWindow();
    cfg->AbsenceCheck = 0;
    int shownItems = 0;
    // The hook takes the place of the popup: it is handed the finished menu and returns the id the
    // user would have picked, so no menu loop waits for input.
    SetMenuChoiceForTest([&](HMENU menu) {
        shownItems = GetMenuItemCount(menu);
        return UINT(IDM_ABSENCE_ENTRY + 6);
    });
    win->SendMessage(WM_RBUTTONUP, 0, 0);
    Pump(20);
    EXPECT_EQ(shownItems, 15);
    EXPECT_EQ(cfg->AbsenceCheck, 1);
    EXPECT_EQ(cfg->AbsenceChoice, 6);

    // The tray callback carries the mouse message; it arrives the same way,
    // and now the menu offers the way back.
    SetMenuChoiceForTest([&](HMENU menu) {
        shownItems = GetMenuItemCount(menu);
        return UINT(CMD_ABSENCE_TOGGLE);
    });
    // In the tray callback the first parameter is the icon's id and the second the mouse message.
    // It is posted, so nothing happens before Pump runs.
    win->PostMessage(WM_TRAY_CALLBACK, TRAY_ICON_ID, WM_RBUTTONUP);
    Pump(30);
    // The first choice switched absence on, so this menu has the extra line for coming back: 16
    // instead of 15.
    EXPECT_EQ(shownItems, 16);
    EXPECT_EQ(cfg->AbsenceCheck, 0);
}

// The small window is the program's face: its menu opens a send window, and
// closing it asks first.
TEST_F(MainWinFace, WindowModeMenuSendsAndClosingAsksFirst)
{
    CreateWindow();
    ASSERT_TRUE(win->InWindowMode());
    SetMenuChoiceForTest([](HMENU) { return UINT(IDM_SEND_MSG); });
    win->SendMessage(WM_RBUTTONUP, 0, 0);
    Pump(20);
    int sendWindows = 0;
    for (TListNode *n = win->GetSendList()->First(); n; n = win->GetSendList()->Next(n)) sendWindows++;
    EXPECT_EQ(sendWindows, 1);

    std::vector<ReportCall> asked;
    int answer = IDNO;
    // The handler holds answer by reference, so the assignment further down changes the reply
    // without setting a new handler.
    SetReportHandler([&](const ReportCall &c) {
        asked.push_back(c);
        return answer;
    });
    win->Handle()->close();
    Pump(20);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, "退出 Bremo?");
    EXPECT_EQ(asked[0].type & MB_TYPEMASK, unsigned(MB_YESNO));
    // After No everything is as before: not terminated, no quit requested and the window still
    // visible.
    EXPECT_FALSE(win->IsTerminated());
    EXPECT_FALSE(QuitRequested());
    EXPECT_TRUE(win->Handle()->isVisible());

    answer = IDYES;
    win->Handle()->close();
    Pump(20);
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_TRUE(win->IsTerminated());
    EXPECT_TRUE(QuitRequested());
    // The quit request does not belong to this window object. Left standing, it would still be
    // seen by the tests that follow in this process.
    ClearQuitForTest();
}

TEST_F(MainWinFace, CtrlDTwiceHidesAndShowsEveryWindow)
{
    CreateWindow();
    NoticeDlg *notice = OpenNotice();
    ASSERT_TRUE(notice->Handle()->isVisible());
    // Sends the release as well as the press, so that the second call counts as a new key stroke.
    auto ctrlD = [this] {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_D, Qt::ControlModifier);
        QApplication::sendEvent(win->Handle(), &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_D, Qt::ControlModifier);
        QApplication::sendEvent(win->Handle(), &release);
        Pump(20);
    };
    ctrlD();
    EXPECT_FALSE(win->WindowsShown());
    EXPECT_FALSE(notice->Handle()->isVisible());
    ctrlD();
    EXPECT_TRUE(win->WindowsShown());
    EXPECT_TRUE(notice->Handle()->isVisible());
}

TEST_F(MainWinFace, ShiftClickBringsWindowsBackWithoutOpeningPending)
{
    CreateWindow();
    NoticeDlg *notice = OpenNotice();
    win->SendMessage(WM_SHOW_HIDE_ALL);
    ASSERT_FALSE(notice->Handle()->isVisible());
    // A receive window held back: it has no native window yet.
    auto *pending = new ListDlg(smalldlg::NOTICE_DIALOG, win.get());
    // The window is only put on the list and not created, which is why its Handle stays null until
    // something opens it.
    win->GetRecvList()->Append(pending);
    win->StartBlink();

    win->SendMessage(WM_LBUTTONDOWN, MK_SHIFT, 0);
    Pump(20);
    EXPECT_TRUE(win->WindowsShown());
    EXPECT_TRUE(notice->Handle()->isVisible());
    // Bringing windows back concerns those that were hidden. The held-back one stays unopened, and
    // so the blinking that points to it goes on.
    EXPECT_EQ(pending->Handle(), nullptr);
    EXPECT_TRUE(win->IsBlinking());

    // A plain click opens it and ends the blinking on the state icon.
    win->SendMessage(WM_LBUTTONDOWN, 0, 0);
    ASSERT_NE(pending->Handle(), nullptr);
    EXPECT_TRUE(pending->Handle()->isVisible());
    EXPECT_FALSE(win->IsBlinking());
    EXPECT_EQ(win->ShownIconForTest(), GetMainIcon());
}

TEST_F(MainWinFace, BlinkingAlternatesTheTwoIcons)
{
    CreateWindow();
    win->StartBlink();
    ASSERT_TRUE(win->IsBlinking());
    EXPECT_EQ(win->ShownIconForTest(), GetRevIcon());  // count 0: absent icon
    std::vector<HICON> seen;
    for (int i = 0; i < 3; i++) {
        // The timer message is sent by hand, so the steps do not depend on real time. Counts 1, 2
        // and 3 show the main, the absent and again the main icon.
        win->SendMessage(WM_TIMER, TIMER_BLINK, 0);
        seen.push_back(win->ShownIconForTest());
    }
    EXPECT_EQ(seen, (std::vector<HICON>{GetMainIcon(), GetRevIcon(), GetMainIcon()}));
    // A second arrival does not restart the count.
    win->StartBlink();
    // The count stands at 3, an odd number with the main icon. A restart at 0 would show the
    // absent icon here.
    EXPECT_EQ(win->ShownIconForTest(), GetMainIcon());
}

TEST_F(MainWinFace, DoubleClickOpensASendWindowAndOneWindowPerReply)
{
    CreateWindow();
    cfg->OneClickPopup = 0;
    win->SendMessage(WM_LBUTTONDBLCLK, 0, 0);
    TList *sends = win->GetSendList();
    ASSERT_FALSE(sends->IsEmpty());
    auto *first = ListDlg::FromNode(sends->First());
    ASSERT_TRUE(first->Handle());
    EXPECT_TRUE(first->Handle()->isVisible());
    // Nobody listed yet: the program announces itself to itself.
    for (int i = 0; i < 200 && win->GetHosts()->HostCnt() == 0; i++) Pump(5);
    EXPECT_EQ(win->GetHosts()->HostCnt(), 1);

    // Replying twice to one receive window opens one window for it.
    NoticeDlg *stand = OpenNotice();  // any window stands for the one answered
    // The first parameter names the window being answered. The second request finds the send
    // window already open for it, so the total is 2: one from the double click and one for this
    // reply.
    win->SendMessage(WM_OPEN_SEND, WPARAM(reinterpret_cast<uintptr_t>(stand->Handle())), 0);
    win->SendMessage(WM_OPEN_SEND, WPARAM(reinterpret_cast<uintptr_t>(stand->Handle())), 0);
    int count = 0;
    for (TListNode *n = sends->First(); n; n = sends->Next(n)) count++;
    EXPECT_EQ(count, 2);

    // With OneClickPopup a single click opens one, a double click none.
    cfg->OneClickPopup = 1;
    // With the setting on, the two clicks change roles: the double click adds nothing and the
    // single click adds one, which takes the list from 2 to 3.
    win->SendMessage(WM_LBUTTONDBLCLK, 0, 0);
    win->SendMessage(WM_LBUTTONDOWN, 0, 0);
    Pump(20);
    count = 0;
    for (TListNode *n = sends->First(); n; n = sends->Next(n)) count++;
    EXPECT_EQ(count, 3);

    // The window is freed once the posted message is handled, so first must not be used after the
    // Pump below. The list goes from 3 back to 2.
    win->PostMessage(WM_DELETE_SEND, 0, LPARAM(reinterpret_cast<intptr_t>(first)));
    Pump(20);
    count = 0;
    for (TListNode *n = sends->First(); n; n = sends->Next(n)) count++;
    EXPECT_EQ(count, 2);
}

int VisibleTopLevels()
{
    int n = 0;
    // Each visible window adds 1. Menus are left out because they are top-level widgets too and
    // would disturb the count.
    for (QWidget *w : QApplication::topLevelWidgets()) n += w->isVisible() && !qobject_cast<QMenu *>(w);
    return n;
}

TEST_F(MainWinFace, SingletonDialogsOpenOnceAndHideWithTheRest)
{
    CreateWindow();
    // Later counts are compared with this one, so windows that are already visible, the main
    // window among them, do not matter.
    int base = VisibleTopLevels();
    int opened = 0;
    for (WORD id : {IDM_SETUP, IDM_ABOUT, IDM_ABSENCE_TEXTS, IDM_FILE_MONITOR}) {
        win->SendMessage(WM_COMMAND, id, 0);
        // The counter goes up here only. The check after the second command uses it unchanged and
        // would fail if another window had opened.
        EXPECT_EQ(VisibleTopLevels(), base + ++opened) << id;
        win->SendMessage(WM_COMMAND, id, 0);  // the same window again, brought up
        EXPECT_EQ(VisibleTopLevels(), base + opened) << id;
    }
    win->SendMessage(WM_SHOW_HIDE_ALL);
    // Falling back to base, not to zero, shows that hiding spares the windows that were there
    // before the dialogs.
    EXPECT_EQ(VisibleTopLevels(), base);
    win->SendMessage(WM_COMMAND, IDM_SHOW_ALL, 0);
    EXPECT_EQ(VisibleTopLevels(), base + opened);
}

TEST_F(MainWinFace, DeleteMessagesFreeOnlyListedWindows)
{
    CreateWindow();
    NoticeDlg *notice = OpenNotice();
    // The first message frees the notice, so the second carries a pointer to freed memory. It may
    // only be compared with the entries of the list and never followed; without a match nothing is
    // done.
    win->PostMessage(WM_DELETE_NOTICE, 0, LPARAM(reinterpret_cast<intptr_t>(notice)));
    win->PostMessage(WM_DELETE_NOTICE, 0, LPARAM(reinterpret_cast<intptr_t>(notice)));  // late repeat
    Pump(20);
    EXPECT_TRUE(win->GetNoticeList()->IsEmpty());

    // The notice box's own OK posts its deletion.
    NoticeDlg *other = OpenNotice();
    other->SendMessage(WM_COMMAND, IDOK, 0);
    // The deletion is posted, not done inside the dialog's own handler, so the list is empty only
    // after the loop has run.
    Pump(20);
    EXPECT_TRUE(win->GetNoticeList()->IsEmpty());
}

TEST_F(MainWinFace, LogFileGoesToTheDesktopOrSaysWhyNot)
{
    CreateWindow();
    // Collects the addresses that would go to the desktop, so no outside program is started and
    // the test can count them.
    OpenedUrls sink;
    std::string dir = getenv("BREMO_TEST_HOME") ? getenv("BREMO_TEST_HOME") : "/tmp";
    // The Chinese name tests the whole way: from UTF-8 to the local encoding of the setting and
    // back into the file address.
    std::string log = dir + "/日志.txt";
    std::ofstream(log) << "log";
    ToLocalBuf(log, cfg->LogFile, MAX_PATH_U);
    win->SendMessage(WM_COMMAND, IDM_OPEN_LOG, 0);
    ASSERT_EQ(sink.urls.size(), 1u);
    EXPECT_EQ(sink.urls[0].toLocalFile().toStdString(), log);
    EXPECT_TRUE(boxes.empty());

    ToLocalBuf(dir + "/missing.txt", cfg->LogFile, MAX_PATH_U);
    // With logging on, a missing file is an error, and the box names the path without asking
    // anything.
    cfg->LogCheck = 1;
    win->SendMessage(WM_COMMAND, IDM_OPEN_LOG, 0);
    EXPECT_EQ(sink.urls.size(), 1u);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "无法打开记录文件!\r\n" + dir + "/missing.txt");

    // Logging off and no file yet: the box says so and offers the settings
    // (declined here); an old file is still opened.
    cfg->LogCheck = 0;
    // The fixture's handler still returns IDOK. The question is accepted only with IDYES, so this
    // counts as declined and no dialog opens.
    win->SendMessage(WM_COMMAND, IDM_OPEN_LOG, 0);
    EXPECT_EQ(sink.urls.size(), 1u);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1],
              "通信记录未开启, 还没有记录文件:\r\n" + dir +
                  "/missing.txt\r\n要打开 详细/记录 设置, 开启通信记录吗?");
    // Accepted: the detail settings open, where logging is switched on.
    SetReportHandler([this](const ReportCall &c) {
        boxes.push_back(c.text);
        return IDYES;
    });
    std::string seen;
    {
        // The settings dialog runs its own loop inside the SendMessage below, which returns only
        // when the dialog closes. The step that reads the title and posts Cancel must therefore be
        // queued beforehand.
        nestedloops::Script loops;
        loops.Then([&](QWidget *modal) {
            seen = modal->windowTitle().toStdString();
            ::PostMessage(modal, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        });
        win->SendMessage(WM_COMMAND, IDM_OPEN_LOG, 0);
    }
    EXPECT_EQ(boxes.size(), 3u);
    EXPECT_EQ(seen, "详细/记录 设置");
    EXPECT_EQ(sink.urls.size(), 1u);

    ToLocalBuf(log, cfg->LogFile, MAX_PATH_U);
    // Logging is still off here, but the file exists, so it is opened and no further box appears.
    win->SendMessage(WM_COMMAND, IDM_OPEN_LOG, 0);
    EXPECT_EQ(sink.urls.size(), 2u);
    EXPECT_EQ(boxes.size(), 3u);
}

TEST_F(MainWinFace, TerminateRunsOnceAndSaysGoodbyeTwice)
{
    CreateWindow();
    Peer bob("bob", "PC7");
    bob.Send(port, 1, CMD_ENTRY, "Bob");
    Host *rec = nullptr;
    // Bob's packet arrives through the event loop, so the search is repeated after each round
    // until his record is there or 200 rounds are over.
    for (int i = 0; i < 200 && !rec; i++) {
        Pump(5);
        HostIdent id = bob.Ident();
        rec = win->GetHosts()->Search(HostList::NAME_KEY, &id);
    }
    ASSERT_TRUE(rec);
    // An impossibly old time, so that a fresh value after the shut-down can only have been written
    // by Terminate.
    rec->UpdateTime = 5;
    OpenNotice();
    observer->Clear();

    auto start = std::chrono::steady_clock::now();
    win->Terminate();
    auto took = std::chrono::steady_clock::now() - start;
    // The second call must do nothing. If it ran again, the observer would count more than two
    // exit packets.
    win->Terminate();
    win->SendMessage(WM_TIMER, TIMER_BLINK, 0);  // silenced, no crash

    EXPECT_TRUE(win->IsTerminated());
    // The lower bound shows that the shut-down waits for a while instead of sending both goodbyes
    // in one go.
    EXPECT_GE(took, std::chrono::milliseconds(100));
    std::vector<Got> exits = observer->All(CMD_EXIT, 50);
    EXPECT_EQ(exits.size(), 2u);
    // EXPECT_EQ lets the test go on after a mismatch, so the size is checked again before
    // indexing. Different numbers show two separate packets and not one received twice.
    if (exits.size() == 2) {
        EXPECT_NE(exits[0].no, exits[1].no);
    }
    EXPECT_TRUE(win->GetNoticeList()->IsEmpty());
    // The 5 seconds leave room for a slow run; the old value of 5 is far outside them.
    EXPECT_GE(rec->UpdateTime, NowSeconds() - 5);
    // -1 marks a socket that is no longer open, so both must be gone once Terminate has returned.
    EXPECT_EQ(win->GetMsgMng()->GetUdpSocket(), -1);
    EXPECT_EQ(win->GetMsgMng()->GetTcpSocket(), -1);
}

}  // namespace
