// SPDX-License-Identifier: GPL-3.0-or-later
// The notice box, the about box, the absence-text editor and the shared
// dialog icon, driven in-process on the offscreen platform.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPushButton>

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPixmap>
#include <QUrl>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/cfg.h"
#include "dialogs/aboutdlg.h"
#include "dialogs/absencedlg.h"
#include "dialogs/noticedlg.h"
#include "dialogs/pickers.h"
#include "platform/codepage.h"
#include "platform/regstore.h"
#include "support/dlgdriver.h"
#include "support/openedurls.h"

using namespace smalldlg;

// The program's icon resources (they live in the config library; the
// running program initialises them when its main window loads its icons).
static void InitAppResources() { Q_INIT_RESOURCE(tavok); }

namespace {

using dlgdriver::Pump;

// Stands in for the main window: records what the dialogs post to it.
class FakeMain : public TWin {
public:
    // One message as it arrived. Commands are kept in the same form as user messages, with the id
    // in wParam, so a single list shows the order of both.
    struct Posted {
        UINT msg;
        WPARAM wParam;
        LPARAM lParam;
    };
    std::vector<Posted> posted;

    FakeMain() { Create(nullptr, "main", WS_OVERLAPPED); }
    // Drops the notification code and lParam, so a command from a key and one from a button look
    // the same in the list.
    BOOL EvCommand(WORD, WORD id, LPARAM) override
    {
        posted.push_back({WM_COMMAND, id, 0});
        return TRUE;
    }
    // Only records. A request to delete a notice box is therefore not carried out here, and the
    // test still owns the box.
    BOOL EvUserMessage(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        posted.push_back({msg, wParam, lParam});
        return TRUE;
    }
    // Counts by message and wParam and leaves lParam out. Each comparison adds 0 or 1 to the sum.
    int Count(UINT msg, WPARAM wParam) const
    {
        int n = 0;
        for (const Posted &p : posted) n += p.msg == msg && p.wParam == wParam;
        return n;
    }
};

RECT FrameOf(TWin &w)
{
    RECT rc{};
    w.GetWindowRect(&rc);
    return rc;
}

// Measured from the top of the parent window, so controls in two boxes can be compared wherever
// the boxes stand. The id must exist in the dialog.
int CtlTop(TWin &w, int id) { return w.GetDlgItem(id)->geometry().top(); }

// ---------------------------------------------------------------------------
// Notice box.

class NoticeTest : public ::testing::Test {
protected:
    FakeMain main;
    // The boxes made by Open, owned by the fixture until CloseAll deletes them.
    std::vector<NoticeDlg *> boxes;

