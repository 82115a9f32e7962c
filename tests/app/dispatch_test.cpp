// SPDX-License-Identifier: GPL-3.0-or-later
// Packet dispatch and presence, driven through the main window's UDP socket
// by scripted peers on loopback.
#include "app/peerfixture.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextEdit>

#include "dialogs/aboutdlg.h"
#include "dialogs/absencedlg.h"
#include "dialogs/noticedlg.h"
#include "dialogs/setupdlg.h"
#include "support/dlgdriver.h"
#include "msgwin/senddlg.h"
#include "platform/codepage.h"
#include "transfer/share.h"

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

Host *NewRemembered(const char *user, const char *host, int priority)
{
    auto *h = new Host;
    CopyBounded(h->hostSub.UserName, user, MAX_NAMEBUF);
    CopyBounded(h->hostSub.HostName, host, MAX_NAMEBUF);
    h->Priority = priority;
    return h;
}

class Dispatch : public MainWinTest {};

TEST_F(Dispatch, RepeatedMessageIsAcknowledgedEachTimeButShownOnce)
{
    Peer bob;
    bob.Send(port, 500, kMessage, "hi");
    bob.Send(port, 500, kMessage, "hi");
    auto acks = bob.All(CMD_RECV_MSG, 300);
    ASSERT_EQ(acks.size(), 2u);
    EXPECT_EQ(acks[0].body, "500");
    EXPECT_EQ(acks[1].body, "500");
    EXPECT_EQ(win->AcceptedMessages(), 1);
    EXPECT_EQ(RecvWindows(), 1);

    // The same number from another port is another message.
    Peer other("bob", "PC9");
    other.Send(port, 500, kMessage, "hi");
    ASSERT_TRUE(other.WaitMode(CMD_RECV_MSG));
    EXPECT_EQ(win->AcceptedMessages(), 2);
    EXPECT_EQ(RecvWindows(), 2);
}

// Once its window is gone a repeat is caught by the ring of recent packets,
// except a packet numbered 2425, which then opens a new window.
TEST_F(Dispatch, RepeatAfterItsWindowClosedIsCaughtUnlessNumbered2425)
{
    for (int32_t no : {2425, 2426}) {
        Peer bob;
        bob.Send(port, no, kMessage, "a");
        ASSERT_TRUE(bob.WaitMode(CMD_RECV_MSG));
        bob.Send(port, no, kMessage, "a");  // its window is still open
        EXPECT_EQ(bob.All(CMD_RECV_MSG, 200).size(), 2u);
        ASSERT_EQ(RecvWindows(), 1) << no;
        CloseRecvWindows();
        bob.Send(port, no, kMessage, "a");
        EXPECT_EQ(bob.All(CMD_RECV_MSG, 200).size(), 3u);
        EXPECT_EQ(RecvWindows(), no == 2425 ? 1 : 0) << no;
        CloseRecvWindows();
    }
}

// The ring remembers the last 16 recorded packets; entries are not recorded.
TEST_F(Dispatch, RepeatRingHoldsSixteenRecordedPackets)
{
    struct Case {
        int recordedBetween;
        int entriesBetween;
        bool acceptedAgain;
    } cases[] = {{15, 0, false}, {16, 0, true}, {15, 5, false}};
    int32_t no = 7000;
    for (const Case &c : cases) {
        Peer bob;
        int32_t first = no++;
        bob.Send(port, first, kMessage, "x");
        for (int i = 0; i < c.recordedBetween; i++) bob.Send(port, no++, CMD_GET_INFO);
        for (int i = 0; i < c.entriesBetween; i++) bob.Send(port, no++, CMD_ANSWER_ENTRY, "b");
        ASSERT_EQ(bob.All(CMD_SEND_INFO, 300).size(), size_t(c.recordedBetween));
        int before = win->AcceptedMessages();
        CloseRecvWindows();
        bob.Send(port, first, kMessage, "x");
        auto acks = bob.All(CMD_RECV_MSG, 200);
        ASSERT_EQ(acks.size(), 2u) << c.recordedBetween;
        EXPECT_EQ(acks[1].body, std::to_string(first));
        EXPECT_EQ(win->AcceptedMessages() - before, c.acceptedAgain ? 1 : 0)
            << c.recordedBetween << " recorded, " << c.entriesBetween << " entries between";
    }
}

