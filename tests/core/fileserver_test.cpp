// SPDX-License-Identifier: GPL-3.0-or-later
// The file server in-process: a server on loopback serves shares to test
// clients that speak the request line over TCP and read back raw bytes or a
// folder stream, while the event loop is pumped; its timers run on a clock
// the test moves. Runs only in a network namespace that has nothing but lo
// (127.0.0.2 is the "other" address there).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <arpa/inet.h>
#include <dlfcn.h>
#include <sys/resource.h>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include "config/cfg.h"
#include "core/fileserver.h"
#include "platform/asyncsel.h"
#include "platform/codepage.h"
#include "protocol/msgmng.h"
#include "protocol/packet.h"
#include "transfer/fileserver.h"
#include "transfer/share.h"
#include "support/loopback.h"
#include "support/manualclock.h"
#include "support/pump.h"
#include "support/testhome.h"

namespace fs = std::filesystem;
using loopback::FreePort;
using loopback::Loopback;
using loopback::OnlyLoopback;
using testpump::Pump;

namespace {
int g_failedAccepts = 0;  // accept4 calls of this process that found no descriptor
}

extern "C" int accept4(int fd, sockaddr *addr, socklen_t *len, int flags)
{
    using Fn = int (*)(int, sockaddr *, socklen_t *, int);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "accept4"));
    int r = real(fd, addr, len, flags);
    if (r < 0 && errno == EMFILE) g_failedAccepts++;
    return r;
}

namespace {

constexpr int32_t kShareNo = 0x4d2;

std::string RandomBytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char &c : s) c = char(gen());
    return s;
}

void WriteFile(const fs::path &p, const std::string &data)
{
    std::ofstream(p, std::ios::binary).write(data.data(), std::streamsize(data.size()));
}

// Sets a file's last-write time seconds away from now.
void Touch(const fs::path &p, int seconds)
{
    timeval tv[2];
    gettimeofday(&tv[0], nullptr);
    tv[0].tv_sec += seconds;
    tv[1] = tv[0];
    utimes(p.c_str(), tv);
}

// A TCP client of the server. It reads only while the test lets the
// event loop run.
class Client {
public:
    explicit Client(int port, const char *from = "127.0.0.1", int rcvbuf = 0)
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        if (rcvbuf) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, from, &a.sin_addr);
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    }
    ~Client() { Close(); }

    bool Send(const std::string &s)
    {
        return send(fd, s.data(), s.size(), MSG_NOSIGNAL) == ssize_t(s.size());
    }

    // Reads until want bytes are in (0: until the end of the stream), the
    // stream ends, or ms pass; the loop is pumped meanwhile.
    std::string Read(size_t want, int ms = 5000)
    {
        QElapsedTimer t;
        t.start();
        std::string got;
        char buf[65536];
        while ((want == 0 || got.size() < want) && !eof && t.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 2) <= 0) continue;
            size_t room = want ? std::min(sizeof buf, want - got.size()) : sizeof buf;
            ssize_t n = recv(fd, buf, room, MSG_DONTWAIT);
            if (n > 0) got.append(buf, size_t(n));
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) eof = true;
        }
        return got;
    }
    // True when the server closed the connection within ms, with nothing read.
    bool ClosedWithoutData(int ms = 3000) { return Read(0, ms).empty() && eof; }

    // An abortive close (RST), as a receiver that crashes.
    void Reset()
    {
        linger l{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        Close();
    }
    void Close()
    {
        if (fd >= 0) close(fd);
        fd = -1;
    }

    int fd = -1;
    bool connected = false;
    bool eof = false;
};

std::string Request(const char *user, uint32_t command, int32_t share, int32_t fileId, int64_t offset = 0)
{
    char buf[256];
    if (command == CMD_GET_FILE_DATA)
        snprintf(buf, sizeof buf, "1:77:%s:PC9:%u:%x:%x:%llx:", user, command, unsigned(share),
                 unsigned(fileId), (unsigned long long)offset);
    else
        snprintf(buf, sizeof buf, "1:77:%s:PC9:%u:%x:%x:", user, command, unsigned(share), unsigned(fileId));
    return buf;
}

// One parsed entry of a folder stream.
struct Entry {
    std::string name;  // code page
    uint64_t size = 0;
    uint32_t attrs = 0;
    bool hasTimes = false;
    int32_t writeTime = 0;
    std::string data;
};

// Reads a folder stream the way a receiver does: a header whose first four
// characters give its length, fields at ':' (a doubled colon is a ';'), then
// exactly size bytes for a file. Stops after the end of the top folder.
struct StreamReader {
    std::vector<Entry> entries;
    bool wellFormed = true;

