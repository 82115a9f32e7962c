// SPDX-License-Identifier: GPL-3.0-or-later
// One copy per instance name: the names, and real tavok processes started in
// the suite's network namespace (loopback only) with the test's private XDG
// folders: a second copy with the same arguments hands its start over to the
// first (which answers as a double click on the icon would) and exits with 0,
// a copy on another port runs beside it, and a
// termination signal ends a copy through the ordinary shut-down.
#include <gtest/gtest.h>

#include <QLocalSocket>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <memory>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/peerfixture.h"
#include "app/tavokapp.h"
#include "config/cfg.h"
#include "support/xserver.h"

extern char **environ;

namespace {

using namespace std::chrono_literals;

TEST(InstanceName, FollowsPortAndInterface)
{
    struct Case {
        int port;
        const char *nic;
        const char *name;
    };
    const Case cases[] = {
        {2425, nullptr, "tavok_class"},
        {2426, nullptr, "tavok_class_2426"},
        {2425, "192.168.1.5", "tavok_class_2425_192.168.1.5"},
        {2425, "10.0.0.5", "tavok_class_2425_10.0.0.5"},
        {3000, "10.0.0.5", "tavok_class_3000_10.0.0.5"},
    };
    for (const Case &c : cases) {
        char name[INSTANCE_NAME_SIZE];
        MakeInstanceName(name, c.port, c.nic ? inet_addr(c.nic) : 0);
        EXPECT_STREQ(name, c.name) << c.port;
    }
}

TEST(InstanceDir, RefusesAFolderOthersCanWrite)
{
    std::string saved = getenv("XDG_RUNTIME_DIR") ? getenv("XDG_RUNTIME_DIR") : "";
    std::string open =
        std::string(getenv("BREMO_TEST_HOME") ? getenv("BREMO_TEST_HOME") : "/tmp") + "/open-rt";
    mkdir(open.c_str(), 0777);
    chmod(open.c_str(), 0777);
    setenv("XDG_RUNTIME_DIR", open.c_str(), 1);
    std::string dir = InstanceDir();
    EXPECT_NE(dir, open);
    EXPECT_EQ(dir, "/tmp/tavok-" + std::to_string(geteuid()));
    setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    EXPECT_EQ(InstanceDir(), saved);
}

// The environment with some variables replaced.
std::vector<std::string> EnvWith(const std::vector<std::string> &changes)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; e++) {
        std::string v = *e;
        bool replaced = false;
        for (const std::string &c : changes)
            replaced |= v.compare(0, c.find('=') + 1, c, 0, c.find('=') + 1) == 0;
        if (!replaced) env.push_back(v);
    }
    env.insert(env.end(), changes.begin(), changes.end());
    return env;
}

