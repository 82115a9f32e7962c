// SPDX-License-Identifier: GPL-3.0-or-later
// A test that hangs fails with its name and the stacks of its threads, a
// little before ctest's time limit would kill it silently. The limit per
// test comes from the build (BREMO_WATCHDOG_SECONDS) or BREMO_TEST_WATCHDOG
// (seconds; 0 switches it off).
#pragma once
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#ifndef BREMO_WATCHDOG_SECONDS
#define BREMO_WATCHDOG_SECONDS 50
#endif

class TestWatchdog : public ::testing::EmptyTestEventListener {
public:
    static int LimitSeconds()
    {
        const char *env = getenv("BREMO_TEST_WATCHDOG");
        return env && *env ? atoi(env) : BREMO_WATCHDOG_SECONDS;
    }

    // The watcher's state lives as long as the process and its thread is
    // never joined: a test's forked child (which has no watcher thread) can
    // then exit normally without waiting for it or destroying what it uses.
    explicit TestWatchdog(int seconds) : state(new State)
    {
        state->limit = seconds;
        std::thread([s = state] { Watch(s); }).detach();
    }

    void OnTestStart(const ::testing::TestInfo &info) override
    {
        std::lock_guard<std::mutex> g(state->lock);
        state->running = std::string(info.test_suite_name()) + "." + info.name();
        state->deadline = std::chrono::steady_clock::now() + std::chrono::seconds(state->limit);
        state->wake.notify_all();
    }
    void OnTestEnd(const ::testing::TestInfo &) override
    {
        std::lock_guard<std::mutex> g(state->lock);
        state->running.clear();
    }

private:
    struct State {
        int limit = 0;
        std::mutex lock;
        std::condition_variable wake;
        std::string running;
        std::chrono::steady_clock::time_point deadline;
    };

    [[noreturn]] static void Watch(State *s)
    {
        std::unique_lock<std::mutex> g(s->lock);
        for (;;) {
            if (s->running.empty()) {
                s->wake.wait(g);
                continue;
            }
            if (s->wake.wait_until(g, s->deadline) == std::cv_status::timeout && !s->running.empty() &&
                std::chrono::steady_clock::now() >= s->deadline) {
                Fire(s->running, s->limit);
            }
        }
    }

    // Names the test, prints every thread's stack when gdb is there, and
    // ends the process as failed.
    [[noreturn]] static void Fire(const std::string &name, int limit)
    {
        fprintf(stderr, "\n[  FAILED  ] %s: still running after %d s (test watchdog); stacks follow\n",
                name.c_str(), limit);
        fflush(stderr);
        fflush(stdout);
        PrintStacks();
        fprintf(stderr, "[  FAILED  ] %s (hung)\n", name.c_str());
        fflush(stderr);
        _exit(124);
    }

    static void PrintStacks()
    {
        prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);  // gdb is not our parent
        std::string pid = std::to_string(getpid());
        pid_t child = fork();
        if (child == 0) {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            execlp("gdb", "gdb", "-batch", "-nx", "-q", "-p", pid.c_str(), "-ex", "thread apply all bt 40",
                   static_cast<char *>(nullptr));
            fprintf(stderr, "(no stacks: gdb is not installed)\n");
            _exit(127);
        }
        if (child < 0) return;
        // gdb gets a few seconds; ctest's limit is not far.
        for (int i = 0; i < 80; i++) {
            if (waitpid(child, nullptr, WNOHANG) == child) return;
            usleep(100000);
        }
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }

    State *state;  // never freed, see the constructor
};

// Adds the watchdog to gtest's listeners (which then own it).
inline void InstallTestWatchdog()
{
    int seconds = TestWatchdog::LimitSeconds();
    if (seconds > 0) ::testing::UnitTest::GetInstance()->listeners().Append(new TestWatchdog(seconds));
}
