// SPDX-License-Identifier: GPL-3.0-or-later
// The application object, the window table, the one window procedure, posted
// and sent messages, timers and the nested loops.
#include "framework/tapp.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QHash>
#include <QThread>
#include <QTimerEvent>
#include <QWidget>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "framework/fwinternal.h"
#include "framework/tdlg.h"
#include "framework/twin.h"
#include "platform/asyncsel.h"
#include "platform/codepage.h"
#include "platform/displaysafe.h"

// Emulates a message-based window system on top of Qt. A widget becomes known through
// RegisterNative, which gives it a serial number, and may be bound to a TWin in the window table.
// Posted messages and timers arrive as Qt events at one dispatcher object, which checks the serial
// and calls FrameworkWndProc; sent messages reach the same procedure directly, or through a
// blocking call from a worker thread. That procedure finds the bound object, lets it handle the
// message and otherwise falls back to default processing. Nested loops are frames on a stack, and
// a quit request ends them all.
HINSTANCE appInstance = nullptr;

// ---------------------------------------------------------------------------
// Native window records.

namespace {

// Held only around g_serials and g_nextSerial, so that a worker can check a window before posting
// to it. g_native has no lock and must stay on the main thread.
std::mutex g_nativeLock;  // guards serials only
std::unordered_map<const QWidget *, uint64_t> g_serials;  // any thread reads
std::unordered_map<const QWidget *, NativeInfo> g_native;  // main thread
// Starts at 1 because 0 means "no such window" in NativeSerial and Alive.
uint64_t g_nextSerial = 1;

}  // namespace

// Calling this again for a known widget returns the existing record and ignores the new id, kind
// and proc. The returned pointer stays valid while other windows are added, since unordered_map
// does not move its elements; it dies with ForgetNative.
NativeInfo *RegisterNative(QWidget *w, int id, int kind, WNDPROC proc)
{
    EnsureFramework();
    InstallKeyFilter();  // the framework may have been started by a worker's post
    auto it = g_native.find(w);
    if (it != g_native.end()) return &it->second;
    NativeInfo &ni = g_native[w];
    {
        std::lock_guard<std::mutex> guard(g_nativeLock);
        // A fresh number per registration tells a new widget from an old one at the same address.
        // If a widget with serial 5 is deleted and the next one reuses its memory with serial 6, a
        // message posted to 5 is dropped instead of reaching 6.
        ni.serial = g_nextSerial++;
        g_serials[w] = ni.serial;
    }
    ni.id = id;
    ni.kind = kind;
    ni.proc = proc;
    QObject::connect(w, &QObject::destroyed, [w] {
        // Destroyed behind the framework's back (a parent went): unbind quietly.
        if (TWin *obj = FindWindowObject(w)) {
            UnregisterWindow(obj);
        }
        ForgetNative(w);
    });
    return &ni;
}

NativeInfo *NativeOf(const QWidget *w)
{
    if (!w) return nullptr;
    auto it = g_native.find(w);
    return it == g_native.end() ? nullptr : &it->second;
}

uint64_t NativeSerial(const QWidget *w)
{
    std::lock_guard<std::mutex> guard(g_nativeLock);
    auto it = g_serials.find(w);
    return it == g_serials.end() ? 0 : it->second;
}

// Frees the font the record owns and drops the serial, after which Alive fails for messages and
// timers still carrying it. A second call finds no record and does nothing.
void ForgetNative(QWidget *w)
{
    auto it = g_native.find(w);
    if (it == g_native.end()) return;
    delete it->second.ownedFont;
    g_native.erase(it);
    std::lock_guard<std::mutex> guard(g_nativeLock);
    g_serials.erase(w);
}

// ---------------------------------------------------------------------------
// The dispatcher: receives posted messages and timer events on the main thread.

