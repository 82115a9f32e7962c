// SPDX-License-Identifier: GPL-3.0-or-later
// A private D-Bus session bus for desktop tests, and the stand-in services of
// tests/desktop/fakedesktop.cpp on it. Nothing touches the user's own bus.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/testhome.h"

extern char **environ;

namespace privatebus {

inline std::vector<char *> CStrings(std::vector<std::string> &v)
{
    std::vector<char *> out;
    for (std::string &s : v) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// A dbus-daemon of our own, listening on a socket in a fresh folder; it ends
// with the object.
class Bus {
public:
    Bus()
    {
        dir_ = MakeScratchDir("bus");
        if (dir_.empty()) return;
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> args{"dbus-daemon",
                                      "--session",
                                      "--nofork",
                                      "--nopidfile",
                                      "--address=unix:path=" + dir_ + "/bus",
                                      "--print-address=3"};
        std::vector<char *> argv = CStrings(args);
        if (posix_spawnp(&pid_, "dbus-daemon", &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(fds[1]);
        char buf[512] = {};
        pollfd p{fds[0], POLLIN, 0};
        if (pid_ > 0 && poll(&p, 1, 10000) == 1 && read(fds[0], buf, sizeof buf - 1) > 0)
            address_ = std::string(buf, strcspn(buf, "\n"));
        close(fds[0]);
    }
    ~Bus()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (!dir_.empty()) {
            std::string cmd = "rm -rf '" + dir_ + "'";
            if (system(cmd.c_str()) != 0) {}
        }
    }
    Bus(const Bus &) = delete;
    Bus &operator=(const Bus &) = delete;
    bool ok() const { return !address_.empty(); }
    const std::string &address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string dir_;
    std::string address_;
};

// The bus of this test process: started on first use and named in
// DBUS_SESSION_BUS_ADDRESS before anything connects, so the program's
// session bus is this one.
inline Bus &ProcessBus()
{
    static Bus bus;
    if (bus.ok()) setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    return bus;
}

// A child process with its standard input and output on pipes; killed with
// the object.
class Child {
public:
    Child(std::vector<std::string> args, const std::vector<std::string> &extraEnv = {})
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, in[1]);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        std::vector<std::string> env(extraEnv);
        for (char **e = environ; *e; e++) env.push_back(*e);
        std::vector<char *> argv = CStrings(args), envp = CStrings(env);
        if (posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
        fcntl(out_, F_SETFL, O_NONBLOCK);
    }
    ~Child()
    {
        Stop(SIGKILL);
        if (in_ >= 0) close(in_);
        if (out_ >= 0) close(out_);
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    void Write(const std::string &line)
    {
        if (write(in_, line.data(), line.size()) < 0) {}
    }
    // The first line (earlier ones included, each seen once) that starts
    // with prefix; pump runs while waiting. Empty after the wait.
    std::string WaitLine(const std::string &prefix, std::chrono::milliseconds limit,
                         const std::function<void()> &pump)
    {
        auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            char buf[1024];
            ssize_t n;
            while ((n = read(out_, buf, sizeof buf)) > 0) text_.append(buf, size_t(n));
            for (size_t at = 0, nl; (nl = text_.find('\n', at)) != std::string::npos; at = nl + 1) {
                std::string line = text_.substr(at, nl - at);
                if (line.compare(0, prefix.size(), prefix) == 0) {
                    text_.erase(at, nl + 1 - at);
                    return line;
                }
            }
            if (std::chrono::steady_clock::now() >= end) return {};
            pump();
        }
    }
    // Ends the process (signal, then wait); its exit code, or -1.
    int Stop(int sig = SIGTERM)
    {
        if (pid_ <= 0) return -1;
        kill(pid_, sig);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string text_;
};

}  // namespace privatebus
