// SPDX-License-Identifier: GPL-3.0-or-later
// The report list view: a flat model of rows (texts that were set, the
// parameter, state-image bits, image) whose missing cells are asked from the
// owner window when painted; selection and focus live in Qt's selection
// model, and their changes are reported as LVN_ITEMCHANGED.
#include "framework/listview.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
#include <QHelpEvent>
#include <cstring>
#include <memory>

#include "framework/fwinternal.h"
#include "framework/twin.h"

// ---------------------------------------------------------------------------
// Image lists.

HIMAGELIST ImageList_Create(int cx, int cy, UINT, int initial, int)
{
    // The caller owns the list and ends it with ImageList_Destroy. A view given the list through
    // SetImageList stores just the pointer and does not take it over.
    auto *list = new TImageList{cx, cy, {}};
    // A negative initial count is raised to zero first, because cast to size_t it would ask for an
    // enormous reservation.
    list->icons.reserve(size_t(std::max(0, initial)));
    return list;
}

int ImageList_AddIcon(HIMAGELIST list, HICON icon)
{
    if (!list || !icon) return -1;
    // The entry is a copy of what the handle points at. Its index is the size after the append
    // minus one, so the first icon gets 0; a null list or icon gives -1.
    list->icons.push_back(*icon);
    return int(list->icons.size()) - 1;
}

int ImageList_GetImageCount(HIMAGELIST list) { return list ? int(list->icons.size()) : 0; }

BOOL ImageList_Destroy(HIMAGELIST list)
{
    if (!list) return FALSE;
    // Take the list out of any view that shows it before this call: the view's images array holds
    // the bare pointer and CellIcon reads through it on the next paint.
    delete list;
    return TRUE;
}

// ---------------------------------------------------------------------------
// The model.

namespace {
// An empty cell shows nothing and asks nobody, a text cell shows its own bytes, and a callback
// cell sends LVN_GETDISPINFOA to the owner each time CellText needs it.
enum CellKind : uint8_t {
    CELL_EMPTY,
    CELL_TEXT,
    CELL_CALLBACK
};
struct Cell {
    // Callback is the default, so cells that appear through a resize or a new column are asked
    // from the owner until a text is stored in them.
    CellKind kind = CELL_CALLBACK;
    std::string text;  // code-page bytes
};
struct Row {
    std::vector<Cell> cells;
    LPARAM param = 0;
    UINT state = 0;  // state-image bits only; selection and focus are the view's
    // Index into the small image list; -1, or any index outside that list, draws no image.
    int image = -1;
    // Mirrors the view's selection (kept in OnSelectionChanged) so that asking
    // about one row or stepping through the selected ones costs no scan of it.
    bool selected = false;
};
struct Column {
    QString title;
    int fmt = LVCFMT_LEFT;
};

// The rows by pointer: a busy list inserts, removes and moves rows in its
// middle thousands of times a second, and shifting pointers is one memmove
// where shifting rows moves every cell vector one by one.
class RowStore {
public:
    RowStore() = default;
    // The store owns its rows through raw pointers, so a copy would delete the same rows a second
    // time.
    RowStore(const RowStore &) = delete;
    RowStore &operator=(const RowStore &) = delete;
    ~RowStore() { clear(); }

    size_t size() const { return rows.size(); }
    Row &operator[](size_t i) { return *rows[i]; }
    const Row &operator[](size_t i) const { return *rows[i]; }

    void insert(size_t at, Row row)
    {
        // The unique_ptr keeps hold of the row while the vector may still have to grow, which can
        // throw. It lets go once the pointer is in the vector and the store owns the row.
        auto owned = std::make_unique<Row>(std::move(row));
        rows.insert(rows.begin() + ptrdiff_t(at), owned.get());
        owned.release();
    }
    // Takes the rows, which are freed with the store.
    void insert(size_t at, const std::vector<Row *> &more)
    {
        rows.insert(rows.begin() + ptrdiff_t(at), more.begin(), more.end());
    }
    void erase(size_t at)
    {
        delete rows[at];
        rows.erase(rows.begin() + ptrdiff_t(at));
    }
    // The row at from ends at to; those between shift by one.
    void move(size_t from, size_t to)
    {
        Row *moving = rows[from];
        // The index to is where the row ends up. With A B C D, move(0, 2) copies slots 1 and 2
        // down and writes A into slot 2, giving B C A D; move(3, 1) copies slots 1 and 2 up and
        // gives A D B C. The ranges overlap, which memmove allows and memcpy does not.
        if (from < to)
            memmove(&rows[from], &rows[from + 1], (to - from) * sizeof(Row *));
        else
            memmove(&rows[to + 1], &rows[to], (from - to) * sizeof(Row *));
        rows[to] = moving;
    }
    // Row i goes to newIndex[i] (a permutation of the indexes).
    void permute(const std::vector<int> &newIndex)
    {
        // With A B C and newIndex {2, 0, 1} the slots become B C A. newIndex must name each slot
        // exactly once: a repeated index would lose one row and leave an old pointer in another
        // slot. The swap leaves the former array in scratch as spare capacity; its stale pointers
        // are overwritten by the next permute and are not freed from there.
        scratch.resize(rows.size());
        for (size_t i = 0; i < rows.size(); i++) scratch[size_t(newIndex[i])] = rows[i];
        rows.swap(scratch);
    }
    // Keeps the rows whose entry in drop is clear, in order.
    void compact(const std::vector<bool> &drop)
    {
        // The write position w cannot pass the read position i, so each pointer is read before its
        // slot is reused. With A B C and drop {0, 1, 0}, A stays, B is freed, C moves to slot 1
        // and the size becomes 2. drop needs an entry for each row.
        size_t w = 0;
        for (size_t i = 0; i < rows.size(); i++) {
            if (drop[i])
                delete rows[i];
            else
                rows[w++] = rows[i];
        }
        rows.resize(w);
    }
    void clear()
    {
        for (Row *r : rows) delete r;
        rows.clear();
    }

private:
    std::vector<Row *> rows;
    std::vector<Row *> scratch;  // kept for the next permute
};
}  // namespace

// A flat table over RowStore. Rows and columns are public, and the view writes cells, parameters
// and state bits straight into them; such a write reaches the screen only when the writer then
// emits a change, usually through RowChanged. Adding, removing or moving rows must go through the
// methods below, because Qt's persistent indexes are kept right by their begin/end and layout
// signals.
class ListViewModel : public QAbstractTableModel {
public:
    explicit ListViewModel(ListView *view) : QAbstractTableModel(view), view(view) {}

    RowStore rows;
    std::vector<Column> columns;

