// SPDX-License-Identifier: GPL-3.0-or-later
// TWin: creation, the window decoder with its result rules, the thin calls
// on its handle, WaitPumping; subclassed controls; fonts.
#include "framework/twin.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <cstring>

#include "framework/fwinternal.h"
#include "framework/msgdecode.h"
#include "platform/codepage.h"
#include "platform/displaysafe.h"
#include "desktop/msgbox.h"

// Implements the base window object: creation, message decoding, calls on the handle, subclassed
// controls and fonts. Create makes a widget, and the WM_GETMINMAXINFO it sends must bind the
// pending object before WM_CREATE follows. HandleMessage unpacks messages for the Ev handlers,
// whose results decide whether DefaultHandler runs; that one is virtual, so a subclassed control
// can pass messages to its previous procedure instead. NcDestroyCommon undoes the binding and
// clears hWnd, on which the other calls depend.
TWin::TWin(TWin *parent) : parent(parent)
{
    // CW_USEDEFAULT marks a value as not set, and Create then leaves position or size to Qt.
    rect = RECT{CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT};
}

TWin::~TWin()
{
    // The derived part is already gone here, so virtual handlers called during this destruction
    // resolve to TWin's own. A subclass that must react to it has to destroy the window in its own
    // destructor.
    if (hWnd && IsWindow(hWnd)) ::DestroyWindow(hWnd);
    UnregisterWindow(this);  // also clears a pending creation
}

BOOL TWin::Show(int mode)
{
    if (!hWnd) return FALSE;
    ::ShowWindow(hWnd, mode);
    ::UpdateWindow(hWnd);
    return TRUE;
}

Qt::WindowFlags WindowFlagsFor(DWORD style, DWORD exStyle, bool dialog)
{
    // The tool window style takes precedence over the dialog argument.
    Qt::WindowFlags f = (exStyle & WS_EX_TOOLWINDOW) ? Qt::Tool : dialog ? Qt::Dialog : Qt::Window;
    // Turns off Qt's default title bar hints, so just the parts asked for below appear. WS_CAPTION
    // | WS_SYSMENU gives a title, a system menu and a close button, but no minimize or maximize
    // button.
    f |= Qt::CustomizeWindowHint;
    if (style & WS_CAPTION) f |= Qt::WindowTitleHint;
    if (style & WS_SYSMENU) f |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (style & WS_MINIMIZEBOX) f |= Qt::WindowMinimizeButtonHint;
    if (style & WS_MAXIMIZEBOX) f |= Qt::WindowMaximizeButtonHint;
    if (exStyle & WS_EX_TOPMOST) f |= Qt::WindowStaysOnTopHint;
    return f;
}

BOOL TWin::Create(const char *className, const char *title, DWORD style, DWORD exStyle, HMENU)
{
    // Must precede the first message, which is what binds the waiting object to the new widget.
    SetPendingWindow(this);
    auto *w = new QWidget(parent ? parent->hWnd : nullptr, WindowFlagsFor(style, exStyle, false));
    NativeInfo *ni = RegisterNative(w);
    // WS_VISIBLE is kept out of the stored style until the window is really shown, at the end of
    // Create.
    ni->style = style & ~DWORD(WS_VISIBLE);
    ni->exStyle = exStyle;
    ni->className = className ? className : "tapp";
    // Keeps the title as it was given; the title bar gets the filtered, single-line form.
    ni->rawText = FromLocal(title);
    w->setWindowTitle(DisplaySafe(ni->rawText, PeerText::OneLine));
    if (rect.left != CW_USEDEFAULT) w->move(rect.left, rect.top);
    // Here right and bottom serve as width and height, and both must be set for either to count.
    if (rect.right != CW_USEDEFAULT && rect.bottom != CW_USEDEFAULT) w->resize(rect.right, rect.bottom);
    if (exStyle & WS_EX_ACCEPTFILES) DragAcceptFiles(w, TRUE);
    // The first message binds the object; it already handles it.
    MINMAXINFO mmi{};
    // Handlers receive a pointer to this structure and may write to it, so a real one is passed.
    FrameworkWndProc(w, WM_GETMINMAXINFO, 0, LPARAM(intptr_t(&mmi)));
    // Without the binding the object would receive no messages, so creation is undone and the
    // pending entry cleared.
    if (hWnd != w) {
        UnregisterWindow(this);
        ::DestroyWindow(w);
        return FALSE;
    }
    FrameworkWndProc(w, WM_CREATE, 0, 0);
    // The WM_CREATE handler may have destroyed the window, which clears hWnd; Create then returns
    // FALSE. The result of WM_CREATE itself is not looked at.
    if (hWnd && (style & WS_VISIBLE)) ::ShowWindow(hWnd, SW_SHOW);
    return hWnd ? TRUE : FALSE;
}

