// SPDX-License-Identifier: GPL-3.0-or-later
// An Xvfb of the test's own, on a display it picks itself (no TCP, no
// authorisation); it ends with the object.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

// Starts a private Xvfb process for as long as an object lives and reports which display it took.
// The constructor hands the child a pipe, the server writes its display number there, and
// display() returns the text built from it. It stays empty when the start fails or nothing arrives
// within ten seconds, so callers check it first.
extern char **environ;

namespace xserver {

class XServer {
public:
    explicit XServer(const std::string &screen = "800x600x24")
    {
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> args{"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"};
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, "/usr/bin/Xvfb", &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        // Without this close, a server that exits early would never give the read end its end of
        // file.
        close(fds[1]);
        char buf[16] = {};
        pollfd p{fds[0], POLLIN, 0};
        if (pid_ > 0 && poll(&p, 1, 10000) == 1 && read(fds[0], buf, sizeof buf - 1) > 0) {
            display_ = ":" + std::string(buf, strcspn(buf, "\n"));
        }
        close(fds[0]);
    }
    ~XServer()
    {
        // The check matters: kill with pid -1 would signal other processes.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;
    const std::string &display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace xserver
