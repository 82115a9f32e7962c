// SPDX-License-Identifier: GPL-3.0-or-later
// The columns of Qt's own file dialog in the interface's language and wide
// enough to read. Qt's file model formats sizes and dates with the system's
// locale (English in a C session) and names folders in Qt's catalogue; these
// texts are a person's only, nothing stored or sent reads them.
#pragma once
#include <QIdentityProxyModel>

class QAbstractProxyModel;
class QFileDialog;

// What a proxy over Qt's file model shows at source (an index of that model)
// for role: the size, the type of a folder and the date in the default
// locale's form; an invalid value where Qt's own text stays.
QVariant FileCellText(const QAbstractItemModel *files, const QModelIndex &source, int role);

// Size, type of folders and date in the default locale's form; every other
// cell as Qt's model gives it.
class FileColumnsProxy : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex &index, int role) const override;
};

// Sizes a widget file dialog and its detail columns so that a size, a type
// and a date show whole and the name takes the rest. The cells come from
// own, a proxy the dialog already has that writes them with FileCellText (a
// dialog takes one proxy only); without one it gets a FileColumnsProxy.
void FitFileColumns(QFileDialog *dlg, QAbstractProxyModel *own = nullptr);
