// SPDX-License-Identifier: GPL-3.0-or-later
// The command line: the normal start-up values in-process, and the send mode
// and exit paths as a real tavok process talking to a loopback listener. The
// process tests run only in a network namespace with lo alone.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <ifaddrs.h>
#include <memory>
#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "app/tavok.h"
#include "platform/utils.h"
#include "platform/codepage.h"
#include "platform/report.h"
#include "platform/sysinfo.h"
#include "protocol/packet.h"
#include "support/loopback.h"
#include "support/testhome.h"

// Starts the program at TAVOK_BIN with chosen arguments and checks its exit code, its two output
// streams and the datagrams it sends over loopback. In the SendMode tests RunTavok returns only
// once the child has ended, and the Listener is read after that, so an empty read there means
// nothing had been sent to it. The listener has to be bound before the run, because its port goes
// into the arguments. The CommandLine tests call ParseCommandLine directly instead, in a forked
// child where the parser is expected to end the process.
extern char **environ;

namespace {

// Keeps the CR LF pairs because UsageBox compares the text exactly as the report handler gets it;
// the copy on standard error has bare line feeds and is compared through WithoutCr.
const char kUsageUtf8[] = "命令格式如下：\r\n\r\n"
                          "tavok.exe [端口] [/MSG [/LOG] [/SEAL] <主机名或IP地址> <消息>]\r\n"
                          "tavok.exe [端口] [/NIC IP地址]";

using loopback::OnlyLoopback;

std::string WithoutCr(std::string s)
{
    std::string out;
    for (char c : s)
        if (c != '\r') out += c;
    return out;
}

// The initial -1000 lies outside the 0 to 255 a parent can see, so a run that failed to spawn, was
// killed or crashed matches no expected exit code.
struct RunResult {
    int exitCode = -1000;
    std::string out;
    std::string err;
};

// Runs tavok with the arguments (and extra environment) and collects its exit
// code and both outputs; a run that has not ended after 20 s is killed and
// counts as no exit.
RunResult RunTavok(const std::vector<std::string> &args, const std::vector<std::string> &env = {})
{
    // The pointers borrow the caller's strings, which outlive the spawn; the casts are there only
    // because posix_spawn takes non-const char pointers.
    std::vector<char *> argv{const_cast<char *>(TAVOK_BIN)};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // The extra variables go before the inherited ones, so a lookup that takes the first match, as
    // glibc's getenv does, finds "DISPLAY=" ahead of the caller's real DISPLAY.
    std::vector<std::string> envs(env);
    for (char **e = environ; *e; e++) envs.push_back(*e);
    // Pointers are taken only after envs is complete: a later push_back could move the strings and
    // leave them dangling.
    std::vector<char *> envp;
    for (std::string &e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0) return {};
    if (pipe(errPipe) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    posix_spawn_file_actions_addclose(&actions, outPipe[0]);
    posix_spawn_file_actions_addclose(&actions, errPipe[0]);
    pid_t pid;
    int rc = posix_spawn(&pid, TAVOK_BIN, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write ends, or read would never report end of file and each run
    // would last until the poll timeout.
    close(outPipe[1]);
    close(errPipe[1]);
    RunResult run;
    if (rc == 0) {
        // Both pipes are watched together. Draining one to its end first could hang if the child
        // filled the other and blocked in its write.
        pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
        std::string *sinks[2] = {&run.out, &run.err};
        int open = 2;
        // Each poll starts a new 20 s wait, so the limit counts from the last output or close on
        // either pipe. A timeout or a poll error leaves the loop with open above 0.
        while (open > 0 && poll(fds, 2, 20000) > 0) {
            for (int i = 0; i < 2; i++) {
                // Any event counts, not just POLLIN: a closed and empty pipe reports POLLHUP
                // alone, and the read below then returns 0.
                if (!fds[i].revents) continue;
                char buf[4096];
                ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    sinks[i]->append(buf, size_t(n));
                } else {
                    // poll skips a negative descriptor and clears its revents, so a finished pipe
                    // is not counted down twice. The real descriptor stays in outPipe or errPipe
                    // for the close at the end.
                    fds[i].fd = -1;
                    open--;
                }
            }
        }
        // A pipe still open here means the loop gave up; without the kill, waitpid could block for
        // as long as the child runs.
        if (open > 0) kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        // Only the low 8 bits of an exit code reach the parent, so a child ending with -1 is seen
        // as 255. A child ended by a signal keeps -1000.
        if (WIFEXITED(status) && open == 0) run.exitCode = WEXITSTATUS(status);
    }
    close(outPipe[0]);
    close(errPipe[0]);
    return run;
}

// A UDP socket bound to loopback that collects what the child sends. It owns fd and closes it in
// the destructor, so it must not be copied: both objects would close the same descriptor.
class Listener {
public:
    explicit Listener(uint16_t at = 0)
    {
        fd = loopback::BoundSocket(SOCK_DGRAM, loopback::Loopback(), at);
        // With at 0 the system picks the port, so the number is read back from the bound socket.
        port = loopback::LocalPort(fd);
    }
    ~Listener() { close(fd); }
    // The next datagram, or empty after the wait.
    std::string Receive(int waitMs = 2000)
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, waitMs) != 1) return {};
        // Larger than the biggest UDP payload over IPv4 (65507 bytes), so recv cannot cut a
        // datagram short and hide extra bytes.
        std::string buf(70000, '\0');
        ssize_t n = recv(fd, buf.data(), buf.size(), 0);
        return n < 0 ? std::string() : buf.substr(0, n);
    }
    std::string Port() const { return std::to_string(port); }
    int fd;
    uint16_t port;
};

