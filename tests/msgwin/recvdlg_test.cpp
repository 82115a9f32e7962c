// SPDX-License-Identifier: GPL-3.0-or-later
// The receive window, driven in-process: its head texts, the envelope, the
// password of a locked message, hiding while the read notice waits, the
// quotation of a reply and closing. What the message does beneath it
// (decryption, automatic reply, log, read notice) is tested in
// tests/core/incomingmessage_test.cpp.
// The sender is a scripted peer on loopback, so every test here runs only in
// a network namespace that has nothing but lo.
#include <gtest/gtest.h>

#include <QImage>

#include <QCoreApplication>
#include <QFileDialog>
#include <QDir>
#include <QPointer>
#include <QKeyEvent>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <unistd.h>
#include <string>
#include <vector>

#include "support/ownkeys.h"
#include "support/peer.h"
#include "config/cfg.h"
#include "config/logmng.h"
#include "core/inbox.h"
#include "core/incomingmessage.h"
#include "dialogs/passworddlg.h"
#include "framework/tmenu.h"
#include "crypto/msgcrypt.h"
#include "msgwin/recvdlg.h"
#include "platform/codepage.h"
#include "platform/knownkeys.h"
#include "platform/report.h"
#include "platform/regstore.h"
#include "protocol/msgmng.h"
#include "support/manualclock.h"
#include "support/nestedloops.h"
#include "support/testhome.h"
#include "dialogs/transferdlg.h"

using namespace recvwin;
using peertest::Got;
using peertest::Peer;

namespace {

// Controls hand out text in the local code page while the literals in these tests are UTF-8, so
// text read from a window passes through here before it is compared.
std::string Utf8(const std::string &local) { return ToUtf8(local); }

void Pump(int ms) { peertest::Pump(ms); }

// Stands in for the main window: records what the receive window posts.
class Hub : public TWin {
public:
    // One message as it arrived. The quote is a copy made on arrival, so a test can look at it
    // after the handler has returned without touching the packet behind lParam.
    struct Posted {
        UINT msg;
        WPARAM wParam;
        LPARAM lParam;
        std::string quote;  // 1145: the body of the packet handed over
    };
    // In order of arrival, oldest first. Nothing empties it during a test, so Count gives the
    // total since the fixture was set up.
    std::vector<Posted> posted;

    // The hub needs a window of its own, because the receive windows are given its handle as the
    // place to post to.
    Hub() { Create(nullptr, "hub", WS_OVERLAPPED); }
    // A command has no message number of its own here, so it is filed under WM_COMMAND with its id
    // in the wParam place.
    BOOL EvCommand(WORD, WORD id, LPARAM) override
    {
        posted.push_back({WM_COMMAND, id, 0, {}});
        return TRUE;
    }
    BOOL EvUserMessage(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        Posted p{msg, wParam, lParam, {}};
        // For this message lParam is the address of a Packet. Its text is copied while the handler
        // runs, since the tests look at it later, after pumping.
        if (msg == WM_OPEN_SEND) p.quote = reinterpret_cast<const Packet *>(intptr_t(lParam))->MsgBuf;
        posted.push_back(p);
        return TRUE;
    }
    int Count(UINT msg) const
    {
        int n = 0;
        for (const Posted &p : posted) n += p.msg == msg;
        return n;
    }
    // Searches from the newest entry back and gives null when no such message came. The pointer
    // leads into the vector, so it must not be kept across a Pump, which can add entries and move
    // them.
    const Posted *Last(UINT msg) const
    {
        for (auto it = posted.rbegin(); it != posted.rend(); ++it)
            if (it->msg == msg) return &*it;
        return nullptr;
    }
};

const uint32_t kSealedLockedFiles = CMD_SEND_MSG | OPT_SENDCHECK | OPT_SEALED | OPT_LOCKED | OPT_FILEATTACH;
// Two offered entries: a 5-byte file and a folder.
const std::string kTwoFiles = std::string("0:a.txt:05:5f5e1000:1:\x07") + "1:pics:00:5f5e1000:2:\x07";

class RecvDlgTest : public ::testing::Test {
protected:
    std::string store, logPath;
    std::unique_ptr<Cfg> cfg;
    std::unique_ptr<MsgMng> msgMng;
    std::unique_ptr<HostList> hosts;
    std::unique_ptr<LogMng> logMng;
    std::unique_ptr<Hub> hub;
    std::unique_ptr<Peer> peer;
    ManualClock clock;
    Inbox inbox;
    std::vector<std::unique_ptr<RecvDlg>> windows;
    std::vector<ReportCall> boxes;
    // Gives each message built by Make its own packet number. Notices carry that number as their
    // body, so a test can tell which message they belong to.
    int32_t nextNo = 5000;

