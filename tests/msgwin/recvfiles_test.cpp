// SPDX-License-Identifier: GPL-3.0-or-later
// The receive window fetches its file entries from a scripted sender on
// loopback, so these tests run only in a network namespace that has nothing
// but lo.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <poll.h>
#include <random>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "config/cfg.h"
#include "framework/tapp.h"
#include "msgwin/recvdlg.h"
#include "platform/asyncsel.h"
#include "platform/codepage.h"
#include "platform/report.h"
#include "platform/regstore.h"
#include "protocol/msgmng.h"
#include "transfer/filerecv.h"
#include "dialogs/resultdlg.h"
#include "dialogs/transferdlg.h"
#include "support/loopback.h"
#include "support/manualclock.h"
#include "support/openedurls.h"
#include "support/pump.h"
#include "support/testhome.h"
#include "support/transferfiles.h"
#include "support/wire.h"

namespace fs = std::filesystem;

namespace {

using namespace transferfiles;

// ---------------------------------------------------------------------------
// The receive window against a scripted sender.

struct Request {
    // The request as received, for checks on its exact form; the fields below are split from it
    // and stay 0 when it was too short.
    std::string raw;
    uint32_t command = 0;
    unsigned packetNo = 0, fileId = 0;
    uint64_t offset = 0;
};

// Serves one scripted connection after another on 127.0.0.1.
class ScriptedSender {
public:
    using Serve = std::function<void(int fd, const Request &req, ScriptedSender &self)>;