void TWin::Destroy()
{
    if (hWnd && IsWindow(hWnd)) ::DestroyWindow(hWnd);
    // Cleared even if the window was already gone, so later calls do not use a stale handle.
    hWnd = nullptr;
}

// Default handlers.
BOOL TWin::EvCommand(WORD, WORD, LPARAM) { return FALSE; }
// In the window decoder, FALSE from a handler like this one hands the message to DefaultHandler.
BOOL TWin::EvSysCommand(WPARAM, POINT) { return FALSE; }
BOOL TWin::EvCreate(LPARAM) { return FALSE; }
BOOL TWin::EvClose() { return FALSE; }
BOOL TWin::EvNcDestroy() { return FALSE; }
// TRUE agrees to the end of the session; the window decoder returns this answer unchanged.
BOOL TWin::EvQueryEndSession(BOOL, BOOL) { return TRUE; }
// TRUE counts as handled, so DefaultHandler is not called for WM_ENDSESSION unless an override
// returns FALSE.
BOOL TWin::EvEndSession(BOOL, BOOL) { return TRUE; }
BOOL TWin::EvQueryOpen() { return TRUE; }
BOOL TWin::EvPaint() { return FALSE; }
BOOL TWin::EvNcPaint(HRGN) { return FALSE; }
BOOL TWin::EvSize(UINT, WORD, WORD) { return FALSE; }
BOOL TWin::EvGetMinMaxInfo(MINMAXINFO *) { return FALSE; }
BOOL TWin::EvTimer(WPARAM, TIMERPROC) { return FALSE; }
BOOL TWin::EvSetCursor(HWND, WORD, WORD) { return FALSE; }
BOOL TWin::EvMouseMove(UINT, POINT) { return FALSE; }
// The result pointer is only meaningful together with a non-zero return; after FALSE the decoder
// ignores it.
BOOL TWin::EvNcHitTest(POINT, LRESULT *) { return FALSE; }
BOOL TWin::EvMeasureItem(UINT, MEASUREITEMSTRUCT *) { return FALSE; }
BOOL TWin::EvDrawItem(UINT, DRAWITEMSTRUCT *) { return FALSE; }
BOOL TWin::EvMenuSelect(UINT, UINT, HMENU) { return FALSE; }
BOOL TWin::EvDropFiles(HDROP) { return FALSE; }
BOOL TWin::EvNotify(UINT, NMHDR *) { return FALSE; }
BOOL TWin::EvContextMenu(HWND, POINT) { return FALSE; }
BOOL TWin::EvHotKey(int) { return FALSE; }
BOOL TWin::EvScroll(UINT, int, int, HWND) { return FALSE; }
BOOL TWin::EvMouseButton(UINT, UINT, POINT) { return FALSE; }
BOOL TWin::EvInitMenu(UINT, HMENU, UINT, UINT) { return FALSE; }
BOOL TWin::EvCtlColor(UINT, HDC, HWND, LRESULT *) { return FALSE; }
BOOL TWin::EvFocus(UINT, HWND) { return FALSE; }
BOOL TWin::EvUserMessage(UINT, WPARAM, LPARAM) { return FALSE; }

