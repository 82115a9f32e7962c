// SPDX-License-Identifier: GPL-3.0-or-later
// Runs this test binary again as a second process, limited to one test, so
// that tests can race two writers of the same files. The child's output goes
// to children.log in the test folder.
#pragma once
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/testhome.h"

extern char **environ;

// Starts the binary running only `test`, with env added to the environment.
inline pid_t SpawnSelf(const char *test, const std::vector<std::string> &env)
{
    std::string filter = std::string("--gtest_filter=") + test;
    std::vector<std::string> envs(env);
    for (char **e = environ; *e; e++) envs.push_back(*e);
    std::vector<char *> envp;
    for (auto &s : envs) envp.push_back(s.data());
    envp.push_back(nullptr);
    char exe[] = "/proc/self/exe";
    char *argv[] = {exe, filter.data(), nullptr};
    std::string log = TestHome() + "/children.log";
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd >= 0) dup2(fd, 1);
        execve(exe, argv, envp.data());
        _exit(127);
    }
    return pid;
}

// The child's exit code, or -1 when it did not exit normally.
inline int WaitExit(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