namespace {

const QEvent::Type kPostedType = QEvent::Type(QEvent::registerEventType());
const QEvent::Type kQuitType = QEvent::Type(QEvent::registerEventType());

// The serial is taken when the message is posted and compared when it is delivered, because the
// window may be destroyed while the event waits in the queue.
struct PostedEvent : QEvent {
    PostedEvent(HWND h, uint64_t s, UINT m, WPARAM w, LPARAM l)
        : QEvent(kPostedType), hwnd(h), serial(s), msg(m), wParam(w), lParam(l)
    {}
    HWND hwnd;
    uint64_t serial;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};

struct TimerRec {
    HWND hwnd;
    uint64_t serial;
    uintptr_t id;
    TIMERPROC proc;
};

class Dispatcher : public QObject {
public:
    std::map<int, TimerRec> timers;  // Qt timer id -> timer

protected:
    void customEvent(QEvent *ev) override;
    void timerEvent(QTimerEvent *ev) override;
};

Dispatcher *g_dispatcher = nullptr;
std::once_flag g_initOnce;
std::atomic<bool> g_quit{false};
std::atomic<int> g_exitCode{0};
std::vector<LoopFrame *> g_loops;

// Compares the pointer only as a map key and never dereferences it, so it also works for a widget
// that has been deleted.
bool Alive(HWND hwnd, uint64_t serial) { return serial != 0 && NativeSerial(hwnd) == serial; }

// Each loop returns only when control comes back to it, so nested loops unwind from the innermost
// outwards.
void EndAllLoops()
{
    for (LoopFrame *f : g_loops) EndLoop(*f);
}

void Dispatcher::customEvent(QEvent *ev)
{
    if (ev->type() == kQuitType) {
        EndAllLoops();
        return;
    }
    if (ev->type() != kPostedType) return;
    auto *pe = static_cast<PostedEvent *>(ev);
    if (!pe->hwnd || !Alive(pe->hwnd, pe->serial)) return;  // thread message or gone
    FrameworkWndProc(pe->hwnd, pe->msg, pe->wParam, pe->lParam);
}

void Dispatcher::timerEvent(QTimerEvent *ev)
{
    auto it = timers.find(ev->timerId());
    if (it == timers.end()) {
        killTimer(ev->timerId());
        return;
    }
    // Copied because the callback or handler may kill this timer, which erases the map entry that
    // the iterator points to.
    TimerRec rec = it->second;
    if (!Alive(rec.hwnd, rec.serial)) {
        killTimer(ev->timerId());
        timers.erase(it);
        return;
    }
    // The innermost wait ends on its own timer; elsewhere 32000 is a plain timer.
    LoopFrame *inner = InnermostLoop();
    if (rec.id == 32000 && inner && inner->waitHwnd == rec.hwnd) {
        // KillTimer erases the entry, so the iterator must not be used after this. The timer only
        // ends the wait: neither its callback nor a WM_TIMER message follows.
        KillTimer(rec.hwnd, rec.id);
        EndLoop(*inner);
        return;
    }
    if (rec.proc) {
        rec.proc(rec.hwnd, WM_TIMER, rec.id, 0);
        return;
    }
    FrameworkWndProc(rec.hwnd, WM_TIMER, rec.id, 0);
}

// Runs once, on whichever thread first needs the framework. If that is a worker, the dispatcher is
// moved to the application's thread so that events are delivered there; this needs the application
// object to exist already.
void InitOnMain()
{
    g_dispatcher = new Dispatcher;
    if (QCoreApplication *app = QCoreApplication::instance()) {
        if (g_dispatcher->thread() != app->thread()) g_dispatcher->moveToThread(app->thread());
    }
    InstallKeyFilter();
}

}  // namespace