TEST_F(Dispatch, MessageOptionsDecideAcknowledgementAndAnnouncement)
{
    struct Case {
        uint32_t command;
        bool acked;
        bool announced;  // an unknown sender is asked to enter
    } cases[] = {
        {CMD_SEND_MSG | OPT_SENDCHECK, true, true},
        {CMD_SEND_MSG, false, true},
        {CMD_SEND_MSG | OPT_SENDCHECK | OPT_BROADCAST, false, false},
        {CMD_SEND_MSG | OPT_SENDCHECK | OPT_AUTORET, false, false},
        {CMD_SEND_MSG | OPT_SENDCHECK | OPT_NOADDLIST, true, false},
    };
    for (const Case &c : cases) {
        Peer bob;
        bob.Send(port, 42, c.command, "m");
        Pump(150);
        EXPECT_EQ(bob.All(CMD_RECV_MSG).size(), c.acked ? 1u : 0u) << std::hex << c.command;
        EXPECT_EQ(bob.All(CMD_ENTRY).size(), c.announced ? 1u : 0u) << std::hex << c.command;
    }
    // A listed sender is not asked again.
    Peer known;
    known.Send(port, 1, CMD_ANSWER_ENTRY, "Known");
    known.Send(port, 2, kMessage, "m");
    ASSERT_TRUE(known.WaitMode(CMD_RECV_MSG));
    EXPECT_TRUE(known.All(CMD_ENTRY, 100).empty());
}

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

TEST_F(Dispatch, MessagesBeyondRecvMaxAreDroppedAndNotRememberedAsRepeats)
{
    cfg->RecvMax = 0;  // as if every receive window slot were taken
    Peer bob;
    bob.Send(port, 900, kMessage, "m");
    EXPECT_TRUE(bob.All(CMD_RECV_MSG, 200).empty());
    EXPECT_EQ(win->AcceptedMessages(), 0);
    // A slot frees; the sender's retry is a new message, not a repeat.
    cfg->RecvMax = 100;
    bob.Send(port, 900, kMessage, "m");
    ASSERT_TRUE(bob.WaitMode(CMD_RECV_MSG));
    EXPECT_EQ(win->AcceptedMessages(), 1);
}

TEST_F(Dispatch, EntryIsAnsweredWithPresenceAndListsTheSender)
{
    strcpy(cfg->NickNameStr, "Tester");
    strcpy(cfg->GroupNameStr, "Lab");
    Peer bob;
    bob.Send(port, 3, CMD_ENTRY | OPT_ENCRYPT, "Bobby", std::string("Sales"));
    auto answer = bob.WaitMode(CMD_ANSWER_ENTRY, 2000);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "Tester");
    EXPECT_EQ(answer->ext, "Lab");
    // The listener serves files, so the presence says so.
    EXPECT_TRUE(answer->command & OPT_FILEATTACH);
    Host *h = Find(bob);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(h->NickName, "Bobby");
    EXPECT_STREQ(h->GroupName, "Sales");
    EXPECT_EQ(h->hostStatus, OPT_ENCRYPT);
    EXPECT_EQ(h->Priority, 10);
    EXPECT_NE(std::string(win->TrayTipForTest()).find("(1)"), std::string::npos) << win->TrayTipForTest();
}

TEST_F(Dispatch, DialUpPeerIsKeptOnceAndGetsPresenceDirectly)
{
    Peer dial("dial", "PCD");
    for (int i = 0; i < 3; i++) dial.Send(port, 20 + i, CMD_ENTRY | OPT_DIALUP, "D");
    Pump(100);
    ASSERT_EQ(cfg->DialUpHosts.size(), 1u);
    EXPECT_EQ(cfg->DialUpHosts[0].addr, Loopback());
    EXPECT_EQ(cfg->DialUpHosts[0].port, dial.PortNo());

    dial.Clear();
    win->GetPresence()->BroadcastEntry(CMD_ABSENCE);
    EXPECT_TRUE(dial.WaitMode(CMD_ABSENCE, 500));

    // Our own identity announcing a dial-up link is not kept.
    Peer self(win->GetMsgMng()->GetLocalHost()->UserName, win->GetMsgMng()->GetLocalHost()->HostName);
    self.Send(port, 30, CMD_ENTRY | OPT_DIALUP, "me");
    Pump(100);
    EXPECT_EQ(cfg->DialUpHosts.size(), 1u);

    dial.Send(port, 31, CMD_EXIT, "D");
    Pump(100);
    EXPECT_EQ(Find(dial), nullptr);
    ASSERT_EQ(cfg->DialUpHosts.size(), 0u);
}

