// SPDX-License-Identifier: GPL-3.0-or-later
// What the in-process window benchmarks share: a private home for the
// settings, the Qt application on Xvfb (DISPLAY set) or offscreen, socket
// readiness routed as messages, an event loop that sleeps while idle, the
// main thread's CPU clock and medians.
#pragma once
#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "framework/tapp.h"
#include "platform/asyncsel.h"
#include "../tests/support/loopback.h"

namespace benchapp {

// The settings home and the application; the home goes when this does.
class App {
public:
    App(int &argc, char **argv, const char *script)
    {
        if (!loopback::OnlyLoopback()) {
            fprintf(stderr, "opens sockets: run it in a network namespace (%s)\n", script);
            exit(2);
        }
        char home[] = "/tmp/bremo-bench-XXXXXX";
        if (!mkdtemp(home)) exit(1);
        dir = home;
        for (const char *sub : {"/config", "/data", "/runtime"}) mkdir((dir + sub).c_str(), 0700);
        setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (dir + "/runtime").c_str(), 1);
        if (!getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        app = std::make_unique<QApplication>(argc, argv);
    }
    ~App()
    {
        app.reset();
        std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str()) != 0) {}
    }
    const char *Platform() const { return qPrintable(QGuiApplication::platformName()); }

private:
    std::string dir;
    std::unique_ptr<QApplication> app;
};

// Runs the event loop for ms, sleeping while nothing happens.
inline void RunLoop(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

inline double ThreadCpuUs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e6 + double(ts.tv_nsec) / 1e3;
}

inline double Median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace benchapp