    explicit ScriptedSender(std::vector<Serve> script) : script_(std::move(script))
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in the address is 0, so the system picks a free one; getsockname below finds
        // out which.
        bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(fd_, 5);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
        // Kept in network byte order, as it is copied into the sender address of a packet without
        // a swap.
        port_ = a.sin_port;
        // Started last, when the socket listens and all members exist, because the loop uses them
        // at once.
        thread_ = std::thread([this] { Loop(); });
    }
    ~ScriptedSender()
    {
        // The thread has to be joined before the socket is closed, since it still polls it. The
        // join relies on scripts returning soon after stop_ is set, which is why those that wait
        // do so through Wait.
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    int32_t PortNo() const { return port_; }
    // Returns a copy made under the lock, as the sender's thread may be adding a request
    // meanwhile.
    std::vector<Request> Requests()
    {
        std::lock_guard<std::mutex> g(lock_);
        return requests_;
    }
    // Waits ms or until the sender stops; false when it stopped.
    bool Wait(int ms)
    {
        for (int i = 0; i < ms && !stop_; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return !stop_;
    }
    // Lets the test tell a waiting script to go on; atomic because it is set in one thread and
    // read in the other.
    std::atomic<bool> release{false};

private:
    void Loop()
    {
        // The index moves on when a script is used and not on an idle pass, so the n-th connection
        // gets the n-th script however long it takes to come.
        for (size_t next = 0; !stop_;) {
            pollfd p{fd_, POLLIN, 0};
            // The short timeout lets the loop notice within about 10 ms that it should stop.
            if (poll(&p, 1, 10) <= 0) continue;
            int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            Request req = ReadRequest(c);
            {
                std::lock_guard<std::mutex> g(lock_);
                // Recorded before the script runs, so a test can see the request while its data is
                // still on the way.
                requests_.push_back(req);
            }
            // A connection beyond the script is accepted, recorded and closed without data.
            if (next < script_.size()) script_[next++](c, req, *this);
            close(c);
        }
    }
    static Request ReadRequest(int c)
    {
        Request r;
        char buf[300];
        pollfd p{c, POLLIN, 0};
        // A client that sends nothing for two seconds leaves an empty request, which is recorded
        // like the others.
        if (poll(&p, 1, 2000) <= 0) return r;
        ssize_t n = recv(c, buf, sizeof buf - 1, 0);
        if (n <= 0) return r;
        r.raw.assign(buf, size_t(n));
        std::vector<std::string> f;
        std::stringstream ss(r.raw);
        for (std::string part; std::getline(ss, part, ':');) f.push_back(part);
        // The command is decimal, the numbers after it are hexadecimal. A folder request ends
        // after seven fields, so its offset stays 0; the eighth is there for a file.
        if (f.size() >= 7) {
            r.command = uint32_t(std::stoul(f[4]));
            r.packetNo = unsigned(std::stoul(f[5], nullptr, 16));
            r.fileId = unsigned(std::stoul(f[6], nullptr, 16));
            if (f.size() >= 8) r.offset = std::stoull(f[7], nullptr, 16);
        }
        return r;
    }

    int fd_ = -1;
    int32_t port_ = 0;
    std::vector<Serve> script_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex lock_;
    std::vector<Request> requests_;
};

// MSG_NOSIGNAL turns writing to a receiver that has gone into an error; otherwise SIGPIPE would
// end the whole test program.
void SendAll(int fd, const std::string &data) { send(fd, data.data(), data.size(), MSG_NOSIGNAL); }

// The receiver has closed its end.
bool PeerGone(int fd)
{
    // Asks without waiting. The one byte is peeked at, so waiting data stays unread and counts as
    // still connected, while end of stream or an error counts as gone.
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    char c;
    return poll(&p, 1, 0) > 0 && recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

// What a result dialog showed and how it was answered.
struct ResultSeen {
    // Stays 0 until a dialog has been seen and answered; the tests wait for it to change.
    int resId = 0;
    std::string text;
    bool openFileEnabled = false;
};

// Searches the window table, since the dialog is made deep inside the receive window. A hidden one
// is passed over.
TransferResultDlg *OpenResultDialog()
{
    for (int i = 0; i < WindowTableCount(); i++) {
        auto *d = dynamic_cast<TransferResultDlg *>(WindowTableAt(i));
        if (d && d->Handle() && IsWindowVisible(d->Handle())) return d;
    }
    return nullptr;
}

// Can return a dialog that has its platform part but is not on screen yet, so ConfirmSaveDialog
// checks visibility as well.
SaveFileDlg *OpenSaveDialog()
{
    for (int i = 0; i < WindowTableCount(); i++)
        if (auto *d = dynamic_cast<SaveFileDlg *>(WindowTableAt(i)); d && d->PlatformDialog()) return d;
    return nullptr;
}

// Sends the click and waits for its handler. Anything that must answer a dialog opened by it has
// to be set up beforehand with When or one of the helpers built on it.
void Press(TWin *w, int id) { w->SendMessage(WM_COMMAND, MAKEWPARAM(unsigned(id), BN_CLICKED), 0); }

// Pollers that have done their work delete themselves; the guarded pointers then read as null.
std::vector<QPointer<QTimer>> g_pollers;

// Ends the pollers a test left waiting.
void StopPollers()
{
    // Deleting a null pointer does nothing, so finished pollers need no check.
    for (auto &t : g_pollers) delete t.data();
    g_pollers.clear();
}

// Polls from whatever loop runs until cond(); then runs fn once.
void When(std::function<bool()> cond, std::function<void()> fn)
{
    // A timer and not a loop, so that it also fires inside the modal dialogs that a press on a
    // button runs. It keeps copies of both functions, but locals they refer to must outlive it.
    auto *timer = new QTimer;
    g_pollers.push_back(timer);
    timer->setInterval(3);
    QObject::connect(timer, &QTimer::timeout, [timer, cond, fn] {
        if (!cond()) return;
        // Stopped before fn runs, because fn may pump events itself and would otherwise be entered
        // again. The timer is in the middle of its own signal, so it is deleted later and not
        // here.
        timer->stop();
        timer->deleteLater();
        fn();
    });
    timer->start();
}

// The next save dialog is confirmed as it proposes, with every entry chosen
// when all is set.
void ConfirmSaveDialog(bool all = true)
{
    When([] { return OpenSaveDialog() && OpenSaveDialog()->PlatformDialog()->isVisible(); },
         [all] {
             SaveFileDlg *d = OpenSaveDialog();
             if (all) qobject_cast<QAbstractButton *>(d->GetDlgItem(IDC_SAVE_ALL))->click();
             // Accepts whatever folder is proposed; SetUp makes that the test's own folder.
             static_cast<QDialog *>(d->PlatformDialog())->accept();
         });
}

void SaveShot(QWidget *w, const char *name)
{
    const char *dir = getenv("BREMO_SHOT_DIR");
    if (!dir || !*dir) return;
    Pump(30);
    EXPECT_TRUE(w->grab().save(QDir(dir).filePath(name)));
}

// The next result dialog is recorded and answered.
void AnswerResult(ResultSeen *seen, int answer, const char *shot = nullptr)
{
    // Several of these can be waiting at once, so a second one is set up after the first has
    // answered, or both would go for the same dialog.
    When([] { return OpenResultDialog() != nullptr; },
         [seen, answer, shot] {
             TransferResultDlg *d = OpenResultDialog();
             ResultSeen got;
             got.resId = int(d->ResId());
             char buf[1024] = {};
             d->GetDlgItemText(IDC_RESULT_TEXT, buf, sizeof buf);
             got.text = ToUtf8(buf);
             HWND open = d->GetDlgItem(IDC_RESULT_OPEN_FILE);
             // The failure dialog may lack this button, and a missing button counts as disabled.
             got.openFileEnabled = open && IsWindowEnabled(open);
             if (shot) SaveShot(d->Handle(), shot);
             Press(d, answer);
             *seen = got;  // only now: whoever waits for it finds this dialog gone
         });
}

class RecvFilesTest : public ::testing::Test {
protected:
    std::string store;
    fs::path save;
    std::unique_ptr<Cfg> cfg;
    std::unique_ptr<MsgMng> msgMng;
    std::unique_ptr<HostList> hosts;
    std::unique_ptr<TWin> hub;
    ManualClock clock;
    std::vector<std::unique_ptr<RecvDlg>> windows;
    std::vector<ReportCall> boxes;
    std::function<int(const ReportCall &)> answer = [](const ReportCall &) { return IDOK; };
    int32_t nextNo = 7000;

    void SetUp() override
    {
        if (!loopback::OnlyLoopback()) GTEST_SKIP() << "needs a network namespace with lo alone";
        store = (TempDir("recvfiles-store") / "registry.ini").string();
        RegStoreSetPathForTest(store);
        cfg = std::make_unique<Cfg>(0, 2425);
        ASSERT_TRUE(cfg->Load());
        cfg->RecvSavePos = 0;
        save = TempDir("recvfiles-save");
        CopyBounded(cfg->lastSave, save.c_str(), MAX_PATH_U);
        msgMng = std::make_unique<MsgMng>(0, 0, MsgMng::SEND_ONLY);
        ASSERT_TRUE(msgMng->IsAvailable());
        hosts = std::make_unique<HostList>(true, true, false);
        hub = std::make_unique<TWin>();
        hub->Create(nullptr, "hub", WS_OVERLAPPED);
        SetReportHandler([this](const ReportCall &c) {
            boxes.push_back(c);
            return answer(c);
        });
        SetRecvWorkerPacing(20, 120);
    }
    void TearDown() override
    {
        StopPollers();
        SetReportHandler({});
        SetRecvWorkerPacing(1000, 120);
        windows.clear();
        hub.reset();
        hosts.reset();
        msgMng.reset();
        cfg.reset();
        RegStoreSetPathForTest("");
    }

    // A message from the scripted sender offering descriptor.
    RecvDlg *Offer(const ScriptedSender &from, const std::string &descriptor, int32_t *no = nullptr)
    {
        int32_t n = nextNo++;
        if (no) *no = n;
        std::string wire = wire::Wire(n, "bob", "PC9", CMD_SEND_MSG | OPT_FILEATTACH, "files", descriptor);
        auto buf = std::make_unique<RecvBuf>();
        memcpy(buf->msgBuf, wire.data(), wire.size());
        buf->msgBuf[wire.size()] = 0;
        buf->size = int32_t(wire.size());
        buf->addr.sin_family = AF_INET;
        buf->addr.sin_addr.s_addr = loopback::Loopback();
        buf->addr.sin_port = uint16_t(from.PortNo());
        auto p = std::make_unique<Packet>();
        EXPECT_TRUE(ParsePacket(buf.get(), p.get()));
        auto message = std::make_unique<IncomingMessage>(msgMng.get(), p.get(), hosts.get(), cfg.get(),
                                                         nullptr, &clock, nullptr);
        windows.push_back(std::make_unique<RecvDlg>(std::move(message), msgMng.get(), hosts.get(), cfg.get(),
                                                    hub->Handle()));
        RecvDlg *w = windows.back().get();
        EXPECT_TRUE(w->CreateModeless());
        w->Show(SW_SHOWNORMAL);
        Pump(10);
        return w;
    }
    std::string ButtonText(RecvDlg *w)
    {
        char buf[1024] = {};
        w->GetDlgItemText(recvwin::FILE_BUTTON, buf, sizeof buf);
        return ToUtf8(buf);
    }
    static bool Running(RecvDlg *w) { return w->FileTransfer() && w->FileTransfer()->Running(); }
    std::vector<std::string> Captions() const
    {
        std::vector<std::string> out;
        for (auto &b : boxes) out.push_back(b.caption + ": " + b.text);
        return out;
    }
};

// Builds the attachment text as a sender writes it, with size and time in hexadecimal. An entry
// {3, "data.bin", 300000, 1600000000, ...} begins as 3:data.bin:0493e0:5f5e1000: and then comes
// the kind.
std::string
Descriptor(std::initializer_list<std::tuple<int, const char *, uint64_t, int32_t, uint32_t>> entries)
{
    std::string s;
    for (auto &[id, name, size, time, attrs] : entries) {
        // Names must be short enough for the whole entry to fit, since snprintf cuts what goes
        // beyond the buffer.
        char buf[400];
        snprintf(buf, sizeof buf, "%d:%s:0%llx:%x:%x:\x07", id, name, static_cast<unsigned long long>(size),
                 unsigned(time), attrs);
        s += buf;
    }
    return s;
}

// Cut off part-way, the file keeps what came and Retry asks for the rest.
TEST_F(RecvFilesTest, CutTransferFailsKeepsThePartAndRetryCompletesIt)
{
    const std::string data = Bytes(300000, 4);
    const size_t cut = 150000;
    // The scripts use data and cut by reference from the sender's thread. Both are declared
    // earlier and so outlive the sender, whose destructor joins that thread.
    ScriptedSender sender({
        [&](int fd, const Request &, ScriptedSender &) { SendAll(fd, data.substr(0, cut)); },
        [&](int fd, const Request &r, ScriptedSender &) { SendAll(fd, data.substr(size_t(r.offset))); },
    });
    int32_t no = 0;
    RecvDlg *w = Offer(sender, Descriptor({{3, "data.bin", data.size(), 1600000000, KIND_FILE}}), &no);

    ResultSeen failed, done;
    size_t sizeAtFailure = 0;
    ConfirmSaveDialog(false);
    AnswerResult(&failed, IDRETRY, "h17-result-failed.png");
    // Sets up the second round once the first failure has been answered. Arming it at the start
    // would let two pollers compete for the first result dialog.
    When([&] { return failed.resId != 0; },
         [&] {
             // Measured before the second save dialog can be confirmed, so no byte of the retry is
             // in it.
             sizeAtFailure = size_t(fs::file_size(save / "data.bin"));
             ConfirmSaveDialog(false);  // Retry opens the save dialog again
             AnswerResult(&done, IDCANCEL, "h17-result-done.png");  // Esc after a success closes
         });
    Press(w, recvwin::FILE_BUTTON);
    // Waits for the last answer and for the worker to finish; the file and the entry list are
    // settled after both.
    ASSERT_TRUE(PumpUntil([&] { return done.resId != 0 && !Running(w); }, 10000)) << failed.text;

    EXPECT_EQ(failed.resId, RESULT_FAILED_DIALOG);
    EXPECT_EQ(sizeAtFailure, cut);
    EXPECT_EQ(done.resId, RESULT_DONE_DIALOG);
    EXPECT_TRUE(done.openFileEnabled);
    EXPECT_NE(done.text.find(" 秒   data.bin"), std::string::npos) << done.text;
    EXPECT_TRUE(ReadAll(save / "data.bin") == data);
    // The time stamp comes from the descriptor, not from the moment of saving.
    EXPECT_EQ(MTime(save / "data.bin"), 1600000000);

    auto requests = sender.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].command, CMD_GET_FILE_DATA);
    EXPECT_EQ(requests[0].packetNo, unsigned(no));
    EXPECT_EQ(requests[0].fileId, 3u);
    EXPECT_EQ(requests[0].offset, 0u);
    EXPECT_EQ(requests[0].raw.back(), ':') << "sent without its terminating zero";
    // The retry starts at the 150000 bytes already on disk, and the second script sent exactly the
    // rest.
    EXPECT_EQ(requests[1].offset, cut);
    // The overwrite question came before the second try; the entry is done.
    ASSERT_EQ(boxes.size(), 1u) << ::testing::PrintToString(Captions());
    EXPECT_EQ(boxes[0].text, "文件已经存在!\r\n是否覆盖?");
    EXPECT_TRUE(w->Files().IsEmpty()) << "closed, the entry is done";
    EXPECT_FALSE(IsWindowVisible(w->GetDlgItem(recvwin::FILE_BUTTON)));
}

// Three entries over three connections, one result at the end with the
// totals of all three; each leaves the list once it succeeded.
TEST_F(RecvFilesTest, ChosenEntriesFollowEachOtherWithOneResult)
{
    const std::string a = Bytes(200000, 5);
    RecvDlg *w = nullptr;
    // A folder travels as one stream: its header, the header of p1 with its three bytes, then the
    // mark that closes the folder.
    auto folderStream = Entry("pics", 0, KIND_DIR) + Entry("p1", 3, KIND_FILE) + "abc" + End();
    ScriptedSender sender({
        [&](int fd, const Request &, ScriptedSender &) { SendAll(fd, a); },
        // the empty file: its request, and no data
        [&](int, const Request &, ScriptedSender &) {},
        [&](int fd, const Request &, ScriptedSender &) { SendAll(fd, folderStream); },
    });
    w = Offer(sender,
              Descriptor({{0, "a.bin", a.size(), 1600000000, KIND_FILE},
                          {1, "empty.txt", 0, 1600000000, KIND_FILE | ATTR_READONLY},
                          {2, "pics", 0, 1600000000, KIND_DIR}}));
    ResultSeen seen;
    // Has to exist before the result is answered, since it catches the folder address that the
    // answer opens.
    OpenedUrls opened;
    ConfirmSaveDialog(true);
    AnswerResult(&seen, IDC_RESULT_OPEN_FOLDER);
    Press(w, recvwin::FILE_BUTTON);
    ASSERT_TRUE(PumpUntil([&] { return seen.resId != 0 && !Running(w); }, 10000));

    EXPECT_EQ(seen.resId, RESULT_DONE_DIALOG);
    EXPECT_FALSE(seen.openFileEnabled) << "several files: nothing single to open";
    // The total is 200000 + 0 + 3 = 200003 bytes, about 195.3 KB, shown rounded up.
    EXPECT_NE(seen.text.find("总计: 196KB"), std::string::npos) << seen.text;
    EXPECT_NE(seen.text.find(" 秒   3 个文件"), std::string::npos) << seen.text;
    auto requests = sender.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].command, CMD_GET_FILE_DATA);
    EXPECT_EQ(requests[1].command, CMD_GET_FILE_DATA);
    EXPECT_EQ(requests[2].command, CMD_GET_DIR_FILES);
    EXPECT_EQ(requests[2].fileId, 2u);
    // Seven colons close seven fields; a file request has the offset as an eighth.
    EXPECT_EQ(std::count(requests[2].raw.begin(), requests[2].raw.end(), ':'), 7) << "no offset for a folder";
    EXPECT_TRUE(ReadAll(save / "a.bin") == a);
    EXPECT_EQ(fs::file_size(save / "empty.txt"), 0u);
    EXPECT_TRUE(ReadOnly(save / "empty.txt"));
    EXPECT_EQ(ReadAll(save / "pics" / "p1"), "abc");
    EXPECT_TRUE(w->Files().IsEmpty());
    // Several connections: the folder they went into.
    ASSERT_EQ(opened.urls.size(), 1u);
    EXPECT_EQ(opened.urls[0].toLocalFile().toStdString(), save.string());
    EXPECT_TRUE(boxes.empty()) << ::testing::PrintToString(Captions());
}