    void SetUp() override
    {
        if (!peertest::OnlyLoopback()) GTEST_SKIP() << "needs a network namespace with lo alone";
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        store = TestHome() + "/recv-" + name + ".ini";
        logPath = TestHome() + "/recv-" + name + ".log";
        std::remove(store.c_str());
        std::remove(logPath.c_str());
        RegStoreSetPathForTest(store);
        cfg = std::make_unique<Cfg>(0, 2425);
        ASSERT_TRUE(cfg->Load());
        cfg->RetryMSec2 = 40;
        cfg->RetryMax = 2;
        cfg->RecvSavePos = 0;
        cfg->LogCheck = 1;
        CopyBounded(cfg->LogFile, logPath.c_str(), MAX_PATH_U);
        msgMng = std::make_unique<MsgMng>(0, 0, MsgMng::SEND_ONLY);
        ASSERT_TRUE(msgMng->IsAvailable());
        hosts = std::make_unique<HostList>(true, true, false);
        logMng = std::make_unique<LogMng>(cfg.get());
        hub = std::make_unique<Hub>();
        peer = std::make_unique<Peer>("bob", "PC9");
        SetReportHandler([this](const ReportCall &c) {
            boxes.push_back(c);
            return IDOK;
        });
    }
    void TearDown() override
    {
        SetReportHandler({});
        SetMenuChoiceForTest({});
        windows.clear();
        hub.reset();
        logMng.reset();
        hosts.reset();
        msgMng.reset();
        cfg.reset();
        RegStoreSetPathForTest("");
        std::remove(store.c_str());
        std::remove(logPath.c_str());
    }

