// SPDX-License-Identifier: GPL-3.0-or-later
// What the engine tells the user or asks: a text, a caption and a box type,
// answered with a button id. Texts are in the program's code page. The UI
// installs a presenter that shows a box (desktop/msgbox); without one the
// report goes to standard error; tests install a handler that records and
// answers.
#pragma once
#include <functional>
#include <string>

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

struct ReportCall {
    void *owner;  // the UI's window the report belongs to; opaque here
    std::string text;  // UTF-8
    std::string caption;  // UTF-8
    unsigned type;
};
using ReportHandler = std::function<int(const ReportCall &)>;

// Reports and returns the button id.
int Report(void *owner, const char *text, const char *caption, unsigned type);
// Test handler; an empty function removes it. Takes precedence over everything.
void SetReportHandler(ReportHandler h);
// The on-screen presenter (installed by the UI once a QApplication runs).
void SetReportPresenter(ReportHandler h);
// The answer of a user who dismisses a box of this type (Cancel where there is one).
int DismissAnswer(unsigned type);
