// Packet dispatch throughput: one sender floods presence packets from 2,000
// distinct identities (each its own loopback address) and, every 32nd packet,
// a message with OPT_SENDCHECK at an in-process main window; it waits for the
// acknowledgement before the next batch, so nothing is lost in the socket
// buffer. Every message gets its receive window (made, not shown); the
// waiting windows are closed between batches. The reference is a bare recvfrom loop fed the same way in the same
// run. Prints packets per second of both, their ratio and the memory used.
//
// Opens sockets: run it inside a network namespace (bench/dispatch_bench.sh).
#include <QApplication>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ifaddrs.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "app/mainwin.h"
#include "config/cfg.h"
#include "framework/tapp.h"
#include "framework/tdlg.h"
#include "platform/asyncsel.h"
#include "protocol/msgmng.h"
// The loopback helpers the tests use; a relative include keeps the bench
// buildable without the tests' include root.
#include "../tests/support/loopback.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kIdentities = 2000;
constexpr int kBatch = 32;   // the last packet of a batch is the message

using loopback::OnlyLoopback;

long StatusKb(const char *field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    size_t n = strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0) return atol(line.c_str() + n + 1);
    return -1;
}

uint32_t IdentityAddr(int i) { return htonl(0x7F000000u | uint32_t(1 + i / 250) << 8 | uint32_t(2 + i % 250)); }

std::string Wire(int32_t no, int identity, uint32_t command, const char *body, const char *ext)
{
    char head[96];
    snprintf(head, sizeof head, "1:%d:u%04d:BENCH:%u:", no, identity, command);
    std::string s = std::string(head) + body;
    s.push_back('\0');
    if (ext) {
        s += ext;
        s.push_back('\0');
    }
    return s;
}

// Sends the flood to 127.0.0.1:port from per-identity source addresses.
class Sender {
public:
    Sender()
    {
        fd = loopback::BoundSocket(SOCK_DGRAM, INADDR_ANY);
        port = htons(loopback::LocalPort(fd));
    }
    ~Sender() { close(fd); }

    void SendFrom(uint32_t src, int toPort, const std::string &bytes)
    {
        sockaddr_in to = loopback::Addr(loopback::Loopback(), uint16_t(toPort));
        SendFromAddress(fd, to, src, bytes.data(), bytes.size());
    }

    // Waits for a CMD_RECV_MSG; false after 2 s.
    bool WaitAck()
    {
        char buf[2048];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 2000) <= 0) return false;
            ssize_t n = recv(fd, buf, sizeof buf - 1, 0);
            if (n <= 0) continue;
            buf[n] = 0;
            // "1:no:user:host:33:..."
            int colons = 0;
            const char *p4 = buf;
            for (; *p4 && colons < 4; p4++) colons += *p4 == ':';
            if (atol(p4) == long(CMD_RECV_MSG)) return true;
        }
    }

    // Runs the whole flood; returns the packets sent, 0 when an ack never came.
    long Flood(int toPort, long packets)
    {
        int32_t no = 1;
        long sent = 0;
        for (long i = 0; i < packets; i++) {
            int id = int(i % kIdentities);
            bool message = (i + 1) % kBatch == 0;
            std::string bytes = message ? Wire(no++, id, CMD_SEND_MSG | OPT_SENDCHECK, "hello", nullptr)
                                        : Wire(no++, id, CMD_ANSWER_ENTRY, "Nick", "Group");
            SendFrom(IdentityAddr(id), toPort, bytes);
            sent++;
            if (message && !WaitAck()) return 0;
        }
        return sent;
    }

    int fd;
    int32_t port;
};

// The reference receiver: recvfrom, and an acknowledgement for every
// kBatch-th datagram.
long BareLoop(int fd, std::atomic<bool> &done)
{
    char buf[MAX_UDPBUF];
    long got = 0;
    while (!done) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(fd, buf, sizeof buf - 1, 0, reinterpret_cast<sockaddr *>(&from), &len);
        if (n <= 0) continue;
        if (++got % kBatch == 0) {
            static const char ack[] = "1:1:ref:REF:33:0";
            sendto(fd, ack, sizeof ack, 0, reinterpret_cast<sockaddr *>(&from), len);
        }
    }
    return got;
}

double Rate(long packets, Clock::duration d)
{
    return packets / std::chrono::duration<double>(d).count();
}

