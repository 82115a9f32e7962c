// SPDX-License-Identifier: GPL-3.0-or-later
// Dialogs: creation from a template (modeless or modal), the dialog decoder
// with its result rules, ending, and keyboard navigation.
#include "framework/tdlg.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <cstdlib>
#include <cstring>

#include "framework/fwinternal.h"
#include "framework/msgdecode.h"
#include "desktop/modal.h"

// Builds dialog windows from templates, runs them modeless or in a nested modal loop, and decodes
// their messages into the Ev handlers. Both creation paths register the object as pending;
// DlgRunner::Create then sends WM_SETFONT, after which hWnd must name the new widget before the
// controls are built and WM_INITDIALOG runs. RunModal and EndDialogNow share the modal state:
// ending stops the loop, endCode carries the result and loopFrame lets the ending call reach the
// running loop. IsDialogMessage turns Esc and Enter into WM_COMMAND, which EvCommand by default
// turns into EndDialog.
TDlg::TDlg(UINT resId, TWin *parent) : TWin(parent), resId(resId) {}

TDlg::TDlg(const char *name, TWin *parent) : TWin(parent), resId(0)
{
    // The object keeps its own copy, which the destructor releases with free(); a null name leaves
    // resName null.
    if (name) resName = strdup(name);
}

TDlg::~TDlg()
{
    // For a modal dialog this only hides the window and stops the loop, so the next line still has
    // a window to destroy. A modeless one is destroyed here.
    if (hWnd) EndDialogNow(0);
    if (hWnd && IsWindow(hWnd)) ::DestroyWindow(hWnd);  // a modal window whose object goes
    free(resName);
}

const DlgTemplate *TDlg::Template() const
{
    // A resId of 0 means that the dialog is identified by name.
    return resId ? FindDlgTemplate(int(resId)) : FindDlgTemplate(resName);
}

// ---------------------------------------------------------------------------
// Creation.

struct DlgRunner {
    // Makes the dialog window of dlg from tmpl: WM_SETFONT binds the object,
    // then the controls are built and WM_INITDIALOG runs. False on failure.
    static bool Create(TDlg *dlg, const DlgTemplate &tmpl);
    static void Place(HWND w, HWND owner, const DlgTemplate &tmpl, const NativeInfo &ni);
    static void FocusFirst(HWND w);
};

// DS_CENTER centres the window in the work area: with an area from 0 to 1920 and a width of 400, x
// becomes 760. Otherwise the template position, in dialog units, is converted to pixels and
// counted from the owner's top left corner, or from the screen origin without an owner.
void DlgRunner::Place(HWND w, HWND owner, const DlgTemplate &tmpl, const NativeInfo &ni)
{
    DialogUnits du{ni.baseX, ni.baseY};
    if (tmpl.style & DS_CENTER) {
        RECT area;
        // If the work area is unknown the window stays where it is; the template position is not
        // used as a substitute.
        if (GetWorkArea(&area)) {
            w->move(area.left + (area.right - area.left - w->width()) / 2,
                    area.top + (area.bottom - area.top - w->height()) / 2);
        }
        return;
    }
    QPoint origin = owner ? owner->mapToGlobal(QPoint(0, 0)) : QPoint(0, 0);
    w->move(origin + QPoint(du.X(tmpl.rect.x), du.Y(tmpl.rect.y)));
}

