// SPDX-License-Identifier: GPL-3.0-or-later
// Message boxes. Texts are in the program's code page. Without a GUI the box
// goes to standard error; the framework installs the Qt presenter; tests
// install a handler that records and answers.
#pragma once
#include <functional>
#include <string>

class QWidget;

enum : unsigned {
    MB_OK = 0x0,
    MB_OKCANCEL = 0x1,
    MB_ABORTRETRYIGNORE = 0x2,
    MB_YESNOCANCEL = 0x3,
    MB_YESNO = 0x4,
    MB_RETRYCANCEL = 0x5,
    MB_TYPEMASK = 0xF,
    MB_ICONHAND = 0x10,
    MB_ICONERROR = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONEXCLAMATION = 0x30,
    MB_ICONWARNING = 0x30,
    MB_ICONASTERISK = 0x40,
    MB_ICONINFORMATION = 0x40,
    MB_ICONMASK = 0xF0,
    MB_DEFBUTTON2 = 0x100,
    MB_SETFOREGROUND = 0x10000,
    MB_TOPMOST = 0x40000,
};
enum : int {
    IDOK = 1,
    IDCANCEL = 2,
    IDABORT = 3,
    IDRETRY = 4,
    IDIGNORE = 5,
    IDYES = 6,
    IDNO = 7
};

struct MsgBoxCall {
    QWidget *owner;
    std::string text;  // UTF-8
    std::string caption;  // UTF-8
    unsigned type;
};
using MsgBoxHandler = std::function<int(const MsgBoxCall &)>;

// Shows a box and returns the button id.
int MessageBoxLocal(QWidget *owner, const char *text, const char *caption, unsigned type);
// Test handler; an empty function removes it. Takes precedence over everything.
void SetMsgBoxHandler(MsgBoxHandler h);
// The on-screen presenter (installed by the framework once a QApplication runs).
void SetMsgBoxPresenter(MsgBoxHandler h);
// The answer of a user who dismisses a box of this type (Cancel where there is one).
int DismissAnswer(unsigned type);
