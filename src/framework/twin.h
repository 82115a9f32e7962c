// SPDX-License-Identifier: GPL-3.0-or-later
// Window objects: one virtual handler per message kind, decoded by
// HandleMessage. A derived class overrides the handlers it needs; the
// defaults leave the message to default processing. Texts are code-page
// (GB18030) bytes; conversion to the widgets' QString happens inside.
#pragma once
#include "framework/tapp.h"

class QFont;

class TWin {
public:
    explicit TWin(TWin *parent = nullptr);
    virtual ~TWin();
    TWin(const TWin &) = delete;
    TWin &operator=(const TWin &) = delete;

    virtual BOOL Show(int mode = SW_SHOWDEFAULT);
    // An absent class name is the default class; the rect fields give the
    // position and size (CW_USEDEFAULT leaves them to the platform).
    virtual BOOL Create(const char *className = nullptr, const char *title = "",
                        DWORD style = WS_OVERLAPPEDWINDOW, DWORD exStyle = 0, HMENU menu = nullptr);
    virtual void Destroy();

    virtual BOOL EvCommand(WORD notifyCode, WORD id, LPARAM hwndCtl);
    virtual BOOL EvSysCommand(WPARAM cmd, POINT pos);
    virtual BOOL EvCreate(LPARAM param);
    virtual BOOL EvClose();
    virtual BOOL EvNcDestroy();
    virtual BOOL EvQueryEndSession(BOOL sessionEnding, BOOL logOff);
    virtual BOOL EvEndSession(BOOL sessionEnding, BOOL logOff);
    virtual BOOL EvQueryOpen();
    virtual BOOL EvPaint();
    virtual BOOL EvNcPaint(HRGN region);
    virtual BOOL EvSize(UINT fwSizeType, WORD width, WORD height);
    virtual BOOL EvGetMinMaxInfo(MINMAXINFO *info);
    virtual BOOL EvTimer(WPARAM timerId, TIMERPROC proc);
    virtual BOOL EvSetCursor(HWND cursorWnd, WORD hitTest, WORD mouseMsg);
    virtual BOOL EvMouseMove(UINT fwKeys, POINT pos);
    virtual BOOL EvNcHitTest(POINT pos, LRESULT *result);
    virtual BOOL EvMeasureItem(UINT ctlId, MEASUREITEMSTRUCT *item);
    virtual BOOL EvDrawItem(UINT ctlId, DRAWITEMSTRUCT *item);
    virtual BOOL EvMenuSelect(UINT item, UINT flags, HMENU menu);
    virtual BOOL EvDropFiles(HDROP drop);
    virtual BOOL EvNotify(UINT idCtrl, NMHDR *hdr);
    virtual BOOL EvContextMenu(HWND childWnd, POINT pos);
    virtual BOOL EvHotKey(int hotKey);
    virtual BOOL EvScroll(UINT uMsg, int code, int pos, HWND scrollBar);
    virtual BOOL EvMouseButton(UINT uMsg, UINT fwKeys, POINT pos);
    virtual BOOL EvInitMenu(UINT uMsg, HMENU menu, UINT lo, UINT hi);
    virtual BOOL EvCtlColor(UINT uMsg, HDC dc, HWND ctl, LRESULT *result);
    virtual BOOL EvFocus(UINT uMsg, HWND focusWnd);
    virtual BOOL EvUserMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);

    virtual UINT GetDlgItemText(int ctlId, char *buf, int size);
    virtual BOOL SetDlgItemText(int ctlId, const char *text);
    virtual HWND GetDlgItem(int ctlId);
    virtual int MessageBox(const char *text, const char *caption = "", UINT type = MB_OK);
    virtual BOOL BringWindowToTop();
    virtual BOOL SetForegroundWindow();
    virtual BOOL ForceForegroundWindow();
    virtual BOOL PostMessage(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);
    virtual LRESULT SendMessage(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);
    virtual LRESULT SendDlgItemMessage(int ctlId, UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);
    virtual BOOL GetWindowRect(RECT *rc);
    virtual HWND SetActiveWindow();
    virtual BOOL SetWindowText(const char *text);
    virtual LONG SetWindowLong(int index, LONG value);
    virtual WORD SetWindowWord(int index, WORD value);
    virtual LONG GetWindowLong(int index);
    virtual WORD GetWindowWord(int index);
    virtual BOOL MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE);
    // Waits ms milliseconds while every window keeps handling its messages.
    virtual BOOL WaitPumping(UINT ms);
    virtual BOOL PumpOneMessage();
    virtual BOOL PreTranslate(MSG *msg);
    virtual LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);
    virtual LRESULT DefaultHandler(UINT uMsg, WPARAM wParam, LPARAM lParam);

    // Convenience by control id (not virtual: built on the calls above).
    BOOL CheckDlgButton(int ctlId, UINT check);
    UINT IsDlgButtonChecked(int ctlId);
    UINT GetDlgItemInt(int ctlId, BOOL *translated = nullptr, BOOL isSigned = TRUE);
    BOOL SetDlgItemInt(int ctlId, UINT value, BOOL isSigned = TRUE);
    BOOL EnableDlgItem(int ctlId, BOOL enable);
    BOOL ShowDlgItem(int ctlId, int mode);
    BOOL SetTimer(uintptr_t id, UINT ms) { return ::SetTimer(hWnd, id, ms) != 0; }
    BOOL KillTimer(uintptr_t id) { return ::KillTimer(hWnd, id); }
    HWND Handle() const { return hWnd; }
    bool IsWaiting() const { return waiting; }

    // Last screen rectangle after WM_NCDESTROY; the creation rectangle before.
    RECT rect;