    void Read(Client &c)
    {
        int depth = 0;
        do {
            std::string head = c.Read(4);
            if (head.size() < 4) return Fail();
            size_t len = strtoul(head.c_str(), nullptr, 16);
            if (len <= 4 || len >= 1024) return Fail();
            head += c.Read(len - 4);
            if (head.size() != len || head.back() != ':') return Fail();
            Entry e = Parse(head);
            uint32_t kind = e.attrs & 0xff;
            if (kind == KIND_FILE && e.size > 0) e.data = c.Read(e.size);
            if (e.data.size() != (kind == KIND_FILE ? e.size : 0)) return Fail();
            depth += kind == KIND_DIR ? 1 : kind == KIND_UP ? -1 : 0;
            entries.push_back(e);
        } while (depth > 0 || (entries.back().attrs & 0xff) != KIND_UP);
    }
    void Fail() { wellFormed = false; }

    static Entry Parse(std::string head)
    {
        for (size_t at; (at = head.find("::")) != std::string::npos;) head.replace(at, 2, ";");
        std::vector<std::string> f;
        for (size_t from = 0, to; (to = head.find(':', from)) != std::string::npos; from = to + 1)
            f.push_back(head.substr(from, to - from));
        Entry e;
        if (f.size() < 4) return e;
        e.name = f[1];
        e.size = strtoull(f[2].c_str(), nullptr, 16);
        e.attrs = uint32_t(strtoul(f[3].c_str(), nullptr, 16));
        for (size_t i = 4; i < f.size(); i++)
            if (f[i].rfind("14=", 0) == 0) {
                e.hasTimes = true;
                e.writeTime = int32_t(strtoul(f[i].c_str() + 3, nullptr, 16));
            }
        return e;
    }
};

class FileServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!OnlyLoopback()) GTEST_SKIP() << "needs a network namespace with lo alone";
        port = FreePort();
        ASSERT_NE(port, 0);
        cfg = std::make_unique<Cfg>(0, port);
        msgMng = std::make_unique<MsgMng>(0, port, MsgMng::SERVICE);
        ASSERT_TRUE(msgMng->IsAvailable());
        msgMng->SetTcpBufferSize(cfg->TcpbufMax);
        shareMng = std::make_unique<ShareMng>(cfg.get());
        shares = shareMng.get();
        server = std::make_unique<FileServer>(msgMng.get(), shares, cfg.get(), &clock);
        // Readiness of the listener and its connections goes straight to the
        // server; nothing is sent to the UDP socket here.
        ASSERT_TRUE(msgMng->AsyncSelectRegister([](int, int64_t) {},
                                                [this](int sd, int64_t event) {
                                                    if (server) server->SocketEvent(sd, event);
                                                }));
        dir = fs::path(getenv("BREMO_TEST_HOME") ? getenv("BREMO_TEST_HOME") : "/tmp") /
            ("srv-" + std::to_string(getpid()) + "-" + std::to_string(++serial));
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        server.reset();
        SetSendWorkerPacing(1000, 180);
        shareMng.reset();
        msgMng.reset();
        cfg.reset();
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir, ec);
    }

    // Offers the paths to bob@PC9 on 127.0.0.1 (and the others) and numbers the files.
    ShareInfo *Offer(const std::vector<fs::path> &paths, int32_t no = kShareNo,
                     const std::vector<Host *> &others = {})
    {
        ShareInfo *s = shares->NewShare(no);
        for (const fs::path &p : paths) EXPECT_TRUE(shares->AttachPath(s, ToLocal(p.string()).c_str())) << p;
        Host bob;
        CopyBounded(bob.hostSub.UserName, "bob", MAX_NAMEBUF);
        CopyBounded(bob.hostSub.HostName, "PC9", MAX_NAMEBUF);
        bob.hostSub.IPAddr = Loopback();
        bob.hostSub.PortNo = htons(2425);
        std::vector<Host *> to = {&bob};
        to.insert(to.end(), others.begin(), others.end());
        shares->BindReceivers(s, to.data(), int(to.size()));
        char desc[DESCRIPTOR_CAPACITY];
        ShareMng::BuildDescriptor(s, desc, sizeof desc);
        return s;
    }
    // Connections accepted and still waiting for their request.
    int PendingConns() { return server->PendingCount(); }
    static int ClosedAtOnce(const std::vector<std::unique_ptr<Client>> &clients)
    {
        int closed = 0;
        for (const auto &c : clients) closed += c->ClosedWithoutData(20);
        return closed;
    }
    HostIdent Bob()
    {
        HostIdent id{};
        CopyBounded(id.UserName, "bob", MAX_NAMEBUF);
        CopyBounded(id.HostName, "PC9", MAX_NAMEBUF);
        id.IPAddr = Loopback();
        id.PortNo = htons(2425);
        return id;
    }
    // The cell of bob and file f; -1 when the share or bob is gone.
    int Cell(int f, int32_t no = kShareNo)
    {
        ShareInfo *s = shares->FindShare(no);
        if (!s || s->ReceiverCnt() == 0) return -1;
        return s->Cell(0, f);
    }
    // Pumps until the cell leaves CELL_BUSY (or ms pass); returns it.
    int SettledCell(int f, int ms = 5000, int32_t no = kShareNo)
    {
        QElapsedTimer t;
        t.start();
        while (Cell(f, no) == CELL_BUSY && t.elapsed() < ms) Pump(2);
        return Cell(f, no);
    }
    bool NoTransfers() { return server->Idle(); }

    int port = 0;
    ManualClock clock;
    std::unique_ptr<Cfg> cfg;
    std::unique_ptr<MsgMng> msgMng;
    std::unique_ptr<ShareMng> shareMng;
    std::unique_ptr<FileServer> server;
    fs::path dir;
    ShareMng *shares = nullptr;
    static inline int serial = 0;
};

}  // namespace

