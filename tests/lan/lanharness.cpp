// SPDX-License-Identifier: GPL-3.0-or-later
#include "lan/lanharness.h"
#include "support/testhome.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <sstream>

// Builds small virtual networks for tests and runs programs inside them. A Lan makes one namespace
// for its bridges and one per host, joined by veth pairs, and drives the `ip` tool through
// RunCommand to do so; Start then forks a program into a host's namespace. OpenUdp and UdpProbe
// work from the test process itself, by way of a short-lived thread that enters the namespace.
// What is made is noted twice: in the Lan's own lists, which Teardown walks, and in process-wide
// slots, which the signal and exit handlers walk. The handlers have to be in place before the
// first namespace exists, so the Lan constructor installs them early.
extern char **environ;

namespace lan {
namespace {

constexpr const char *kNetnsDir = "/run/netns/";

// ---- Cleanup registry -------------------------------------------------------
// Fixed slots so that a signal handler can walk them without locks or
// allocation: children to kill and namespace mounts to remove.
constexpr int kSlots = 512;
constexpr int kPathLen = 96;
std::atomic<pid_t> g_pids[kSlots];
char g_nsPaths[kSlots][kPathLen];
std::atomic<bool> g_nsUsed[kSlots];
std::mutex g_regMu;
pid_t g_owner = 0;  // the test process; forked children must never clean up

// `ip netns add` leaves a file in /run/netns with the namespace mounted on it, so the mount has to
// go before the file can be unlinked. MNT_DETACH works even while the mount is busy. Both are
// plain system calls, which lets the signal handler use this function. Processes still inside keep
// the namespace itself alive until they end.
void RemoveNsMount(const char *path)
{
    umount2(path, MNT_DETACH);
    unlink(path);
}

// Runs from the signal handler and from atexit, so it takes no lock. The exchange empties each
// slot as it is read, so a second run, or one that interrupts the first, does not handle a slot
// twice. Programs are killed before the mounts go.
void CleanupAll()
{
    for (auto &p : g_pids) {
        pid_t pid = p.exchange(0);
        if (pid > 0) kill(pid, SIGKILL);
    }
    for (int i = 0; i < kSlots; ++i)
        if (g_nsUsed[i].exchange(false)) RemoveNsMount(g_nsPaths[i]);
}

constexpr int kFatal[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
struct sigaction g_oldActions[NSIG];

// Cleans up, then puts back the action that was installed before ours and raises the signal again,
// so the process still ends the way it would have without the harness. A forked child that gets
// here skips the cleanup, because the slots it inherited name its parent's programs and
// namespaces.
void OnFatalSignal(int sig)
{
    if (getpid() == g_owner) CleanupAll();
    sigaction(sig, &g_oldActions[sig], nullptr);
    raise(sig);
}

// The first call fixes g_owner, so it must come from the test process and not from a forked child.
// Later calls do nothing.
void InstallCleanupOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        g_owner = getpid();
        struct sigaction sa {};
        sa.sa_handler = OnFatalSignal;
        sigemptyset(&sa.sa_mask);
        // Keeps the signal unblocked inside the handler, so the raise at its end takes effect at
        // once instead of waiting for the handler to return.
        sa.sa_flags = SA_NODEFER;
        for (int sig : kFatal) sigaction(sig, &sa, &g_oldActions[sig]);
        atexit([] {
            if (getpid() == g_owner) CleanupAll();
        });
    });
}

// Claims the first free slot with a compare-exchange, so two threads cannot take the same one.
// Zero marks a free slot.
void RegisterPid(pid_t pid)
{
    for (auto &p : g_pids) {
        pid_t expected = 0;
        if (p.compare_exchange_strong(expected, pid)) return;
    }
}

// Called once the process has been waited for: from then on the system may give the number to an
// unrelated process, which CleanupAll must not kill.
void UnregisterPid(pid_t pid)
{
    for (auto &p : g_pids) {
        pid_t expected = pid;
        if (p.compare_exchange_strong(expected, 0)) return;
    }
}

// g_regMu keeps two threads from filling the same slot; the signal handler does not take it.
void RegisterNs(const std::string &path)
{
    std::lock_guard<std::mutex> lock(g_regMu);
    for (int i = 0; i < kSlots; ++i) {
        if (g_nsUsed[i]) continue;
        snprintf(g_nsPaths[i], kPathLen, "%s", path.c_str());
        // Set after the path is written, because a signal may arrive in between and CleanupAll
        // reads the path of a slot as soon as its flag is true.
        g_nsUsed[i] = true;
        return;
    }
}