TEST_F(Dispatch, RefreshRespectsFiveSecondsAndDropsOnlySilentPeers)
{
    Peer watcher("watch", "PCW");
    Observe(watcher);
    auto hear = [&](const char *user) {
        HostIdent id{};
        CopyBounded(id.UserName, user, MAX_NAMEBUF);
        CopyBounded(id.HostName, "PCX", MAX_NAMEBUF);
        id.IPAddr = Loopback();
        id.PortNo = htons(uint16_t(user[0]));
        win->GetPresence()->Online()->Update(&id, CMD_ANSWER_ENTRY, user, "");
    };
    auto listed = [&](const char *user) {
        HostIdent id{};
        CopyBounded(id.UserName, user, MAX_NAMEBUF);
        CopyBounded(id.HostName, "PCX", MAX_NAMEBUF);
        return hosts()->Search(HostList::NAME_KEY, &id) != nullptr;
    };
    win->GetPresence()->ShiftClockForTest(10);  // the start-up entry is long past
    hear("a");
    hear("c");

    win->GetPresence()->RefreshHost(FALSE);  // the first refresh empties the list
    EXPECT_EQ(hosts()->HostCnt(), 0);
    EXPECT_EQ(watcher.All(CMD_ENTRY, 100).size(), 1u);
    hear("a");
    hear("c");

    win->GetPresence()->ShiftClockForTest(3);
    win->GetPresence()->RefreshHost(FALSE);  // 3 s later: nothing at all
    EXPECT_EQ(hosts()->HostCnt(), 2);
    EXPECT_EQ(watcher.All(CMD_ENTRY, 100).size(), 1u);

    win->GetPresence()->ShiftClockForTest(4);
    win->GetPresence()->RefreshHost(FALSE);  // 7 s after the first: both were heard since
    EXPECT_TRUE(listed("a") && listed("c"));
    EXPECT_EQ(watcher.All(CMD_ENTRY, 100).size(), 2u);

    win->GetPresence()->ShiftClockForTest(1);
    hear("a");
    win->GetPresence()->ShiftClockForTest(6);
    win->GetPresence()->RefreshHost(FALSE);  // c stayed silent for more than 10 s
    EXPECT_TRUE(listed("a"));
    EXPECT_FALSE(listed("c"));

    win->GetPresence()->ShiftClockForTest(30);
    win->GetPresence()->RefreshHost(TRUE);  // the keep flag removes nobody
    EXPECT_TRUE(listed("a"));
    win->GetPresence()->ShiftClockForTest(30);
    win->GetPresence()->RefreshHost(FALSE);  // the previous refresh is too old: all go
    EXPECT_EQ(hosts()->HostCnt(), 0);
    EXPECT_EQ(watcher.All(CMD_ENTRY, 100).size(), 5u);
}

TEST_F(Dispatch, AbsentProgramRepliesWithItsTextAndTitle)
{
    strcpy(cfg->NickNameStr, "Tester");
    cfg->AbsenceCheck = 1;
    cfg->AbsenceChoice = 1;
    Peer bob;
    bob.Send(port, 60, kMessage, "are you there");
    auto reply = bob.WaitMode(CMD_SEND_MSG);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->command, CMD_SEND_MSG | OPT_AUTORET);
    EXPECT_EQ(reply->body, Gb("吃饭去了\r\n"));
    bob.Send(port, 61, CMD_ENTRY, "Bob");
    auto answer = bob.WaitMode(CMD_ANSWER_ENTRY);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, Gb("Tester[餐]"));
    EXPECT_TRUE(answer->command & OPT_ABSENCE);

    // An empty absence text sends no automatic reply.
    cfg->AbsenceStr[1][0] = 0;
    Peer carol("carol", "PC3");
    carol.Send(port, 62, kMessage, "hello");
    ASSERT_TRUE(carol.WaitMode(CMD_RECV_MSG));
    EXPECT_TRUE(carol.All(CMD_SEND_MSG, 100).empty());
}