bool OnMainThread()
{
    QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void EnsureFramework() { std::call_once(g_initOnce, InitOnMain); }

// ---------------------------------------------------------------------------
// Loops.

void RunLoop(LoopFrame &frame)
{
    // Once quit has been requested, new loops return at once, so code that opens a nested loop
    // while unwinding does not hang.
    if (g_quit) return;
    QEventLoop loop;
    frame.loop = &loop;
    g_loops.push_back(&frame);
    // The frame may have been ended before it got here. An exit given to a QEventLoop before exec
    // has no effect, hence the separate flag.
    if (!frame.ended) loop.exec();
    g_loops.erase(std::find(g_loops.begin(), g_loops.end(), &frame));
    frame.loop = nullptr;
}

// Works before, during and after the run: the flag stops a loop that has not started, exit stops
// one that is running, and repeated calls do no harm.
void EndLoop(LoopFrame &frame)
{
    frame.ended = true;
    if (frame.loop) frame.loop->exit(0);
}

LoopFrame *InnermostLoop() { return g_loops.empty() ? nullptr : g_loops.back(); }

// Ends loops waiting on the window as well as those running it as a dialog, wherever they are in
// the stack.
void EndLoopsOf(HWND hwnd)
{
    for (LoopFrame *f : g_loops) {
        if (f->waitHwnd == hwnd || f->dialog == hwnd) EndLoop(*f);
    }
}

bool QuitRequested() { return g_quit; }

void ClearQuitForTest()
{
    g_quit = false;
    g_exitCode = 0;
}

void PostQuitMessage(int exitCode)
{
    EnsureFramework();
    // The code is stored before the flag, so whoever sees the flag set also finds the right exit
    // code.
    g_exitCode = exitCode;
    g_quit = true;
    // The flag only keeps later loops from starting; this event ends those already running.
    QCoreApplication::postEvent(g_dispatcher, new QEvent(kQuitType));
}

BOOL PumpOneMessage()
{
    // Handles whatever is pending without waiting, which can be more than one message. FALSE means
    // nothing was processed.
    EnsureFramework();
    QAbstractEventDispatcher *d = QThread::currentThread()->eventDispatcher();
    return d && d->processEvents(QEventLoop::AllEvents) ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------
// The window table.

namespace {
TWin **g_table = nullptr;
int g_count = 0;
int g_capacity = 0;
// A window object whose handle is not known yet. The first message for a handle with no object
// binds the two in FrameworkWndProc, so nothing else should receive messages between
// SetPendingWindow and the creation of its widget.
TWin *g_pending = nullptr;
}  // namespace

void RegisterWindow(TWin *win)
{
    for (int i = 0; i < g_count; i++) {
        if (g_table[i]->Handle() == win->Handle()) return;
    }
    // Grows in steps of 100 and never shrinks. The 101st window finds count and capacity both 100
    // and gets room for 200; if the count later falls to 100 and rises again, capacity 200
    // prevents another realloc.
    if (g_count % 100 == 0 && g_count >= g_capacity) {
        auto *grown = static_cast<TWin **>(realloc(g_table, sizeof(TWin *) * (g_count + 100)));
        if (!grown) return;  // left unregistered, as documented
        g_table = grown;
        g_capacity = g_count + 100;
    }
    g_table[g_count++] = win;
    InstallEventMapping(win->Handle());
}

void UnregisterWindow(TWin *win)
{
    for (int i = 0; i < g_count; i++) {
        if (g_table[i] != win) continue;
        if (win->Handle()) RemoveEventMapping(win->Handle());
        // Closes the gap and keeps the order, so indexes given to WindowTableAt shift for the
        // windows behind it.
        for (int j = i + 1; j < g_count; j++) g_table[j - 1] = g_table[j];
        g_count--;
        return;
    }
    if (g_pending == win) g_pending = nullptr;
}

TWin *FindWindowObject(HWND hwnd)
{
    if (!hwnd) return nullptr;
    for (int i = 0; i < g_count; i++) {
        if (g_table[i]->Handle() == hwnd) return g_table[i];
    }
    return nullptr;
}

void SetPendingWindow(TWin *win) { g_pending = win; }

void BindWindow(TWin *win, HWND hwnd)
{
    win->hWnd = hwnd;
    RegisterWindow(win);
}

int WindowTableCount() { return g_count; }
TWin *WindowTableAt(int i) { return i >= 0 && i < g_count ? g_table[i] : nullptr; }
int WindowTableCapacity() { return g_capacity; }

TDlg *AsDialog(TWin *win) { return dynamic_cast<TDlg *>(win); }

BOOL PreTranslate(MSG *msg)
{
    // The nearest bound window going up from the focus decides alone: its answer is returned even
    // when it is FALSE, and windows further up are not asked.
    for (HWND h = msg->hwnd; h; h = GetParent(h)) {
        if (TWin *obj = FindWindowObject(h)) return obj->PreTranslate(msg);
        // A box or picker a window owns is a window of its own: the owner's
        // accelerators must not take its keys.
        if (h->isWindow()) return FALSE;
    }
    return FALSE;
}

// ---------------------------------------------------------------------------
// The window procedure and default processing.

namespace {

int g_sendDepth = 0;

// Notes which message Qt is delivering and the send depth at that moment. Entries are pushed and
// popped by DispatchFromQt, so the last one belongs to the innermost delivery.
struct QtDispatch {
    HWND hwnd;
    UINT msg;
    int depth;
    bool defaulted;
};
std::vector<QtDispatch> g_qtStack;

struct DepthGuard {
    DepthGuard() { ++g_sendDepth; }
    ~DepthGuard() { --g_sendDepth; }
};

LRESULT TextMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    NativeInfo *ni = NativeOf(hwnd);
    switch (msg) {
    case WM_SETTEXT: {
        QString text = FromLocal(reinterpret_cast<const char *>(lParam));
        if (ni) ni->rawText = text;
        // A caption may carry a peer's name.
        hwnd->setWindowTitle(DisplaySafe(text, PeerText::OneLine));
        return TRUE;
    }
    case WM_GETTEXT: {
        QString text = ni ? ni->rawText : hwnd->windowTitle();
        return CopyLocal(text, reinterpret_cast<char *>(lParam), int(wParam));
    }
    default: {  // WM_GETTEXTLENGTH
        QString text = ni ? ni->rawText : hwnd->windowTitle();
        return LRESULT(ToLocalString(text).size());
    }
    }
}

LRESULT SysCommand(HWND hwnd, WPARAM cmd)
{
    // The low four bits are not part of the command: 0xF063 is treated as 0xF060.
    switch (cmd & 0xFFF0) {
    case SC_CLOSE: return SendMessage(hwnd, WM_CLOSE, 0, 0);
    case SC_MINIMIZE: ShowWindow(hwnd, SW_MINIMIZE); return 0;
    case SC_MAXIMIZE: ShowWindow(hwnd, SW_MAXIMIZE); return 0;
    case SC_RESTORE: ShowWindow(hwnd, SW_RESTORE); return 0;
    default: return 0;
    }
}

// What the platform does for a window nobody handled.
LRESULT BasicWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    case WM_SETTEXT:
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH: return TextMessage(hwnd, msg, wParam, lParam);
    case WM_SETFONT:
        if (NativeInfo *ni = NativeOf(hwnd)) ni->font = reinterpret_cast<HFONT>(wParam);
        hwnd->setFont(FontOf(reinterpret_cast<HFONT>(wParam)));
        return 0;
    case WM_GETFONT: {
        NativeInfo *ni = NativeOf(hwnd);
        return ni ? LRESULT(reinterpret_cast<intptr_t>(ni->font)) : 0;
    }
    case WM_CONTEXTMENU:
        // Unhandled in a child: the parent may want it.
        if (!hwnd->isWindow() && hwnd->parentWidget()) {
            return SendMessage(hwnd->parentWidget(), msg, wParam, lParam);
        }
        return 0;
    case WM_QUERYENDSESSION:
    case WM_QUERYOPEN: return TRUE;
    case WM_NCHITTEST: return HTCLIENT;
    case WM_SYSCOMMAND: return SysCommand(hwnd, wParam);
    default: return 0;
    }
}

}  // namespace