std::vector<char *> CStrings(const std::vector<std::string> &v)
{
    std::vector<char *> out;
    for (const std::string &s : v) out.push_back(const_cast<char *>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

// Runs program to its end; its standard output (standard error goes to
// /dev/null), and the exit code.
std::string RunCaptured(const std::string &program, const std::vector<std::string> &args,
                        const std::vector<std::string> &envChanges, int *code = nullptr)
{
    int fds[2];
    if (pipe(fds) != 0) return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<std::string> env = EnvWith(envChanges);
    std::vector<char *> argv = CStrings(all), envp = CStrings(env);
    pid_t pid;
    int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    while (rc == 0 && (n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, n);
    close(fds[0]);
    int status = 0;
    if (rc == 0) waitpid(pid, &status, 0);
    if (code) *code = rc == 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

// A child process; killed at the end of the test if it still runs.
class Tavok {
public:
    explicit Tavok(const std::vector<std::string> &args, const std::vector<std::string> &env = {},
                   const char *program = TAVOK_BIN)
    {
        std::vector<std::string> all{program};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<std::string> envs = EnvWith(env);
        std::vector<char *> argv = CStrings(all), envp = CStrings(envs);
        if (posix_spawnp(&pid_, program, nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    }
    ~Tavok()
    {
        if (pid_ > 0 && !done_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return pid_ > 0; }
    // The exit code, or -1000 when it still runs after the wait.
    int WaitExit(std::chrono::milliseconds limit)
    {
        auto end = std::chrono::steady_clock::now() + limit;
        while (!done_) {
            int status = 0;
            pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                done_ = true;
                code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() >= end) return -1000;
            std::this_thread::sleep_for(10ms);
        }
        return code_;
    }
    void Signal(int sig) { kill(pid_, sig); }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    bool done_ = false;
    int code_ = 0;
};

bool WaitUntil(const std::function<bool()> &cond, std::chrono::milliseconds limit)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

std::string ServerPath(int port)
{
    char name[INSTANCE_NAME_SIZE];
    MakeInstanceName(name, port, 0);
    return InstanceDir() + "/" + name + ".sock";
}

// Sends the raise request and returns the answer line ("" when none).
std::string AskToRaise(const std::string &path)
{
    QLocalSocket sock;
    sock.connectToServer(QString::fromStdString(path));
    if (!sock.waitForConnected(1000)) return {};
    sock.write(RAISE_REQUEST);
    sock.waitForBytesWritten(1000);
    for (int i = 0; i < 200 && !sock.canReadLine(); i++) sock.waitForReadyRead(10);
    return sock.readLine().toStdString();
}

// Waits until the copy answers on its instance socket.
bool WaitListening(const std::string &path, Tavok &proc)
{
    for (int i = 0; i < 500; i++) {
        QLocalSocket sock;
        sock.connectToServer(QString::fromStdString(path));
        if (sock.waitForConnected(50)) return true;
        if (proc.WaitExit(0ms) != -1000) return false;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(SingleInstance, SecondCopyRaisesTheFirstAndOtherPortsRunBeside)
{
    if (!peertest::OnlyLoopback()) GTEST_SKIP() << "needs a network namespace with lo alone";
    int port = peertest::FreePort();
    ASSERT_NE(port, 0);
    int other = peertest::FreePort();
    for (int i = 0; i < 50 && (other == port || other == 0); i++) other = peertest::FreePort() + i;
    ASSERT_NE(other, port);

    Tavok first({std::to_string(port)});
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(WaitListening(ServerPath(port), first));

    Tavok second({std::to_string(port)});
    EXPECT_EQ(second.WaitExit(10s), 0);
    // The first copy served that request: ours is the second one.
    EXPECT_EQ(AskToRaise(ServerPath(port)), "ok 2\n");

    Tavok beside({std::to_string(other)});
    ASSERT_TRUE(WaitListening(ServerPath(other), beside));
    EXPECT_EQ(beside.WaitExit(300ms), -1000) << "runs beside the first";
    EXPECT_EQ(AskToRaise(ServerPath(other)), "ok 1\n");

    // A termination signal runs the shut-down and ends the loop with 0; the
    // instance socket goes with the copy.
    first.Signal(SIGTERM);
    beside.Signal(SIGHUP);
    EXPECT_EQ(first.WaitExit(10s), 0);
    EXPECT_EQ(beside.WaitExit(10s), 0);
    struct stat st;
    EXPECT_NE(stat(ServerPath(port).c_str(), &st), 0);

    // With the first copy gone, the same arguments start a new one.
    Tavok again({std::to_string(port)});
    ASSERT_TRUE(WaitListening(ServerPath(port), again));
    again.Signal(SIGINT);
    EXPECT_EQ(again.WaitExit(10s), 0);
}

}  // namespace

// `--diagnose` prints the running copy's own report (its counters and its
// sockets) and is no request to come to the front; without a copy, and with
// one that listens but never answers, it says so.
TEST(SingleInstance, DiagnoseAsksTheRunningCopyForItsReport)
{
    if (!peertest::OnlyLoopback()) GTEST_SKIP() << "needs a network namespace with lo alone";
    int port = peertest::FreePort();
    ASSERT_NE(port, 0);
    const std::vector<std::string> args{"--diagnose", std::to_string(port)};
    const std::string counters = "最近 5 分钟: 收到 ";
    int code = -1;

    std::string out = RunCaptured(TAVOK_BIN, args, {}, &code);
    EXPECT_EQ(code, 0);
    EXPECT_NE(out.find("没有运行中的程序"), std::string::npos) << out;
    EXPECT_EQ(out.find(counters), std::string::npos) << out;

    {
        int mute = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string path = ServerPath(port);
        ASSERT_LT(path.size(), sizeof addr.sun_path);
        memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(bind(mute, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0) << strerror(errno);
        ASSERT_EQ(listen(mute, 4), 0);
        out = RunCaptured(TAVOK_BIN, args, {}, &code);
        close(mute);
        unlink(path.c_str());
        EXPECT_EQ(code, 0);
        EXPECT_NE(out.find("运行中的程序没有回答"), std::string::npos) << out;
    }

    Tavok copy({std::to_string(port)});
    ASSERT_TRUE(WaitListening(ServerPath(port), copy));
    out = RunCaptured(TAVOK_BIN, args, {}, &code);
    EXPECT_EQ(code, 0);
    EXPECT_NE(out.find("UDP 端口 " + std::to_string(port) + ": 已绑定"), std::string::npos) << out;
    // Only the copy knows who answered; the loopback, all there is here, has no counters.
    EXPECT_NE(out.find("回应了最近一次上线广播的用户: 0 位"), std::string::npos) << out;
    EXPECT_EQ(out.find(counters), std::string::npos) << out;
    EXPECT_EQ(out.find("没有运行中的程序"), std::string::npos) << out;
    EXPECT_EQ(AskToRaise(ServerPath(port)), "ok 1\n");
    copy.Signal(SIGTERM);
    EXPECT_EQ(copy.WaitExit(10s), 0);
}

namespace {

int OpenDescriptors(pid_t pid)
{
    std::error_code ec;
    int n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        n++;
    return n;
}

int ConnectUnix(const std::string &path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// Connections to the instance socket take the copy to its descriptor limit:
// the socket file stays all along, and once they go the copy answers
// --diagnose and a second copy's raise again, at the same limit.
TEST(SingleInstance, AtItsDescriptorLimitTheCopyKeepsItsSocketAndAnswersAfterwards)
{
    if (!peertest::OnlyLoopback()) GTEST_SKIP() << "needs a network namespace with lo alone";
    int port = peertest::FreePort();
    ASSERT_NE(port, 0);
    const std::string path = ServerPath(port);
    Tavok copy({std::to_string(port)});
    ASSERT_TRUE(WaitListening(path, copy));
    ASSERT_TRUE(WaitUntil([&] { return OpenDescriptors(copy.pid()) > 0; }, 5s));

    const int limit = OpenDescriptors(copy.pid()) + 4;
    rlimit tight{rlim_t(limit), rlim_t(limit)}, old{};
    ASSERT_EQ(prlimit(copy.pid(), RLIMIT_NOFILE, &tight, &old), 0) << strerror(errno);
    std::vector<int> held;
    for (int i = 0; i < 40; i++) {
        int fd = ConnectUnix(path);
        ASSERT_GE(fd, 0) << i;
        held.push_back(fd);
    }
    EXPECT_TRUE(WaitUntil([&] { return OpenDescriptors(copy.pid()) >= limit; }, 10s)) << "at its limit";
    // Paused listens come and go meanwhile; the file never does.
    for (int i = 0; i < 10; i++) {
        struct stat st;
        EXPECT_EQ(lstat(path.c_str(), &st), 0) << i;
        std::this_thread::sleep_for(50ms);
    }
    for (int fd : held) close(fd);

    const std::vector<std::string> args{"--diagnose", std::to_string(port)};
    std::string out;
    EXPECT_TRUE(WaitUntil(
        [&] {
            out = RunCaptured(TAVOK_BIN, args, {});
            return out.find("回应了最近一次上线广播的用户") != std::string::npos;  // only the copy knows
        },
        10s))
        << out;
    EXPECT_EQ(AskToRaise(path), "ok 1\n");
    Tavok second({std::to_string(port)});
    EXPECT_EQ(second.WaitExit(10s), 0) << "handed over to the first instead of starting";
    copy.Signal(SIGTERM);
    EXPECT_EQ(copy.WaitExit(10s), 0);
}

TEST(SingleInstance, StartUpWaitsForTheLockAndLeavesExactlyOneCopy)
{
    if (!peertest::OnlyLoopback()) GTEST_SKIP() << "needs a network namespace with lo alone";
    int port = peertest::FreePort();
    ASSERT_NE(port, 0);
    char name[INSTANCE_NAME_SIZE];
    MakeInstanceName(name, port, 0);
    // While another start-up holds the lock, nobody comes up.
    int lock = open((InstanceDir() + "/" + name + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    std::vector<std::unique_ptr<Tavok>> copies;
    for (int i = 0; i < 2; i++)
        copies.push_back(std::make_unique<Tavok>(std::vector<std::string>{std::to_string(port)}));
    std::this_thread::sleep_for(700ms);
    QLocalSocket probe;
    probe.connectToServer(QString::fromStdString(ServerPath(port)));
    EXPECT_FALSE(probe.waitForConnected(100));
    for (auto &c : copies) EXPECT_EQ(c->WaitExit(0ms), -1000) << "waits for the lock";
    close(lock);

    int handedOver = 0;
    WaitUntil(
        [&] {
            handedOver = 0;
            for (auto &c : copies) handedOver += c->WaitExit(0ms) == 0;
            return handedOver >= 1;
        },
        8s);
    EXPECT_EQ(handedOver, 1);
    Tavok *running = nullptr;
    for (auto &c : copies)
        if (c->WaitExit(300ms) == -1000) running = c.get();
    ASSERT_TRUE(running);
    running->Signal(SIGTERM);
    EXPECT_EQ(running->WaitExit(10s), 0);
}

// ---------------------------------------------------------------------------
// On a real X server: window mode while no tray host runs, the move into a
// tray that appears later, the way back into a restarted tray, the tray menu
// on a right click, and a global hot key.

bool HaveProgram(const char *name)
{
    std::string path = std::string("/usr/bin/") + name;
    return access(path.c_str(), X_OK) == 0;
}

using xserver::XServer;

// Runs xdotool on the display; its standard output, and the exit code.
std::string Xdo(const std::string &display, const std::vector<std::string> &args, int *code = nullptr)
{
    return RunCaptured("/usr/bin/xdotool", args, {"DISPLAY=" + display}, code);
}

// Visible windows whose name matches the pattern.
std::vector<std::string> Visible(const std::string &display, const std::string &what,
                                 const std::string &pattern)
{
    std::string out = Xdo(display, {"search", "--onlyvisible", what, pattern});
    std::vector<std::string> ids;
    for (size_t at = 0; at < out.size();) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        if (end > at) ids.push_back(out.substr(at, end - at));
        at = end + 1;
    }
    return ids;
}

// Blocks until a visible window matches (xdotool waits for it), at most
// limit seconds; false when none came.
bool WaitVisible(const std::string &display, const std::string &what, const std::string &pattern,
                 int limit = 10)
{
    int code = -1;
    RunCaptured(
        "/usr/bin/timeout",
        {std::to_string(limit), "/usr/bin/xdotool", "search", "--sync", "--onlyvisible", what, pattern},
        {"DISPLAY=" + display}, &code);
    return code == 0;
}

TEST(TrayHost, WindowModeUntilATrayComesThenTheIconLivesThere)
{
    if (!peertest::OnlyLoopback()) GTEST_SKIP() << "needs a network namespace with lo alone";
    for (const char *p : {"Xvfb", "trayer", "xdotool"})
        if (!HaveProgram(p)) GTEST_SKIP() << p << " is not installed";
    int port = peertest::FreePort();
    ASSERT_NE(port, 0);
    {
        Cfg cfg(0, port);
        cfg.Load();
        cfg.HotKeyCheck = 1;  // Ctrl+Alt+S, R, D
        ASSERT_TRUE(cfg.Save(SAVE_ALL));
    }
    XServer x;
    ASSERT_FALSE(x.display().empty());
    const std::string d = x.display();
    std::vector<std::string> env{"DISPLAY=" + d, "QT_QPA_PLATFORM=xcb"};
    Tavok tavok({std::to_string(port)}, env);
    ASSERT_TRUE(tavok.started());

    // No tray: the window is there, counting nobody yet (broadcasts have no
    // route in this namespace).
    ASSERT_TRUE(WaitUntil([&] { return !Visible(d, "--name", "^Bremo \\(0\\)$").empty(); }, 10s));

    // The send hot key opens a send window; with nobody listed the program
    // announces itself to itself, and then counts itself.
    Xdo(d, {"key", "ctrl+alt+s"});
    EXPECT_TRUE(WaitUntil([&] { return !Visible(d, "--name", "^Bremo \\(1\\)$").empty(); }, 5s));

    // A tray host appears: the icon goes there and the window goes away.
    // The docked icon: a window of ours no bigger than the tray's 24 pixels.
    auto trayIcons = [&] {
        std::vector<std::string> icons;
        for (const std::string &w : Visible(d, "--class", "^tavok$")) {
            std::string geo = Xdo(d, {"getwindowgeometry", w});
            size_t at = geo.find("Geometry: ");
            int width = 0, height = 0;
            if (at != std::string::npos &&
                sscanf(geo.c_str() + at, "Geometry: %dx%d", &width, &height) == 2 && width <= 24 &&
                height <= 24)
                icons.push_back(w);
        }
        return icons;
    };
    auto modeWindow = [&] { return Visible(d, "--name", "^Bremo \\([0-9]+\\)$"); };
    std::vector<std::string> trayArgs{"--edge",      "top",     "--align",  "right",
                                      "--widthtype", "request", "--height", "24"};
    auto tray = std::make_unique<Tavok>(trayArgs, env, "trayer");
    EXPECT_TRUE(WaitUntil([&] { return modeWindow().empty() && !trayIcons().empty(); }, 10s));

    // A right click on the icon opens the tray menu.
    std::vector<std::string> icons = trayIcons();
    ASSERT_FALSE(icons.empty());
    size_t before = Visible(d, "--class", "^tavok$").size();
    Xdo(d, {"mousemove", "--window", icons[0], "5", "5", "click", "3"});
    EXPECT_TRUE(WaitUntil([&] { return Visible(d, "--class", "^tavok$").size() > before; }, 5s));
    Xdo(d, {"key", "Escape"});

    // The tray host restarts: the icon comes back into the new one.
    tray.reset();
    ASSERT_TRUE(WaitUntil([&] { return trayIcons().empty(); }, 5s));
    tray = std::make_unique<Tavok>(trayArgs, env, "trayer");
    EXPECT_TRUE(WaitUntil([&] { return !trayIcons().empty(); }, 10s));
    EXPECT_TRUE(modeWindow().empty());

    tavok.Signal(SIGTERM);
    EXPECT_EQ(tavok.WaitExit(10s), 0);
}

// A real desktop for the copy under test: an X server that openbox manages.
class OnOpenbox : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!peertest::OnlyLoopback()) GTEST_SKIP() << "needs a network namespace with lo alone";
        for (const char *p : {"Xvfb", "openbox", "xdotool"})
            if (!HaveProgram(p)) GTEST_SKIP() << p << " is not installed";
        port = peertest::FreePort();
        ASSERT_NE(port, 0);
        x = std::make_unique<XServer>();
        ASSERT_FALSE(x->display().empty());
        wm = std::make_unique<xserver::WindowManager>(x->display());
        ASSERT_TRUE(wm->managing());
        d = x->display();
    }
    int port = 0;
    std::unique_ptr<XServer> x;
    std::unique_ptr<xserver::WindowManager> wm;
    std::string d;
};

// A second start on a real desktop (openbox): the running copy answers as a
// double click on its icon would, with a send window, and the second copy
// ends with 0.
TEST_F(OnOpenbox, SecondStartOpensASendWindowInTheRunningCopy)
{
    std::vector<std::string> env{"DISPLAY=" + d, "QT_QPA_PLATFORM=xcb"};
    Tavok first({std::to_string(port)}, env);
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(WaitVisible(d, "--name", "^Bremo \\([0-9]+\\)$"));
    ASSERT_TRUE(Visible(d, "--name", "^Bremo$").empty());

    Tavok second({std::to_string(port)}, env);
    EXPECT_EQ(second.WaitExit(10s), 0);
    // It answered once the window was made: it is there, and only one.
    ASSERT_TRUE(WaitVisible(d, "--name", "^Bremo$", 5));
    EXPECT_EQ(Visible(d, "--name", "^Bremo$").size(), 1u);

    first.Signal(SIGTERM);
    EXPECT_EQ(first.WaitExit(10s), 0);
}

// On a real window manager the about box gets the keys when it opens:
// Enter closes it (确定) and opens nothing.
TEST_F(OnOpenbox, EnterClosesTheAboutBoxOnAWindowManager)
{
    Tavok tavok({std::to_string(port)}, {"DISPLAY=" + d, "QT_QPA_PLATFORM=xcb"});
    ASSERT_TRUE(tavok.started());
    auto modeWindow = [&] { return Visible(d, "--name", "^Bremo \\([0-9]+\\)$"); };
    ASSERT_TRUE(WaitVisible(d, "--name", "^Bremo \\([0-9]+\\)$"));

    // The small window's menu opens on its first entry: 发送消息, then
    // 文件传送监视器, 删除所有回执窗口, 将窗口置于最前端, 服务设置..., 关于...
    Xdo(d, {"windowactivate", "--sync", modeWindow()[0]});
    Xdo(d, {"key", "alt+m"});
    auto menuOpen = [&] { return Visible(d, "--class", "^tavok$").size() > 1; };
    ASSERT_TRUE(WaitUntil(menuOpen, 5s));
    for (int i = 0; i < 5; i++) Xdo(d, {"key", "Down"});
    Xdo(d, {"key", "Return"});
    auto about = [&] { return Visible(d, "--name", "^关于本软件\\.\\.\\.$"); };
    ASSERT_TRUE(WaitVisible(d, "--name", "^关于本软件\\.\\.\\.$", 5));
    if (const char *dir = getenv("BREMO_SHOT_DIR"))
        RunCaptured("/bin/sh", {"-c", std::string("import -window root '") + dir + "/about-openbox.png'"},
                    {"DISPLAY=" + d});

    Xdo(d, {"key", "Return"});
    EXPECT_TRUE(WaitUntil([&] { return about().empty(); }, 5s));
    // Opening the README would have brought a box or a viewer.
    EXPECT_TRUE(Visible(d, "--name", "^提示$").empty());

    tavok.Signal(SIGTERM);
    EXPECT_EQ(tavok.WaitExit(10s), 0);
}
