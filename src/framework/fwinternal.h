// SPDX-License-Identifier: GPL-3.0-or-later
// Framework internals shared by its units (not for window code): the record
// kept per native window, the Qt-dispatch context that tells whether default
// processing was asked for, and the loop stack.
#pragma once
#include <QFont>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "framework/winmsg.h"

class QEventLoop;
class QObject;
class QEvent;
class TWin;
class TDlg;

// A font handle: the QFont and the record it was made from.
struct TFont {
    QFont font;
    LOGFONT lf;
};

// One record per native window the framework knows (windows it created,
// template controls, widgets it was asked to attach to).
struct NativeInfo {
    uint64_t serial = 0;
    int id = 0;
    int kind = -1;  // CtlKind for template controls, -1 otherwise
    DWORD style = 0;
    DWORD exStyle = 0;
    intptr_t userData = 0;
    intptr_t msgResult = 0;
    WNDPROC proc = nullptr;  // the control's own procedure
    HFONT font = nullptr;  // last WM_SETFONT
    TFont *ownedFont = nullptr;  // a dialog's template font
    int baseX = 0, baseY = 0;  // dialog units of a dialog
    bool resizable = true;
    bool isDialog = false;
    QString rawText;  // texts with '&' and "\r\n" as set
    std::string className;
};

// Registers w (main thread); forgotten automatically when the widget dies.
NativeInfo *RegisterNative(QWidget *w, int id = 0, int kind = -1, WNDPROC proc = nullptr);
NativeInfo *NativeOf(const QWidget *w);
// Any thread: the serial of a live window, 0 when unknown.
uint64_t NativeSerial(const QWidget *w);
void ForgetNative(QWidget *w);

// The framework's main-thread objects exist (idempotent; any thread).
void EnsureFramework();
bool OnMainThread();

// Dispatches a message that stands for a Qt event; *defaulted tells whether
// default processing was asked for (the event then goes on to Qt).
LRESULT DispatchFromQt(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool *defaulted);
// Called first by every default procedure: true (and the request recorded)
// when this is the message of the Qt event being dispatched.
bool ConsumeQtDefault(HWND hwnd, UINT msg);
bool InQtDispatchOf(HWND hwnd, UINT msg);

// Nested loops: each frame can be ended by EndLoop, and all end on quit.
struct LoopFrame {
    QEventLoop *loop = nullptr;
    HWND waitHwnd = nullptr;  // set for WaitPumping
    HWND dialog = nullptr;  // set for a modal dialog's loop
    bool ended = false;
};
void RunLoop(LoopFrame &frame);
void EndLoop(LoopFrame &frame);
LoopFrame *InnermostLoop();

void KillWindowTimers(HWND hwnd);
// Ends the loops that wait on a window that is going away.
void EndLoopsOf(HWND hwnd);
// Qt window flags for a window or dialog style.
Qt::WindowFlags WindowFlagsFor(DWORD style, DWORD exStyle, bool dialog);
// The window whose WM_SETCURSOR is being handled (SetCursor applies to it).
void SetCursorTarget(HWND hwnd);

// Event translation for bound widgets (evmap.cpp).
void InstallEventMapping(QWidget *w);
void RemoveEventMapping(QWidget *w);
void InstallKeyFilter();
void TrackKeyState(UINT vk, bool down);
void TrackModifiers(int qtModifiers);

// Qt key code to virtual key (0 when none).
UINT VirtualKeyOf(int qtKey);

// Helpers for text at the edges.
QString FromLocal(const char *text);
std::string ToLocalString(const QString &s);
// Copies s (as code-page bytes) into buf of size bytes, terminated; returns bytes copied.
int CopyLocal(const QString &s, char *buf, int size);

// Drop objects.
struct TDropFiles {
    std::vector<std::string> paths;  // code-page bytes
    POINT pt{0, 0};
    bool inDispatch = false;
    bool finished = false;
};

TDlg *AsDialog(TWin *win);
// The default processing of a dialog when its procedure returned FALSE.
LRESULT DialogDefault(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Sends WM_GETMINMAXINFO and applies the track sizes to the widget.
void ApplyMinMaxInfo(HWND hwnd);