// Removes the namespace mount and forgets it.
void RemoveNs(const std::string &name)
{
    std::string path = kNetnsDir + name;
    std::lock_guard<std::mutex> lock(g_regMu);
    for (int i = 0; i < kSlots; ++i)
        if (g_nsUsed[i] && path == g_nsPaths[i]) g_nsUsed[i] = false;
    RemoveNsMount(path.c_str());
}

// The pid that ends a name "brm-...-<pid>" or "brm-lan-<pid>-XXXXXX" when that
// process is gone; 0 otherwise.
pid_t DeadOwner(const std::string &digits)
{
    // strtol stops at the first character that is not a digit, so "4711-Ab3xYz" gives 4711. Text
    // without a leading number leaves end at the start and yields 0.
    char *end = nullptr;
    long pid = strtol(digits.c_str(), &end, 10);
    if (end == digits.c_str() || pid <= 0 || pid == getpid()) return 0;
    // Signal 0 sends nothing and only tests whether the process exists. ESRCH alone counts as
    // gone; a refusal for lack of permission means that the process is alive.
    return kill(pid_t(pid), 0) == -1 && errno == ESRCH ? pid_t(pid) : 0;
}

constexpr const char *kKeptMarker = "/KEPT";

}  // namespace

void SweepStale()
{
    for (const std::string &name : ListNetns()) {
        if (name.rfind("brm-", 0) != 0) continue;
        // NsName puts the pid after the last dash: "brm-h0-4711" gives "4711". A name that ends in
        // anything but digits is left alone.
        std::string digits = name.substr(name.rfind('-') + 1);
        if (digits.find_first_not_of("0123456789") == std::string::npos && DeadOwner(digits))
            RemoveNsMount((kNetnsDir + name).c_str());
    }
    // Folders kept on purpose (a failed test) stay for inspection.
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator("/tmp", ec)) {
        std::string name = e.path().filename().string();
        // "brm-lan-" is 8 characters long, so the rest starts with the pid, as in "4711-Ab3xYz".
        if (name.rfind("brm-lan-", 0) != 0 || !DeadOwner(name.substr(8))) continue;
        if (std::filesystem::exists(e.path().string() + kKeptMarker)) continue;
        // Another test process may be sweeping the same folder: its deletions
        // make ours stop early, so go on until the folder is gone.
        for (int tries = 0; tries < 10 && std::filesystem::exists(e.path(), ec); tries++)
            std::filesystem::remove_all(e.path(), ec);
    }
}

namespace {

// ---- Small helpers ----------------------------------------------------------

std::string ToolPath(const std::string &name)
{
    // Resolves a tool name to a path, since neither posix_spawn nor execve searches PATH. A name
    // with a slash is taken as it is. The usual system folders are tried after PATH, because `ip`
    // and `nft` often live in an sbin folder that PATH lacks. When nothing matches, the bare name
    // is returned and the start then fails with the system's reason.
    if (name.find('/') != std::string::npos) return name;
    std::string path = getenv("PATH") ? getenv("PATH") : "";
    path += ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::stringstream ss(path);
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        if (dir.empty()) continue;
        std::string full = dir + "/" + name;
        if (access(full.c_str(), X_OK) == 0) return full;
    }
    return name;
}