bool InQtDispatchOf(HWND hwnd, UINT msg)
{
    if (g_qtStack.empty()) return false;
    const QtDispatch &top = g_qtStack.back();
    // Tells the message Qt delivered from an equal one sent by a handler. A delivery starting at
    // depth 0 runs its window procedure at depth 1, and 0 + 1 matches; if the handler sends the
    // same message to itself, that runs at depth 2 and gets the ordinary default processing.
    return top.hwnd == hwnd && top.msg == msg && top.depth + 1 == g_sendDepth;
}

bool ConsumeQtDefault(HWND hwnd, UINT msg)
{
    if (!InQtDispatchOf(hwnd, msg)) return false;
    g_qtStack.back().defaulted = true;
    return true;
}

// Runs the window procedure for a Qt event. The flag comes back true when the handlers passed the
// message on to default processing, and false when they kept it.
LRESULT DispatchFromQt(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool *defaulted)
{
    g_qtStack.push_back({hwnd, msg, g_sendDepth, false});
    LRESULT r = FrameworkWndProc(hwnd, msg, wParam, lParam);
    *defaulted = g_qtStack.back().defaulted;
    g_qtStack.pop_back();
    return r;
}

LRESULT DialogDefault(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (ConsumeQtDefault(hwnd, msg)) return 0;
    // The dialog's own handler has already run and may have destroyed the window.
    if (!IsWindow(hwnd)) return 0;
    switch (msg) {
    case WM_CLOSE: {
        // The close box means Cancel, unless Cancel is there and disabled.
        HWND cancel = GetDlgItem(hwnd, IDCANCEL);
        if (!cancel || IsWindowEnabled(cancel)) {
            // Posted rather than sent, so the cancel command runs after the current message has
            // finished.
            PostMessage(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), LPARAM(intptr_t(cancel)));
        }
        return 0;
    }
    case WM_NCDESTROY:
    case WM_INITDIALOG: return 0;
    default: return BasicWindowProc(hwnd, msg, wParam, lParam);
    }
}

