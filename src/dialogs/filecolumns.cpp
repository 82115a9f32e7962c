// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/filecolumns.h"

#include <QAbstractProxyModel>
#include <QDateTime>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QEvent>
#include <QLocale>
#include <QTreeView>

#include "platform/codepage.h"

namespace {

// Gives the detail view of Qt's file dialog readable cells and widths. FitFileColumns installs a
// FileColumnsDelegate on the view, measures sample texts in the view's font to set the columns,
// and leaves a WidenOnShow behind that enlarges the dialog at its first Show event. The
// enumerators follow the column order of QFileSystemModel, since Text compares them with its
// column numbers.
enum Column {
    NAME,
    SIZE,
    TYPE,
    DATE
};
constexpr int kNameChars = 40;

QString DateText(const QDateTime &when) { return QLocale().toString(when, QLocale::ShortFormat); }

// The widest text a column shows, with a margin for the sort arrow.
int ColumnWidth(const QFontMetrics &fm, std::initializer_list<QString> samples)
{
    int widest = 0;
    for (const QString &s : samples) widest = std::max(widest, fm.horizontalAdvance(s));
    // The margin is two font heights: a widest text of 80 with a height of 16 gives 112.
    return widest + fm.height() * 2;
}

}  // namespace

QString FileColumnsDelegate::Text(const QModelIndex &index) const
{
    QModelIndex source = index;
    // Each round steps one proxy down, until the index belongs to a model that is no proxy. If
    // that is not a QFileSystemModel, the cell keeps its own display text.
    while (auto *proxy = qobject_cast<const QAbstractProxyModel *>(source.model()))
        source = proxy->mapToSource(source);
    auto *files = qobject_cast<const QFileSystemModel *>(source.model());
    if (files) {
        switch (source.column()) {
        case SIZE: return files->isDir(source) ? QString() : QLocale().formattedDataSize(files->size(source));
        case TYPE:
            if (files->isDir(source)) return UiQ("文件夹");
            break;
        case DATE: return DateText(files->lastModified(source));
        default: break;
        }
    }
    return index.data(Qt::DisplayRole).toString();
}

void FileColumnsDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    if (index.column() != NAME) option->text = Text(index);
}

namespace {

// Sizes the dialog once it is laid out, at its first showing, so that the
// name column gets its room.
class WidenOnShow : public QObject {
public:
    WidenOnShow(QFileDialog *dlg, QTreeView *tree, int others, int name)
        : QObject(dlg), tree(tree), others(others), name(name)
    {
        dlg->installEventFilter(this);
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Show) return false;
        auto *dlg = static_cast<QWidget *>(watched);
        // The dialog's width less the viewport is what surrounds the columns. With a dialog of
        // 700, a viewport of 480, others 300 and name 320, wanted is 840. The dialog is never
        // narrowed.
        const int wanted = dlg->width() - tree->viewport()->width() + others + name;
        if (wanted > dlg->width()) dlg->resize(wanted, dlg->height());
        dlg->removeEventFilter(this);
        // Works once only; deletion is deferred because this object's own handler is still
        // running.
        deleteLater();
        return false;
    }

private:
    QTreeView *tree;
    int others, name;
};

}  // namespace

void FitFileColumns(QFileDialog *dlg)
{
    auto *tree = dlg->findChild<QTreeView *>(QStringLiteral("treeView"));
    // A dialog without a widget view of this name is left unchanged.
    if (!tree) return;
    tree->setItemDelegate(new FileColumnsDelegate(tree));
    const QFontMetrics fm(tree->font());
    const QLocale here;
    int size =
        ColumnWidth(fm, {here.formattedDataSize(999 * 1024 * 1024 + 1023), here.formattedDataSize(999)});
    int type = ColumnWidth(fm, {UiQ("文件夹"), UiQ("纯文本文档"), UiQ("ZIP 归档文件")});
    // Two-digit day, month, hour and minute give a long form even in locales that drop leading
    // zeros.
    int date = ColumnWidth(fm, {DateText(QDateTime(QDate(2027, 12, 28), QTime(23, 58)))});
    QHeaderView *header = tree->header();
    header->setStretchLastSection(false);
    // The name takes the spare width, so the last column must not stretch as well.
    header->setSectionResizeMode(NAME, QHeaderView::Stretch);
    header->resizeSection(SIZE, size);
    header->resizeSection(TYPE, type);
    header->resizeSection(DATE, date);
    // The name keeps room for a long file name, and at least as much as the
    // three others together.
    const int others = size + type + date;
    new WidenOnShow(dlg, tree, others,
                    std::max(others, fm.horizontalAdvance(QString(kNameChars, QLatin1Char('n')))));
}