// Builds the null-terminated pointer array that exec and spawn expect. The pointers lead into v's
// strings, so v must outlive the result and stay unchanged while it is in use.
std::vector<char *> CPtrs(std::vector<std::string> &v)
{
    std::vector<char *> out;
    for (auto &s : v) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

bool MakeDir(const std::string &path, mode_t mode)
{
    if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return false;
    // mkdir's mode is cut by the umask and has no effect on a folder that already exists, so the
    // mode is set again here. Parent folders are not created.
    return chmod(path.c_str(), mode) == 0;
}

// Starts from this process's environment and lets the overrides win, so each name appears once in
// the result. Inherited entries without '=' are dropped.
std::vector<std::string> BuildEnv(const std::map<std::string, std::string> &overrides)
{
    std::map<std::string, std::string> env;
    for (char **e = environ; *e; ++e) {
        std::string kv = *e;
        size_t eq = kv.find('=');
        if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto &[k, v] : overrides) env[k] = v;
    std::vector<std::string> out;
    for (const auto &[k, v] : env) out.push_back(k + "=" + v);
    return out;
}

// Everything the forked child needs, prepared before fork: between fork and
// exec only system calls run (the parent has other threads).
struct ChildPlan {
    int netnsFd = -1;
    int outFd = -1;
    int errFd = -1;
    int nullFd = -1;
    std::string hostname;
    std::string hostsFile;
    std::string cwd;
    std::string program;
    std::vector<std::string> argv;
    std::vector<std::string> env;
};

// Reports to descriptor 2, which RunChild has already pointed at the program's error file, so the
// reason shows up in HostProcess::Stderr(). The message is fetched first because the writes may
// change errno. _exit skips the atexit handlers copied from the parent; the exit code 127 is the
// one shells use for a command that cannot be run.
[[noreturn]] void ChildFail(const char *what)
{
    const char *msg = strerror(errno);
    if (write(2, what, strlen(what)) < 0 || write(2, ": ", 2) < 0 || write(2, msg, strlen(msg)) < 0 ||
        write(2, "\n", 1) < 0) {}
    _exit(127);
}

// Own mount namespace: /sys shows this network namespace's links (as
// `ip netns exec` arranges) and /etc/hosts names the LAN's hosts.
void ChildMounts(const ChildPlan &plan)
{
    // Failures here are not fatal: the program then runs with the mounts it inherited.
    if (unshare(CLONE_NEWNS) != 0) return;
    // Must come before the other mount calls. Where / is shared, unmounting /sys would otherwise
    // spread to the whole machine; as a slave, this namespace still receives outside changes but
    // sends none back.
    if (mount("", "/", "none", MS_SLAVE | MS_REC, nullptr) != 0) return;
    // A new sysfs mount shows the network namespace of the process that mounts it, so setns has to
    // have happened already.
    if (umount2("/sys", MNT_DETACH) == 0) mount("sysfs", "/sys", "sysfs", 0, nullptr);
    if (!plan.hostsFile.empty()) mount(plan.hostsFile.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr);
}

// Entered with every signal blocked.
[[noreturn]] void RunChild(const ChildPlan &plan, pid_t parent, char **argv, char **envp)
{
    // Ignored signals stay ignored across exec, so each one is put back to its default. This comes
    // before unblocking, or a pending signal could run one of the parent's handlers in the child.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // The kernel kills this program when the thread that forked it ends, even if the test process
    // dies without any cleanup. Lan::Start should therefore be called from a thread that outlives
    // the program.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died between fork and prctl, and then the death signal would not come. A
    // changed parent pid shows that case.
    if (getppid() != parent) _exit(127);
    // The plan's descriptors are close-on-exec; the copies made by dup2 are not, so 0, 1 and 2
    // survive into the program.
    dup2(plan.nullFd, 0);
    dup2(plan.outFd, 1);
    dup2(plan.errFd, 2);
    if (setns(plan.netnsFd, CLONE_NEWNET) != 0) ChildFail("setns");
    // Gives the program a hostname of its own; without this, sethostname would rename the whole
    // machine.
    if (unshare(CLONE_NEWUTS) != 0) ChildFail("unshare uts");
    if (sethostname(plan.hostname.data(), plan.hostname.size()) != 0) ChildFail("sethostname");
    ChildMounts(plan);
    if (chdir(plan.cwd.c_str()) != 0) ChildFail("chdir");
    // Also closes descriptors that other code in the test process opened without close-on-exec. It
    // comes last because the namespace descriptor is needed above.
    close_range(3, ~0U, 0);
    execve(plan.program.c_str(), argv, envp);
    // Reached only when execve fails, since a successful exec does not return.
    ChildFail(plan.program.c_str());
}

}  // namespace

// ---- Free functions ---------------------------------------------------------

bool Available(std::string *why)
{
    // The check runs once per process and its answer is kept; an empty reason means available.
    // Root is tested first, so `ip` is not started without it.
    static std::once_flag once;
    static std::string reason;
    std::call_once(once, [] {
        if (geteuid() != 0) {
            reason = "the LAN harness needs root (network namespaces)";
            return;
        }
        std::string out;
        if (RunCommand({"ip", "netns", "list"}, {}, &out) != 0)
            reason = "`ip netns` is not available: " + out;
    });
    if (why) *why = reason;
    return reason.empty();
}

std::vector<std::string> ListNetns()
{
    std::vector<std::string> names;
    DIR *d = opendir(kNetnsDir);
    // The folder may be absent, for instance before a first namespace has been made; that counts
    // as an empty list.
    if (!d) return names;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    return names;
}