LRESULT FrameworkWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    DepthGuard depth;
    TWin *obj = FindWindowObject(hwnd);
    if (!obj && g_pending) {
        obj = g_pending;
        g_pending = nullptr;
        BindWindow(obj, hwnd);
    }
    if (!obj) return DefWindowProc(hwnd, msg, wParam, lParam);
    if (AsDialog(obj)) {
        LRESULT r = obj->HandleMessage(msg, wParam, lParam);
        // For a dialog, 0 means "not handled" and leads to the default; for other windows the
        // object's result is final and it must call the default itself.
        return r ? r : DialogDefault(hwnd, msg, wParam, lParam);
    }
    return obj->HandleMessage(msg, wParam, lParam);
}

LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (!hwnd) return 0;
    NativeInfo *ni = NativeOf(hwnd);
    // A control's own procedure comes before the Qt default, so it sees messages that came from Qt
    // too.
    if (ni && ni->proc) return ni->proc(hwnd, msg, wParam, lParam);
    if (ConsumeQtDefault(hwnd, msg)) return 0;
    if (!ni) return 0;
    return BasicWindowProc(hwnd, msg, wParam, lParam);
}

// With a null proc this goes straight to the default processing and does not look up the window's
// registered procedure, as DefWindowProc would.
LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (proc) return proc(hwnd, msg, wParam, lParam);
    if (ConsumeQtDefault(hwnd, msg)) return 0;
    return BasicWindowProc(hwnd, msg, wParam, lParam);
}