protected:
    friend void BindWindow(TWin *, HWND);
    friend void UnregisterWindow(TWin *);

    HACCEL accel = nullptr;
    TWin *parent;
    BOOL waiting = FALSE;
    HWND hWnd = nullptr;

    // WM_NCDESTROY processing shared by both decoders.
    void NcDestroyCommon(bool runDefault);
};

// TWin's decoder applied to one message (used by HandleMessage overrides
// that want to add cases and fall back to it).
LRESULT DecodeWindowMessage(TWin *win, UINT uMsg, WPARAM wParam, LPARAM lParam);

// Subclassing: the object takes the control's messages first; DefaultHandler
// hands them to the control's own procedure.
class TAttachWin : public TWin {
public:
    explicit TAttachWin(TWin *parent = nullptr);
    LRESULT DefaultHandler(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    virtual BOOL Attach(HWND target);
    // Gives the control back its own procedure and unbinds the object.
    void Detach();

protected:
    WNDPROC prevProc = nullptr;
};

// A subclassed control inside a dialog: keys typed into it still drive the
// dialog (accelerators, Tab, Enter, Esc).
class TAttachCtl : public TAttachWin {
public:
    explicit TAttachCtl(TWin *parent = nullptr) : TAttachWin(parent) {}
    BOOL PreTranslate(MSG *msg) override;
};

// Fonts. A LOGFONT maps to a QFont: negative lfHeight is the pixel size
// (positive: cell height, taken as pixel size too), lfWeight the CSS weight,
// italic, underline, strike-out and the face name (code-page bytes). The
// face "宋体" and other absent CJK faces fall back to an installed CJK font.
// "宋体", the dialogs' face, is the desktop's default family.
QFont LogFontToQFont(const LOGFONT &lf);
// The desktop's font size in points (0 without a GUI application).
int DesktopPointSize();
void QFontToLogFont(const QFont &font, LOGFONT *lf);
HFONT CreateFontIndirect(const LOGFONT *lf);
BOOL DeleteObject(HFONT font);
// Fills lf from a font handle (GetObject on a font).
BOOL GetFontLogFont(HFONT font, LOGFONT *lf);
const QFont &FontOf(HFONT font);