// The user and host names are read in this process to build the expected datagram; the child runs
// under the same user on the same machine, so both sides should agree.
class SendMode : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip or a failed assertion in SetUp keeps the test body from running, so listener() is
        // not reached while listenerPtr is still null.
        if (!OnlyLoopback()) GTEST_SKIP() << "needs a network namespace with lo only";
        ASSERT_TRUE(GetUserNameLocal(user, sizeof user));
        ASSERT_TRUE(GetComputerNameLocal(host, sizeof host));
        listenerPtr = std::make_unique<Listener>();
    }
    char user[MAX_NAMEBUF];
    char host[MAX_NAMEBUF];
    std::unique_ptr<Listener> listenerPtr;  // opened only inside a private network
    Listener &listener() { return *listenerPtr; }
};

struct SendCase {
    const char *name;
    std::vector<std::string> options;  // after the port
    uint32_t command;
    std::string body;  // UTF-8
};

TEST_F(SendMode, SendsOneDatagramAndExitsZero)
{
    // Against the plain command, /SEAL adds 0x200 and /LOG clears 0x20000. An empty argument acts
    // as if all were joined with single blanks: two blanks follow the host, the first ends it and
    // the second opens the body.
    const SendCase cases[] = {
        {"plain", {"/MSG", "127.0.0.1", "hello"}, 0x000A0020, "hello"},
        {"sealed, unknown option skipped",
         {"/MSG", "/SEAL", "/X", "127.0.0.1", "hello"},
         0x000A0220,
         "hello"},
        {"logged, options in any case", {"/msg", "/log", "127.0.0.1", "hello"}, 0x00080020, "hello"},
        {"two blanks keep one", {"/MSG", "127.0.0.1", "", "two", "words"}, 0x000A0020, " two words"},
        {"blank inside an argument", {"/MSG", "127.0.0.1", " two words"}, 0x000A0020, " two words"},
        {"text in the code page", {"/MSG", "localhost", "你好", "世界"}, 0x000A0020, "你好 世界"},
    };
    for (const SendCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{listener().Port()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // The clock is read on both sides of the run because the packet number should be a time in
        // seconds taken in between.
        int64_t before = NowSeconds();
        RunResult run = RunTavok(args);
        int64_t after = NowSeconds();
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.err, "");
        std::string wire = listener().Receive();
        ASSERT_FALSE(wire.empty());

        // 1:<no>:<user>:<host>:<command>:<body>\0, nothing after.
        size_t colon = wire.find(':', 2);
        ASSERT_NE(colon, std::string::npos);
        // The search began at 2 to pass over "1:". For "1:1700:bob:" it finds the colon at 6, and
        // substr(2, 4) gives "1700".
        int64_t no = atoll(wire.substr(2, colon - 2).c_str());
        EXPECT_GE(no, int32_t(before));
        EXPECT_LE(no, int32_t(after));
        // The number is taken from the datagram itself, having been range-checked above;
        // everything else must match byte for byte. The command is in decimal, 0x000A0020 as
        // 655392, and the '\0' is added as a char so that the terminator is part of the
        // comparison.
        std::string expected = "1:" + std::to_string(no) + ":" + user + ":" + host + ":" +
            std::to_string(c.command) + ":" + ToLocal(c.body) + '\0';
        EXPECT_EQ(wire, expected);
    }
    // An extra datagram from an earlier case would be read by the next one and fail its
    // comparison; this catches one left by the last case.
    EXPECT_TRUE(listener().Receive(100).empty());
}