// ---------------------------------------------------------------------------
// Refusals.

TEST_F(FileServerTest, RefusalsCloseTheConnectionAndLeaveTheCellIdle)
{
    WriteFile(dir / "a.bin", RandomBytes(1000, 1));
    fs::create_directory(dir / "sub");
    Offer({dir / "a.bin", dir / "sub"});

    // Another address: closed at accept, before anything is read.
    {
        Client c(port, "127.0.0.2");
        ASSERT_TRUE(c.connected);
        EXPECT_TRUE(c.Send(Request("bob", CMD_GET_FILE_DATA, kShareNo, 0)));
        EXPECT_TRUE(c.ClosedWithoutData());
    }
    const char *bad[] = {
        "1:77:eve:PC9:96:4d2:0:0:",  // another user from the right address
        "1:77:bob:PC8:96:4d2:0:0:",  // another host name
        "2:77:bob:PC9:96:4d2:0:0:",  // version
        "1:77:bob:PC9:97:4d2:0:0:",  // command
        "1:77:bob:PC9:96:4d2:0:",  // no offset
        "1:77:bob:PC9:98:4d2:",  // no file id
        "1:77:bob:PC9:96:4d3:0:0:",  // unknown share
        "1:77:bob:PC9:96:4d2:9:0:",  // unknown file
        "1:77:bob:PC9:96:4d2:1:0:",  // a folder asked for as file data
        "1:77:bob:PC9:96:4d2:0:3e9:",  // offset past the end
        "1:77:bob:PC9:96:4d2:0:ffffffffffffffff:",  // an offset that reads negative
        "1:77:bob:PC9:96:4d2:0:-5:",  // a signed offset
        "1:77:bob:PC9:96:4d2:0:5g:",  // not hexadecimal
        "1:77:bob:PC9:96:4d2:0: 5:",
        "1:77:bob:PC9:96:4d2:0:10000000000000005:",  // more than 64 bits
        "::::::::",
        "garbage",
    };
    for (const char *req : bad) {
        Client c(port);
        ASSERT_TRUE(c.connected);
        EXPECT_TRUE(c.Send(req));
        EXPECT_TRUE(c.ClosedWithoutData()) << req;
        EXPECT_EQ(Cell(0), CELL_IDLE) << req;
        EXPECT_EQ(Cell(1), CELL_IDLE) << req;
    }
    Pump(20);
    EXPECT_TRUE(NoTransfers());

    // The server still serves the right request.
    Client c(port);
    ASSERT_TRUE(c.Send(Request("bob", CMD_GET_FILE_DATA, kShareNo, 0)));
    EXPECT_EQ(c.Read(1000), ReadFile(dir / "a.bin"));
}

TEST_F(FileServerTest, SilentAndVanishingPeersNeverHoldTheServer)
{
    WriteFile(dir / "a.bin", RandomBytes(300000, 2));
    WriteFile(dir / "b.bin", RandomBytes(10, 3));
    Offer({dir / "a.bin", dir / "b.bin"});

    Client silent(port);  // connects and never sends
    Client half(port);  // sends half a request and nothing more
    ASSERT_TRUE(half.Send("1:77:bo"));
    Client gone(port);  // connects and leaves at once
    gone.Close();
    Client reset(port);
    reset.Reset();
    Pump(50);

    Client c(port);
    ASSERT_TRUE(c.Send(Request("bob", CMD_GET_FILE_DATA, kShareNo, 0)));
    EXPECT_EQ(c.Read(300000), ReadFile(dir / "a.bin"));
    c.Close();
    EXPECT_EQ(SettledCell(0), CELL_DONE);
    EXPECT_TRUE(half.ClosedWithoutData()) << "a partial request is a bad request";

    // The silent one is still waiting; its peer's close frees it.
    EXPECT_GT(PendingConns(), 0);
    silent.Close();
    QElapsedTimer t;
    t.start();
    while (!NoTransfers() && t.elapsed() < 2000) Pump(5);
    EXPECT_TRUE(NoTransfers());
}

