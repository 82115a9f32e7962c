// SPDX-License-Identifier: GPL-3.0-or-later
// Sending from a send window to scripted peers on loopback: the command
// words, retransmission and the failure question, acknowledgements, key
// requests, the text cut and the log.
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

std::vector<std::unique_ptr<Peer>> MakePeers(SendEnv &env, int n, uint32_t status = 0)
{
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < n; i++) {
        peers.push_back(std::make_unique<Peer>("user" + std::to_string(i), "PC" + std::to_string(i)));
        env.AddPeer(*peers.back(), "nick" + std::to_string(i), "", status);
    }
    return peers;
}

class Sending : public ::testing::Test {
protected:
    void SetUp() override { NEEDS_NAMESPACE(); }
};

struct WordCase {
    int peers;
    bool seal, lock;
    uint32_t command;
};

class CommandWords : public Sending, public ::testing::WithParamInterface<WordCase> {};

// Every addressee gets one unicast datagram with the message's packet
// number, the text and the command word of the options chosen.
TEST_P(CommandWords, EachAddresseeGetsOneDatagram)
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
                                           WordCase{21, false, false, 0x920},
                                           WordCase{1, true, false, 0x100320},
                                           WordCase{1, true, true, 0x108320}));

// Ctrl+Enter in the text sends as a plain click of the send button does;
// elsewhere in the window, or with Shift too, it sends nothing.
TEST_F(Sending, CtrlEnterInTheTextSends)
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

TEST_F(Sending, NothingSelectedSendsNothing)
{
    SendEnv env;
    auto peers = MakePeers(env, 2);
    SendDlg *dlg = env.Open();
    env.Command(IDOK);
    EXPECT_TRUE(peers[0]->Drain(100).empty());
    EXPECT_EQ(dlg->SendState(), STATE_COMPOSING);
    EXPECT_TRUE(IsWindowVisible(dlg->Handle()));
}

// Each tick until RetryMax passes sends the datagram again with the same
// packet number; the tick after that asks about the silent peers only.
TEST_F(Sending, RetransmitsThenAsksAboutSilentPeers)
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
    for (int tick = 1; tick <= env.cfg.RetryMax + 1; tick++) {
        env.Tick();
        std::vector<Got> again = peers[0]->Drain(500);
        ASSERT_EQ(again.size(), 1u) << "tick " << tick;
        EXPECT_EQ(again[0].no, dlg->PacketNo());
        EXPECT_TRUE(peers[1]->Drain(0).empty()) << "an acknowledged peer gets nothing more";
    }
    EXPECT_TRUE(boxes.calls.empty());
    env.Tick();
    ASSERT_EQ(boxes.calls.size(), 1u);
    EXPECT_TRUE(peers[0]->Drain(50).empty());
    const ReportCall &q = boxes.calls[0];
    char silent[LISTSTRING_SIZE], answered[LISTSTRING_SIZE];
    MakeListString(&env.cfg, dlg->Entry(0)->host, silent);
    MakeListString(&env.cfg, dlg->Entry(1)->host, answered);
    EXPECT_EQ(q.text, ToUtf8(silent) + "\r\n发送失败! 是否重试?");
    EXPECT_EQ(q.caption, "提示");
    EXPECT_EQ(q.type, unsigned(MB_RETRYCANCEL | MB_ICONINFORMATION));
    EXPECT_EQ(q.owner, dlg->Handle());
    Pump();
    EXPECT_EQ(env.hub.Count(WM_DELETE_SEND), 1);
}

TEST_F(Sending, RetryMaxZeroSendsTwiceBeforeAsking)
{
    SendEnv env;
    env.cfg.RetryMax = 0;
    auto peers = MakePeers(env, 1);
    env.Open();
    env.Select(0);
    env.Command(IDOK);
    BoxRecorder boxes({IDCANCEL});
    env.Tick();
    env.Tick();
    EXPECT_EQ(peers[0]->Drain(500).size(), 2u);
    EXPECT_EQ(boxes.calls.size(), 1u);
}

// The real timer drives the retransmission at RetryMSec2.
TEST_F(Sending, TimerRetransmits)
{
    SendEnv env;
    env.cfg.RetryMSec2 = 30;
    auto peers = MakePeers(env, 1);
    env.Open();
    env.Select(0);
    env.Command(IDOK);
    size_t got = 0;
    for (int i = 0; i < 200 && got < 3; i++) {
        Pump(10);
        got += peers[0]->Drain(0).size();
    }
    EXPECT_GE(got, 3u);
}

