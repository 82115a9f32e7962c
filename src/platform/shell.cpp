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

namespace {

QString FromLocalText(const char *text) { return QString::fromStdString(ToUtf8(text ? text : "")); }

// "http://...", "mailto:x": a scheme of two or more letters before the colon
// (one letter would be a drive, which has no meaning here anyway).
bool LooksLikeLink(const QString &text)
{
    static const QRegularExpression scheme("^[A-Za-z][A-Za-z0-9+.-]+:");
    return scheme.match(text).hasMatch();
}

}  // namespace

int ShellOpen(const char *target)
{
    QString text = FromLocalText(target);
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
    QString prog = FromLocalText(program);
    if (prog.isEmpty()) return SHELL_FILE_NOT_FOUND;
    QStringList args;
    if (argument && *argument) args << FromLocalText(argument);
    return QProcess::startDetached(prog, args) ? SHELL_OK : SHELL_FILE_NOT_FOUND;
}