// Calls on the handle.
UINT TWin::GetDlgItemText(int ctlId, char *buf, int size) { return ::GetDlgItemText(hWnd, ctlId, buf, size); }
// The leading :: selects the free function; the plain name would find the member of the same name.
BOOL TWin::SetDlgItemText(int ctlId, const char *text) { return ::SetDlgItemText(hWnd, ctlId, text); }
HWND TWin::GetDlgItem(int ctlId) { return ::GetDlgItem(hWnd, ctlId); }
int TWin::MessageBox(const char *text, const char *caption, UINT type)
{
    return MessageBoxLocal(hWnd, text, caption, type);
}
BOOL TWin::BringWindowToTop() { return ::BringWindowToTop(hWnd); }
BOOL TWin::SetForegroundWindow() { return ::SetForegroundWindow(hWnd); }
BOOL TWin::ForceForegroundWindow() { return ::ForceForegroundWindow(hWnd); }
BOOL TWin::PostMessage(UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    return ::PostMessage(hWnd, uMsg, wParam, lParam);
}
LRESULT TWin::SendMessage(UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    return ::SendMessage(hWnd, uMsg, wParam, lParam);
}
LRESULT TWin::SendDlgItemMessage(int ctlId, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    return ::SendDlgItemMessage(hWnd, ctlId, uMsg, wParam, lParam);
}
BOOL TWin::GetWindowRect(RECT *rc) { return ::GetWindowRect(hWnd, rc); }
HWND TWin::SetActiveWindow() { return ::SetActiveWindow(hWnd); }
BOOL TWin::SetWindowText(const char *text) { return ::SetWindowText(hWnd, text); }
LONG TWin::SetWindowLong(int index, LONG value) { return ::SetWindowLong(hWnd, index, value); }
WORD TWin::SetWindowWord(int index, WORD value) { return ::SetWindowWord(hWnd, index, value); }
LONG TWin::GetWindowLong(int index) { return ::GetWindowLong(hWnd, index); }
WORD TWin::GetWindowWord(int index) { return ::GetWindowWord(hWnd, index); }
BOOL TWin::MoveWindow(int x, int y, int width, int height, BOOL repaint)
{
    return ::MoveWindow(hWnd, x, y, width, height, repaint);
}

BOOL TWin::CheckDlgButton(int ctlId, UINT check) { return ::CheckDlgButton(hWnd, ctlId, check); }
UINT TWin::IsDlgButtonChecked(int ctlId) { return ::IsDlgButtonChecked(hWnd, ctlId); }
UINT TWin::GetDlgItemInt(int ctlId, BOOL *translated, BOOL isSigned)
{
    return ::GetDlgItemInt(hWnd, ctlId, translated, isSigned);
}
BOOL TWin::SetDlgItemInt(int ctlId, UINT value, BOOL isSigned)
{
    return ::SetDlgItemInt(hWnd, ctlId, value, isSigned);
}
// FALSE means that there is no such control; the control's previous state is not reported.
BOOL TWin::EnableDlgItem(int ctlId, BOOL enable)
{
    HWND ctl = GetDlgItem(ctlId);
    if (!ctl) return FALSE;
    ::EnableWindow(ctl, enable);
    return TRUE;
}
BOOL TWin::ShowDlgItem(int ctlId, int mode)
{
    HWND ctl = GetDlgItem(ctlId);
    if (!ctl) return FALSE;
    ::ShowWindow(ctl, mode);
    return TRUE;
}

BOOL TWin::WaitPumping(UINT ms)
{
    // A nested call returns at once without waiting, because both waits would share the timer id
    // 32000.
    if (ms == 0 || waiting) return TRUE;
    if (!::SetTimer(hWnd, 32000, ms)) return FALSE;
    waiting = TRUE;
    LoopFrame frame;
    frame.waitHwnd = hWnd;
    RunLoop(frame);
    // hWnd is tested again because the window may have been destroyed while messages were being
    // pumped.
    if (hWnd) ::KillTimer(hWnd, 32000);  // still set when the loop ended on quit
    waiting = FALSE;
    return TRUE;
}

BOOL TWin::PumpOneMessage() { return ::PumpOneMessage(); }

