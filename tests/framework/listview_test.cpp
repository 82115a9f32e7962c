// SPDX-License-Identifier: GPL-3.0-or-later
// The list view: cells asked from the owner, rows by index with their
// parameters and states, selection and focus, column order, notifications.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QMouseEvent>
#include <QHelpEvent>
#include <QToolTip>

#include "fwfixture.h"
#include "framework/listview.h"
#include "framework/tdlg.h"
#include "platform/codepage.h"

namespace {

// This id ties the template entry, the filter in EvNotify and the Lv and View helpers together. If
// one of them differs, the helpers address no list or the notifications are dropped.
enum {
    ID_LV = 1045
};
const DlgItem kItems[] = {{ID_LV, CTL_LISTVIEW, "List1", {5, 6, 165, 84}, LVS_REPORT | LVS_SHOWSELALWAYS}};
const DlgTemplate kDlg = {
    7101, "list", 9, "宋体", {0, 0, 180, 100}, WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, kItems, 1};
// Constructed at static initialization, so the template is in place before a test creates a
// dialog. It keeps to the order kItems, kDlg, reg, because each refers to the one before.
DlgTemplateRegistration reg(&kDlg);

// Supplies "r<param> c<column>" for every cell asked for, and records notifications.
class Owner : public ListDlg {
public:
    // Must equal the template id in kDlg, which is how the dialog gets its list.
    Owner() : ListDlg(7101) {}
    // Counts requests for cell text, not distinct cells: the same cell asked for twice counts
    // twice. Tests reset it to measure a single paint.
    int asked = 0;
    std::vector<int> columnClicks;
    // Whole structures are copied, so a test can examine them long after the notification that
    // carried them has returned.
    std::vector<NMLISTVIEW> changes;
    // A member rather than a local, because the pointer put into pszText is read after EvNotify
    // has returned. The next request overwrites it.
    char cell[64];

    // Answers on behalf of the list. The text is built from the row's parameter, not its index, so
    // a test can tell which row a cell really belongs to after inserts and deletes. Notifications
    // from other ids are left unhandled with FALSE.
    BOOL EvNotify(UINT id, NMHDR *hdr) override
    {
        if (id != ID_LV) return FALSE;
        if (hdr->code == LVN_GETDISPINFOA) {
            auto *di = reinterpret_cast<NMLVDISPINFO *>(hdr);
            asked++;
            snprintf(cell, sizeof(cell), "r%d c%d", int(di->item.lParam), di->item.iSubItem);
            di->item.pszText = cell;  // the owner may point at its own buffer
        } else if (hdr->code == LVN_COLUMNCLICK) {
            columnClicks.push_back(reinterpret_cast<NMLISTVIEW *>(hdr)->iSubItem);
        } else if (hdr->code == LVN_ITEMCHANGED) {
            changes.push_back(*reinterpret_cast<NMLISTVIEW *>(hdr));
        }
        return TRUE;
    }
    LRESULT Lv(UINT msg, WPARAM w = 0, LPARAM l = 0) { return SendDlgItemMessage(ID_LV, msg, w, l); }
    ListView *View() { return ListViewOf(GetDlgItem(ID_LV)); }

