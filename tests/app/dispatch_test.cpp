// SPDX-License-Identifier: GPL-3.0-or-later
// What the main window makes of the dispatch: receive windows shown, held back
// or opened behind, notice boxes, the send windows' rows and the rename
// announcement, driven through its UDP socket by scripted peers on loopback.
// The dispatch itself is tested without a window in core_tests.
#include "app/peerfixture.h"

#include <algorithm>

#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextEdit>

#include "dialogs/noticedlg.h"
#include "dialogs/setupdlg.h"
#include "support/dlgdriver.h"
#include "msgwin/senddlg.h"
#include "platform/codepage.h"

using namespace peertest;

namespace {

constexpr uint32_t kMessage = CMD_SEND_MSG | OPT_SENDCHECK;

std::string Gb(const char *utf8) { return ToLocal(utf8); }

std::string Utf8Of(QWidget *edit)
{
    if (auto *t = qobject_cast<QTextEdit *>(edit)) return t->toPlainText().toStdString();
    if (auto *p = qobject_cast<QPlainTextEdit *>(edit)) return p->toPlainText().toStdString();
    return {};
}

class Dispatch : public MainWinTest {};

TEST_F(Dispatch, MessageIsShownAtOnceOrHeldBackWhileTheIconBlinks)
{
    struct Case {
        int noPopup, absent;
        bool shown;
    } cases[] = {{0, 0, true}, {1, 0, false}, {0, 1, false}};
    int32_t no = 300;
    for (const Case &c : cases) {
        cfg->NoPopup = c.noPopup;
        cfg->AbsenceCheck = c.absent;
        Peer bob;
        bob.Send(port, no++, kMessage, "m");
        ASSERT_TRUE(bob.WaitMode(CMD_RECV_MSG));
        Pump(50);
        ASSERT_EQ(RecvWindows(), 1);
        auto *recv = ListDlg::FromNode(win->GetRecvList()->First());
        EXPECT_EQ(recv->Handle() != nullptr, c.shown) << c.noPopup << c.absent;
        EXPECT_EQ(win->IsBlinking(), !c.shown) << c.noPopup << c.absent;
        win->ShowPendingRecv();  // a click on the icon
        EXPECT_NE(recv->Handle(), nullptr);
        EXPECT_FALSE(win->IsBlinking());
        CloseRecvWindows();
    }
}

// The X11 tray reports a double click as a click and then the double click:
// a click that showed the waiting message ends the gesture, and only a later
// double click opens a send window.
TEST_F(Dispatch, ClickThatShowsAWaitingMessageOpensNoSendWindowWithTheDoubleClick)
{
    int64_t now = 1000;
    win->SetTrayClockForTest([&] { return now; });
    cfg->NoPopup = 1;
    cfg->OneClickPopup = 0;
    Peer bob;
    bob.Send(port, 900, kMessage, "m");
    ASSERT_TRUE(bob.WaitMode(CMD_RECV_MSG));
    Pump(50);
    ASSERT_EQ(RecvWindows(), 1);
    win->SendMessage(WM_LBUTTONDOWN, 0, 0);
    now += 150;
    win->SendMessage(WM_LBUTTONDBLCLK, 0, 0);
    Pump(20);
    EXPECT_NE(ListDlg::FromNode(win->GetRecvList()->First())->Handle(), nullptr);
    EXPECT_TRUE(win->GetSendList()->IsEmpty()) << "one window per gesture";

    // Nothing waits: the click shows nothing and its double click opens one.
    win->SendMessage(WM_LBUTTONDOWN, 0, 0);
    now += 150;
    win->SendMessage(WM_LBUTTONDBLCLK, 0, 0);
    EXPECT_FALSE(win->GetSendList()->IsEmpty());
    CloseRecvWindows();
}

// A message that arrives while the user types in a send window opens behind
// it: the keys keep going to the text, the icon blinks until the window is
// brought forward. Without recent typing, or with the focus elsewhere, the
// new window takes the front as usual.
TEST_F(Dispatch, MessageWhileTypingOpensBehindTheActiveWindow)
{
    win->OpenSendDlg();
    auto *send = static_cast<SendDlg *>(ListDlg::FromNode(win->GetSendList()->First()));
    QWidget *edit = send->GetDlgItem(sendwin::EDIT);
    auto type = [&](QWidget *into, const char *ch) {
        QKeyEvent down(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QString::fromUtf8(ch));
        QCoreApplication::sendEvent(into, &down);
        QKeyEvent up(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QString::fromUtf8(ch));
        QCoreApplication::sendEvent(into, &up);
    };
    auto focusOn = [&](QWidget *w) {
        send->Handle()->activateWindow();
        w->setFocus();
        Pump(20);
    };
    struct Case {
        const char *what;
        bool inEdit, typed, quiet;
    } cases[] = {
        {"typing in the text", true, true, true},
        {"typing in the list", false, true, false},
        {"text focused, no key for 2 s", true, false, false},
    };
    int32_t no = 700;
    for (const Case &c : cases) {
        QWidget *target = c.inEdit ? edit : send->GetDlgItem(sendwin::LIST);
        focusOn(target);
        if (c.typed)
            type(target, "a");
        else
            Pump(2100);
        Peer bob;
        bob.Send(port, no++, kMessage, "m");
        ASSERT_TRUE(bob.WaitMode(CMD_RECV_MSG));
        Pump(50);
        ASSERT_EQ(RecvWindows(), 1) << c.what;
        auto *recv = ListDlg::FromNode(win->GetRecvList()->First());
        ASSERT_NE(recv->Handle(), nullptr) << c.what;
        EXPECT_TRUE(recv->Handle()->isVisible()) << c.what;
        EXPECT_EQ(QApplication::activeWindow() == send->Handle(), c.quiet) << c.what;
        EXPECT_EQ(QApplication::focusWidget() == target, c.quiet) << c.what;
        EXPECT_EQ(win->IsBlinking(), c.quiet) << c.what;
        if (c.quiet) {
            type(edit, "b");
            EXPECT_TRUE(Utf8Of(edit).find("ab") != std::string::npos) << "the keys stay in the text";
            win->ShowPendingRecv();  // a click on the blinking icon
            Pump(20);
            EXPECT_EQ(QApplication::activeWindow(), recv->Handle());
            EXPECT_FALSE(win->IsBlinking());
        }
        CloseRecvWindows();
    }
}

TEST_F(Dispatch, SendWindowRowsFollowTheOnlineList)
{
    win->OpenSendDlg();
    ASSERT_FALSE(win->GetSendList()->IsEmpty());
    auto *send = static_cast<SendDlg *>(ListDlg::FromNode(win->GetSendList()->First()));
    auto rows = [&] {
        std::vector<std::string> names;
        for (int i = 0; i < send->RowCount(); i++) names.push_back(send->RowHost(i)->hostSub.UserName);
        return names;
    };
    Peer alice("alice", "PC1"), bob("bob", "PC2");
    alice.Send(port, 1, CMD_ANSWER_ENTRY, "Alice");
    bob.Send(port, 1, CMD_ANSWER_ENTRY, "Bob");
    Pump(100);
    auto now = rows();
    EXPECT_EQ(std::count(now.begin(), now.end(), "alice"), 1);
    EXPECT_EQ(std::count(now.begin(), now.end(), "bob"), 1);
    int before = send->RowCount();
    bob.Send(port, 2, CMD_EXIT, "Bob");
    Pump(100);
    ASSERT_EQ(send->RowCount(), before - 1);  // the record is gone: no row may keep it
    now = rows();
    EXPECT_EQ(std::count(now.begin(), now.end(), "alice"), 1);
}

// The dispatch's notice of an opened envelope becomes a notice box captioned
// with the sender's name and host (the name alone cannot tell two "root"s
// apart); its text is tested in core_tests.
TEST_F(Dispatch, NoticeOfAnOpenedEnvelopeNamesTheSenderWithItsHost)
{
    Peer bob;
    bob.Send(port, 777, CMD_READ_MSG | OPT_READCHECK, "123");
    ASSERT_TRUE(bob.WaitMode(CMD_ANSWER_READ_MSG));
    ASSERT_FALSE(win->GetNoticeList()->IsEmpty());
    auto *notice = static_cast<NoticeDlg *>(ListDlg::FromNode(win->GetNoticeList()->First()));
    char text[256] = {}, caption[256] = {};
    notice->GetDlgItemText(smalldlg::NOTICE_TEXT, text, sizeof text);
    GetWindowText(notice->Handle(), caption, sizeof caption);
    EXPECT_EQ(std::string(text).rfind(Gb("信封已经被打开") + "\r\n(", 0), 0u) << ToUtf8(text);
    EXPECT_STREQ(caption, "bob (PC9)");
}

}  // namespace

