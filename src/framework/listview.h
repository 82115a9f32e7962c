// SPDX-License-Identifier: GPL-3.0-or-later
// The report list-view control: a QTreeView over a flat model that keeps, per
// row, the texts that were set, the parameter, the state bits and the image.
// Cells whose text was never set (or set to LPSTR_TEXTCALLBACK) are asked
// from the owner window at paint time through WM_NOTIFY / LVN_GETDISPINFO,
// so thousands of rows cost no widgets and no copies. The LVM_* messages
// (sent with SendMessage / SendDlgItemMessage) and the typed calls below do
// the same work. Notifications to the owner (the parent window): LVN_COLUMNCLICK,
// LVN_ITEMCHANGED (selection and focus), NM_CLICK, NM_DBLCLK, NM_RCLICK,
// LVN_KEYDOWN, NM_SETFOCUS, NM_KILLFOCUS.
#pragma once
#include <QElapsedTimer>
#include <QItemSelection>
#include <QTreeView>
#include <functional>
#include <memory>
#include <vector>

#include "framework/winmsg.h"

// Image lists hold icons of one size; they are shared, never owned by a list.
struct TImageList {
    int cx, cy;
    std::vector<QIcon> icons;
};
HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow);
int ImageList_AddIcon(HIMAGELIST list, HICON icon);  // index, or -1
int ImageList_GetImageCount(HIMAGELIST list);
BOOL ImageList_Destroy(HIMAGELIST list);
enum : UINT {
    ILC_MASK = 0x1,
    ILC_COLOR24 = 0x18,
    ILC_COLOR32 = 0x20
};

class ListViewModel;
class QTimer;
class QHelpEvent;

class ListView : public QTreeView {
    Q_OBJECT
public:
    explicit ListView(QWidget *parent, DWORD style = LVS_REPORT);
    ~ListView() override;

    // Columns.
    int InsertColumn(int index, const LVCOLUMN &col);
    BOOL DeleteColumn(int index);
    int ColumnCount() const;
    int GetColumnWidth(int index) const;
    BOOL SetColumnWidth(int index, int width);
    BOOL GetColumn(int index, LVCOLUMN *col) const;
    BOOL SetColumn(int index, const LVCOLUMN &col);
    // order[i] is the column shown at position i.
    BOOL GetColumnOrderArray(int count, int *order) const;
    BOOL SetColumnOrderArray(int count, const int *order);

    // Items: index of the new row, or -1.
    int InsertItem(const LVITEM &item);
    // Inserts count rows from index at on in one model change, so that a
    // list filled at either end lays out once. fill(i, item) gives the i-th
    // row's item as for InsertItem; its texts are copied before the next
    // call. Selection and focus bits are not taken. Returns at, or -1.
    int InsertItems(int at, int count, const std::function<void(int, LVITEM *)> &fill);
    BOOL DeleteItem(int index);
    // The row at from goes to index to, keeping its selection and focus.
    BOOL MoveItem(int from, int to);
    BOOL DeleteAllItems();
    // Row i goes to newIndex[i] (a permutation, one entry per row), all in
    // one layout change; rows keep their selection and focus.
    void ReorderItems(const std::vector<int> &newIndex);
    // Deletes every row whose parameter drop accepts, in one pass however
    // many they are; the other rows keep their selection and focus. Returns
    // the number deleted.
    int DeleteItemsIf(const std::function<bool(LPARAM)> &drop);
    int ItemCount() const;
    BOOL GetItem(LVITEM *item) const;
    BOOL SetItem(const LVITEM &item);
    BOOL SetItemText(int index, int subItem, const char *text);
    int GetItemText(int index, int subItem, char *buf, int size) const;
    UINT GetItemState(int index, UINT mask) const;
    // index -1 applies to every row.
    BOOL SetItemState(int index, UINT state, UINT mask);
    int GetNextItem(int start, UINT flags) const;
    int GetSelectedCount() const;
    int FindItemByParam(int start, LPARAM param) const;
    BOOL EnsureVisible(int index);
    int GetSelectionMark() const { return selectionMark; }
    int SetSelectionMark(int index);
    int GetTopIndex() const;
    int GetCountPerPage() const;
    BOOL RedrawItems(int first, int last);