    // Text and caption go through ToLocal, since the dialogs take their strings in the local code
    // page. The box is noted for CloseAll before it is shown, so it is freed even if showing
    // fails.
    NoticeDlg *Open(const char *text, int mode = NOTICE_NORMAL)
    {
        auto *box = new NoticeDlg(&main);
        boxes.push_back(box);
        EXPECT_TRUE(box->ShowNotice(ToLocal(text).c_str(), ToLocal("提示").c_str(), mode));
        return box;
    }
    // Emptying the list matters: a test may call this itself, and TearDown then runs it again over
    // the same list.
    void CloseAll()
    {
        for (NoticeDlg *b : boxes) delete b;
        boxes.clear();
    }
    void TearDown() override { CloseAll(); }
};

TEST_F(NoticeTest, SuccessiveNoticesCascadeByCaptionHeightAndWrap)
{
    RECT area;
    ASSERT_TRUE(GetWorkArea(&area));
    const int cy = CaptionHeight();
    NoticeDlg *first = Open("one");
    RECT r0 = FrameOf(*first);
    // Placed before it is shown, by the size it had then (no frame yet).
    const int w = first->Handle()->width(), h = first->Handle()->height();
    // The room in which the top left corner can move while the whole box stays inside the work
    // area.
    const int freeW = area.right - area.left - w, freeH = area.bottom - area.top - h;
    // Both values are divisors in the modulo below, so zero has to stop the test here.
    ASSERT_GT(freeW, 0);
    ASSERT_GT(freeH, 0);
    EXPECT_EQ(r0.left, area.left + freeW / 2);
    EXPECT_EQ(r0.top, area.top + freeH / 2);

    // Enough boxes for both coordinates to run past the free room.
    int needed = std::max(freeW, freeH) / cy + 2;
    for (int k = 1; k <= needed; k++) {
        RECT r = FrameOf(*Open("more"));
        SCOPED_TRACE(k);
        // Each open box moves the next one a caption height right and down, and each axis wraps by
        // itself. With 600 free and steps of 20 from 300, the 15th reaches 600 and starts again at
        // 0.
        EXPECT_EQ(r.left, area.left + (freeW / 2 + k * cy) % freeW);
        EXPECT_EQ(r.top, area.top + (freeH / 2 + k * cy) % freeH);
        EXPECT_GE(r.left, area.left);
        EXPECT_GE(r.top, area.top);
    }
    // The first box counts as well, hence the one more.
    EXPECT_EQ(NoticeDlg::OpenCount(), needed + 1);

    // Once they are gone, the next one starts at the centre again.
    CloseAll();
    EXPECT_EQ(NoticeDlg::OpenCount(), 0);
    RECT again = FrameOf(*Open("again"));
    EXPECT_EQ(again.left, r0.left);
    EXPECT_EQ(again.top, r0.top);
}

TEST_F(NoticeTest, TwoLineTextMovesUpAQuarterCaption)
{
    // Both boxes stay open side by side. The cascade moves the windows but not the controls inside
    // them, so the tops can be compared.
    NoticeDlg *single = Open("信封已经被打开");
    NoticeDlg *twoLines = Open("信封已经被打开\r\n(星期二 14:05)");
    // Integer division rounds towards zero: a caption of 30 gives 30 / -4 = -7, so the text sits 7
    // pixels higher.
    EXPECT_EQ(CtlTop(*twoLines, NOTICE_TEXT), CtlTop(*single, NOTICE_TEXT) + CaptionHeight() / -4);
    // Needed besides the line above, because a caption under 4 pixels would make the shift 0 and
    // the first check would pass without any movement.
    EXPECT_LT(CtlTop(*twoLines, NOTICE_TEXT), CtlTop(*single, NOTICE_TEXT));

    char buf[100];
    twoLines->GetDlgItemText(NOTICE_TEXT, buf, sizeof(buf));
    EXPECT_EQ(std::string(buf), ToLocal("信封已经被打开\r\n(星期二 14:05)"));
    GetWindowText(twoLines->Handle(), buf, sizeof(buf));
    EXPECT_EQ(std::string(buf), ToLocal("提示"));
}

// A press or release of the left button on the main window, as the user makes it.
void LeftButton(TWin &w, bool down)
{
    QPointF at(2, 2);
    // In Qt the buttons argument is the state after the event, so a release carries NoButton
    // although LeftButton is the one that changed.
    QMouseEvent ev(down ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease, at,
                   w.Handle()->mapToGlobal(at), Qt::LeftButton, down ? Qt::LeftButton : Qt::NoButton,
                   Qt::NoModifier);
    // Delivered before the call returns, so the key state can be read straight afterwards.
    QApplication::sendEvent(w.Handle(), &ev);
}

// Records how the box asks to be shown (the offscreen platform activates
// every window it shows, so the activation itself cannot be observed here).
class ShowSpy : public NoticeDlg {
public:
    using NoticeDlg::NoticeDlg;
    std::vector<int> modes;
    // Notes the mode and then really shows the box, so its enabled and minimised states can be
    // checked as well.
    BOOL Show(int mode) override
    {
        modes.push_back(mode);
        return NoticeDlg::Show(mode);
    }
};

TEST_F(NoticeTest, ShowModeFollowsTheDisplayModeAndAHeldButton)
{
    // The held button makes a difference for a normal box alone, which then appears without taking
    // the activation. A minimised box never takes it, held or not.
    struct Case {
        int mode;
        bool held;
        int shown;
    };
    const Case cases[] = {
        {NOTICE_NORMAL, false, SW_SHOW},
        {NOTICE_NORMAL, true, SW_SHOWNOACTIVATE},
        {NOTICE_MINIMIZED, false, SW_SHOWMINNOACTIVE},
        {NOTICE_MINIMIZED, true, SW_SHOWMINNOACTIVE},
    };
    main.Show(SW_SHOWNORMAL);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " held " << c.held);
        // Sent for the cases without a held button too: the release undoes the press of the case
        // before.
        LeftButton(main, c.held);
        // GetAsyncKeyState sets the top bit while a key is down, which makes its signed result
        // negative.
        ASSERT_EQ(GetAsyncKeyState(VK_LBUTTON) < 0, c.held);
        // Lives on the stack and is gone at the end of each round, so it is not added to boxes.
        ShowSpy box(&main);
        ASSERT_TRUE(box.ShowNotice("x", "y", c.mode));
        ASSERT_EQ(box.modes.size(), 1u);
        EXPECT_EQ(box.modes[0], c.shown);
        EXPECT_EQ(box.Mode(), c.mode);
        EXPECT_TRUE(IsWindowEnabled(box.Handle()));
        EXPECT_EQ(IsIconic(box.Handle()) != FALSE, c.mode == NOTICE_MINIMIZED);
    }
    // The last case leaves the button down; without this release a later test would start with it
    // held.
    LeftButton(main, false);
}