// Starts the command with both pipes attached, writes the whole input, then collects output until
// the command closes its end. argv must hold at least the program name. A command ended by a
// signal gives -1, just like one that could not start.
int RunCommand(const std::vector<std::string> &argvIn, const std::string &input, std::string *out)
{
    int inPipe[2], outPipe[2];
    if (pipe2(inPipe, O_CLOEXEC) != 0) return -1;
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        close(inPipe[0]);
        close(inPipe[1]);
        return -1;
    }
    std::vector<std::string> argv = argvIn;
    argv[0] = ToolPath(argv[0]);
    auto ptrs = CPtrs(argv);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 2);
    pid_t pid = -1;
    // posix_spawn returns the error number itself, so the message below is made from rc and not
    // from errno.
    int rc = posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, ptrs.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent has to drop its copies of the child's ends: while it still held outPipe[1], the
    // read loop would never see the end of the output.
    close(inPipe[0]);
    close(outPipe[1]);
    if (rc == 0) {
        // Batches are a few kilobytes: far below the pipe's capacity.
        if (!input.empty() && write(inPipe[1], input.data(), input.size()) < 0) {}
    }
    // Closing this end gives the command its end of input. `ip -batch -` and `nft -f -` read until
    // then.
    close(inPipe[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(outPipe[0], buf, sizeof buf)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        text.append(buf, size_t(n));
    }
    close(outPipe[0]);
    if (out) *out = rc == 0 ? text : std::string("cannot run ") + argv[0] + ": " + strerror(rc);
    if (rc != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// setns for a network namespace changes the calling thread alone, so a throwaway thread enters it
// and the caller's thread stays where it was. The join makes it fine for fn to use the caller's
// locals by reference. The result tells whether the namespace was entered, not whether fn
// succeeded, so callers pass that out themselves. An exception that leaves fn would end the
// process.
bool RunInNetns(const std::string &ns, const std::function<void()> &fn, std::string *err)
{
    std::string failure;
    std::thread t([&] {
        int fd = open((kNetnsDir + ns).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
            failure = "cannot enter " + ns + ": " + strerror(errno);
            if (fd >= 0) close(fd);
            return;
        }
        close(fd);
        fn();
    });
    t.join();
    if (err) *err = failure;
    return failure.empty();
}

// A socket belongs for life to the namespace it was created in, so the descriptor can be used from
// any thread after the helper thread has ended. The caller owns it and closes it.
int OpenUdp(const std::string &ns, uint16_t port, bool reuseAddr, std::string *err)
{
    int fd = -1;
    std::string failure;
    bool entered = RunInNetns(
        ns,
        [&] {
            fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                failure = std::string("socket: ") + strerror(errno);
                return;
            }
            int on = 1;
            setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
            if (reuseAddr) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            // Zeroed, so the address is INADDR_ANY and the socket receives on all interfaces of
            // the namespace.
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
                failure = "bind " + std::to_string(port) + ": " + strerror(errno);
                close(fd);
                fd = -1;
            }
        },
        &failure);
    if (!entered || fd < 0) {
        if (err) *err = failure;
        return -1;
    }
    return fd;
}

static bool SendOn(int fd, const std::string &dst, uint16_t port, std::string_view bytes, std::string *err)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    // Takes dotted-quad text only; host names are not looked up.
    if (inet_pton(AF_INET, dst.c_str(), &to.sin_addr) != 1) {
        if (err) *err = "bad address " + dst;
        return false;
    }
    ssize_t n = sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    if (n != ssize_t(bytes.size())) {
        if (err) *err = std::string("sendto: ") + strerror(errno);
        return false;
    }
    return true;
}

bool SendUdp(const std::string &ns, const std::string &dst, uint16_t port, std::string_view bytes,
             uint16_t srcPort, std::string *err)
{
    // With a fixed source port, address reuse is asked for, so the datagram can leave from a port
    // already bound by a socket that set SO_REUSEADDR too.
    int fd = OpenUdp(ns, srcPort, srcPort != 0, err);
    if (fd < 0) return false;
    bool sent = SendOn(fd, dst, port, bytes, err);
    close(fd);
    return sent;
}

// ---- Datagram and UdpProbe --------------------------------------------------

std::string Datagram::FromAddr() const
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    return text;
}

uint16_t Datagram::FromPort() const { return ntohs(from.sin_port); }

// On failure fd_ stays -1 and no thread is started, which ok() reports. The thread comes last
// because Loop uses fd_ and wake_ from its first step.
UdpProbe::UdpProbe(const std::string &ns, uint16_t port, bool reuseAddr)
{
    fd_ = OpenUdp(ns, port, reuseAddr, &error_);
    if (fd_ < 0) return;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    // Port 0 lets the system choose, so the real number is read back from the socket.
    getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
    wake_ = eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { Loop(); });
}

UdpProbe::~UdpProbe()
{
    // Not joinable when the constructor failed. Otherwise the write to wake_ ends the endless
    // poll, and the join comes before the closes so that Loop never polls a closed descriptor.
    if (thread_.joinable()) {
        uint64_t one = 1;
        if (write(wake_, &one, sizeof one) < 0) {}
        thread_.join();
    }
    if (wake_ >= 0) close(wake_);
    if (fd_ >= 0) close(fd_);
}