    // Rows exist only under the invalid root index, so the tree view finds no children below a row
    // and the list stays flat.
    int rowCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : int(rows.size()); }
    int columnCount(const QModelIndex &parent) const override
    {
        return parent.isValid() ? 0 : int(columns.size());
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || size_t(index.row()) >= rows.size()) return {};
        switch (role) {
        case Qt::DisplayRole: return view->CellText(index.row(), index.column());
        case Qt::DecorationRole: {
            QIcon icon = view->CellIcon(index.row(), index.column());
            // An empty QVariant, unlike one that wraps a null icon, tells the delegate that there
            // is no decoration to make room for.
            return icon.isNull() ? QVariant() : QVariant(icon);
        }
        case Qt::TextAlignmentRole: return QVariant(int(Align(index.column())));
        default: return {};
        }
    }

    QVariant headerData(int section, Qt::Orientation o, int role) const override
    {
        // Cast to size_t, a negative section becomes a huge number, so this one comparison rejects
        // both ends of the range.
        if (o != Qt::Horizontal || size_t(section) >= columns.size()) return {};
        if (role == Qt::DisplayRole) return columns[size_t(section)].title;
        if (role == Qt::TextAlignmentRole) return QVariant(int(Align(section)));
        return {};
    }

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

    // The low two bits of the format hold the justification. Masking drops other LVCFMT flags that
    // may be set with it, which would otherwise make the comparisons with LVCFMT_RIGHT and
    // LVCFMT_CENTER fail. A column out of range falls back to left.
    Qt::Alignment Align(int column) const
    {
        // The first column is always left-aligned.
        int fmt =
            column > 0 && size_t(column) < columns.size() ? columns[size_t(column)].fmt & 0x3 : LVCFMT_LEFT;
        Qt::Alignment h = fmt == LVCFMT_RIGHT ? Qt::AlignRight
            : fmt == LVCFMT_CENTER            ? Qt::AlignHCenter
                                              : Qt::AlignLeft;
        return h | Qt::AlignVCenter;
    }

    void RowChanged(int first, int last)
    {
        // Without columns there is no valid index to build the signal from. An empty range is
        // normal too: SetItemState for all rows of an empty list arrives here as 0 to -1.
        if (columns.empty() || first > last) return;
        emit dataChanged(index(first, 0), index(last, int(columns.size()) - 1));
    }

    void InsertRow(int at, Row row)
    {
        beginInsertRows(QModelIndex(), at, at);
        rows.insert(size_t(at), std::move(row));
        endInsertRows();
    }

    // The rows are taken over.
    void InsertRows(int at, const std::vector<Row *> &more)
    {
        // An empty insert would announce a range whose last row lies before its first, which
        // beginInsertRows does not accept.
        if (more.empty()) return;
        beginInsertRows(QModelIndex(), at, at + int(more.size()) - 1);
        rows.insert(size_t(at), more);
        endInsertRows();
    }

    void RemoveRow(int at)
    {
        beginRemoveRows(QModelIndex(), at, at);
        rows.erase(size_t(at));
        endRemoveRows();
    }

    // One move: selection and focus stay with the row.
    void MoveRow(int from, int to)
    {
        // Qt wants the destination as the row to insert before, counted before the move. Moving
        // row 1 to 3 therefore passes 4, while moving row 3 to 1 passes 1. beginMoveRows returns
        // false for a move it finds illegal, and then neither the store nor endMoveRows may be
        // touched.
        if (from == to || !beginMoveRows(QModelIndex(), from, from, QModelIndex(), to > from ? to + 1 : to))
            return;
        rows.move(size_t(from), size_t(to));
        endMoveRows();
    }

    // Removes the rows whose entry in drop is set, as one layout change:
    // persistent indexes (selection, focus) follow their rows, and those of
    // removed rows become invalid. newIndex receives each old row's new index, -1 if removed.
    void RemoveRowsWhere(const std::vector<bool> &drop, std::vector<int> *newIndex)
    {
        // With drop {0, 1, 0, 1} newIndex becomes {0, -1, 1, -1}: kept rows are numbered in order
        // and the others keep the -1. The caller uses the same table to carry its selection mark
        // over.
        newIndex->assign(rows.size(), -1);
        int kept = 0;
        for (size_t i = 0; i < rows.size(); i++)
            if (!drop[i]) (*newIndex)[i] = kept++;
        emit layoutAboutToBeChanged();
        // The persistent indexes are read after layoutAboutToBeChanged, because selection models
        // and views create theirs in answer to that signal. The new ones can be built before the
        // rows are compacted: index() checks against the row count, and a kept row's new number is
        // not larger than its old one.
        QModelIndexList from = persistentIndexList(), to;
        to.reserve(from.size());
        for (const QModelIndex &idx : from) {
            int row =
                idx.isValid() && size_t(idx.row()) < newIndex->size() ? (*newIndex)[size_t(idx.row())] : -1;
            to.append(row < 0 ? QModelIndex() : index(row, idx.column()));
        }
        changePersistentIndexList(from, to);
        rows.compact(drop);
        emit layoutChanged();
    }

    // Every row at once to its new index, as one layout change: persistent
    // indexes (selection, focus) follow their rows.
    void ReorderRows(const std::vector<int> &newIndex)
    {
        // The same protocol as in RemoveRowsWhere, but no row disappears. newIndex[i] is the place
        // old row i goes to, not the row that comes to place i; permute reads it the same way.
        emit layoutAboutToBeChanged();
        QModelIndexList from = persistentIndexList(), to;
        to.reserve(from.size());
        for (const QModelIndex &idx : from)
            to.append(idx.isValid() && size_t(idx.row()) < newIndex.size()
                          ? index(newIndex[size_t(idx.row())], idx.column())
                          : QModelIndex());
        changePersistentIndexList(from, to);
        rows.permute(newIndex);
        emit layoutChanged();
    }

    void Clear()
    {
        // A model reset makes Qt drop selection and current index without the selection signals,
        // so no LVN_ITEMCHANGED goes out for the rows. The selected flags need no clearing because
        // they go with the rows.
        beginResetModel();
        rows.clear();
        endResetModel();
    }

    void InsertColumn(int at, Column col)
    {
        beginInsertColumns(QModelIndex(), at, at);
        columns.insert(columns.begin() + at, std::move(col));
        for (size_t i = 0; i < rows.size(); i++) {
            std::vector<Cell> &cells = rows[i].cells;
            // Cells are stored by logical column, so each row has to shift along with the columns.
            // The new cell is a callback cell, which means the owner is asked for the new column
            // in existing rows. A row with fewer cells than at is left alone, since CellText
            // treats a missing cell as a callback cell.
            if (size_t(at) <= cells.size()) cells.insert(cells.begin() + at, Cell{});
        }
        endInsertColumns();
    }

    void RemoveColumn(int at)
    {
        beginRemoveColumns(QModelIndex(), at, at);
        columns.erase(columns.begin() + at);
        for (size_t i = 0; i < rows.size(); i++) {
            std::vector<Cell> &cells = rows[i].cells;
            if (size_t(at) < cells.size()) cells.erase(cells.begin() + at);
        }
        endRemoveColumns();
    }

private:
    ListView *view;
};

// ---------------------------------------------------------------------------
// The view.

namespace {
// No column sizes itself to its contents, so a changed cell is nothing to
// the header; Qt's header would still walk its sections for each change.
class ListHeader : public QHeaderView {
public:
    explicit ListHeader(QWidget *parent) : QHeaderView(Qt::Horizontal, parent) { setSectionsMovable(true); }
    bool pressed = false;  // the user holds a button on it: a resize is theirs

protected:
    void dataChanged(const QModelIndex &, const QModelIndex &, const QList<int> &) override {}
    void mousePressEvent(QMouseEvent *ev) override
    {
        // Set before the base handler runs and cleared after it on release, so a resize signalled
        // inside either handler still counts as the user's. The sectionResized slot in the
        // ListView constructor reads it.
        pressed = true;
        QHeaderView::mousePressEvent(ev);
    }
    void mouseReleaseEvent(QMouseEvent *ev) override
    {
        QHeaderView::mouseReleaseEvent(ev);
        pressed = false;
    }
};
}  // namespace

