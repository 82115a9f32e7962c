// SPDX-License-Identifier: GPL-3.0-or-later
// One copy per instance name: an flock held from before the search for a
// running copy until the new main window exists serialises start-ups, and a
// local socket named after the instance is how a second copy finds the first
// and asks it to come to the front.
#include "app/tavokapp.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLocalSocket>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "app/instanceserver.h"
#include "app/mainwin.h"
#include "platform/utils.h"
#include "framework/twin.h"
#include "desktop/modal.h"
#include "desktop/qtlang.h"
#include "platform/sysinfo.h"
#include "protocol/packet.h"

namespace {

constexpr int kConnectMs = 1000;
constexpr int kAnswerMs = 2000;
constexpr int kEndGraceMs = 1500;  // the whole end must stay within 2 s

int g_signalPipe[2] = {-1, -1};

}  // namespace

// Present when a leak checker is linked in or preloaded.
extern "C" void __lsan_do_leak_check() __attribute__((weak));

namespace {

// Leaves without unwinding; the leak check a checked build runs at exit
// would be skipped, so it runs here (it ends the process itself on a leak).
[[noreturn]] void ExitProcess(int code)
{
    fflush(nullptr);
    if (__lsan_do_leak_check) __lsan_do_leak_check();
    _exit(code);
}

void OnSignal(int signo)
{
    int saved = errno;
    char c = char(signo);
    if (write(g_signalPipe[1], &c, 1) < 0) {}
    errno = saved;
}

// A private folder: ours, a real directory, nobody else may write into it.
bool IsPrivateDir(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

std::string LockPath(const std::string &dir, const char *name) { return dir + "/" + name + ".lock"; }
std::string ServerPath(const std::string &dir, const char *name) { return dir + "/" + name + ".sock"; }

// Blocks until the start-up lock of the instance is ours; -1 when the lock
// file cannot be made (the start goes on without it).
int TakeStartupLock(const std::string &path)
{
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            close(fd);
            return -1;
        }
    }
    return fd;
}

// Asks a running copy to come to the front; false when none answers.
bool AskRunningCopy(const std::string &path)
{
    QLocalSocket sock;
    sock.connectToServer(QString::fromStdString(path));
    if (!sock.waitForConnected(kConnectMs)) return false;
    sock.write(RAISE_REQUEST);
    sock.waitForBytesWritten(kConnectMs);
    // The answer is a courtesy: a copy busy at start-up still counts as running.
    sock.waitForReadyRead(kAnswerMs);
    return true;
}

// Reads from fd until the diagnosis answer is complete or the time is up.
bool ReadDiagnosis(int fd, std::string *text)
{
    std::string got;
    char buf[4096];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerMs);
    for (;;) {
        size_t eol = got.find('\n');
        if (eol != std::string::npos) {
            unsigned long size = 0;
            if (sscanf(got.c_str(), "diagnosis %lu", &size) != 1) return false;
            if (got.size() - eol - 1 >= size) {
                *text = got.substr(eol + 1, size);
                return true;
            }
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) return false;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        got.append(buf, size_t(n));
    }
}

}  // namespace

// A plain socket rather than QLocalSocket: --diagnose runs without a Qt
// application.
CopyAnswer AskRunningCopyForDiagnosis(int portNo, uint32_t nicAddr, std::string *text)
{
    std::string dir = InstanceDir();
    if (dir.empty()) return CopyAnswer::None;
    char name[INSTANCE_NAME_SIZE];
    MakeInstanceName(name, portNo, nicAddr);
    std::string path = ServerPath(dir, name);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return CopyAnswer::None;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return CopyAnswer::None;
    CopyAnswer result = CopyAnswer::None;
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
        size_t len = strlen(DIAGNOSE_REQUEST);
        bool asked = send(fd, DIAGNOSE_REQUEST, len, MSG_NOSIGNAL) == ssize_t(len);
        result = asked && ReadDiagnosis(fd, text) ? CopyAnswer::Answered : CopyAnswer::Silent;
    }
    close(fd);
    return result;
}

void MakeInstanceName(char *out, int portNo, uint32_t nicAddr)
{
    if (portNo == DEFAULT_PORT && nicAddr == 0) {
        snprintf(out, INSTANCE_NAME_SIZE, "%s", INSTANCE_BASE_NAME);
    } else if (nicAddr == 0) {
        snprintf(out, INSTANCE_NAME_SIZE, "%s_%d", INSTANCE_BASE_NAME, portNo);
    } else {
        in_addr a{nicAddr};
        char dotted[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &a, dotted, sizeof dotted);
        snprintf(out, INSTANCE_NAME_SIZE, "%s_%d_%s", INSTANCE_BASE_NAME, portNo, dotted);
    }
}

std::string InstanceDir()
{
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime && IsPrivateDir(runtime)) return runtime;
    std::string fallback = "/tmp/tavok-" + std::to_string(geteuid());
    if (mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) return {};
    return IsPrivateDir(fallback) ? fallback : std::string();
}

TavokApp::TavokApp(int portNo, uint32_t nicAddr)
    : TApp(nullptr, "", SW_SHOWDEFAULT), portNo(portNo), nicAddr(nicAddr)
{
    srand(unsigned(NowSeconds()));
}

TavokApp::~TavokApp()
{
    server.reset();
    delete signalNotifier;
}