    // Adds three columns with widths 60, 61 and 62, the last one right-aligned, so that each can
    // be told apart later. A failing ASSERT_EQ leaves only this helper, not the calling test.
    void AddColumns()
    {
        const char *titles[] = {"用户", "工作组", "主机"};
        for (int i = 0; i < 3; i++) {
            // The title goes in as local code page bytes. The string has to live until the insert
            // message returns, since col only points at its data.
            std::string t = ToLocal(titles[i]);
            LVCOLUMN col{LVCF_TEXT | LVCF_WIDTH | LVCF_FMT,
                         i == 2 ? int(LVCFMT_RIGHT) : int(LVCFMT_LEFT),
                         60 + i,
                         t.data(),
                         0,
                         i,
                         0,
                         0};
            ASSERT_EQ(Lv(LVM_INSERTCOLUMN, WPARAM(i), LPARAM(intptr_t(&col))), i);
        }
    }
    // Returns the index the row really got, which differs from the one asked for when that lies
    // past the end. By default column 0 is asked from the owner; columns 1 and 2 never receive a
    // text here, so they are asked for even when column 0 has a fixed one.
    int Insert(int at, LPARAM param, char *text = LPSTR_TEXTCALLBACK)
    {
        LVITEM item{};
        item.mask = LVIF_TEXT | LVIF_PARAM;
        item.iItem = at;
        item.pszText = text;
        item.lParam = param;
        return int(Lv(LVM_INSERTITEM, 0, LPARAM(intptr_t(&item))));
    }
    // Reads a cell the way application code does, through a caller's buffer. The row travels in
    // wParam and only the column in the structure.
    std::string Cell(int row, int sub)
    {
        char buf[64];
        LVITEM item{};
        item.iSubItem = sub;
        item.pszText = buf;
        item.cchTextMax = sizeof(buf);
        Lv(LVM_GETITEMTEXT, WPARAM(row), LPARAM(intptr_t(&item)));
        return buf;
    }
    // Here the row goes into the structure and wParam stays 0, unlike in Cell. Only the parameter
    // is requested through the mask.
    LPARAM Param(int row)
    {
        LVITEM item{};
        item.mask = LVIF_PARAM;
        item.iItem = row;
        Lv(LVM_GETITEM, 0, LPARAM(intptr_t(&item)));
        return item.lParam;
    }
    // The mask names the bits that may change and state gives their new values, so bits outside
    // the mask stay as they were. Row -1 addresses all rows at once.
    void Select(int row, UINT state, UINT mask)
    {
        LVITEM item{};
        item.state = state;
        item.stateMask = mask;
        Lv(LVM_SETITEMSTATE, WPARAM(row), LPARAM(intptr_t(&item)));
    }
};

}  // namespace

TEST(ListView, CellsComeFromTheOwnerAndRowsFromTheirIndex)
{
    Owner dlg;
    ASSERT_TRUE(dlg.CreateModeless());
    dlg.AddColumns();
    // Thousands of rows, inserted at the front and in the middle.
    for (int i = 0; i < 3000; i++) ASSERT_EQ(dlg.Insert(0, 2999 - i), 0);
    std::string fixed = ToLocal("固定");
    // Each insert at 0 pushed the earlier rows down, so parameter and index agree for rows 0 to
    // 2999. This insert breaks that from 1500 on: the row with parameter 1500 is now row 1501.
    EXPECT_EQ(dlg.Insert(1500, 9999, fixed.data()), 1500);
    EXPECT_EQ(dlg.Insert(99999, 8888), 3001) << "an index past the end appends";
    EXPECT_EQ(dlg.Lv(LVM_GETITEMCOUNT), 3002);
    EXPECT_EQ(dlg.asked, 0) << "nothing is asked before anyone looks";

    EXPECT_EQ(dlg.Cell(0, 1), "r0 c1");
    // Row 3000 carries parameter 2999, because the row inserted at 1500 shifted everything behind
    // it by one.
    EXPECT_EQ(dlg.Cell(2999 + 1, 2), "r2999 c2");
    EXPECT_EQ(ToUtf8(dlg.Cell(1500, 0)), "固定") << "a text that was set is kept";
    EXPECT_EQ(dlg.Cell(1500, 1), "r9999 c1") << "unset sub-items are asked for";
    EXPECT_EQ(dlg.Param(1501), 1500);

    // The model answers with the same texts the view paints.
    QAbstractItemModel *m = dlg.View()->model();
    EXPECT_EQ(m->data(m->index(7, 2)).toString(), QString("r7 c2"));
    EXPECT_EQ(m->headerData(1, Qt::Horizontal).toString(), QString::fromUtf8("工作组"));
    EXPECT_TRUE(m->data(m->index(7, 2), Qt::TextAlignmentRole).toInt() & Qt::AlignRight);

    // Removing the inserted row brings parameter and index together again, which is why the search
    // for parameter 2500 below must find row 2500.
    ASSERT_TRUE(dlg.Lv(LVM_DELETEITEM, 1500));
    EXPECT_EQ(dlg.Param(1500), 1500);
    LVFINDINFO fi{LVFI_PARAM, nullptr, 2500};
    // Starting at -1 means before the first row, so row 0 is searched too.
    EXPECT_EQ(dlg.Lv(LVM_FINDITEM, WPARAM(-1), LPARAM(intptr_t(&fi))), 2500);
    dlg.Lv(LVM_DELETEALLITEMS);
    EXPECT_EQ(dlg.Lv(LVM_GETITEMCOUNT), 0);
    dlg.Destroy();
}