TEST_F(Dispatch, OpenedEnvelopeIsAnsweredAndNoticed)
{
    Peer bob;
    bob.Send(port, 777, CMD_READ_MSG | OPT_READCHECK, "123");
    auto got = bob.WaitMode(CMD_ANSWER_READ_MSG);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->body, "777");

    // The notice: the text, then the weekday and the time without seconds;
    // its caption is the sender's name with its host.
    ASSERT_FALSE(win->GetNoticeList()->IsEmpty());
    auto *notice = static_cast<NoticeDlg *>(ListDlg::FromNode(win->GetNoticeList()->First()));
    char text[256] = {}, caption[256] = {};
    notice->GetDlgItemText(smalldlg::NOTICE_TEXT, text, sizeof text);
    GetWindowText(notice->Handle(), caption, sizeof caption);
    std::string t = text;
    std::string head = Gb("信封已经被打开") + "\r\n(" + Gb("星期");
    EXPECT_EQ(t.rfind(head, 0), 0u) << ToUtf8(t);
    ASSERT_GE(t.size(), head.size() + 2 + 6 + 1);
    std::string clock = t.substr(t.size() - 7);  // " HH:MM)"
    EXPECT_EQ(clock[0], ' ') << ToUtf8(t);
    EXPECT_EQ(clock[3], ':') << ToUtf8(t);
    EXPECT_EQ(clock[6], ')') << ToUtf8(t);
    EXPECT_STREQ(caption, "bob (PC9)");

    // Without the read check there is no answer.
    bob.Send(port, 778, CMD_READ_MSG, "124");
    EXPECT_EQ(bob.All(CMD_ANSWER_READ_MSG, 150).size(), 1u);
}

TEST_F(Dispatch, KeyRequestIsAnsweredWithTheOwnPublicKey)
{
    const PubKey &key = cfg->pubKey1024;
    if (!key.IsSet()) GTEST_SKIP() << "no own key pair here";
    EXPECT_TRUE(win->GetPresence()->HostStatusOptions() & OPT_ENCRYPT);
    Peer bob;
    bob.Send(port, 1, CMD_GET_PUBKEY, "20002");
    auto got = bob.WaitMode(CMD_ANSWER_PUBKEY);
    ASSERT_TRUE(got);
    char head[32];
    snprintf(head, sizeof head, "%X:%X-", unsigned(cfg->pubKey1024.Capa() | cfg->pubKey512.Capa()),
             unsigned(key.Exponent()));
    EXPECT_EQ(got->body.rfind(head, 0), 0u) << got->body;
    EXPECT_EQ(got->body.size(), strlen(head) + 2 * size_t(key.KeyLen()));
}

TEST_F(Dispatch, UnknownCommandsAndBadVersionsChangeNothing)
{
    Peer bob;
    bob.Send(port, 1, CMD_ANSWER_ENTRY, "B");
    Pump(100);
    ASSERT_EQ(hosts()->HostCnt(), 1);
    bob.Send(port, 2, 0x7f, "x");
    bob.Send(port, 3, CMD_NOP, "x");
    bob.SendRaw(port, std::string("2:4:bob:PC9:2:") + '\0');  // a CMD_EXIT of version 2
    // Answers nobody waits for show nothing.
    bob.Send(port, 5, CMD_SEND_INFO, "Win32 ed. Ver2.05");
    bob.Send(port, 6, CMD_SEND_ABSENCE_INFO, "away");
    bob.Send(port, 7, CMD_RECV_MSG, "12");
    Pump(100);
    EXPECT_EQ(hosts()->HostCnt(), 1);
    EXPECT_TRUE(bob.All(CMD_EXIT).empty());
    EXPECT_TRUE(win->GetNoticeList()->IsEmpty());
}

}  // namespace

// A burst far beyond the old 64 KiB receive buffer waits in the socket and is
// listed completely; each readiness notification reads a bounded share.
TEST_F(Dispatch, BurstOfAnswersIsReadInBoundedPassesAndNoneIsLost)
{
    constexpr int kPeers = 1500;
    if (geteuid() == 0) {
        EXPECT_GE(win->GetMsgMng()->UdpRecvBufferSize(), 2 * 1024 * 1024);
    }
    int before = hosts()->HostCnt();
    for (int i = 0; i < kPeers; i++) {
        // Each its own address: a port freed by close may come back for the next one.
        int fd = loopback::BoundSocket(
            SOCK_DGRAM, htonl(0x7F000000u | uint32_t(1 + i / 250) << 8 | uint32_t(2 + i % 250)));
        ASSERT_GE(fd, 0);
        std::string bytes = Wire(1, "u" + std::to_string(i), "PC", CMD_ANSWER_ENTRY, "n");
        sockaddr_in to = loopback::Addr(Loopback(), uint16_t(port));
        ASSERT_GT(sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
        close(fd);
    }
    win->SendMessage(WM_UDPEVENT, WPARAM(win->GetMsgMng()->GetUdpSocket()), 0);
    int firstPass = hosts()->HostCnt() - before;
    EXPECT_GT(firstPass, 0);
    EXPECT_LT(firstPass, kPeers);
    for (int i = 0; i < 200 && hosts()->HostCnt() - before < kPeers; i++) Pump(10);
    EXPECT_EQ(hosts()->HostCnt() - before, kPeers);
}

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
