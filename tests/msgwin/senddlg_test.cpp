// SPDX-License-Identifier: GPL-3.0-or-later
// The send window itself: construction, reply quotation and preselection,
// seal and lock, closing, geometry and the splitter, the size and font
// commands, menus and attachments; and screenshots of a populated window and
// of the failure question (saved when BREMO_SHOTS_DIR names a folder).
#include <gtest/gtest.h>

#include <QCursor>
#include <QDialog>
#include <QLineEdit>
#include <QApplication>
#include <QDropEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QPixmap>
#include <QUrl>
#include <fstream>
#include <sys/stat.h>

#include "dialogs/filepicker.h"
#include "framework/listview.h"
#include "framework/tmenu.h"
#include "msgwin/finddlg.h"
#include "msgwin/listviewsub.h"
#include "msgwin/sortdlg.h"
#include "msgwin/sendfixture.h"
#include "dialogs/transferdlg.h"
#include "support/nestedloops.h"

using namespace sendtest;
using namespace sendwin;

namespace {

// SetUp runs before each test body and skips it unless lo is the sole network interface; TearDown
// then puts the picker, font and menu hooks back. The hooks are set through free functions and
// outlive a test, and their lambdas capture locals by reference, so one left in place would run on
// dead variables in the next test.
class SendWindow : public ::testing::Test {
protected:
    void SetUp() override { NEEDS_NAMESPACE(); }
    void TearDown() override
    {
        SetPickerHookForTest({});
        SetFontHookForTest({});
        SetMenuChoiceForTest({});
    }
};

// The rectangle is relative to the control's parent and leaves out any frame, so values of two
// controls compare directly when they share that parent.
QRect Geo(SendDlg *dlg, int id) { return dlg->GetDlgItem(id)->geometry(); }

// The dialog holds its text in the local code page; converting it to UTF-8 lets tests compare it
// with the literals of this source.
std::string Text(SendDlg *dlg, int id)
{
    char buf[MAX_UDPBUF];
    dlg->GetDlgItemText(id, buf, sizeof buf);
    return ToUtf8(buf);
}

// The result of mkdir is ignored, so a folder left by an earlier run is reused along with its
// files. One level is made per call: "pick" has to exist before "pick/sub" is asked for.
std::string TempDir(const std::string &name)
{
    std::string dir =
        std::string(getenv("BREMO_TEST_HOME") ? getenv("BREMO_TEST_HOME") : "/tmp") + "/" + name;
    mkdir(dir.c_str(), 0700);
    return dir;
}

std::string MakeFile(const std::string &dir, const std::string &name)
{
    std::string path = dir + "/" + name;
    // The temporary stream is closed at the end of this statement, so the four bytes are on disk
    // before the path is returned.
    std::ofstream(path) << "data";
    return path;
}

// Fills in what identifies the sender (user, host, address and port) and the body; the rest stays
// zero. The names are copied without the ToLocal step that AddPeer applies, so this suits names
// written alike in both encodings, such as ASCII.
Packet ReplyFrom(const Peer &p, const std::string &body)
{
    Packet pkt{};
    CopyBounded(pkt.hostSub.UserName, p.user().c_str(), MAX_NAMEBUF);
    CopyBounded(pkt.hostSub.HostName, p.host().c_str(), MAX_NAMEBUF);
    pkt.hostSub.IPAddr = Loopback();
    pkt.hostSub.PortNo = p.PortNo();
    CopyBounded(pkt.MsgBuf, body.c_str(), MAX_UDPBUF);
    return pkt;
}

TEST_F(SendWindow, ControlsFromTheTemplate)
{
    SendEnv env;
    Peer a, b("carol", "PC2");
    env.AddPeer(a);
    env.AddPeer(b);
    SendDlg *dlg = env.Open();
    EXPECT_EQ(Text(dlg, IDOK), "发送(&S)");
    EXPECT_EQ(Text(dlg, REFRESH), "刷新(&R)");
    // The caption and the number of listed peers are two lines of one control, parted by CRLF.
    EXPECT_EQ(Text(dlg, ROW_COUNT), "在线用户\r\n2");
    // Nothing is attached and the seal is off here, which is why the file button is hidden and the
    // lock greyed.
    EXPECT_FALSE(IsWindowVisible(dlg->GetDlgItem(FILE_BUTTON)));
    EXPECT_FALSE(IsWindowEnabled(dlg->GetDlgItem(LOCK)));
    EXPECT_EQ(GetFocus(), dlg->GetDlgItem(LIST));

    // The settings are changed before Open, as the window takes its button text and check marks
    // from them while it is being set up.
    SendEnv other;
    other.cfg.AbnormalButton = 1;
    other.cfg.SecretCheck = 1;
    SendDlg *odd = other.Open();
    EXPECT_EQ(Text(odd, IDOK), "开火");
    EXPECT_TRUE(odd->IsDlgButtonChecked(SEAL));
    EXPECT_TRUE(IsWindowEnabled(odd->GetDlgItem(LOCK)));
}

// Table 124: Ctrl+A selects the text, Ctrl+F opens the search, Ctrl+D and
// Ctrl+Alt+D go to the main window.
TEST_F(SendWindow, Accelerators)
{
    SendEnv env;
    SendDlg *dlg = env.Open();
    env.SetText("some text");
    QWidget *edit = dlg->GetDlgItem(EDIT);
    // Plays a whole chord on the edit: modifiers down, key down and up, modifiers up. The releases
    // matter because the framework tracks held keys from these events, and a Ctrl or Alt left down
    // would colour the next chord.
    auto chord = [&](int key, Qt::KeyboardModifiers mods) {
        KeyTo(edit, Qt::Key_Control, mods, true);
        if (mods & Qt::AltModifier) KeyTo(edit, Qt::Key_Alt, mods, true);
        KeyTo(edit, key, mods, true);
        KeyTo(edit, key, mods, false);
        KeyTo(edit, Qt::Key_Control, Qt::NoModifier, false);
        KeyTo(edit, Qt::Key_Alt, Qt::NoModifier, false);
    };
    chord(Qt::Key_A, Qt::ControlModifier);
    // EM_GETSEL packs the start of the selection in the low word and its end in the high word;
    // "some text" has 9 characters, so a full selection reads 0 and 9.
    LRESULT sel = dlg->SendDlgItemMessage(EDIT, EM_GETSEL);
    EXPECT_EQ(LOWORD(uint64_t(sel)), 0);
    EXPECT_EQ(HIWORD(uint64_t(sel)), 9);
    chord(Qt::Key_F, Qt::ControlModifier);
    ASSERT_NE(dlg->Finder(), nullptr);
    EXPECT_TRUE(dlg->Finder()->IsOpen());
    chord(Qt::Key_D, Qt::ControlModifier);
    chord(Qt::Key_D, Qt::ControlModifier | Qt::AltModifier);
    // The hub gets its commands through the event loop, so they are compared after pumping, and in
    // the order the keys were pressed.
    Pump();
    EXPECT_EQ(env.hub.commands, (std::vector<WORD>{CMD_TOGGLE_WINDOWS, CMD_DELETE_NOTICES}));
}

// A dialog the window owns (the save or font chooser, a box) keeps its own
// keys: Ctrl+A selects its field, and Ctrl+D, Ctrl+F do nothing here.
TEST_F(SendWindow, KeysOfAnOwnedDialogStayInIt)
{
    SendEnv env;
    SendDlg *dlg = env.Open();
    env.SetText("some text");
    // Runs once with a modeless and once with an application-modal dialog, since Qt routes input
    // differently for the two.
    for (bool modal : {false, true}) {
        QDialog owned(dlg->Handle());
        if (modal) owned.setWindowModality(Qt::ApplicationModal);
        auto *field = new QLineEdit(QStringLiteral("preset.txt"), &owned);
        owned.show();
        field->setFocus();
        // Starts with nothing selected, so that the selection found below can come only from
        // Ctrl+A.
        field->deselect();
        for (int key : {Qt::Key_A, Qt::Key_D, Qt::Key_F}) {
            KeyTo(field, Qt::Key_Control, Qt::ControlModifier, true);
            KeyTo(field, key, Qt::ControlModifier, true);
            KeyTo(field, key, Qt::ControlModifier, false);
            KeyTo(field, Qt::Key_Control, Qt::NoModifier, false);
        }
        Pump();
        EXPECT_EQ(field->selectedText().toStdString(), "preset.txt") << modal;
        LRESULT sel = dlg->SendDlgItemMessage(EDIT, EM_GETSEL);
        // Equal start and end mean an empty selection, wherever the caret stands.
        EXPECT_EQ(LOWORD(uint64_t(sel)), HIWORD(uint64_t(sel))) << "the window's text is not selected";
        EXPECT_TRUE(env.hub.commands.empty());
        EXPECT_EQ(dlg->Finder(), nullptr);
    }
}

TEST_F(SendWindow, LockOnlyWithSeal)
{
    SendEnv env;
    SendDlg *dlg = env.Open();
    dlg->CheckDlgButton(SEAL, BST_CHECKED);
    // Setting the check mark does not by itself run the window's handler, so the command is sent
    // after it, as a click would do.
    env.Command(SEAL);
    EXPECT_TRUE(IsWindowEnabled(dlg->GetDlgItem(LOCK)));
    dlg->CheckDlgButton(LOCK, BST_CHECKED);
    // Taking the seal off must clear the lock as well as grey it; otherwise a locked but unsealed
    // message could be sent from a control the user can no longer change.
    dlg->CheckDlgButton(SEAL, BST_UNCHECKED);
    env.Command(SEAL);
    EXPECT_FALSE(dlg->IsDlgButtonChecked(LOCK));
    EXPECT_FALSE(IsWindowEnabled(dlg->GetDlgItem(LOCK)));
}

// A received body and the edit text that quoting it with "> " must give.
struct QuoteCase {
    std::string body, expected;
};
// Deriving from SendWindow gives every case the same namespace check and hook cleanup as the plain
// tests.
class Quotation : public SendWindow, public ::testing::WithParamInterface<QuoteCase> {};

TEST_P(Quotation, EveryLineGetsTheQuoteMark)
{
    SendEnv env;
    CopyBounded(env.cfg.QuoteStr, "> ", MAX_NAMEBUF);
    Peer p;
    env.AddPeer(p);
    Packet reply = ReplyFrom(p, GetParam().body);
    SendDlg *dlg = env.Open(&reply);
    Pump();
    EXPECT_EQ(Text(dlg, EDIT), GetParam().expected);
}

// The cases fix the edges of line splitting: an empty body yields no mark at all, a last line
// without CRLF gains one, a closing CRLF does not start another quoted line, and an empty line in
// the middle still gets its mark.
INSTANTIATE_TEST_SUITE_P(Bodies, Quotation,
                         ::testing::Values(QuoteCase{"", ""}, QuoteCase{"one", "> one\r\n"},
                                           QuoteCase{"one\r\ntwo\r\n", "> one\r\n> two\r\n"},
                                           QuoteCase{"a\r\n\r\nb", "> a\r\n> \r\n> b\r\n"}));

// A body that fills the whole packet buffer is quoted without overrunning.
TEST_F(SendWindow, HugeQuotedBody)
{
    SendEnv env;
    Peer p;
    env.AddPeer(p);
    // The longest body that leaves room for the terminating zero. With the mark ">" and a CRLF
    // added it would need MAX_UDPBUF + 2 bytes before the zero, so part of the body has to be
    // dropped.
    Packet reply = ReplyFrom(p, std::string(MAX_UDPBUF - 1, 'y'));
    SendDlg *dlg = env.Open(&reply);
    Pump();
    std::string text = Text(dlg, EDIT);
    EXPECT_EQ(text.substr(0, 2), ">y");
    // The cut must fall in the body and not in the line end. Text() itself reads through a buffer
    // of MAX_UDPBUF bytes, so finding the CRLF here shows that the whole quotation fitted.
    EXPECT_EQ(text.substr(text.size() - 3), "y\r\n");
    EXPECT_LT(text.size(), size_t(MAX_UDPBUF));
}

// The reply addressee is selected; one who is hidden is listed for it.
TEST_F(SendWindow, ReplyPreselectsTheSender)
{
    SendEnv env;
    Peer a("alice", "PCA"), b("bob", "PCB"), c("carl", "PCC");
    env.AddPeer(a, "alice");
    Host *hb = env.AddPeer(b, "bob");
    // Priority 0 makes this peer a hidden one: the first window below lists two rows of the three
    // hosts.
    Host *hidden = env.AddPeer(c, "carl", "", 0, 0);
    env.cfg.PriorityHosts.AddHost(hidden);

    Packet toB = ReplyFrom(b, "");
    SendDlg *dlg = env.Open(&toB);
    EXPECT_FALSE(dlg->ShowHidden());
    EXPECT_EQ(dlg->RowCount(), 2);
    EXPECT_EQ(env.Selected(), std::vector<int>{env.RowOf(hb)});
    EXPECT_EQ(dlg->LastFound(), env.RowOf(hb));
    // Open overwrites env.dlg without deleting the old window, and the destructor of SendEnv
    // deletes just the last one, so the first is freed here and the pointer cleared.
    delete env.dlg;
    env.dlg = nullptr;

    Packet toC = ReplyFrom(c, "");
    dlg = env.Open(&toC);
    // Selecting a hidden sender needs a row for it, so the window turns the showing of hidden
    // hosts on, which brings the count to 3.
    EXPECT_TRUE(dlg->ShowHidden());
    EXPECT_EQ(dlg->RowCount(), 3);
    EXPECT_EQ(env.Selected(), std::vector<int>{env.RowOf(hidden)});
}

// Esc held does not close; Cancel does (giving the share up); an open find
// dialog is closed first.
TEST_F(SendWindow, ClosingRules)
{
    SendEnv env;
    SendDlg *dlg = env.Open();
    KeyTo(dlg->Handle(), Qt::Key_Escape, Qt::NoModifier, true);
    Pump();
    KeyTo(dlg->Handle(), Qt::Key_Escape, Qt::NoModifier, false);
    EXPECT_EQ(env.hub.Count(WM_DELETE_SEND), 0);

    env.Command(CMD_FIND);
    ASSERT_NE(dlg->Finder(), nullptr);
    EXPECT_TRUE(dlg->Finder()->IsOpen());
    env.Command(IDOK);  // Send only raises the finder
    EXPECT_EQ(dlg->SendState(), STATE_COMPOSING);
    // With the finder open, the first Cancel is used up by closing it; the window stays and posts
    // no WM_DELETE_SEND.
    env.Command(IDCANCEL);
    EXPECT_FALSE(dlg->Finder()->IsOpen());
    Pump();
    EXPECT_EQ(env.hub.Count(WM_DELETE_SEND), 0);

    ASSERT_NE(env.MakeShare(), nullptr);
    // The share is filed under the packet number, which is read now, while the window is still in
    // use, to look the share up after the close.
    int32_t no = dlg->PacketNo();
    env.Command(IDCANCEL);
    Pump();
    EXPECT_EQ(env.hub.Count(WM_DELETE_SEND), 1);
    EXPECT_EQ(env.shareMng.FindShare(no), nullptr);
}

TEST_F(SendWindow, RefreshTellsWhetherCtrlIsHeld)
{
    SendEnv env;
    env.Open();
    env.Command(REFRESH);
    {
        // Ctrl is held for this block only; the destructor sends the release, so later commands
        // see no modifier.
        HeldKeys ctrl(true, false, false);
        env.Command(REFRESH);
    }
    Pump();
    std::vector<WPARAM> flags;
    // The hub records other user messages too, so the refresh requests are picked out; their
    // wParam is 0 for the plain click and 1 for the one with Ctrl.
    for (const auto &m : env.hub.messages) {
        if (m.msg == WM_REFRESH_HOSTS) flags.push_back(m.wParam);
    }
    EXPECT_EQ(flags, (std::vector<WPARAM>{0, 1}));
}

// Template size plus the stored growth; placed around the centre and never
// off the right or bottom edge.
TEST_F(SendWindow, SizeAndPlacement)
{
    SendEnv plain;
    SendDlg *base = plain.Open();
    QSize templ = base->Handle()->size();

    int W = GetSystemMetrics(SM_CXFULLSCREEN), H = GetSystemMetrics(SM_CYFULLSCREEN);
    // The place is checked as a range and not as a point, so several windows are opened to try it
    // more than once.
    for (int i = 0; i < 5; i++) {
        SendEnv env;
        env.cfg.SendXdiff = 40;
        env.cfg.SendYdiff = 30;
        SendDlg *dlg = env.Open();
        QRect g = dlg->Handle()->geometry();
        EXPECT_EQ(g.size(), templ + QSize(40, 30));
        // The lower bounds of the range, which is a quarter of the screen wide and high. With W =
        // 1920 and a window 480 wide, cx is 720 - 240 = 480, so x may run from 480 to 959. A
        // window nearly as large as the screen gives a negative bound, for which 0 counts instead.
        int cx = (W - g.width()) / 2 - W / 8, cy = (H - g.height()) / 2 - H / 8;
        EXPECT_GE(g.x(), std::max(0, cx));
        EXPECT_LT(g.x(), cx + W / 4);
        EXPECT_GE(g.y(), std::max(0, cy));
        EXPECT_LT(g.y(), cy + H / 4);
    }
    SendEnv fixed;
    fixed.cfg.SendSavePos = 1;
    fixed.cfg.SendXpos = 5000;
    fixed.cfg.SendYpos = 5000;
    QRect g = fixed.Open()->Handle()->frameGeometry();
    // QRect::right() is the last pixel inside, one less than left plus width, hence the + 1 to get
    // the outer edge.
    EXPECT_LE(g.right() + 1, W);
    EXPECT_LE(g.bottom() + 1, H);
}

// Growing and shrinking the window moves the nine controls by their rules.
TEST_F(SendWindow, LayoutFollowsTheSize)
{
    SendEnv env;
    SendDlg *dlg = env.Open();
    QRect list = Geo(dlg, LIST), count = Geo(dlg, ROW_COUNT), send = Geo(dlg, IDOK), seal = Geo(dlg, SEAL),
          edit = Geo(dlg, EDIT), split = Geo(dlg, SPLITTER), files = Geo(dlg, FILE_BUTTON);
    QSize size = dlg->Handle()->size();
    EXPECT_EQ(edit.top(), files.top()) << "without files the edit takes the button's row";

    // Grown by 60 and 50: the list, edit and splitter take the full width, the buttons move by
    // half of it to stay centred, and the extra height goes to the edit.
    dlg->Handle()->resize(size + QSize(60, 50));
    Pump();
    EXPECT_EQ(Geo(dlg, LIST), list.adjusted(0, 0, 60, 0));
    EXPECT_EQ(Geo(dlg, ROW_COUNT), count.translated(60, 0));
    EXPECT_EQ(Geo(dlg, IDOK), send.translated(30, 50));
    EXPECT_EQ(Geo(dlg, SEAL), seal.translated(30, 50));
    EXPECT_EQ(Geo(dlg, EDIT), edit.adjusted(0, 0, 60, 50));
    EXPECT_EQ(Geo(dlg, SPLITTER), split.adjusted(0, 0, 60, 0));

    // Measured from the first size, so the growth above is undone too. On narrowing by 35 the
    // half-width rule no longer holds: Send moves left by 30 and the seal by the whole 35.
    dlg->Handle()->resize(size - QSize(35, 0));
    Pump();
    EXPECT_EQ(Geo(dlg, IDOK), send.translated(-30, 0));
    EXPECT_EQ(Geo(dlg, SEAL), seal.translated(-35, 0));

    MINMAXINFO mmi{};
    dlg->SendMessage(WM_GETMINMAXINFO, 0, LPARAM(reinterpret_cast<intptr_t>(&mmi)));
    // The limit is for the whole window, so the side borders are added to the first client width
    // before taking two thirds: a client width of 352 with borders of 8 gives 240.
    EXPECT_EQ(mmi.ptMinTrackSize.x,
              (size.width() + dlg->Handle()->frameGeometry().width() - dlg->Handle()->width()) * 2 / 3);
    // The smallest height keeps 95 units below the splitter's lower edge. The rectangle taken at
    // the start still serves, since the resizes did not move the splitter vertically.
    EXPECT_EQ(mmi.ptMinTrackSize.y, split.top() + split.height() + 95);
    EXPECT_EQ(mmi.ptMaxTrackSize.y, 10000);
}

// The splitter follows the cursor and stops at its upper limit; the
// button release ends the drag.
TEST_F(SendWindow, SplitterDrag)
{
    SendEnv env;
    SendDlg *dlg = env.Open();
    QRect list = Geo(dlg, LIST), refresh = Geo(dlg, REFRESH), split = Geo(dlg, SPLITTER);
    // The drag takes its starting point from the real cursor, so the cursor is put on the splitter
    // first; the assertion below stops the test where the platform does not move it.
    QCursor::setPos(dlg->Handle()->mapToGlobal(QPoint(10, split.top() + 1)));
    POINT cur;
    GetCursorPos(&cur);
    ScreenToClient(dlg->Handle(), &cur);
    ASSERT_EQ(cur.y, split.top() + 1);
    auto move = [&](int y) {
        // Only the low 16 bits of y fit in the message, so -500 travels as 0xFE0C and has to be
        // read back as a signed value.
        dlg->SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(10, unsigned(y) & 0xffff));
    };