TEST_F(NoticeTest, OkAndCancelCloseAndAskTheMainWindowToDeleteTheBox)
{
    for (WORD id : {WORD(IDOK), WORD(IDCANCEL)}) {
        SCOPED_TRACE(id);
        main.posted.clear();
        NoticeDlg *box = Open("bye");
        // Sent rather than posted, so the box has handled the click when the call returns.
        box->SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
        // The window is gone but the object is not: the box posts its own address and leaves the
        // deleting to the main window. FakeMain does not do that, so the pointer stays valid here
        // and CloseAll frees it.
        EXPECT_EQ(box->Handle(), nullptr);
        // The request is posted, so it reaches FakeMain once the queue is run.
        Pump();
        ASSERT_EQ(main.posted.size(), 1u);
        EXPECT_EQ(main.posted[0].msg, UINT(WM_DELETE_NOTICE));
        EXPECT_EQ(main.posted[0].lParam, LPARAM(reinterpret_cast<intptr_t>(box)));
    }
}

TEST_F(NoticeTest, ItsAcceleratorCommandsGoToTheMainWindow)
{
    NoticeDlg *box = Open("keys");
    for (WORD id : {CMD_TOGGLE_WINDOWS, CMD_DELETE_NOTICES}) {
        // A notification code of 1 marks a command that comes from an accelerator key, where a
        // button click has 0.
        box->SendMessage(WM_COMMAND, MAKEWPARAM(id, 1), 0);
    }
    Pump();
    EXPECT_EQ(main.Count(WM_COMMAND, CMD_TOGGLE_WINDOWS), 1);
    EXPECT_EQ(main.Count(WM_COMMAND, CMD_DELETE_NOTICES), 1);
    EXPECT_NE(box->Handle(), nullptr);  // the box stays open

    // The key table behind them: Ctrl+D and Ctrl+Alt+D.
    HACCEL table = LoadMessageAccelerators();
    ASSERT_NE(table, nullptr);
    // Finds the command for a key, or -1 if there is none. The flags must match exactly, so a
    // search for Ctrl+D does not stop at the entry for Ctrl+Alt+D.
    auto commandOf = [&](uint8_t mods, WORD key) {
        for (int i = 0; i < table->count; i++) {
            if (table->entries[i].fVirt == (FVIRTKEY | mods) && table->entries[i].key == key)
                return int(table->entries[i].cmd);
        }
        return -1;
    };
    EXPECT_EQ(commandOf(FCONTROL, 'D'), CMD_TOGGLE_WINDOWS);
    EXPECT_EQ(commandOf(FCONTROL | FALT, 'D'), CMD_DELETE_NOTICES);
    EXPECT_EQ(commandOf(FCONTROL, 'A'), CMD_SELECT_ALL);
    EXPECT_EQ(commandOf(FCONTROL, 'F'), CMD_FIND_USER);
}

// ---------------------------------------------------------------------------
// Absence dialog.

class AbsenceTest : public ::testing::Test {
protected:
    std::string store;
    FakeMain main;
    Cfg *cfg = nullptr;
    // One object serves several openings within a test: closing destroys the window, and OpenDlg
    // makes a new one.
    AbsenceDlg *dlg = nullptr;

