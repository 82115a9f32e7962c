// SPDX-License-Identifier: GPL-3.0-or-later
// Sending from a send window to scripted peers on loopback, what the window
// adds to its outgoing message (core/outmsg, tested in tests/core): the
// options of the check boxes, the request the keys held choose, the Send
// command's checks, hiding the window, and the failure question.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "config/liststring.h"
#include "msgwin/sendfixture.h"

using namespace sendtest;
using namespace sendwin;

namespace {

// Drives a real send window and checks what comes out on the sockets, in the message boxes and in
// the hub's record. The usual path is a SendEnv, peers listed in it by MakePeers, then Open, a
// selection and IDOK; after that Tick plays the retry timer and Ack feeds answers back. Peers must
// be listed before Open so that the window has rows for them, and settings in cfg are changed
// before the step that reads them. Posted hub messages, unlike sent datagrams, show up only after
// Pump has run the event loop.
std::vector<std::unique_ptr<Peer>> MakePeers(SendEnv &env, int n, uint32_t status = 0)
{
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < n; i++) {
        peers.push_back(std::make_unique<Peer>("user" + std::to_string(i), "PC" + std::to_string(i)));
        env.AddPeer(*peers.back(), "nick" + std::to_string(i), "", status);
    }
    return peers;
}

class SendWindowSends : public ::testing::Test {
protected:
    // GTEST_SKIP inside SetUp also keeps the test body from running, so outside such a namespace
    // no test here opens a socket.
    void SetUp() override { NEEDS_NAMESPACE(); }
};

// One combination of addressee count and options, with the complete command word expected on the
// wire. Starting from 0x120, several addressees add 0x800, seal adds 0x100200 and lock adds a
// further 0x8000, so one sealed and locked message gives 0x108320.
struct WordCase {
    int peers;
    bool seal, lock;
    uint32_t command;
};

class CommandWords : public SendWindowSends, public ::testing::WithParamInterface<WordCase> {};

// The check boxes choose the options; every addressee gets one datagram,
// the main window is told and the window hides.
TEST_P(CommandWords, OptionsOfTheBoxesAndTheWindowHides)
{
    const WordCase &c = GetParam();
    SendEnv env;
    auto peers = MakePeers(env, c.peers);
    SendDlg *dlg = env.Open();
    ASSERT_EQ(dlg->RowCount(), c.peers);
    env.SelectAll();
    env.SetText("hello");
    if (c.seal) {
        dlg->CheckDlgButton(SEAL, BST_CHECKED);
        env.Command(SEAL);
    }
    if (c.lock) dlg->CheckDlgButton(LOCK, BST_CHECKED);
    env.Command(IDOK);

    for (auto &p : peers) {
        std::vector<Got> got = p->Drain(500);
        ASSERT_EQ(got.size(), 1u) << p->user();
        EXPECT_EQ(got[0].command, c.command);
        EXPECT_EQ(got[0].no, dlg->PacketNo());
        EXPECT_EQ(got[0].body, "hello");
    }
    EXPECT_EQ(dlg->SendState(), STATE_WAITING);
    EXPECT_EQ(env.hub.Count(WM_MESSAGE_SENT), 1);
    EXPECT_FALSE(IsWindowVisible(dlg->Handle()));
}

INSTANTIATE_TEST_SUITE_P(Options, CommandWords,
                         ::testing::Values(WordCase{1, false, false, 0x120}, WordCase{2, false, false, 0x920},
                                           WordCase{1, true, false, 0x100320},
                                           WordCase{1, true, true, 0x108320}));

// Ctrl+Enter in the text sends as a plain click of the send button does;
// elsewhere in the window, or with Shift too, it sends nothing.
TEST_F(SendWindowSends, CtrlEnterInTheTextSends)
{
    SendEnv env;
    auto peers = MakePeers(env, 1);
    SendDlg *dlg = env.Open();
    env.SelectAll();
    env.SetText("hello");
    auto chord = [](QWidget *w, Qt::KeyboardModifiers mods) {
        KeyTo(w, Qt::Key_Control, mods, true);
        if (mods & Qt::ShiftModifier) KeyTo(w, Qt::Key_Shift, mods, true);
        KeyTo(w, Qt::Key_Return, mods, true);
        KeyTo(w, Qt::Key_Return, mods, false);
        KeyTo(w, Qt::Key_Shift, Qt::NoModifier, false);
        KeyTo(w, Qt::Key_Control, Qt::NoModifier, false);
    };
    chord(dlg->GetDlgItem(LIST), Qt::ControlModifier);
    chord(dlg->GetDlgItem(EDIT), Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(peers[0]->Drain(100).empty());
    EXPECT_EQ(dlg->SendState(), STATE_COMPOSING);

    chord(dlg->GetDlgItem(EDIT), Qt::ControlModifier);
    std::vector<Got> got = peers[0]->Drain(500);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].command, 0x120u);
    EXPECT_EQ(got[0].body, "hello") << "no line break was added";
    EXPECT_EQ(dlg->SendState(), STATE_WAITING);
    EXPECT_EQ(env.hub.Count(WM_MESSAGE_SENT), 1);
}