void UdpProbe::Loop()
{
    // Larger than the biggest UDP payload over IPv4 (65507 bytes), so a datagram is never cut.
    std::vector<char> buf(65536);
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Checked before the socket, so stopping wins over datagrams still waiting to be read.
        if (fds[1].revents) return;
        Datagram d;
        socklen_t len = sizeof d.from;
        ssize_t n =
            recvfrom(fd_, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&d.from), &len);
        // poll can report a datagram that is gone by the time it is read, for example after a bad
        // checksum. MSG_DONTWAIT turns that into an error and another round instead of a block
        // that wake_ could not end.
        if (n < 0) continue;
        d.at = Clock::now();
        d.bytes.assign(buf.data(), size_t(n));
        {
            std::lock_guard<std::mutex> lock(mu_);
            got_.push_back(std::move(d));
        }
        cv_.notify_all();
    }
}

// Returns a copy taken under the lock, so the caller can walk it while the thread keeps recording.
std::vector<Datagram> UdpProbe::Received() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return got_;
}

void UdpProbe::Clear()
{
    std::lock_guard<std::mutex> lock(mu_);
    got_.clear();
}

// Scans the record from its start, once before waiting and again after each wake-up, so a datagram
// that arrived before the call matches at once. match runs with mu_ held: calling Received, Clear
// or another wait on the same probe from it would deadlock. The match stays in the record, so the
// same call finds it again until Clear.
std::optional<Datagram> UdpProbe::WaitFor(const std::function<bool(const Datagram &)> &match, Ms timeout)
{
    std::unique_lock<std::mutex> lock(mu_);
    std::optional<Datagram> found;
    cv_.wait_for(lock, timeout, [&] {
        for (const Datagram &d : got_)
            if (match(d)) {
                found = d;
                return true;
            }
        return false;
    });
    return found;
}

std::optional<Datagram> UdpProbe::WaitAny(Ms timeout)
{
    return WaitFor([](const Datagram &) { return true; }, timeout);
}

bool UdpProbe::SendTo(const std::string &dst, uint16_t port, std::string_view bytes)
{
    return fd_ >= 0 && SendOn(fd_, dst, port, bytes, &error_);
}

// ---- Host and HostProcess ---------------------------------------------------

std::string Host::SettingsPath() const
{
    std::string dir = ConfigDir() + "/Varnelo";
    MakeDir(dir, 0700);
    return dir + "/registry.ini";
}

// The one place that collects the exit status; Running, Wait and Stop all go through it. waitpid
// gives 0 only when not blocking and the program is still running. On an error other than EINTR
// there is nothing left to wait for, so the process counts as done with status 0.
bool HostProcess::Reap(bool block)
{
    if (done_) return true;
    int st = 0;
    pid_t r;
    while ((r = waitpid(pid_, &st, block ? 0 : WNOHANG)) < 0 && errno == EINTR) {}
    if (r == 0) return false;
    done_ = true;
    status_ = r == pid_ ? st : 0;
    UnregisterPid(pid_);
    return true;
}

bool HostProcess::Running() { return !Reap(false); }

// Asks every 5 ms and checks at least once, even with a zero timeout. The value is the raw wait
// status: a program that exits with 3 gives 768 here and 3 from ExitCode().
std::optional<int> HostProcess::Wait(Ms timeout)
{
    auto until = Clock::now() + timeout;
    while (!Reap(false)) {
        if (Clock::now() >= until) return std::nullopt;
        std::this_thread::sleep_for(Ms(5));
    }
    return status_;
}

int HostProcess::Stop(Ms grace)
{
    if (done_) return status_;
    // Until Reap has collected it, an ended child keeps its pid, so the signal cannot reach a
    // stranger that was given the same number.
    kill(pid_, SIGTERM);
    if (Wait(grace)) return status_;
    kill(pid_, SIGKILL);
    Reap(true);
    return status_;
}

int HostProcess::ExitCode() const { return done_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }

bool HostProcess::Signaled() const { return done_ && WIFSIGNALED(status_); }

std::string HostProcess::Stdout() const { return ReadFile(outPath_); }
std::string HostProcess::Stderr() const { return ReadFile(errPath_); }

// ---- Lan --------------------------------------------------------------------

Lan::Lan(int hosts, const std::string &subnet)
{
    static std::atomic<int> lans{0};
    serial_ = lans++;
    InstallCleanupOnce();
    std::string why;
    if (!Available(&why)) {
        Fail(why);
        return;
    }
    static std::once_flag swept;
    std::call_once(swept, SweepStale);
    std::string tmpl = "/tmp/brm-lan-" + std::to_string(getpid()) + "-XXXXXX";
    if (!mkdtemp(tmpl.data())) {
        Fail("mkdtemp");
        return;
    }
    // Set only once mkdtemp has succeeded and filled in the X's, because Teardown takes an empty
    // dir_ to mean that there is no folder.
    dir_ = tmpl;
    bridgeNs_ = NsName("br");
    if (!MakeNetns(bridgeNs_) || AddSegment(subnet) < 0) return;
    for (int i = 0; i < hosts; ++i)
        if (AddHost(0) < 0) return;
}