// The question stops the worker while it is open: Cancel lets the entry go
// on, OK ends it without a result and keeps the entry.
TEST_F(RecvFilesTest, StopQuestionPausesAndOkStopsWithoutResult)
{
    const std::string data = Bytes(400000, 6);
    ScriptedSender sender({
        [&](int fd, const Request &, ScriptedSender &self) {
            SendAll(fd, data.substr(0, 100000));
            while (!self.release && self.Wait(1)) {}
            SendAll(fd, data.substr(100000));
        },
        [&](int fd, const Request &, ScriptedSender &self) {
            SendAll(fd, data.substr(0, 1000));
            while (self.Wait(1) && !PeerGone(fd)) {}
        },
        [&](int fd, const Request &, ScriptedSender &self) {
            SendAll(fd, data.substr(0, 2000));
            while (self.Wait(1) && !PeerGone(fd)) {}
        },
    });
    RecvDlg *w = Offer(sender, Descriptor({{0, "big.bin", data.size(), 1600000000, KIND_FILE}}));
    ConfirmSaveDialog(false);
    Press(w, recvwin::FILE_BUTTON);
    ASSERT_TRUE(PumpUntil([&] { return Running(w) && w->FileTransfer()->recvBytes == 100000; }));
    // The idle passes refresh the progress on the button.
    ASSERT_TRUE(PumpUntil([&] { return ButtonText(w).find("/s (") != std::string::npos; }));
    EXPECT_EQ(ButtonText(w).substr(0, 10), " 98/391KB ") << ButtonText(w);
    EXPECT_NE(ButtonText(w).find("(25%)"), std::string::npos) << ButtonText(w);
    SaveShot(w->Handle(), "h17-transfer-in-progress.png");

    uint64_t whileAsked = 0;
    answer = [&](const ReportCall &c) {
        if (c.text != "是否要终止传送?") return IDOK;
        sender.release = true;  // the sender goes on; the paused worker does not read
        Pump(150);
        whileAsked = w->FileTransfer()->recvBytes;
        return IDCANCEL;
    };
    ResultSeen seen;
    AnswerResult(&seen, IDOK);
    Press(w, recvwin::FILE_BUTTON);
    EXPECT_EQ(whileAsked, 100000u);
    ASSERT_TRUE(PumpUntil([&] { return seen.resId != 0 && !Running(w); }));
    EXPECT_EQ(seen.resId, RESULT_DONE_DIALOG);
    EXPECT_TRUE(ReadAll(save / "big.bin") == data);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "提示");
    EXPECT_EQ(boxes[0].type, unsigned(MB_OKCANCEL));

    // Again, and this time stopped: the entry stays, nothing is shown.
    windows.clear();
    w = Offer(sender, Descriptor({{0, "big.bin", data.size(), 1600000000, KIND_FILE}}));
    fs::remove(save / "big.bin");
    boxes.clear();
    answer = [](const ReportCall &) { return IDOK; };
    ConfirmSaveDialog(false);
    Press(w, recvwin::FILE_BUTTON);
    ASSERT_TRUE(PumpUntil([&] { return Running(w) && w->FileTransfer()->recvBytes == 1000; }));
    ResultSeen none;
    AnswerResult(&none, IDOK);
    w->SendMessage(WM_COMMAND, IDCANCEL, 0);  // closing asks the same question
    Pump(100);
    EXPECT_FALSE(Running(w));
    EXPECT_EQ(none.resId, 0) << "a stopped transfer shows no result";
    EXPECT_EQ(w->Files().Count(), 1);
    EXPECT_EQ(fs::file_size(save / "big.bin"), 1000u) << "the part received is kept";
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "是否要终止传送?");
    EXPECT_EQ(ButtonText(w), "big.bin ");

    // A window that goes while its entry is received takes its worker along.
    fs::remove(save / "big.bin");
    ConfirmSaveDialog(false);
    Press(w, recvwin::FILE_BUTTON);
    ASSERT_TRUE(PumpUntil([&] { return Running(w) && w->FileTransfer()->recvBytes == 2000; }));
    QElapsedTimer t;
    t.start();
    windows.clear();
    EXPECT_LT(t.elapsed(), 500);
    Pump(50);
}

