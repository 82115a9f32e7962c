// The file receive client. The stream reader is fed through a socket pair by
// a writer thread (no network); the receive window fetches its entries from a
// scripted sender on loopback, so those tests run only in a network namespace
// that has nothing but lo.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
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
#include "platform/msgbox.h"
#include "platform/regstore.h"
#include "protocol/msgmng.h"
#include "transfer/filerecv.h"
#include "transfer/resultdlg.h"
#include "transfer/transferdlg.h"
#include "support/loopback.h"
#include "support/pump.h"
#include "support/testhome.h"
#include "support/wire.h"

namespace fs = std::filesystem;

namespace {

std::string L(const char *utf8) { return ToLocal(utf8); }

void Pump(int ms) { testpump::Pump(ms); }

// Pumps until done() or ms passed; returns done().
bool PumpUntil(const std::function<bool()> &done, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) Pump(2);
    return done();
}

fs::path TempDir(const char *tag)
{
    static int serial = 0;
    fs::path p = fs::path(TestHome()) / (std::string(tag) + "-" + std::to_string(++serial));
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

std::string Bytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char &c : s) c = char(gen());
    return s;
}

std::string ReadAll(const fs::path &p) { return ReadFile(p.string()); }

void WriteAll(const fs::path &p, const std::string &data) { std::ofstream(p, std::ios::binary) << data; }

time_t MTime(const fs::path &p)
{
    struct stat st {};
    return stat(p.c_str(), &st) == 0 ? st.st_mtime : -1;
}

bool ReadOnly(const fs::path &p)
{
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && !(st.st_mode & 0222);
}

// Everything below root, as relative paths.
std::vector<std::string> Tree(const fs::path &root)
{
    std::vector<std::string> out;
    for (auto &e : fs::recursive_directory_iterator(root)) out.push_back(fs::relative(e.path(), root).string());
    std::sort(out.begin(), out.end());
    return out;
}

// Folder-stream pieces, as a sender writes them.
std::string Entry(const char *name, uint64_t size, uint32_t attrs, int32_t writeTime = 0x5f5e1000)
{
    char buf[STREAM_HEADER_MAX];
    int n = FormatEntryHeader(buf, name, size, attrs, writeTime, writeTime);
    return std::string(buf, size_t(n));
}

std::string End(uint32_t flags = 0, int32_t writeTime = 0x5f5e1000)
{
    char buf[STREAM_HEADER_MAX];
    int n = FormatEndHeader(buf, KIND_UP | flags, writeTime, writeTime, writeTime != 0);
    return std::string(buf, size_t(n));
}

// A header whose length field is given as is.
std::string Raw(const char *lengthField, const std::string &rest) { return std::string(lengthField) + rest; }

// A header with its true length in front.
std::string Sized(const std::string &rest)
{
    char len[8];
    snprintf(len, sizeof len, "%04zx", rest.size() + 4);
    return len + rest;
}

// ---------------------------------------------------------------------------
// The stream reader on a socket pair.

struct Outcome {
    int32_t state = ST_ITEM;
    std::vector<MsgBoxCall> boxes;
    std::string Captions() const
    {
        std::string s;
        for (auto &b : boxes) s += b.caption + ";";
        return s;
    }
};

class StreamTest : public ::testing::Test {
protected:
    fs::path root, save;
    std::vector<MsgBoxCall> boxes;

    void SetUp() override
    {
        root = TempDir("stream");
        save = root / "save";
        fs::create_directories(save);
        SetMsgBoxHandler([this](const MsgBoxCall &c) {
            boxes.push_back(c);
            return IDOK;
        });
        SetRecvWorkerPacing(10, 30);
    }
    void TearDown() override
    {
        SetMsgBoxHandler({});
        SetRecvWorkerPacing(1000, 120);
        for (auto &e : fs::recursive_directory_iterator(root)) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(root);
    }