// Retry starts the full count again; Cancel then ends the window.
TEST_F(Sending, RetryRestartsTheCount)
{
    SendEnv env;
    auto peers = MakePeers(env, 1);
    SendDlg *dlg = env.Open();
    env.Select(0);
    env.Command(IDOK);
    BoxRecorder boxes({IDRETRY, IDCANCEL});
    int ticks = env.cfg.RetryMax + 2;
    for (int i = 0; i < ticks; i++) env.Tick();
    ASSERT_EQ(boxes.calls.size(), 1u);
    EXPECT_EQ(dlg->RetryCount(), 0);
    EXPECT_EQ(dlg->SendState(), STATE_WAITING);
    size_t sent = peers[0]->Drain(500).size();
    EXPECT_EQ(sent, size_t(1 + env.cfg.RetryMax + 1 + 1));  // first, retransmissions, the retry
    for (int i = 0; i < ticks - 1; i++) env.Tick();
    EXPECT_EQ(boxes.calls.size(), 1u);
    env.Tick();
    EXPECT_EQ(boxes.calls.size(), 2u);
    Pump();
    EXPECT_EQ(env.hub.Count(WM_DELETE_SEND), 1);
}

// An acknowledgement that arrives while the question is on screen closes it
// (as Cancel) when it is the last one missing, and the window goes.
TEST_F(Sending, LateAckClosesTheQuestion)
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

// Retry answered after every peer has answered meanwhile ends the window too.
TEST_F(Sending, RetryAfterAllAnsweredEnds)
{
    SendEnv env;
    auto peers = MakePeers(env, 1);
    SendDlg *dlg = env.Open();
    env.Select(0);
    env.Command(IDOK);
    BoxRecorder boxes({IDRETRY});
    boxes.onBox = [&](const ReportCall &) { env.Ack(*peers[0], dlg->PacketNo()); };
    for (int i = 0; i <= env.cfg.RetryMax; i++) env.Tick();
    EXPECT_EQ(peers[0]->Drain(500).size(), size_t(env.cfg.RetryMax + 2));
    env.Tick();
    ASSERT_EQ(boxes.calls.size(), 1u);
    EXPECT_TRUE(peers[0]->Drain(50).empty()) << "nothing left to send again";
    EXPECT_EQ(dlg->SendState(), STATE_WAITING);
    Pump();
    EXPECT_EQ(env.hub.Count(WM_DELETE_SEND), 1);
}

// The window object may go while its question is open; nothing touches it then.
TEST_F(Sending, DeletedDuringQuestion)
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
    SendDlg *dlg = env.dlg;
    for (int i = 0; i <= env.cfg.RetryMax + 1 && env.dlg; i++) dlg->SendMessage(WM_TIMER, TIMER_RETRY, 0);
    EXPECT_EQ(env.dlg, nullptr);
    EXPECT_EQ(boxes.calls.size(), 1u);
    Pump();
    EXPECT_EQ(env.hub.Count(WM_DELETE_SEND), 0) << "a deleted window asks for nothing";
}

// Only the peer's own address and port acknowledge, and only this message's
// number (or 0, an information answer).
TEST_F(Sending, AckMatchesAddressPortAndNumber)
{
    SendEnv env;
    auto peers = MakePeers(env, 2);
    SendDlg *dlg = env.Open();
    env.SelectAll();
    env.Command(IDOK);
    Peer impostor(peers[0]->user(), peers[0]->host());  // same address, another port
    EXPECT_FALSE(env.Ack(impostor, dlg->PacketNo()));
    EXPECT_FALSE(env.Ack(*peers[0], dlg->PacketNo() + 1));
    EXPECT_EQ(dlg->Entry(0)->status, SendStatus::Sent);
    EXPECT_TRUE(env.Ack(*peers[0], dlg->PacketNo()));
    EXPECT_EQ(dlg->Entry(0)->status, SendStatus::Acked);
    EXPECT_FALSE(env.Ack(*peers[0], dlg->PacketNo())) << "acknowledged once";
    EXPECT_TRUE(env.Ack(*peers[1], 0));
    env.Tick();  // all answered: the window asks to go
    Pump();
    EXPECT_EQ(env.hub.Count(WM_DELETE_SEND), 1);
    env.Tick();
    Pump();
    EXPECT_EQ(env.hub.Count(WM_DELETE_SEND), 1) << "only once";
}

