// SPDX-License-Identifier: GPL-3.0-or-later
// The application object, the message loop and the window table that binds
// native windows (QWidgets) to their framework objects, plus the process-wide
// window calls that work on handles. Everything here belongs to the main
// thread except PostMessage, which any thread may call.
#pragma once
#include <functional>

#include "framework/winmsg.h"

class TWin;
class QMessageBox;

class TApp {
public:
    TApp(HINSTANCE instance, const char *cmdLine, int cmdShow);
    virtual ~TApp();
    TApp(const TApp &) = delete;
    TApp &operator=(const TApp &) = delete;

    virtual BOOL RegisterDefaultClass();
    virtual void CreateMainWindow() = 0;
    // Runs the loop until PostQuitMessage; returns its exit code.
    virtual int Run();

protected:
    HINSTANCE ctl3dLibrary = nullptr;  // never loaded on this platform
    const char *cmdLine;
    int cmdShow;
    TWin *mainWnd = nullptr;
};

extern HINSTANCE appInstance;

// Window table (main thread).
void RegisterWindow(TWin *win);
void UnregisterWindow(TWin *win);
TWin *FindWindowObject(HWND hwnd);
void SetPendingWindow(TWin *win);
void BindWindow(TWin *win, HWND hwnd);
// Table access for diagnostics and tests: count and entry i in insertion order.
int WindowTableCount();
TWin *WindowTableAt(int i);
int WindowTableCapacity();
// Key pre-translation: walks from msg.hwnd up the parents to the first
// window with an object and returns its PreTranslate result.
BOOL PreTranslate(MSG *msg);
// The one window procedure: the bound object's HandleMessage, binding the
// pending object on a window's first message, else DefWindowProc.
LRESULT FrameworkWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Default processing: a control's own procedure for template controls,
// else the basic window behaviour (WM_CLOSE destroys, texts are the title).
LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Messages. PostMessage is thread-safe: the message is queued for the main
// thread and dropped when the window is gone by the time it is delivered
// (FALSE at once when the window is already gone). A null hwnd posts a
// message to the thread that no window receives.
BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Handles the message at once (main thread only); 0 for a dead window.
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
// Registered messages live in 0xC000..0xFFFF; the same name gives the same number.
UINT RegisterWindowMessage(const char *name);

// Timers: WM_TIMER with the id, posted to the window (one pending per timer).
// Setting an existing id again restarts it. Timers die with their window.
uintptr_t SetTimer(HWND hwnd, uintptr_t id, UINT elapseMs, TIMERPROC proc = nullptr);
BOOL KillTimer(HWND hwnd, uintptr_t id);

// Nested loops. PumpOneMessage handles what is pending right now and tells
// whether there was anything; WaitPumping is TWin's.
BOOL PumpOneMessage();
// True once PostQuitMessage ran (nested loops end on it).
bool QuitRequested();
// Test hook: forgets a quit request so later loops run again.
void ClearQuitForTest();