    // The packet as the dispatcher gets it from the peer.
    std::unique_ptr<Packet> Message(int32_t no, uint32_t command, const std::string &body,
                                    const std::optional<std::string> &ext = std::nullopt,
                                    const Peer *from = nullptr)
    {
        return scripted::PacketFrom(from ? *from : *peer, no, command, body, ext);
    }
    RecvDlg *Make(uint32_t command, const std::string &body,
                  const std::optional<std::string> &ext = std::nullopt, int32_t *no = nullptr)
    {
        int32_t n = nextNo++;
        if (no) *no = n;
        return Window(Message(n, command, body, ext).get());
    }
    // The message of the packet and its window, as the main window makes them.
    RecvDlg *Window(const Packet *p)
    {
        auto message = std::make_unique<IncomingMessage>(msgMng.get(), p, hosts.get(), cfg.get(),
                                                         logMng.get(), &clock, &inbox);
        windows.push_back(std::make_unique<RecvDlg>(std::move(message), msgMng.get(), hosts.get(), cfg.get(),
                                                    hub->Handle()));
        return windows.back().get();
    }
    // Made and shown as the main window does for a message popped up at once.
    RecvDlg *Open(uint32_t command, const std::string &body,
                  const std::optional<std::string> &ext = std::nullopt, int32_t *no = nullptr)
    {
        RecvDlg *w = Make(command, body, ext, no);
        EXPECT_TRUE(w->Message().IsValid());
        EXPECT_TRUE(w->CreateModeless());
        w->Show(SW_SHOWNORMAL);
        Pump(10);
        return w;
    }
    std::string Text(RecvDlg *w, int id)
    {
        char buf[1024] = {};
        w->GetDlgItemText(id, buf, sizeof buf);
        return Utf8(buf);
    }
    bool Visible(RecvDlg *w, int id) { return IsWindowVisible(w->GetDlgItem(id)); }
    static void Press(TWin *w, int id)
    {
        w->SendMessage(WM_COMMAND, MAKEWPARAM(unsigned(id), BN_CLICKED), 0);
    }
    std::string LogText()
    {
        std::ifstream in(logPath);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Answers the password prompt that opening a locked envelope runs, once
    // its loop runs: each entry is typed and confirmed, a null entry cancels,
    // and a prompt still open at the end is cancelled.
    static void AnswerPasswordWith(nestedloops::Script &loops, std::vector<const char *> entries)
    {
        loops.Then([entries](QWidget *w) {
            auto *d = dynamic_cast<TDlg *>(FindWindowObject(w));
            if (!d || d->ResId() != passworddlg::PROMPT_DIALOG) {
                ADD_FAILURE() << "the password prompt was expected";
                nestedloops::Close(w);
                return;
            }
            for (const char *e : entries) {
                if (!e) break;
                d->SetDlgItemText(passworddlg::PROMPT_EDIT, e);
                Press(d, IDOK);
                if (!d->Handle() || !IsWindowVisible(d->Handle())) return;
            }
            Press(d, IDCANCEL);
        });
    }
};

// A listed sender whose nickname and group were cut at 49 bytes: the head
// shows them without a half character; the log keeps the bytes received.
TEST_F(RecvDlgTest, NamesCutAtTheirLimitShowWithoutAHalfCharacter)
{
    std::string nick, group;
    // Each character takes two bytes in the local code page, so 25 of them need 50. With room for
    // 49 before the closing zero, 24 whole characters and the first half of the 25th remain.
    for (int i = 0; i < 25; i++) nick += "名";
    for (int i = 0; i < 25; i++) group += "组";
    auto *h = new Host;
    // User name, host name, address and port are those of the peer, so that the window can match
    // the message to this entry and show its nickname and group.
    CopyBounded(h->hostSub.UserName, "bob", MAX_NAMEBUF);
    CopyBounded(h->hostSub.HostName, "PC9", MAX_NAMEBUF);
    h->hostSub.IPAddr = peertest::Loopback();
    h->hostSub.PortNo = peer->PortNo();
    CopyBounded(h->NickName, ToLocal(nick.c_str()).c_str(), MAX_NAMEBUF);
    CopyBounded(h->GroupName, ToLocal(group.c_str()).c_str(), MAX_NAMEBUF);
    // Makes sure the cut really fell inside a character; with an even length the test would prove
    // nothing.
    ASSERT_EQ(strlen(h->NickName), 49u);
    ASSERT_TRUE(hosts->AddHost(h));
    RecvDlg *w = Open(CMD_SEND_MSG, "hi");
    std::string from = Text(w, HEAD_FROM);
    // In UTF-8 the same characters take three bytes each, so the 24 whole ones are the first 72
    // bytes.
    const std::string shownNick = nick.substr(0, 24 * 3), shownGroup = group.substr(0, 24 * 3);
    // These three bytes are U+FFFD, the replacement character that a half character turns into on
    // conversion.
    EXPECT_EQ(from.find("\xEF\xBF\xBD"), std::string::npos) << from;
    // rfind with position 0 can match just at the start, so this asks whether the line begins with
    // the nickname.
    EXPECT_EQ(from.rfind(shownNick + " (", 0), 0u) << from;
    EXPECT_NE(from.find("(" + shownGroup + "/PC9)"), std::string::npos) << from;
    EXPECT_NE(LogText().find(shownNick + "\xEF\xBF\xBD"), std::string::npos) << "the log is not mended";
    // The test owns the host entry. The window goes first, then the entry leaves the list, and
    // only then is it deleted, so neither is left with a pointer to freed memory.
    windows.clear();
    hosts->DelHost(h);
    delete h;
}

// Looks at the window before the envelope is pressed: sender, time and caption are already filled
// in, and the envelope's own label tells of the files and the lock.
TEST_F(RecvDlgTest, SealedLockedMessageWithFilesShowsItsEnvelope)
{
    RecvDlg *w = Open(kSealedLockedFiles, "hello", kTwoFiles);
    EXPECT_EQ(Text(w, ENVELOPE), "打开信封 (&O) (文件) (上锁)");
    EXPECT_EQ(Text(w, HEAD_GROUP), "消息来自...");
    std::string from = Text(w, HEAD_FROM);
    EXPECT_NE(from.find("bob"), std::string::npos) << from;
    EXPECT_NE(from.find("PC9"), std::string::npos) << from;
    std::string when = Text(w, HEAD_TIME);
    EXPECT_EQ(when.rfind("时间: ", 0), 0u) << when;
    // Takes just the first ten characters of the current time text, which is the date. The clock
    // time may have moved on since the message was built.
    EXPECT_NE(when.find(TimeText() + 0, 0, 10), std::string::npos) << "today's date";
    char caption[200] = {};
    GetWindowText(w->Handle(), caption, sizeof caption);
    EXPECT_EQ(Utf8(caption), "收到消息");
    // Closed: no text, no quote box, no file row yet; both offered entries known.
    EXPECT_FALSE(w->IsOpened());
    EXPECT_TRUE(Visible(w, ENVELOPE));
    EXPECT_FALSE(Visible(w, EDIT));
    EXPECT_FALSE(Visible(w, QUOTE));
    EXPECT_FALSE(Visible(w, FILE_BUTTON));
    ASSERT_EQ(w->Files().Count(), 2);
    EXPECT_STREQ(w->Files().At(1)->Name(), "pics");
}

// The first row sets both the broadcast and the automatic reply option and expects the reply
// wording, so that option has precedence. The last row is the one that turns the reply button off.
TEST_F(RecvDlgTest, KindTextsAndReplyButton)
{
    struct Case {
        uint32_t options;
        const char *group;
        bool replyEnabled;
    };
    const Case cases[] = {
        {OPT_BROADCAST | OPT_AUTORET, "消息来自 (自动回复)...", true},
        {OPT_BROADCAST, "广播来自...", true},
        {OPT_MULTICAST, "组播来自...", true},
        {OPT_NOADDLIST, "消息来自...", false},
    };
    // Set before the windows are opened; under this setting the reply button carries the label
    // expected below in all four cases.
    cfg->AbnormalButton = 1;
    for (const Case &c : cases) {
        RecvDlg *w = Open(CMD_SEND_MSG | c.options, "text");
        EXPECT_EQ(Text(w, HEAD_GROUP), c.group);
        EXPECT_EQ(IsWindowEnabled(w->GetDlgItem(IDOK)) != 0, c.replyEnabled) << c.group;
        EXPECT_EQ(Text(w, IDOK), "还击");
        // Not sealed: open at once.
        EXPECT_TRUE(w->IsOpened());
        EXPECT_FALSE(Visible(w, ENVELOPE));
        EXPECT_TRUE(Visible(w, EDIT));
        EXPECT_EQ(Text(w, EDIT), "text");
    }
}

TEST_F(RecvDlgTest, OpeningTheEnvelopeShowsTheTextAndTellsTheSenderOnce)
{
    RecvDlg *w = Open(CMD_SEND_MSG | OPT_SEALED, "line one\nline two");
    Press(w, ENVELOPE);
    EXPECT_TRUE(w->IsOpened());
    EXPECT_TRUE(Visible(w, EDIT));
    EXPECT_FALSE(Visible(w, ENVELOPE));
    EXPECT_FALSE(IsWindowEnabled(w->GetDlgItem(ENVELOPE)));
    EXPECT_EQ(Text(w, EDIT), "line one\r\nline two");
    EXPECT_FALSE(w->WaitsForReadAck());
    EXPECT_EQ(peer->All(CMD_READ_MSG).size(), 1u);
    // Opening again does nothing.
    Press(w, ENVELOPE);
    EXPECT_EQ(peer->All(CMD_READ_MSG).size(), 1u);
}

// While the read notice waits for its answer, closing only hides the window;
// when the wait ends (here: the retries run out) the hidden window goes.
TEST_F(RecvDlgTest, ClosedWhileTheReadNoticeWaitsItHidesAndGoesWhenTheWaitEnds)
{
    RecvDlg *w = Open(CMD_SEND_MSG | OPT_SEALED | OPT_READCHECK, "x");
    Press(w, ENVELOPE);
    ASSERT_TRUE(w->WaitsForReadAck());
    // Closing while waiting only hides the window; showing it is refused.
    Press(w, IDCANCEL);
    EXPECT_FALSE(IsWindowVisible(w->Handle()));
    EXPECT_FALSE(w->Show(SW_SHOWNORMAL));
    clock.Advance(40 * 2 * 2);
    EXPECT_TRUE(w->WaitsForReadAck());
    Pump(10);
    EXPECT_EQ(hub->Count(WM_DELETE_RECV), 0);

    clock.Advance(40);
    EXPECT_FALSE(w->WaitsForReadAck());
    EXPECT_EQ(peer->All(CMD_READ_MSG).size(), 5u);
    Pump(20);
    ASSERT_EQ(hub->Count(WM_DELETE_RECV), 1);
    EXPECT_EQ(hub->Last(WM_DELETE_RECV)->lParam, LPARAM(intptr_t(static_cast<ListDlg *>(w))));
}

// An answered read notice leaves a shown window as it is; closing it then
// deletes it at once.
TEST_F(RecvDlgTest, AnsweredReadNoticeLeavesAShownWindowOpen)
{
    RecvDlg *w = Open(CMD_SEND_MSG | OPT_SEALED | OPT_READCHECK, "x");
    Press(w, ENVELOPE);
    std::optional<Got> first = peer->WaitMode(CMD_READ_MSG);
    ASSERT_TRUE(first);
    auto fromPeer = Message(1, CMD_ANSWER_READ_MSG, "");
    EXPECT_TRUE(inbox.ReadAckReceived(fromPeer.get(), first->no));
    EXPECT_FALSE(w->WaitsForReadAck());
    Pump(10);
    EXPECT_EQ(hub->Count(WM_DELETE_RECV), 0) << "the window is still shown";
    Press(w, IDCANCEL);
    Pump(10);
    EXPECT_EQ(hub->Count(WM_DELETE_RECV), 1);
}

TEST_F(RecvDlgTest, LockedMessageNeedsThePasswordAndIsLoggedOnlyWhenOpened)
{
    const char oldAbc[] = "\x1e\x1d\x1c";  // "abc" in the older stored form
    CopyBounded(cfg->PasswordStr, oldAbc, int(sizeof cfg->PasswordStr));
    cfg->PasswdLogCheck = 1;
    RecvDlg *w = Open(CMD_SEND_MSG | OPT_SEALED | OPT_LOCKED, "the secret plan");
    EXPECT_EQ(LogText().find("the secret plan"), std::string::npos) << "held back from the log";

    nestedloops::Script loops;
    AnswerPasswordWith(loops, {"nope", nullptr});
    Press(w, ENVELOPE);
    EXPECT_FALSE(w->IsOpened());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "密码验证失败!");
    EXPECT_TRUE(peer->All(CMD_READ_MSG, 100).empty());
    EXPECT_EQ(LogText().find("the secret plan"), std::string::npos);