struct ExitCase {
    const char *name;
    std::vector<std::string> args;  // "P" stands for the listener's port
    int exitCode;
    std::string err;  // "usage": the usage box on standard error
};

// Nothing is sent on any failure. A message that cannot go says why on
// standard error and exits with 1; a command line that makes no sense shows
// the usage box and exits with -1 (255 to the parent).
TEST_F(SendMode, FailuresSayWhyAndSendNothing)
{
    const ExitCase cases[] = {
        {"host does not resolve",
         {"P", "/MSG", "no.such.host.invalid", "hi"},
         1,
         "tavok: 找不到主机 no.such.host.invalid\n"},
        {"sending fails (no route)",
         {"P", "/MSG", "10.1.2.3", "hi"},
         1,
         "tavok: 无法发送到 10.1.2.3: Network is unreachable\n"},
        {"no message text", {"P", "/MSG", "127.0.0.1"}, 255, "usage"},
        {"only a blank after the host", {"P", "/MSG", "127.0.0.1", ""}, 255, "usage"},
        {"no host", {"P", "/MSG", "/SEAL"}, 255, "usage"},
        {"/NIC without address", {"/NIC"}, 255, "usage"},
        {"/NIC address does not resolve", {"/nic", "no.such.host.invalid"}, 255, "usage"},
        {"unknown first option", {"/FOO", "/MSG", "127.0.0.1", "hi"}, 255, "usage"},
    };
    // On standard error a box becomes its caption, a colon and a blank, the text without CR, and
    // one line feed.
    const std::string usageOnStderr = "提示: " + WithoutCr(kUsageUtf8) + "\n";
    for (const ExitCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args;
        for (const std::string &a : c.args) args.push_back(a == "P" ? listener().Port() : a);
        RunResult run = RunTavok(args);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.err, c.err == "usage" ? usageOnStderr : c.err);
    }
    EXPECT_TRUE(listener().Receive(100).empty());
}

// Without a display the windowed program says so in one line, no abort.
TEST_F(SendMode, NoDisplayIsOneLineAndExitOne)
{
    // The empty values hide any inherited display settings, and an empty DISPLAY has to count as
    // not set.
    for (const char *platform : {"QT_QPA_PLATFORM=", "QT_QPA_PLATFORM=xcb"}) {
        SCOPED_TRACE(platform);
        RunResult run = RunTavok({listener().Port()}, {platform, "DISPLAY=", "WAYLAND_DISPLAY="});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, "tavok: 需要图形界面: 未设置 DISPLAY 或 WAYLAND_DISPLAY\n");
    }
}