TEST_F(FileServerTest, SilentConnectionsAreBoundedPerPeerAndTimedOut)
{
    WriteFile(dir / "a.bin", RandomBytes(1000, 5));
    Host carol;
    CopyBounded(carol.hostSub.UserName, "carol", MAX_NAMEBUF);
    CopyBounded(carol.hostSub.HostName, "PC9", MAX_NAMEBUF);
    carol.hostSub.IPAddr = inet_addr("127.0.0.3");
    carol.hostSub.PortNo = htons(2425);
    Offer({dir / "a.bin"}, kShareNo, {&carol});

    const int perPeer = FileServer::MAX_PENDING_PER_PEER;
    std::vector<std::unique_ptr<Client>> silent;
    for (int i = 0; i < perPeer + 3; i++) {
        silent.push_back(std::make_unique<Client>(port));
        Pump(10);  // in order of arrival
    }
    Pump(100);
    EXPECT_EQ(PendingConns(), perPeer);
    // Each new one made room by closing the oldest.
    for (int i = 0; i < perPeer + 3; i++) EXPECT_EQ(silent[size_t(i)]->ClosedWithoutData(20), i < 3) << i;

    // A real request from the same address still gets through.
    Client real(port);
    ASSERT_TRUE(real.Send(Request("bob", CMD_GET_FILE_DATA, kShareNo, 0)));
    EXPECT_EQ(real.Read(1000), ReadFile(dir / "a.bin"));
    EXPECT_TRUE(silent[3]->ClosedWithoutData(20));

    // Another receiver is served meanwhile.
    Client other(port, "127.0.0.3");
    ASSERT_TRUE(other.Send(Request("carol", CMD_GET_FILE_DATA, kShareNo, 0)));
    EXPECT_EQ(other.Read(1000), ReadFile(dir / "a.bin"));

    // Without a request they go once they have waited 8 s, and not before.
    int64_t sweep = 0;
    EXPECT_TRUE(clock.Armed(TIMER_PENDING_SWEEP, &sweep));
    EXPECT_EQ(sweep, 1000);
    const int waiting = PendingConns();
    EXPECT_EQ(waiting, perPeer - 1) << "the real request took the oldest one's place";
    clock.Advance(FileServer::PENDING_WAIT_MS - 1);
    EXPECT_EQ(PendingConns(), waiting);
    clock.Advance(1);
    EXPECT_EQ(PendingConns(), 0);
    EXPECT_EQ(ClosedAtOnce(silent), perPeer + 3);
    EXPECT_FALSE(clock.Armed(TIMER_PENDING_SWEEP)) << "no sweep once none waits";
}

// Many peers each within their own bound still cannot hold more than the
// total: the connections beyond it are closed at once.
TEST_F(FileServerTest, SilentConnectionsAreBoundedInAll)
{
    const int perPeer = FileServer::MAX_PENDING_PER_PEER, total = FileServer::MAX_PENDING_CONNS;
    const int peers = total / perPeer + 1;
    WriteFile(dir / "a.bin", RandomBytes(1000, 7));
    std::vector<std::unique_ptr<Host>> receivers;
    std::vector<Host *> offeredTo;
    for (int p = 0; p < peers; p++) {
        receivers.push_back(std::make_unique<Host>());
        Host *h = receivers.back().get();
        snprintf(h->hostSub.UserName, MAX_NAMEBUF, "peer%d", p);
        CopyBounded(h->hostSub.HostName, "PC9", MAX_NAMEBUF);
        h->hostSub.IPAddr = inet_addr(("127.0.0." + std::to_string(10 + p)).c_str());
        h->hostSub.PortNo = htons(2425);
        offeredTo.push_back(h);
    }
    Offer({dir / "a.bin"}, kShareNo, offeredTo);
    std::vector<std::unique_ptr<Client>> silent;
    for (int p = 0; p < peers; p++) {
        const std::string from = "127.0.0." + std::to_string(10 + p);
        for (int i = 0; i < perPeer; i++) {
            silent.push_back(std::make_unique<Client>(port, from.c_str()));
            Pump(10);
        }
    }
    Pump(100);
    EXPECT_EQ(PendingConns(), total);
    EXPECT_EQ(ClosedAtOnce(silent), peers * perPeer - total);
}