    // The sort arrow on column (-1: none), pointing down when descending.
    void SetSortMark(int column, bool descending);
    int SortMarkColumn() const;
    // The last column shown takes the room the others leave, and each of the
    // others fits its heading and the rows in view, at most about half the
    // view (longer texts elide, their tooltip shows them whole); afterwards
    // they follow the rows in view, wider and narrower, until the user sizes
    // a column.
    void StretchLastColumn(bool on);
    void FitColumnsToContents();
    // Widens column, if need be, so that its heading and sort arrow show whole.
    void FitColumnToHeading(int column);

    // Styles and images.
    DWORD GetExtendedStyle() const { return exStyle; }
    DWORD SetExtendedStyle(DWORD mask, DWORD style);  // mask 0 means all bits; returns the old
    HIMAGELIST SetImageList(int which, HIMAGELIST list);
    HIMAGELIST GetImageList(int which) const;

    // The LVM_* procedure (used as the control's window procedure).
    LRESULT ControlMessage(UINT msg, WPARAM wParam, LPARAM lParam);
    static LRESULT Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

    // Asks the owner for a cell text (LVN_GETDISPINFO); used by the model.
    QString CellText(int row, int column) const;
    QIcon CellIcon(int row, int column) const;
    QIcon BlankIcon(HIMAGELIST list) const;

protected:
    // Deferred while repaints are held (below).
    void doItemsLayout() override;
    bool event(QEvent *ev) override;
    bool viewportEvent(QEvent *ev) override;
    void drawRow(QPainter *painter, const QStyleOptionViewItem &option,
                 const QModelIndex &index) const override;
    void keyPressEvent(QKeyEvent *ev) override;
    void mousePressEvent(QMouseEvent *ev) override;
    void mouseDoubleClickEvent(QMouseEvent *ev) override;
    void focusInEvent(QFocusEvent *ev) override;
    void focusOutEvent(QFocusEvent *ev) override;
    void resizeEvent(QResizeEvent *ev) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void StoreText(int index, int subItem, const char *text);  // no change signal
    void RowInserted(int at, int count);
    ListViewModel *rowModel = nullptr;
    DWORD style;
    DWORD exStyle = 0;
    HIMAGELIST images[3] = {};
    int selectionMark = -1;
    mutable char cellBuf[1024];  // the buffer offered to LVN_GETDISPINFO
    mutable QIcon blank;  // rows without a state image
    mutable QSize blankSize;
    // A long list whose rows change per datagram repaints and lays out at
    // most once per gap; the model itself is always exact.
    QElapsedTimer lastShown;
    QTimer *releaseTimer = nullptr;
    bool held = false;
    bool layoutOwed = false;
    void RowsChanging();
    void Release();
    // Columns that fit their contents keep fitting (FitColumnsToContents).
    bool growColumns = false;
    bool sizingColumns = false;  // a resize of ours, not the user's
    QTimer *growTimer = nullptr;
    void GrowColumnsSoon();
    void GrowColumns();
    int FittedWidth(int column) const;
    bool ShowCellTip(QHelpEvent *ev);
    bool ElidedAt(const QModelIndex &index) const;

    LRESULT Notify(NMHDR *hdr, int code) const;
    void NotifyItem(int code, int row, UINT newState, UINT oldState, UINT changed);
    void NotifyActivate(int code, const QPoint &viewportPos);
    void OnSelectionChanged(const QItemSelection &selected, const QItemSelection &deselected);
    void OnCurrentChanged(const QModelIndex &current, const QModelIndex &previous);
    void ApplyStyles();
    int FocusRow() const;
    UINT SelectionBits(int row) const;
    void SelectRows(int first, int last, bool select);
};

// The list view behind a handle, or null.
ListView *ListViewOf(HWND hwnd);