    AnswerPasswordWith(loops, {"abc"});
    Press(w, ENVELOPE);
    EXPECT_TRUE(w->IsOpened());
    EXPECT_EQ(peer->All(CMD_READ_MSG, 200).size(), 1u);
    EXPECT_NE(LogText().find("the secret plan"), std::string::npos);
}

// Each press of the reply button hands the hub a packet, and the quotation is the body of that
// packet. It depends on the quote box, on the selection and on whether the envelope was opened.
TEST_F(RecvDlgTest, ReplyQuotesAsTheBoxAndSelectionSay)
{
    // Set before the window is opened, since a new window takes the state of its quote box from
    // here.
    cfg->QuoteCheck = 1;
    RecvDlg *w = Open(CMD_SEND_MSG, "line one\nline two");
    EXPECT_EQ(w->IsDlgButtonChecked(QUOTE), unsigned(BST_CHECKED));
    // The request is posted, so it has to be pumped before it can be read. The question mark
    // stands for a request that never came and fails the comparison without following a null
    // pointer.
    auto quoted = [&] {
        Pump(10);
        const Hub::Posted *p = hub->Last(WM_OPEN_SEND);
        EXPECT_NE(p, nullptr);
        if (p) {
            EXPECT_EQ(p->wParam, WPARAM(uintptr_t(w->Handle())));
        }
        return p ? p->quote : std::string("?");
    };
    w->SendDlgItemMessage(EDIT, EM_SETSEL, 0, 0);
    Press(w, IDOK);
    EXPECT_EQ(quoted(), "line one\r\nline two") << "no selection: the whole text";
    // The end offset is not included: bytes 5 to 7 of the first line are the word "one".
    w->SendDlgItemMessage(EDIT, EM_SETSEL, 5, 8);
    Press(w, IDOK);
    EXPECT_EQ(quoted(), "one") << "only the selection";
    // The first line has 8 bytes and its CR LF takes offsets 8 and 9, so the second line runs from
    // 10 up to 18.
    w->SendDlgItemMessage(EDIT, EM_SETSEL, 10, 18);
    Press(w, IDOK);
    EXPECT_EQ(quoted(), "line two") << "offsets count CR LF as two bytes";
    w->CheckDlgButton(QUOTE, BST_UNCHECKED);
    Press(w, IDOK);
    EXPECT_EQ(quoted(), "");
    EXPECT_STREQ(w->GetPacket().MsgBuf, "line one\r\nline two") << "the message keeps its text";

    RecvDlg *sealed = Open(CMD_SEND_MSG | OPT_SEALED, "unseen");
    Press(sealed, IDOK);
    Pump(10);
    EXPECT_EQ(hub->Last(WM_OPEN_SEND)->quote, "") << "an unopened envelope quotes nothing";
    EXPECT_EQ(hub->Last(WM_OPEN_SEND)->wParam, WPARAM(uintptr_t(sealed->Handle())));
}

// While Esc is down in the text field a close command does nothing; after the key is released the
// same command closes the window.
TEST_F(RecvDlgTest, CloseIsIgnoredWhileEscIsHeld)
{
    RecvDlg *w = Open(CMD_SEND_MSG, "text");
    QWidget *edit = w->GetDlgItem(EDIT);
    edit->setFocus();
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Sent straight to the control and not queued, so the key counts as held before the close
    // command follows.
    QCoreApplication::sendEvent(edit, &down);
    Press(w, IDCANCEL);
    Pump(20);
    EXPECT_EQ(hub->Count(WM_DELETE_RECV), 0);
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(edit, &up);
    Press(w, IDCANCEL);
    Pump(20);
    ASSERT_EQ(hub->Count(WM_DELETE_RECV), 1);
    EXPECT_EQ(hub->Last(WM_DELETE_RECV)->lParam, LPARAM(intptr_t(static_cast<ListDlg *>(w))));
}

// Quitting deletes every receive window, also one whose save dialog is open:
// the dialog ends without touching the window or its list again.
TEST_F(RecvDlgTest, DeletingTheWindowEndsItsOpenSaveDialog)
{
    RecvDlg *w = Open(CMD_SEND_MSG | OPT_FILEATTACH, "files", kTwoFiles);
    auto saveDialog = [] {
        for (int i = 0; i < WindowTableCount(); i++)
            if (auto *d = dynamic_cast<SaveFileDlg *>(WindowTableAt(i)); d && d->PlatformDialog()) return d;
        return static_cast<SaveFileDlg *>(nullptr);
    };
    bool deleted = false;
    QPointer<QDialog> platform, leftOpen;
    QTimer rescue;  // dies with the test
    rescue.setSingleShot(true);
    // Still running after the deletion: end it so the test can report.
    QObject::connect(&rescue, &QTimer::timeout, [&] {
        if (platform && platform->isVisible()) {
            leftOpen = platform;
            platform->reject();
        }
    });
    nestedloops::Script loops;
    loops.Then([&](QWidget *loop) {
        SaveFileDlg *d = saveDialog();
        ASSERT_TRUE(d && d->PlatformDialog() == loop) << "the save dialog's loop";
        platform = d->PlatformDialog();
        windows.clear();
        deleted = true;
        rescue.start(500);
    });
    Press(w, FILE_BUTTON);
    ASSERT_TRUE(deleted);
    EXPECT_TRUE(leftOpen.isNull()) << "the save dialog outlived its window";
    Pump(20);
    EXPECT_EQ(saveDialog(), nullptr);
    EXPECT_EQ(inbox.Count(), 0) << "the message went with its window";
}

// Compares an opened message without files to one with files, then resizes the latter and follows
// the stored growth into another window.
TEST_F(RecvDlgTest, OpenedFileRowAndLayout)
{
    RecvDlg *plain = Open(CMD_SEND_MSG | OPT_SEALED, "no files");
    RecvDlg *files = Open(CMD_SEND_MSG | OPT_SEALED | OPT_FILEATTACH, "with files", kTwoFiles);
    Press(plain, ENVELOPE);
    Press(files, ENVELOPE);
    QRect button = files->GetDlgItem(FILE_BUTTON)->geometry();
    // Without a file row the text takes its place.
    EXPECT_EQ(plain->GetDlgItem(EDIT)->geometry().top(), plain->GetDlgItem(FILE_BUTTON)->geometry().top());
    EXPECT_FALSE(Visible(plain, FILE_BUTTON));
    EXPECT_TRUE(Visible(files, FILE_BUTTON));
    EXPECT_TRUE(IsWindowEnabled(files->GetDlgItem(FILE_BUTTON)));
    EXPECT_EQ(Text(files, FILE_BUTTON), "a.txt pics ");
    EXPECT_GT(files->GetDlgItem(EDIT)->geometry().top(), button.bottom());

    // Growth: the text takes it all, the buttons share it.
    QRect edit = files->GetDlgItem(EDIT)->geometry(), reply = files->GetDlgItem(IDOK)->geometry();
    RECT rc;
    files->GetWindowRect(&rc);
    files->MoveWindow(rc.left, rc.top, rc.right - rc.left + 40, rc.bottom - rc.top + 30);
    Pump(20);
    QRect edit2 = files->GetDlgItem(EDIT)->geometry(), reply2 = files->GetDlgItem(IDOK)->geometry();
    EXPECT_EQ(edit2.width(), edit.width() + 40);
    EXPECT_EQ(edit2.height(), edit.height() + 30);
    // The buttons share the extra width: the reply button moves right by 20 of the 40, and down by
    // the full 30.
    EXPECT_EQ(reply2.left(), reply.left() + 20);
    EXPECT_EQ(reply2.top(), reply.top() + 30);
    EXPECT_EQ(files->GetDlgItem(FILE_BUTTON)->geometry().width(), button.width() + 40);

    // The stored growth sizes the next window.
    Press(files, CMD_SAVE_SIZE);
    EXPECT_EQ(cfg->RecvXdiff, 40);
    EXPECT_EQ(cfg->RecvYdiff, 30);
    RecvDlg *next = Open(CMD_SEND_MSG, "next");
    EXPECT_EQ(next->Handle()->width(), files->Handle()->width());
    EXPECT_EQ(next->Handle()->height(), files->Handle()->height());
    // Back to the template size, for this window only.
    Press(files, CMD_RESTORE_SIZE);
    Pump(20);
    EXPECT_EQ(files->GetDlgItem(EDIT)->geometry(), edit);
    EXPECT_EQ(cfg->RecvXdiff, 40);
}

TEST_F(RecvDlgTest, ContextMenuTogglesTheFixedPosition)
{
    RecvDlg *w = Open(CMD_SEND_MSG, "text");
    RECT rc;
    w->GetWindowRect(&rc);
    int items = 0;
    bool checked = true;
    SetMenuChoiceForTest([&](HMENU menu) {
        items = GetMenuItemCount(menu);
        checked = GetMenuState(menu, CMD_FIXED_POS, MF_BYCOMMAND) & MF_CHECKED;
        return UINT(CMD_FIXED_POS);
    });
    w->SendMessage(WM_CONTEXTMENU, WPARAM(uintptr_t(w->Handle())), MAKELPARAM(10, 10));
    Pump(10);
    EXPECT_EQ(items, 5) << "fonts, window size, fixed position, a rule, the fingerprints";
    EXPECT_FALSE(checked);
    EXPECT_EQ(cfg->RecvSavePos, 1);
    EXPECT_EQ(cfg->RecvXpos, rc.left);
    EXPECT_EQ(cfg->RecvYpos, rc.top);
    {
        Cfg saved(0, 2425);
        ASSERT_TRUE(saved.Load());
        EXPECT_EQ(saved.RecvSavePos, 1);
    }
    w->SendMessage(WM_CONTEXTMENU, WPARAM(uintptr_t(w->Handle())), MAKELPARAM(10, 10));
    Pump(10);
    EXPECT_TRUE(checked);
    EXPECT_EQ(cfg->RecvSavePos, 0);
}

// A body encrypted for one of the own keys is shown in plain; the caption
// tells the cipher (" +" Blowfish, " -" RC2).
TEST_F(RecvDlgTest, EncryptedBodyIsShownAndTheCaptionNamesTheCipher)
{
    ASSERT_TRUE(ownkeys::Make(cfg.get()));
    struct Case {
        const PubKey *key;
        int capa;
        const char *suffix;
    };
    const Case cases[] = {{&cfg->pubKey1024, int(CAP_PAIR1024), " +"},
                          {&cfg->pubKey512, int(CAP_PAIR512), " -"}};
    for (const Case &c : cases) {
        Host me;
        ASSERT_TRUE(me.pubKey.Set(c.key->Key(), c.key->KeyLen(), c.key->Exponent(), c.capa));
        std::vector<char> body(MAX_UDPBUF, 0);
        ASSERT_TRUE(EncryptBody(cfg.get(), &me, "meet at noon\r\nbring it", body.data()));
        RecvDlg *w = Open(CMD_SEND_MSG | OPT_ENCRYPT, body.data());
        ASSERT_TRUE(w->Message().IsValid());
        EXPECT_EQ(Text(w, EDIT), "meet at noon\r\nbring it");
        char caption[200] = {};
        GetWindowText(w->Handle(), caption, sizeof caption);
        EXPECT_EQ(Utf8(caption), std::string("收到消息") + c.suffix);
    }
    ownkeys::Drop(cfg.get());
}

// A peer whose key changed since its first key was stored: its encrypted
// messages carry a warning in the head, its plain ones and other peers' not.
TEST_F(RecvDlgTest, EncryptedMessageUnderAChangedKeyWarnsInTheHead)
{
    ASSERT_TRUE(ownkeys::Make(cfg.get()));
    const std::string dir = MakeScratchDir("recvtrust");
    ASSERT_FALSE(dir.empty());
    KnownKeys known(dir + "/known-peers");
    ASSERT_EQ(known.Load(), KnownKeys::LoadResult::Ok);
    cfg->knownKeys = &known;
    const unsigned char first[] = {1, 2, 3}, second[] = {4, 5, 6};
    known.Check("bob", "PC9", ModulusFingerprint(first, 3), 1);
    Host me;
    ASSERT_TRUE(me.pubKey.Set(cfg->pubKey1024.Key(), cfg->pubKey1024.KeyLen(), cfg->pubKey1024.Exponent(),
                              int(CAP_PAIR1024)));
    std::vector<char> body(MAX_UDPBUF, 0);
    ASSERT_TRUE(EncryptBody(cfg.get(), &me, "hello", body.data()));
    const std::string warning = "注意: 对方的密钥已改变, 请核对指纹! ";

    EXPECT_EQ(Text(Open(CMD_SEND_MSG | OPT_ENCRYPT, body.data()), HEAD_GROUP), "消息来自...") << "same key";
    known.Check("bob", "PC9", ModulusFingerprint(second, 3), 2);
    RecvDlg *w = Open(CMD_SEND_MSG | OPT_ENCRYPT, body.data());
    EXPECT_EQ(Text(w, HEAD_GROUP), warning + "消息来自...");
    EXPECT_EQ(Text(w, EDIT), "hello");
    EXPECT_EQ(Text(Open(CMD_SEND_MSG, "plain"), HEAD_GROUP), "消息来自...") << "not encrypted";
    if (const char *shots = getenv("BREMO_SHOT_DIR"); shots && *shots) {
        Pump(50);
        EXPECT_TRUE(w->Handle()->grab().save(QDir(shots).filePath("recv_changed_key.png")));
    }
    windows.clear();
    cfg->knownKeys = nullptr;
    ownkeys::Drop(cfg.get());
    RemoveScratchDir(dir);
}

// The sender line keeps its distance from the frame around it: the frame's
// top line runs through the middle of the title, above the line's text.
TEST_F(RecvDlgTest, SenderLineClearOfItsFrame)
{
    Peer sender(ToLocal("张三"), "dev-pc");
    auto p = Message(nextNo++, CMD_SEND_MSG, "hi", "", &sender);
    RecvDlg *w = Window(p.get());
    ASSERT_TRUE(w->CreateModeless());
    w->Show(SW_SHOWNORMAL);
    Pump(50);
    QWidget *box = w->GetDlgItem(HEAD_GROUP), *from = w->GetDlgItem(HEAD_FROM);
    ASSERT_TRUE(box && from);
    QImage img = box->grab().toImage();
    // Right of the title: the first row that differs from the window colour.
    const QRgb back = box->palette().color(QPalette::Window).rgb();
    const int x = img.width() - 6;
    int line = -1;
    for (int y = 0; y < img.height() && line < 0; y++)
        if (img.pixel(x, y) != back) line = y;
    ASSERT_GE(line, 0) << "no frame drawn";
    const int textTop =
        from->geometry().top() - box->geometry().top() + (from->height() - from->fontMetrics().height()) / 2;
    EXPECT_LE(line, box->fontMetrics().height() / 2 + 1);
    EXPECT_GE(textTop - line, 3) << "the sender line touches the frame";
}

// Pictures of a sealed window before and after opening, for a person to
// look at: written only when BREMO_SHOT_DIR names a folder.
TEST_F(RecvDlgTest, ShotsOfASealedWindow)
{
    const char *dir = getenv("BREMO_SHOT_DIR");
    if (!dir || !*dir) GTEST_SKIP() << "BREMO_SHOT_DIR not set";
    Peer sender(ToLocal("张三"), "dev-pc");
    int32_t no = nextNo++;
    std::string body = ToLocal("晚上七点在三楼会议室开会,\n请带上上周的测试报告.\n附件是议程和数据.");
    auto p = Message(no, CMD_SEND_MSG | OPT_SEALED | OPT_FILEATTACH | OPT_READCHECK, body,
                     std::string("0:") + ToLocal("议程.txt") + ":01a2:5f5e1000:1:\x07" +
                         "1:data:00:5f5e1000:2:\x07",
                     &sender);
    RecvDlg *w = Window(p.get());
    ASSERT_TRUE(w->CreateModeless());
    w->Show(SW_SHOWNORMAL);
    auto save = [&](const char *name) {
        Pump(50);
        QPixmap shot = w->Handle()->grab();
        ASSERT_FALSE(shot.isNull());
        EXPECT_TRUE(shot.save(QDir(dir).filePath(name)));
    };
    save("recv_sealed.png");
    Press(w, ENVELOPE);
    save("recv_opened.png");
}

}  // namespace