TEST_F(SendWindowSends, NothingSelectedSendsNothing)
{
    SendEnv env;
    auto peers = MakePeers(env, 2);
    SendDlg *dlg = env.Open();
    env.Command(IDOK);
    EXPECT_TRUE(peers[0]->Drain(100).empty());
    EXPECT_EQ(dlg->SendState(), STATE_COMPOSING);
    EXPECT_TRUE(IsWindowVisible(dlg->Handle()));
}

// Once the retries are used up the window asks about the silent peers only,
// in a box it owns; Cancel ends the window.
TEST_F(SendWindowSends, FailureQuestionNamesTheSilentPeers)
{
    SendEnv env;
    auto peers = MakePeers(env, 2);
    SendDlg *dlg = env.Open();
    env.SelectAll();
    env.SetText("ping");
    env.Command(IDOK);
    ASSERT_EQ(peers[0]->Drain(500).size(), 1u);
    ASSERT_EQ(peers[1]->Drain(500).size(), 1u);
    ASSERT_TRUE(env.Ack(*peers[1], dlg->PacketNo()));

    BoxRecorder boxes({IDCANCEL});
    for (int tick = 1; tick <= env.cfg.RetryMax + 1; tick++) env.Tick();
    EXPECT_TRUE(boxes.calls.empty());
    env.Tick();
    ASSERT_EQ(boxes.calls.size(), 1u);
    const ReportCall &q = boxes.calls[0];
    char silent[LISTSTRING_SIZE];
    MakeListString(&env.cfg, dlg->Outgoing()->Entry(0)->host, silent);
    EXPECT_EQ(q.text, ToUtf8(silent) + "\r\n发送失败! 是否重试?");
    EXPECT_EQ(q.caption, "提示");
    EXPECT_EQ(q.type, unsigned(MB_RETRYCANCEL | MB_ICONINFORMATION));
    EXPECT_EQ(q.owner, dlg->Handle());
    Pump();
    EXPECT_EQ(env.hub.Count(WM_DELETE_SEND), 1);
}

// An acknowledgement that arrives while the question is on screen closes it
// (as Cancel) when it is the last one missing, and the window goes.
TEST_F(SendWindowSends, LateAckClosesTheQuestion)
{
    SendEnv env;
    auto peers = MakePeers(env, 1);
    SendDlg *dlg = env.Open();
    env.Select(0);
    env.Command(IDOK);
    for (int i = 0; i <= env.cfg.RetryMax; i++) env.Tick();

    InstallMsgBoxPresenter();
    bool shown = false, timedOut = false;
    BOOL accepted = FALSE;
    SetMsgBoxExecForTest([&](QMessageBox &box) {
        shown = true;
        QTimer::singleShot(0, [&] { accepted = env.Ack(*peers[0], dlg->PacketNo()); });
        QTimer::singleShot(3000, &box, [&] {
            timedOut = true;
            box.done(QMessageBox::Retry);
        });
        box.exec();
        return int(box.standardButton(box.clickedButton()));
    });
    env.Tick();
    SetMsgBoxExecForTest({});
    EXPECT_TRUE(shown);
    EXPECT_TRUE(accepted);
    EXPECT_FALSE(timedOut);
    Pump();
    EXPECT_EQ(env.hub.Count(WM_DELETE_SEND), 1);
}

// The window object may go while its question is open; nothing touches it then.
TEST_F(SendWindowSends, DeletedDuringQuestion)
{
    SendEnv env;
    auto peers = MakePeers(env, 1);
    env.Open();
    env.Select(0);
    env.Command(IDOK);
    BoxRecorder boxes({IDRETRY});
    boxes.onBox = [&](const ReportCall &) {
        delete env.dlg;
        env.dlg = nullptr;
    };
    for (int i = 0; i <= env.cfg.RetryMax + 1 && env.dlg; i++) env.Tick();
    EXPECT_EQ(env.dlg, nullptr);
    EXPECT_EQ(boxes.calls.size(), 1u);
    Pump();
    EXPECT_EQ(env.hub.Count(WM_DELETE_SEND), 0) << "a deleted window asks for nothing";
}

struct KindCase {
    bool ctrl, shift, right;
    uint32_t command;  // 0: nothing goes out
};
class RequestKinds : public SendWindowSends, public ::testing::WithParamInterface<KindCase> {};

TEST_P(RequestKinds, KeysHeldChooseTheRequest)
{
    const KindCase &c = GetParam();
    SendEnv env;
    auto peers = MakePeers(env, 1);
    SendDlg *dlg = env.Open();
    env.Select(0);
    env.SetText("q");
    {
        // The keys count at the moment IDOK is handled, so they are held around that call only.
        // The end of the block releases them before anything is checked.
        HeldKeys keys(c.ctrl, c.shift, c.right);
        env.Command(IDOK);
    }
    // The wait is long when a datagram is expected and short when silence is, since silence always
    // costs the full wait.
    std::vector<Got> got = peers[0]->Drain(c.command ? 500 : 50);
    if (!c.command) {
        EXPECT_TRUE(got.empty());
        EXPECT_EQ(dlg->SendState(), STATE_COMPOSING);
        return;
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].command, c.command);
    // The information answer counts as the acknowledgement.
    EXPECT_TRUE(env.Ack(*peers[0], 0, c.command + 1));
}