ListView::ListView(QWidget *parent, DWORD style) : QTreeView(parent), style(style)
{
    // Made here, not in the initialiser list: its ChildAdded event reaches
    // event(), which reads members that are set only once the list is done.
    rowModel = new ListViewModel(this);
    // The header is replaced before anything is configured on header(), since the settings belong
    // to the header object and would be lost with the old one. GrowColumns' bookkeeping also casts
    // header() to ListHeader.
    setHeader(new ListHeader(this));
    setModel(rowModel);
    setRootIsDecorated(false);
    setIndentation(0);
    setItemsExpandable(false);
    // One row's height then stands for all, so the view need not measure each row, which would
    // also ask the owner for every callback text.
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode((style & LVS_SINGLESEL) ? QAbstractItemView::SingleSelection
                                             : QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSortingEnabled(false);
    setAcceptDrops(false);
    setFocusPolicy(Qt::StrongFocus);
    header()->setStretchLastSection(false);
    header()->setSectionsClickable(!(style & LVS_NOSORTHEADER));
    // This has to follow setSortingEnabled(false), which hides the sort indicator; SetSortMark
    // shows it again with no column marked.
    if (!(style & LVS_NOSORTHEADER)) SetSortMark(-1, false);
    header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The view does not sort by itself. A heading click is passed to the owner as item -1 with the
    // logical column, which stays the same when the user drags columns into another order.
    connect(header(), &QHeaderView::sectionClicked, this, [this](int logical) {
        NMLISTVIEW nm{};
        nm.iItem = -1;
        nm.iSubItem = logical;
        Notify(&nm.hdr, LVN_COLUMNCLICK);
    });
    // Connected after setModel, because setting a model gives the view a new selection model and
    // connections to an earlier one would not carry over.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &ListView::OnSelectionChanged);
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this, &ListView::OnCurrentChanged);
    releaseTimer = new QTimer(this);
    releaseTimer->setSingleShot(true);
    connect(releaseTimer, &QTimer::timeout, this, &ListView::Release);
    // Fitting measures the rows in view only: a long list costs no more.
    header()->setResizeContentsPrecision(0);
    growTimer = new QTimer(this);
    growTimer->setSingleShot(true);
    connect(growTimer, &QTimer::timeout, this, &ListView::GrowColumns);
    connect(header(), &QHeaderView::sectionResized, this, [this] {
        // A section dragged by the user keeps the width given.
        if (!sizingColumns && static_cast<ListHeader *>(header())->pressed) growColumns = false;
    });
    ApplyStyles();
}

// ---------------------------------------------------------------------------
// Repaint pacing. Every relayout of a tree view walks all its rows, and a
// busy LAN changes rows a thousand times a second: a long list shows its
// changes at most every kRepaintGapMs, at once before any input reaches it.

namespace {
// Lists with fewer rows than this show each change at once, as their relayout is short.
constexpr int kPacedRows = 50;
constexpr qint64 kRepaintGapMs = 100;
}  // namespace

// Call this before changing the model, so that the change itself already falls under the hold.
// Suppose a change at 0 ms is shown at once. One at 30 ms starts a hold with a 70 ms timer, later
// ones return at the first test, and Release shows them all together at 100 ms.
void ListView::RowsChanging()
{
    if (held || ItemCount() < kPacedRows) return;
    if (!lastShown.isValid() || lastShown.elapsed() >= kRepaintGapMs) {
        lastShown.start();
        return;
    }
    held = true;
    setUpdatesEnabled(false);
    // elapsed() is read a second time here and may have passed the gap since the test above; the
    // lower bound of 1 keeps the interval positive.
    releaseTimer->start(int(std::max<qint64>(1, kRepaintGapMs - lastShown.elapsed())));
}

// Ends a hold early or on the timer; without a hold it does nothing, so callers need not check.
// The owed layout runs while updates are still off, so the first paint afterwards finds rows in
// their new places. The gap is counted anew from here.
void ListView::Release()
{
    if (!held) return;
    releaseTimer->stop();
    held = false;
    if (layoutOwed) {
        layoutOwed = false;
        QTreeView::doItemsLayout();
    }
    setUpdatesEnabled(true);
    lastShown.start();
    // A pending column fit is done now, while the layout is fresh. GrowColumns keeps this timer
    // running during a hold for exactly this test.
    if (growTimer->isActive()) {
        growTimer->stop();
        GrowColumns();
    }
}

void ListView::doItemsLayout()
{
    // Any number of layout requests during a hold collapse into the single one that Release makes.
    if (held) {
        layoutOwed = true;
        return;
    }
    QTreeView::doItemsLayout();
}

namespace {
// Events whose handling depends on where rows are or which one is current. They must meet the
// laid-out list, or a click could land on a row other than the one the model now has there.
bool IsInput(QEvent::Type t)
{
    switch (t) {
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::FocusIn: return true;
    default: return false;
    }
}
}  // namespace

bool ListView::event(QEvent *ev)
{
    // Keys and focus arrive at the view itself, mouse and wheel events at its viewport, so both
    // entry points need this test. It comes before the base call, which is what acts on the rows.
    if (held && IsInput(ev->type())) Release();
    return QTreeView::event(ev);
}

bool ListView::viewportEvent(QEvent *ev)
{
    // A paint while held is a grab or a render: it gets the rows as they are.
    if (held && (IsInput(ev->type()) || ev->type() == QEvent::Paint)) Release();
    if (ev->type() == QEvent::ToolTip) return ShowCellTip(static_cast<QHelpEvent *>(ev));
    return QTreeView::viewportEvent(ev);
}

// A cell too narrow for its text shows the whole text in a tooltip.
bool ListView::ShowCellTip(QHelpEvent *ev)
{
    QModelIndex at = indexAt(ev->pos());
    QString text = at.isValid() ? CellText(at.row(), at.column()) : QString();
    if (!text.isEmpty() && ElidedAt(at)) {
        // Passing the cell's rectangle makes the tooltip disappear once the pointer leaves that
        // cell.
        QToolTip::showText(ev->globalPos(), text, viewport(), visualRect(at));
    } else {
        QToolTip::hideText();
        ev->ignore();
    }
    return true;
}

bool ListView::ElidedAt(const QModelIndex &index) const
{
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    // The size hint counts icon and margins along with the text, so it compares directly with the
    // full column width. It reads the cell through the model, which for a callback cell asks the
    // owner once more.
    return itemDelegateForIndex(index)->sizeHint(option, index).width() > columnWidth(index.column());
}

ListView::~ListView() = default;

ListView *ListViewOf(HWND hwnd) { return qobject_cast<ListView *>(hwnd); }

// Fills in the header part and sends WM_NOTIFY to the parent; without a parent the result is 0.
// Callers pass a struct on their own stack, and CellText reads the owner's answer from it
// afterwards, so the owner must not keep the pointer. It is const because painting, through
// CellText, has to send notifications as well.
LRESULT ListView::Notify(NMHDR *hdr, int code) const
{
    QWidget *owner = parentWidget();
    if (!owner) return 0;
    NativeInfo *ni = NativeOf(this);
    hdr->hwndFrom = const_cast<ListView *>(this);
    hdr->idFrom = uintptr_t(ni ? ni->id : 0);
    hdr->code = code;
    return SendMessage(owner, WM_NOTIFY, WPARAM(hdr->idFrom), LPARAM(intptr_t(hdr)));
}

void ListView::NotifyItem(int code, int row, UINT newState, UINT oldState, UINT changed)
{
    NMLISTVIEW nm{};
    nm.iItem = row;
    nm.uNewState = newState;
    nm.uOldState = oldState;
    nm.uChanged = changed;
    // The row's parameter is added when the row exists. For item -1, which stands for the whole
    // list, lParam stays 0.
    if (row >= 0 && size_t(row) < rowModel->rows.size()) nm.lParam = rowModel->rows[size_t(row)].param;
    Notify(&nm.hdr, code);
}

void ListView::NotifyActivate(int code, const QPoint &viewportPos)
{
    NMITEMACTIVATE nm{};
    QModelIndex idx = indexAt(viewportPos);
    nm.iItem = idx.isValid() ? idx.row() : -1;
    nm.iSubItem = idx.isValid() ? idx.column() : 0;
    // The hit test works in viewport coordinates, but the owner receives the point relative to the
    // whole control, header included. LVM_HITTEST converts in the opposite direction, so ptAction
    // can be passed straight back to it.
    QPoint p = viewport()->mapTo(this, viewportPos);
    nm.ptAction = POINT{p.x(), p.y()};
    Notify(&nm.hdr, code);
}

