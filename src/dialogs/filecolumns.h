// SPDX-License-Identifier: GPL-3.0-or-later
// The columns of Qt's own file dialog in the interface's language and wide
// enough to read. Qt's file model formats sizes and dates with the system's
// locale (English in a C session) and names folders in Qt's catalogue; these
// texts are a person's only, nothing stored or sent reads them.
#pragma once
#include <QIdentityProxyModel>

class QFileDialog;

// Size, type of folders and date in the default locale's form; every other
// cell as Qt's model gives it.
class FileColumnsProxy : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex &index, int role) const override;
};

// Puts the proxy under a widget file dialog and sizes it and its detail
// columns so that a size, a type and a date show whole and the name takes
// the rest.
void FitFileColumns(QFileDialog *dlg);