    dlg->SendMessage(WM_SPLITTER);
    move(cur.y + 20);
    EXPECT_EQ(dlg->MidY(), 20);
    EXPECT_EQ(Geo(dlg, LIST).height(), list.height() + 20);
    EXPECT_EQ(Geo(dlg, SPLITTER).top(), split.top() + 20);

    // The highest client y the drag may reach, from the positions before it began. With the
    // refresh button ending at 100 and the splitter at 110 it is (500 - 330) / 2 = 85; MidY counts
    // from the start of the drag, so a start at 111 gives -26.
    int limit = ((refresh.top() + refresh.height()) * 5 - split.top() * 3) / 2;
    move(-500);
    EXPECT_EQ(dlg->MidY(), limit - cur.y);
    dlg->SendMessage(WM_LBUTTONUP, 0, 0);
    int after = dlg->MidY();
    // This move still carries MK_LBUTTON, so it is the release message, and not the button flag,
    // that ended the drag.
    move(cur.y + 100);
    EXPECT_EQ(dlg->MidY(), after);
}

TEST_F(SendWindow, SizeCommandsAreSaved)
{
    SendEnv env;
    SendDlg *dlg = env.Open();
    QSize size = dlg->Handle()->size();
    dlg->Handle()->resize(size + QSize(24, 16));
    Pump();
    env.Command(CMD_SAVE_SIZE);
    env.Command(CMD_FIXED_POS);
    QRect frame = dlg->Handle()->frameGeometry();
    // A second Cfg on the same port reads the stored settings, which shows that the commands saved
    // them and did not just change env.cfg.
    Cfg loaded(0, env.port);
    ASSERT_TRUE(loaded.Load());
    EXPECT_EQ(loaded.SendXdiff, 24);
    EXPECT_EQ(loaded.SendYdiff, 16);
    EXPECT_EQ(loaded.SendSavePos, 1);
    EXPECT_EQ(loaded.SendXpos, frame.x());
    EXPECT_EQ(loaded.SendYpos, frame.y());

    HMENU menu = dlg->BuildContextMenu();
    // The check mark is set when the menu is about to open, so the test sends WM_INITMENU before
    // it reads the state.
    dlg->SendMessage(WM_INITMENU, WPARAM(reinterpret_cast<uintptr_t>(menu)), 0);
    EXPECT_TRUE(GetMenuState(menu, CMD_FIXED_POS, MF_BYCOMMAND) & MF_CHECKED);
    DestroyMenu(menu);

    env.Command(CMD_RESTORE_SIZE);
    Pump();
    EXPECT_EQ(dlg->Handle()->size(), size);
    EXPECT_EQ(env.cfg.SendXdiff, 24) << "restoring is temporary";
}

