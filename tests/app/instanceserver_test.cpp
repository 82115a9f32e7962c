// SPDX-License-Identifier: GPL-3.0-or-later
// The instance socket in-process, with a clock the test drives: every
// complete line answered, bounded requests, idle and surplus connections
// closed, and a listener that survives running out of descriptors.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "app/instanceserver.h"
#include "support/testhome.h"

namespace {

// A client of the socket; its reads never block.
class Client {
public:
    // A failed connect shows only in connected, which a test must check itself. The object stays
    // usable either way, and its destructor closes the descriptor.
    explicit Client(const std::string &path)
    {
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        // A connect to a listening Unix socket completes once the backlog has room, before the
        // server accepts. That lets client and server share one thread: the connection waits until
        // the test runs the event loop.
        connected = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    }
    ~Client()
    {
        if (fd >= 0) close(fd);
    }
    bool Send(const std::string &s)
    {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return. Without it
        // SIGPIPE would end the whole test process. A partial send counts as failure too.
        return send(fd, s.data(), s.size(), MSG_NOSIGNAL) == ssize_t(s.size());
    }
    // Takes what has arrived; true once the server has closed.
    bool Take()
    {
        char buf[4096];
        for (;;) {
            // The server lives in this same thread, so a blocking read would stop the loop that
            // has to produce the answer.
            ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                got.append(buf, size_t(n));
                continue;
            }
            // Zero bytes means the server closed in order, and errno is then not looked at. A real
            // error such as a reset counts as closed too; only "nothing there yet" leaves the
            // connection open. Once set, closed stays set.
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) closed = true;
            return closed;
        }
    }
    int fd = -1;
    bool connected = false;
    bool closed = false;
    std::string got;
};

class InstanceServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Process id and serial together keep the path unique, between parallel test processes and
        // between the tests of one process.
        path = TestHome() + "/inst-" + std::to_string(getpid()) + "-" + std::to_string(++serial) + ".sock";
        // The handler gets each line with its line break. "raise" is answered with a running
        // number, so the answers show how often and in which order it was called; anything but the
        // two known requests gets nullopt, which is no answer at all.
        server = std::make_unique<InstanceServer>(
            [this](const QByteArray &line) -> std::optional<QByteArray> {
                if (line == "raise\n") return "ok " + QByteArray::number(++raises) + "\n";
                if (line == "diagnose\n") return QByteArray("report\n");
                return std::nullopt;
            },
            [this] { return now; });
        ASSERT_TRUE(server->Listen(path));
    }
    // Runs the loop until cond holds; false after a generous bound.
    bool RunUntil(const std::function<bool()> &cond)
    {
        // The bound is 10 seconds of real time, measured apart from now, so a test that stands
        // still on its own clock still ends.
        QElapsedTimer t;
        t.start();
        while (!cond()) {
            if (t.elapsed() > 10000) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return true;
    }
    // Runs the loop until nothing is left to do.
    void Settle()
    {
        // Handling one event can make the next one ready, so a single pass may not be enough.
        // These passes do not wait for anything to arrive.
        for (int i = 0; i < 20; i++) QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    bool FileThere() const
    {
        // lstat does not follow a link, so only a socket at the path itself counts.
        struct stat st;
        return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
    }

    std::string path;
    std::unique_ptr<InstanceServer> server;
    // The server's clock in milliseconds. It moves only when a test changes it, so time limits can
    // be hit to the exact millisecond.
    int64_t now = 1000000;
    int raises = 0;
    static inline int serial = 0;
};

TEST_F(InstanceServerTest, EveryCompleteLineOfAReadIsAnsweredThenTheConnectionCloses)
{
    struct Case {
        std::vector<std::string> writes;
        std::string answers;
    };
    // The cases share one server and so one raise counter, which is why the expected numbers run
    // on from 1 to 5. Reordering or removing a case changes the answers of those after it.
    const Case cases[] = {
        {{"raise\nraise\n"}, "ok 1\nok 2\n"},
        {{"junk\ndiagnose\n"}, "report\n"},
        {{"rai", "se\n"}, "ok 3\n"},
        {{"\n\nraise\n"}, "ok 4\n"},
        {{"diagnose\nraise\n"}, "report\nok 5\n"},
    };
    for (const Case &c : cases) {
        Client client(path);
        ASSERT_TRUE(client.connected);
        for (const std::string &w : c.writes) {
            ASSERT_TRUE(client.Send(w));
            // Running the loop between writes lets the server read "rai" on its own before "se"
            // and the line break arrive. Otherwise both pieces could come in one read and the
            // joining would go untested.
            Settle();
        }
        EXPECT_TRUE(RunUntil([&] { return client.Take(); })) << c.answers;
        EXPECT_EQ(client.got, c.answers);
    }
    EXPECT_EQ(server->Connections(), 0);
}

// What is no request yet keeps the connection, until the client leaves.
TEST_F(InstanceServerTest, AHalfLineIsHeldUntilTheClientLeaves)
{
    Client junk(path), half(path);
    ASSERT_TRUE(junk.Send("junk\n"));
    ASSERT_TRUE(half.Send("raise\nrai"));
    // The comma operator calls Take for its effect and then tests only the text, since this
    // connection is expected to stay open.
    ASSERT_TRUE(RunUntil([&] { return half.Take(), half.got == "ok 1\n"; }));
    Settle();
    EXPECT_FALSE(junk.Take());
    EXPECT_FALSE(half.Take());
    EXPECT_EQ(server->Connections(), 2);
    // Closing just the sending half gives the server an end of input while the client can still
    // read. The leftover "rai" must then bring no second answer.
    shutdown(half.fd, SHUT_WR);
    EXPECT_TRUE(RunUntil([&] { return half.Take(); }));
    EXPECT_EQ(half.got, "ok 1\n");
    EXPECT_EQ(server->Connections(), 1);
}

size_t RssBytes()
{
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, rss = 0;
    // The second field of statm is the resident size, counted in pages.
    statm >> pages >> rss;
    return rss * size_t(sysconf(_SC_PAGESIZE));
}

TEST_F(InstanceServerTest, ALineLongerThanTheBoundClosesTheConnection)
{
    Client client(path);
    ASSERT_TRUE(client.connected);
    size_t before = RssBytes();
    const std::string chunk(64 * 1024, 'x');
    size_t sent = 0;
    bool refused = false;
    while (sent < (64u << 20) && !refused) {
        ssize_t n = send(client.fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) sent += size_t(n);
        // A full socket buffer is no refusal: the loop below lets the server drain it and the send
        // is tried again. Any other error means the server has closed.
        refused = n < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    EXPECT_TRUE(refused) << "all of 64 MiB taken";
    EXPECT_LT(sent, size_t(16) << 20);
    // Server and client share this process, so a server that kept the endless line would show up
    // in the resident size.
    EXPECT_LT(RssBytes(), before + (16u << 20));
    EXPECT_EQ(server->Connections(), 0);

    // Exactly the bound with a line break at its end is still a request.
    Client full(path);
    // The line break, "raise" and its own line break make 7 bytes, so the whole text is exactly
    // MAX_REQUEST bytes long.
    ASSERT_TRUE(full.Send(std::string(InstanceServer::MAX_REQUEST - 7, 'j') + "\nraise\n"));
    EXPECT_TRUE(RunUntil([&] { return full.Take(); }));
    EXPECT_EQ(full.got, "ok 1\n");
}

TEST_F(InstanceServerTest, IdleConnectionsCloseAfterTwoSecondsAndSurplusOnesAtOnce)
{
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    // The clients' descriptors and the server's ends of the connections count against the same
    // process limit.
    if (lim.rlim_cur < 1200) GTEST_SKIP() << "needs 1200 descriptors";
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 1000; i++) {
        idle.push_back(std::make_unique<Client>(path));
        ASSERT_TRUE(idle.back()->connected) << i;
    }
    ASSERT_TRUE(RunUntil([&] {
        int closed = 0;
        // Take keeps returning true for a closed client, so each pass counts afresh from zero.
        for (auto &c : idle) closed += c->Take();
        return closed == 1000 - InstanceServer::MAX_CONNS;
    }));
    EXPECT_EQ(server->Connections(), InstanceServer::MAX_CONNS);
    // A line refreshes one of them; the half line of another does not.
    ASSERT_TRUE(idle[0]->Send("junk\n"));
    ASSERT_TRUE(idle[1]->Send("jun"));
    for (auto *c : {idle[0].get(), idle[1].get()}) ASSERT_FALSE(c->closed) << "among those kept";
    now += 1000;
    Settle();
    ASSERT_TRUE(idle[0]->Send("junk\n"));
    Settle();

    // With the connections accepted at T and the last full line read at T + 1000, this puts the
    // clock at T + IDLE_MS - 1, one millisecond before the first may close. The next step reaches
    // T + IDLE_MS and leaves just idle[0], which lasts 1000 longer.
    now += InstanceServer::IDLE_MS - 1001;
    server->Sweep();
    EXPECT_EQ(server->Connections(), InstanceServer::MAX_CONNS);
    now += 1;
    server->Sweep();
    EXPECT_EQ(server->Connections(), 1);
    Settle();
    int closed = 0;
    for (auto &c : idle) closed += c->Take();
    EXPECT_EQ(closed, 999);
    EXPECT_FALSE(idle[0]->Take()) << "its last line was a second later";
    now += 1000;
    server->Sweep();
    EXPECT_EQ(server->Connections(), 0);
}

TEST_F(InstanceServerTest, OutOfDescriptorsPausesAndListensAgainWithTheFileInPlace)
{
    Client waiting(path);
    ASSERT_TRUE(waiting.Send("diagnose\n"));
    // No descriptor can be made while the limit sits at the lowest free one.
    rlimit old{};
    getrlimit(RLIMIT_NOFILE, &old);
    // dup returns the lowest free number. With the limit set to that number, every new descriptor
    // would be out of range, while those already open go on working.
    int lowest = dup(0);
    ASSERT_GE(lowest, 0);
    close(lowest);
    rlimit tight = old;
    tight.rlim_cur = rlim_t(lowest);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    // The loop has not run since the client connected, so the connection is still in the backlog
    // when this call tries to accept it.
    server->AcceptPending();
    bool paused = server->Paused();
    int conns = server->Connections();
    // The limit goes back before anything is checked, so that the checks and their messages do not
    // run short of descriptors themselves.
    setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_TRUE(paused);
    EXPECT_EQ(conns, 0);
    EXPECT_TRUE(FileThere());
    Settle();  // the pause holds until it ends
    EXPECT_TRUE(FileThere());

    server->Resume();
    EXPECT_FALSE(server->Paused());
    // The first client was never accepted during the pause, yet its connection and its request
    // waited in the kernel and are served now.
    EXPECT_TRUE(RunUntil([&] { return waiting.Take(); }));
    EXPECT_EQ(waiting.got, "report\n");
    Client later(path);
    ASSERT_TRUE(later.Send("raise\n"));
    EXPECT_TRUE(RunUntil([&] { return later.Take(); }));
    EXPECT_EQ(later.got, "ok 1\n");

    server.reset();
    EXPECT_FALSE(FileThere()) << "the file goes with the server";
}

}  // namespace
