// SPDX-License-Identifier: GPL-3.0-or-later
// The window calls on handles (declared in tapp.h): lifetime, visibility,
// geometry, texts, focus, window longs, drops, capture, key state and
// accelerator tables, all over QWidget.
#include <QApplication>
#include <QCursor>
#include <QIcon>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "framework/fwinternal.h"
#include "framework/tapp.h"
#include "framework/twin.h"
#include "platform/codepage.h"

// ---------------------------------------------------------------------------
// Texts at the edge.

QString FromLocal(const char *text)
{
    // LPSTR_TEXTCALLBACK is the pointer value -1 and marks a text the owner supplies later, so it
    // must be caught before anything reads through it. The caller gets a null QString.
    if (text == LPSTR_TEXTCALLBACK) return QString();
    return QtFromLocal(text);
}

// The text passes through UTF-8, which is what toStdString produces, and ToLocal turns that into
// the code-page bytes the char interfaces carry.
std::string ToLocalString(const QString &s) { return ToLocal(s.toStdString()); }

// Copies as much of the text as fits and returns the byte count without the terminator. With size
// 5 and a text of 10 bytes, 4 bytes are copied, buf[4] becomes 0 and the result is 4.
int CopyLocal(const QString &s, char *buf, int size)
{
    // This test also protects the size - 1 below: a size of 0 would give a length of -1 and a
    // write before the buffer.
    if (!buf || size <= 0) return 0;
    std::string bytes = ToLocalString(s);
    int n = int(bytes.size()) < size - 1 ? int(bytes.size()) : size - 1;
    memcpy(buf, bytes.data(), size_t(n));
    buf[n] = 0;
    return n;
}

// ---------------------------------------------------------------------------
// Lifetime.

BOOL IsWindow(HWND hwnd) { return hwnd && NativeOf(hwnd) ? TRUE : FALSE; }

namespace {
// A QPointer turns null by itself when Qt deletes the widget, so a window that dies while it holds
// the capture leaves no dangling handle here.
QPointer<QWidget> g_capture;
QPointer<QWidget> g_cursorTarget;

// WM_NCDESTROY for one native window, then the window is forgotten.
void FinishNative(QWidget *w)
{
    // A widget without a native record is skipped. This lets DestroyWindow pass in every child
    // widget, including ones that never were windows in this sense, and makes a second call for a
    // forgotten window harmless.
    if (!NativeOf(w)) return;
    // Timers and loops end before WM_NCDESTROY goes out, while the record that NativeOf finds
    // still exists. ForgetNative has to stay last because the steps above it may still look the
    // window up.
    KillWindowTimers(w);
    EndLoopsOf(w);
    if (FindWindowObject(w)) FrameworkWndProc(w, WM_NCDESTROY, 0, 0);
    // The object is looked up again instead of being kept from the line above, because the handler
    // of WM_NCDESTROY may already have unregistered or freed it.
    if (TWin *obj = FindWindowObject(w)) UnregisterWindow(obj);
    ForgetNative(w);
}
}  // namespace

// Finishes the whole subtree first and leaves the deletion to Qt. Only the window itself is
// scheduled for deletion; its child widgets are deleted by their parent, as Qt ownership demands.
BOOL DestroyWindow(HWND hwnd)
{
    if (!IsWindow(hwnd)) return FALSE;
    // Children (owned windows included) go first, the deepest first.
    QList<QWidget *> kids = hwnd->findChildren<QWidget *>();
    // findChildren lists a widget before its own descendants, so walking the list backwards
    // finishes descendants before the widget that contains them.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) FinishNative(*it);
    FinishNative(hwnd);
    if (g_capture == hwnd) ReleaseCapture();
    hwnd->hide();
    // deleteLater waits for the event loop, so a handler of this window that is still on the call
    // stack does not return into a deleted widget.
    hwnd->deleteLater();
    return TRUE;
}

// ---------------------------------------------------------------------------
// Visibility and state.