// 10000 bytes of text go out, and into the log, as their first 7680.
TEST_F(Sending, LongTextIsCutAndLogged)
{
    SendEnv env;
    std::string logPath =
        std::string(getenv("BREMO_TEST_HOME") ? getenv("BREMO_TEST_HOME") : "/tmp") + "/cut.log";
    unlink(logPath.c_str());
    env.cfg.LogCheck = 1;
    CopyBounded(env.cfg.LogFile, logPath.c_str(), MAX_PATH_U);
    auto peers = MakePeers(env, 1);
    env.Open();
    env.Select(0);
    std::string text(10000, 'x');
    env.SetText(text);
    env.Command(IDOK);
    std::vector<Got> got = peers[0]->Drain(500);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].body, std::string(TEXT_CUT, 'x'));
    std::ifstream in(logPath);
    std::stringstream all;
    all << in.rdbuf();
    std::string log = all.str();
    EXPECT_NE(log.find(std::string(TEXT_CUT, 'x')), std::string::npos);
    EXPECT_EQ(log.find(std::string(TEXT_CUT + 1, 'x')), std::string::npos);
}

// A double-byte character across the cut is left out whole.
TEST_F(Sending, CutKeepsCharactersWhole)
{
    SendEnv env;
    auto peers = MakePeers(env, 1);
    env.Open();
    env.Select(0);
    std::string text(TEXT_CUT - 1, 'a');
    env.SetText(text + "中文");
    env.Command(IDOK);
    std::vector<Got> got = peers[0]->Drain(500);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].body, text);
}

struct KindCase {
    bool ctrl, shift, right;
    uint32_t command;  // 0: nothing goes out
};
class RequestKinds : public Sending, public ::testing::WithParamInterface<KindCase> {};

TEST_P(RequestKinds, KeysHeldChooseTheRequest)
{
    const KindCase &c = GetParam();
    SendEnv env;
    auto peers = MakePeers(env, 1);
    SendDlg *dlg = env.Open();
    env.Select(0);
    env.SetText("q");
    {
        HeldKeys keys(c.ctrl, c.shift, c.right);
        env.Command(IDOK);
    }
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

INSTANTIATE_TEST_SUITE_P(Keys, RequestKinds,
                         ::testing::Values(KindCase{true, true, false, CMD_GET_ABSENCE_INFO},
                                           KindCase{true, true, true, CMD_GET_INFO},
                                           KindCase{true, false, false, 0}, KindCase{false, true, false, 0},
                                           KindCase{false, false, true, 0}));

TEST_F(Sending, AbsenceAsksFirstAndEndsAbsence)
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

// With a key pair of our own, a peer that can decrypt but whose key is not
// known gets a key request on every pass and the message only after its key
// arrived; above EncryptNum addressees nobody is asked.
TEST_F(Sending, KeyRequestBeforeTheMessage)
{
    const unsigned char modulus[64] = {1, 2, 3};
    SendEnv env;
    env.cfg.pubKey512.Set(modulus, sizeof modulus, 65537, 0x1001);
    auto peers = MakePeers(env, 2, OPT_ENCRYPT);
    SendDlg *dlg = env.Open();
    env.SelectAll();
    env.Command(IDOK);
    for (int pass = 0; pass < 2; pass++) {
        for (auto &p : peers) {
            std::vector<Got> got = p->Drain(500);
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].command, CMD_GET_PUBKEY);
            EXPECT_EQ(got[0].body, "1001");
        }
        env.Tick();
    }
    for (auto &p : peers) p->Drain(300);
    Packet from{};
    from.hostSub.IPAddr = Loopback();
    from.hostSub.PortNo = peers[0]->PortNo();
    EXPECT_TRUE(dlg->KeyArrived(&from, modulus, sizeof modulus, 65537, 0x20002));
    EXPECT_FALSE(dlg->KeyArrived(&from, modulus, sizeof modulus, 65537, 0x20002)) << "taken once";
    std::vector<Got> got = peers[0]->Drain(500);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(GET_MODE(got[0].command), CMD_SEND_MSG);
    EXPECT_EQ(dlg->Entry(0)->host->pubKey.Capa(), 0x20002);
    EXPECT_TRUE(peers[1]->Drain(50).empty());

    SendEnv many;
    many.cfg.pubKey512.Set(modulus, sizeof modulus, 65537, 0x1001);
    auto crowd = MakePeers(many, many.cfg.EncryptNum + 1, OPT_ENCRYPT);
    many.Open();
    many.SelectAll();
    many.Command(IDOK);
    for (auto &p : crowd) {
        std::vector<Got> g = p->Drain(500);
        ASSERT_EQ(g.size(), 1u);
        EXPECT_EQ(g[0].command, 0x920u);
    }
}

// Many silent peers: the question stays within its buffer and still asks.
TEST_F(Sending, QuestionListIsBounded)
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
TEST_F(Sending, AttachmentsGoWithTheMessage)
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