TEST_F(SendWindow, FontCommandsAreSaved)
{
    SendEnv env;
    SendDlg *dlg = env.Open();
    // The edit font before any change. It also serves as the expected height for the list font
    // after the reset, as both begin with the same height.
    CfgFont templ = env.cfg.SendEdit;
    SetFontHookForTest([](LOGFONT *lf) {
        // A negative lfHeight is a character height in pixels, so -21 must show up as a pixel size
        // of 21 on the list.
        lf->lfHeight = -21;
        return true;
    });
    env.Command(CMD_LIST_FONT);
    EXPECT_EQ(ListViewOf(dlg->GetDlgItem(LIST))->font().pixelSize(), 21);
    Cfg loaded(0, env.port);
    loaded.Load();
    EXPECT_EQ(loaded.SendListView.lfHeight, -21);
    EXPECT_EQ(loaded.SendEdit.lfHeight, templ.lfHeight);

    // A hook that returns false plays a cancelled font chooser.
    SetFontHookForTest([](LOGFONT *) { return false; });
    env.Command(CMD_EDIT_FONT);
    EXPECT_EQ(env.cfg.SendEdit.lfHeight, templ.lfHeight) << "cancel keeps the font";
    env.Command(CMD_RESET_FONTS);
    EXPECT_EQ(env.cfg.SendListView.lfHeight, templ.lfHeight);
}