BOOL ShowWindow(HWND hwnd, int mode)
{
    if (!IsWindow(hwnd)) return FALSE;
    // isHidden tells whether the widget itself is hidden, not whether it can be seen: a child that
    // was not hidden itself counts as shown even while its parent is hidden. It is read before the
    // switch because the result reports the former state.
    BOOL was = hwnd->isHidden() ? FALSE : TRUE;
    // The size limits are asked for only when a top-level window goes from hidden to shown, so
    // they are in place before it appears on screen.
    if (mode != SW_HIDE && hwnd->isWindow() && !was) ApplyMinMaxInfo(hwnd);
    switch (mode) {
    case SW_HIDE: hwnd->hide(); break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE: hwnd->showMinimized(); break;
    case SW_SHOWMAXIMIZED: hwnd->showMaximized(); break;
    case SW_SHOWNOACTIVATE:
    case SW_SHOWNA:
        // The attribute is set just around show() and cleared again, so a later ordinary show of
        // the same window can activate it.
        hwnd->setAttribute(Qt::WA_ShowWithoutActivating, true);
        hwnd->show();
        hwnd->setAttribute(Qt::WA_ShowWithoutActivating, false);
        break;
    case SW_SHOWNORMAL:
    case SW_RESTORE:
        hwnd->showNormal();
        if (hwnd->isWindow()) hwnd->activateWindow();
        break;
    default:
        // show() alone would leave a minimized window minimized, so that state is undone
        // explicitly. In the other branch a maximized window keeps its state, unlike with
        // SW_RESTORE, which makes it normal.
        if (hwnd->isMinimized())
            hwnd->showNormal();
        else
            hwnd->show();
        if (hwnd->isWindow()) hwnd->activateWindow();
        break;
    }
    return was;
}

BOOL UpdateWindow(HWND hwnd)
{
    if (!IsWindow(hwnd)) return FALSE;
    // update() only queues a paint event. Callers must not expect the new picture to be on screen
    // when this returns.
    hwnd->update();
    return TRUE;
}

// Unlike the test in ShowWindow, isVisible also takes the ancestors into account, so a child of a
// hidden window yields FALSE here.
BOOL IsWindowVisible(HWND hwnd) { return IsWindow(hwnd) && hwnd->isVisible(); }
BOOL IsWindowEnabled(HWND hwnd) { return IsWindow(hwnd) && hwnd->isEnabled(); }
BOOL IsIconic(HWND hwnd) { return IsWindow(hwnd) && hwnd->isMinimized(); }
BOOL IsZoomed(HWND hwnd) { return IsWindow(hwnd) && hwnd->isMaximized(); }

BOOL EnableWindow(HWND hwnd, BOOL enable)
{
    if (!IsWindow(hwnd)) return FALSE;
    // The result is the former disabled state, not success: TRUE means the window was disabled
    // before the call. An invalid handle gives FALSE too, so the two cases look alike.
    BOOL wasDisabled = hwnd->isEnabled() ? FALSE : TRUE;
    hwnd->setEnabled(enable != FALSE);
    return wasDisabled;
}

HWND GetParent(HWND hwnd) { return hwnd ? hwnd->parentWidget() : nullptr; }

// ---------------------------------------------------------------------------
// Controls by id.

HWND GetDlgItem(HWND dlg, int id)
{
    if (!IsWindow(dlg)) return nullptr;
    // Only direct children are searched, and the first one with the id wins if several share it.
    // Top-level widgets owned by the dialog are passed over, as they are windows and not controls.
    for (QObject *o : dlg->children()) {
        auto *w = qobject_cast<QWidget *>(o);
        if (!w || w->isWindow()) continue;
        NativeInfo *ni = NativeOf(w);
        if (ni && ni->id == id) return w;
    }
    return nullptr;
}

int GetDlgCtrlID(HWND hwnd)
{
    NativeInfo *ni = NativeOf(hwnd);
    return ni ? ni->id : 0;
}

UINT GetDlgItemText(HWND dlg, int id, char *buf, int size)
{
    HWND ctl = GetDlgItem(dlg, id);
    if (!ctl) {
        // The buffer is emptied when the control does not exist, so a caller that ignores the
        // result still reads a terminated string.
        if (buf && size > 0) buf[0] = 0;
        return 0;
    }
    return UINT(GetWindowText(ctl, buf, size));
}

BOOL SetDlgItemText(HWND dlg, int id, const char *text)
{
    HWND ctl = GetDlgItem(dlg, id);
    return ctl ? SetWindowText(ctl, text) : FALSE;
}