QString ListView::CellText(int row, int column) const
{
    if (row < 0 || size_t(row) >= rowModel->rows.size()) return {};
    const Row &r = rowModel->rows[size_t(row)];
    // A row may hold fewer cells than there are columns; a missing one is handled as a callback
    // cell and not as an empty one.
    const Cell *c = size_t(column) < r.cells.size() ? &r.cells[size_t(column)] : nullptr;
    if (c && c->kind == CELL_TEXT) return FromLocal(c->text.c_str());
    if (c && c->kind == CELL_EMPTY) return {};
    NMLVDISPINFO di{};
    di.item.mask = LVIF_TEXT;
    di.item.iItem = row;
    di.item.iSubItem = column;
    // Cleared first, so an owner that does not answer yields an empty text and not the previous
    // cell's. The buffer is one member shared by all cells of the view, which is why the result is
    // turned into a QString before returning.
    cellBuf[0] = 0;
    di.item.pszText = cellBuf;
    di.item.cchTextMax = int(sizeof(cellBuf));
    di.item.lParam = r.param;
    Notify(&di.hdr, LVN_GETDISPINFOA);
    // The owner may fill the buffer or point pszText at its own string, which has to stay valid
    // until the conversion below. Row r is not used after Notify, because the owner's code has run
    // in between.
    if (!di.item.pszText || di.item.pszText == LPSTR_TEXTCALLBACK) return {};
    return FromLocal(di.item.pszText);
}

// A transparent image of the list's size, made again when the size changes.
QIcon ListView::BlankIcon(HIMAGELIST list) const
{
    QSize size(list->cx, list->cy);
    if (blank.isNull() || blankSize != size) {
        QPixmap pm(size);
        pm.fill(Qt::transparent);
        blank = QIcon(pm);
        blankSize = size;
    }
    return blank;
}

QIcon ListView::CellIcon(int row, int column) const
{
    if (column != 0 || row < 0 || size_t(row) >= rowModel->rows.size()) return {};
    const Row &r = rowModel->rows[size_t(row)];
    // The state image sits in bits 12 to 15 and counts from one: state 0x2000 gives 2 and draws
    // icons[1], while 0 means no image.
    int stateIndex = int((r.state & LVIS_STATEIMAGEMASK) >> 12);
    HIMAGELIST st = images[LVSIL_STATE];
    if (st && stateIndex > 0 && stateIndex <= int(st->icons.size())) return st->icons[size_t(stateIndex - 1)];
    // As soon as a state list is set, the small image list is not consulted at all.
    if (st) return BlankIcon(st);  // the text still starts where the others do
    HIMAGELIST sm = images[LVSIL_SMALL];
    if (sm && r.image >= 0 && r.image < int(sm->icons.size())) return sm->icons[size_t(r.image)];
    return {};
}

// ---------------------------------------------------------------------------
// Columns.

int ListView::InsertColumn(int index, const LVCOLUMN &col)
{
    int at = std::clamp(index, 0, ColumnCount());
    Column c;
    if (col.mask & LVCF_TEXT) c.title = FromLocal(col.pszText);
    if (col.mask & LVCF_FMT) c.fmt = col.fmt;
    rowModel->InsertColumn(at, c);
    // The width can be set only now, since the header has no section for the column until the
    // model has announced it. Widths live in the header alone, and Column does not store them.
    if (col.mask & LVCF_WIDTH) header()->resizeSection(at, col.cx);
    return at;
}

BOOL ListView::DeleteColumn(int index)
{
    if (index < 0 || index >= ColumnCount()) return FALSE;
    rowModel->RemoveColumn(index);
    return TRUE;
}

int ListView::ColumnCount() const { return int(rowModel->columns.size()); }

int ListView::GetColumnWidth(int index) const
{
    return index >= 0 && index < ColumnCount() ? header()->sectionSize(index) : 0;
}

BOOL ListView::SetColumnWidth(int index, int width)
{
    if (index < 0 || index >= ColumnCount()) return FALSE;
    // Any negative width fits the column to its contents, so LVSCW_AUTOSIZE and
    // LVSCW_AUTOSIZE_USEHEADER act alike.
    if (width < 0)
        resizeColumnToContents(index);  // the auto-size values
    else
        header()->resizeSection(index, width);
    return TRUE;
}

BOOL ListView::GetColumn(int index, LVCOLUMN *col) const
{
    if (!col || index < 0 || index >= ColumnCount()) return FALSE;
    const Column &c = rowModel->columns[size_t(index)];
    if (col->mask & LVCF_FMT) col->fmt = c.fmt;
    // The mask names the fields the caller wants. Width and order are read from the header, so
    // they include what the user has dragged; for the text, pszText and cchTextMax must describe
    // the caller's buffer.
    if (col->mask & LVCF_WIDTH) col->cx = header()->sectionSize(index);
    if (col->mask & LVCF_TEXT) CopyLocal(c.title, col->pszText, col->cchTextMax);
    if (col->mask & LVCF_SUBITEM) col->iSubItem = index;
    if (col->mask & LVCF_ORDER) col->iOrder = header()->visualIndex(index);
    return TRUE;
}

BOOL ListView::SetColumn(int index, const LVCOLUMN &col)
{
    if (index < 0 || index >= ColumnCount()) return FALSE;
    Column &c = rowModel->columns[size_t(index)];
    if (col.mask & LVCF_TEXT) c.title = FromLocal(col.pszText);
    if (col.mask & LVCF_FMT) c.fmt = col.fmt;
    if (col.mask & LVCF_WIDTH) header()->resizeSection(index, col.cx);
    if (col.mask & LVCF_ORDER)
        header()->moveSection(header()->visualIndex(index), std::clamp(col.iOrder, 0, ColumnCount() - 1));
    // The title and format were written straight into the model's column, so the header has to be
    // told to read them again.
    emit rowModel->headerDataChanged(Qt::Horizontal, index, index);
    return TRUE;
}

BOOL ListView::GetColumnOrderArray(int count, int *order) const
{
    if (!order || count != ColumnCount()) return FALSE;
    for (int i = 0; i < count; i++) order[i] = header()->logicalIndex(i);
    return TRUE;
}

BOOL ListView::SetColumnOrderArray(int count, const int *order)
{
    if (!order || count != ColumnCount()) return FALSE;
    // Every entry is checked before the first move, so an array with an entry out of range leaves
    // the columns as they were.
    for (int i = 0; i < count; i++) {
        if (order[i] < 0 || order[i] >= count) return FALSE;
    }
    // Places are filled from the left. From 0 1 2 with order {2, 0, 1}, the first step brings
    // column 2 to the front and the other two already stand right. Each column should be named
    // once; then a section moved to place i comes from i or further right, and the finished places
    // stay put.
    for (int i = 0; i < count; i++) header()->moveSection(header()->visualIndex(order[i]), i);
    return TRUE;
}