void DlgRunner::FocusFirst(HWND w)
{
    for (QObject *o : w->children()) {
        auto *c = qobject_cast<QWidget *>(o);
        // Tests isHidden rather than isVisible, because children of a dialog that is not shown yet
        // are not visible either.
        if (c && !c->isWindow() && NativeOf(c) && c->isEnabled() && !c->isHidden() &&
            (c->focusPolicy() & Qt::TabFocus)) {
            c->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

bool DlgRunner::Create(TDlg *dlg, const DlgTemplate &tmpl)
{
    HWND owner = dlg->parent ? dlg->parent->Handle() : nullptr;
    // A template style of 0 gets a caption and a system menu.
    auto *w = new QWidget(
        owner, WindowFlagsFor(tmpl.style ? tmpl.style : WS_CAPTION | WS_SYSMENU, 0, owner != nullptr));
    NativeInfo *ni = RegisterNative(w);
    ni->isDialog = true;
    // The window is not shown yet, so the stored style must not claim WS_VISIBLE; CreateModeless
    // reads that bit from the template.
    ni->style = tmpl.style & ~DWORD(WS_VISIBLE);
    ni->className = "#32770";
    ni->resizable = (tmpl.style & WS_THICKFRAME) != 0;
    LOGFONT lf = TemplateLogFont(tmpl);
    ni->ownedFont = CreateFontIndirect(&lf);
    FrameworkWndProc(w, WM_SETFONT, WPARAM(reinterpret_cast<uintptr_t>(ni->ownedFont)), 0);
    // The object was not bound to this widget, so no handler would ever see its messages.
    if (dlg->hWnd != w) {
        ::DestroyWindow(w);
        return false;
    }
    if (!BuildDialog(w, tmpl)) {
        ::DestroyWindow(w);
        return false;
    }
    // Centring needs the widget's size, so this comes after BuildDialog.
    Place(w, owner, tmpl, *NativeOf(w));
    // A zero result from WM_INITDIALOG leaves the focus as the handler set it. The handler may
    // also have closed the dialog, hence the IsWindow test; Create still returns true then, and
    // callers must look at hWnd.
    LRESULT focus = FrameworkWndProc(w, WM_INITDIALOG, 0, 0);
    if (focus && IsWindow(w)) FocusFirst(w);
    return true;
}

BOOL TDlg::CreateModeless(HINSTANCE)
{
    const DlgTemplate *tmpl = Template();
    if (!tmpl) return FALSE;
    SetPendingWindow(this);
    modal = FALSE;
    if (!DlgRunner::Create(this, *tmpl)) {
        // Takes back the pending registration, so that a later window is not bound to this object.
        UnregisterWindow(this);
        return FALSE;
    }
    if (hWnd && (tmpl->style & WS_VISIBLE)) ::ShowWindow(hWnd, SW_SHOW);
    // A dialog that destroys itself during WM_INITDIALOG is reported as FALSE.
    return hWnd ? TRUE : FALSE;
}

int TDlg::RunModal()
{
    const DlgTemplate *tmpl = Template();
    if (!tmpl) return -1;
    // The session is ending: no new dialog, and an open one is ended as a
    // dismissal (0 is no button's id) so that the shut-down runs from the
    // outermost loop.
    if (NestedLoopsEnded()) return 0;
    NestedLoopScope endable([this] { EndDialogNow(0); });
    SetPendingWindow(this);
    // This state must be set before Create: WM_INITDIALOG may already end the dialog, and
    // EndDialogNow then has to record a result instead of destroying the window. Resetting ending
    // afterwards would lose that request.
    modal = TRUE;
    ending = false;
    endCode = 0;
    if (!DlgRunner::Create(this, *tmpl)) {
        UnregisterWindow(this);
        modal = FALSE;
        return -1;
    }
    // hWnd is cleared when the window goes, so the loop tests this copy.
    HWND w = hWnd;
    // A dialog ended during WM_INITDIALOG is never shown and its loop never starts; its endCode is
    // returned directly.
    if (!ending && IsWindow(w)) {
        // Qt applies modality when a window is shown, so it is set first.
        w->setWindowModality(parent && parent->Handle() ? Qt::WindowModal : Qt::NonModal);
        ::ShowWindow(w, SW_SHOW);
        NoteNestedLoop(w);
    }
    while (!ending && IsWindow(w) && !QuitRequested()) {
        LoopFrame frame;
        frame.dialog = w;
        // Set only while RunLoop is active, so EndDialogNow cannot reach a frame that has left
        // scope.
        loopFrame = &frame;
        RunLoop(frame);
        loopFrame = nullptr;
    }
    if (IsWindow(w)) ::DestroyWindow(w);
    modal = FALSE;
    // Still 0 when the loop stopped because of a quit or because the window was destroyed without
    // EndDialog.
    return endCode;
}

// Returns 0 when there is no window. A modal window is only hidden, because RunModal destroys it
// after its loop has returned; for a modeless dialog the result is dropped.
int TDlg::EndDialogNow(int result)
{
    if (!hWnd || !IsWindow(hWnd)) return 0;
    if (modal) {
        endCode = result;
        ending = true;
        hWnd->hide();
        if (loopFrame) EndLoop(*loopFrame);
        return TRUE;
    }
    ::DestroyWindow(hWnd);
    return TRUE;
}

int TDlg::EndDialog(int result) { return EndDialogNow(result); }

// Goes through the virtual EndDialog, so an override also sees this way of closing.
void TDlg::Destroy() { EndDialog(0); }

// Ignores the notification code; the id alone decides.
BOOL TDlg::EvCommand(WORD, WORD id, LPARAM)
{
    switch (id) {
    case IDOK:
    case IDYES: EndDialog(TRUE); return TRUE;
    case IDCANCEL:
    case IDNO: EndDialog(FALSE); return TRUE;
    default: return FALSE;
    }
}

// TRUE makes DlgRunner::Create put the focus on the first suitable control.
BOOL TDlg::EvCreate(LPARAM) { return TRUE; }

BOOL TDlg::PreTranslate(MSG *msg)
{
    if (accel && TranslateAccelerator(hWnd, accel, msg)) return TRUE;
    if (modal) return FALSE;
    return IsDialogMessage(hWnd, msg);
}

// ---------------------------------------------------------------------------
// The dialog decoder.

using namespace msgdecode;

// Unlike the window decoder, this never calls DefaultHandler. For many messages the handler's
// answer is discarded and FALSE returned, so an override cannot rely on its return value there.
LRESULT TDlg::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    if (IsMouseButton(uMsg)) {
        EvMouseButton(uMsg, UINT(wParam), PointOf(lParam));
        return FALSE;
    }
    if (IsUserMessage(uMsg)) return EvUserMessage(uMsg, wParam, lParam);
    if (uMsg >= WM_CTLCOLORMSGBOX && uMsg <= WM_CTLCOLORSTATIC) {
        return EvCtlColor(uMsg, reinterpret_cast<HDC>(uintptr_t(wParam)), Hwnd(uint64_t(lParam)), &result)
            ? result
            : FALSE;
    }
    switch (uMsg) {
    case WM_INITDIALOG: return EvCreate(lParam);
    case WM_SIZE: EvSize(UINT(wParam), LOWORD(uint64_t(lParam)), HIWORD(uint64_t(lParam))); return FALSE;
    case WM_SETFOCUS:
    case WM_KILLFOCUS: EvFocus(uMsg, Hwnd(wParam)); return FALSE;
    case WM_PAINT: EvPaint(); return FALSE;
    case WM_CLOSE: EvClose(); return FALSE;
    // The answer is inverted here: a handler returning TRUE yields FALSE.
    case WM_QUERYENDSESSION: return EvQueryEndSession(wParam != 0, lParam != 0) ? FALSE : TRUE;
    case WM_QUERYOPEN: return EvQueryOpen();
    case WM_ENDSESSION: EvEndSession(wParam != 0, lParam != 0); return FALSE;
    case WM_SETCURSOR: return EvSetCursor(Hwnd(wParam), LOWORD(uint64_t(lParam)), HIWORD(uint64_t(lParam)));
    case WM_GETMINMAXINFO: EvGetMinMaxInfo(Ptr<MINMAXINFO>(lParam)); return FALSE;
    case WM_DRAWITEM: return EvDrawItem(UINT(wParam), Ptr<DRAWITEMSTRUCT>(lParam));
    case WM_MEASUREITEM: return EvMeasureItem(UINT(wParam), Ptr<MEASUREITEMSTRUCT>(lParam));
    case WM_NOTIFY: return EvNotify(UINT(wParam), Ptr<NMHDR>(lParam));
    case WM_CONTEXTMENU: return EvContextMenu(Hwnd(wParam), PointOf(lParam));
    case WM_NCDESTROY: NcDestroyCommon(false); return FALSE;
    case WM_NCHITTEST: return EvNcHitTest(PointOf(lParam), &result) ? result : FALSE;
    case WM_NCPAINT: EvNcPaint(reinterpret_cast<HRGN>(uintptr_t(wParam))); return FALSE;
    case WM_COMMAND: EvCommand(HIWORD(wParam), LOWORD(wParam), lParam); return FALSE;
    case WM_SYSCOMMAND: EvSysCommand(wParam, WordsOf(lParam)); return FALSE;
    case WM_TIMER: EvTimer(wParam, reinterpret_cast<TIMERPROC>(uintptr_t(lParam))); return FALSE;
    case WM_HSCROLL:
    case WM_VSCROLL: EvScroll(uMsg, LOWORD(wParam), HIWORD(wParam), Hwnd(uint64_t(lParam))); return FALSE;
    case WM_INITMENU:
    case WM_INITMENUPOPUP:
        EvInitMenu(uMsg, reinterpret_cast<HMENU>(uintptr_t(wParam)), LOWORD(uint64_t(lParam)),
                   HIWORD(uint64_t(lParam)));
        return FALSE;
    case WM_MENUSELECT: EvMenuSelect(LOWORD(wParam), HIWORD(wParam), Ptr<QMenu>(lParam)); return FALSE;
    case WM_MOUSEMOVE: return EvMouseMove(UINT(wParam), PointOf(lParam));
    case WM_DROPFILES: EvDropFiles(reinterpret_cast<HDROP>(uintptr_t(wParam))); return FALSE;
    case WM_HOTKEY: return EvHotKey(int(wParam));
    default: return FALSE;
    }
}

LRESULT DecodeDialogMessage(TDlg *dlg, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    // The qualified call bypasses virtual dispatch, so an override of HandleMessage can use this
    // without calling itself.
    return dlg->TDlg::HandleMessage(uMsg, wParam, lParam);
}

// ---------------------------------------------------------------------------
// Keyboard navigation.

namespace {
// The control of dlg that w belongs to (w may be a part inside it).
HWND ControlOf(HWND dlg, HWND w)
{
    // Climbs until it meets a registered direct child of dlg. The dialog itself and windows
    // outside it give null.
    for (; w && w != dlg; w = w->parentWidget()) {
        if (w->parentWidget() == dlg && NativeOf(w)) return w;
    }
    return nullptr;
}

HWND DefaultButton(HWND dlg)
{
    for (QObject *o : dlg->children()) {
        auto *c = qobject_cast<QWidget *>(o);
        if (c && ControlKindOf(c) == CTL_DEFBUTTON) return c;
    }
    return nullptr;
}

bool WantsReturn(HWND ctl)
{
    NativeInfo *ni = NativeOf(ctl);
    return ni && ni->kind == CTL_EDIT && (ni->style & ES_MULTILINE) && (ni->style & ES_WANTRETURN);
}

BOOL SendButtonCommand(HWND dlg, int id, HWND button)
{
    if (button && !IsWindowEnabled(button)) return TRUE;  // a disabled button swallows the key
    // A null button still sends the command, so Esc works in a dialog without a cancel button.
    SendMessage(dlg, WM_COMMAND, MAKEWPARAM(unsigned(id), BN_CLICKED), LPARAM(intptr_t(button)));
    return TRUE;
}
}  // namespace

BOOL IsDialogMessage(HWND dlg, MSG *msg)
{
    if (!IsWindow(dlg) || !msg || msg->message != WM_KEYDOWN) return FALSE;
    // A negative key state means the key is down; combinations with Ctrl or Alt are left to
    // others.
    if (GetKeyState(VK_CONTROL) < 0 || GetKeyState(VK_MENU) < 0) return FALSE;
    HWND ctl = ControlOf(dlg, msg->hwnd);
    if (msg->hwnd != dlg && !ctl) return FALSE;  // a key of another window
    switch (msg->wParam) {
    case VK_ESCAPE: return SendButtonCommand(dlg, IDCANCEL, GetDlgItem(dlg, IDCANCEL));
    case VK_RETURN: {
        // Leaves the key to the edit control, which takes it as a line break.
        if (ctl && WantsReturn(ctl)) return FALSE;
        int kind = ctl ? ControlKindOf(ctl) : -1;
        // A focused button takes Enter ahead of the default button.
        if (kind == CTL_BUTTON || kind == CTL_DEFBUTTON)
            return SendButtonCommand(dlg, GetDlgCtrlID(ctl), ctl);
        HWND def = DefaultButton(dlg);
        return SendButtonCommand(dlg, def ? GetDlgCtrlID(def) : IDOK, def ? def : GetDlgItem(dlg, IDOK));
    }
    default: return FALSE;
    }
}