    // Receives the folder entry `entry` from a sender that writes stream
    // (trickled a byte at a time when asked) and then closes, or stalls.
    Outcome Receive(const std::string &stream, const char *entry = "dl", bool trickle = false, bool stall = false)
    {
        boxes.clear();
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            size_t step = trickle ? 1 : stream.size();
            for (size_t at = 0; at < stream.size() && !stop; at += step) {
                if (send(sv[1], stream.data() + at, std::min(step, stream.size() - at), MSG_NOSIGNAL) < 0) break;
                if (trickle) std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            while (stall && !stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            shutdown(sv[1], SHUT_WR);
        });
        auto t = std::make_unique<RecvTransfer>();
        auto file = std::make_shared<FileInfo>();
        file->path = L(entry);
        file->attrs = KIND_DIR;
        t->file = file;
        t->isFolder = true;
        t->state = ST_ITEM;
        t->conn = new ConnInfo;
        t->conn->sd = sv[0];
        CopyBounded(t->saveDir, save.c_str(), MAX_PATH_U);
        CopyBounded(t->curDir, save.c_str(), MAX_PATH_U);
        t->bufferSize = 4096;
        t->buffer = std::make_unique<char[]>(t->bufferSize);
        EXPECT_TRUE(StartRecvWorker(t.get()));
        EXPECT_TRUE(PumpUntil([&] { return t->finished.load(); }, 10000));
        StopRecvWorker(t.get(), false);
        Pump(5);   // a box the worker gave up waiting for still comes up
        stop = true;
        close(sv[0]);
        writer.join();
        close(sv[1]);
        delete t->conn;
        t->conn = nullptr;
        return Outcome{t->state, boxes};
    }
};