// A burst of connects is queued whole (no SYN retried a second later) and
// one readiness event takes every waiting connection.
TEST_F(FileServerTest, ABurstOfConnectsIsTakenInOneEvent)
{
    WriteFile(dir / "a.bin", RandomBytes(1000, 8));
    Offer({dir / "a.bin"});
    std::vector<std::unique_ptr<Client>> burst;
    for (int i = 0; i < 300; i++) {
        burst.push_back(std::make_unique<Client>(port, "127.0.0.2"));
        ASSERT_TRUE(burst.back()->connected) << i;
    }
    Client real(port);
    ASSERT_TRUE(real.Send(Request("bob", CMD_GET_FILE_DATA, kShareNo, 0)));
    server->SocketEvent(msgMng->GetTcpSocket(), MakeSelectReply(FD_ACCEPT, 0));
    EXPECT_EQ(PendingConns(), 1);
    int closed = 0;
    for (const auto &c : burst) {
        char b;
        closed += recv(c->fd, &b, 1, MSG_DONTWAIT) == 0;
    }
    EXPECT_EQ(closed, 300) << "not a receiver: each closed at accept";
    EXPECT_EQ(real.Read(1000), ReadFile(dir / "a.bin"));
}

TEST_F(FileServerTest, ListenerOutOfDescriptorsPausesAndServesOnceTheyFreeUp)
{
    WriteFile(dir / "a.bin", RandomBytes(1000, 6));
    Offer({dir / "a.bin"});
    Client waiting(port);
    ASSERT_TRUE(waiting.connected);
    ASSERT_TRUE(waiting.Send(Request("bob", CMD_GET_FILE_DATA, kShareNo, 0)));

    // No descriptor can be made while the limit sits at the lowest free one.
    rlimit old{};
    getrlimit(RLIMIT_NOFILE, &old);
    int lowest = dup(0);
    ASSERT_GE(lowest, 0);
    close(lowest);
    rlimit tight = old;
    tight.rlim_cur = rlim_t(lowest);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    g_failedAccepts = 0;
    Pump(200);
    int failedAtOnce = g_failedAccepts;
    // A paused listener tries again after 100 ms; a spinning one would have
    // tried thousands of times by now.
    int64_t pause = 0;
    bool paused = clock.Armed(TIMER_ACCEPT_RESUME, &pause);
    clock.Advance(FileServer::ACCEPT_PAUSE_MS - 1);
    Pump(50);
    int failedBeforePause = g_failedAccepts;
    clock.Advance(1);
    Pump(50);
    int failedAfterPause = g_failedAccepts;
    setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(failedAtOnce, 1);
    EXPECT_TRUE(paused);
    EXPECT_EQ(pause, 100);
    EXPECT_EQ(failedBeforePause, 1);
    EXPECT_EQ(failedAfterPause, 2);

    clock.Advance(FileServer::ACCEPT_PAUSE_MS);
    EXPECT_EQ(waiting.Read(1000), ReadFile(dir / "a.bin"));
}

// The receiver asks again for a file whose transfer still runs: it has given
// that connection up (a Retry after a cut link), so the stalled transfer ends
// at once and the new request is served. Once fetched, never again.
TEST_F(FileServerTest, ARequestForARunningFileEndsItAndIsServedButNeverAfterSuccess)
{
    const std::string big = RandomBytes(4 << 20, 4);
    WriteFile(dir / "big.bin", big);
    WriteFile(dir / "other.bin", "x");
    Offer({dir / "big.bin", dir / "other.bin"});
    msgMng->SetTcpBufferSize(8192);

    // A receiver that stops reading keeps its transfer running.
    Client slow(port, "127.0.0.1", 4096);
    ASSERT_TRUE(slow.Send(Request("bob", CMD_GET_FILE_DATA, kShareNo, 0)));
    EXPECT_EQ(slow.Read(1000).size(), 1000u);
    EXPECT_EQ(Cell(0), CELL_BUSY);
    {
        // Another user on the same address is no Retry of it.
        Client other(port);
        ASSERT_TRUE(other.Send(Request("eve", CMD_GET_FILE_DATA, kShareNo, 0)));
        EXPECT_TRUE(other.ClosedWithoutData());
    }
    EXPECT_EQ(Cell(0), CELL_BUSY);

    msgMng->SetTcpBufferSize(262144);
    Client again(port);
    ASSERT_TRUE(again.Send(Request("bob", CMD_GET_FILE_DATA, kShareNo, 0)));
    EXPECT_TRUE(again.Read(big.size(), 20000) == big);
    EXPECT_LT(slow.Read(big.size(), 5000).size(), big.size() - 1000) << "the stalled transfer was ended";
    EXPECT_TRUE(slow.eof);
    again.Close();
    EXPECT_EQ(SettledCell(0), CELL_DONE);
    EXPECT_EQ(server->TransferCount(), 0);

    Client late(port);
    ASSERT_TRUE(late.Send(Request("bob", CMD_GET_FILE_DATA, kShareNo, 0)));
    EXPECT_TRUE(late.ClosedWithoutData());
    EXPECT_EQ(Cell(0), CELL_DONE);
}