TEST_F(SendWindow, ContextMenuHoldsTheListMenusAndCommands)
{
    SendEnv env;
    Peer a, b("eve", "PC5");
    env.AddPeer(a, "a", "sales");
    env.AddPeer(b, "b", "");
    SendDlg *dlg = env.Open();
    HMENU menu = dlg->BuildContextMenu();
    HMENU prio = GetSubMenu(menu, 0), groups = GetSubMenu(menu, 1);
    ASSERT_TRUE(prio && groups);
    // One item for each priority from 0 to PriorityMax, and three more: with PriorityMax at 5 that
    // makes 9.
    EXPECT_EQ(GetMenuItemCount(prio), env.cfg.PriorityMax + 1 + 3);
    // The highest priority comes first, and its command number is the base plus ten times the
    // level.
    EXPECT_EQ(GetMenuItemID(prio, 0), UINT(CMD_PRIORITY_BASE + 10 * env.cfg.PriorityMax));
    EXPECT_TRUE(GetMenuState(prio, 0, MF_BYPOSITION) & MF_GRAYED) << "nothing selected";
    // Peer b has an empty group name and adds no item, which leaves "sales".
    EXPECT_EQ(GetMenuItemCount(groups), 1);
    EXPECT_FALSE(GetMenuState(menu, 1, MF_BYPOSITION) & MF_GRAYED);
    // GetMenuState answers 0xFFFFFFFF for a command the menu does not hold, so each of these must
    // be present, whatever its state.
    for (UINT id : {10037u, 109u, 110u, 10036u, 10017u, 10018u, 10019u, 10015u, 10016u, 10023u, 10024u})
        EXPECT_NE(GetMenuState(menu, id, MF_BYCOMMAND), 0xFFFFFFFFu) << id;
    DestroyMenu(menu);

    // A choice from the shown menu arrives as its command.
    SetMenuChoiceForTest([](HMENU) { return UINT(CMD_SHOW_HIDDEN); });
    dlg->SendMessage(WM_CONTEXTMENU, WPARAM(reinterpret_cast<uintptr_t>(dlg->Handle())), MAKELPARAM(10, 10));
    Pump();
    EXPECT_TRUE(dlg->ShowHidden());
}