// The indicator stays "shown" with no section: every heading keeps room for
// the arrow, so the first sort click moves no column under the pointer.
void ListView::SetSortMark(int column, bool descending)
{
    bool shown = column >= 0 && column < ColumnCount();
    header()->setSortIndicatorShown(true);
    header()->setSortIndicator(shown ? column : -1, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
}

int ListView::SortMarkColumn() const
{
    int column = header()->isSortIndicatorShown() ? header()->sortIndicatorSection() : -1;
    return column >= 0 && column < ColumnCount() ? column : -1;
}

void ListView::FitColumnToHeading(int column)
{
    if (column < 0 || column >= ColumnCount()) return;
    int need = header()->sectionSizeHint(column);
    // This widens a column that is too narrow for its heading and leaves a wider one as it is.
    if (header()->sectionSize(column) < need) header()->resizeSection(column, need);
}

void ListView::StretchLastColumn(bool on) { header()->setStretchLastSection(on); }

// What a fitted column needs for its heading and the rows in view, but at
// most about half the view: a long name elides (its tooltip shows it whole)
// and the other columns stay in sight.
int ListView::FittedWidth(int column) const
{
    // With a view 400 wide, a heading of 60 and contents of 300, the result is 200, half the view.
    // If the heading needs 250, the limit rises to 250, so a heading is not cut to keep to the
    // half.
    const int heading = header()->sectionSizeHint(column);
    const int need = std::max(sizeHintForColumn(column), heading);
    return std::min(need, std::max(viewport()->width() / 2, heading));
}

void ListView::FitColumnsToContents()
{
    growColumns = true;
    GrowColumns();
}

void ListView::GrowColumnsSoon()
{
    // A running timer is not restarted. Otherwise a steady stream of changes would put the fit off
    // again and again, while now it comes about 100 ms after the first of them.
    if (growColumns && growTimer && !growTimer->isActive()) growTimer->start(int(kRepaintGapMs));
}

// Fitted columns follow the rows in view both ways, until the user sizes one.
void ListView::GrowColumns()
{
    if (!growColumns || ColumnCount() == 0) return;
    if (held) return growTimer->start();  // Release measures, once the rows are laid out
    const int last = header()->logicalIndex(ColumnCount() - 1);
    // Marks the resizes below as the view's own, so that the sectionResized slot does not take
    // them for the user's and switch the fitting off.
    sizingColumns = true;
    for (int c = 0; c < ColumnCount(); c++) {
        // The header itself sizes a stretched last column, so a width set here would fight with
        // it. Last means last on screen, hence the lookup by visual position above.
        if (c == last && header()->stretchLastSection()) continue;
        const int width = FittedWidth(c);
        // Setting an unchanged width is skipped, which spares the header a resize and the view
        // another relayout.
        if (width != columnWidth(c)) setColumnWidth(c, width);
    }
    sizingColumns = false;
}

void ListView::resizeEvent(QResizeEvent *ev)
{
    QTreeView::resizeEvent(ev);
    GrowColumnsSoon();
}

void ListView::scrollContentsBy(int dx, int dy)
{
    QTreeView::scrollContentsBy(dx, dy);
    // Only vertical scrolling brings other rows into view, and the fit measures just those.
    if (dy) GrowColumnsSoon();
}

// ---------------------------------------------------------------------------
// Items.

int ListView::ItemCount() const { return int(rowModel->rows.size()); }

namespace {
// A new row as an item describes it: the first text, parameter, image and
// state-image bits.
void FillRow(Row *row, const LVITEM &item, size_t columns)
{
    // Cells are created as callback cells. The first one then becomes empty without a text, stays
    // a callback for LPSTR_TEXTCALLBACK, or takes a copy of the text. The remaining columns go on
    // asking the owner until SetItemText fills them.
    row->cells.resize(columns);
    if (!row->cells.empty()) {
        Cell &first = row->cells[0];
        if (!(item.mask & LVIF_TEXT) || !item.pszText)
            first.kind = CELL_EMPTY;
        else if (item.pszText != LPSTR_TEXTCALLBACK)
            first = Cell{CELL_TEXT, item.pszText};
    }
    if (item.mask & LVIF_PARAM) row->param = item.lParam;
    if (item.mask & LVIF_IMAGE) row->image = item.iImage;
    // Just the state-image bits can be stored here. Selection and focus belong to Qt's selection
    // model, which cannot refer to a row before it is in the model.
    if (item.mask & LVIF_STATE) row->state = item.state & item.stateMask & LVIS_STATEIMAGEMASK;
}
}  // namespace

void ListView::RowInserted(int at, int count)
{
    GrowColumnsSoon();
    // A mark on row 4 becomes 6 when two rows are inserted at 3. A mark of -1 stays, since at is
    // not negative.
    if (selectionMark >= at) selectionMark += count;
}

int ListView::InsertItem(const LVITEM &item)
{
    if (item.iSubItem != 0) return -1;
    // An index past the end appends and a negative one inserts at the top. The returned value is
    // the place actually used.
    int at = std::clamp(item.iItem, 0, ItemCount());
    RowsChanging();
    Row row;
    FillRow(&row, item, rowModel->columns.size());
    rowModel->InsertRow(at, std::move(row));
    RowInserted(at, 1);
    // Selection and focus follow once the row exists, because SetItemState rejects an index
    // outside the list and needs a model index. The image bits are masked out as FillRow has
    // stored them.
    if (item.mask & LVIF_STATE) SetItemState(at, item.state, item.stateMask & ~LVIS_STATEIMAGEMASK);
    return at;
}

int ListView::InsertItems(int at, int count, const std::function<void(int, LVITEM *)> &fill)
{
    if (count <= 0) return -1;
    at = std::clamp(at, 0, ItemCount());
    std::vector<Row *> made;
    made.reserve(size_t(count));
    // All rows are built before the model changes, so the view handles one insertion whatever the
    // count. fill must not add or remove rows, as at was clamped before it runs. Item i lands at
    // at + i whatever its iItem says, and of its state just the image bits are used.
    for (int i = 0; i < count; i++) {
        LVITEM item{};
        fill(i, &item);
        auto row = std::make_unique<Row>();
        FillRow(row.get(), item, rowModel->columns.size());
        made.push_back(row.release());
    }
    RowsChanging();
    rowModel->InsertRows(at, made);
    RowInserted(at, count);
    return at;
}

BOOL ListView::DeleteItem(int index)
{
    if (index < 0 || index >= ItemCount()) return FALSE;
    RowsChanging();
    // Sent while the row is still there, so that index and parameter in the notification belong to
    // the row going away; the owner can release what lParam refers to.
    NotifyItem(LVN_DELETEITEM, index, 0, 0, 0);
    rowModel->RemoveRow(index);
    GrowColumnsSoon();
    if (selectionMark == index)
        selectionMark = -1;
    else if (selectionMark > index)
        selectionMark--;
    return TRUE;
}

// Both indexes must be existing rows, and to is the row's index after the move. Moving row 0 to 3
// shifts rows 1 to 3 up by one, so a mark on row 2 becomes 1 and a mark on row 0 becomes 3.
BOOL ListView::MoveItem(int from, int to)
{
    if (from < 0 || from >= ItemCount() || to < 0 || to >= ItemCount()) return FALSE;
    if (from == to) return TRUE;
    RowsChanging();
    rowModel->MoveRow(from, to);
    GrowColumnsSoon();
    // The anchor of a shift selection stays with its row, as Qt's indexes do.
    if (selectionMark == from)
        selectionMark = to;
    else if (from < selectionMark && selectionMark <= to)
        selectionMark--;
    else if (to <= selectionMark && selectionMark < from)
        selectionMark++;
    return TRUE;
}

void ListView::ReorderItems(const std::vector<int> &newIndex)
{
    // Just the length is checked; the entries have to be a permutation of the row numbers, as
    // RowStore::permute requires. The mark is looked up in the same table as the rows.
    if (newIndex.size() != size_t(ItemCount()) || newIndex.empty()) return;
    RowsChanging();
    rowModel->ReorderRows(newIndex);
    if (selectionMark >= 0 && size_t(selectionMark) < newIndex.size())
        selectionMark = newIndex[size_t(selectionMark)];
}

int ListView::DeleteItemsIf(const std::function<bool(LPARAM)> &drop)
{
    std::vector<bool> gone(rowModel->rows.size());
    int count = 0;
    for (size_t i = 0; i < gone.size(); i++) {
        if (!drop(rowModel->rows[i].param)) continue;
        gone[i] = true;
        count++;
        // No row has been removed yet, so the indexes reported are those from before the call.
        // Dropping rows 1 and 3 reports 1 and 3, whereas two DeleteItem calls from the top would
        // report 1 and then 2. The callback and the owner must leave the rows in place during this
        // loop.
        NotifyItem(LVN_DELETEITEM, int(i), 0, 0, 0);
    }
    // With nothing to drop the function ends before the hold and the layout change, so a sweep
    // that finds nothing costs no relayout.
    if (count == 0) return 0;
    RowsChanging();
    std::vector<int> newIndex;
    rowModel->RemoveRowsWhere(gone, &newIndex);
    GrowColumnsSoon();
    if (selectionMark >= 0)
        selectionMark = size_t(selectionMark) < newIndex.size() ? newIndex[size_t(selectionMark)] : -1;
    return count;
}

BOOL ListView::DeleteAllItems()
{
    // One notification with item -1 stands for all rows. An owner that frees per-row data must
    // walk the rows in answer to it, while they are still present.
    NotifyItem(LVN_DELETEALLITEMS, -1, 0, 0, 0);
    rowModel->Clear();
    GrowColumnsSoon();
    selectionMark = -1;
    return TRUE;
}

BOOL ListView::GetItem(LVITEM *item) const
{
    if (!item || item->iItem < 0 || item->iItem >= ItemCount()) return FALSE;
    const Row &r = rowModel->rows[size_t(item->iItem)];
    // The text goes through CellText, so a callback cell is answered by the owner here as it is
    // when painted. State is limited to the bits in the caller's stateMask.
    if (item->mask & LVIF_TEXT)
        CopyLocal(CellText(item->iItem, item->iSubItem), item->pszText, item->cchTextMax);
    if (item->mask & LVIF_PARAM) item->lParam = r.param;
    if (item->mask & LVIF_IMAGE) item->iImage = r.image;
    if (item->mask & LVIF_STATE) item->state = GetItemState(item->iItem, item->stateMask);
    return TRUE;
}

// One change signal per call: every signal walks the view's and the
// header's bookkeeping, and a busy list rewrites rows a thousand times a
// second.
BOOL ListView::SetItem(const LVITEM &item)
{
    if (item.iItem < 0 || item.iItem >= ItemCount()) return FALSE;
    RowsChanging();
    // Parameter, image and state belong to the whole row, so for a subitem just the text is taken
    // over; SetItemText then sends the change signal itself.
    if (item.iSubItem != 0) {
        if (item.mask & LVIF_TEXT) SetItemText(item.iItem, item.iSubItem, item.pszText);
        return TRUE;
    }
    if ((item.mask & LVIF_TEXT) && ColumnCount() > 0) StoreText(item.iItem, 0, item.pszText);
    Row &r = rowModel->rows[size_t(item.iItem)];
    if (item.mask & LVIF_PARAM) r.param = item.lParam;
    if (item.mask & LVIF_IMAGE) r.image = item.iImage;
    // The image bits are written directly and masked out of the SetItemState call, which would
    // otherwise emit a change signal of its own before the one below.
    if (item.mask & LVIF_STATE) {
        if (item.stateMask & LVIS_STATEIMAGEMASK)
            r.state = (r.state & ~LVIS_STATEIMAGEMASK) | (item.state & LVIS_STATEIMAGEMASK);
        SetItemState(item.iItem, item.state, item.stateMask & ~LVIS_STATEIMAGEMASK);
    }
    rowModel->RowChanged(item.iItem, item.iItem);
    GrowColumnsSoon();
    return TRUE;
}

// Stores without checking the indexes and without a signal; the caller does both. SetItem relies
// on this to join the text with its other changes in one signal.
void ListView::StoreText(int index, int subItem, const char *text)
{
    Row &r = rowModel->rows[size_t(index)];
    if (r.cells.size() < rowModel->columns.size()) r.cells.resize(rowModel->columns.size());
    Cell &c = r.cells[size_t(subItem)];
    // Null makes the cell empty, so the owner is no longer asked for it, while LPSTR_TEXTCALLBACK
    // hands it back to the owner. That marker is compared as a pointer and has to be caught before
    // the copy, since there is no text at its address.
    if (!text)
        c = Cell{CELL_EMPTY, {}};
    else if (text == LPSTR_TEXTCALLBACK)
        c = Cell{CELL_CALLBACK, {}};
    else
        c = Cell{CELL_TEXT, text};
}

BOOL ListView::SetItemText(int index, int subItem, const char *text)
{
    if (index < 0 || index >= ItemCount() || subItem < 0 || subItem >= ColumnCount()) return FALSE;
    RowsChanging();
    StoreText(index, subItem, text);
    QModelIndex idx = rowModel->index(index, subItem);
    emit rowModel->dataChanged(idx, idx);
    GrowColumnsSoon();
    return TRUE;
}

int ListView::GetItemText(int index, int subItem, char *buf, int size) const
{
    if (index < 0 || index >= ItemCount()) {
        // For a row out of range the buffer still receives an empty string, so a caller that
        // ignores the result does not read old bytes.
        if (buf && size > 0) buf[0] = 0;
        return 0;
    }
    return CopyLocal(CellText(index, subItem), buf, size);
}

UINT ListView::SelectionBits(int row) const
{
    UINT s = 0;
    // The mirrored flag answers without searching the selection's ranges. Focus has no mirror and
    // comes from the view's current index.
    if (row >= 0 && row < ItemCount() && rowModel->rows[size_t(row)].selected) s |= LVIS_SELECTED;
    if (currentIndex().isValid() && currentIndex().row() == row) s |= LVIS_FOCUSED;
    return s;
}

UINT ListView::GetItemState(int index, UINT mask) const
{
    if (index < 0 || index >= ItemCount()) return 0;
    return (SelectionBits(index) | rowModel->rows[size_t(index)].state) & mask;
}

void ListView::SelectRows(int first, int last, bool select)
{
    if (first > last || ColumnCount() == 0) return;
    // The range spans all columns, because selectedRows, which GetSelectedCount uses, counts a row
    // only when each of its columns is selected. A single select call also gives a single
    // selectionChanged.
    QItemSelection sel(rowModel->index(first, 0), rowModel->index(last, ColumnCount() - 1));
    selectionModel()->select(sel, select ? QItemSelectionModel::Select : QItemSelectionModel::Deselect);
}

BOOL ListView::SetItemState(int index, UINT state, UINT mask)
{
    if (index < -1 || index >= ItemCount()) return FALSE;
    // Index -1 addresses all rows. On an empty list that gives 0 to -1, which the loop, RowChanged
    // and SelectRows each treat as nothing to do.
    int first = index < 0 ? 0 : index, last = index < 0 ? ItemCount() - 1 : index;
    if (mask & LVIS_STATEIMAGEMASK) {
        for (int i = first; i <= last; i++) {
            UINT &s = rowModel->rows[size_t(i)].state;
            s = (s & ~LVIS_STATEIMAGEMASK) | (state & LVIS_STATEIMAGEMASK);
        }
        rowModel->RowChanged(first, last);
    }
    if (mask & LVIS_SELECTED) SelectRows(first, last, state & LVIS_SELECTED);
    // Focus can rest on one row, so setting it for index -1 has no effect, while clearing it for
    // -1 drops it wherever it is. Clearing it for a given row acts only if that row has it.
    // NoUpdate moves the focus without changing the selection.
    if ((mask & LVIS_FOCUSED) && ColumnCount() > 0) {
        if (state & LVIS_FOCUSED) {
            if (index >= 0)
                selectionModel()->setCurrentIndex(rowModel->index(index, 0), QItemSelectionModel::NoUpdate);
        } else if (index < 0 || FocusRow() == index) {
            selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
        }
    }
    return TRUE;
}

int ListView::FocusRow() const { return currentIndex().isValid() ? currentIndex().row() : -1; }

int ListView::GetNextItem(int start, UINT flags) const
{
    // The search begins after start: -1 begins at row 0, and 4 begins at row 5. Passing the last
    // result back in steps through the selected rows until -1 comes.
    int from = start < 0 ? 0 : start + 1;
    if (flags & LVNI_FOCUSED) {
        int f = FocusRow();
        // At most one row has the focus, so it is returned only when it lies after start. With
        // focus on row 3, start -1 gives 3 and start 3 gives -1. No focus at all is -1, which is
        // below from and ends here too.
        if (f < from || ((flags & LVNI_SELECTED) && !(SelectionBits(f) & LVIS_SELECTED))) return -1;
        return f;
    }
    if (flags & LVNI_SELECTED) {
        for (int i = from; i < ItemCount(); i++)
            if (rowModel->rows[size_t(i)].selected) return i;
        return -1;
    }
    return from < ItemCount() ? from : -1;
}

int ListView::GetSelectedCount() const { return int(selectionModel()->selectedRows(0).size()); }

int ListView::FindItemByParam(int start, LPARAM param) const
{
    for (int i = start < 0 ? 0 : start + 1; i < ItemCount(); i++) {
        if (rowModel->rows[size_t(i)].param == param) return i;
    }
    return -1;
}

BOOL ListView::EnsureVisible(int index)
{
    if (index < 0 || index >= ItemCount() || ColumnCount() == 0) return FALSE;
    // During a hold the layout may be owed, and scrolling would then go by the old row positions.
    Release();
    scrollTo(rowModel->index(index, 0));
    return TRUE;
}

int ListView::SetSelectionMark(int index)
{
    int old = selectionMark;
    selectionMark = index;
    return old;
}

int ListView::GetTopIndex() const
{
    // indexAt needs the owed layout as well. The const_cast is there because a query has to bring
    // the view up to date first.
    const_cast<ListView *>(this)->Release();
    QModelIndex idx = indexAt(QPoint(1, 1));
    return idx.isValid() ? idx.row() : 0;
}

int ListView::GetCountPerPage() const
{
    // Whole rows that fit: a viewport 205 high with rows of 20 gives 10. Row heights are uniform,
    // so row 0 stands for all; an empty list has none to measure and is estimated from the font.
    int h =
        ItemCount() > 0 && ColumnCount() > 0 ? rowHeight(rowModel->index(0, 0)) : fontMetrics().height() + 4;
    return h > 0 ? viewport()->height() / h : 0;
}

BOOL ListView::RedrawItems(int first, int last)
{
    first = std::max(0, first);
    last = std::min(last, ItemCount() - 1);
    // The change signal makes the view read the cells again, which is how an owner gets new texts
    // shown in callback cells. A range left empty by the clamping is dropped in RowChanged.
    rowModel->RowChanged(first, last);
    GrowColumnsSoon();
    return TRUE;
}

// ---------------------------------------------------------------------------
// Styles and images.

DWORD ListView::SetExtendedStyle(DWORD mask, DWORD newStyle)
{
    DWORD old = exStyle;
    // A mask of 0 replaces the whole style; otherwise just the masked bits change. From 0x5, mask
    // 0x4 with new style 0 leaves 0x1.
    exStyle = mask ? (exStyle & ~mask) | (newStyle & mask) : newStyle;
    ApplyStyles();
    return old;
}

void ListView::ApplyStyles()
{
    header()->setSectionsMovable(exStyle & LVS_EX_HEADERDRAGDROP);
    viewport()->update();
}

HIMAGELIST ListView::SetImageList(int which, HIMAGELIST list)
{
    if (which < 0 || which > 2) return nullptr;
    HIMAGELIST old = images[which];
    images[which] = list;
    // The view has a single icon size, so when both a state and a small list are set, the one set
    // last decides it. CellIcon does not draw from the normal list, so that one leaves the size
    // alone.
    if (list && which != LVSIL_NORMAL) setIconSize(QSize(list->cx, list->cy));
    viewport()->update();
    return old;
}

HIMAGELIST ListView::GetImageList(int which) const
{
    return which >= 0 && which <= 2 ? images[which] : nullptr;
}

void ListView::drawRow(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The row is painted first so that the grid lines lie on top of its background and selection.
    QTreeView::drawRow(painter, option, index);
    if (!(exStyle & LVS_EX_GRIDLINES)) return;
    painter->save();
    painter->setPen(palette().color(QPalette::Mid));
    QRect r = option.rect;
    painter->drawLine(r.left(), r.bottom(), r.right(), r.bottom());
    for (int v = 0; v < ColumnCount(); v++) {
        int logical = header()->logicalIndex(v);
        // The line takes the last pixel inside the section: one that starts at 100 and is 80 wide
        // gets it at 179.
        int x = header()->sectionViewportPosition(logical) + header()->sectionSize(logical) - 1;
        painter->drawLine(x, r.top(), x, r.bottom());
    }
    painter->restore();
}

// ---------------------------------------------------------------------------
// Notifications from the user's doing.

void ListView::OnSelectionChanged(const QItemSelection &selected, const QItemSelection &deselected)
{
    auto mirror = [this](const QItemSelection &sel, bool on) {
        for (const QItemSelectionRange &r : sel)
            for (int row = std::max(r.top(), 0); row <= r.bottom() && row < ItemCount(); row++)
                rowModel->rows[size_t(row)].selected = on;
    };
    // Both sides are mirrored before the first report, because the owner may answer a notification
    // by asking for item states or selected rows, and those answers come from the flags.
    mirror(deselected, false);
    mirror(selected, true);
    auto report = [this](const QItemSelection &sel, bool on) {
        // A whole-list change is one notification about item -1, as the common control does.
        if (sel.size() == 1 && sel.first().top() == 0 && sel.first().bottom() == ItemCount() - 1 &&
            ItemCount() > 1) {
            NotifyItem(LVN_ITEMCHANGED, -1, on ? LVIS_SELECTED : 0, on ? 0 : LVIS_SELECTED, LVIF_STATE);
            return;
        }
        for (const QItemSelectionRange &r : sel) {
            for (int row = r.top(); row <= r.bottom(); row++) {
                // Focus did not change here, so its bit appears in both the old and the new state
                // and the owner sees a difference in the selection bit alone.
                UINT focus = FocusRow() == row ? LVIS_FOCUSED : 0;
                NotifyItem(LVN_ITEMCHANGED, row, (on ? LVIS_SELECTED : 0) | focus,
                           (on ? 0 : LVIS_SELECTED) | focus, LVIF_STATE);
            }
        }
    };
    // Deselected rows are reported first, so an owner that follows a single selected item ends on
    // the new one.
    report(deselected, false);
    report(selected, true);
}

void ListView::OnCurrentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    if (previous.isValid() && previous.row() < ItemCount()) {
        // The row losing focus is reported before the one gaining it. The selection bit is the
        // same in old and new state, so that only LVIS_FOCUSED differs. The row count is checked
        // because the previous row may be past the end by now.
        UINT sel = SelectionBits(previous.row()) & LVIS_SELECTED;
        NotifyItem(LVN_ITEMCHANGED, previous.row(), sel, sel | LVIS_FOCUSED, LVIF_STATE);
    }
    if (current.isValid()) {
        UINT sel = SelectionBits(current.row()) & LVIS_SELECTED;
        NotifyItem(LVN_ITEMCHANGED, current.row(), sel | LVIS_FOCUSED, sel, LVIF_STATE);
    }
}