// ---------------------------------------------------------------------------
// File data.

TEST_F(FileServerTest, FileDataFromAnOffsetAcrossViewsAndBlocks)
{
    struct Case {
        int32_t viewMax, transMax;
        uint64_t size;
        int64_t offset;
        const char *what;
    } cases[] = {
        {131072, 8192, 131072 * 3 + 50000, 131072 * 3 + 1234, "inside the last, partial view"},
        {131072, 8192, 131072 * 3 + 50000, 0, "whole file over four views"},
        {100000, 65536, 350000, 70000, "views that are no multiple of the block size"},
        {100000, 65536, 350000, 0, "the same from the start"},
        {131072, 8192, 131072 * 2, 131072 * 2, "an offset at the very end"},
        {131072, 8192, 5000, 4999, "the last byte"},
    };
    int32_t no = kShareNo;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        cfg->ViewMax = k.viewMax;
        cfg->TransMax = k.transMax;
        std::string data = RandomBytes(k.size, unsigned(k.size + k.offset));
        fs::path p = dir / ("f" + std::to_string(no));
        WriteFile(p, data);
        WriteFile(dir / "keep", "k");
        Offer({p, dir / "keep"}, ++no);

        Client c(port);
        ASSERT_TRUE(c.Send(Request("bob", CMD_GET_FILE_DATA, no, 0, k.offset)));
        std::string want = data.substr(size_t(k.offset));
        std::string got = want.empty() ? std::string() : c.Read(want.size(), 10000);
        EXPECT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want);
        if (want.empty()) Pump(50);
        EXPECT_EQ(Cell(0, no), CELL_BUSY) << "the server waits for the receiver to close";
        c.Close();
        EXPECT_EQ(SettledCell(0, 5000, no), CELL_DONE);
    }
}

TEST_F(FileServerTest, AnEmptyFileIsClosedAtOnceAsFetched)
{
    WriteFile(dir / "empty", "");
    WriteFile(dir / "keep", "k");
    Offer({dir / "empty", dir / "keep"});
    Client c(port);
    ASSERT_TRUE(c.Send(Request("bob", CMD_GET_FILE_DATA, kShareNo, 0)));
    EXPECT_TRUE(c.ClosedWithoutData());
    EXPECT_EQ(SettledCell(0), CELL_DONE);
}

TEST_F(FileServerTest, AFileChangedAfterTheOfferIsFetchedWithoutDataWhenBitZeroIsSet)
{
    fs::create_directory(dir / "d");
    WriteFile(dir / "plain.txt", "plain");
    WriteFile(dir / "d" / "changed.txt", "changed");
    WriteFile(dir / "d" / "same.txt", "same");
    Touch(dir / "plain.txt", -100);
    Touch(dir / "d" / "changed.txt", -100);
    Touch(dir / "d" / "same.txt", -100);
    WriteFile(dir / "keep", "k");
    Offer({dir / "plain.txt", dir / "d", dir / "keep"});
    Touch(dir / "plain.txt", 100);
    Touch(dir / "d" / "changed.txt", 100);

    cfg->FileTransOpt = 0;
    {
        Client c(port);
        ASSERT_TRUE(c.Send(Request("bob", CMD_GET_FILE_DATA, kShareNo, 0)));
        EXPECT_EQ(c.Read(5), "plain") << "without the bit a changed file is sent";
        c.Close();
        EXPECT_EQ(SettledCell(0), CELL_DONE);
    }
    // Fetch it again under a new offer, with the bit.
    shares->DropShare(shares->FindShare(kShareNo));
    Touch(dir / "plain.txt", -100);
    Touch(dir / "d" / "changed.txt", -100);
    Offer({dir / "plain.txt", dir / "d", dir / "keep"});
    Touch(dir / "plain.txt", 100);
    Touch(dir / "d" / "changed.txt", 100);
    cfg->FileTransOpt = 1;
    {
        Client c(port);
        ASSERT_TRUE(c.Send(Request("bob", CMD_GET_FILE_DATA, kShareNo, 0)));
        EXPECT_TRUE(c.ClosedWithoutData());
        EXPECT_EQ(SettledCell(0), CELL_DONE) << "counts as fetched";
    }
    {
        Client c(port);
        ASSERT_TRUE(c.Send(Request("bob", CMD_GET_DIR_FILES, kShareNo, 1)));
        StreamReader r;
        r.Read(c);
        ASSERT_TRUE(r.wellFormed);
        std::map<std::string, Entry> byName;
        for (const Entry &e : r.entries) byName[e.name] = e;
        const std::string unopened = "changed.txt" + ToLocal(" (无法打开)");
        ASSERT_EQ(byName.count(unopened), 1u);
        EXPECT_EQ(byName[unopened].size, 0u);
        EXPECT_EQ(byName["same.txt"].data, "same");
        EXPECT_EQ(byName.count("changed.txt"), 0u);
    }
}

