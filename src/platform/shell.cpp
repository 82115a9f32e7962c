// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop's handlers through QDesktopServices; programs through
// QProcess::startDetached with an argument list, so no text is ever parsed by
// a shell.
#include "platform/shell.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>

#include "platform/codepage.h"
#include "platform/msgbox.h"

namespace {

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

int ShellOpen(const char *target)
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
    return QDesktopServices::openUrl(url) ? SHELL_OK : SHELL_NO_ASSOCIATION;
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
    int result = ShellOpen(target);
    if (result <= 32) Explain(owner, kind, target, DESKTOP_OPENER, result == SHELL_FILE_NOT_FOUND);
    return result;
}

int RunOrExplain(QWidget *owner, LaunchKind kind, const char *program, const char *argument)
{
    int result = ShellRun(program, argument);
    if (result <= 32) Explain(owner, kind, argument, program, false);
    return result;
}