BOOL TWin::PreTranslate(MSG *msg) { return accel ? TranslateAccelerator(hWnd, accel, msg) : FALSE; }

LRESULT TWin::DefaultHandler(UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProc(hWnd, uMsg, wParam, lParam);
}

void TWin::NcDestroyCommon(bool runDefault)
{
    ::GetWindowRect(hWnd, &rect);
    // Runs while the object is still bound and hWnd still valid. The handler must not delete the
    // object, since its members are used afterwards.
    BOOL done = EvNcDestroy();
    // Needs hWnd, so it comes before the unbinding. Dialogs pass false for runDefault and skip it.
    if (runDefault && !done) DefaultHandler(WM_NCDESTROY, 0, 0);
    UnregisterWindow(this);
    hWnd = nullptr;
}

// ---------------------------------------------------------------------------
// The window decoder.

using namespace msgdecode;

LRESULT TWin::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    // handled: non-zero means done (0 or the stored result), zero means default.
    auto handled = [&](BOOL r, LRESULT result = 0) {
        // The handler's value is only a yes or no here: any non-zero value becomes 0 or the stored
        // result.
        return r ? result : DefaultHandler(uMsg, wParam, lParam);
    };
    // Here the handler's value is itself the message result. Zero cannot be returned as an answer,
    // because it means that the default should run.
    auto valueOrDefault = [&](LRESULT r) { return r ? r : DefaultHandler(uMsg, wParam, lParam); };
    LRESULT result = 0;

    if (IsMouseButton(uMsg)) return handled(EvMouseButton(uMsg, UINT(wParam), PointOf(lParam)));
    if (IsUserMessage(uMsg)) return valueOrDefault(EvUserMessage(uMsg, wParam, lParam));
    if (uMsg >= WM_CTLCOLORMSGBOX && uMsg <= WM_CTLCOLORSTATIC) {
        // The handler puts its answer in result, which is only used when it returns non-zero.
        BOOL r = EvCtlColor(uMsg, reinterpret_cast<HDC>(uintptr_t(wParam)), Hwnd(uint64_t(lParam)), &result);
        return handled(r, result);
    }
    switch (uMsg) {
    case WM_CREATE: return handled(EvCreate(lParam));
    case WM_SETFOCUS:
    case WM_KILLFOCUS: return handled(EvFocus(uMsg, Hwnd(wParam)));
    case WM_PAINT: return handled(EvPaint());
    case WM_CLOSE: return handled(EvClose());
    // No default follows, so a FALSE from the handler reaches the sender as a refusal.
    case WM_QUERYENDSESSION: return EvQueryEndSession(wParam != 0, lParam != 0);
    case WM_QUERYOPEN: return EvQueryOpen();
    case WM_ENDSESSION: return handled(EvEndSession(wParam != 0, lParam != 0));
    case WM_SETCURSOR:
        return valueOrDefault(EvSetCursor(Hwnd(wParam), LOWORD(uint64_t(lParam)), HIWORD(uint64_t(lParam))));
    case WM_GETMINMAXINFO: return handled(EvGetMinMaxInfo(Ptr<MINMAXINFO>(lParam)));
    case WM_DRAWITEM: return valueOrDefault(EvDrawItem(UINT(wParam), Ptr<DRAWITEMSTRUCT>(lParam)));
    case WM_MEASUREITEM: return valueOrDefault(EvMeasureItem(UINT(wParam), Ptr<MEASUREITEMSTRUCT>(lParam)));
    case WM_NOTIFY: return valueOrDefault(EvNotify(UINT(wParam), Ptr<NMHDR>(lParam)));
    case WM_CONTEXTMENU: return valueOrDefault(EvContextMenu(Hwnd(wParam), PointOf(lParam)));
    // The object is unbound and hWnd is null after this call, so nothing may use the handle any
    // more.
    case WM_NCDESTROY: NcDestroyCommon(true); return 0;
    case WM_NCHITTEST: {
        // The separate result lets a handler answer with a hit code of 0, which valueOrDefault
        // could not express.
        BOOL r = EvNcHitTest(PointOf(lParam), &result);
        return handled(r, result);
    }
    case WM_NCPAINT: return handled(EvNcPaint(reinterpret_cast<HRGN>(uintptr_t(wParam))));
    case WM_COMMAND: return handled(EvCommand(HIWORD(wParam), LOWORD(wParam), lParam));
    case WM_SYSCOMMAND: return handled(EvSysCommand(wParam, WordsOf(lParam)));
    case WM_TIMER: return handled(EvTimer(wParam, reinterpret_cast<TIMERPROC>(uintptr_t(lParam))));
    case WM_HSCROLL:
    case WM_VSCROLL: return handled(EvScroll(uMsg, LOWORD(wParam), HIWORD(wParam), Hwnd(uint64_t(lParam))));
    case WM_INITMENU:
    case WM_INITMENUPOPUP:
        return handled(EvInitMenu(uMsg, reinterpret_cast<HMENU>(uintptr_t(wParam)), LOWORD(uint64_t(lParam)),
                                  HIWORD(uint64_t(lParam))));
    case WM_MENUSELECT: return handled(EvMenuSelect(LOWORD(wParam), HIWORD(wParam), Ptr<QMenu>(lParam)));
    case WM_MOUSEMOVE: return handled(EvMouseMove(UINT(wParam), PointOf(lParam)));
    case WM_DROPFILES: return handled(EvDropFiles(reinterpret_cast<HDROP>(uintptr_t(wParam))));
    case WM_HOTKEY: return valueOrDefault(EvHotKey(int(wParam)));
    default: return DefaultHandler(uMsg, wParam, lParam);
    }
}