// ---------------------------------------------------------------------------
// Messages.

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    EnsureFramework();
    if (msg == WM_QUIT && !hwnd) {
        PostQuitMessage(int(wParam));
        return TRUE;
    }
    uint64_t serial = 0;
    if (hwnd) {
        serial = NativeSerial(hwnd);
        // Fails for a window that is not registered. A null window is accepted with serial 0, but
        // the dispatcher discards such a message.
        if (!serial) return FALSE;
    }
    QCoreApplication::postEvent(g_dispatcher, new PostedEvent(hwnd, serial, msg, wParam, lParam));
    return TRUE;
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    EnsureFramework();
    if (!OnMainThread()) {
        // A worker waits for the main thread to handle it, as a cross-thread send does.
        LRESULT r = 0;
        uint64_t serial = NativeSerial(hwnd);
        if (!serial) return 0;
        QMetaObject::invokeMethod(
            g_dispatcher,
            [&] {
                // Checked again on the main thread, as the window may have gone while the call was
                // queued; the result then stays 0. The captured references hold because the worker
                // is blocked until this returns.
                if (Alive(hwnd, serial)) r = FrameworkWndProc(hwnd, msg, wParam, lParam);
            },
            Qt::BlockingQueuedConnection);
        return r;
    }
    if (!IsWindow(hwnd)) return 0;
    return FrameworkWndProc(hwnd, msg, wParam, lParam);
}

// The same name gives the same number for the life of the process. Numbers run from 0xC000 to
// 0xFFFF, which leaves room for 16384 names; after that, new names get 0.
UINT RegisterWindowMessage(const char *name)
{
    static std::map<std::string, UINT> names;
    static UINT next = 0xC000;
    if (!name || !*name) return 0;
    auto it = names.find(name);
    if (it != names.end()) return it->second;
    if (next > 0xFFFF) return 0;
    return names[name] = next++;
}

// ---------------------------------------------------------------------------
// Timers.

uintptr_t SetTimer(HWND hwnd, uintptr_t id, UINT elapseMs, TIMERPROC proc)
{
    EnsureFramework();
    uint64_t serial = NativeSerial(hwnd);
    if (!hwnd || !serial) return 0;
    // Setting a timer with an id already in use on this window replaces it, so the two never run
    // side by side.
    KillTimer(hwnd, id);
    int qtId = g_dispatcher->startTimer(int(elapseMs), Qt::PreciseTimer);
    if (!qtId) return 0;
    g_dispatcher->timers[qtId] = TimerRec{hwnd, serial, id, proc};
    return id ? id : 1;
}

BOOL KillTimer(HWND hwnd, uintptr_t id)
{
    if (!g_dispatcher) return FALSE;
    auto &timers = g_dispatcher->timers;
    for (auto it = timers.begin(); it != timers.end(); ++it) {
        if (it->second.hwnd == hwnd && it->second.id == id) {
            g_dispatcher->killTimer(it->first);
            timers.erase(it);
            return TRUE;
        }
    }
    return FALSE;
}

// Drops every timer of a window that is going away.
void KillWindowTimers(HWND hwnd)
{
    if (!g_dispatcher) return;
    auto &timers = g_dispatcher->timers;
    for (auto it = timers.begin(); it != timers.end();) {
        if (it->second.hwnd == hwnd) {
            g_dispatcher->killTimer(it->first);
            it = timers.erase(it);
        } else {
            ++it;
        }
    }
}

// ---------------------------------------------------------------------------
// TApp.

TApp::TApp(HINSTANCE instance, const char *cmdLine, int cmdShow) : cmdLine(cmdLine), cmdShow(cmdShow)
{
    appInstance = instance;
    EnsureFramework();
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance())) {
        app->setQuitOnLastWindowClosed(false);
    }
    InstallMsgBoxPresenter();
}

TApp::~TApp()
{
    delete mainWnd;
    mainWnd = nullptr;
}

BOOL TApp::RegisterDefaultClass()
{
    // Widgets need no class registration; the default class is implicit.
    return TRUE;
}

int TApp::Run()
{
    RegisterDefaultClass();
    CreateMainWindow();
    LoopFrame frame;
    // If creating the main window already requested quit, this returns at once and Run hands back
    // the exit code given then.
    RunLoop(frame);
    return g_exitCode;
}
