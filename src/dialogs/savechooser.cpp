// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/savechooser.h"

#include "dialogs/filecolumns.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QLineEdit>

namespace {

QLineEdit *NameEdit(QFileDialog *dlg) { return dlg->findChild<QLineEdit *>("fileNameEdit"); }

QAbstractButton *AcceptButton(QFileDialog *dlg)
{
    auto *box = dlg->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    return box && !box->buttons().isEmpty() ? box->buttons().first() : nullptr;
}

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
    // The dialog names its button anew on every change of the name, the
    // selection or the folder: the label is put back after it.
    auto later = [this] {
        QMetaObject::invokeMethod(
            this, [this] { KeepSaveLabel(); }, Qt::QueuedConnection);
    };
    connect(edit, &QLineEdit::textChanged, this, later);
    connect(this, &QFileDialog::directoryEntered, this, later);
    for (auto *view : findChildren<QAbstractItemView *>())
        if (view->selectionModel())
            connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this, later);
}

void SaveChooser::SetSaveAll(bool on)
{
    saveAll = on;
    KeepSaveLabel();
}

void SaveChooser::KeepSaveLabel()
{
    QLineEdit *edit = NameEdit(this);
    QAbstractButton *button = AcceptButton(this);
    if (!saveAll || !edit || !button || edit->text() != proposed) return;
    button->setText(QCoreApplication::translate("QFileDialog", "&Save"));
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
    if (info.isDir() && !(saveAll && text == proposed)) {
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
