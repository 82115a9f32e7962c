// SPDX-License-Identifier: GPL-3.0-or-later
// Qt events become window messages before the object sees them. A bound
// widget gets an event filter; the message is dispatched and, unless the
// handler asked for default processing, the event stops there. Keys go
// through the pre-translation hook (accelerators, dialog navigation) from an
// application-wide filter, which also tracks key and button state.
#include <QAbstractScrollArea>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QFocusEvent>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QResizeEvent>
#include <QUrl>
#include <QWidget>

#include "framework/fwinternal.h"
#include "framework/tdlg.h"
#include "framework/twin.h"

namespace {

LPARAM PackPoint(QPoint p) { return MAKELPARAM(unsigned(p.x()) & 0xffff, unsigned(p.y()) & 0xffff); }

WPARAM MouseKeyFlags(Qt::MouseButtons b, Qt::KeyboardModifiers m)
{
    WPARAM f = 0;
    if (b & Qt::LeftButton) f |= MK_LBUTTON;
    if (b & Qt::RightButton) f |= MK_RBUTTON;
    if (b & Qt::MiddleButton) f |= MK_MBUTTON;
    if (m & Qt::ShiftModifier) f |= MK_SHIFT;
    if (m & Qt::ControlModifier) f |= MK_CONTROL;
    return f;
}

UINT MouseMessage(QEvent::Type t, Qt::MouseButton b)
{
    UINT base;
    switch (b) {
    case Qt::LeftButton: base = WM_LBUTTONDOWN; break;
    case Qt::RightButton: base = WM_RBUTTONDOWN; break;
    case Qt::MiddleButton: base = WM_MBUTTONDOWN; break;
    default: return 0;
    }
    if (t == QEvent::MouseButtonPress) return base;
    if (t == QEvent::MouseButtonRelease) return base + 1;
    return base + 2;  // double click
}

// The local file paths of a drag, or empty when anything else is dragged.
std::vector<std::string> LocalPaths(const QMimeData *mime)
{
    std::vector<std::string> out;
    if (!mime || !mime->hasUrls()) return out;
    for (const QUrl &u : mime->urls()) {
        if (!u.isLocalFile()) return {};
        out.push_back(ToLocalString(u.toLocalFile()));
    }
    return out;
}

bool AcceptsFiles(HWND hwnd)
{
    NativeInfo *ni = NativeOf(hwnd);
    return ni && (ni->exStyle & WS_EX_ACCEPTFILES);
}

// Dispatches a Qt-derived message; true when the event is consumed.
bool Dispatch(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    bool defaulted = false;
    DispatchFromQt(hwnd, msg, wParam, lParam, &defaulted);
    return !defaulted;
}

QPointer<QWidget> g_lastFocusLost;

class WinEventFilter : public QObject {
public:
    bool eventFilter(QObject *watched, QEvent *ev) override;

private:
    bool Mouse(HWND hwnd, QPoint offset, QMouseEvent *ev);
    bool Drop(HWND hwnd, QPoint offset, QEvent *ev);
    bool ContextMenu(HWND hwnd, QContextMenuEvent *ev);
    void Size(HWND hwnd, UINT type);
};

WinEventFilter *Filter()
{
    static WinEventFilter *f = new WinEventFilter;
    return f;
}

// The bound window an event on w belongs to: w itself, or the scroll area
// whose viewport w is. offset maps w's coordinates into the window's.
HWND OwnerOf(QWidget *w, QPoint *offset)
{
    *offset = QPoint(0, 0);
    if (FindWindowObject(w)) return w;
    auto *area = qobject_cast<QAbstractScrollArea *>(w->parentWidget());
    if (area && area->viewport() == w && FindWindowObject(area)) {
        *offset = w->mapTo(area, QPoint(0, 0));
        return area;
    }
    return nullptr;
}

bool WinEventFilter::eventFilter(QObject *watched, QEvent *ev)
{
    auto *w = qobject_cast<QWidget *>(watched);
    if (!w) return false;
    QPoint offset;
    HWND hwnd = OwnerOf(w, &offset);
    if (!hwnd) return false;
    bool self = hwnd == w;
    switch (ev->type()) {
    case QEvent::Close:
        if (!self || !hwnd->isWindow()) return false;
        // Qt never closes a bound window itself: default processing of
        // WM_CLOSE destroys a window and turns into Cancel for a dialog.
        ev->ignore();
        FrameworkWndProc(hwnd, WM_CLOSE, 0, 0);
        return true;
    case QEvent::Resize:
        if (self) Size(hwnd, hwnd->isMaximized() ? SIZE_MAXIMIZED : SIZE_RESTORED);
        return false;
    case QEvent::WindowStateChange:
        if (self && hwnd->isMinimized()) Size(hwnd, SIZE_MINIMIZED);
        return false;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove: return Mouse(hwnd, offset, static_cast<QMouseEvent *>(ev));
    case QEvent::Enter:
        SetCursorTarget(hwnd);
        Dispatch(hwnd, WM_SETCURSOR, WPARAM(intptr_t(hwnd)), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
        return false;
    case QEvent::ContextMenu: return ContextMenu(hwnd, static_cast<QContextMenuEvent *>(ev));
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: return Drop(hwnd, offset, ev);
    case QEvent::FocusIn:
        if (!self) return false;
        return Dispatch(hwnd, WM_SETFOCUS, WPARAM(intptr_t(g_lastFocusLost.data())), 0);
    case QEvent::FocusOut:
        if (!self) return false;
        g_lastFocusLost = hwnd;
        return Dispatch(hwnd, WM_KILLFOCUS, WPARAM(intptr_t(QApplication::focusWidget())), 0);
    default: return false;
    }
}

void WinEventFilter::Size(HWND hwnd, UINT type)
{
    bool unused;
    DispatchFromQt(hwnd, WM_SIZE, type, MAKELPARAM(unsigned(hwnd->width()), unsigned(hwnd->height())),
                   &unused);
}

bool WinEventFilter::Mouse(HWND hwnd, QPoint offset, QMouseEvent *ev)
{
    QPoint pos = ev->position().toPoint() + offset;
    WPARAM keys = MouseKeyFlags(ev->buttons(), ev->modifiers());
    if (ev->type() == QEvent::MouseMove) {
        SetCursorTarget(hwnd);
        Dispatch(hwnd, WM_SETCURSOR, WPARAM(intptr_t(hwnd)), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
        if (!IsWindow(hwnd)) return true;
        return Dispatch(hwnd, WM_MOUSEMOVE, keys, PackPoint(pos));
    }
    UINT msg = MouseMessage(ev->type(), ev->button());
    if (!msg) return false;
    return Dispatch(hwnd, msg, keys, PackPoint(pos));
}

bool WinEventFilter::ContextMenu(HWND hwnd, QContextMenuEvent *ev)
{
    // wParam names the control the click was in, as a child passes it up.
    HWND origin = hwnd;
    if (ev->reason() != QContextMenuEvent::Keyboard) {
        for (QWidget *c = hwnd->childAt(hwnd->mapFromGlobal(ev->globalPos())); c && c != hwnd;
             c = c->parentWidget()) {
            if (NativeOf(c)) {
                origin = c;
                break;
            }
        }
    }
    LPARAM pos =
        ev->reason() == QContextMenuEvent::Keyboard ? MAKELPARAM(0xffff, 0xffff) : PackPoint(ev->globalPos());
    bool used = Dispatch(hwnd, WM_CONTEXTMENU, WPARAM(intptr_t(origin)), pos);
    if (used) ev->accept();
    return used;
}

bool WinEventFilter::Drop(HWND hwnd, QPoint offset, QEvent *ev)
{
    auto *de = static_cast<QDropEvent *>(ev);
    if (!AcceptsFiles(hwnd)) return false;
    std::vector<std::string> paths = LocalPaths(de->mimeData());
    if (paths.empty()) return false;
    de->acceptProposedAction();
    if (ev->type() != QEvent::Drop) return true;
    auto *drop = new TDropFiles;
    drop->paths = std::move(paths);
    QPoint p = de->position().toPoint() + offset;
    drop->pt = POINT{p.x(), p.y()};
    drop->inDispatch = true;
    Dispatch(hwnd, WM_DROPFILES, WPARAM(reinterpret_cast<uintptr_t>(drop)), 0);
    drop->inDispatch = false;
    if (drop->finished) delete drop;  // else the handler keeps it for a later DragFinish
    return true;
}

// ---------------------------------------------------------------------------
// Keys and button state for the whole application.

class KeyFilter : public QObject {
public:
    bool eventFilter(QObject *watched, QEvent *ev) override;

private:
    bool KeyDown(QWidget *target, QKeyEvent *ke);
    QEvent *lastKey = nullptr;
    QPointer<QObject> lastReceiver;
};

bool IsAncestorOf(QObject *ancestor, QObject *o)
{
    for (QObject *p = o ? o->parent() : nullptr; p; p = p->parent()) {
        if (p == ancestor) return true;
    }
    return false;
}

// The dialog a key typed in h belongs to; none when h lies in another
// window (a box or picker the dialog owns navigates itself).
TDlg *DialogAbove(HWND h)
{
    for (; h; h = GetParent(h)) {
        if (TDlg *d = AsDialog(FindWindowObject(h))) return d;
        if (h->isWindow()) return nullptr;
    }
    return nullptr;
}

QElapsedTimer g_lastKeyDown;  // invalid until the first key

bool IsEditableText(const QWidget *w)
{
    if (auto *line = qobject_cast<const QLineEdit *>(w)) return !line->isReadOnly();
    if (auto *text = qobject_cast<const QTextEdit *>(w)) return !text->isReadOnly();
    if (auto *plain = qobject_cast<const QPlainTextEdit *>(w)) return !plain->isReadOnly();
    return false;
}

bool KeyFilter::KeyDown(QWidget *target, QKeyEvent *ke)
{
    g_lastKeyDown.start();
    // Ignored keys travel up to the parents; pre-translate them once.
    if (ke == lastKey && lastReceiver && IsAncestorOf(target, lastReceiver)) return false;
    lastKey = ke;
    lastReceiver = target;
    UINT vk = VirtualKeyOf(ke->key());
    if (!vk) return false;
    MSG msg{target, (ke->modifiers() & Qt::AltModifier) ? UINT(WM_SYSKEYDOWN) : UINT(WM_KEYDOWN), vk, 1, 0,
            {0, 0}};
    if (PreTranslate(&msg)) return true;
    // A modal dialog's own loop navigates it.
    TDlg *dlg = DialogAbove(target);
    return dlg && dlg->IsModal() && dlg->Handle() && IsDialogMessage(dlg->Handle(), &msg);
}

bool KeyFilter::eventFilter(QObject *watched, QEvent *ev)
{
    switch (ev->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease: {
        auto *me = static_cast<QMouseEvent *>(ev);
        TrackKeyState(VK_LBUTTON, me->buttons() & Qt::LeftButton);
        TrackKeyState(VK_RBUTTON, me->buttons() & Qt::RightButton);
        TrackKeyState(VK_MBUTTON, me->buttons() & Qt::MiddleButton);
        TrackModifiers(int(me->modifiers()));
        return false;
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto *ke = static_cast<QKeyEvent *>(ev);
        bool press = ev->type() == QEvent::KeyPress;
        TrackModifiers(int(ke->modifiers()));
        TrackKeyState(VirtualKeyOf(ke->key()), press);
        auto *target = qobject_cast<QWidget *>(watched);
        return press && target && KeyDown(target, ke);
    }
    default: return false;
    }
}

}  // namespace

BOOL IsUserTyping(int msec)
{
    QWidget *focus = QApplication::focusWidget();
    if (!focus || !IsEditableText(focus) || !g_lastKeyDown.isValid()) return FALSE;
    return g_lastKeyDown.elapsed() < msec;
}

void InstallEventMapping(QWidget *w)
{
    if (!w) return;
    w->installEventFilter(Filter());
    w->setMouseTracking(true);
    if (auto *area = qobject_cast<QAbstractScrollArea *>(w)) {
        area->viewport()->installEventFilter(Filter());
        area->viewport()->setMouseTracking(true);
    }
}

void RemoveEventMapping(QWidget *w)
{
    if (!w) return;
    w->removeEventFilter(Filter());
    if (auto *area = qobject_cast<QAbstractScrollArea *>(w)) area->viewport()->removeEventFilter(Filter());
}

void InstallKeyFilter()
{
    static bool installed = false;
    QCoreApplication *app = QCoreApplication::instance();
    if (installed || !app || !OnMainThread()) return;
    installed = true;
    // Owned by the application, so it goes with it at exit.
    auto *filter = new KeyFilter;
    filter->setParent(app);
    app->installEventFilter(filter);
}