// Peers learn a new nickname or group from the status broadcast after OK or
// Apply; settings that leave both as they were announce nothing.
TEST_F(Dispatch, RenameInTheSetupDialogIsAnnounced)
{
    Peer watcher("watch", "PCW");
    Observe(watcher);
    win->SendMessage(WM_COMMAND, IDM_SETUP, 0);
    SetupDlg *dlg = win->SetupDlgForTest();
    ASSERT_NE(dlg->Handle(), nullptr);
    struct Step {
        const char *nick, *group;
        WORD button;
        bool announced;
    };
    const Step steps[] = {
        {"", "", SetupDlg::APPLY_BUTTON, false},
        {"Renamed", "", SetupDlg::APPLY_BUTTON, true},
        {"Renamed", "Lab", SetupDlg::APPLY_BUTTON, true},
        {"Renamed", "Lab", SetupDlg::APPLY_BUTTON, false},
        {"Again", "Lab", IDOK, true},
    };
    for (const Step &s : steps) {
        watcher.Clear();
        dlg->SetDlgItemText(SetupDlg::NICKNAME_EDIT, s.nick);
        dlg->SetDlgItemText(SetupDlg::GROUP_COMBO, s.group);
        dlgdriver::Click(dlg, s.button);
        auto sent = watcher.All(CMD_ABSENCE, 100);
        if (!s.announced) {
            EXPECT_TRUE(sent.empty()) << s.nick << "/" << s.group;
            continue;
        }
        ASSERT_EQ(sent.size(), 1u) << s.nick << "/" << s.group;
        EXPECT_EQ(sent[0].body, s.nick);
        EXPECT_EQ(sent[0].ext, s.group);
    }
}