// A sender that cannot be reached fails the entry at once.
TEST_F(RecvFilesTest, UnreachableSenderEndsInTheFailureResult)
{
    std::unique_ptr<ScriptedSender> gone =
        std::make_unique<ScriptedSender>(std::vector<ScriptedSender::Serve>{});
    ScriptedSender &sender = *gone;
    RecvDlg *w = Offer(sender, Descriptor({{0, "a.bin", 10, 1600000000, KIND_FILE}}));
    gone.reset();  // the port has no listener any more
    ResultSeen seen;
    ConfirmSaveDialog(false);
    AnswerResult(&seen, IDCANCEL);
    Press(w, recvwin::FILE_BUTTON);
    ASSERT_TRUE(PumpUntil([&] { return seen.resId != 0 && !Running(w); }));
    EXPECT_EQ(seen.resId, RESULT_FAILED_DIALOG);
    EXPECT_EQ(w->Files().Count(), 1) << "Cancel keeps the entry";
    EXPECT_EQ(ButtonText(w), "a.bin ");
}

// Entries the descriptor leaves out are told on the button, each with its
// name and reason on its tip; a sender that refuses the request (closes at
// once) is named as the reason of the failure.
TEST_F(RecvFilesTest, RefusedEntriesAreCountedAndARefusedRequestSaysWhy)
{
    ScriptedSender sender({[&](int, const Request &, ScriptedSender &) {}});
    RecvDlg *w = Offer(sender,
                       Descriptor({{0, "a.bin", 10, 1600000000, KIND_FILE}}) + "1:../up:05:1:1:\x07" +
                           "2:neg:-1:1:1:\x07" + "3:a\nb\x1b[31m:05:1:1:\x07");
    EXPECT_EQ(ButtonText(w), "a.bin (3 个文件被拒收)");
    EXPECT_EQ(w->GetDlgItem(recvwin::FILE_BUTTON)->toolTip().toStdString(),
              "../up: 不安全的文件名\nneg: 文件大小无效\na\\x0ab\\x1b[31m: 不安全的文件名");
    EXPECT_EQ(w->Files().Count(), 1);
    ResultSeen seen;
    ConfirmSaveDialog(false);
    AnswerResult(&seen, IDCANCEL, "h12-refused-request-result.png");
    Press(w, recvwin::FILE_BUTTON);
    ASSERT_TRUE(PumpUntil([&] { return seen.resId != 0 && !Running(w); }));
    EXPECT_EQ(seen.resId, RESULT_FAILED_DIALOG);
    EXPECT_NE(seen.text.find("\r\n原因: 发送方拒绝了请求"), std::string::npos) << seen.text;

    // Nothing left to fetch: the count still shows, on a button that does nothing.
    RecvDlg *none = Offer(sender, "0:../up:05:1:1:\x07");
    EXPECT_EQ(ButtonText(none), "(1 个文件被拒收)");
    EXPECT_TRUE(IsWindowVisible(none->GetDlgItem(recvwin::FILE_BUTTON)));
    EXPECT_FALSE(IsWindowEnabled(none->GetDlgItem(recvwin::FILE_BUTTON)));
    SaveShot(none->Handle(), "h12-refused-entries.png");
}