Lan::~Lan() { Teardown(); }

// Keeps the first error, as later ones are often its consequences. The result is always false, so
// a caller can report and return in one statement.
bool Lan::Fail(const std::string &what)
{
    if (error_.empty()) error_ = what;
    return false;
}

// With pid 4711 the first Lan of a process names its first host "brm-h0-4711" and the second
// "brm-h0.1-4711", so several can exist at once. The pid must stay last, since SweepStale reads it
// after the final dash.
std::string Lan::NsName(const std::string &role) const
{
    std::string name = "brm-" + role;
    if (serial_) name += "." + std::to_string(serial_);
    return name + "-" + std::to_string(getpid());
}

bool Lan::MakeNetns(const std::string &name)
{
    std::string out;
    if (RunCommand({"ip", "netns", "add", name}, {}, &out) != 0)
        return Fail("ip netns add " + name + ": " + out);
    // Noted as soon as the namespace exists, so a failure in a later step still leaves it to
    // Teardown and to the signal handler.
    RegisterNs(kNetnsDir + name);
    made_.push_back(name);
    return true;
}

// Sends several `ip` commands, one per line, to a single process. The batch stops at the first
// command that fails, and the ones before it stay in effect.
bool Lan::Ip(const std::string &ns, const std::string &batch)
{
    std::string out;
    if (RunCommand({"ip", "-n", ns, "-batch", "-"}, batch, &out) != 0)
        return Fail("ip -n " + ns + ": " + out + "(batch: " + batch + ")");
    return true;
}

int Lan::AddSegment(const std::string &subnet)
{
    if (bridgeNs_.empty()) return -1;
    Segment s;
    s.subnet = subnet;
    s.bridge = "br" + std::to_string(segments_.size());
    if (!Ip(bridgeNs_, "link add " + s.bridge + " type bridge\nlink set " + s.bridge + " up\n")) return -1;
    segments_.push_back(s);
    return int(segments_.size()) - 1;
}

