// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/instanceserver.h"

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int kAcceptBatch = 64;  // per readiness event
constexpr int kReadsPerEvent = 8;  // a fast writer yields to the loop
constexpr int kSweepMs = 500;

int64_t SteadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool OutOfDescriptors(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }

}  // namespace

struct InstanceServer::Conn {
    int fd = -1;
    QSocketNotifier *readN = nullptr;
    QSocketNotifier *writeN = nullptr;
    char in[MAX_REQUEST];
    size_t inLen = 0;
    QByteArray out;
    qsizetype outAt = 0;
    int64_t since = 0;  // accepted, or the last complete line
    bool answered = false;  // close once out is written
};

InstanceServer::InstanceServer(Answerer answer, Clock clock)
    : answer(std::move(answer)), clock(clock ? std::move(clock) : Clock(SteadyMs))
{}

InstanceServer::~InstanceServer() { Close(); }

bool InstanceServer::Listen(const std::string &where)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (where.size() >= sizeof addr.sun_path) return false;
    memcpy(addr.sun_path, where.c_str(), where.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    unlink(where.c_str());
    // The folder is private already; the socket is the user's alone as well.
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || chmod(where.c_str(), 0600) != 0 ||
        listen(fd, SOMAXCONN) != 0) {
        close(fd);
        return false;
    }
    path = where;
    listenFd = fd;
    acceptNotifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    QObject::connect(acceptNotifier, &QSocketNotifier::activated, acceptNotifier,
                     [this] { AcceptPending(); });
    sweepTimer = new QTimer;
    sweepTimer->setInterval(kSweepMs);
    QObject::connect(sweepTimer, &QTimer::timeout, sweepTimer, [this] { Sweep(); });
    return true;
}

void InstanceServer::Close()
{
    while (!conns.empty()) Drop(conns.back().get(), false);
    delete sweepTimer;
    sweepTimer = nullptr;
    delete acceptNotifier;
    acceptNotifier = nullptr;
    if (listenFd < 0) return;
    close(listenFd);
    listenFd = -1;
    unlink(path.c_str());
}

void InstanceServer::AcceptPending()
{
    if (listenFd < 0 || paused) return;
    for (int i = 0; i < kAcceptBatch; i++) {
        int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            Adopt(fd);
            continue;
        }
        int err = errno;
        if (OutOfDescriptors(err)) {
            // Firing again at once would spin: the connection stays queued.
            // The listening socket itself stays, and with it the file.
            paused = true;
            acceptNotifier->setEnabled(false);
            QTimer::singleShot(ACCEPT_PAUSE_MS, acceptNotifier, [this] { Resume(); });
        }
        if (err != ECONNABORTED && err != EINTR) return;
    }
}

void InstanceServer::Resume()
{
    if (!paused || listenFd < 0) return;
    paused = false;
    acceptNotifier->setEnabled(true);
    AcceptPending();
}

void InstanceServer::Adopt(int fd)
{
    if (int(conns.size()) >= MAX_CONNS) {
        close(fd);
        return;
    }
    auto c = std::make_unique<Conn>();
    c->fd = fd;
    c->since = clock();
    c->readN = new QSocketNotifier(fd, QSocketNotifier::Read);
    QObject::connect(c->readN, &QSocketNotifier::activated, c->readN, [this, fd] { OnReadable(fd); });
    conns.push_back(std::move(c));
    if (!sweepTimer->isActive()) sweepTimer->start();
}

InstanceServer::Conn *InstanceServer::Find(int fd)
{
    for (auto &c : conns)
        if (c->fd == fd) return c.get();
    return nullptr;
}

void InstanceServer::OnReadable(int fd)
{
    Conn *c = Find(fd);
    if (!c) return;
    bool open = ReadInto(c);
    // A full buffer without a line break is no request of ours.
    if (c->inLen == MAX_REQUEST) return Drop(c);
    if (!open) {
        // The client has said all it will say: what is owed goes, a half
        // line does not count.
        if (c->out.isEmpty()) return Drop(c);
        c->inLen = 0;
        c->answered = true;
        c->readN->setEnabled(false);
    }
    Flush(c);
}

// Reads what is there, handling each complete line; false at the end of the
// stream or on an error.
bool InstanceServer::ReadInto(Conn *c)
{
    for (int i = 0; i < kReadsPerEvent && c->inLen < MAX_REQUEST; i++) {
        ssize_t n = read(c->fd, c->in + c->inLen, MAX_REQUEST - c->inLen);
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        if (n == 0) return false;
        c->inLen += size_t(n);
        HandleLines(c);
    }
    return true;
}

void InstanceServer::HandleLines(Conn *c)
{
    size_t start = 0;
    while (const void *eol = memchr(c->in + start, '\n', c->inLen - start)) {
        size_t end = size_t(static_cast<const char *>(eol) - c->in) + 1;
        std::optional<QByteArray> reply = answer(QByteArray(c->in + start, qsizetype(end - start)));
        if (reply) {
            c->out += *reply;
            c->answered = true;
        }
        c->since = clock();
        start = end;
    }
    if (start == 0) return;
    memmove(c->in, c->in + start, c->inLen - start);
    c->inLen -= start;
}

void InstanceServer::OnWritable(int fd)
{
    if (Conn *c = Find(fd)) Flush(c);
}

// Writes what is owed; a client that has its answers and left nothing half
// said is done.
void InstanceServer::Flush(Conn *c)
{
    while (c->outAt < c->out.size()) {
        ssize_t n =
            send(c->fd, c->out.constData() + c->outAt, size_t(c->out.size() - c->outAt), MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (!c->writeN) {
                int fd = c->fd;
                c->writeN = new QSocketNotifier(fd, QSocketNotifier::Write);
                QObject::connect(c->writeN, &QSocketNotifier::activated, c->writeN,
                                 [this, fd] { OnWritable(fd); });
            }
            c->writeN->setEnabled(true);
            return;
        }
        if (n <= 0) return Drop(c);
        c->outAt += n;
    }
    c->out.clear();
    c->outAt = 0;
    if (c->writeN) c->writeN->setEnabled(false);
    if (c->answered && c->inLen == 0) Drop(c);
}

void InstanceServer::Sweep()
{
    int64_t now = clock();
    for (size_t i = conns.size(); i-- > 0;)
        if (now - conns[i]->since >= IDLE_MS) Drop(conns[i].get());
    if (conns.empty() && sweepTimer) sweepTimer->stop();
}

// A notifier may be the sender of the signal being handled: it goes later,
// disabled now, so that the descriptor can close at once. Outside a signal
// (Close, perhaps after the loop has ended) it goes at once.
void InstanceServer::Drop(Conn *c, bool inSignal)
{
    for (QSocketNotifier *n : {c->readN, c->writeN}) {
        if (!n) continue;
        n->setEnabled(false);
        if (inSignal)
            n->deleteLater();
        else
            delete n;
    }
    close(c->fd);
    auto it = std::find_if(conns.begin(), conns.end(), [c](const auto &p) { return p.get() == c; });
    if (it != conns.end()) conns.erase(it);
}