// The stream reader stays inside the chosen folder whatever the sender says.
TEST_F(RecvFilesTest, MalformedFolderStreamFailsInsideTheFolder)
{
    ScriptedSender sender({[&](int fd, const Request &, ScriptedSender &) {
        // The folder header is in order, but the file inside it names a place outside, so the
        // stream breaks off at its second header.
        SendAll(fd, Entry("pics", 0, KIND_DIR) + Entry("../escape", 4, KIND_FILE) + "data" + End());
    }});
    RecvDlg *w = Offer(sender, Descriptor({{0, "pics", 0, 1600000000, KIND_DIR}}));
    ResultSeen seen;
    ConfirmSaveDialog(false);
    // OK in the failure dialog gives the entry up, where Cancel would keep it in the list.
    AnswerResult(&seen, IDOK);
    Press(w, recvwin::FILE_BUTTON);
    ASSERT_TRUE(PumpUntil([&] { return seen.resId != 0 && !Running(w); }));
    EXPECT_EQ(seen.resId, RESULT_FAILED_DIALOG);
    // The folder itself was made before the bad name came. The full listing also covers
    // save/escape, where pics/../escape would have ended up.
    EXPECT_EQ(Tree(save), std::vector<std::string>{"pics"});
    // Looks one level higher as well, in case the name was resolved against the save folder and
    // not against pics.
    EXPECT_FALSE(fs::exists(save.parent_path() / "escape"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "不安全的路径!");
    EXPECT_TRUE(w->Files().IsEmpty()) << "Close removes the entry";
}

}  // namespace