LRESULT DecodeWindowMessage(TWin *win, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    // The qualified call always runs the base decoder, even when the object's class overrides
    // HandleMessage.
    return win->TWin::HandleMessage(uMsg, wParam, lParam);
}

// ---------------------------------------------------------------------------
// Subclassed controls.

TAttachWin::TAttachWin(TWin *parent) : TWin(parent) {}

LRESULT TAttachWin::DefaultHandler(UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    // Messages that the handlers leave alone continue to the procedure the control had before
    // Attach, so it keeps its normal behaviour.
    return CallWindowProc(prevProc, hWnd, uMsg, wParam, lParam);
}

BOOL TAttachWin::Attach(HWND target)
{
    if (!target) return FALSE;
    NativeInfo *ni = NativeOf(target);
    // A plain widget has no record yet and gets one, since the previous procedure is read from it.
    if (!ni) ni = RegisterNative(target);
    // Read before binding, so that it is the procedure in effect until now.
    prevProc = ni->proc;
    BindWindow(this, target);
    // Confirms that the binding took place instead of assuming it.
    return FindWindowObject(target) == this ? TRUE : FALSE;
}

// Only the binding is dropped and the control lives on. With hWnd null, the TWin destructor does
// not destroy it either.
void TAttachWin::Detach()
{
    if (!hWnd) return;
    UnregisterWindow(this);
    hWnd = nullptr;
}

// Keys pressed in a subclassed control go through the parent's translation, so the parent's
// accelerators work there too.
BOOL TAttachCtl::PreTranslate(MSG *msg) { return parent ? parent->PreTranslate(msg) : FALSE; }

// ---------------------------------------------------------------------------
// Fonts.

namespace {
QString CjkFamily()
{
    // The search runs once and its result, even an empty one, is kept for the life of the program;
    // fonts installed later are not noticed.
    static QString family = [] {
        static const char *const kKnown[] = {
            "WenQuanYi Micro Hei", "Noto Sans CJK SC",    "Noto Sans SC",  "Source Han Sans SC",
            "WenQuanYi Zen Hei",   "Droid Sans Fallback", "AR PL UMing CN"};
        for (const char *f : kKnown) {
            if (QFontDatabase::hasFamily(f)) return QString(f);
        }
        // Takes the first family listed for Simplified Chinese when none of the preferred ones is
        // installed; an empty list falls through to an empty name.
        for (const QString &f : QFontDatabase::families(QFontDatabase::SimplifiedChinese)) return f;
        return QString();
    }();
    return family;
}

int ScreenDpi()
{
    QScreen *s = QGuiApplication::primaryScreen();
    // Adding 0.5 rounds to the nearest integer; 96 is used when there is no screen.
    return s ? int(s->logicalDotsPerInchY() + 0.5) : 96;
}
}  // namespace