// Drops files of dir on the window, as a drag does it: the window takes the
// drag on entering, then the drop.
void DropFiles(SendDlg *dlg, const std::string &dir, const std::vector<std::string> &names)
{
    QList<QUrl> urls;
    for (const std::string &n : names) urls << QUrl::fromLocalFile(QString::fromStdString(MakeFile(dir, n)));
    // The events below keep a pointer to this object and do not own it, so it has to live until
    // both are delivered.
    QMimeData mime;
    mime.setUrls(urls);
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(dlg->Handle(), &enter);
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(dlg->Handle(), &drop);
}

// Dropped files join the share; the button lists their names.
TEST_F(SendWindow, DroppedFilesAndTheButton)
{
    SendEnv env;
    SendDlg *dlg = env.Open();
    DropFiles(dlg, TempDir("drop"), {"a.txt", "b.txt", "c.txt"});
    ASSERT_NE(dlg->Share(), nullptr);
    EXPECT_EQ(dlg->Share()->FileCnt(), 3);
    // Each name is followed by a space, the last one included.
    EXPECT_EQ(Text(dlg, FILE_BUTTON), "a.txt b.txt c.txt ");
    EXPECT_TRUE(IsWindowVisible(dlg->GetDlgItem(FILE_BUTTON)));
    EXPECT_TRUE(IsWindowEnabled(dlg->GetDlgItem(FILE_BUTTON)));
    EXPECT_GT(Geo(dlg, EDIT).top(), Geo(dlg, FILE_BUTTON).bottom()) << "the edit makes room for the button";
}

