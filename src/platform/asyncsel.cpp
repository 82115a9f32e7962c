// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/asyncsel.h"

#include <QSocketNotifier>
#include <cerrno>
#include <map>
#include <memory>
#include <sys/socket.h>

namespace {

// A watch may be cancelled from its own callback: its notifier goes once
// the signal that called it has returned.
struct LaterDelete {
    void operator()(QSocketNotifier *n) const
    {
        n->setEnabled(false);
        n->deleteLater();
    }
};
using Notifier = std::unique_ptr<QSocketNotifier, LaterDelete>;

struct Watch {
    SocketReady onReady;
    long events = 0;
    bool listening = false;
    Notifier readN;
    Notifier writeN;
};

std::map<int, Watch> g_watches;

// A copy of the callback runs: it may cancel or replace the watch it came from.
void Post(const Watch &w, int fd, int event, int error)
{
    if (SocketReady ready = w.onReady) ready(fd, MakeSelectReply(event, error));
}

bool IsListening(int fd)
{
    int v = 0;
    socklen_t len = sizeof(v);
    return getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &v, &len) == 0 && v;
}

bool IsStream(int fd)
{
    int v = 0;
    socklen_t len = sizeof(v);
    return getsockopt(fd, SOL_SOCKET, SO_TYPE, &v, &len) == 0 && v == SOCK_STREAM;
}

void OnReadable(int fd)
{
    auto it = g_watches.find(fd);
    if (it == g_watches.end()) return;
    Watch &w = it->second;
    // Level-triggered: pause until the reader has consumed the data.
    w.readN->setEnabled(false);
    if (w.listening) {
        // A listening socket becomes readable when a connection is waiting, so this is reported as
        // an accept and no data is peeked at.
        if (w.events & FD_ACCEPT) Post(w, fd, FD_ACCEPT, 0);
        return;
    }
    // Only streams are probed for their end: on a datagram socket an empty datagram would also
    // give 0 and look like a close.
    if (IsStream(fd)) {
        char c;
        // Peeking leaves the byte in the queue for the real reader. 0 means that the peer has
        // closed, and an error other than "would block" means a broken connection.
        ssize_t n = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            if (w.events & FD_CLOSE) Post(w, fd, FD_CLOSE, n < 0 ? errno : 0);
            return;  // stays paused: the stream is over
        }
    }
    if (w.events & FD_READ) Post(w, fd, FD_READ, 0);
}

void OnWritable(int fd)
{
    auto it = g_watches.find(fd);
    if (it == g_watches.end()) return;
    Watch &w = it->second;
    w.writeN->setEnabled(false);
    int err = 0;
    socklen_t len = sizeof(err);
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err == 0 && (w.events & (FD_READ | FD_CLOSE)) && w.readN) w.readN->setEnabled(true);
    Post(w, fd, FD_CONNECT, err);
}

}  // namespace

void AsyncSelectForget(int fd) { g_watches.erase(fd); }

bool AsyncSelect(int fd, long events, SocketReady onReady)
{
    if (fd < 0) return false;
    g_watches.erase(fd);
    if (events == 0) return true;
    Watch &w = g_watches[fd];
    w.onReady = std::move(onReady);
    w.events = events;
    w.listening = IsListening(fd);
    w.readN.reset(new QSocketNotifier(fd, QSocketNotifier::Read));
    QObject::connect(w.readN.get(), &QSocketNotifier::activated, [fd] { OnReadable(fd); });
    if (events & FD_CONNECT) {
        // Reads wait until the connection is up.
        w.readN->setEnabled(false);
        w.writeN.reset(new QSocketNotifier(fd, QSocketNotifier::Write));
        QObject::connect(w.writeN.get(), &QSocketNotifier::activated, [fd] { OnWritable(fd); });
    }
    return true;
}

void AsyncSelectRearm(int fd)
{
    auto it = g_watches.find(fd);
    if (it == g_watches.end() || !it->second.readN) return;
    if (it->second.writeN && it->second.writeN->isEnabled()) return;  // still connecting
    it->second.readN->setEnabled(true);
}
