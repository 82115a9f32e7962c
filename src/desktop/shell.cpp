// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop's handlers through its opener, watched so that an opener that
// finds no handler is reported; programs through QProcess::startDetached with
// an argument list, so no text is ever parsed by a shell.
#include "desktop/shell.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>
#include <QWidget>

#include "platform/codepage.h"
#include "desktop/msgbox.h"

namespace {

// Runs program with args in a process that may outlive this one (the opener
// can wait for the application it starts); failed runs on the loop when it
// ends with an exit code other than 0. False when it could not be started.
bool StartWatched(const QString &program, const QStringList &args, std::function<void()> failed)
{
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty()) return false;
    // Without a parent and deleted only once it ended: deleting a running
    // QProcess kills its process, and the application it started with it.
    auto *opener = new QProcess;
    opener->setProgram(path);
    opener->setArguments(args);
    opener->setStandardInputFile(QProcess::nullDevice());
    opener->setProcessChannelMode(QProcess::ForwardedChannels);  // no pipe to outlive
    QObject::connect(opener, &QProcess::finished, opener,
                     [opener, failed](int code, QProcess::ExitStatus how) {
                         opener->deleteLater();
                         if (how != QProcess::NormalExit || code != 0) failed();
                     });
    opener->start();
    if (!opener->waitForStarted(5000)) {
        delete opener;
        return false;
    }
    return true;
}

// "http://...", "mailto:x": a scheme of two or more letters before the colon
// (one letter would be a drive, which has no meaning here anyway).
bool LooksLikeLink(const QString &text)
{
    static const QRegularExpression scheme("^[A-Za-z][A-Za-z0-9+.-]+:");
    return scheme.match(text).hasMatch();
}

const char *NoProgramText(LaunchKind kind)
{
    switch (kind) {
    case LaunchKind::FOLDER: return "没有打开文件夹的默认程序!";
    case LaunchKind::FILE: return "没有打开此文件的默认程序!";
    case LaunchKind::LINK: return "没有打开此链接的默认程序!";
    case LaunchKind::LOG: return "没有打开文本记录文件的默认程序!";
    }
    return "";
}

// What failed, the target, and the program it takes unless the target
// itself is missing; texts in the code page.
void Explain(QWidget *owner, LaunchKind kind, const char *target, const char *program, bool targetMissing)
{
    std::string text;
    if (targetMissing)
        text = Ui(kind == LaunchKind::LOG ? "无法打开记录文件!" : "找不到:");
    else
        text = Ui(NoProgramText(kind));
    text += "\r\n";
    text += target ? target : "";
    if (!targetMissing) text += std::string("\r\n") + Ui("(需要的程序: ") + program + ")";
    MessageBoxLocal(owner, text.c_str(), Ui("提示"), MB_OK | MB_ICONINFORMATION);
}

}  // namespace

namespace {
std::function<bool(const QUrl &)> g_openHook;
}  // namespace

void SetShellOpenHookForTest(std::function<bool(const QUrl &)> hook) { g_openHook = std::move(hook); }

int ShellOpen(const char *target, std::function<void()> failedLater)
{
    QString text = QtFromLocal(target);
    if (text.isEmpty()) return SHELL_FILE_NOT_FOUND;
    QUrl url;
    if (LooksLikeLink(text) && !text.startsWith("file:", Qt::CaseInsensitive)) {
        url = QUrl(text, QUrl::TolerantMode);
        if (!url.isValid()) return SHELL_NO_ASSOCIATION;
    } else {
        QString path = text.startsWith("file:", Qt::CaseInsensitive) ? QUrl(text).toLocalFile() : text;
        QFileInfo info(QDir::current(), path);
        if (!info.exists()) return SHELL_FILE_NOT_FOUND;
        url = QUrl::fromLocalFile(info.absoluteFilePath());
    }
    if (g_openHook) return g_openHook(url) ? SHELL_OK : SHELL_NO_ASSOCIATION;
    return StartWatched(
               DESKTOP_OPENER, {QString::fromUtf8(url.toEncoded())}, failedLater ? failedLater : [] {})
        ? SHELL_OK
        : SHELL_NO_ASSOCIATION;
}

int ShellRun(const char *program, const char *argument)
{
    QString prog = QtFromLocal(program);
    if (prog.isEmpty()) return SHELL_FILE_NOT_FOUND;
    QStringList args;
    if (argument && *argument) args << QtFromLocal(argument);
    return QProcess::startDetached(prog, args) ? SHELL_OK : SHELL_FILE_NOT_FOUND;
}

int OpenOrExplain(QWidget *owner, LaunchKind kind, const char *target)
{
    // The opener finds no handler only after it started.
    auto later = [window = QPointer<QWidget>(owner), kind, text = std::string(target ? target : "")] {
        Explain(window.data(), kind, text.c_str(), DESKTOP_OPENER, false);
    };
    int result = ShellOpen(target, later);
    if (result <= 32) Explain(owner, kind, target, DESKTOP_OPENER, result == SHELL_FILE_NOT_FOUND);
    return result;
}

int RunOrExplain(QWidget *owner, LaunchKind kind, const char *program, const char *argument)
{
    int result = ShellRun(program, argument);
    if (result <= 32) Explain(owner, kind, argument, program, false);
    return result;
}
