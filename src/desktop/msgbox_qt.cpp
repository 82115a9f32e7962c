// SPDX-License-Identifier: GPL-3.0-or-later
// The on-screen message box: a QMessageBox on the main thread with the
// buttons, icon and default of the box type. A worker thread's box is shown
// by the main thread while the worker waits. Under the offscreen platform
// nobody could answer, so the box is printed and dismissed.
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

#include "desktop/msgbox.h"
#include "desktop/modal.h"

// Declared with the framework's application object (framework/tapp.h).
void InstallMsgBoxPresenter();
void SetMsgBoxExecForTest(std::function<int(QMessageBox &)> fn);

namespace {

std::mutex g_hookLock;
std::function<int(QMessageBox &)> g_execHook;

QMessageBox::StandardButtons ButtonsOf(unsigned type)
{
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return QMessageBox::Ok | QMessageBox::Cancel;
    case MB_ABORTRETRYIGNORE: return QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
    case MB_YESNOCANCEL: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case MB_YESNO: return QMessageBox::Yes | QMessageBox::No;
    case MB_RETRYCANCEL: return QMessageBox::Retry | QMessageBox::Cancel;
    default: return QMessageBox::Ok;
    }
}

// The buttons in the order the box type lists them (for MB_DEFBUTTONn).
std::vector<QMessageBox::StandardButton> OrderOf(unsigned type)
{
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {QMessageBox::Ok, QMessageBox::Cancel};
    case MB_ABORTRETRYIGNORE: return {QMessageBox::Abort, QMessageBox::Retry, QMessageBox::Ignore};
    case MB_YESNOCANCEL: return {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel};
    case MB_YESNO: return {QMessageBox::Yes, QMessageBox::No};
    case MB_RETRYCANCEL: return {QMessageBox::Retry, QMessageBox::Cancel};
    default: return {QMessageBox::Ok};
    }
}

QMessageBox::Icon IconOf(unsigned type)
{
    switch (type & MB_ICONMASK) {
    case MB_ICONHAND: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONEXCLAMATION: return QMessageBox::Warning;
    case MB_ICONASTERISK: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

int AnswerOf(int button, unsigned type)
{
    switch (button) {
    case QMessageBox::Ok: return IDOK;
    case QMessageBox::Cancel: return IDCANCEL;
    case QMessageBox::Abort: return IDABORT;
    case QMessageBox::Retry: return IDRETRY;
    case QMessageBox::Ignore: return IDIGNORE;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    default: return DismissAnswer(type);  // closed without a button
    }
}

QString Shown(const std::string &utf8) { return QString::fromStdString(utf8).replace("\r\n", "\n"); }

void Prepare(QMessageBox &box, const ReportCall &call)
{
    box.setIcon(IconOf(call.type));
    box.setWindowTitle(Shown(call.caption));
    box.setText(Shown(call.text));
    box.setTextFormat(Qt::PlainText);
    box.setStandardButtons(ButtonsOf(call.type));
    std::vector<QMessageBox::StandardButton> order = OrderOf(call.type);
    size_t def = (call.type >> 8) & 0xF;  // MB_DEFBUTTON2 = 1, MB_DEFBUTTON3 = 2
    box.setDefaultButton(order[def < order.size() ? def : 0]);
    // Esc answers like closing the box: Cancel where there is one.
    if (ButtonsOf(call.type) & QMessageBox::Cancel)
        box.setEscapeButton(QMessageBox::Cancel);
    else if (order.size() == 1)
        box.setEscapeButton(order[0]);
    if (call.type & (MB_TOPMOST | MB_SETFOREGROUND)) box.setWindowFlag(Qt::WindowStaysOnTopHint);
}

void PrintBox(const ReportCall &call)
{
    std::string line = Shown(call.caption).toStdString() + ": " + Shown(call.text).toStdString() + "\n";
    fwrite(line.data(), 1, line.size(), stderr);
    fflush(stderr);
}

int ShowOnMain(const ReportCall &call)
{
    std::function<int(QMessageBox &)> hook;
    {
        std::lock_guard<std::mutex> guard(g_hookLock);
        hook = g_execHook;
    }
    if (!hook && QGuiApplication::platformName() == QLatin1String("offscreen")) {
        PrintBox(call);
        return DismissAnswer(call.type);
    }
    // The owner may be gone by the time a worker's box comes up.
    QWidget *owner = static_cast<QWidget *>(call.owner);
    if (owner && !QApplication::allWidgets().contains(owner)) owner = nullptr;
    // On the heap: the owner, and the box with it, may be deleted while it is open.
    QPointer<QMessageBox> box = new QMessageBox(owner);
    Prepare(*box, call);
    int answer = DismissAnswer(call.type);
    if (hook) {
        answer = AnswerOf(hook(*box), call.type);
    } else {
        ExecModal(box);
        if (box) answer = AnswerOf(box->standardButton(box->clickedButton()), call.type);
    }
    delete box.data();
    return answer;
}

int Present(const ReportCall &call)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!qobject_cast<QApplication *>(app)) {
        PrintBox(call);
        return DismissAnswer(call.type);
    }
    if (QThread::currentThread() == app->thread()) return ShowOnMain(call);
    int answer = DismissAnswer(call.type);
    QMetaObject::invokeMethod(
        app, [&] { answer = ShowOnMain(call); }, Qt::BlockingQueuedConnection);
    return answer;
}

}  // namespace

void InstallMsgBoxPresenter() { SetReportPresenter(Present); }

void SetMsgBoxExecForTest(std::function<int(QMessageBox &)> fn)
{
    std::lock_guard<std::mutex> guard(g_hookLock);
    g_execHook = std::move(fn);
}