// ---------------------------------------------------------------------------
// Folder streams.

namespace {

// What a folder stream must carry for the tree at root: every entry under its
// path relative to the top folder (names in the code page), with kind, size,
// data and flags; the name of an entry whose full path reaches 260 bytes
// carries " (无法打开)" and no data.
std::map<std::string, Entry> ExpectedTree(const fs::path &root)
{
    std::map<std::string, Entry> out;
    Entry top;
    top.attrs = KIND_DIR;
    out[ToLocal(root.filename().string())] = top;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path &p = it->path();
        std::string rel = ToLocal((root.filename() / fs::relative(p, root)).string());
        Entry e;
        bool folder = it->is_directory();
        e.attrs = folder ? KIND_DIR : KIND_FILE;
        struct stat st;
        stat(p.c_str(), &st);
        if (!(st.st_mode & S_IWUSR)) e.attrs |= ATTR_READONLY;
        if (p.filename().string()[0] == '.') e.attrs |= ATTR_HIDDEN;
        if (!folder) {
            if (ToLocal(p.string()).size() >= 260) {
                rel += ToLocal(" (无法打开)");
            } else {
                e.data = ReadFile(p);
                e.size = e.data.size();
            }
        }
        out[rel] = e;
    }
    return out;
}

// The stream as the same map, built from the nesting of its entries; also
// checks that every folder is closed by exactly one end entry.
std::map<std::string, Entry> StreamTree(const std::vector<Entry> &entries, int *ends)
{
    std::map<std::string, Entry> out;
    std::vector<std::string> stack;
    *ends = 0;
    for (const Entry &e : entries) {
        uint32_t kind = e.attrs & 0xff;
        if (kind == KIND_UP) {
            (*ends)++;
            if (!stack.empty()) stack.pop_back();
            continue;
        }
        std::string rel = stack.empty() ? e.name : stack.back() + "/" + e.name;
        out[rel] = e;
        if (kind == KIND_DIR) stack.push_back(rel);
    }
    return out;
}

}  // namespace

