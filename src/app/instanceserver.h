// SPDX-License-Identifier: GPL-3.0-or-later
// The local socket through which a second copy and `tavok --diagnose` reach
// the running copy. Requests are lines; every complete line of a read is
// handled, and nothing a client does can hold more than a small request in
// memory, more than MAX_CONNS descriptors, or a descriptor longer than
// IDLE_MS without a request. When accept finds no descriptor left the
// listener pauses and listens again; its socket file stays while it runs.
#pragma once
#include <QByteArray>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QSocketNotifier;
class QTimer;

class InstanceServer {
public:
    // The answer to one line (with its '\n'); nullopt for a line that is no
    // request. A connection is closed once its answers are written.
    using Answerer = std::function<std::optional<QByteArray>(const QByteArray &line)>;
    using Clock = std::function<int64_t()>;  // milliseconds, never going back

    static constexpr size_t MAX_REQUEST = 4096;  // one line; longer closes the connection
    static constexpr int MAX_CONNS = 32;  // more are closed at once
    static constexpr int64_t IDLE_MS = 2000;  // without a complete line
    static constexpr int ACCEPT_PAUSE_MS = 100;

    explicit InstanceServer(Answerer answer, Clock clock = {});
    ~InstanceServer();  // closes everything and removes the socket file
    InstanceServer(const InstanceServer &) = delete;
    InstanceServer &operator=(const InstanceServer &) = delete;

    // Replaces whatever file is at path (the caller knows no copy answers).
    bool Listen(const std::string &path);
    void Close();

    // What the notifiers and timers run; public for tests that drive them.
    void AcceptPending();
    void Resume();  // after a pause
    void Sweep();  // closes connections idle for IDLE_MS
    bool Paused() const { return paused; }
    int Connections() const { return int(conns.size()); }

private:
    struct Conn;
    Answerer answer;
    Clock clock;
    std::string path;
    int listenFd = -1;
    QSocketNotifier *acceptNotifier = nullptr;
    QTimer *sweepTimer = nullptr;
    bool paused = false;
    std::vector<std::unique_ptr<Conn>> conns;

    void Adopt(int fd);
    Conn *Find(int fd);
    void OnReadable(int fd);
    void OnWritable(int fd);
    bool ReadInto(Conn *c);
    void HandleLines(Conn *c);
    void Flush(Conn *c);
    void Drop(Conn *c, bool inSignal = true);
};
