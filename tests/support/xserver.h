// SPDX-License-Identifier: GPL-3.0-or-later
// An Xvfb of the test's own, on a display it picks itself (no TCP, no
// authorisation), and a real window manager for it; each ends with its
// object.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Starts two helper programs for a test and ties each process to an object: the constructor spawns
// it and waits up to about ten seconds for a sign that it is ready, the destructor sends SIGTERM
// and reaps it. Neither constructor throws when the start fails, so a caller has to look for an
// empty display() or a false managing(). The window manager takes the server's display() string,
// so declare the server first; the window manager then ends while its display still exists.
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
        // The number 3 must match the "-displayfd" argument below: Xvfb writes the display number
        // it chose to that descriptor.
        posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> args{"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"};
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, "/usr/bin/Xvfb", &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        // With the parent's write end closed, an Xvfb that dies early ends the pipe, and the wait
        // below returns at once instead of running to its limit.
        close(fds[1]);
        char buf[16] = {};
        pollfd p{fds[0], POLLIN, 0};
        // The last byte of buf stays 0, so the text is terminated for strcspn: "7\n" becomes ":7".
        if (pid_ > 0 && poll(&p, 1, 10000) == 1 && read(fds[0], buf, sizeof buf - 1) > 0) {
            display_ = ":" + std::string(buf, strcspn(buf, "\n"));
        }
        close(fds[0]);
    }
    ~XServer()
    {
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

// A real window manager (openbox) on a display, managing once constructed
// (it has run its start-up command); it ends with the object.
class WindowManager {
public:
    explicit WindowManager(const std::string &display)
    {
        char dir[] = "/tmp/bremo-wm-XXXXXX";
        if (!mkdtemp(dir)) return;
        dir_ = dir;
        const std::string ready = dir_ + "/ready";
        std::vector<std::string> args{"openbox", "--sm-disable", "--startup", "touch " + ready};
        std::vector<std::string> env{"DISPLAY=" + display, "HOME=" + dir_, "XDG_CONFIG_HOME=" + dir_,
                                     "XDG_CACHE_HOME=" + dir_};
        // The inherited variables come after the test's own, so a getenv that takes the first
        // match finds this DISPLAY and HOME.
        for (char **e = environ; *e; e++) env.emplace_back(*e);
        // Take the pointers only once args and env are complete: growing a vector moves its
        // strings and would leave these dangling.
        std::vector<char *> argv, envp;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string &e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, "openbox", &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        // openbox runs the start-up command once it manages the screen.
        for (int i = 0; i < 1000 && pid_ > 0 && !managing_; i++) {
            managing_ = access(ready.c_str(), F_OK) == 0;
            if (!managing_) usleep(10000);
        }
    }
    ~WindowManager()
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
    WindowManager(const WindowManager &) = delete;
    WindowManager &operator=(const WindowManager &) = delete;
    bool managing() const { return managing_; }

private:
    pid_t pid_ = -1;
    std::string dir_;
    bool managing_ = false;
};

}  // namespace xserver
