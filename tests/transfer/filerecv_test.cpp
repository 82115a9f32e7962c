// SPDX-License-Identifier: GPL-3.0-or-later
// The file receive client: the stream reader fed through a socket pair by a
// writer thread (no network), and the progress and result texts.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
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
#include "platform/asyncsel.h"
#include "platform/codepage.h"
#include "platform/report.h"
#include "platform/regstore.h"
#include "protocol/msgmng.h"
#include "transfer/filerecv.h"
#include "support/loopback.h"
#include "support/pump.h"
#include "support/testhome.h"
#include "support/transferfiles.h"
#include "support/wire.h"

namespace fs = std::filesystem;

namespace {

using namespace transferfiles;

// ---------------------------------------------------------------------------
// The stream reader on a socket pair.

struct Outcome {
    int32_t state = ST_ITEM;
    std::vector<ReportCall> boxes;
    // Stays FAIL_NONE unless the transfer recorded a reason; the tests compare it to tell one kind
    // of ST_ERROR from another.
    int32_t failure = FAIL_NONE;
    std::string Captions() const
    {
        std::string s;
        for (auto &b : boxes) s += b.caption + ";";
        return s;
    }
};

// Runs the real receive worker against a stream written by hand. Each test gets its own root with
// a save folder in it, so a check of Tree(root) also notices what lands beside save. The report
// handler and the worker's pacing are global settings: SetUp replaces them and TearDown puts them
// back.
class StreamTest : public ::testing::Test {
protected:
    fs::path root, save;
    std::vector<ReportCall> boxes;

    void SetUp() override
    {
        root = TempDir("stream");
        save = root / "save";
        fs::create_directories(save);
        // Answering IDOK at once keeps a box from waiting for a user. The handler captures this,
        // so it has to be gone before the fixture is destroyed.
        SetReportHandler([this](const ReportCall &c) {
            boxes.push_back(c);
            return IDOK;
        });
        // Smaller values than the 1000 and 120 that TearDown restores, so that the tests need not
        // wait long for the worker.
        SetRecvWorkerPacing(10, 30);
    }
    void TearDown() override
    {
        SetReportHandler({});
        SetRecvWorkerPacing(1000, 120);
        // A received folder can be read-only, and then an ordinary user cannot delete what is in
        // it. The iterator yields a folder before it descends, so the permission is in place when
        // its entries come up.
        for (auto &e : fs::recursive_directory_iterator(root))
            fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(root);
    }