TEST(ListView, SelectionFocusAndStateImages)
{
    Owner dlg;
    ASSERT_TRUE(dlg.CreateModeless());
    dlg.AddColumns();
    for (int i = 0; i < 10; i++) dlg.Insert(i, i);
    dlg.Select(3, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    // Only the selected bit is in the mask, so the focus stays on row 3, and row 3 stays selected
    // beside row 7.
    dlg.Select(7, LVIS_SELECTED, LVIS_SELECTED);
    EXPECT_EQ(dlg.Lv(LVM_GETSELECTEDCOUNT), 2);
    // The search starts after the row given: -1 finds 3, 3 finds 7, and 7 finds nothing and
    // returns -1.
    EXPECT_EQ(dlg.Lv(LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED), 3);
    EXPECT_EQ(dlg.Lv(LVM_GETNEXTITEM, 3, LVNI_SELECTED), 7);
    EXPECT_EQ(dlg.Lv(LVM_GETNEXTITEM, 7, LVNI_SELECTED), -1);
    EXPECT_EQ(dlg.Lv(LVM_GETNEXTITEM, WPARAM(-1), LVNI_FOCUSED), 3);
    EXPECT_EQ(dlg.Lv(LVM_GETITEMSTATE, 3, LVIS_SELECTED | LVIS_FOCUSED),
              LRESULT(LVIS_SELECTED | LVIS_FOCUSED));
    bool reported = false;
    // Other changes are recorded as well, so the loop looks for one matching entry instead of
    // relying on their number or order.
    for (const NMLISTVIEW &c : dlg.changes)
        reported |= c.iItem == 7 && (c.uNewState & LVIS_SELECTED) && c.lParam == 7;
    EXPECT_TRUE(reported) << "selection changes are notified with the row's parameter";

    // Rows inserted and deleted before a selected row keep the selection on it.
    dlg.Insert(0, 100);
    // The selected row moves from 3 to 4 with the insert, then to 2 after two deletions at the
    // front. Its parameter, 3, proves that it is still the same row.
    EXPECT_EQ(dlg.Lv(LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED), 4);
    dlg.Lv(LVM_DELETEITEM, 0);
    dlg.Lv(LVM_DELETEITEM, 0);
    EXPECT_EQ(dlg.Lv(LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED), 2);
    EXPECT_EQ(dlg.Param(2), 3);

    dlg.Select(-1, 0, LVIS_SELECTED);
    EXPECT_EQ(dlg.Lv(LVM_GETSELECTEDCOUNT), 0);

    // State images: index k shows the k-th icon of the state list.
    QIcon a = QIcon(QPixmap(4, 16)), b = QIcon(QPixmap(4, 16));
    HIMAGELIST list = ImageList_Create(4, 16, ILC_MASK, 2, 0);
    // The order of adding fixes the numbers: a becomes state image 1 and b state image 2. Their
    // pixels don't matter, as the icons are compared by cache key only.
    ImageList_AddIcon(list, &a);
    ImageList_AddIcon(list, &b);
    dlg.Lv(LVM_SETIMAGELIST, LVSIL_STATE, LPARAM(intptr_t(list)));
    EXPECT_EQ(reinterpret_cast<HIMAGELIST>(dlg.Lv(LVM_GETIMAGELIST, LVSIL_STATE)), list);
    // State images are numbered from 1 and share the state word with the selection bits. Number 2
    // is stored as 2 << 12, or 0x2000, and the mask limits the change to that field.
    dlg.Select(1, INDEXTOSTATEIMAGEMASK(2), LVIS_STATEIMAGEMASK);
    EXPECT_EQ(dlg.Lv(LVM_GETITEMSTATE, 1, LVIS_STATEIMAGEMASK), LRESULT(INDEXTOSTATEIMAGEMASK(2)));
    EXPECT_EQ(dlg.View()->CellIcon(1, 0).cacheKey(), b.cacheKey());
    // A row without a state image keeps the icon's room, so its text lines up.
    QIcon none = dlg.View()->CellIcon(2, 0);
    ASSERT_FALSE(none.isNull());
    EXPECT_NE(none.cacheKey(), a.cacheKey());
    // One sampled pixel inside the 4 by 16 area must be fully transparent, so the placeholder
    // takes up room without being seen.
    EXPECT_EQ(none.pixmap(QSize(4, 16)).toImage().pixelColor(1, 8).alpha(), 0);
    dlg.Destroy();
    // Freed only after the dialog is destroyed, since the view refers to the list until then.
    ImageList_Destroy(list);
}

// Many rows at either end arrive as one model insert each; rows already
// there keep their selection, focus and the selection mark.
TEST(ListView, ManyRowsInOneInsertAtEitherEnd)
{
    Owner dlg;
    ASSERT_TRUE(dlg.CreateModeless());
    dlg.AddColumns();
    // Parameters from 1000 up set these rows apart from the batches below, which use 0 to 499 and
    // 5000 to 5399.
    for (int i = 0; i < 3; i++) dlg.Insert(i, 1000 + i);
    dlg.Select(1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    dlg.Lv(LVM_SETSELECTIONMARK, 0, 1);
    QAbstractItemModel *m = dlg.View()->model();
    std::vector<std::pair<int, int>> inserts;
    // Records the range of every insert signal, so a batch that was split into single rows would
    // show up as many entries.
    QObject::connect(m, &QAbstractItemModel::rowsInserted, [&](const QModelIndex &, int first, int last) {
        inserts.push_back({first, last});
    });
    std::string fixed = ToLocal("固定");
    // Builds the callback that fills one row. Its i counts from 0 within the batch and is not the
    // final row index. The base is captured by value because the parameter of fill is gone by the
    // time the callback runs; fixed is captured by reference and must outlive the insert.
    auto fill = [&](int base) {
        return [&, base](int i, LVITEM *item) {
            item->mask = LVIF_TEXT | LVIF_PARAM;
            item->pszText = i == 2 ? fixed.data() : LPSTR_TEXTCALLBACK;
            item->lParam = base + i;
        };
    };
    EXPECT_EQ(dlg.View()->InsertItems(0, 500, fill(0)), 0);
    EXPECT_EQ(dlg.View()->InsertItems(99999, 400, fill(5000)), 503) << "past the end appends";
    // The list holds 3 + 500 = 503 rows before the second batch, so its 400 rows occupy 503 to
    // 902.
    ASSERT_EQ(inserts, (std::vector<std::pair<int, int>>{{0, 499}, {503, 902}}));
    EXPECT_EQ(dlg.Lv(LVM_GETITEMCOUNT), 903);
    EXPECT_EQ(dlg.Param(0), 0);
    EXPECT_EQ(dlg.Param(499), 499);
    EXPECT_EQ(dlg.Param(500), 1000);
    EXPECT_EQ(dlg.Param(902), 5399);
    // Row 505 is offset 2 of the second batch, the one offset given a fixed text. Row 504 is
    // offset 1 and so has parameter 5001.
    EXPECT_EQ(ToUtf8(dlg.Cell(505, 0)), "固定");
    EXPECT_EQ(dlg.Cell(504, 0), "r5001 c0");
    // Row 1 moved down by the 500 rows placed before it. The batch appended at the end must not
    // move it further.
    EXPECT_EQ(dlg.Lv(LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED), 501);
    EXPECT_EQ(dlg.Lv(LVM_GETNEXTITEM, WPARAM(-1), LVNI_FOCUSED), 501);
    EXPECT_EQ(dlg.Lv(LVM_GETSELECTIONMARK), 501);
    // An empty batch has no first row, so the result is -1 rather than the requested index.
    EXPECT_EQ(dlg.View()->InsertItems(0, 0, fill(0)), -1);
    dlg.Destroy();
}

// The view's own bookkeeping of selected rows answers as Qt's selection
// model does through selecting ranges, inserting into a selected run,
// moving, deleting one and deleting many.
TEST(ListView, SelectedRowsFollowTheViewsSelection)
{
    Owner dlg;
    ASSERT_TRUE(dlg.CreateModeless());
    dlg.AddColumns();
    for (int i = 0; i < 40; i++) dlg.Insert(i, i);
    ListView *lv = dlg.View();
    // Compares several answers after each step: walking LVM_GETNEXTITEM, the state of every single
    // row and the selected count, each against Qt's selection model. The step name in the messages
    // tells which operation made them diverge.
    auto expectSame = [&](const char *step) {
        std::vector<int> ours, qt;
        // Passing the row just found as the next start moves the walk on, since the search
        // excludes its start. The -1 for no further row ends it.
        for (int i = int(dlg.Lv(LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED)); i >= 0;
             i = int(dlg.Lv(LVM_GETNEXTITEM, WPARAM(i), LVNI_SELECTED)))
            ours.push_back(i);
        for (int i = 0; i < lv->ItemCount(); i++) {
            if (lv->selectionModel()->isRowSelected(i, QModelIndex())) qt.push_back(i);
            EXPECT_EQ(lv->GetItemState(i, LVIS_SELECTED) != 0,
                      lv->selectionModel()->isRowSelected(i, QModelIndex()))
                << step << " row " << i;
        }
        EXPECT_EQ(ours, qt) << step;
        EXPECT_EQ(int(dlg.Lv(LVM_GETSELECTEDCOUNT)), int(qt.size())) << step;
    };
    // Selects the run 5 to 14 plus the lone row 30, giving both a range that can be split and one
    // that stands apart.
    for (int i = 5; i < 15; i++) dlg.Select(i, LVIS_SELECTED, LVIS_SELECTED);
    dlg.Select(30, LVIS_SELECTED, LVIS_SELECTED);
    expectSame("selected");
    // Whether the new row counts as selected is not fixed here, only that the view and Qt agree on
    // it.
    dlg.Insert(8, 100);
    expectSame("inserted into a selected run");
    // One move goes down the list and the other up, as the rows in between shift in opposite
    // directions. The first takes a selected row out of the run.
    ASSERT_TRUE(lv->MoveItem(6, 35));
    ASSERT_TRUE(lv->MoveItem(33, 0));
    expectSame("moved");
    dlg.Lv(LVM_DELETEITEM, 10);
    expectSame("deleted one");
    // Parameters that are multiples of 3 are scattered over the list, so this removes many
    // separate rows in one call, not one block. Row 100, inserted earlier, stays, as 100 % 3 is 1.
    lv->DeleteItemsIf([](LPARAM p) { return p % 3 == 0; });
    expectSame("deleted many");
    // Clearing one row first means that selecting all starts from a mixed state.
    dlg.Select(7, 0, LVIS_SELECTED);
    dlg.Select(-1, LVIS_SELECTED, LVIS_SELECTED);
    expectSame("all selected");
    dlg.Select(-1, 0, LVIS_SELECTED);
    expectSame("none selected");
    dlg.Destroy();
}

TEST(ListView, ColumnsOrderWidthsAndClicks)
{
    Owner dlg;
    ASSERT_TRUE(dlg.CreateModeless());
    dlg.AddColumns();
    // A mask of 0 in wParam applies all the given style bits; otherwise only the masked ones would
    // change.
    dlg.Lv(LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_HEADERDRAGDROP | LVS_EX_GRIDLINES);
    EXPECT_EQ(DWORD(dlg.Lv(LVM_GETEXTENDEDLISTVIEWSTYLE)),
              DWORD(LVS_EX_FULLROWSELECT | LVS_EX_HEADERDRAGDROP | LVS_EX_GRIDLINES));
    EXPECT_TRUE(dlg.View()->header()->sectionsMovable());
    EXPECT_EQ(dlg.Lv(LVM_GETCOLUMNWIDTH, 1), 61);
    dlg.Lv(LVM_SETCOLUMNWIDTH, 1, 90);
    EXPECT_EQ(dlg.Lv(LVM_GETCOLUMNWIDTH, 1), 90);

    // The array lists columns by position: column 2 is shown first, then 0, then 1.
    int order[3] = {2, 0, 1};
    ASSERT_TRUE(dlg.Lv(LVM_SETCOLUMNORDERARRAY, 3, LPARAM(intptr_t(order))));
    int back[3] = {};
    ASSERT_TRUE(dlg.Lv(LVM_GETCOLUMNORDERARRAY, 3, LPARAM(intptr_t(back))));
    EXPECT_EQ(std::vector<int>(back, back + 3), (std::vector<int>{2, 0, 1}));
    EXPECT_FALSE(dlg.Lv(LVM_GETCOLUMNORDERARRAY, 2, LPARAM(intptr_t(back)))) << "a wrong count is refused";

    // A click on the header reports the column (its logical index, wherever it is shown).
    dlg.Show(SW_SHOW);
    QHeaderView *h = dlg.View()->header();
    // Looks up column 0 by its logical index, though it is now shown second. Five pixels in, the
    // point lies inside the section rather than on its boundary. Reporting the shown position
    // would give 1 instead of the expected 0.
    QPoint at(h->sectionViewportPosition(0) + 5, h->height() / 2);
    QMouseEvent press(QEvent::MouseButtonPress, at, h->viewport()->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, h->viewport()->mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(h->viewport(), &press);
    QCoreApplication::sendEvent(h->viewport(), &release);
    EXPECT_EQ(dlg.columnClicks, (std::vector<int>{0}));

    // Painting with grid lines asks only for the visible rows.
    for (int i = 0; i < 2000; i++) dlg.Insert(i, i);
    // A long list shows a burst of changes once the loop has run (at most every 100 ms).
    QElapsedTimer shown;
    shown.start();
    while (shown.elapsed() < 150) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Reset after the wait, so only the requests made by the grab below are counted.
    dlg.asked = 0;
    dlg.Handle()->grab();
    EXPECT_GT(dlg.asked, 0);
    // All cells would be 2000 * 3 = 6000 requests, so the limit of 400 fails clearly if painting
    // asks for hidden rows.
    EXPECT_LT(dlg.asked, 400);
    dlg.Destroy();
}

namespace {
// Keeps the loop running for the full time, with no condition to end it early. That suits delayed
// updates and also checks that something does not change.
void PumpFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Delivers the event before returning, without the queue. Here held means the buttons down after
// the event: the left one for a press or a move, none for a release.
void SendMouse(QWidget *to, QEvent::Type type, QPoint at, Qt::MouseButtons held)
{
    QMouseEvent ev(type, at, to->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
    QCoreApplication::sendEvent(to, &ev);
}
}  // namespace

// Columns fitted while the list was empty follow the rows both ways, at most
// about half the view wide (a longer text elides, its tooltip whole), and
// stop following once the user drags one.
TEST(ListView, FittedColumnsFollowTheRowsUntilTheUserSizesOne)
{
    Owner dlg;
    ASSERT_TRUE(dlg.CreateModeless());
    dlg.AddColumns();
    ListView *lv = dlg.View();
    lv->StretchLastColumn(true);
    lv->FitColumnsToContents();
    dlg.Show(SW_SHOW);
    lv->resize(800, 200);
    PumpFor(50);
    // The baseline with no rows, to which later widths are compared.
    const int fitted = lv->columnWidth(0);

    std::string longName = ToLocal("一个很长很长的用户名字 with a long tail");
    dlg.Insert(0, 1, longName.data());
    PumpFor(300);
    const int grown = lv->columnWidth(0);
    EXPECT_GE(
        grown,
        lv->fontMetrics().horizontalAdvance(QString::fromUtf8("一个很长很长的用户名字 with a long tail")));
    EXPECT_GT(grown, fitted);

    // The long row goes: the column narrows back.
    std::string shortName = "x";
    // The short row goes in at 0 and pushes the long one to row 1, which is then deleted, so the
    // list is never empty in between.
    dlg.Insert(0, 2, shortName.data());
    dlg.Lv(LVM_DELETEITEM, 1);
    PumpFor(300);
    EXPECT_LT(lv->columnWidth(0), grown) << "the column follows the rows in view";

    // A name longer than half the view: the column stops there.
    lv->resize(300, 200);
    std::string longer = ToLocal(std::string(80, 'W'));
    dlg.Insert(0, 4, longer.data());
    PumpFor(300);
    // The upper bound leaves one pixel for rounding. The lower bound shows that the column grew
    // towards the limit and did not merely stay narrow.
    EXPECT_LE(lv->columnWidth(0), lv->viewport()->width() / 2 + 1);
    EXPECT_GT(lv->columnWidth(0), lv->viewport()->width() / 3);
    // Its tooltip shows it whole; a cell that fits has none.
    auto tipAt = [&](int row, int column) {
        QRect cell = lv->visualRect(lv->model()->index(row, column));
        QHelpEvent help(QEvent::ToolTip, cell.center(), lv->viewport()->mapToGlobal(cell.center()));
        QCoreApplication::sendEvent(lv->viewport(), &help);
        // The text is read only if the view accepted the event. Otherwise a tooltip left from an
        // earlier call could be taken for this cell's.
        return help.isAccepted() ? QToolTip::text().toStdString() : std::string();
    };
    EXPECT_EQ(tipAt(0, 0), std::string(80, 'W'));
    EXPECT_EQ(tipAt(1, 0), "");
    lv->resize(800, 200);
    PumpFor(300);
    ASSERT_GT(lv->columnWidth(0), fitted);

    // The user drags the right edge of the first column 40 pixels to the left.
    QHeaderView *h = lv->header();
    const int before = lv->columnWidth(0);
    // The last pixel of the section is where the header takes a press as the start of a resize,
    // not as a click on the column.
    QPoint edge(h->sectionViewportPosition(0) + h->sectionSize(0) - 1, h->height() / 2);
    SendMouse(h->viewport(), QEvent::MouseButtonPress, edge, Qt::LeftButton);
    SendMouse(h->viewport(), QEvent::MouseMove, edge - QPoint(40, 0), Qt::LeftButton);
    SendMouse(h->viewport(), QEvent::MouseButtonRelease, edge - QPoint(40, 0), Qt::NoButton);
    const int dragged = lv->columnWidth(0);
    ASSERT_LT(dragged, before) << "the drag did not resize the column";
    // Both this row and the one with 80 letters would widen a column that still followed its
    // contents, so an unchanged width shows that following has ended.
    dlg.Insert(0, 3, longName.data());
    PumpFor(300);
    EXPECT_EQ(lv->columnWidth(0), dragged) << "the user's width is kept";
    dlg.Destroy();
}