// The attachment row raises the window's minimum height while it is there,
// also when it appears after the window was shown; a window at its old
// minimum grows to the new one.
TEST_F(SendWindow, AttachmentRowRaisesTheMinimumHeight)
{
    SendEnv env;
    SendDlg *dlg = env.Open();
    QWidget *w = dlg->Handle();
    auto minTrack = [&] {
        MINMAXINFO mmi{};
        dlg->SendMessage(WM_GETMINMAXINFO, 0, LPARAM(reinterpret_cast<intptr_t>(&mmi)));
        return int(mmi.ptMinTrackSize.y);
    };
    // The limits are window sizes; the widget's minimum is the client part.
    auto frameH = [&] { return w->frameGeometry().height() - w->height(); };
    const int plain = minTrack();
    // Qt holds a resize to the widget's minimum, so asking for 1 leaves the window exactly at its
    // smallest height, from which the growth is then measured.
    w->resize(w->width(), 1);
    Pump();
    ASSERT_GT(w->height(), 1) << "the minimum applied at the show holds";

    DropFiles(dlg, TempDir("minrow"), {"m.txt"});
    Pump();
    ASSERT_TRUE(IsWindowVisible(dlg->GetDlgItem(FILE_BUTTON)));
    ASSERT_EQ(minTrack(), plain + 35);
    // With a plain limit of 300 and a frame of 28, the client minimum becomes 300 + 35 - 28 = 307.
    EXPECT_EQ(w->minimumHeight(), plain + 35 - frameH());
    EXPECT_EQ(w->height(), plain + 35 - frameH());
    EXPECT_GE(Geo(dlg, EDIT).top(), Geo(dlg, FILE_BUTTON).bottom()) << "the row fits";

    // The attachment list takes the file out again: the row and its height go.
    nestedloops::Script loops;
    // The step is queued before the command, because the command runs the attachment list in a
    // nested loop and returns only once that list has ended.
    loops.Then([&](QWidget *top) {
        auto *list = dynamic_cast<AttachListDlg *>(FindWindowObject(top));
        ASSERT_NE(list, nullptr) << "the attachment list runs";
        env.shareMng.DetachFile(dlg->Share(), 0);
        // Ends the list as its OK button would; without it the command below would not return.
        list->SendMessage(WM_COMMAND, IDOK, 0);
    });
    env.Command(FILE_BUTTON);
    EXPECT_FALSE(IsWindowVisible(dlg->GetDlgItem(FILE_BUTTON)));
    EXPECT_EQ(w->minimumHeight(), plain - frameH());
}