    // Receives the folder entry `entry` from a sender that writes stream
    // (trickled a byte at a time when asked) and then closes, or stalls.
    Outcome Receive(const std::string &stream, const char *entry = "dl", bool trickle = false,
                    bool stall = false)
    {
        // One test may call this many times; each call reports its own boxes.
        boxes.clear();
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        std::atomic<bool> stop{false};
        // The writer needs a thread of its own: a long stream can fill the socket's buffer and
        // block send, while this thread has to keep pumping events for the worker.
        std::thread writer([&] {
            // An empty stream gives a step of 0, which does no harm because the loop is then not
            // entered.
            size_t step = trickle ? 1 : stream.size();
            for (size_t at = 0; at < stream.size() && !stop; at += step) {
                // A receiver that refuses early closes its end while data is still being sent.
                // MSG_NOSIGNAL turns that into an error that ends the loop, where SIGPIPE would
                // kill the test program.
                if (send(sv[1], stream.data() + at, std::min(step, stream.size() - at), MSG_NOSIGNAL) < 0)
                    break;
                if (trickle) std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            while (stall && !stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // Ends the stream for the reader but keeps the descriptor valid until the thread has
            // been joined.
            shutdown(sv[1], SHUT_WR);
        });
        auto t = std::make_unique<RecvTransfer>();
        auto file = std::make_shared<FileInfo>();
        file->path = ToLocal(entry);
        // The transfer starts as the user's request for one folder. The path given here decides
        // the name it is saved under, not the name in the stream's first header.
        file->attrs = KIND_DIR;
        t->file = file;
        t->isFolder = true;
        t->state = ST_ITEM;
        t->conn = new ConnInfo;
        t->conn->sd = sv[0];
        CopyBounded(t->saveDir, save.c_str(), MAX_PATH_U);
        CopyBounded(t->curDir, save.c_str(), MAX_PATH_U);
        // Bigger than the longest header the tests accept (1022 bytes) and smaller than the
        // 10000-byte file, so that file takes several reads.
        t->bufferSize = 4096;
        t->buffer = std::make_unique<char[]>(t->bufferSize);
        EXPECT_TRUE(StartRecvWorker(t.get()));
        // The bound only ends a failing run: a byte at a time, with a pause
        // after each, is far slower on a loaded machine.
        EXPECT_TRUE(PumpUntil([&] { return t->finished.load(); }, 40000));
        StopRecvWorker(t.get(), false);
        Pump(5);  // a box the worker gave up waiting for still comes up
        // Set the flag and close the reader's end before joining: the flag ends a stalled writer,
        // the close wakes one blocked in send. Joining first could wait forever.
        stop = true;
        close(sv[0]);
        writer.join();
        close(sv[1]);
        delete t->conn;
        // The connection was made here and is freed here; t outlives it by a few lines and must
        // not keep the pointer.
        t->conn = nullptr;
        return Outcome{t->state, boxes, t->failure};
    }
};

// A folder header opens a level and an end header closes the innermost one, carrying that folder's
// attributes and time. So after "deeper" the first End() closes deeper, End(0, tSub) closes sub,
// and the last one closes the top folder as read-only with tTop.
TEST_F(StreamTest, TreeArrivesWithTimesReadOnlyAndEmptyFiles)
{
    const std::string small = "hello";
    const int32_t tFile = 1500000000, tEmpty = 1400000000, tSub = 1300000000, tTop = 1200000000;
    // The first header names the folder as the sender has it; it is saved
    // under the name of the entry, which the user may have changed. In one go
    // the big file spans several buffers; a byte at a time (each byte a read
    // of its own) it is shorter, as every byte costs the writer a pause.
    for (bool trickle : {false, true}) {
        SCOPED_TRACE(trickle ? "a byte at a time" : "in one go");
        const std::string data = Bytes(trickle ? 600 : 10000, 1);
        std::string stream = Entry("dl", 0, KIND_DIR) + Entry("big.bin", data.size(), KIND_FILE, tFile) +
            data + Entry("sub", 0, KIND_DIR) + Entry("empty", 0, KIND_FILE, tEmpty) +
            Entry("deeper", 0, KIND_DIR) + End() + End(0, tSub) +
            Entry("ro.txt", small.size(), KIND_FILE | ATTR_READONLY, tFile) + small +
            Entry(ToLocal("中文 名字.txt").c_str(), 3, KIND_FILE, tFile) + "abc" +
            Entry("a?b", 1, KIND_FILE) + "x" + Entry("c:d", 1, KIND_FILE) + "y" + End(ATTR_READONLY, tTop);
        fs::path top = save / "renamed";
        Outcome o = Receive(stream, "renamed", trickle);
        EXPECT_EQ(o.state, ST_DONE) << o.Captions();
        EXPECT_TRUE(o.boxes.empty()) << o.Captions();
        // Two names change on the way to the disk: "a?b" is saved as "a_b" and "c:d" as "c;d".
        // "dl", the sender's name for the top folder, must not appear.
        EXPECT_EQ(Tree(save),
                  (std::vector<std::string>{"renamed", "renamed/a_b", "renamed/big.bin", "renamed/c;d",
                                            "renamed/ro.txt", "renamed/sub", "renamed/sub/deeper",
                                            "renamed/sub/empty", "renamed/中文 名字.txt"}));
        // Compared inside EXPECT_TRUE so that a mismatch does not print thousands of binary bytes.
        EXPECT_TRUE(ReadAll(top / "big.bin") == data);
        EXPECT_EQ(ReadAll(top / "ro.txt"), small);
        EXPECT_EQ(ReadAll(top / "中文 名字.txt"), "abc");
        EXPECT_EQ(fs::file_size(top / "sub/empty"), 0u);
        EXPECT_EQ(MTime(top / "big.bin"), tFile);
        EXPECT_EQ(MTime(top / "sub/empty"), tEmpty);
        // Creating an entry changes the time of the folder it is created in. This holds only if
        // the receiver sets the folder's time after "empty" and "deeper" have been made in it.
        EXPECT_EQ(MTime(top / "sub"), tSub);
        EXPECT_EQ(MTime(top), tTop);
        EXPECT_TRUE(ReadOnly(top / "ro.txt"));
        EXPECT_FALSE(ReadOnly(top / "big.bin"));
        EXPECT_TRUE(ReadOnly(top));
        EXPECT_FALSE(ReadOnly(save)) << "the chosen folder keeps its attributes";
        // The top folder arrived read-only. It must be writable to be emptied, and gone before the
        // second pass, since an existing folder is refused.
        fs::permissions(top, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(top);
    }
}

// Names that would leave the folder being filled, as files (with data) and
// as folders; nothing appears anywhere but the folder itself.
TEST_F(StreamTest, NamesThatLeaveTheFolderOrHoldControlsAreRefused)
{
    // Path separators of both kinds, the two dot names, and control characters, among them a
    // terminal escape and 0x7f.
    for (const char *name : {"../x", "a/b", "a\\b", "..", ".", "a\nb", "a\x01\x1b[31mb", "a\x7f"}) {
        for (uint32_t kind : {KIND_FILE, KIND_DIR}) {
            SCOPED_TRACE(std::string(name) + (kind == KIND_DIR ? " as a folder" : " as a file"));
            std::string entry =
                kind == KIND_DIR ? Entry(name, 0, KIND_DIR) + End() : Entry(name, 4, KIND_FILE) + "data";
            Outcome o = Receive(Entry("dl", 0, KIND_DIR) + entry + End());
            EXPECT_EQ(o.state, ST_ERROR);
            // Looks from root, not save: "../x" written from save/dl would land in save, which
            // this listing covers. The top folder itself exists because its header came first and
            // was valid.
            EXPECT_EQ(Tree(root), (std::vector<std::string>{"save", "save/dl"}));
            // The two kinds fail alike but differ in the box: a file name raises one, a folder
            // name does not.
            if (kind == KIND_FILE) {
                ASSERT_EQ(o.boxes.size(), 1u);
                EXPECT_EQ(o.boxes[0].caption, "不安全的路径!");
            } else {
                EXPECT_TRUE(o.boxes.empty()) << o.Captions();
            }
            // A leftover dl would make the next round fail for the wrong reason.
            fs::remove_all(save / "dl");
        }
    }
}

// The receiver must not merge into a folder that is already there: the stream brings a file with
// the same name, "keep", and the old content has to survive. The refusal raises no box.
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
    // The length counts the whole header with its four digits: 4 + 16 for the fields shown, 1001
    // of padding and the closing colon make 1022.
    std::string pad(1022 - Sized(":dl:000000000:2:").size() - 1, 'p');
    std::string longest = Sized(":dl:000000000:2:" + pad + ":");
    ASSERT_EQ(longest.size(), 1022u);
    EXPECT_EQ(Receive(longest + End()).state, ST_DONE);
    EXPECT_TRUE(fs::is_directory(save / "dl"));
    fs::remove_all(save / "dl");

    // One malformed stream per case. 03ff is 1023, the first length above the limit; 0007 is less
    // than the header itself; the later cases have a sound length but lack fields, data or the
    // folder they belong to.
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
        // The last case ends a folder that was never opened, with the read-only attribute and this
        // time. If the receiver applied them to the folder it stands in, they would show up on
        // save.
        EXPECT_NE(MTime(save), 1000000000);
        fs::remove_all(save / "dl");
    }
}

// A file that arrives twice in one stream fails the transfer and leaves the
// first copy as it was; every failure keeps its reason for the result.
TEST_F(StreamTest, FailuresKeepTheirReasonAndAFileNeverArrivesTwice)
{
    // Each case but the last starts with a valid top folder, so the failure comes from what
    // follows it. With no byte at all the reason is FAIL_REFUSED; once something has arrived, an
    // early end counts as FAIL_CUT.
    const std::string top = Entry("dl", 0, KIND_DIR);
    // Names are compared as saved: "a?b" becomes "a_b" and so collides with the file before it,
    // even with no data of its own. Sizes may go up to 2^62; 4000000000000001 is one more, and
    // 8000000000000000 would be negative as a signed 64-bit number.
    struct Case {
        const char *what;
        std::string stream;
        int32_t failure;
    } cases[] = {
        {"a file twice", top + Entry("f", 3, KIND_FILE) + "one" + Entry("f", 3, KIND_FILE) + "two" + End(),
         FAIL_TWICE},
        {"two names that save as one",
         top + Entry("a_b", 3, KIND_FILE) + "one" + Entry("a?b", 0, KIND_FILE) + End(), FAIL_TWICE},
        {"a folder twice", top + Entry("s", 0, KIND_DIR) + End() + Entry("s", 0, KIND_DIR) + End() + End(),
         FAIL_TWICE},
        {"a file where a folder is",
         top + Entry("s", 0, KIND_DIR) + End() + Entry("s", 1, KIND_FILE) + "x" + End(), FAIL_TWICE},
        {"negative size", top + Sized(":f:-00000001:1:") + "x" + End(), FAIL_SIZE},
        {"size no hex number", top + Sized(":f:00000000g:1:") + "x" + End(), FAIL_SIZE},
        {"size above 2^62", top + Sized(":f:4000000000000001:1:") + "x" + End(), FAIL_SIZE},
        {"size of 2^63", top + Sized(":f:8000000000000000:1:") + "x" + End(), FAIL_SIZE},
        {"unsafe name", top + Entry("../x", 1, KIND_FILE) + "x" + End(), FAIL_UNSAFE},
        {"bad length field", top + Raw("0000", ":f:000000001:1:") + "x", FAIL_HEADER},
        {"cut inside a file", top + Entry("f", 10, KIND_FILE) + "12345", FAIL_CUT},
        {"nothing at all", "", FAIL_REFUSED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Outcome o = Receive(c.stream);
        EXPECT_EQ(o.state, ST_ERROR);
        EXPECT_EQ(o.failure, c.failure);
        fs::remove_all(save / "dl");
    }
    // The loop deletes dl after each case, so the first case runs once more to look at the content
    // that stayed.
    Outcome o = Receive(top + Entry("f", 3, KIND_FILE) + "one" + Entry("f", 3, KIND_FILE) + "two" + End());
    EXPECT_EQ(ReadAll(save / "dl" / "f"), "one");
}

// A cut-off file keeps what arrived, without the announced time.
TEST_F(StreamTest, CutFileKeepsItsBytes)
{
    // 20000 is no multiple of the 4096-byte buffer, so the bytes of a last, partly filled read
    // have to reach the file too when the stream breaks off.
    const std::string data = Bytes(20000, 2);
    Outcome o = Receive(Entry("dl", 0, KIND_DIR) + Entry("f", 50000, KIND_FILE, 1000000000) + data);
    EXPECT_EQ(o.state, ST_ERROR);
    EXPECT_TRUE(ReadAll(save / "dl" / "f") == data);
    EXPECT_NE(MTime(save / "dl" / "f"), 1000000000);
}

// The writer sends the first header and then holds the socket open, so no end of stream comes and
// the idle limit has to end the transfer.
TEST_F(StreamTest, SilentSenderEndsTheTransferAfterTheIdleLimit)
{
    // Lowers the second value from the fixture's 30 to 5, so the limit is reached sooner.
    SetRecvWorkerPacing(10, 5);
    QElapsedTimer t;
    t.start();
    Outcome o = Receive(Entry("dl", 0, KIND_DIR), "dl", false, true);
    EXPECT_EQ(o.state, ST_ERROR);
    // Far below the 40 seconds that Receive would wait, so a pass means the worker ended by
    // itself.
    EXPECT_LT(t.elapsed(), 3000);
}

TEST_F(StreamTest, PathsOf260BytesAreRefused)
{
    // save/dl/<name>: the name that makes the path exactly 259 bytes is fine.
    size_t base = (save / "dl").string().size() + 1;
    // Keeps 259 - base from wrapping below zero, as both are unsigned, and leaves room for a real
    // name.
    ASSERT_LT(base, 200u);
    // With a base of 40, for example, these are names of 219 and 220 bytes, for paths of 259 and
    // 260.
    std::string fits(259 - base, 'f'), over(260 - base, 'o');
    // The folder's name differs in its first letter and has the same length, so both kinds are
    // tried at the limit without colliding.
    Outcome ok = Receive(Entry("dl", 0, KIND_DIR) + Entry(fits.c_str(), 1, KIND_FILE) + "1" +
                         Entry(("d" + fits.substr(1)).c_str(), 0, KIND_DIR) + End() + End());
    EXPECT_EQ(ok.state, ST_DONE) << ok.Captions();
    EXPECT_TRUE(fs::exists(save / "dl" / fits));
    fs::remove_all(save / "dl");

    for (uint32_t kind : {KIND_FILE, KIND_DIR}) {
        std::string entry = kind == KIND_DIR ? Entry(over.c_str(), 0, KIND_DIR) + End()
                                             : Entry(over.c_str(), 1, KIND_FILE) + "1";
        Outcome o = Receive(Entry("dl", 0, KIND_DIR) + entry + End());
        EXPECT_EQ(o.state, ST_ERROR);
        // Here a folder raises the box as well, unlike a folder with an unsafe name.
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
    // 1 MiB for a disk of 256 KiB, so a write has to fail before the data ends.
    const std::string data = Bytes(1 << 20, 3);
    int sv[2], report[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    ASSERT_EQ(pipe(report), 0);
    // The child leaves through _exit on each path. Returning would run the rest of the tests a
    // second time and let TearDown delete the parent's folder.
    pid_t pid = fork();
    if (pid == 0) {
        // If the child kept a copy of the writer's end, it would not see the end of the stream
        // when the parent closes its own.
        close(sv[1]);
        // The order matters: first a mount namespace of its own, then "/" made private all the way
        // down so that no mount spreads back, then the small disk. Status 77 tells the parent to
        // skip the test.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k") != 0)
            _exit(77);
        std::string seen;
        // The fixture's handler would fill the child's copy of boxes, which the parent cannot
        // read. This one collects text that goes back through the pipe.
        SetReportHandler([&](const ReportCall &c) {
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
        // Starts in the middle of a transfer, at the file's data, so the stream needs no header.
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
    // The parent must drop its copies of the child's ends. Otherwise send could block after the
    // child has gone, and the read loop below would not see the end of the report.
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
    // Comes after the child is reaped and the writer joined, because the skip returns from the
    // test and a thread that is still joinable would end the program.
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
    file->size = 1258292;  // 1.2MB
    t.file = file;
    t.cur = *file;
    t.state = ST_SEND_DATA;
    // A single file is timed from the connection's start: 3000 - 1000 is 2 seconds, 512KB in that
    // time is 256KB/s, and 524288 of 1258292 bytes is 41.6%, shown as 41.
    conn.startTick = 1000;
    t.lastTick = 3000;
    t.recvBytes = 524288;  // 512KB
    char text[256];
    RecvProgressText(&t, text, sizeof text);
    EXPECT_EQ(ToUtf8(text), " 512/1.2MB 256KB/s (41%)");
    // Once done, the whole size counts instead of recvBytes: 1.2MB in 10 ms gives 120.0MB/s.
    t.state = ST_DONE;
    t.lastTick = 1000;  // elapsed 0 counts as 10 ms
    RecvProgressText(&t, text, sizeof text);
    EXPECT_EQ(ToUtf8(text), " 1.2/1.2MB 120.0MB/s (100%)");

    t.isFolder = true;
    // A folder is timed from the transfer's own start. totalBytes leaves out the current file, so
    // 3MB + 1MB over 2 seconds gives 4.0MB and 2.0MB/s.
    t.startTick = 500;
    t.lastTick = 2500;
    t.totalBytes = 3 << 20;
    t.recvBytes = 1 << 20;
    t.fileCount = 7;
    RecvProgressText(&t, text, sizeof text);
    EXPECT_EQ(ToUtf8(text), " 总计 4.0MB/7 个文件 (2.0MB/s)");

    // Times under 20 seconds show two decimals, cut and not rounded (19999 ms is 19.99); from
    // 20000 ms on they are whole seconds. 2048KB in 20 seconds is 102.4KB/s and shows as 103. An
    // elapsed time of 0 counts as 1 ms here, hence 2000.0MB/s, not as 10 ms as in the progress
    // text. The name appears for a single file; a folder or several files show a count.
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
    // After a failure the reason is the last line; without one, nothing more.
    t.state = ST_ERROR;
    // The values are still those of the last case. failure is still FAIL_NONE, so ST_ERROR alone
    // adds no line.
    RecvResultText(&t, text, sizeof text);
    EXPECT_EQ(ToUtf8(text), "\r\n总计: 2.0MB (2000.0MB/s)\r\n0.00 秒   report.pdf");
    for (auto [why, line] :
         {std::pair{FAIL_TWICE, "同一文件收到两次"}, std::pair{FAIL_REFUSED, "发送方拒绝了请求"},
          std::pair{FAIL_WRITE, "无法写入文件"}}) {
        t.failure = why;
        RecvResultText(&t, text, sizeof text);
        EXPECT_EQ(ToUtf8(text),
                  std::string("\r\n总计: 2.0MB (2000.0MB/s)\r\n0.00 秒   report.pdf\r\n原因: ") + line);
    }
    // A refused name or size names the entry it stopped at, escaped.
    t.isFolder = true;
    t.fileCount = 2;
    // With the path empty, the name in the text has to come from entryName.
    t.cur.path.clear();
    t.cur.entryName = "a\nb\x1b[2J";
    for (auto [why, line] :
         {std::pair{FAIL_UNSAFE, "不安全的文件名"}, std::pair{FAIL_SIZE, "文件大小无效"}}) {
        t.failure = why;
        RecvResultText(&t, text, sizeof text);
        EXPECT_EQ(ToUtf8(text),
                  std::string("\r\n总计: 2.0MB (2000.0MB/s)\r\n0.00 秒   2 个文件\r\n原因: ") + line +
                      " (a\\x0ab\\x1b[2J)");
    }
    // conn is declared after t and so destroyed before it; t must not hold its address by then.
    t.conn = nullptr;
}

}  // namespace