// Ctrl with Shift asks for the absence text, and the right button added to them asks for the other
// information. One of the three held alone blocks the send, so a click with Ctrl held differs from
// Ctrl+Enter in the text.
INSTANTIATE_TEST_SUITE_P(Keys, RequestKinds,
                         ::testing::Values(KindCase{true, true, false, CMD_GET_ABSENCE_INFO},
                                           KindCase{true, true, true, CMD_GET_INFO},
                                           KindCase{true, false, false, 0}, KindCase{false, true, false, 0},
                                           KindCase{false, false, true, 0}));

TEST_F(SendWindowSends, AbsenceAsksFirstAndEndsAbsence)
{
    SendEnv env;
    env.cfg.AbsenceCheck = 1;
    auto peers = MakePeers(env, 1);
    SendDlg *dlg = env.Open();
    env.Select(0);
    {
        BoxRecorder boxes({IDCANCEL});
        env.Command(IDOK);
        ASSERT_EQ(boxes.calls.size(), 1u);
        EXPECT_EQ(boxes.calls[0].text, "用户现在处于离开模式, 是否继续发送?");
        EXPECT_EQ(dlg->SendState(), STATE_COMPOSING);
    }
    BoxRecorder boxes({IDOK});
    env.Command(IDOK);
    EXPECT_EQ(env.hub.commands, std::vector<WORD>{CMD_ABSENCE_OFF});
    EXPECT_EQ(peers[0]->Drain(500).size(), 1u);

    SendEnv debug;
    debug.cfg.AbsenceCheck = 1;
    debug.cfg.Debug = 2;
    auto more = MakePeers(debug, 1);
    debug.Open();
    debug.Select(0);
    BoxRecorder none;
    debug.Command(IDOK);
    EXPECT_TRUE(none.calls.empty());
    EXPECT_EQ(more[0]->Drain(500).size(), 1u);
}

// Many silent peers: the question stays within its buffer and still asks.
TEST_F(SendWindowSends, QuestionListIsBounded)
{
    SendEnv env;
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < 120; i++) {
        peers.push_back(
            std::make_unique<Peer>(std::string(40, 'u') + std::to_string(i), std::string(40, 'h')));
        env.AddPeer(*peers.back(), std::string(45, 'n') + std::to_string(i), std::string(45, 'g'));
    }
    env.cfg.RetryMax = 0;
    env.Open();
    env.SelectAll();
    env.Command(IDOK);
    BoxRecorder boxes({IDCANCEL});
    env.Tick();
    env.Tick();
    ASSERT_EQ(boxes.calls.size(), 1u);
    const std::string &text = boxes.calls[0].text;
    EXPECT_LT(ToLocal(text).size(), size_t(MAX_UDPBUF));
    EXPECT_NE(text.find("...\r\n发送失败! 是否重试?"), std::string::npos);
}

// Attached files travel as the descriptor and bind the addressees; a share
// without files is given up and the message carries no attachment option.
TEST_F(SendWindowSends, AttachmentsGoWithTheMessage)
{
    std::string dir = std::string(getenv("BREMO_TEST_HOME") ? getenv("BREMO_TEST_HOME") : "/tmp") + "/att";
    mkdir(dir.c_str(), 0700);
    std::string file = dir + "/a.txt";
    std::ofstream(file) << "26 bytes of attached text.";
    {
        SendEnv env;
        auto peers = MakePeers(env, 1);
        SendDlg *dlg = env.Open();
        env.Select(0);
        ASSERT_NE(env.MakeShare(), nullptr);
        env.Command(IDOK);
        std::vector<Got> got = peers[0]->Drain(500);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].command & OPT_FILEATTACH, 0u);
        EXPECT_EQ(env.shareMng.FindShare(dlg->PacketNo()), nullptr);
    }
    SendEnv env;
    auto peers = MakePeers(env, 1);
    SendDlg *dlg = env.Open();
    env.Select(0);
    ASSERT_NE(env.MakeShare(), nullptr);
    ASSERT_TRUE(env.shareMng.AttachPath(dlg->Share(), ToLocal(file).c_str()));
    env.Command(IDOK);
    std::vector<Got> got = peers[0]->Drain(500);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].command, 0x120u | OPT_FILEATTACH);
    EXPECT_EQ(got[0].ext.rfind("0:a.txt:01a:", 0), 0u) << got[0].ext;
    ShareInfo *share = env.shareMng.FindShare(dlg->PacketNo());
    ASSERT_NE(share, nullptr);
    EXPECT_EQ(share->ReceiverCnt(), 1);
}

}  // namespace