void ListView::keyPressEvent(QKeyEvent *ev)
{
    NMLVKEYDOWN nm{};
    nm.wVKey = WORD(VirtualKeyOf(ev->key()));
    // The owner hears of the key before the view acts on it, so at this point selection and focus
    // are still the old ones. A key without a virtual key code is not reported.
    if (nm.wVKey) Notify(&nm.hdr, LVN_KEYDOWN);
    QTreeView::keyPressEvent(ev);
}

void ListView::mousePressEvent(QMouseEvent *ev)
{
    // The base handler goes first, so when the owner receives the click the selection already
    // includes the row under the pointer. The notification goes out on the press, not the release.
    QTreeView::mousePressEvent(ev);
    QPoint p = ev->position().toPoint();
    if (ev->button() == Qt::LeftButton)
        NotifyActivate(NM_CLICK, p);
    else if (ev->button() == Qt::RightButton)
        NotifyActivate(NM_RCLICK, p);
}

void ListView::mouseDoubleClickEvent(QMouseEvent *ev)
{
    QTreeView::mouseDoubleClickEvent(ev);
    QPoint p = ev->position().toPoint();
    NotifyActivate(ev->button() == Qt::RightButton ? NM_RDBLCLK : NM_DBLCLK, p);
}

void ListView::focusInEvent(QFocusEvent *ev)
{
    QTreeView::focusInEvent(ev);
    NMHDR hdr{};
    Notify(&hdr, NM_SETFOCUS);
}