// Floods port from a second thread while receive(done) runs here; the
// packets sent (0 when the receiver stopped acknowledging) and the time taken.
template <class Receive> long FloodWhile(int port, long packets, Receive receive, Clock::duration *took)
{
    std::atomic<bool> done{false};
    long sent = 0;
    auto start = Clock::now();
    std::thread sender([&] {
        Sender s;
        sent = s.Flood(port, packets);
        done = true;
    });
    receive(done);
    sender.join();
    *took = Clock::now() - start;
    return sent;
}

double RunReference(long packets)
{
    int fd = loopback::BoundSocket(SOCK_DGRAM, loopback::Loopback());
    int size = 65536;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    int port = loopback::LocalPort(fd);

    long got = 0;
    Clock::duration took{};
    long sent = FloodWhile(port, packets, [&](std::atomic<bool> &done) { got = BareLoop(fd, done); }, &took);
    close(fd);
    if (sent == 0 || got != sent) {
        fprintf(stderr, "reference lost packets: sent %ld, got %ld\n", sent, got);
        return 0;
    }
    return Rate(sent, took);
}

// As a user reading them: every waiting receive window goes.
void CloseRecvWindows(MainWin *win)
{
    while (TListNode *node = win->GetRecvList()->First())
        win->SendMessage(WM_DELETE_RECV, 0, LPARAM(intptr_t(ListDlg::FromNode(node))));
}

double RunMainWin(long packets, int *accepted, int *listed)
{
    SetAsyncSelectPoster([](QWidget *w, unsigned msg, uint64_t wParam, int64_t lParam) {
        PostMessage(w, msg, wParam, lParam);
    });
    int port = loopback::FreePort();
    auto win = std::make_unique<MainWin>(0, port, false);
    if (!win->IsAvailable()) return 0;
    Cfg *cfg = win->GetCfg();
    cfg->DelayTime = 0;
    cfg->ExtendEntry = 0;
    cfg->NoBeep = 1;
    cfg->NoPopup = 1;   // receive windows are made but not shown

    if (!win->Create("tavok_bench", "Bremo", WS_OVERLAPPEDWINDOW)) return 0;

    Clock::duration took{};
    long sent = FloodWhile(port, packets, [&](std::atomic<bool> &done) {
        while (!done) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            CloseRecvWindows(win.get());
        }
    }, &took);
    *accepted = win->AcceptedMessages();
    *listed = win->GetHosts()->HostCnt();
    if (sent == 0) {
        fprintf(stderr, "the main window stopped acknowledging\n");
        return 0;
    }
    return Rate(sent, took);
}

}  // namespace

int main(int argc, char **argv)
{
    if (!OnlyLoopback()) {
        fprintf(stderr, "opens sockets: run it in a network namespace (bench/dispatch_bench.sh)\n");
        return 2;
    }
    long packets = argc > 1 ? atol(argv[1]) : 200000;
    char home[] = "/tmp/bremo-bench-XXXXXX";
    if (!mkdtemp(home)) return 1;
    std::string h = home;
    for (const char *sub : {"/config", "/data", "/runtime"}) mkdir((h + sub).c_str(), 0700);
    setenv("XDG_CONFIG_HOME", (h + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (h + "/data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (h + "/runtime").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);

    long rssStart = StatusKb("VmRSS:");
    double reference = RunReference(packets);
    int accepted = 0, listed = 0;
    double dispatch = RunMainWin(packets, &accepted, &listed);
    long rssEnd = StatusKb("VmRSS:"), rssPeak = StatusKb("VmHWM:");

    printf("packets per run        %ld (%d identities, a message every %d)\n", packets,
           kIdentities, kBatch);
    printf("bare recvfrom loop     %10.0f packets/s\n", reference);
    printf("main window dispatch   %10.0f packets/s\n", dispatch);
    printf("ratio dispatch/bare    %10.3f\n", reference > 0 ? dispatch / reference : 0.0);
    printf("messages accepted      %d, peers listed %d\n", accepted, listed);
    printf("RSS start %ld KB, end %ld KB, peak %ld KB\n", rssStart, rssEnd, rssPeak);
    std::string cmd = "rm -rf '" + h + "'";
    if (system(cmd.c_str()) != 0) {}
    return reference > 0 && dispatch > 0 ? 0 : 1;
}