    void SetUp() override
    {
        const char *home = getenv("BREMO_TEST_HOME");
        // Falls back to /tmp when no test home is set. The test's name keeps the stores of this
        // fixture apart.
        store = std::string(home ? home : "/tmp") + "/absence-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".ini";
        std::remove(store.c_str());
        RegStoreSetPathForTest(store);
        cfg = new Cfg(0, 2425);
        ASSERT_TRUE(cfg->Load());
        dlg = new AbsenceDlg(cfg, &main);
    }
    void TearDown() override
    {
        // The dialog was given cfg, so it goes first.
        delete dlg;
        delete cfg;
        RegStoreSetPathForTest("");
    }
    void OpenDlg() { dlgdriver::Open(dlg); }
    std::string Text(int id) { return dlgdriver::Text(dlg, id, 300); }
    // LB_GETTEXT is not told the size of the buffer, so a line must fit into 100 bytes with its
    // end mark. Presetting the buffer makes a row that cannot be read come back as an empty
    // string.
    std::string ListLine(int i)
    {
        char buf[100] = "";
        dlg->SendDlgItemMessage(ABSENCE_LIST, LB_GETTEXT, WPARAM(i), LPARAM(intptr_t(buf)));
        return buf;
    }
    // A selection made by the user (the program's own LB_SETCURSEL is silent).
    void UserSelects(int row)
    {
        // Changing the row on the Qt widget emits its signals, which is how the dialog learns of
        // the choice. Pump then runs whatever was posted as a result.
        static_cast<QListWidget *>(dlg->GetDlgItem(ABSENCE_LIST))->setCurrentRow(row);
        Pump();
    }
    void Click(WORD id, WORD code = BN_CLICKED) { dlgdriver::Click(dlg, id, code); }
};

TEST_F(AbsenceTest, OpensOnTheChosenEntryAndEditsOnlyCopies)
{
    // An entry other than the first, so that opening on row 0 by default would not pass.
    cfg->AbsenceChoice = 2;
    OpenDlg();
    EXPECT_EQ(int(dlg->SendDlgItemMessage(ABSENCE_LIST, LB_GETCOUNT)), cfg->AbsenceMax);
    EXPECT_EQ(int(dlg->SendDlgItemMessage(ABSENCE_LIST, LB_GETCURSEL)), 2);
    EXPECT_EQ(Text(ABSENCE_HEAD), ToLocal("会"));
    EXPECT_EQ(Text(ABSENCE_TEXT), ToLocal("正在开会\r\n"));

    dlg->SetDlgItemText(ABSENCE_HEAD, ToLocal("开会中").c_str());
    dlg->SetDlgItemText(ABSENCE_TEXT, ToLocal("下午三点回来").c_str());
    // Leaving an entry is what moves the two edits into the working copy; no button is pressed.
    UserSelects(5);
    // The edited entry's line changed, the next entry is shown, Cfg untouched.
    EXPECT_EQ(ListLine(2), ToLocal("开会中"));
    EXPECT_EQ(dlg->CurrentEntry(), 5);
    EXPECT_EQ(Text(ABSENCE_HEAD), ToLocal("家"));
    EXPECT_EQ(std::string(cfg->AbsenceHead[2]), ToLocal("会"));
    EXPECT_EQ(std::string(cfg->AbsenceStr[2]), ToLocal("正在开会\r\n"));

    // Back on the edited entry: the working copy kept the edits.
    UserSelects(2);
    EXPECT_EQ(Text(ABSENCE_HEAD), ToLocal("开会中"));
    EXPECT_EQ(Text(ABSENCE_TEXT), ToLocal("下午三点回来"));

    // Cancel drops them; the next opening starts from Cfg again.
    Click(IDCANCEL);
    EXPECT_EQ(dlg->Handle(), nullptr);
    EXPECT_TRUE(main.posted.empty());
    EXPECT_EQ(std::string(cfg->AbsenceHead[2]), ToLocal("会"));
    // The same object again, so this also shows that the working copies are filled anew on each
    // opening.
    OpenDlg();
    EXPECT_EQ(ListLine(2), ToLocal("会"));
}