TEST_F(StreamTest, TreeArrivesWithTimesReadOnlyAndEmptyFiles)
{
    const std::string data = Bytes(10000, 1), small = "hello";
    const int32_t tFile = 1500000000, tEmpty = 1400000000, tSub = 1300000000, tTop = 1200000000;
    std::string stream = Entry("dl", 0, KIND_DIR) + Entry("big.bin", data.size(), KIND_FILE, tFile) + data +
                         Entry("sub", 0, KIND_DIR) + Entry("empty", 0, KIND_FILE, tEmpty) +
                         Entry("deeper", 0, KIND_DIR) + End() + End(0, tSub) +
                         Entry("ro.txt", small.size(), KIND_FILE | ATTR_READONLY, tFile) + small +
                         Entry(L("中文 名字.txt").c_str(), 3, KIND_FILE, tFile) + "abc" +
                         Entry("a?b", 1, KIND_FILE) + "x" + Entry("c:d", 1, KIND_FILE) + "y" +
                         End(ATTR_READONLY, tTop);
    // The first header names the folder as the sender has it; it is saved
    // under the name of the entry, which the user may have changed.
    for (bool trickle : {false, true}) {
        SCOPED_TRACE(trickle ? "a byte at a time" : "in one go");
        fs::path top = save / "renamed";
        Outcome o = Receive(stream, "renamed", trickle);
        EXPECT_EQ(o.state, ST_DONE) << o.Captions();
        EXPECT_TRUE(o.boxes.empty()) << o.Captions();
        EXPECT_EQ(Tree(save), (std::vector<std::string>{"renamed", "renamed/a_b", "renamed/big.bin", "renamed/c;d",
                                                         "renamed/ro.txt", "renamed/sub", "renamed/sub/deeper",
                                                         "renamed/sub/empty", "renamed/中文 名字.txt"}));
        EXPECT_TRUE(ReadAll(top / "big.bin") == data);
        EXPECT_EQ(ReadAll(top / "ro.txt"), small);
        EXPECT_EQ(ReadAll(top / "中文 名字.txt"), "abc");
        EXPECT_EQ(fs::file_size(top / "sub/empty"), 0u);
        EXPECT_EQ(MTime(top / "big.bin"), tFile);
        EXPECT_EQ(MTime(top / "sub/empty"), tEmpty);
        EXPECT_EQ(MTime(top / "sub"), tSub);
        EXPECT_EQ(MTime(top), tTop);
        EXPECT_TRUE(ReadOnly(top / "ro.txt"));
        EXPECT_FALSE(ReadOnly(top / "big.bin"));
        EXPECT_TRUE(ReadOnly(top));
        EXPECT_FALSE(ReadOnly(save)) << "the chosen folder keeps its attributes";
        fs::permissions(top, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(top);
    }
}

// Names that would leave the folder being filled, as files (with data) and
// as folders; nothing appears anywhere but the folder itself.
TEST_F(StreamTest, NamesThatLeaveTheFolderAreRefused)
{
    for (const char *name : {"../x", "a/b", "a\\b", "..", "."}) {
        for (uint32_t kind : {KIND_FILE, KIND_DIR}) {
            SCOPED_TRACE(std::string(name) + (kind == KIND_DIR ? " as a folder" : " as a file"));
            std::string entry = kind == KIND_DIR ? Entry(name, 0, KIND_DIR) + End() : Entry(name, 4, KIND_FILE) + "data";
            Outcome o = Receive(Entry("dl", 0, KIND_DIR) + entry + End());
            EXPECT_EQ(o.state, ST_ERROR);
            EXPECT_EQ(Tree(root), (std::vector<std::string>{"save", "save/dl"}));
            if (kind == KIND_FILE) {
                ASSERT_EQ(o.boxes.size(), 1u);
                EXPECT_EQ(o.boxes[0].caption, "不安全的路径!");
            } else {
                EXPECT_TRUE(o.boxes.empty()) << o.Captions();
            }
            fs::remove_all(save / "dl");
        }
    }
}

TEST_F(StreamTest, ExistingFolderIsRefusedBeforeAnyData)
{
    fs::create_directories(save / "dl");
    WriteAll(save / "dl" / "keep", "old");
    Outcome o = Receive(Entry("dl", 0, KIND_DIR) + Entry("keep", 3, KIND_FILE) + "new" + End());
    EXPECT_EQ(o.state, ST_ERROR);
    EXPECT_TRUE(o.boxes.empty());
    EXPECT_EQ(ReadAll(save / "dl" / "keep"), "old");
    EXPECT_EQ(Tree(save), (std::vector<std::string>{"dl", "dl/keep"}));
}

// The length field must not be 0 and stay below 1023; a 1022-byte header is
// read whole.
TEST_F(StreamTest, HeaderLengthFieldIsChecked)
{
    std::string pad(1022 - Sized(":dl:000000000:2:").size() - 1, 'p');
    std::string longest = Sized(":dl:000000000:2:" + pad + ":");
    ASSERT_EQ(longest.size(), 1022u);
    EXPECT_EQ(Receive(longest + End()).state, ST_DONE);
    EXPECT_TRUE(fs::is_directory(save / "dl"));
    fs::remove_all(save / "dl");

    struct Case {
        const char *what;
        std::string stream;
    } cases[] = {
        {"length 0", Raw("0000", ":dl:000000000:2:") + End()},
        {"length 1023", Raw("03ff", ":dl:000000000:2:" + std::string(1004, 'p') + ":") + End()},
        {"length ffff", Raw("ffff", ":dl:000000000:2:") + End()},
        {"shorter than what was read", Raw("0007", ":dl:000000000:2:") + End()},
        {"no number", Raw("zz12", ":dl:000000000:2:") + End()},
        {"fields missing", Sized(":dl:000000000:") + End()},
        {"name of 260 bytes", Sized(":" + std::string(260, 'n') + ":000000000:2:") + End()},
        {"stream ends in a header", Entry("dl", 0, KIND_DIR) + Entry("f", 1, KIND_FILE).substr(0, 12)},
        {"stream ends in a file", Entry("dl", 0, KIND_DIR) + Entry("f", 10, KIND_FILE) + "12345"},
        {"no end of folder", Entry("dl", 0, KIND_DIR)},
        {"file outside any folder", Entry("f", 1, KIND_FILE) + "x"},
        {"end of folder before any folder", End(ATTR_READONLY, 1000000000)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Receive(c.stream).state, ST_ERROR);
        EXPECT_FALSE(ReadOnly(save)) << "the chosen folder keeps its attributes";
        EXPECT_NE(MTime(save), 1000000000);
        fs::remove_all(save / "dl");
    }
}

// A cut-off file keeps what arrived, without the announced time.
TEST_F(StreamTest, CutFileKeepsItsBytes)
{
    const std::string data = Bytes(20000, 2);
    Outcome o = Receive(Entry("dl", 0, KIND_DIR) + Entry("f", 50000, KIND_FILE, 1000000000) + data);
    EXPECT_EQ(o.state, ST_ERROR);
    EXPECT_TRUE(ReadAll(save / "dl" / "f") == data);
    EXPECT_NE(MTime(save / "dl" / "f"), 1000000000);
}

TEST_F(StreamTest, SilentSenderEndsTheTransferAfterTheIdleLimit)
{
    SetRecvWorkerPacing(10, 5);
    QElapsedTimer t;
    t.start();
    Outcome o = Receive(Entry("dl", 0, KIND_DIR), "dl", false, true);
    EXPECT_EQ(o.state, ST_ERROR);
    EXPECT_LT(t.elapsed(), 3000);
}

TEST_F(StreamTest, PathsOf260BytesAreRefused)
{
    // save/dl/<name>: the name that makes the path exactly 259 bytes is fine.
    size_t base = (save / "dl").string().size() + 1;
    ASSERT_LT(base, 200u);
    std::string fits(259 - base, 'f'), over(260 - base, 'o');
    Outcome ok = Receive(Entry("dl", 0, KIND_DIR) + Entry(fits.c_str(), 1, KIND_FILE) + "1" +
                         Entry(("d" + fits.substr(1)).c_str(), 0, KIND_DIR) + End() + End());
    EXPECT_EQ(ok.state, ST_DONE) << ok.Captions();
    EXPECT_TRUE(fs::exists(save / "dl" / fits));
    fs::remove_all(save / "dl");

    for (uint32_t kind : {KIND_FILE, KIND_DIR}) {
        std::string entry = kind == KIND_DIR ? Entry(over.c_str(), 0, KIND_DIR) + End() : Entry(over.c_str(), 1, KIND_FILE) + "1";
        Outcome o = Receive(Entry("dl", 0, KIND_DIR) + entry + End());
        EXPECT_EQ(o.state, ST_ERROR);
        ASSERT_EQ(o.boxes.size(), 1u);
        EXPECT_EQ(o.boxes[0].caption, "路径名太长!");
        EXPECT_EQ(o.boxes[0].text, (save / "dl" / over).string());
        EXPECT_EQ(Tree(save), (std::vector<std::string>{"dl"}));
        fs::remove_all(save / "dl");
    }
}

// A disk that takes no more: the box, and the transfer fails. The small disk
// is a tmpfs in a mount namespace of a child process, so nothing else sees it.
TEST_F(StreamTest, FullDiskShowsWriteFailure)
{
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    fs::path disk = root / "disk";
    fs::create_directories(disk);
    const std::string data = Bytes(1 << 20, 3);
    int sv[2], report[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    ASSERT_EQ(pipe(report), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(sv[1]);
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k") != 0)
            _exit(77);
        std::string seen;
        SetMsgBoxHandler([&](const MsgBoxCall &c) {
            seen += c.caption + "|" + c.text + ";";
            return IDOK;
        });
        RecvTransfer t;
        auto file = std::make_shared<FileInfo>();
        file->path = "big.bin";
        file->size = data.size();
        file->attrs = KIND_FILE;
        t.file = file;
        t.cur = *file;
        t.state = ST_SEND_DATA;
        ConnInfo conn;
        conn.sd = sv[0];
        t.conn = &conn;
        CopyBounded(t.saveDir, disk.c_str(), MAX_PATH_U);
        t.bufferSize = 65536;
        t.buffer = std::make_unique<char[]>(t.bufferSize);
        bool ok = true;
        while (ok && t.state != ST_DONE) ok = RecvFileData(&t);
        CloseRecvFile(&t, false);
        t.conn = nullptr;
        seen += ok ? "completed" : "failed";
        if (write(report[1], seen.data(), seen.size()) < 0) _exit(78);
        _exit(0);
    }
    ASSERT_GT(pid, 0);
    close(sv[0]);
    close(report[1]);
    std::thread writer([&] {
        send(sv[1], data.data(), data.size(), MSG_NOSIGNAL);
        close(sv[1]);
    });
    std::string got;
    char buf[512];
    for (ssize_t n; (n = read(report[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
    close(report[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    writer.join();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace or tmpfs here";
    EXPECT_EQ(got, "提示|无法写入文件!;failed");
}

// ---------------------------------------------------------------------------
// Texts.

TEST(RecvTextsTest, ProgressAndResultTexts)
{
    RecvTransfer t;
    ConnInfo conn;
    t.conn = &conn;
    auto file = std::make_shared<FileInfo>();
    file->path = "report.pdf";
    file->size = 1258292;   // 1.2MB
    t.file = file;
    t.cur = *file;
    t.state = ST_SEND_DATA;
    conn.startTick = 1000;
    t.lastTick = 3000;
    t.recvBytes = 524288;   // 512KB
    char text[256];
    RecvProgressText(&t, text, sizeof text);
    EXPECT_EQ(ToUtf8(text), " 512/1.2MB 256KB/s (41%)");
    t.state = ST_DONE;
    t.lastTick = 1000;   // elapsed 0 counts as 10 ms
    RecvProgressText(&t, text, sizeof text);
    EXPECT_EQ(ToUtf8(text), " 1.2/1.2MB 120.0MB/s (100%)");

    t.isFolder = true;
    t.startTick = 500;
    t.lastTick = 2500;
    t.totalBytes = 3 << 20;
    t.recvBytes = 1 << 20;
    t.fileCount = 7;
    RecvProgressText(&t, text, sizeof text);
    EXPECT_EQ(ToUtf8(text), " 总计 4.0MB/7 个文件 (2.0MB/s)");

    struct Case {
        uint32_t elapsed;
        bool folder;
        int files;
        const char *expected;
    } cases[] = {
        {5120, false, 1, "\r\n总计: 2.0MB (400KB/s)\r\n5.12 秒   report.pdf"},
        {19999, false, 2, "\r\n总计: 2.0MB (103KB/s)\r\n19.99 秒   2 个文件"},
        {20000, true, 1, "\r\n总计: 2.0MB (103KB/s)\r\n20 秒   1 个文件"},
        {0, false, 1, "\r\n总计: 2.0MB (2000.0MB/s)\r\n0.00 秒   report.pdf"},
    };
    for (const Case &c : cases) {
        t.startTick = 100;
        t.endTick = 100 + c.elapsed;
        t.totalBytes = 2 << 20;
        t.isFolder = c.folder;
        t.fileCount = c.files;
        RecvResultText(&t, text, sizeof text);
        EXPECT_EQ(ToUtf8(text), c.expected);
    }
    t.conn = nullptr;
}

// ---------------------------------------------------------------------------
// The receive window against a scripted sender.

struct Request {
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
        bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(fd_, 5);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = a.sin_port;
        thread_ = std::thread([this] { Loop(); });
    }
    ~ScriptedSender()
    {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    int32_t PortNo() const { return port_; }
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
    std::atomic<bool> release{false};

private:
    void Loop()
    {
        for (size_t next = 0; !stop_;) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0) continue;
            int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            Request req = ReadRequest(c);
            {
                std::lock_guard<std::mutex> g(lock_);
                requests_.push_back(req);
            }
            if (next < script_.size()) script_[next++](c, req, *this);
            close(c);
        }
    }
    static Request ReadRequest(int c)
    {
        Request r;
        char buf[300];
        pollfd p{c, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) return r;
        ssize_t n = recv(c, buf, sizeof buf - 1, 0);
        if (n <= 0) return r;
        r.raw.assign(buf, size_t(n));
        std::vector<std::string> f;
        std::stringstream ss(r.raw);
        for (std::string part; std::getline(ss, part, ':');) f.push_back(part);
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

void SendAll(int fd, const std::string &data) { send(fd, data.data(), data.size(), MSG_NOSIGNAL); }

// The receiver has closed its end.
bool PeerGone(int fd)
{
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    char c;
    return poll(&p, 1, 0) > 0 && recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

// What a result dialog showed and how it was answered.
struct ResultSeen {
    int resId = 0;
    std::string text;
    bool openFileEnabled = false;
};

TransferResultDlg *OpenResultDialog()
{
    for (int i = 0; i < WindowTableCount(); i++) {
        auto *d = dynamic_cast<TransferResultDlg *>(WindowTableAt(i));
        if (d && d->Handle() && IsWindowVisible(d->Handle())) return d;
    }
    return nullptr;
}

SaveFileDlg *OpenSaveDialog()
{
    for (int i = 0; i < WindowTableCount(); i++)
        if (auto *d = dynamic_cast<SaveFileDlg *>(WindowTableAt(i)); d && d->PlatformDialog()) return d;
    return nullptr;
}

void Press(TWin *w, int id) { w->SendMessage(WM_COMMAND, MAKEWPARAM(unsigned(id), BN_CLICKED), 0); }

std::vector<QPointer<QTimer>> g_pollers;

// Ends the pollers a test left waiting.
void StopPollers()
{
    for (auto &t : g_pollers) delete t.data();
    g_pollers.clear();
}

// Polls from whatever loop runs until cond(); then runs fn once.
void When(std::function<bool()> cond, std::function<void()> fn)
{
    auto *timer = new QTimer;
    g_pollers.push_back(timer);
    timer->setInterval(3);
    QObject::connect(timer, &QTimer::timeout, [timer, cond, fn] {
        if (!cond()) return;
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
    When([] { return OpenSaveDialog() && OpenSaveDialog()->PlatformDialog()->isVisible(); }, [all] {
        SaveFileDlg *d = OpenSaveDialog();
        if (all) qobject_cast<QAbstractButton *>(d->GetDlgItem(IDC_SAVE_ALL))->click();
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
    When([] { return OpenResultDialog() != nullptr; }, [seen, answer, shot] {
        TransferResultDlg *d = OpenResultDialog();
        ResultSeen got;
        got.resId = int(d->ResId());
        char buf[1024] = {};
        d->GetDlgItemText(IDC_RESULT_TEXT, buf, sizeof buf);
        got.text = ToUtf8(buf);
        HWND open = d->GetDlgItem(IDC_RESULT_OPEN_FILE);
        got.openFileEnabled = open && IsWindowEnabled(open);
        if (shot) SaveShot(d->Handle(), shot);
        Press(d, answer);
        *seen = got;   // only now: whoever waits for it finds this dialog gone
    });
}

// Records what the desktop is asked to open.
class OpenedUrls : public QObject {
    Q_OBJECT
public:
    OpenedUrls() { QDesktopServices::setUrlHandler("file", this, "Open"); }
    ~OpenedUrls() override { QDesktopServices::unsetUrlHandler("file"); }
    std::vector<std::string> paths;
public slots:
    void Open(const QUrl &url) { paths.push_back(url.toLocalFile().toStdString()); }
};

class RecvFilesTest : public ::testing::Test {
protected:
    std::string store;
    fs::path save;
    std::unique_ptr<Cfg> cfg;
    std::unique_ptr<MsgMng> msgMng;
    std::unique_ptr<HostList> hosts;
    std::unique_ptr<TWin> hub;
    std::vector<std::unique_ptr<RecvDlg>> windows;
    std::vector<MsgBoxCall> boxes;
    std::function<int(const MsgBoxCall &)> answer = [](const MsgBoxCall &) { return IDOK; };
    int32_t nextNo = 7000;

    void SetUp() override
    {
        if (!loopback::OnlyLoopback()) GTEST_SKIP() << "needs a network namespace with lo alone";
        // What the application object does: socket readiness becomes messages.
        SetAsyncSelectPoster([](QWidget *w, unsigned msg, uint64_t wParam, int64_t lParam) {
            PostMessage(w, msg, wParam, lParam);
        });
        store = (TempDir("recvfiles-store") / "registry.ini").string();
        RegStoreSetPathForTest(store);
        cfg = std::make_unique<Cfg>(0, 2425);
        ASSERT_TRUE(cfg->Load());
        cfg->RecvSavePos = 0;
        save = TempDir("recvfiles-save");
        CopyBounded(cfg->lastSave, save.c_str(), MAX_PATH_U);
        msgMng = std::make_unique<MsgMng>(0, 0, nullptr);
        ASSERT_TRUE(msgMng->IsAvailable());
        hosts = std::make_unique<HostList>(true, true, false);
        hub = std::make_unique<TWin>();
        hub->Create(nullptr, "hub", WS_OVERLAPPED);
        SetMsgBoxHandler([this](const MsgBoxCall &c) {
            boxes.push_back(c);
            return answer(c);
        });
        SetRecvWorkerPacing(20, 120);
    }
    void TearDown() override
    {
        StopPollers();
        SetMsgBoxHandler({});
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
        windows.push_back(std::make_unique<RecvDlg>(msgMng.get(), p.get(), hosts.get(), cfg.get(), nullptr,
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

std::string Descriptor(std::initializer_list<std::tuple<int, const char *, uint64_t, int32_t, uint32_t>> entries)
{
    std::string s;
    for (auto &[id, name, size, time, attrs] : entries) {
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
    When([&] { return failed.resId != 0; }, [&] {
        sizeAtFailure = size_t(fs::file_size(save / "data.bin"));
        ConfirmSaveDialog(false);   // Retry opens the save dialog again
        AnswerResult(&done, IDCANCEL, "h17-result-done.png");   // Esc after a success closes
    });
    Press(w, recvwin::FILE_BUTTON);
    ASSERT_TRUE(PumpUntil([&] { return done.resId != 0 && !Running(w); }, 10000)) << failed.text;

    EXPECT_EQ(failed.resId, RESULT_FAILED_DIALOG);
    EXPECT_EQ(sizeAtFailure, cut);
    EXPECT_EQ(done.resId, RESULT_DONE_DIALOG);
    EXPECT_TRUE(done.openFileEnabled);
    EXPECT_NE(done.text.find(" 秒   data.bin"), std::string::npos) << done.text;
    EXPECT_TRUE(ReadAll(save / "data.bin") == data);
    EXPECT_EQ(MTime(save / "data.bin"), 1600000000);

    auto requests = sender.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].command, CMD_GET_FILE_DATA);
    EXPECT_EQ(requests[0].packetNo, unsigned(no));
    EXPECT_EQ(requests[0].fileId, 3u);
    EXPECT_EQ(requests[0].offset, 0u);
    EXPECT_EQ(requests[0].raw.back(), ':') << "sent without its terminating zero";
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
    auto folderStream = Entry("pics", 0, KIND_DIR) + Entry("p1", 3, KIND_FILE) + "abc" + End();
    ScriptedSender sender({
        [&](int fd, const Request &, ScriptedSender &) { SendAll(fd, a); },
        // the empty file: its request, and no data
        [&](int, const Request &, ScriptedSender &) {},
        [&](int fd, const Request &, ScriptedSender &) { SendAll(fd, folderStream); },
    });
    w = Offer(sender, Descriptor({{0, "a.bin", a.size(), 1600000000, KIND_FILE},
                                  {1, "empty.txt", 0, 1600000000, KIND_FILE | ATTR_READONLY},
                                  {2, "pics", 0, 1600000000, KIND_DIR}}));
    ResultSeen seen;
    OpenedUrls opened;
    ConfirmSaveDialog(true);
    AnswerResult(&seen, IDC_RESULT_OPEN_FOLDER);
    Press(w, recvwin::FILE_BUTTON);
    ASSERT_TRUE(PumpUntil([&] { return seen.resId != 0 && !Running(w); }, 10000));

    EXPECT_EQ(seen.resId, RESULT_DONE_DIALOG);
    EXPECT_FALSE(seen.openFileEnabled) << "several files: nothing single to open";
    EXPECT_NE(seen.text.find("总计: 196KB"), std::string::npos) << seen.text;
    EXPECT_NE(seen.text.find(" 秒   3 个文件"), std::string::npos) << seen.text;
    auto requests = sender.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].command, CMD_GET_FILE_DATA);
    EXPECT_EQ(requests[1].command, CMD_GET_FILE_DATA);
    EXPECT_EQ(requests[2].command, CMD_GET_DIR_FILES);
    EXPECT_EQ(requests[2].fileId, 2u);
    EXPECT_EQ(std::count(requests[2].raw.begin(), requests[2].raw.end(), ':'), 7) << "no offset for a folder";
    EXPECT_TRUE(ReadAll(save / "a.bin") == a);
    EXPECT_EQ(fs::file_size(save / "empty.txt"), 0u);
    EXPECT_TRUE(ReadOnly(save / "empty.txt"));
    EXPECT_EQ(ReadAll(save / "pics" / "p1"), "abc");
    EXPECT_TRUE(w->Files().IsEmpty());
    // Several connections: the folder they went into.
    EXPECT_EQ(opened.paths, std::vector<std::string>{save.string()});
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
    answer = [&](const MsgBoxCall &c) {
        if (c.text != "是否要终止传送?") return IDOK;
        sender.release = true;   // the sender goes on; the paused worker does not read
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
    answer = [](const MsgBoxCall &) { return IDOK; };
    ConfirmSaveDialog(false);
    Press(w, recvwin::FILE_BUTTON);
    ASSERT_TRUE(PumpUntil([&] { return Running(w) && w->FileTransfer()->recvBytes == 1000; }));
    ResultSeen none;
    AnswerResult(&none, IDOK);
    w->SendMessage(WM_COMMAND, IDCANCEL, 0);   // closing asks the same question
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
    std::unique_ptr<ScriptedSender> gone = std::make_unique<ScriptedSender>(std::vector<ScriptedSender::Serve>{});
    ScriptedSender &sender = *gone;
    RecvDlg *w = Offer(sender, Descriptor({{0, "a.bin", 10, 1600000000, KIND_FILE}}));
    gone.reset();   // the port has no listener any more
    ResultSeen seen;
    ConfirmSaveDialog(false);
    AnswerResult(&seen, IDCANCEL);
    Press(w, recvwin::FILE_BUTTON);
    ASSERT_TRUE(PumpUntil([&] { return seen.resId != 0 && !Running(w); }, 3000));
    EXPECT_EQ(seen.resId, RESULT_FAILED_DIALOG);
    EXPECT_EQ(w->Files().Count(), 1) << "Cancel keeps the entry";
    EXPECT_EQ(ButtonText(w), "a.bin ");
}

// The stream reader stays inside the chosen folder whatever the sender says.
TEST_F(RecvFilesTest, MalformedFolderStreamFailsInsideTheFolder)
{
    ScriptedSender sender({[&](int fd, const Request &, ScriptedSender &) {
        SendAll(fd, Entry("pics", 0, KIND_DIR) + Entry("../escape", 4, KIND_FILE) + "data" + End());
    }});
    RecvDlg *w = Offer(sender, Descriptor({{0, "pics", 0, 1600000000, KIND_DIR}}));
    ResultSeen seen;
    ConfirmSaveDialog(false);
    AnswerResult(&seen, IDOK);
    Press(w, recvwin::FILE_BUTTON);
    ASSERT_TRUE(PumpUntil([&] { return seen.resId != 0 && !Running(w); }));
    EXPECT_EQ(seen.resId, RESULT_FAILED_DIALOG);
    EXPECT_EQ(Tree(save), std::vector<std::string>{"pics"});
    EXPECT_FALSE(fs::exists(save.parent_path() / "escape"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "不安全的路径!");
    EXPECT_TRUE(w->Files().IsEmpty()) << "Close removes the entry";
}

}  // namespace

#include "filerecv_test.moc"