const char kHelpUtf8[] = "命令格式如下：\n\n"
                         "tavok [端口] [/MSG [/LOG] [/SEAL] <主机名或IP地址> <消息>]\n"
                         "tavok [端口] [/NIC IP地址]\n"
                         "tavok --diagnose [端口] [/NIC IP地址]\n"
                         "tavok --fingerprint [端口] [/NIC IP地址]\n\n"
                         "  端口                    使用的 UDP/TCP 端口 (1-65535, 默认 2425)\n"
                         "  /MSG <主机> <消息>      发送一条消息后退出 (主机名或 IP 地址)\n"
                         "  /LOG                    (与 /MSG 一起) 记入通信记录\n"
                         "  /SEAL                   (与 /MSG 一起) 封装消息\n"
                         "  /NIC <IP地址>           只使用该地址的网络接口\n"
                         "  -h, --help              显示本说明后退出\n"
                         "      --version           显示版本后退出\n"
                         "      --diagnose [端口] [/NIC IP地址]\n"
                         "                          显示该端口和接口的网络诊断后退出 (不发送任何数据);\n"
                         "                          有运行中的程序时显示它的计数\n"
                         "      --fingerprint [端口] [/NIC IP地址]\n"
                         "                          显示本机密钥的指纹后退出\n";

// The Linux options answer or refuse before anything starts: nothing reaches
// the listener, the default port, or the port a cut-down number would hit.
TEST_F(SendMode, LinuxOptionsAnswerOrRefuseWithoutStarting)
{
    struct Case {
        const char *name;
        std::vector<std::string> args;  // "P" stands for the listener's port
        int exitCode;
        std::string out;
        std::string errStart;  // the usage follows on standard error
    };
    // The same text is expected alone on standard output for help, and after the error line on
    // standard error for a refusal.
    const std::string usage = kHelpUtf8;
    const Case cases[] = {
        {"--help", {"--help"}, 0, usage, ""},
        {"-h after a port", {"P", "-h", "/MSG", "127.0.0.1", "hi"}, 0, usage, ""},
        {"--version", {"--version"}, 0, std::string("Bremo ") + BREMO_VERSION + "\n", ""},
        {"unknown option",
         {"--bogus", "/MSG", "127.0.0.1", "hi"},
         2,
         "",
         "tavok: 无法识别的选项 \"--bogus\"\n"},
        {"negative port", {"-5", "/MSG", "127.0.0.1", "hi"}, 2, "", "tavok: 无法识别的选项 \"-5\"\n"},
        {"port above 65535",
         {"70000", "/MSG", "127.0.0.1", "hi"},
         2,
         "",
         "tavok: 端口超出范围 (1-65535): 70000\n"},
        {"diagnose with a message",
         {"--diagnose", "P", "/MSG", "127.0.0.1", "hi"},
         2,
         "",
         "tavok: --diagnose 不能与 /MSG 一起使用\n"},
        {"fingerprint with a message",
         {"--fingerprint", "P", "/MSG", "127.0.0.1", "hi"},
         2,
         "",
         "tavok: --fingerprint 不能与 /MSG 一起使用\n"},
        {"port far out",
         {"99999999999", "/NIC", "127.0.0.1"},
         2,
         "",
         "tavok: 端口超出范围 (1-65535): 99999999999\n"},
    };
    // 70000 and -5 cut to 16 bits would be ports 4464 and 65531. Listening there and on the
    // default port shows a wrongly accepted number as a datagram.
    Listener defaultPort(DEFAULT_PORT), wrapped(70000 - 65536), wrappedNegative(65536 - 5);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args;
        for (const std::string &a : c.args) args.push_back(a == "P" ? listener().Port() : a);
        RunResult run = RunTavok(args);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.errStart.empty() ? "" : c.errStart + usage);
    }
    for (Listener *l : {&listener(), &defaultPort, &wrapped, &wrappedNegative}) {
        EXPECT_TRUE(l->Receive(200).empty()) << "port " << l->port;
    }
}