TEST_F(AbsenceTest, DefaultsButtonRestoresTheTableEntryInTheEdits)
{
    // The entry must differ from its default, otherwise the button would have nothing visible to
    // restore.
    CopyBounded(cfg->AbsenceHead[1], ToLocal("午饭").c_str(), MAX_NAMEBUF);
    CopyBounded(cfg->AbsenceStr[1], ToLocal("出去吃午饭").c_str(), MAX_PATH_U);
    cfg->AbsenceChoice = 1;
    OpenDlg();
    EXPECT_EQ(Text(ABSENCE_HEAD), ToLocal("午饭"));
    Click(ABSENCE_DEFAULT);
    EXPECT_EQ(Text(ABSENCE_HEAD), ToLocal("餐"));
    EXPECT_EQ(Text(ABSENCE_TEXT), ToLocal("吃饭去了\r\n"));
    // The button fills the edits and nothing more; Cfg keeps the user's text as long as the dialog
    // is neither applied nor confirmed.
    EXPECT_EQ(std::string(cfg->AbsenceHead[1]), ToLocal("午饭"));  // not stored yet
}

TEST_F(AbsenceTest, ApplyButtonsStoreSaveAndSwitchAbsenceOn)
{
    // Here IDOK is the apply button and ABSENCE_OK the plain one. Apply and a double-click in the
    // list switch absence on in any case, while the plain one asks for it only if absence was on
    // already, so that the new text takes effect.
    struct Case {
        const char *name;
        WORD id;
        WORD code;
        int absentBefore;
        bool switchesOn;
    };
    const Case cases[] = {
        {"apply while present", IDOK, BN_CLICKED, 0, true},
        {"apply while absent", IDOK, BN_CLICKED, 1, true},
        {"double-click acts as apply", ABSENCE_LIST, LBN_DBLCLK, 0, true},
        {"ok while present", ABSENCE_OK, BN_CLICKED, 0, false},
        {"ok while absent", ABSENCE_OK, BN_CLICKED, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case counts its own commands, so those of the case before have to go.
        main.posted.clear();
        cfg->AbsenceChoice = 0;
        cfg->AbsenceCheck = c.absentBefore;
        OpenDlg();
        UserSelects(4);
        // The first letter of the case name is added (a, d or o), so text left over from a
        // different kind of button does not match.
        std::string head = ToLocal("出差") + c.name[0];
        dlg->SetDlgItemText(ABSENCE_HEAD, head.c_str());
        dlg->SetDlgItemText(ABSENCE_TEXT, ToLocal("明天回来\r\n").c_str());
        Click(c.id, c.code);

        EXPECT_EQ(dlg->Handle(), nullptr);
        EXPECT_EQ(cfg->AbsenceChoice, 4);
        EXPECT_EQ(std::string(cfg->AbsenceHead[4]), head);
        EXPECT_EQ(main.Count(WM_COMMAND, CMD_ABSENCE_TOGGLE), c.switchesOn ? 1 : 0);
        // Where absence is to be switched on, the dialog sets the check to 0 and then sends the
        // toggle. FakeMain just records that command, so the 0 is still there to be seen, even in
        // the cases that began with 1.
        EXPECT_EQ(cfg->AbsenceCheck, c.switchesOn ? 0 : c.absentBefore);

        // Saved: a fresh load of the store sees the edited entry.
        Cfg reread(0, 2425);
        ASSERT_TRUE(reread.Load());
        EXPECT_EQ(std::string(reread.AbsenceHead[4]), head);
        EXPECT_EQ(std::string(reread.AbsenceStr[4]), ToLocal("明天回来\r\n"));
    }
}

TEST_F(AbsenceTest, CtrlDAsksTheMainWindowToToggleAllWindows)
{
    OpenDlg();
    // Code 1 again stands for an accelerator key. Unlike the notice box, this dialog does not pass
    // the command on but turns it into WM_SHOW_HIDE_ALL.
    Click(CMD_TOGGLE_WINDOWS, 1);
    EXPECT_EQ(main.Count(WM_SHOW_HIDE_ALL, 0), 1);
    EXPECT_NE(dlg->Handle(), nullptr);
}

TEST_F(AbsenceTest, OpensAboveThePointerAndStaysOnScreen)
{
    RECT area;
    ASSERT_TRUE(GetWorkArea(&area));
    OpenDlg();
    // Placed before it is shown, by the size it had then.
    const int w = dlg->Handle()->width(), h = dlg->Handle()->height();
    // This opening served to learn the size; the cases below make dialogs of their own.
    Click(IDCANCEL);
    const int midX = (area.left + area.right) / 2, midY = (area.top + area.bottom) / 2;
    struct Case {
        const char *name;
        QPoint pointer;
        int left, top;
    };
    // The box is centred on the pointer with its bottom edge at the pointer's height, then kept on
    // screen. For the pointer at (2, 2) that would give left 2 - w / 2 and top 2 - h, both
    // negative, so both become 0.
    const Case cases[] = {
        {"centred over the pointer", {midX, midY + h / 2}, midX - w / 2, midY + h / 2 - h},
        {"pulled left at the right edge", {area.right - 3, midY + h}, area.right - w, midY},
        {"never at a negative position", {2, 2}, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        delete dlg;
        dlg = new AbsenceDlg(cfg, &main);  // a fresh object remembers no rectangle
        QCursor::setPos(c.pointer);
        // The expected positions hold only if the platform really moved the pointer there.
        ASSERT_EQ(QCursor::pos(), c.pointer);
        OpenDlg();
        RECT rc = FrameOf(*dlg);
        EXPECT_EQ(rc.left, c.left);
        EXPECT_EQ(rc.top, c.top);
        Click(IDCANCEL);
    }
}

TEST_F(AbsenceTest, ReopensWhereItWasClosed)
{
    OpenDlg();
    // Right minus left and bottom minus top keep the size as it is, so the move changes the
    // position alone.
    dlg->MoveWindow(37, 41, FrameOf(*dlg).right - FrameOf(*dlg).left,
                    FrameOf(*dlg).bottom - FrameOf(*dlg).top);
    RECT before = FrameOf(*dlg);
    Click(IDCANCEL);
    // The same object is opened again on purpose, since it is the object that remembers the
    // rectangle.
    OpenDlg();
    RECT after = FrameOf(*dlg);
    EXPECT_EQ(after.left, before.left);
    EXPECT_EQ(after.top, before.top);
}

// ---------------------------------------------------------------------------
// About box and the shared icon.

TEST(AboutDlgTest, CentredAndItsButtonOpensTheReadme)
{
    // Has to run before the box is made, because its icon is read from these resources.
    InitAppResources();
    // Takes the opened address in place of the desktop, so no browser or viewer starts. It stays
    // in place to the end, as the last part checks that no second address arrives.
    OpenedUrls catcher;
    AboutDlg about;
    ASSERT_TRUE(about.CreateModeless());
    about.Show();
    auto *icon = qobject_cast<QLabel *>(about.GetDlgItem(ABOUT_ICON));
    ASSERT_NE(icon, nullptr);
    EXPECT_FALSE(icon->pixmap().isNull());
    char home[40] = "";
    about.GetDlgItemText(ABOUT_HOME, home, sizeof(home));
    EXPECT_STREQ(home, "Bremo " BREMO_VERSION);
    RECT area, rc = FrameOf(about);
    ASSERT_TRUE(GetWorkArea(&area));
    const int w = about.Handle()->width(), h = about.Handle()->height();
    // Half of the room left over on each axis, added to the start of the work area, which need not
    // be at 0.
    EXPECT_EQ(rc.left, area.left + (area.right - area.left - w) / 2);
    EXPECT_EQ(rc.top, area.top + (area.bottom - area.top - h) / 2);

    about.SendMessage(WM_COMMAND, MAKEWPARAM(ABOUT_HOME, BN_CLICKED), 0);
    ASSERT_EQ(catcher.urls.size(), 1u);
    QFileInfo opened(catcher.urls[0].toLocalFile());
    EXPECT_EQ(opened.fileName(), "README.md");
    // The name alone would pass for a path that leads nowhere, so the file must exist as well.
    EXPECT_TRUE(opened.isFile());
    EXPECT_NE(about.Handle(), nullptr);  // the box stays open

    // Enter closes with 确定, even after the link was used.
    auto *ok = qobject_cast<QPushButton *>(about.GetDlgItem(IDOK));
    ASSERT_NE(ok, nullptr);
    EXPECT_TRUE(ok->isDefault());
    // The box starts with the focus on 确定, not on the link: a window
    // manager that activates it gives the keys there.
    EXPECT_EQ(about.Handle()->focusWidget(), ok);
    // Keys go to the control with the focus, or to the window itself if no control has it, as they
    // would for a user.
    QWidget *focus = about.Handle()->focusWidget() ? about.Handle()->focusWidget() : about.Handle();
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(focus, &enter);
    EXPECT_EQ(catcher.urls.size(), 1u) << "the README is not opened again";
    // Enter has to reach the default button and close the box. If the link had kept the keys, a
    // second address would have been caught and the window would still be there.
    EXPECT_EQ(about.Handle(), nullptr);
}

TEST(AppIconTest, AppliedOnceUntilThePresentIconChanges)
{
    // Three different pictures give three icons with different cache keys, and these keys are how
    // the test tells which icon is set.
    QPixmap red(16, 16), blue(16, 16), green(16, 16);
    red.fill(Qt::red);
    blue.fill(Qt::blue);
    green.fill(Qt::green);
    QIcon present(red), other(green);
    SetPresentIcon(&present);
    QWidget w1, w2;
    ApplyAppIcon(&w1);
    EXPECT_EQ(QApplication::windowIcon().cacheKey(), present.cacheKey());

    // Unchanged: a second dialog does not set the icon again.
    QApplication::setWindowIcon(other);
    ApplyAppIcon(&w2);
    EXPECT_EQ(QApplication::windowIcon().cacheKey(), other.cacheKey());

    // The main window reloaded its icon into the same object: applied again.
    present = QIcon(blue);
    ApplyAppIcon(&w2);
    EXPECT_EQ(QApplication::windowIcon().cacheKey(), present.cacheKey());
    // The pointer refers to a local variable, so it is withdrawn before that goes out of scope.
    SetPresentIcon(nullptr);
}

// Pictures of the dialogs for a person to look at: written only when
// BREMO_SHOT_DIR names a folder.
TEST(DialogShots, NoticeAboutAndAbsence)
{
    const char *dir = getenv("BREMO_SHOT_DIR");
    if (!dir || !*dir) GTEST_SKIP() << "BREMO_SHOT_DIR not set";
    InitAppResources();
    // Runs the pending events first, so the picture shows the dialog after layout. A picture that
    // cannot be written fails the test.
    auto save = [&](TWin &w, const char *name) {
        Pump();
        QPixmap shot = w.Handle()->grab();
        EXPECT_FALSE(shot.isNull());
        EXPECT_TRUE(shot.save(QDir(dir).filePath(name)));
    };
    FakeMain main;
    NoticeDlg notice(&main);
    ASSERT_TRUE(notice.ShowNotice(ToLocal("信封已经被打开\r\n(星期二 14:05)").c_str(),
                                  ToLocal("张三 (dev-pc)").c_str(), NOTICE_NORMAL));
    save(notice, "notice_box.png");

    AboutDlg about;
    ASSERT_TRUE(about.CreateModeless());
    about.Show();
    save(about, "about_box.png");
    {
        // A desktop set to 12 pt: the boxes grow with the font.
        const QFont saved = QGuiApplication::font();
        QFont large = saved;
        large.setPointSize(12);
        // Set before the two boxes are made, since they take their size from the font on creation.
        QGuiApplication::setFont(large);
        AboutDlg big;
        ASSERT_TRUE(big.CreateModeless());
        big.Show();
        save(big, "about_box_12pt.png");
        NoticeDlg bigNotice(&main);
        ASSERT_TRUE(bigNotice.ShowNotice(ToLocal("信封已经被打开\r\n(星期二 14:05)").c_str(),
                                         ToLocal("张三 (dev-pc)").c_str(), NOTICE_NORMAL));
        save(bigNotice, "notice_box_12pt.png");
        QGuiApplication::setFont(saved);
    }

    const char *home = getenv("BREMO_TEST_HOME");
    std::string store = std::string(home ? home : "/tmp") + "/absence-shot.ini";
    std::remove(store.c_str());
    RegStoreSetPathForTest(store);
    {
        // The inner block ends the dialog and its Cfg before the store path is reset and the file
        // removed.
        Cfg cfg(0, 2425);
        ASSERT_TRUE(cfg.Load());
        // Chooses an entry other than the first, so the picture shows the selection and its text.
        cfg.AbsenceChoice = 1;
        AbsenceDlg absence(&cfg, &main);
        ASSERT_TRUE(absence.CreateModeless());
        absence.Show();
        save(absence, "absence_dialog.png");
    }
    RegStoreSetPathForTest("");
    // This store has a fixed name and not that of a test, so it is removed both before use and
    // after.
    std::remove(store.c_str());
}

}  // namespace