// /etc/hosts of the started programs: every host of the LAN by name.
static void WriteHostsFile(const std::string &path, const std::vector<Host> &hosts)
{
    std::string text = "127.0.0.1\tlocalhost\n";
    for (const Host &h : hosts) text += h.addr + "\t" + h.hostname + "\n";
    // Rewritten in place so running programs see the bind-mounted file change.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

int Lan::AddHost(int segment, const std::string &hostname)
{
    if (segment < 0 || segment >= int(segments_.size())) {
        Fail("no segment " + std::to_string(segment));
        return -1;
    }
    Segment &seg = segments_[segment];
    Host h;
    h.index = int(hosts_.size());
    h.segment = segment;
    h.ns = NsName("h" + std::to_string(h.index));
    h.addr = seg.subnet + "." + std::to_string(seg.members + 1);
    h.hostname = hostname.empty() ? "pc" + std::to_string(h.index + 1) : hostname;
    h.home = dir_ + "/h" + std::to_string(h.index);
    if (!MakeDir(h.home, 0700) || !MakeDir(h.ConfigDir(), 0700) || !MakeDir(h.DataDir(), 0700) ||
        !MakeDir(h.RuntimeDir(), 0700)) {
        Fail("cannot make " + h.home);
        return -1;
    }
    if (!MakeNetns(h.ns)) return -1;
    // All bridge ports share one namespace, so the name carries segment and host: host 2 on
    // segment 0 gets "s0h2".
    std::string port = "s" + std::to_string(segment) + "h" + std::to_string(h.index);
    std::string batch = "link add eth0 type veth peer name " + port + " netns " + bridgeNs_ + "\n" +
        "addr add " + h.addr + "/24 dev eth0\n" +
        "link set eth0 up\nlink set lo up\n"
        "route add 255.255.255.255/32 dev eth0\n";
    if (!seg.gateway.empty()) batch += "route add default via " + seg.gateway + "\n";
    if (!Ip(h.ns, batch) ||
        !Ip(bridgeNs_, "link set " + port + " master " + seg.bridge + "\nlink set " + port + " up\n"))
        return -1;
    // Counted only after both `ip` batches worked, so a failed attempt does not use up an address.
    seg.members++;
    hosts_.push_back(h);
    WriteHostsFile(dir_ + "/hosts", hosts_);
    return h.index;
}

std::string Lan::AddInterface(int host, int segment, const std::string &dev)
{
    if (host < 0 || host >= size() || segment < 0 || segment >= int(segments_.size())) {
        Fail("no host " + std::to_string(host) + " or segment " + std::to_string(segment));
        return {};
    }
    Host &h = hosts_[host];
    Segment &seg = segments_[segment];
    Interface nic;
    nic.segment = segment;
    nic.dev = dev.empty() ? "eth" + std::to_string(h.more.size() + 1) : dev;
    nic.addr = seg.subnet + "." + std::to_string(seg.members + 1);
    // The device name is part of the port name ("s1h0eth1"), so one host can have two interfaces
    // on the same segment. Linux allows 15 characters for an interface name, which limits how long
    // dev can be.
    std::string port = "s" + std::to_string(segment) + "h" + std::to_string(host) + nic.dev;
    if (!Ip(h.ns,
            "link add " + nic.dev + " type veth peer name " + port + " netns " + bridgeNs_ + "\naddr add " +
                nic.addr + "/24 dev " + nic.dev + "\nlink set " + nic.dev + " up\n") ||
        !Ip(bridgeNs_, "link set " + port + " master " + seg.bridge + "\nlink set " + port + " up\n"))
        return {};
    seg.members++;
    h.more.push_back(nic);
    return nic.addr;
}

bool Lan::Route(int segA, int segB)
{
    int n = int(segments_.size());
    if (segA < 0 || segB < 0 || segA >= n || segB >= n || segA == segB)
        return Fail("bad segments for a router");
    std::string rt = NsName("rt" + std::to_string(routers_.size()));
    if (!MakeNetns(rt)) return false;
    routers_.push_back(rt);
    std::string batch = "link set lo up\n";
    std::vector<std::string> bridgeSide;
    for (int s : {segA, segB}) {
        Segment &seg = segments_[s];
        // Device numbers follow the segment index, not the order of the arguments: segments 0 and
        // 2 give the router eth0 and eth2.
        std::string dev = "eth" + std::to_string(s);
        std::string port = "s" + std::to_string(s) + "r" + std::to_string(routers_.size() - 1);
        // Stored in the segment, where AddHost finds it and gives hosts added later their default
        // route.
        seg.gateway = seg.subnet + ".254";
        batch += "link add " + dev + " type veth peer name " + port + " netns " + bridgeNs_ + "\n" +
            "addr add " + seg.gateway + "/24 dev " + dev + "\nlink set " + dev + " up\n";
        bridgeSide.push_back("link set " + port + " master " + seg.bridge + "\nlink set " + port + " up\n");
    }
    if (!Ip(rt, batch) || !Ip(bridgeNs_, bridgeSide[0] + bridgeSide[1])) return false;
    bool forwarding = false;
    // /proc/sys/net shows the settings of the namespace the accessing thread is in, so the write
    // must happen inside the router's. The flush makes a refused write visible before f is tested.
    RunInNetns(rt, [&] {
        std::ofstream f("/proc/sys/net/ipv4/ip_forward");
        f << "1\n";
        f.flush();
        forwarding = bool(f);
    });
    if (!forwarding) return Fail("cannot enable forwarding in " + rt);
    // Hosts that already exist get their route now. `replace` works whether or not they had a
    // default route before.
    for (const Host &h : hosts_) {
        if (h.segment != segA && h.segment != segB) continue;
        if (!Ip(h.ns, "route replace default via " + segments_[h.segment].gateway + "\n")) return false;
    }
    return true;
}

std::vector<std::string> Lan::Namespaces() const { return made_; }

// Prepares everything in the parent, forks, and records the child for both kinds of cleanup. The
// Lan owns the result; the pointer stays valid while the Lan lives, because procs_ holds
// unique_ptrs and may grow without moving the objects. A program that cannot be executed still
// yields a process here, which ends with 127 and a message in its error file.
HostProcess *Lan::Start(int host, const std::string &program, const std::vector<std::string> &args,
                        const ProcOptions &opt)
{
    if (host < 0 || host >= size()) {
        Fail("no host " + std::to_string(host));
        return nullptr;
    }
    const Host &h = hosts_[host];
    auto proc = std::make_unique<HostProcess>();
    proc->host_ = host;
    std::string base = std::filesystem::path(program).filename().string();
    // The running number keeps the output files of repeated starts apart: "tool-0.out", then
    // "tool-1.out".
    std::string stem = h.home + "/" + base + "-" + std::to_string(procs_.size());
    proc->outPath_ = stem + ".out";
    proc->errPath_ = stem + ".err";

    ChildPlan plan;
    plan.hostname = opt.hostname.empty() ? h.hostname : opt.hostname;
    plan.hostsFile = dir_ + "/hosts";
    plan.cwd = opt.cwd.empty() ? h.home : opt.cwd;
    plan.program = ToolPath(program);
    plan.argv.push_back(program);
    plan.argv.insert(plan.argv.end(), args.begin(), args.end());
    std::map<std::string, std::string> env = {{"XDG_CONFIG_HOME", h.ConfigDir()},
                                              {"XDG_DATA_HOME", h.DataDir()},
                                              {"XDG_RUNTIME_DIR", h.RuntimeDir()},
                                              {"HOME", h.home},
                                              {"QT_QPA_PLATFORM", "offscreen"}};
    // Applied last, so the caller can replace even HOME or the XDG folders.
    for (const auto &[k, v] : opt.env) env[k] = v;
    plan.env = BuildEnv(env);
    plan.netnsFd = open((kNetnsDir + h.ns).c_str(), O_RDONLY | O_CLOEXEC);
    plan.outFd = open(proc->outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    plan.errFd = open(proc->errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    plan.nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    auto argv = CPtrs(plan.argv);
    auto envp = CPtrs(plan.env);
    // Taken before the fork, for the child to compare with its getppid().
    pid_t parent = getpid();
    pid_t pid = -1;
    int forkErr = errno;
    if (plan.netnsFd >= 0 && plan.outFd >= 0 && plan.errFd >= 0 && plan.nullFd >= 0) {
        // No handler of ours may run in the child before exec resets them.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        pid = fork();
        if (pid == 0) RunChild(plan, parent, argv.data(), envp.data());
        forkErr = errno;
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    // The child has its own copies after the fork, so the parent closes these whether or not the
    // start worked.
    for (int fd : {plan.netnsFd, plan.outFd, plan.errFd, plan.nullFd})
        if (fd >= 0) close(fd);
    if (pid < 0) {
        Fail("cannot start " + program + " in " + h.ns + ": " + strerror(forkErr));
        return nullptr;
    }
    RegisterPid(pid);
    proc->pid_ = pid;
    procs_.push_back(std::move(proc));
    return procs_.back().get();
}

// ns() throws for an index out of range, where Start returns nullptr. The command gets neither the
// host's hostname nor its XDG folders, and a failure shows in the exit code without touching
// error().
int Lan::Exec(int host, const std::vector<std::string> &argv, std::string *out)
{
    std::vector<std::string> cmd = {"ip", "netns", "exec", ns(host)};
    cmd.insert(cmd.end(), argv.begin(), argv.end());
    return RunCommand(cmd, {}, out);
}

bool Lan::Nft(int host, const std::string &script)
{
    std::string out;
    std::vector<std::string> cmd = {"ip", "netns", "exec", ns(host), "nft", "-f", "-"};
    if (RunCommand(cmd, script, &out) != 0) return Fail("nft in " + ns(host) + ": " + out);
    return true;
}

// One table of our own, dropped and rebuilt whole, so rules never pile up.
static const char kLossTable[] = "table inet brmloss\ndelete table inet brmloss\n";

bool Lan::SetLoss(int host, int percent, uint16_t port, Direction dir)
{
    if (percent <= 0) return ClearLoss(host);
    std::string rule = "udp dport " + std::to_string(port);
    // The generator yields 0 to 99, so with percent 30 the values 0 to 29 match and about 30 of
    // 100 datagrams are dropped. At 100 or more the condition is left out and every matching one
    // goes.
    if (percent < 100) rule += " numgen random mod 100 < " + std::to_string(percent);
    rule += " drop";
    // The script begins by declaring the table and then deleting it; the declaration keeps the
    // delete from failing when no table exists yet. nft applies a script as one transaction, so
    // the old rules stay until the new ones are in force.
    std::string script = std::string(kLossTable) + "table inet brmloss {\n";
    // Both passes this test and the next one, so it gets a chain in each direction. The rule looks
    // at the destination port in either, so Out drops what the host sends to that port, not what
    // it sends from it.
    if (dir != Direction::Out)
        script += " chain in { type filter hook input priority 0; policy accept; " + rule + "; }\n";
    if (dir != Direction::In)
        script += " chain out { type filter hook output priority 0; policy accept; " + rule + "; }\n";
    script += "}\n";
    return Nft(host, script);
}

bool Lan::ClearLoss(int host) { return Nft(host, kLossTable); }

void Lan::Teardown()
{
    if (torn_) return;
    // Set before the work, so the destructor does nothing after an explicit call.
    torn_ = true;
    // Programs go first, because a running one would keep its namespace alive after the mount is
    // removed. They are stopped one after another, each with up to 2 seconds before SIGKILL.
    for (auto &p : procs_) p->Stop(Ms(2000));
    for (const std::string &name : Namespaces()) RemoveNs(name);
    if (dir_.empty()) return;
    bool keep = getenv("BREMO_LAN_KEEP") || ::testing::Test::HasFailure();
    if (keep) {
        // The marker makes SweepStale in later test processes leave this folder alone.
        std::ofstream(dir_ + kKeptMarker) << "kept for inspection\n";
        fprintf(stderr, "LAN files kept in %s\n", dir_.c_str());
        return;
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

}  // namespace lan