// Native windows.
BOOL IsWindow(HWND hwnd);
BOOL DestroyWindow(HWND hwnd);
BOOL ShowWindow(HWND hwnd, int showMode);
BOOL UpdateWindow(HWND hwnd);
BOOL IsWindowVisible(HWND hwnd);
BOOL IsWindowEnabled(HWND hwnd);
BOOL IsIconic(HWND hwnd);
BOOL IsZoomed(HWND hwnd);
BOOL EnableWindow(HWND hwnd, BOOL enable);
HWND GetParent(HWND hwnd);
HWND GetDlgItem(HWND dlg, int id);
int GetDlgCtrlID(HWND hwnd);
UINT GetDlgItemText(HWND dlg, int id, char *buf, int size);
BOOL SetDlgItemText(HWND dlg, int id, const char *text);
LRESULT SendDlgItemMessage(HWND dlg, int id, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL CheckDlgButton(HWND dlg, int id, UINT check);
UINT IsDlgButtonChecked(HWND dlg, int id);
UINT GetDlgItemInt(HWND dlg, int id, BOOL *translated, BOOL isSigned);
BOOL SetDlgItemInt(HWND dlg, int id, UINT value, BOOL isSigned);
BOOL GetWindowRect(HWND hwnd, RECT *rect);  // screen coordinates, frame included
BOOL GetClientRect(HWND hwnd, RECT *rect);  // (0, 0, width, height)
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
BOOL ScreenToClient(HWND hwnd, POINT *pt);
BOOL ClientToScreen(HWND hwnd, POINT *pt);
// Asks the window for WM_GETMINMAXINFO again and applies the track sizes,
// for a window whose limits changed while it is on screen (they are applied
// by themselves only when it is shown). A window below the new minimum grows.
BOOL UpdateMinMaxInfo(HWND hwnd);
// Texts are code-page bytes; GetWindowText returns the bytes stored.
BOOL SetWindowText(HWND hwnd, const char *text);
int GetWindowText(HWND hwnd, char *buf, int size);
int GetWindowTextLength(HWND hwnd);
HWND SetFocus(HWND hwnd);
HWND GetFocus();
HWND GetActiveWindow();
HWND SetActiveWindow(HWND hwnd);
HWND GetForegroundWindow();
BOOL SetForegroundWindow(HWND hwnd);
// Raises and activates hwnd even when another application is in front.
BOOL ForceForegroundWindow(HWND hwnd);
BOOL BringWindowToTop(HWND hwnd);
// Shows a top-level window without activating it, stacked just below the
// active window, which keeps the focus.
BOOL ShowBehindActive(HWND hwnd);
LONG GetWindowLong(HWND hwnd, int index);
LONG SetWindowLong(HWND hwnd, int index, LONG value);
WORD GetWindowWord(HWND hwnd, int index);
WORD SetWindowWord(HWND hwnd, int index, WORD value);
// Pointer-sized variants (GWL_USERDATA, GWL_WNDPROC, DWL_MSGRESULT).
intptr_t GetWindowLongPtr(HWND hwnd, int index);
intptr_t SetWindowLongPtr(HWND hwnd, int index, intptr_t value);
// Window icon (WM_SETICON equivalent).
void SetWindowIcon(HWND hwnd, HICON icon);
// Drops of local files arrive as WM_DROPFILES once accepted.
void DragAcceptFiles(HWND hwnd, BOOL accept);
UINT DragQueryFile(HDROP drop, UINT index, char *buf, UINT size);  // 0xFFFFFFFF: count
BOOL DragQueryPoint(HDROP drop, POINT *pt);
void DragFinish(HDROP drop);
// Mouse capture and cursor.
HWND SetCapture(HWND hwnd);
BOOL ReleaseCapture();
HWND GetCapture();
HCURSOR LoadCursor(HINSTANCE, int id);
// Applies to the window whose WM_SETCURSOR is being handled (or the capture).
HCURSOR SetCursor(HCURSOR cursor);
BOOL GetCursorPos(POINT *pt);
// Key and button state the framework tracks (high bit set while down).
short GetKeyState(int vk);
// True while the user types: the keyboard focus is in an editable text field
// of one of our windows and a key went down there within the last msec.
BOOL IsUserTyping(int msec = 2000);
short GetAsyncKeyState(int vk);
// Usable area of the primary screen.
BOOL GetWorkArea(RECT *rect);
enum : int {
    SM_CXSCREEN = 0,
    SM_CYSCREEN = 1,
    SM_CXFULLSCREEN = 16,
    SM_CYFULLSCREEN = 17
};
int GetSystemMetrics(int index);
void MessageBeep(UINT type);

// Accelerator tables: registered once by id, loaded by id.
struct TAccel {
    uint8_t fVirt;
    WORD key;
    WORD cmd;
};
struct TAccelTable {
    int id;
    const TAccel *entries;
    int count;
};
void RegisterAccelTable(const TAccelTable *table);
HACCEL LoadAccelerators(HINSTANCE, int id);
// Sends WM_COMMAND (id, 1) to hwnd when msg is a key of the table.
int TranslateAccelerator(HWND hwnd, HACCEL accel, const MSG *msg);

// Message boxes on screen: installs the Qt presenter of desktop/msgbox (TApp
// does it; calling it again does no harm). A box asked for on a worker
// thread is shown by the main thread while the worker waits. Under the
// offscreen platform the caption and text go to standard error and the
// dismiss answer is returned, unless a test runs the box itself:
// fn gets the prepared QMessageBox on the main thread and returns the
// QMessageBox::StandardButton it "clicked" (empty fn removes the hook).
void InstallMsgBoxPresenter();
void SetMsgBoxExecForTest(std::function<int(QMessageBox &)> fn);
