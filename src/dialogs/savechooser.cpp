// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/savechooser.h"

#include "dialogs/filecolumns.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>

namespace {

QLineEdit *NameEdit(QFileDialog *dlg) { return dlg->findChild<QLineEdit *>("fileNameEdit"); }

}  // namespace

SaveChooser::SaveChooser(QWidget *parent, const QString &caption) : QFileDialog(parent, caption)
{
    setOption(QFileDialog::DontUseNativeDialog);  // the name field must be ours to read
    FitFileColumns(this);
    QLineEdit *edit = NameEdit(this);
    if (!edit) return;
    // The widget dialog selects files that match the typed text (with "~"
    // expanded) and then rewrites the field with them.
    disconnect(edit, SIGNAL(textChanged(QString)), this, SLOT(_q_autoCompleteFileName(QString)));
    edit->setCompleter(nullptr);
}

void SaveChooser::SetName(const QString &name)
{
    proposed = name;
    if (QLineEdit *edit = NameEdit(this)) edit->setText(name);
}

void SaveChooser::accept()
{
    QLineEdit *edit = NameEdit(this);
    QString text = edit ? edit->text() : QString();
    if (text.isEmpty()) return;
    QString folder = directory().absolutePath();
    QString path = QDir::isAbsolutePath(text) ? text : folder + QLatin1Char('/') + text;
    QFileInfo info(path);
    if (info.isDir()) {
        // A folder typed in is entered, as the dialog always did, and the
        // name to save under comes back.
        setDirectory(info.absoluteFilePath());
        edit->setText(proposed);
        return;
    }
    chosenFolder = folder;
    chosenPath = QDir::cleanPath(path);
    QDialog::accept();
}

bool LiesInside(const QString &path, const QString &folder)
{
    QString root = QFileInfo(folder).canonicalFilePath();
    if (root.isEmpty()) return false;
    QFileInfo target(path);
    QString resolved;
    if (target.exists() || target.isSymLink()) {
        resolved = target.canonicalFilePath();
    } else {
        QString parent = QFileInfo(target.absolutePath()).canonicalFilePath();
        if (!parent.isEmpty()) resolved = parent + QLatin1Char('/') + target.fileName();
    }
    QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    return resolved.size() > prefix.size() && resolved.startsWith(prefix);
}