int DesktopPointSize()
{
    // Returns 0 without a GUI application, whose font could not be asked for.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) return 0;
    // Rounds, so 10.5 points gives 11. A font sized in pixels reports -1 point, which ends up as
    // 0.
    return int(QGuiApplication::font().pointSizeF() + 0.5);
}

QFont LogFontToQFont(const LOGFONT &lf)
{
    QFont f;
    // The face name may fill its field without a terminator, so the copy has one more byte for it.
    char face[LF_FACESIZE + 1];
    memcpy(face, lf.lfFaceName, LF_FACESIZE);
    face[LF_FACESIZE] = 0;
    QString name = FromLocal(face);
    QStringList families;
    // The dialogs' own face stands for the desktop's font; the CJK family
    // behind it supplies what that family lacks.
    if (name == UiQ("宋体") && qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        name = QGuiApplication::font().family();
    // Order matters, since Qt tries the families in turn: the requested face comes first, and one
    // that is not installed is left out.
    if (!name.isEmpty() && QFontDatabase::hasFamily(name)) families << name;
    if (!CjkFamily().isEmpty()) families << CjkFamily();
    if (!families.isEmpty()) f.setFamilies(families);
    // The sign is dropped, so -12 and 12 both give 12 pixels; 0 keeps the default size.
    if (lf.lfHeight != 0) f.setPixelSize(lf.lfHeight < 0 ? -lf.lfHeight : lf.lfHeight);
    // A weight of 0 keeps the default. Others are limited to 1 to 1000, the range Qt accepts.
    if (lf.lfWeight > 0) f.setWeight(QFont::Weight(std::clamp(int(lf.lfWeight), 1, 1000)));
    f.setItalic(lf.lfItalic);
    f.setUnderline(lf.lfUnderline);
    f.setStrikeOut(lf.lfStrikeOut);
    return f;
}

void QFontToLogFont(const QFont &font, LOGFONT *lf)
{
    memset(lf, 0, sizeof(*lf));
    // A font sized in points has no pixel size and is converted through the screen resolution: 9
    // points at 96 dpi gives 9 * 96 / 72 = 12 pixels.
    int px = font.pixelSize() > 0 ? font.pixelSize() : int(font.pointSizeF() * ScreenDpi() / 72.0 + 0.5);
    // Win32 uses a negative height for the character size without internal leading.
    lf->lfHeight = -px;
    lf->lfWeight = font.weight();
    lf->lfItalic = font.italic();
    lf->lfUnderline = font.underline();
    lf->lfStrikeOut = font.strikeOut();
    lf->lfCharSet = GB2312_CHARSET;
    CopyLocal(font.family(), lf->lfFaceName, LF_FACESIZE);
}

HFONT CreateFontIndirect(const LOGFONT *lf)
{
    if (!lf) return nullptr;
    // Stores the LOGFONT beside the QFont, so GetFontLogFont returns exactly what was asked for
    // and not a conversion back. The caller owns the handle and releases it with DeleteObject.
    return new TFont{LogFontToQFont(*lf), *lf};
}

BOOL DeleteObject(HFONT font)
{
    if (!font) return FALSE;
    // References obtained from FontOf for this handle become invalid here.
    delete font;
    return TRUE;
}

BOOL GetFontLogFont(HFONT font, LOGFONT *lf)
{
    if (!font || !lf) return FALSE;
    *lf = font->lf;
    return TRUE;
}

const QFont &FontOf(HFONT font)
{
    // A null handle gives one shared default font that lives until the program ends, so callers
    // need no null test.
    static const QFont fallback;
    return font ? font->font : fallback;
}