void TavokApp::CreateMainWindow()
{
    char name[INSTANCE_NAME_SIZE];
    MakeInstanceName(name, portNo, nicAddr);

    // Signals count from the start; one that comes before the window exists
    // ends the program right after its creation.
    InstallEndOfSession();
    creating = true;
    std::string dir = InstanceDir();
    int lockFd = dir.empty() ? -1 : TakeStartupLock(LockPath(dir, name));
    if (!dir.empty()) {
        std::string path = ServerPath(dir, name);
        // The running copy took the request over: this start did its job.
        if (AskRunningCopy(path)) ExitProcess(0);
        if (!ListenForOthers(path)) ExitProcess(-1);
    }

    mainWin = new MainWin(nicAddr, portNo, false);
    if (!mainWin->IsAvailable()) {
        // The error box has been shown; what this start made goes with it.
        server.reset();
        ExitProcess(-1);
    }
    mainWnd = mainWin;
    DWORD style = WS_OVERLAPPEDWINDOW;
    if (SystemMajorVersion() >= 4) style |= WS_MINIMIZE;
    // The window answers peers from here on; the tray, the keys and the hot
    // keys come with the first pass of the loop, and the start counts as
    // under way until they are there.
    mainWin->DeferSetUp();
    mainWin->Create(name, "Bremo", style);

    if (lockFd >= 0) close(lockFd);
    QTimer::singleShot(0, QCoreApplication::instance(), [this] { FinishSetUp(); });
}

void TavokApp::FinishSetUp()
{
    mainWin->FinishSetUp();
    creating = false;
    if (endPending) EndSession();
}

bool TavokApp::ListenForOthers(const std::string &path)
{
    // No copy answered on this name, and we hold the start-up lock: whatever
    // is left there belongs to a copy that died.
    server = std::make_unique<InstanceServer>([this](const QByteArray &line) { return Answer(line); });
    return server->Listen(path);
}

std::optional<QByteArray> TavokApp::Answer(const QByteArray &line)
{
    if (line == DIAGNOSE_REQUEST) return DiagnosisAnswer();
    if (line != RAISE_REQUEST) return std::nullopt;
    RaiseRequested();
    return QByteArray("ok ") + QByteArray::number(raiseCount) + "\n";
}

// Empty until the main window exists (the asker says so); during the pause
// of the start-up entry the report is already the window's.
QByteArray TavokApp::DiagnosisAnswer() const
{
    if (!mainWin || !mainWin->Handle()) return {};
    std::string text = mainWin->GetDiscovery()->DiagnosisText();
    return "diagnosis " + QByteArray::number(qulonglong(text.size())) + "\n" +
        QByteArray(text.data(), qsizetype(text.size()));
}

void TavokApp::RaiseRequested()
{
    raiseCount++;
    if (!mainWin || !mainWin->Handle()) return;
    if (mainWin->InWindowMode()) mainWin->Show(SW_SHOWNORMAL);
    // Starting the program again is the user asking for it: the same as a
    // double click on the icon, so something visible answers.
    mainWin->TrayActivate();
}

// SIGTERM, SIGINT and SIGHUP, and the session manager's end of the session,
// run the shut-down of a Windows session end and then end the loop.
void TavokApp::InstallEndOfSession()
{
    if (g_signalPipe[0] < 0 && pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    signalNotifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(signalNotifier, &QSocketNotifier::activated, signalNotifier, [this] {
        char buf[16];
        while (read(g_signalPipe[0], buf, sizeof buf) > 0) {}
        EndSession();
    });
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &sa, nullptr);

    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        QObject::connect(app, &QGuiApplication::commitDataRequest, signalNotifier,
                         [this](QSessionManager &) { EndSession(); });
    }
}

void TavokApp::EndSession()
{
    if (creating) {
        // A box of the start-up must not hold the end back.
        endPending = true;
        EndNestedLoops();
        return;
    }
    if (!mainWin || !mainWin->Handle() || ending) return;
    ending = true;
    endStarted.start();
    // Menus, boxes and pickers close first, from whichever window or tray
    // host opened them.
    EndNestedLoops();
    FinishEndSession();
}

// The shut-down deletes windows, so it runs only from the outermost loop,
// once every nested one has returned; a loop that will not end is given
// kEndGraceMs, then the program says goodbye and leaves without unwinding.
void TavokApp::FinishEndSession()
{
    bool nested = QThread::currentThread()->loopLevel() > 1;
    if (nested && endStarted.elapsed() < kEndGraceMs) {
        QTimer::singleShot(10, signalNotifier, [this] { FinishEndSession(); });
        return;
    }
    ::SendMessage(mainWin->Handle(), WM_ENDSESSION, TRUE, 0);
    if (nested) ExitProcess(0);
    PostQuitMessage(0);
}

int TavokApp::Run()
{
    int code = TApp::Run();
    if (mainWin && !mainWin->IsTerminated()) mainWin->Terminate();
    return code;
}

int RunTavokApp(int portNo, uint32_t nicAddr)
{
    static int argc = 1;
    static char arg0[] = "tavok";
    static char *argv[] = {arg0, nullptr};
    QApplication qapp(argc, argv);
    InstallQtTranslation();
    // The shell matches windows, icon and launcher by it.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.bremo.Bremo"));
    int code;
    {
        TavokApp app(portNo, nicAddr);
        code = app.Run();
    }
    return code;
}