// Dashes after the Win32 options are message text, not options.
TEST_F(SendMode, DashesInTheMessageAreText)
{
    RunResult run = RunTavok({listener().Port(), "/MSG", "127.0.0.1", "--help", "-x"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "");
    std::string wire = listener().Receive();
    ASSERT_GE(wire.size(), 10u);
    // "--help -x" is 9 characters and the terminator makes 10; the size check above keeps the
    // subtraction from wrapping.
    EXPECT_EQ(wire.substr(wire.size() - 10), std::string("--help -x") + '\0');
}

// A start whose sockets fail (no interface holds the /NIC address) ends with
// -1 and leaves no instance socket behind in the runtime folder.
TEST_F(SendMode, FailedNicStartRemovesItsSocket)
{
    // A runtime folder of its own keeps the file checks below from seeing another instance's
    // files.
    std::string dir = MakeScratchDir("run");
    ASSERT_FALSE(dir.empty());
    RunResult run = RunTavok({"/NIC", "10.9.9.9"}, {"XDG_RUNTIME_DIR=" + dir});
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_NE(run.err.find("无法绑定 UDP 端口 2425 错误 = "), std::string::npos) << run.err;
    // The failure reaches the journal too, in its category.
    EXPECT_NE(run.err.find("bremo.net: "), std::string::npos) << run.err;
    // The lock file proves that start-up got far enough to use the folder; without it, the missing
    // .sock would prove nothing. These checks are EXPECTs, so the folder is still removed when one
    // fails.
    EXPECT_EQ(access((dir + "/tavok_class_2425_10.9.9.9.lock").c_str(), F_OK), 0) << "start-up did not run";
    EXPECT_NE(access((dir + "/tavok_class_2425_10.9.9.9.sock").c_str(), F_OK), 0);
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
}

// Text that is no number, and port 0, fall back to 2425; words after the recognised values are
// ignored.
TEST(CommandLine, NormalStartupValues)
{
    struct Case {
        const char *line;
        int port;
        const char *nic;  // null: any interface
    } cases[] = {
        {"", 2425, nullptr},
        {"2426", 2426, nullptr},
        {"  2427 extra words", 2427, nullptr},
        {"abc", 2425, nullptr},
        {"0", 2425, nullptr},
        {"65535", 65535, nullptr},
        {"/nic 10.0.0.5", 2425, "10.0.0.5"},
        {"2426 /NIC   10.0.0.6 ignored", 2426, "10.0.0.6"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        std::string line = c.line;
        // Neither start value is expected by any case, so the parser must write both results
        // itself, defaults included.
        int port = 0;
        uint32_t nic = 1;
        ParseCommandLine(line.data(), &port, &nic);
        EXPECT_EQ(port, c.port);
        EXPECT_EQ(nic, c.nic ? inet_addr(c.nic) : 0u);
    }
}

// The usage box itself: no owner, caption, OK button and the exact text.
TEST(CommandLine, UsageBox)
{
    // The usage ends the process, so the parser runs in a forked child, whose report handler sends
    // what it was given back through this pipe.
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(out[0]);
        SetReportHandler([&](const ReportCall &c) {
            std::string rec =
                (c.owner ? "owner|" : "none|") + c.caption + "|" + std::to_string(c.type) + "|" + c.text;
            // Exit code 3 sets a failed write apart from the 255 expected of the usage exit.
            if (write(out[1], rec.data(), rec.size()) < 0) _exit(3);
            return IDOK;
        });
        char line[] = "2425 /BAD";
        int port;
        uint32_t nic;
        ParseCommandLine(line, &port, &nic);
        _exit(0);  // not reached: the usage ends the process
    }
    // As long as the parent held this end open, the read loop below would never see end of file.
    close(out[1]);
    std::string rec;
    char buf[1024];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) rec.append(buf, n);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 255);
    // The record reads owner, caption, type and text: no owner, and type 0, which is a box with
    // just an OK button.
    EXPECT_EQ(rec, std::string("none|提示|0|") + kUsageUtf8);
}

}  // namespace