LRESULT SendDlgItemMessage(HWND dlg, int id, UINT msg, WPARAM wParam, LPARAM lParam)
{
    HWND ctl = GetDlgItem(dlg, id);
    // A missing control gives 0, which callers cannot tell from a real answer of 0.
    // IsDlgButtonChecked, for example, then reports BST_UNCHECKED.
    return ctl ? SendMessage(ctl, msg, wParam, lParam) : 0;
}

BOOL CheckDlgButton(HWND dlg, int id, UINT check)
{
    HWND ctl = GetDlgItem(dlg, id);
    if (!ctl) return FALSE;
    SendMessage(ctl, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dlg, int id) { return UINT(SendDlgItemMessage(dlg, id, BM_GETCHECK, 0, 0)); }

// Reads the control's text as a decimal number. Since 0 is both a valid value and the failure
// result, translated is the way to tell them apart; it starts as FALSE and turns TRUE only at the
// end. Parsing stops at the first character that is not a digit, so "12 px" gives 12.
UINT GetDlgItemInt(HWND dlg, int id, BOOL *translated, BOOL isSigned)
{
    if (translated) *translated = FALSE;
    char text[64];
    if (!GetDlgItemText(dlg, id, text, sizeof(text))) return 0;
    char *end = nullptr;
    // strtoll and strtoull set errno on overflow but never clear it, so a leftover ERANGE from an
    // earlier call would otherwise reject a good number.
    errno = 0;
    long long v = isSigned ? strtoll(text, &end, 10) : (long long)strtoull(text, &end, 10);
    if (end == text || errno == ERANGE) return 0;
    // The signed case must fit an int. In the unsigned case a minus sign is looked for in the text
    // itself, because strtoull accepts "-1" and wraps it to a huge value instead of failing.
    if (isSigned ? (v < INT_MIN || v > INT_MAX)
                 : (text[strspn(text, " \t")] == '-' || v > (long long)UINT_MAX))
        return 0;
    if (translated) *translated = TRUE;
    return UINT(v);
}

BOOL SetDlgItemInt(HWND dlg, int id, UINT value, BOOL isSigned)
{
    // The longest texts are "-2147483648" with 11 characters and "4294967295" with 10, so 16 bytes
    // hold either one and its terminator.
    char text[16];
    if (isSigned)
        snprintf(text, sizeof(text), "%d", int(value));
    else
        snprintf(text, sizeof(text), "%u", value);
    return SetDlgItemText(dlg, id, text);
}

// ---------------------------------------------------------------------------
// Geometry.

BOOL GetWindowRect(HWND hwnd, RECT *rect)
{
    if (!IsWindow(hwnd) || !rect) return FALSE;
    // A top-level window is measured with its frame. A child has no frame, and its position is
    // relative to its parent, so its origin is mapped to the screen. Right and bottom are computed
    // from the width and height because QRect::right() is left + width - 1, while a RECT excludes
    // its right edge: left 10 and width 100 give 110, not 109.
    QRect r = hwnd->isWindow() ? hwnd->frameGeometry() : QRect(hwnd->mapToGlobal(QPoint(0, 0)), hwnd->size());
    *rect = RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
    return TRUE;
}

BOOL GetClientRect(HWND hwnd, RECT *rect)
{
    if (!IsWindow(hwnd) || !rect) return FALSE;
    *rect = RECT{0, 0, hwnd->width(), hwnd->height()};
    return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint)
{
    if (!IsWindow(hwnd)) return FALSE;
    if (!hwnd->isWindow()) {
        hwnd->setGeometry(x, y, width, height);
        return TRUE;
    }
    // The caller's size includes the frame, while Qt's resize sets the client area alone. If the
    // frame adds 10 by 30 pixels, a request for 400 by 300 makes a client of 390 by 270. A request
    // smaller than the frame is held at 0.
    QSize frame = hwnd->frameGeometry().size() - hwnd->size();
    QSize client(std::max(0, width - frame.width()), std::max(0, height - frame.height()));
    NativeInfo *ni = NativeOf(hwnd);
    hwnd->move(x, y);
    // setFixedSize sets minimum and maximum together, so a window that is not resizable takes the
    // new size and stays locked to it; a plain resize would be held by the old limits.
    if (ni && !ni->resizable)
        hwnd->setFixedSize(client);
    else
        hwnd->resize(client);
    if (repaint) hwnd->update();
    return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT *pt)
{
    if (!IsWindow(hwnd) || !pt) return FALSE;
    QPoint p = hwnd->mapFromGlobal(QPoint(pt->x, pt->y));
    *pt = POINT{p.x(), p.y()};
    return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT *pt)
{
    if (!IsWindow(hwnd) || !pt) return FALSE;
    QPoint p = hwnd->mapToGlobal(QPoint(pt->x, pt->y));
    *pt = POINT{p.x(), p.y()};
    return TRUE;
}

// Lets the window state its size limits through WM_GETMINMAXINFO and hands them to Qt. The answer
// includes the frame and Qt wants client sizes, so the frame is subtracted: a minimum of 300 by
// 200 with a 10 by 30 frame becomes 290 by 170.
void ApplyMinMaxInfo(HWND hwnd)
{
    NativeInfo *ni = NativeOf(hwnd);
    if (!ni || !ni->resizable) return;
    // This is larger than a real window and marks an untouched maximum. A maximum is applied only
    // if the handler lowered at least one axis below it, just as a minimum needs an axis above 0.
    const LONG kBig = 100000;
    MINMAXINFO mmi{};
    mmi.ptMinTrackSize = POINT{0, 0};
    mmi.ptMaxTrackSize = POINT{kBig, kBig};
    SendMessage(hwnd, WM_GETMINMAXINFO, 0, LPARAM(intptr_t(&mmi)));
    // The handler runs arbitrary window code and may destroy the window, so the handle is checked
    // again before it is used.
    if (!IsWindow(hwnd)) return;
    QSize frame = hwnd->frameGeometry().size() - hwnd->size();
    if (mmi.ptMinTrackSize.x > 0 || mmi.ptMinTrackSize.y > 0) {
        hwnd->setMinimumSize(std::max(0, int(mmi.ptMinTrackSize.x) - frame.width()),
                             std::max(0, int(mmi.ptMinTrackSize.y) - frame.height()));
    }
    if (mmi.ptMaxTrackSize.x < kBig || mmi.ptMaxTrackSize.y < kBig) {
        hwnd->setMaximumSize(std::min(QWIDGETSIZE_MAX, int(mmi.ptMaxTrackSize.x) - frame.width()),
                             std::min(QWIDGETSIZE_MAX, int(mmi.ptMaxTrackSize.y) - frame.height()));
    }
}

BOOL UpdateMinMaxInfo(HWND hwnd)
{
    if (!IsWindow(hwnd) || !hwnd->isWindow()) return FALSE;
    ApplyMinMaxInfo(hwnd);
    return TRUE;
}

// ---------------------------------------------------------------------------
// Texts.

BOOL SetWindowText(HWND hwnd, const char *text)
{
    if (!IsWindow(hwnd)) return FALSE;
    // The text travels as a message and not straight to the widget, so a window procedure can see
    // or replace it. Null is sent as an empty text, which spares handlers a null check.
    return SendMessage(hwnd, WM_SETTEXT, 0, LPARAM(intptr_t(text ? text : ""))) ? TRUE : FALSE;
}

int GetWindowText(HWND hwnd, char *buf, int size)
{
    // The buffer is terminated up front, so it holds an empty string even when the handle is
    // invalid or the handler writes nothing.
    if (buf && size > 0) buf[0] = 0;
    if (!IsWindow(hwnd) || !buf || size <= 0) return 0;
    return int(SendMessage(hwnd, WM_GETTEXT, WPARAM(size), LPARAM(intptr_t(buf))));
}

int GetWindowTextLength(HWND hwnd)
{
    return IsWindow(hwnd) ? int(SendMessage(hwnd, WM_GETTEXTLENGTH, 0, 0)) : 0;
}

// ---------------------------------------------------------------------------
// Focus and activation.

HWND SetFocus(HWND hwnd)
{
    HWND prev = QApplication::focusWidget();
    // An invalid or null handle leaves the focus where it is; the call still reports the current
    // holder.
    if (IsWindow(hwnd)) hwnd->setFocus(Qt::OtherFocusReason);
    return prev;
}

HWND GetFocus() { return QApplication::focusWidget(); }
HWND GetActiveWindow() { return QApplication::activeWindow(); }

HWND SetActiveWindow(HWND hwnd)
{
    HWND prev = QApplication::activeWindow();
    if (IsWindow(hwnd)) hwnd->window()->activateWindow();
    return prev;
}

// Qt knows only the windows of its own application, so this is null while another program is in
// front.
HWND GetForegroundWindow() { return QApplication::activeWindow(); }

BOOL SetForegroundWindow(HWND hwnd)
{
    if (!IsWindow(hwnd)) return FALSE;
    QWidget *top = hwnd->window();
    top->raise();
    top->activateWindow();
    return TRUE;
}

BOOL ForceForegroundWindow(HWND hwnd)
{
    if (!IsWindow(hwnd)) return FALSE;
    QWidget *top = hwnd->window();
    // Restoring comes before raise and activate, which would do nothing visible for a window that
    // is still minimized.
    if (top->isMinimized()) top->showNormal();
    // Window managers refuse focus stealing to a plain activate; asking for
    // the active state as well is what makes most of them comply.
    top->setWindowState((top->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    top->raise();
    top->activateWindow();
    return TRUE;
}

BOOL ShowBehindActive(HWND hwnd)
{
    if (!IsWindow(hwnd)) return FALSE;
    // The active window is noted before the show, because showing the new one may change the
    // answer.
    QWidget *active = QApplication::activeWindow();
    ShowWindow(hwnd, SW_SHOWNOACTIVATE);
    hwnd->window()->raise();
    if (active && active != hwnd->window()) {
        // Some window managers activate every new window; the active one
        // asks back for the front and the focus it had.
        active->raise();
        active->activateWindow();
    }
    return TRUE;
}

BOOL BringWindowToTop(HWND hwnd)
{
    if (!IsWindow(hwnd)) return FALSE;
    hwnd->window()->raise();
    return TRUE;
}

// ---------------------------------------------------------------------------
// Window longs.

intptr_t GetWindowLongPtr(HWND hwnd, int index)
{
    NativeInfo *ni = NativeOf(hwnd);
    if (!ni) return 0;
    switch (index) {
    case GWL_ID: return ni->id;
    case GWL_STYLE: {
        // The visible and disabled bits in the stored style can be stale, since ShowWindow and
        // EnableWindow do not touch it. They are masked out and taken from the widget instead.
        DWORD s = ni->style & ~(WS_VISIBLE | WS_DISABLED);
        if (!hwnd->isHidden()) s |= WS_VISIBLE;
        if (!hwnd->isEnabled()) s |= WS_DISABLED;
        return intptr_t(s);
    }
    case GWL_EXSTYLE: return intptr_t(ni->exStyle);
    case GWL_USERDATA: return ni->userData;
    case GWL_WNDPROC: return reinterpret_cast<intptr_t>(ni->proc);
    case DWL_MSGRESULT: return ni->msgResult;
    default: return 0;
    }
}

intptr_t SetWindowLongPtr(HWND hwnd, int index, intptr_t value)
{
    NativeInfo *ni = NativeOf(hwnd);
    if (!ni) return 0;
    // The old value is read through GetWindowLongPtr before the switch changes anything, so for a
    // style it carries the live visible and disabled bits.
    intptr_t old = GetWindowLongPtr(hwnd, index);
    switch (index) {
    case GWL_ID: ni->id = int(value); break;
    case GWL_STYLE:
        ni->style = DWORD(value);
        // The disabled bit takes effect on the widget at once. The visible bit has no such effect
        // here; showing and hiding go through ShowWindow.
        hwnd->setEnabled(!(DWORD(value) & WS_DISABLED));
        break;
    case GWL_EXSTYLE: ni->exStyle = DWORD(value); break;
    case GWL_USERDATA: ni->userData = value; break;
    case GWL_WNDPROC: ni->proc = reinterpret_cast<WNDPROC>(value); break;
    case DWL_MSGRESULT: ni->msgResult = value; break;
    default: return 0;
    }
    return old;
}

// The result is cut to 32 bits. GWL_WNDPROC, or a pointer kept in GWL_USERDATA, needs the Ptr form
// on a 64-bit platform.
LONG GetWindowLong(HWND hwnd, int index) { return LONG(GetWindowLongPtr(hwnd, index)); }
LONG SetWindowLong(HWND hwnd, int index, LONG value) { return LONG(SetWindowLongPtr(hwnd, index, value)); }
WORD GetWindowWord(HWND hwnd, int index) { return WORD(GetWindowLongPtr(hwnd, index)); }
// The whole stored value is replaced, not just its low half: writing 0xFFFF leaves 65535 in the
// slot, whatever stood above bit 15 before.
WORD SetWindowWord(HWND hwnd, int index, WORD value) { return WORD(SetWindowLongPtr(hwnd, index, value)); }

void SetWindowIcon(HWND hwnd, HICON icon)
{
    // The widget keeps its own QIcon, which Qt shares by reference count, so the handle need not
    // outlive the call. A null icon leaves the present one.
    if (IsWindow(hwnd) && icon) hwnd->setWindowIcon(*icon);
}

// ---------------------------------------------------------------------------
// Dropped files.

void DragAcceptFiles(HWND hwnd, BOOL accept)
{
    NativeInfo *ni = NativeOf(hwnd);
    if (!ni) return;
    // The widget's drop switch and the extended style bit change together, so GWL_EXSTYLE agrees
    // with what the widget accepts.
    hwnd->setAcceptDrops(accept != FALSE);
    if (accept)
        ni->exStyle |= WS_EX_ACCEPTFILES;
    else
        ni->exStyle &= ~DWORD(WS_EX_ACCEPTFILES);
}

UINT DragQueryFile(HDROP drop, UINT index, char *buf, UINT size)
{
    if (!drop) return 0;
    // The index with all bits set asks for the number of files. It must be tested before the range
    // check, which would reject it.
    if (index == 0xFFFFFFFFu) return UINT(drop->paths.size());
    if (index >= drop->paths.size()) return 0;
    const std::string &p = drop->paths[index];
    // Without a buffer the result is the path length without its terminator, so a caller allocates
    // one byte more. With a buffer a long path is cut: 10 bytes into size 8 gives 7 bytes and a 0.
    if (!buf || size == 0) return UINT(p.size());
    UINT n = UINT(p.size()) < size - 1 ? UINT(p.size()) : size - 1;
    memcpy(buf, p.data(), n);
    buf[n] = 0;
    return n;
}

BOOL DragQueryPoint(HDROP drop, POINT *pt)
{
    if (!drop || !pt) return FALSE;
    *pt = drop->pt;
    return TRUE;
}

void DragFinish(HDROP drop)
{
    // The handle must not be used after this call, even though the record may survive until the
    // dispatch ends.
    if (!drop) return;
    if (drop->inDispatch)
        drop->finished = true;  // freed when the dispatch returns
    else
        delete drop;
}

// ---------------------------------------------------------------------------
// Capture, cursor, key state.

HWND SetCapture(HWND hwnd)
{
    HWND prev = g_capture;
    if (!IsWindow(hwnd)) return prev;
    // The former holder gives up its grab before the new one takes it. A repeated call for the
    // same window skips this and keeps the capture without a break.
    if (g_capture && g_capture != hwnd) g_capture->releaseMouse();
    g_capture = hwnd;
    hwnd->grabMouse();
    return prev;
}

BOOL ReleaseCapture()
{
    if (g_capture) g_capture->releaseMouse();
    g_capture = nullptr;
    return TRUE;
}

HWND GetCapture() { return g_capture; }

HCURSOR LoadCursor(HINSTANCE, int id)
{
    switch (id) {
    case IDC_IBEAM: return Qt::IBeamCursor;
    case IDC_WAIT: return Qt::WaitCursor;
    case IDC_SIZENS: return Qt::SizeVerCursor;
    case IDC_SIZEWE: return Qt::SizeHorCursor;
    default: return Qt::ArrowCursor;
    }
}

void SetCursorTarget(HWND hwnd) { g_cursorTarget = hwnd; }

HCURSOR SetCursor(HCURSOR cursor)
{
    // The window set by SetCursorTarget has priority, and the capturing window is the fallback.
    // With neither, nothing changes and the arrow is reported as the former cursor.
    QWidget *target = g_cursorTarget ? g_cursorTarget.data() : g_capture.data();
    if (!target) return Qt::ArrowCursor;
    HCURSOR prev = target->cursor().shape();
    target->setCursor(QCursor(Qt::CursorShape(cursor)));
    return prev;
}

BOOL GetCursorPos(POINT *pt)
{
    if (!pt) return FALSE;
    QPoint p = QCursor::pos();
    *pt = POINT{p.x(), p.y()};
    return TRUE;
}

namespace {
// Indexed by virtual key code and filled by TrackKeyState and TrackModifiers. It starts with all
// keys up and is only as current as the last tracked event.
bool g_keyDown[256];
}

void TrackKeyState(UINT vk, bool down)
{
    if (vk < 256) g_keyDown[vk] = down;
}

void TrackModifiers(int mods)
{
    // Conversion to bool tests the whole masked value, so a modifier flag in the high bits is not
    // lost as it would be in a narrower integer.
    g_keyDown[VK_SHIFT] = mods & Qt::ShiftModifier;
    g_keyDown[VK_CONTROL] = mods & Qt::ControlModifier;
    g_keyDown[VK_MENU] = mods & Qt::AltModifier;
}

// short(0x8000) is negative, which is why callers test for a result below 0. The toggle bit of the
// classic call is not provided, and a code outside 0 to 255 counts as up.
short GetKeyState(int vk) { return vk >= 0 && vk < 256 && g_keyDown[vk] ? short(0x8000) : 0; }
short GetAsyncKeyState(int vk) { return GetKeyState(vk); }

UINT VirtualKeyOf(int key)
{
    // Qt numbers letters and digits by their ASCII capitals, the same as the virtual keys, so they
    // pass unchanged. Function keys are shifted by their offset: F5 is VK_F1 + 4, or 0x74.
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9)) return UINT(key);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return VK_F1 + UINT(key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Tab:
    // Qt reports Shift+Tab as a key of its own. It maps to the plain tab key, and the shift has to
    // be read from the key state. Keys not listed give 0.
    case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_Delete: return VK_DELETE;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_End: return VK_END;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: return VK_MENU;
    default: return 0;
    }
}

// ---------------------------------------------------------------------------
// Screen.

BOOL GetWorkArea(RECT *rect)
{
    QScreen *s = QGuiApplication::primaryScreen();
    if (!s || !rect) return FALSE;
    QRect r = s->availableGeometry();
    *rect = RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
    return TRUE;
}

int GetSystemMetrics(int index)
{
    QScreen *s = QGuiApplication::primaryScreen();
    if (!s) return 0;
    switch (index) {
    case SM_CXSCREEN: return s->geometry().width();
    case SM_CYSCREEN: return s->geometry().height();
    case SM_CXFULLSCREEN: return s->availableGeometry().width();
    case SM_CYFULLSCREEN: return s->availableGeometry().height();
    default: return 0;
    }
}

void MessageBeep(UINT) { QApplication::beep(); }

// ---------------------------------------------------------------------------
// Accelerators.

namespace {
std::map<int, const TAccelTable *> &AccelTables()
{
    // A static inside the function is built on first use, so tables can be registered from the
    // static initializers of other units, whatever order those run in.
    static std::map<int, const TAccelTable *> tables;
    return tables;
}
}  // namespace

// Only the pointer is kept, so the table must stay alive as long as it can be looked up. A second
// table with the same id replaces the first.
void RegisterAccelTable(const TAccelTable *table) { AccelTables()[table->id] = table; }

HACCEL LoadAccelerators(HINSTANCE, int id)
{
    auto it = AccelTables().find(id);
    return it == AccelTables().end() ? nullptr : it->second;
}

// Sends WM_COMMAND for the first entry that fits a key press and returns 1, which tells the caller
// that the key is used up. The modifiers come from the tracked key state and not from the message,
// so tracking must happen before this call.
int TranslateAccelerator(HWND hwnd, HACCEL accel, const MSG *msg)
{
    if (!accel || !msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return 0;
    bool ctrl = GetKeyState(VK_CONTROL) < 0, shift = GetKeyState(VK_SHIFT) < 0,
         alt = GetKeyState(VK_MENU) < 0;
    for (int i = 0; i < accel->count; i++) {
        const TAccel &a = accel->entries[i];
        if (!(a.fVirt & FVIRTKEY) || a.key != msg->wParam) continue;
        // The modifiers must match exactly: an entry for Ctrl+S does not fire on Ctrl+Shift+S,
        // which leaves that combination free for an entry of its own.
        if (bool(a.fVirt & FCONTROL) != ctrl || bool(a.fVirt & FSHIFT) != shift ||
            bool(a.fVirt & FALT) != alt)
            continue;
        // The 1 in the high word marks the command as coming from an accelerator; a menu sends 0
        // there.
        SendMessage(hwnd, WM_COMMAND, MAKEWPARAM(a.cmd, 1), 0);
        return 1;
    }
    return 0;
}