// The attachment button runs the attachment list on the share (made first)
// and shows what the list left in it.
TEST_F(SendWindow, AttachmentButtonRunsTheList)
{
    SendEnv env;
    SendDlg *dlg = env.Open();
    std::string file = MakeFile(TempDir("list"), "x.txt");
    bool ran = false;
    nestedloops::Script loops;
    loops.Then([&](QWidget *w) {
        auto *list = dynamic_cast<AttachListDlg *>(FindWindowObject(w));
        ASSERT_NE(list, nullptr) << "the attachment list runs";
        // An assertion that fails in the lambda leaves only the lambda, so this flag tells the
        // test body that the list really ran.
        ran = true;
        ASSERT_NE(dlg->Share(), nullptr);
        env.shareMng.AttachPath(dlg->Share(), ToLocal(file).c_str());  // as its own add does
        list->SendMessage(WM_COMMAND, IDOK, 0);
    });
    env.Command(FILE_BUTTON);
    EXPECT_TRUE(ran);
    EXPECT_EQ(Text(dlg, FILE_BUTTON), "x.txt ");
    EXPECT_TRUE(IsWindowVisible(dlg->GetDlgItem(FILE_BUTTON)));
}

TEST_F(SendWindow, ButtonTextStopsBeforeItsLimit)
{
    SendEnv env;
    SendDlg *dlg = env.Open();
    std::string dir = TempDir("many");
    std::vector<std::string> chosen;
    for (int i = 0; i < 30; i++)
        chosen.push_back(MakeFile(dir, std::string(28, 'f') + std::to_string(10 + i)));
    SetPickerHookForTest([&](const PickerCall &, std::vector<std::string> *out) {
        *out = chosen;
        return true;
    });
    env.Command(CMD_ATTACH_FILES);
    ASSERT_EQ(dlg->Share()->FileCnt(), 30);
    std::string text = Text(dlg, FILE_BUTTON);
    // No name contains a space, so counting spaces counts the names shown.
    size_t names = std::count(text.begin(), text.end(), ' ');
    EXPECT_LT(names, 30u);
    // The text may stop early by at most one longest path: it must come within MAX_PATH_U of the
    // limit and still stay below it.
    EXPECT_GE(text.size() + MAX_PATH_U, size_t(FILE_BUTTON_TEXT_SIZE));
    EXPECT_LT(text.size(), size_t(FILE_BUTTON_TEXT_SIZE));
    EXPECT_EQ(std::string(env.cfg.lastOpen), dir);
}

