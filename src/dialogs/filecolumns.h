// SPDX-License-Identifier: GPL-3.0-or-later
// The columns of Qt's own file dialog in the interface's language and wide
// enough to read. Qt's file model formats sizes and dates with the system's
// locale (English in a C session) and names folders in Qt's catalogue; these
// texts are a person's only, nothing stored or sent reads them.
#pragma once
#include <QStyledItemDelegate>

class QFileDialog;

// Draws the size, the type of folders and the date of a view over Qt's file
// model (directly or through proxies) in the default locale's form; every
// other cell as Qt's model gives it. A delegate rather than a proxy model:
// Qt's dialog matches the names a user types against its model's indexes
// and the view's selection, which a proxy's indexes never equal, so typed
// names of several files would lose their selection.
class FileColumnsDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The text the cell at index (an index of the view's model) shows.
    QString Text(const QModelIndex &index) const;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
};

// Gives a widget file dialog's detail view the delegate and sizes the dialog
// and its columns so that a size, a type and a date show whole and the name
// takes the rest.
void FitFileColumns(QFileDialog *dlg);