TEST_F(FileServerTest, AFolderStreamCarriesTheWholeTree)
{
    fs::path top = dir / "数据";
    fs::create_directories(top / "空文件夹");
    fs::create_directories(top / "子" / "深");
    fs::create_directories(top / "empty-parent" / "inner-empty");
    WriteFile(top / "子" / "深" / "a.txt", RandomBytes(70000, 5));
    WriteFile(top / "子" / "b.bin", RandomBytes(3, 6));
    WriteFile(top / "empty.bin", "");
    WriteFile(top / "中文名.txt", "你好");
    WriteFile(top / ".hidden", "h");
    WriteFile(top / "ro.txt", "read only");
    fs::permissions(top / "ro.txt", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    // A file whose full path reaches 260 bytes goes as an empty entry.
    // (The folder name leaves room below 260 bytes wherever the scratch folder is.)
    fs::path deep = top / std::string(240 - ToLocal((top / "").string()).size(), 'x');
    fs::create_directories(deep);
    size_t used = ToLocal((deep / "").string()).size();
    WriteFile(deep / std::string(260 - used, 'y'), "too deep");
    WriteFile(top / "last.bin", RandomBytes(5000, 7));
    WriteFile(dir / "keep", "k");
    Offer({top, dir / "keep"});
    cfg->TransMax = 4096;  // many blocks per file

    Client c(port);
    ASSERT_TRUE(c.Send(Request("bob", CMD_GET_DIR_FILES, kShareNo, 0)));
    StreamReader r;
    r.Read(c);
    ASSERT_TRUE(r.wellFormed);
    c.Close();

    int ends = 0;
    std::map<std::string, Entry> got = StreamTree(r.entries, &ends);
    std::map<std::string, Entry> want = ExpectedTree(top);
    int folders = 0;
    for (auto &[rel, e] : want) folders += (e.attrs & 0xff) == KIND_DIR;
    EXPECT_EQ(ends, folders) << "one end entry per folder";
    ASSERT_EQ(r.entries.front().name, ToLocal("数据")) << "the stream starts with the folder itself";
    EXPECT_EQ(r.entries.front().attrs & 0xff, KIND_DIR);
    EXPECT_EQ(r.entries.back().attrs & 0xff, KIND_UP);
    EXPECT_TRUE(r.entries.back().hasTimes);

    for (auto &[rel, e] : want) {
        SCOPED_TRACE(ToUtf8(rel));
        auto it = got.find(rel);
        ASSERT_NE(it, got.end());
        EXPECT_EQ(it->second.attrs, e.attrs);
        EXPECT_EQ(it->second.size, e.size);
        EXPECT_TRUE(it->second.data == e.data);
    }
    EXPECT_EQ(got.size(), want.size());
    EXPECT_EQ(SettledCell(0), CELL_DONE);
}

TEST_F(FileServerTest, ADirectoryRequestForAPlainFileIsOneEntryAndOneEnd)
{
    WriteFile(dir / "a.txt", "hello");
    WriteFile(dir / "keep", "k");
    Offer({dir / "a.txt", dir / "keep"});
    Client c(port);
    ASSERT_TRUE(c.Send(Request("bob", CMD_GET_DIR_FILES, kShareNo, 0)));
    StreamReader r;
    r.Read(c);  // reads until the first end entry
    ASSERT_TRUE(r.wellFormed);
    ASSERT_EQ(r.entries.size(), 2u);
    EXPECT_EQ(r.entries[0].name, "a.txt");
    EXPECT_EQ(r.entries[0].attrs & 0xff, KIND_FILE);
    EXPECT_EQ(r.entries[0].data, "hello");
    EXPECT_EQ(r.entries[1].attrs & 0xff, KIND_UP);
    EXPECT_TRUE(c.Read(0, 300).empty()) << "nothing after the end entry";
    c.Close();
    EXPECT_EQ(SettledCell(0), CELL_DONE);
}

// ---------------------------------------------------------------------------
// Stalls and releases.

TEST_F(FileServerTest, AReceiverThatStopsReadingFailsAfterTheIdleLimit)
{
    SetSendWorkerPacing(25, 20);  // gives up after half a second without progress
    WriteFile(dir / "big.bin", RandomBytes(4 << 20, 8));
    WriteFile(dir / "keep", "k");
    Offer({dir / "big.bin", dir / "keep"});
    msgMng->SetTcpBufferSize(8192);

    Client slow(port, "127.0.0.1", 4096);
    ASSERT_TRUE(slow.Send(Request("bob", CMD_GET_FILE_DATA, kShareNo, 0)));
    EXPECT_FALSE(slow.Read(1000).empty());
    EXPECT_EQ(SettledCell(0, 5000), CELL_IDLE) << "failed, so the receiver may ask again";
    EXPECT_TRUE(slow.Read(0, 3000).size() < (4u << 20));
    EXPECT_TRUE(slow.eof) << "the server closed the stalled connection";
    EXPECT_TRUE(NoTransfers());

    // A receiver that reads slowly but steadily is never cut off.
    WriteFile(dir / "mid.bin", RandomBytes(200000, 9));
    Offer({dir / "mid.bin", dir / "keep"}, kShareNo + 1);
    Client steady(port, "127.0.0.1", 4096);
    ASSERT_TRUE(steady.Send(Request("bob", CMD_GET_FILE_DATA, kShareNo + 1, 0)));
    std::string got;
    for (int i = 0; i < 400 && got.size() < 200000; i++) {
        got += steady.Read(std::min<size_t>(2000, 200000 - got.size()), 100);
        Pump(5);  // 2000 bytes every few ms: slow, but never idle for long
    }
    EXPECT_TRUE(got == ReadFile(dir / "mid.bin"));
    steady.Close();
    EXPECT_EQ(SettledCell(0, 5000, kShareNo + 1), CELL_DONE);
}

TEST_F(FileServerTest, ReleasingTheReceiverDuringATransferKeepsWhatTheWorkerUses)
{
    const std::string big = RandomBytes(3 << 20, 10);
    WriteFile(dir / "big.bin", big);
    Offer({dir / "big.bin"});
    msgMng->SetTcpBufferSize(8192);
    Client c(port, "127.0.0.1", 4096);
    ASSERT_TRUE(c.Send(Request("bob", CMD_GET_FILE_DATA, kShareNo, 0)));
    std::string got = c.Read(100000);

    // CMD_RELEASE_FILES: the receiver, its last share and the file records go.
    HostIdent bob = Bob();
    EXPECT_TRUE(shares->SettleReceiver(kShareNo, &bob, nullptr, true));
    EXPECT_EQ(shares->FindShare(kShareNo), nullptr);

    got += c.Read(big.size() - got.size(), 20000);
    EXPECT_TRUE(got == big);
    c.Close();
    QElapsedTimer t;
    t.start();
    while (!NoTransfers() && t.elapsed() < 3000) Pump(5);
    EXPECT_TRUE(NoTransfers()) << "the transfer ended and settled nothing that is gone";
}