// The folder picker starts at the nearest existing folder above lastOpen;
// cancelling it leaves the share alone.
TEST_F(SendWindow, FolderPickerStartsAtAnExistingFolder)
{
    SendEnv env;
    SendDlg *dlg = env.Open();
    std::string dir = TempDir("pick");
    std::string sub = TempDir("pick/sub");
    // Neither of the last two folders exists, so the search has to climb two levels to reach dir.
    CopyBounded(env.cfg.lastOpen, (dir + "/gone/deeper").c_str(), MAX_PATH_U);
    std::string start;
    bool answer = false;
    SetPickerHookForTest([&](const PickerCall &call, std::vector<std::string> *out) {
        start = call.startFolder;
        EXPECT_EQ(call.kind, PickerCall::FOLDER_CHOOSER);
        EXPECT_EQ(ToUtf8(call.title), "选择准备传送的文件夹");
        if (answer) out->push_back(sub);
        return answer;
    });
    env.Command(CMD_ATTACH_FOLDER);
    EXPECT_EQ(start, dir);
    // The share is made before the picker is shown, so after a cancel it exists but is empty.
    ASSERT_NE(dlg->Share(), nullptr);
    EXPECT_EQ(dlg->Share()->FileCnt(), 0);
    // The hook holds this flag by reference, so the same hook now accepts and hands back the
    // folder.
    answer = true;
    env.Command(CMD_ATTACH_FOLDER);
    EXPECT_EQ(dlg->Share()->FileCnt(), 1);
    EXPECT_TRUE(dlg->Share()->files.At(0)->IsFolder());
    // For a folder, the chosen path itself is remembered; for files it is the folder that holds
    // them.
    EXPECT_EQ(std::string(env.cfg.lastOpen), sub);
    EXPECT_EQ(Text(dlg, FILE_BUTTON), "sub ");
}

// Screenshots of a populated window and of the failure question.
TEST_F(SendWindow, Screenshots)
{
    // Without the variable this is null: the pictures are still taken and checked, but not saved.
    const char *shots = getenv("BREMO_SHOTS_DIR");
    SendEnv env;
    const char *names[][2] = {{"张伟", "研发部"}, {"李娜", "研发部"}, {"王芳", "市场部"}, {"alice", "sales"},
                              {"刘洋", ""},       {"bob", "sales"},   {"陈静", "市场部"}, {"zhao", "研发部"}};
    std::vector<std::unique_ptr<Peer>> peers;
    std::vector<Host *> hosts;
    uint32_t status[] = {0,
                         OPT_ABSENCE,
                         OPT_FILEATTACH,
                         OPT_ENCRYPT | OPT_FILEATTACH,
                         OPT_ABSENCE | OPT_FILEATTACH,
                         0,
                         OPT_ABSENCE | OPT_ENCRYPT,
                         OPT_FILEATTACH};
    for (int i = 0; i < 8; i++) {
        peers.push_back(std::make_unique<Peer>("user" + std::to_string(i), "PC-" + std::to_string(i)));
        hosts.push_back(env.AddPeer(*peers.back(), names[i][0], names[i][1], status[i], i == 2 ? 40 : 10));
    }
    env.cfg.ColumnItems = 0x7D;
    SendDlg *dlg = env.Open();
    env.Select(env.RowOf(hosts[1]));
    env.Select(env.RowOf(hosts[3]));
    env.SetText("今天下午三点开会, 请准时参加。\r\nMeeting at 3 pm.");
    std::string dir = TempDir("shot");
    // MakeShare sets a picker hook of its own and clears it afterwards, so the hook that returns
    // the report is installed after this call.
    env.MakeShare();
    env.shareMng.AttachPath(dlg->Share(), ToLocal(MakeFile(dir, "议程.txt")).c_str());
    std::string pdf = MakeFile(dir, "report.pdf");
    SetPickerHookForTest([&](const PickerCall &, std::vector<std::string> *out) {
        out->push_back(pdf);
        return true;
    });
    env.Command(CMD_ATTACH_FILES);
    dlg->Handle()->resize(dlg->Handle()->size() + QSize(120, 40));
    Pump(50);
    QPixmap window = dlg->Handle()->grab();
    EXPECT_FALSE(window.isNull());
    if (shots) window.save(QString(shots) + "/h12-send-window.png");

    env.Command(IDOK);
    // Two peers are selected and only this one acknowledges; the silent one is what leads to the
    // failure question.
    ASSERT_TRUE(env.Ack(*peers[1], dlg->PacketNo()));
    InstallMsgBoxPresenter();
    QPixmap question;
    // Takes the place of the box's blocking exec: the box is shown, drawn and photographed, then
    // answered with Cancel.
    SetMsgBoxExecForTest([&](QMessageBox &box) {
        box.show();
        Pump(50);
        question = box.grab();
        return int(QMessageBox::Cancel);
    });
    // Runs RetryMax + 2 passes, 5 for a maximum of 3, so that the retries are used up and the
    // question appears.
    for (int i = 0; i <= env.cfg.RetryMax + 1; i++) env.Tick();
    // TearDown does not reset this hook, and it refers to the local pixmap, so it is removed here.
    SetMsgBoxExecForTest({});
    EXPECT_FALSE(question.isNull());
    if (shots && !question.isNull()) question.save(QString(shots) + "/h12-send-failure-question.png");
}

}  // namespace