void ListView::focusOutEvent(QFocusEvent *ev)
{
    QTreeView::focusOutEvent(ev);
    NMHDR hdr{};
    Notify(&hdr, NM_KILLFOCUS);
}

// ---------------------------------------------------------------------------
// The LVM_* procedure.

namespace {
template <class T> T *Ptr(LPARAM l) { return reinterpret_cast<T *>(intptr_t(l)); }
}  // namespace

LRESULT ListView::Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // This must come first: when the message stands for the Qt event now being dispatched,
    // reaching this procedure means default processing is wanted. The request is recorded and Qt
    // handles the event itself.
    if (ConsumeQtDefault(hwnd, msg)) return 0;
    ListView *lv = ListViewOf(hwnd);
    return lv ? lv->ControlMessage(msg, wParam, lParam) : 0;
}

LRESULT ListView::ControlMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    // The low 32 bits are read as a signed number, so a -1 sent in the unsigned wParam arrives as
    // -1 again, meaning all rows for LVM_SETITEMSTATE and a search from the top for
    // LVM_GETNEXTITEM.
    int i = int(int32_t(wParam));
    NativeInfo *ni = NativeOf(this);
    switch (msg) {
    case WM_SETFONT:
        if (ni) ni->font = reinterpret_cast<HFONT>(uintptr_t(wParam));
        setFont(FontOf(reinterpret_cast<HFONT>(uintptr_t(wParam))));
        return 0;
    case WM_GETFONT: return ni ? LRESULT(reinterpret_cast<intptr_t>(ni->font)) : 0;
    case WM_SETREDRAW: setUpdatesEnabled(wParam != 0); return 0;
    case WM_SETTEXT:
        if (ni) ni->rawText = FromLocal(Ptr<const char>(lParam));
        return TRUE;
    case WM_GETTEXT: return ni ? CopyLocal(ni->rawText, Ptr<char>(lParam), int(wParam)) : 0;
    // The length is in code-page bytes and not in QString characters, to match the bytes CopyLocal
    // writes for WM_GETTEXT. A buffer needs one more for the terminator.
    case WM_GETTEXTLENGTH: return ni ? LRESULT(ToLocalString(ni->rawText).size()) : 0;
    case LVM_GETITEMCOUNT: return ItemCount();
    case LVM_INSERTITEMA: return lParam ? InsertItem(*Ptr<LVITEM>(lParam)) : -1;
    case LVM_DELETEITEM: return DeleteItem(i);
    case LVM_DELETEALLITEMS: return DeleteAllItems();
    case LVM_GETITEMA: return GetItem(Ptr<LVITEM>(lParam));
    case LVM_SETITEMA: return lParam ? SetItem(*Ptr<LVITEM>(lParam)) : FALSE;
    case LVM_SETITEMSTATE:
        return lParam ? SetItemState(i, Ptr<LVITEM>(lParam)->state, Ptr<LVITEM>(lParam)->stateMask) : FALSE;
    case LVM_GETITEMSTATE: return GetItemState(i, UINT(lParam));
    case LVM_GETITEMTEXTA: {
        auto *it = Ptr<LVITEM>(lParam);
        return it ? GetItemText(i, it->iSubItem, it->pszText, it->cchTextMax) : 0;
    }
    case LVM_SETITEMTEXTA: {
        auto *it = Ptr<LVITEM>(lParam);
        return it ? SetItemText(i, it->iSubItem, it->pszText) : FALSE;
    }
    case LVM_GETNEXTITEM: return GetNextItem(i, LOWORD(uint64_t(lParam)));
    case LVM_GETSELECTEDCOUNT: return GetSelectedCount();
    case LVM_FINDITEMA: {
        auto *fi = Ptr<LVFINDINFO>(lParam);
        if (!fi) return -1;
        // A search by parameter takes precedence over the text. A text search compares the whole
        // first column, ignoring case, and starts after row i; it reads through CellText, so
        // callback cells are asked from the owner row by row.
        if (fi->flags & LVFI_PARAM) return FindItemByParam(i, fi->lParam);
        QString want = FromLocal(fi->psz);
        for (int r = i < 0 ? 0 : i + 1; r < ItemCount(); r++) {
            if (CellText(r, 0).compare(want, Qt::CaseInsensitive) == 0) return r;
        }
        return -1;
    }
    case LVM_ENSUREVISIBLE: return EnsureVisible(i);
    case LVM_GETSELECTIONMARK: return GetSelectionMark();
    case LVM_SETSELECTIONMARK: return SetSelectionMark(int(int32_t(lParam)));
    case LVM_GETTOPINDEX: return GetTopIndex();
    case LVM_GETCOUNTPERPAGE: return GetCountPerPage();
    case LVM_REDRAWITEMS: return RedrawItems(i, int(int32_t(lParam)));
    case LVM_UPDATE: return RedrawItems(i, i);
    case LVM_SETITEMCOUNT: return TRUE;
    case LVM_HITTEST: {
        auto *ht = Ptr<LVHITTESTINFO>(lParam);
        if (!ht) return -1;
        QModelIndex idx = indexAt(viewport()->mapFrom(this, QPoint(ht->pt.x, ht->pt.y)));
        ht->iItem = idx.isValid() ? idx.row() : -1;
        ht->iSubItem = idx.isValid() ? idx.column() : 0;
        ht->flags = idx.isValid() ? 0x0E : 0x01;  // on the item / nowhere
        return ht->iItem;
    }
    case LVM_INSERTCOLUMNA: return lParam ? InsertColumn(i, *Ptr<LVCOLUMN>(lParam)) : -1;
    case LVM_DELETECOLUMN: return DeleteColumn(i);
    case LVM_GETCOLUMNA: return GetColumn(i, Ptr<LVCOLUMN>(lParam));
    case LVM_SETCOLUMNA: return lParam ? SetColumn(i, *Ptr<LVCOLUMN>(lParam)) : FALSE;
    case LVM_GETCOLUMNWIDTH: return GetColumnWidth(i);
    // The width is the low word, sign-extended: 0xFFFF becomes -1 and so selects auto-sizing in
    // SetColumnWidth.
    case LVM_SETCOLUMNWIDTH: return SetColumnWidth(i, int(int16_t(LOWORD(uint64_t(lParam)))));
    case LVM_GETCOLUMNORDERARRAY: return GetColumnOrderArray(i, Ptr<int>(lParam));
    case LVM_SETCOLUMNORDERARRAY: return SetColumnOrderArray(i, Ptr<const int>(lParam));
    case LVM_SETEXTENDEDLISTVIEWSTYLE: return SetExtendedStyle(DWORD(wParam), DWORD(lParam));
    case LVM_GETEXTENDEDLISTVIEWSTYLE: return GetExtendedStyle();
    case LVM_SETIMAGELIST:
        return LRESULT(reinterpret_cast<intptr_t>(SetImageList(i, Ptr<TImageList>(lParam))));
    case LVM_GETIMAGELIST: return LRESULT(reinterpret_cast<intptr_t>(GetImageList(i)));
    default: return 0;
    }
}
