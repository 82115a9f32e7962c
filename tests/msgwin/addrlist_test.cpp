// SPDX-License-Identifier: GPL-3.0-or-later
// The addressee list of the send window: columns, cell texts and icons,
// ordering and column-click sorting, hidden peers, priorities that are saved,
// group selection, the search and its history, the list settings and the
// saved column order; and the time 2000 peers take to list and search.
#include <gtest/gtest.h>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>
#include <algorithm>

#include <QComboBox>
#include <QLineEdit>

#include <QElapsedTimer>
#include <QHeaderView>
#include <QMouseEvent>
#include <cstdio>

#include "framework/listview.h"
#include "framework/tmenu.h"
#include "msgwin/finddlg.h"
#include "msgwin/listviewsub.h"
#include "msgwin/sortdlg.h"
#include "msgwin/sendfixture.h"
#include "support/nestedloops.h"

using namespace sendtest;
using namespace sendwin;
using namespace listdlg;

namespace {

using Names = std::vector<std::string>;

// TearDown empties the menu hook because the pickers the tests install capture their locals by
// reference; one left in place would be called with dead references when a later test opens a
// menu.
class AddrList : public ::testing::Test {
protected:
    void SetUp() override { NEEDS_NAMESPACE(); }
    void TearDown() override { SetMenuChoiceForTest({}); }
};

ListView *LV(SendDlg *dlg) { return ListViewOf(dlg->GetDlgItem(LIST)); }

// Emits the header's own signal instead of sending mouse events. The argument is the logical
// column, not its kind: with kinds 0, 2 and 3 shown, 2 means the host names.
void ClickHeading(SendDlg *dlg, int column) { emit LV(dlg)->header()->sectionClicked(column); }

// Asks for the heading by message, as a Win32 caller would, and converts the answer from the local
// encoding to UTF-8 so that it can be compared with the literals here.
std::string Heading(SendEnv &env, int c)
{
    // Zeroed, so a message that fills in nothing reads as an empty heading and not as stray bytes.
    char buf[64] = {};
    LVCOLUMN col{};
    col.mask = LVCF_TEXT;
    col.pszText = buf;
    col.cchTextMax = sizeof buf;
    env.List(LVM_GETCOLUMN, WPARAM(c), LPARAM(reinterpret_cast<intptr_t>(&col)));
    return ToUtf8(buf);
}

// Entry i of the result is the logical column shown at position i, counted from the left.
std::vector<int> DisplayOrder(SendEnv &env)
{
    // The list writes as many entries as the count in WPARAM says, so the vector must have its
    // full size before the call.
    std::vector<int> order(size_t(env.dlg->ColumnCount()));
    env.List(LVM_GETCOLUMNORDERARRAY, WPARAM(order.size()), LPARAM(reinterpret_cast<intptr_t>(order.data())));
    return order;
}

// Bit n of items turns on kind n. 13 is binary 1101, so kinds 0, 2 and 3; 0x51 has bits 0, 4 and
// 6. Bit 1 adds no column, which is why 0x3 gives kind 0 alone.
struct ColumnCase {
    int items;
    std::vector<int> kinds;
};
class Columns : public AddrList, public ::testing::WithParamInterface<ColumnCase> {};

// The shown kinds follow ColumnItems, never the "*" column.
TEST_P(Columns, KindsFollowColumnItems)
{
    SendEnv env;
    env.cfg.ColumnItems = GetParam().items;
    // Each kind gets its own width, from 40 for kind 0 to 58 for kind 6, so a width looked up by
    // column index and not by kind shows up as a mismatch.
    for (int kind = 0; kind < 7; kind++) env.cfg.ColumnWidth(kind) = 40 + 3 * kind;  // stored by the user
    SendDlg *dlg = env.Open();
    std::vector<int> kinds;
    for (int c = 0; c < dlg->ColumnCount(); c++) kinds.push_back(dlg->ColumnKind(c));
    EXPECT_EQ(kinds, GetParam().kinds);
    // Indexed by kind, not by column. The "*" entry is never shown but keeps the later headings at
    // their right index.
    static const char *kHead[] = {"用户名", "*", "工作组", "主机名", "IP 地址", "登录名", "优先级"};
    for (int c = 0; c < dlg->ColumnCount(); c++) {
        EXPECT_EQ(Heading(env, c), kHead[kinds[size_t(c)]]);
        if (LV(dlg)->header()->visualIndex(c) == dlg->ColumnCount() - 1) continue;  // the last one stretches
        EXPECT_EQ(LV(dlg)->GetColumnWidth(c), env.cfg.ColumnWidth(kinds[size_t(c)]));
    }
}

// Widths never stored: each column fits its heading and rows on first show,
// and the last one reaches the right edge.
TEST_F(AddrList, ColumnsFitTheirContentsUntilWidthsAreStored)
{
    SendEnv env;
    env.AddHost("u", "fakehost-with-a-long-name", "Alice", "ops");
    SendDlg *dlg = env.Open();
    // The resize comes after the window is open, and Pump lets the layout run before widths are
    // read.
    dlg->Handle()->resize(700, 400);
    Pump();
    ListView *lv = LV(dlg);
    // Starts at -1 so that the assertion after the loop stops the test if the host column is not
    // shown; the index is used to ask for a width.
    int hostColumn = -1;
    for (int c = 0; c < dlg->ColumnCount(); c++)
        if (dlg->ColumnKind(c) == COL_HOST) hostColumn = c;
    ASSERT_GE(hostColumn, 0);
    // Measured with the list's own font, so the check holds whatever font the machine has. The
    // column may be wider because of its margins, hence "at least".
    int textWidth = lv->fontMetrics().horizontalAdvance(QStringLiteral("fakehost-with-a-long-name"));
    EXPECT_GE(lv->GetColumnWidth(hostColumn), textWidth) << "the host name is not cut";
    // The last column is the last one in display order, so its visual position is turned into a
    // logical index first.
    int last = lv->header()->logicalIndex(dlg->ColumnCount() - 1);
    EXPECT_EQ(lv->header()->sectionViewportPosition(last) + lv->GetColumnWidth(last),
              lv->viewport()->width());
}

// A 49-character name at the default window size: its column stops at about
// half the list, so the group and host columns stay in view and duplicate
// names can be told apart; renamed back, the column shrinks.
TEST_F(AddrList, LongNamesLeaveTheOtherColumnsInView)
{
    SendEnv env;
    const std::string longNick(49, 'N');
    Host *h = env.AddHost("root", "alpha", longNick, "ops");
    env.AddHost("root", "beta", "root", "ops");
    SendDlg *dlg = env.Open();
    ListView *lv = LV(dlg);
    for (int i = 0; i < 40; i++) Pump(10);  // the columns follow within a gap
    const int half = lv->viewport()->width() / 2;
    int nameColumn = -1;
    for (int c = 0; c < dlg->ColumnCount(); c++)
        if (dlg->ColumnKind(c) == COL_NICKNAME) nameColumn = c;
    ASSERT_GE(nameColumn, 0);
    const int wide = lv->GetColumnWidth(nameColumn);
    EXPECT_LE(wide, half + 1);
    for (int c = 0; c < dlg->ColumnCount(); c++) {
        if (dlg->ColumnKind(c) != COL_GROUP && dlg->ColumnKind(c) != COL_HOST) continue;
        int right = lv->header()->sectionViewportPosition(c) + std::max(1, lv->GetColumnWidth(c) / 2);
        EXPECT_LT(right, lv->viewport()->width()) << "column " << c << " out of view";
    }
    if (const char *dir = getenv("BREMO_SHOT_DIR"))
        dlg->Handle()->grab().save(QString::fromUtf8(dir) + QStringLiteral("/long-name.png"));

    CopyBounded(h->NickName, "al", MAX_NAMEBUF);
    dlg->UpdateHostRow(h);
    for (int i = 0; i < 40; i++) Pump(10);
    EXPECT_LT(lv->GetColumnWidth(nameColumn), wide) << "renamed back, the column shrinks";
}

INSTANTIATE_TEST_SUITE_P(Items, Columns,
                         ::testing::Values(ColumnCase{13, {0, 2, 3}}, ColumnCase{0x7F, {0, 2, 3, 4, 5, 6}},
                                           ColumnCase{0x3, {0}}, ColumnCase{0x51, {0, 4, 6}}));

TEST_F(AddrList, DisplayOrderFromSendOrder)
{
    SendEnv env;
    // The array lists kinds in display order, hidden ones included. Leaving out the kinds not
    // shown gives 3, 2, 0, which are the columns 2, 1, 0.
    int order[CFG_COLUMNS] = {3, 2, 1, 0, 4, 5, 6};
    memcpy(env.cfg.SendOrder, order, sizeof order);
    env.Open();
    EXPECT_EQ(DisplayOrder(env), (std::vector<int>{2, 1, 0}));  // host, group, name
}

TEST_F(AddrList, CellTexts)
{
    SendEnv env;
    env.cfg.PriorityMax = 5;
    env.AddHost("amy", "PC1", "", "ops", OPT_ABSENCE, 10, htonl(0xC0A80105));
    env.AddHost("ben", "PC2", "Benny", "", 0, 50);
    env.AddHost("cat", "PC3", "Cathy", "", 0, 20);
    env.AddHost("dan", "PC4", "Dan", "", 0, -3);
    SendDlg *dlg = env.Open();
    dlg->SendMessage(WM_COMMAND, CMD_SHOW_HIDDEN, 0);
    // Higher priorities come first: 50, 20, 10, -3. The row numbers used below rest on this order,
    // so it is asserted before any cell is read.
    ASSERT_EQ(env.Names(), (Names{"Benny", "Cathy", "amy", "Dan"}));
    // Takes a column kind, so it can also ask for kinds that are not shown, such as the address.
    // The view's own CellText at the end takes a column index, where 1 is the group.
    auto cell = [&](int row, int kind) {
        char buf[MAX_NAMEBUF];
        dlg->CellText(row, kind, buf, sizeof buf);
        return ToUtf8(buf);
    };
    EXPECT_EQ(cell(2, COL_ABSENCE), "*");
    EXPECT_EQ(cell(2, COL_GROUP), "ops");
    EXPECT_EQ(cell(2, COL_HOST), "PC1");
    EXPECT_EQ(cell(2, COL_IPADDR), "192.168.1.5");
    EXPECT_EQ(cell(2, COL_USER), "amy");
    EXPECT_EQ(cell(1, COL_ABSENCE), "");
    EXPECT_EQ(cell(2, COL_PRIORITY), "-");
    // The numbers count down from PriorityMax: 50 is level 5, and 5 - 5 + 1 gives 1; 20 is level
    // 2, and 5 - 2 + 1 gives 4. The default 10 shows "-" and a value below zero "X".
    EXPECT_EQ(cell(0, COL_PRIORITY), "1");  // the highest level shows 1
    EXPECT_EQ(cell(1, COL_PRIORITY), "4");
    EXPECT_EQ(cell(3, COL_PRIORITY), "X");
    // The view asks the window for the cells it has no text of.
    EXPECT_EQ(LV(dlg)->CellText(2, 1).toStdString(), "ops");
}

// Names and groups cut at 49 bytes show without the half character.
TEST_F(AddrList, CutNamesShowWithoutAHalfCharacter)
{
    SendEnv env;
    std::string nick, group;
    // Twenty-five characters of two bytes each make 50 bytes in the local encoding, one more than
    // the record keeps. The cut leaves 24 whole characters and one lone lead byte.
    for (int i = 0; i < 25; i++) nick += "超";
    for (int i = 0; i < 25; i++) group += "组";
    env.AddHost("u", "h", nick, group);
    SendDlg *dlg = env.Open();
    // The expected text is measured in UTF-8, where each of these characters takes three bytes: 24
    // * 3 = 72.
    EXPECT_EQ(env.Names(), Names{nick.substr(0, 24 * 3)});
    char buf[MAX_NAMEBUF];
    dlg->CellText(0, COL_GROUP, buf, sizeof buf);
    EXPECT_EQ(ToUtf8(buf), group.substr(0, 24 * 3));
    // Only the display drops the half character. The stored name still has all 49 bytes, the odd
    // one at the end included.
    EXPECT_EQ(strlen(dlg->RowHost(0)->NickName), 49u) << "the record keeps its bytes";
    EXPECT_EQ(LV(dlg)->CellText(0, 0).toStdString(), nick.substr(0, 24 * 3))
        << "the row as the view shows it";
}

// A status word as the peer reports it, and the number of the state image its row must carry.
struct IconCase {
    uint32_t status;
    int icon;
};
class Icons : public AddrList, public ::testing::WithParamInterface<IconCase> {};

TEST_P(Icons, StateImageFromHostStatus)
{
    // The mapping is checked on its own first, then through a real row, so a failure tells whether
    // the mapping or the list is wrong.
    EXPECT_EQ(SendDlg::PeerIconIndex(GetParam().status), GetParam().icon);
    SendEnv env;
    env.AddHost("u", "h", "", "", GetParam().status);
    SendDlg *dlg = env.Open();
    ASSERT_TRUE(dlg->StateImages());
    // The state image number sits in bits 12 to 15 of the item state, so image 3 comes back as
    // 0x3000 and the shift makes it 3 again.
    EXPECT_EQ(int(env.List(LVM_GETITEMSTATE, 0, LVIS_STATEIMAGEMASK) >> 12), GetParam().icon);
    QIcon icon = LV(dlg)->CellIcon(0, 0);
    ASSERT_FALSE(icon.isNull()) << "every row has its mark or a blank, so names line up";
    // value(0) gives an invalid size when the icon has none, so the check fails cleanly instead of
    // reading past the end.
    EXPECT_EQ(icon.availableSizes().value(0), QSize(16, 16));
}

// The images come in pairs, the absent one odd and the present one even: 1 and 2 plain, 3 and 4
// with file attachment, 5 and 6 with encryption. Encryption wins when both bits are set.
INSTANTIATE_TEST_SUITE_P(Status, Icons,
                         ::testing::Values(IconCase{OPT_ABSENCE, 1}, IconCase{0, 2},
                                           IconCase{OPT_ABSENCE | OPT_FILEATTACH, 3},
                                           IconCase{OPT_FILEATTACH, 4},
                                           IconCase{OPT_ABSENCE | OPT_ENCRYPT, 5},
                                           IconCase{OPT_ENCRYPT | OPT_FILEATTACH, 6}));

// Name heading: ascending, descending, then the default order back; another
// heading twice: ascending then descending, and it stays.
TEST_F(AddrList, ColumnClickCycle)
{
    SendEnv env;
    env.AddHost("u1", "H3", "b");
    env.AddHost("u2", "H1", "a");
    // Priority 30 puts "c" ahead in the default order only. A sort by column ignores it, which
    // lets the test tell the two orders apart.
    env.AddHost("u3", "H2", "c", "", 0, 30);
    SendDlg *dlg = env.Open();
    EXPECT_EQ(env.Names(), (Names{"c", "a", "b"}));
    ClickHeading(dlg, 0);
    EXPECT_EQ(env.Names(), (Names{"a", "b", "c"}));
    ClickHeading(dlg, 0);
    EXPECT_EQ(env.Names(), (Names{"c", "b", "a"}));
    ClickHeading(dlg, 0);
    // -1 stands for no sorted column, that is, the default order.
    EXPECT_EQ(dlg->SortColumn(), -1);
    EXPECT_EQ(env.Names(), (Names{"c", "a", "b"}));

    // The hosts are H1 for a, H2 for c and H3 for b, so the ascending order differs from both the
    // name order and the default one.
    ClickHeading(dlg, 2);  // host names
    EXPECT_EQ(env.Names(), (Names{"a", "c", "b"}));
    ClickHeading(dlg, 2);
    EXPECT_EQ(env.Names(), (Names{"b", "c", "a"}));
    ClickHeading(dlg, 2);
    // A third click on this heading turns back to ascending and does not leave the sort.
    // SortColumn gives the kind, COL_HOST, though the click named column 2.
    EXPECT_EQ(dlg->SortColumn(), COL_HOST);
    EXPECT_EQ(env.Names(), (Names{"a", "c", "b"}));
}

// The sorted column shows its arrow; the selected peers stay selected and
// the focused one in view.
TEST_F(AddrList, SortShowsItsArrowAndKeepsTheSelection)
{
    SendEnv env;
    for (int i = 0; i < 40; i++)
        env.AddHost("u" + std::to_string(i), "H" + std::to_string(99 - i), "n" + std::to_string(i));
    SendDlg *dlg = env.Open();
    ListView *lv = LV(dlg);
    EXPECT_EQ(lv->SortMarkColumn(), -1) << "no arrow in the default order";
    auto rowOf = [&](const std::string &nick) {
        for (int i = 0; i < dlg->RowCount(); i++)
            if (ToUtf8(dlg->RowHost(i)->NickName) == nick) return i;
        return -1;
    };
    env.Select(rowOf("n3"));
    env.Select(rowOf("n30"));
    LVITEM it{};
    it.state = it.stateMask = LVIS_FOCUSED;
    env.List(LVM_SETITEMSTATE, WPARAM(rowOf("n30")), LPARAM(reinterpret_cast<intptr_t>(&it)));
    struct Step {
        int column;
        int arrow;
        Qt::SortOrder order;
    } steps[] = {{2, 2, Qt::AscendingOrder},
                 {2, 2, Qt::DescendingOrder},
                 {0, 0, Qt::AscendingOrder},
                 {0, 0, Qt::DescendingOrder},
                 {0, -1, Qt::AscendingOrder}};
    for (const Step &st : steps) {
        ClickHeading(dlg, st.column);
        EXPECT_EQ(lv->SortMarkColumn(), st.arrow);
        if (st.arrow >= 0) {
            EXPECT_EQ(lv->header()->sortIndicatorOrder(), st.order);
        }
        std::vector<int> want{rowOf("n3"), rowOf("n30")};
        std::sort(want.begin(), want.end());
        EXPECT_EQ(env.Selected(), want) << st.column;
        EXPECT_EQ(env.List(LVM_GETNEXTITEM, WPARAM(-1), LVNI_FOCUSED), rowOf("n30"));
        QRect shown = lv->visualRect(lv->model()->index(rowOf("n30"), 0));
        EXPECT_TRUE(lv->viewport()->rect().intersects(shown)) << "the focused row is in view";
    }
}

// Fitted columns have room for the sort arrow from the start: a sort click
// moves no column, so a second click at the same place sorts the same one.
TEST_F(AddrList, ASortClickMovesNoColumn)
{
    SendEnv env;
    env.AddHost("u", "h", "n", "g");
    SendDlg *dlg = env.Open();
    ListView *lv = LV(dlg);
    for (int i = 0; i < 40; i++) Pump(10);
    auto edges = [&] {
        std::vector<int> out;
        for (int c = 0; c < dlg->ColumnCount(); c++) out.push_back(lv->header()->sectionViewportPosition(c));
        return out;
    };
    const std::vector<int> before = edges();
    for (int column : {0, 2}) {
        SCOPED_TRACE(column);
        ClickHeading(dlg, column);
        for (int i = 0; i < 40; i++) Pump(10);
        EXPECT_EQ(edges(), before);
    }
}

// Among equal priorities the own group comes first and peers without a
// group last; without an own group name only the names count.
TEST_F(AddrList, OwnGroupFirst)
{
    SendEnv env;
    env.AddHost("u1", "h", "x", "ops");
    env.AddHost("u2", "h", "y", "dev");
    env.AddHost("u3", "h", "z", "");
    env.AddHost("u4", "h", "w", "art");
    CopyBounded(env.cfg.GroupNameStr, "dev", MAX_NAMEBUF);
    SendDlg *dlg = env.Open();
    // "dev" is the own group, so y leads although its name comes after w and x. Then "art" comes
    // before "ops", and z without a group ends the list.
    EXPECT_EQ(env.Names(), (Names{"y", "w", "x", "z"}));
    // The pointer in env is cleared along with the window, so nothing refers to the deleted one
    // when Open makes the next with the changed settings.
    delete dlg;
    env.dlg = nullptr;

    env.cfg.GroupNameStr[0] = 0;
    dlg = env.Open();
    EXPECT_EQ(env.Names(), (Names{"w", "x", "y", "z"}));
    ClickHeading(dlg, 1);  // group column: the empty group sorts last
    // By group the order is art, dev, ops and then the empty one, giving w, y, x, z.
    EXPECT_EQ(env.Names(), (Names{"w", "y", "x", "z"}));
}

TEST_F(AddrList, EqualAddressesNeverCompareEqual)
{
    SendEnv env;
    env.AddHost("p1", "h", "first", "", 0, 10, htonl(0x0A000005), htons(2425));
    env.AddHost("p2", "h", "second", "", 0, 10, htonl(0x0A000005), htons(2426));
    // Bits 0 and 4 show the name and the address, which makes the address column 1.
    env.cfg.ColumnItems = 0x11;
    SendDlg *dlg = env.Open();
    ClickHeading(dlg, 1);
    EXPECT_EQ(env.Names(), (Names{"second", "first"})) << "the newer goes before the older";
}

TEST_F(AddrList, HiddenPeersOnlyWhenAskedFor)
{
    SendEnv env;
    env.AddHost("u1", "h", "seen");
    // Priority 0 marks a peer as hidden. Once shown, it comes after the peer with the default 10.
    env.AddHost("u2", "h", "hidden", "", 0, 0);
    SendDlg *dlg = env.Open();
    EXPECT_EQ(env.Names(), Names{"seen"});
    env.Command(CMD_SHOW_HIDDEN);
    EXPECT_EQ(env.Names(), (Names{"seen", "hidden"}));
    env.Command(CMD_SHOW_HIDDEN);
    EXPECT_EQ(env.Names(), Names{"seen"});
    EXPECT_FALSE(dlg->ShowHidden());
}

// Reads the settings back from storage through a fresh Cfg, so it sees what was saved and not what
// is in memory. It returns null when the peer has no stored level. The host name is fixed to "h",
// so only peers added with that host can be found.
Host *StoredPriority(int port, const char *user)
{
    // Static because the returned Host belongs to this Cfg. The pointer stays good until the next
    // call replaces the object, so use it before calling again.
    static std::unique_ptr<Cfg> loaded;
    loaded = std::make_unique<Cfg>(0, port);
    loaded->Load();
    // The name key is made of user name and host name, so both are filled in before the search.
    HostIdent id{};
    CopyBounded(id.UserName, user, MAX_NAMEBUF);
    CopyBounded(id.HostName, "h", MAX_NAMEBUF);
    return loaded->PriorityHosts.Search(HostList::NAME_KEY, &id);
}

// A level set on the selected rows is kept in PriorityHosts and saved; the
// default level takes it out again; resetting clears them all.
TEST_F(AddrList, PrioritiesAreSavedAndRestored)
{
    SendEnv env;
    Host *a = env.AddHost("ua", "h", "a");
    Host *b = env.AddHost("ub", "h", "b");
    SendDlg *dlg = env.Open();
    // The row is looked up again before each command, since a changed level can move the peer to
    // another row.
    env.Select(env.RowOf(b));
    // The command number carries the priority itself as an offset from the base: base + 30 sets
    // 30, base + 10 the default and base + 0 hides the peer.
    env.Command(WORD(CMD_PRIORITY_BASE + 10 * 3));
    EXPECT_EQ(b->Priority, 30);
    // The search must give back the same pointer: the priority list refers to the Host of the
    // online list and not to a copy.
    EXPECT_EQ(env.cfg.PriorityHosts.Search(HostList::NAME_KEY, b), b);
    EXPECT_EQ(env.Names(), (Names{"b", "a"}));
    Host *stored = StoredPriority(env.port, "ub");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->Priority, 30);

    env.Select(env.RowOf(b));
    env.Command(WORD(CMD_PRIORITY_BASE + 10));
    EXPECT_EQ(b->Priority, 10);
    EXPECT_EQ(env.cfg.PriorityHosts.HostCnt(), 0);
    EXPECT_EQ(StoredPriority(env.port, "ub"), nullptr);

    env.Select(env.RowOf(a));
    env.Command(WORD(CMD_PRIORITY_BASE));  // hidden
    EXPECT_EQ(env.Names(), Names{"b"});
    // Hidden differs from the default level, so it is stored like any raised one.
    ASSERT_NE(StoredPriority(env.port, "ua"), nullptr);
    {
        // Answers the question with Cancel. The block ends this recorder's life before the one
        // that answers OK is made.
        BoxRecorder ask({IDCANCEL});
        env.Command(CMD_PRIORITY_RESET);
        EXPECT_EQ(ask.calls.size(), 1u);
        EXPECT_EQ(a->Priority, 0);
    }
    BoxRecorder ask({IDOK});
    env.Command(CMD_PRIORITY_RESET);
    EXPECT_EQ(ask.calls[0].text, "确定要初始化优先级设置吗?");
    EXPECT_EQ(a->Priority, 10);
    EXPECT_EQ(env.cfg.PriorityHosts.HostCnt(), 0);
    EXPECT_EQ(StoredPriority(env.port, "ua"), nullptr);
    // Back at the default level, the hidden peer is listed again without a further command.
    EXPECT_EQ(dlg->RowCount(), 2);
}

// A group picked from the menu selects its rows except the local user's
// own; without Ctrl everything else is deselected.
TEST_F(AddrList, GroupSelection)
{
    SendEnv env;
    const HostIdent *self = env.msgMng.GetLocalHost();
    Host *s1 = env.AddHost("s1", "h", "s1", "sales");
    // Carries the local user's own user and host name, which is how the window can tell that this
    // row is the user itself.
    Host *me = env.AddHost(ToUtf8(self->UserName), ToUtf8(self->HostName), "me", "sales");
    Host *o1 = env.AddHost("o1", "h", "o1", "ops");
    Host *s2 = env.AddHost("s2", "h", "s2", "sales");
    ASSERT_TRUE(me);
    SendDlg *dlg = env.Open();
    // Plays the user in the menu: finds "sales" in the submenu at position 1, reports it as
    // highlighted with WM_MENUSELECT and returns its id as the choice. Returning 0 means that
    // nothing was chosen.
    auto pick = [&](HMENU top) -> UINT {
        HMENU groups = GetSubMenu(top, 1);
        for (int i = 0; i < GetMenuItemCount(groups); i++) {
            char text[MAX_NAMEBUF];
            GetMenuString(groups, UINT(i), text, sizeof text, MF_BYPOSITION);
            if (strcmp(text, "sales") != 0) continue;
            UINT id = GetMenuItemID(groups, i);
            dlg->SendMessage(WM_MENUSELECT, MAKEWPARAM(id, MF_HILITE),
                             LPARAM(reinterpret_cast<intptr_t>(groups)));
            return id;
        }
        return 0;
    };
    SetMenuChoiceForTest(pick);
    // The menu opens through WM_CONTEXTMENU, and the installed picker answers it. Pump runs
    // whatever the choice has posted before the selection is read.
    auto chooseSales = [&] {
        dlg->SendMessage(WM_CONTEXTMENU, 0, MAKELPARAM(5, 5));
        Pump();
    };
    env.Select(env.RowOf(o1));
    chooseSales();
    // Only s1 and s2: the own row is in "sales" too but is left out, and o1 loses its selection
    // because Ctrl is not held.
    std::vector<int> want = {env.RowOf(s1), env.RowOf(s2)};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(env.Selected(), want);

    env.Select(env.RowOf(o1));
    {
        // Ctrl is held for this one choice only. The ops row stays selected and the two sales rows
        // join it, which makes three.
        HeldKeys ctrl(true, false, false);
        chooseSales();
    }
    EXPECT_EQ(env.Selected().size(), 3u);

    HMENU menu = dlg->BuildGroupMenu();
    // Three peers share "sales" and one has "ops", so there are two entries. The menu was built
    // for the caller, who destroys it.
    EXPECT_EQ(GetMenuItemCount(menu), 2) << "each group once";
    DestroyMenu(menu);
}

// The search starts after the last match and wraps; the first one starts at
// row 0; all columns adds group, host and login names.
TEST_F(AddrList, SearchWrapsAround)
{
    SendEnv env;
    env.AddHost("u1", "h1", "anna", "sales");
    env.AddHost("u2", "h2", "bob");
    env.AddHost("u3", "h3", "hanna");
    env.AddHost("u4", "h4", "张三");
    SendDlg *dlg = env.Open();
    // An empty text matches no row, although it is contained in every name.
    EXPECT_FALSE(dlg->SearchRow(ToLocal("").c_str(), FALSE));
    ASSERT_TRUE(dlg->SearchRow("ANN", FALSE));
    EXPECT_EQ(env.Selected(), std::vector<int>{0});
    // Starts at row 1, after the first match: "bob" fails and "hanna" on row 2 contains the text.
    // The next search starts at row 3 and has to wrap to reach row 0.
    ASSERT_TRUE(dlg->SearchRow("Ann", FALSE));
    EXPECT_EQ(env.Selected(), std::vector<int>{2});
    ASSERT_TRUE(dlg->SearchRow("ann", FALSE));
    EXPECT_EQ(env.Selected(), std::vector<int>{0});
    EXPECT_TRUE(dlg->SearchRow(ToLocal("张").c_str(), FALSE));
    EXPECT_EQ(dlg->LastFound(), 3);
    // Without all columns only the names are compared, so the group name is not found. The same
    // text with TRUE finds it.
    EXPECT_FALSE(dlg->SearchRow("SALES", FALSE));
    EXPECT_TRUE(dlg->SearchRow("SALES", TRUE));
    EXPECT_EQ(dlg->LastFound(), 0);
    EXPECT_TRUE(dlg->SearchRow("h2", TRUE));
    EXPECT_EQ(dlg->LastFound(), 1);
}

// The find dialog moves the text it found to the top of its history.
TEST_F(AddrList, FindHistory)
{
    SendEnv env;
    env.AddHost("u1", "h", "abc");
    SendDlg *dlg = env.Open();
    // Slot 0 is left alone here: it holds the text last searched for, and the history proper
    // starts at slot 1.
    CopyBounded(env.cfg.FindStr[1], "one", MAX_NAMEBUF);
    CopyBounded(env.cfg.FindStr[2], "two", MAX_NAMEBUF);
    CopyBounded(env.cfg.FindStr[3], "ABC", MAX_NAMEBUF);
    CopyBounded(env.cfg.FindStr[4], "four", MAX_NAMEBUF);
    env.Command(CMD_FIND);
    FindDlg *find = dlg->Finder();
    ASSERT_TRUE(find && find->IsOpen());
    // The box offers the four history slots and does not list slot 0 as well.
    EXPECT_EQ(int(find->SendDlgItemMessage(FIND_TEXT, CB_GETCOUNT)), 4);
    find->SetDlgItemText(FIND_TEXT, "abc");
    find->SendMessage(WM_COMMAND, IDOK, 0);
    EXPECT_EQ(env.Selected(), std::vector<int>{0});
    // "abc" matches the old "ABC" without regard to case, so that entry leaves slot 3 and the new
    // spelling goes to slot 1. "one" and "two" move down by one, while "four" behind the gap keeps
    // its place.
    const char *want[] = {"abc", "abc", "one", "two", "four"};
    for (int i = 0; i < 5; i++) EXPECT_STREQ(env.cfg.FindStr[i], want[i]) << i;
    // A second Cfg on the same port shows that the search saved the history at once.
    Cfg loaded(0, env.port);
    loaded.Load();
    EXPECT_STREQ(loaded.FindStr[1], "abc");

    find->SetDlgItemText(FIND_TEXT, "nobody");
    find->SendMessage(WM_COMMAND, IDOK, 0);
    EXPECT_STREQ(env.cfg.FindStr[1], "abc") << "no match leaves the history";
    find->SendMessage(WM_COMMAND, FIND_CLOSE, 0);
    EXPECT_FALSE(find->IsOpen());

    // Opened again, the last search is selected: typing replaces it.
    env.Command(CMD_FIND);
    // The same object is used after closing: FIND_CLOSE hides the dialog and the next command
    // opens it again, so the pointer stays good.
    ASSERT_TRUE(find->IsOpen());
    auto *combo = qobject_cast<QComboBox *>(find->GetDlgItem(FIND_TEXT));
    ASSERT_TRUE(combo && combo->lineEdit());
    EXPECT_EQ(combo->lineEdit()->selectedText().toStdString(), "nobody");
    combo->lineEdit()->setFocus();
    // A plain key press: the result is "a" and not "nobodya" because the old text was selected.
    KeyTo(combo->lineEdit(), Qt::Key_A, Qt::NoModifier, true, "a");
    EXPECT_EQ(combo->currentText().toStdString(), "a");
}

// Row operations keep the count text; they do nothing once the message is out.
TEST_F(AddrList, RowOperations)
{
    SendEnv env;
    Peer peer("zz", "PCZ");
    Host *a = env.AddHost("ua", "h", "a");
    env.AddPeer(peer, "z");
    SendDlg *dlg = env.Open();
    // Never put in the list, so removing it must leave the two rows alone.
    Host stranger;
    dlg->RemoveHostRow(&stranger);
    EXPECT_EQ(dlg->RowCount(), 2);
    // The nickname is changed before the call, as UpdateHostRow sorts by what the record now says;
    // "zzz" goes behind "z".
    CopyBounded(a->NickName, "zzz", MAX_NAMEBUF);
    dlg->UpdateHostRow(a);
    EXPECT_EQ(env.Names(), (Names{"z", "zzz"}));
    dlg->RemoveHostRow(a);
    EXPECT_EQ(dlg->RowCount(), 1);
    // The label follows once the event loop has run, not per change.
    char text[64];
    dlg->GetDlgItemText(ROW_COUNT, text, sizeof text);
    // The row is already gone, yet the label still says 2. Many changes in a row thus cost one
    // repaint of the text, and callers must not read the count from the label.
    EXPECT_STREQ(ToUtf8(text).c_str(), "在线用户\r\n2");
    Pump(100);
    dlg->GetDlgItemText(ROW_COUNT, text, sizeof text);
    EXPECT_STREQ(ToUtf8(text).c_str(), "在线用户\r\n1");
    dlg->InsertHostRow(a);
    EXPECT_EQ(dlg->RowCount(), 2);
    dlg->ClearHostRows();
    EXPECT_EQ(dlg->RowCount(), 0);
    EXPECT_EQ(env.List(LVM_GETITEMCOUNT), 0);

    dlg->InsertHostRow(env.online.GetHost(1));
    env.Select(0);
    env.Command(IDOK);
    // From here on the list is frozen: the insert and the clear that follow both leave the one row
    // as it is.
    ASSERT_TRUE(dlg->IsSending());
    dlg->InsertHostRow(a);
    dlg->ClearHostRows();
    EXPECT_EQ(dlg->RowCount(), 1);
}

// A change that keeps the peer's place rewrites its row where it is (the
// selection stays); one that moves it puts it where the order says.
TEST_F(AddrList, UpdatedRowStaysOrMovesByTheOrder)
{
    SendEnv env;
    Host *a = env.AddHost("ua", "h", "a");
    Host *b = env.AddHost("ub", "h", "b");
    env.AddHost("uc", "h", "c");
    SendDlg *dlg = env.Open();
    ASSERT_TRUE(dlg->StateImages());
    env.Select(1);
    // The status takes no part in the order, so only the icon changes and row 1 stays selected.
    b->hostStatus |= OPT_ABSENCE;
    dlg->UpdateHostRow(b);
    EXPECT_EQ(env.Names(), (Names{"a", "b", "c"}));
    EXPECT_EQ(env.Selected(), (std::vector<int>{1}));
    EXPECT_EQ(int(env.List(LVM_GETITEMSTATE, 1, LVIS_STATEIMAGEMASK) >> 12),
              SendDlg::PeerIconIndex(OPT_ABSENCE));
    CopyBounded(a->NickName, "d", MAX_NAMEBUF);
    dlg->UpdateHostRow(a);
    EXPECT_EQ(env.Names(), (Names{"b", "c", "d"}));
    // The moved peer must leave its old row; a count of 4 would mean it was inserted without being
    // removed.
    EXPECT_EQ(env.List(LVM_GETITEMCOUNT), 3);
}

// Rows that move with their changes stay in order (rows found before the
// change or after it), the list's rows and the window's peers agree, and a selected or focused peer keeps its selection
// and focus wherever its row goes.
TEST_F(AddrList, MovedRowsKeepOrderSelectionAndFocus)
{
    SendEnv env;
    std::vector<Host *> hosts;
    for (int i = 0; i < 40; i++) {
        char name[8];
        // Two digits make text order equal number order, so at the start row i holds hosts[i]. Row
        // 5 is therefore the chosen peer and row 30 the focused one.
        snprintf(name, sizeof name, "n%02d", i);
        hosts.push_back(env.AddHost(std::string("u") + name, "h", name));
    }
    SendDlg *dlg = env.Open();
    Host *chosen = hosts[5], *focused = hosts[30];
    env.Select(5);
    LVITEM focus{};
    focus.state = focus.stateMask = LVIS_FOCUSED;
    env.List(LVM_SETITEMSTATE, 30, LPARAM(reinterpret_cast<intptr_t>(&focus)));
    auto rowOf = [&](const Host *h) {
        for (int i = 0; i < dlg->RowCount(); i++)
            if (dlg->RowHost(i) == h) return i;
        return -1;
    };
    // A fixed seed gives the same moves on each run, so a failure can be repeated. The unsigned
    // arithmetic wraps by definition.
    uint32_t seed = 7;
    for (int step = 0; step < 300; step++) {
        seed = seed * 1103515245 + 12345;
        // Every tenth step moves the selected peer and the steps ending in 5 the focused one, 30
        // times each. The rest fall on a peer picked from the seed.
        Host *h = step % 10 == 0 ? chosen : step % 10 == 5 ? focused : hosts[(seed >> 8) % hosts.size()];
        char name[8];
        snprintf(name, sizeof name, "n%02u", (seed >> 16) % 60);
        // Found before the change as the dispatcher does, or searched after it.
        if (step % 3) dlg->LocateHostRow(h);
        // On two steps of three the row was located under the old name. On the others it is
        // searched for when the name no longer fits its place, so a search by order alone could
        // miss it.
        CopyBounded(h->NickName, name, MAX_NAMEBUF);
        dlg->UpdateHostRow(h);
    }
    std::vector<std::string> names = env.Names(), sorted = names;
    // New names are drawn from n00 to n59, so duplicates occur. Equal names may stand in either
    // order, since only the texts are compared.
    std::stable_sort(sorted.begin(), sorted.end());
    EXPECT_EQ(names, sorted);
    ASSERT_EQ(env.List(LVM_GETITEMCOUNT), 40);
    for (int i = 0; i < dlg->RowCount(); i++) {
        LVITEM it{};
        it.mask = LVIF_PARAM;
        it.iItem = i;
        env.List(LVM_GETITEM, 0, LPARAM(reinterpret_cast<intptr_t>(&it)));
        // The Host pointer kept in each list item must be the one the window has for that row; if
        // the two drift apart, a selection would address the wrong peer.
        ASSERT_EQ(reinterpret_cast<Host *>(it.lParam), dlg->RowHost(i)) << "row " << i;
    }
    EXPECT_EQ(env.Selected(), (std::vector<int>{rowOf(chosen)}));
    EXPECT_EQ(int(env.List(LVM_GETNEXTITEM, WPARAM(-1), LVNI_FOCUSED)), rowOf(focused));
}

// Removing many rows at once keeps the others' order, selection and focus.
TEST_F(AddrList, BulkRemovalKeepsTheSelectionOfTheRest)
{
    SendEnv env;
    std::vector<Host *> hosts;
    for (const char *n : {"a", "b", "c", "d", "e", "f"})
        hosts.push_back(env.AddHost(std::string("u") + n, "h", n));
    SendDlg *dlg = env.Open();
    ASSERT_EQ(env.Names(), (Names{"a", "b", "c", "d", "e", "f"}));
    for (int row : {1, 2, 4}) env.Select(row);
    LVITEM focus{};
    focus.state = focus.stateMask = LVIS_FOCUSED;
    env.List(LVM_SETITEMSTATE, 4, LPARAM(reinterpret_cast<intptr_t>(&focus)));
    // Taken from the front, the middle and the end. Of the selected b, c and e, c goes; b moves to
    // row 0 and e, which has the focus, from row 4 to row 2.
    const std::vector<const Host *> gone = {hosts[0], hosts[2], hosts[5]};
    dlg->RemoveHostRowsIf(
        [&](const Host *h) { return std::find(gone.begin(), gone.end(), h) != gone.end(); });
    EXPECT_EQ(dlg->RowCount(), 3);
    EXPECT_EQ(env.List(LVM_GETITEMCOUNT), 3);
    EXPECT_EQ(env.Names(), (Names{"b", "d", "e"}));
    EXPECT_EQ(env.Selected(), (std::vector<int>{0, 2}));
    EXPECT_EQ(env.List(LVM_GETNEXTITEM, WPARAM(-1), LVNI_FOCUSED), 2);
    dlg->RemoveHostRowsIf([](const Host *) { return true; });
    EXPECT_EQ(env.List(LVM_GETITEMCOUNT), 0);
    EXPECT_TRUE(env.Selected().empty());
}

// 10036 stores the dragged column order and the widths per column kind.
TEST_F(AddrList, ColumnOrderAndWidthsAreSaved)
{
    SendEnv env;
    SendDlg *dlg = env.Open();  // kinds 0, 2, 3
    // Column 2 goes first. As kinds the display order is then 3, 0, 2.
    int moved[] = {2, 0, 1};
    env.List(LVM_SETCOLUMNORDERARRAY, 3, LPARAM(reinterpret_cast<intptr_t>(moved)));
    LV(dlg)->SetColumnWidth(0, 77);  // column 1 is now the last one, which stretches
    env.Command(CMD_SAVE_COLUMNS);
    // Kinds that are not shown keep their places in the stored order: 1 stays in second place and
    // 4, 5, 6 at the end. The places of 0, 2 and 3 are filled with 3, 0, 2 as displayed.
    int want[CFG_COLUMNS] = {3, 1, 0, 2, 4, 5, 6};
    Cfg loaded(0, env.port);
    loaded.Load();
    EXPECT_EQ(std::vector<int>(loaded.SendOrder, loaded.SendOrder + 7), std::vector<int>(want, want + 7));
    EXPECT_EQ(loaded.SendNickName, 77);
    delete dlg;
    env.dlg = nullptr;
    // A new window must turn the stored kinds back into the same column positions.
    env.Open();
    EXPECT_EQ(DisplayOrder(env), (std::vector<int>{2, 0, 1}));
}

// The list settings dialog changes the columns, which are rebuilt at once;
// a second one while it runs returns at once.
TEST_F(AddrList, ListSettingsRebuildTheColumns)
{
    SendEnv env;
    env.AddHost("u", "h", "n");
    SendDlg *dlg = env.Open();
    int second = -1;
    nestedloops::Script loops;
    loops.Then([&](QWidget *) {
        SortDlg *running = SortDlg::Running();
        ASSERT_NE(running, nullptr);
        SortDlg other(&env.cfg, dlg);
        second = other.RunModal();
        EXPECT_FALSE(running->IsDlgButtonChecked(SORT_USER_COL));
        EXPECT_TRUE(running->IsDlgButtonChecked(SORT_GROUP_FIRST));
        running->CheckDlgButton(SORT_USER_COL, BST_CHECKED);
        running->CheckDlgButton(SORT_GROUP_FIRST, BST_UNCHECKED);
        running->CheckDlgButton(SORT_BY_NAME, BST_UNCHECKED);
        running->CheckDlgButton(SORT_BY_HOST, BST_CHECKED);
        running->SendMessage(WM_COMMAND, IDOK, 0);
    });
    env.Command(CMD_LIST_SETTINGS);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(SortDlg::Running(), nullptr);
    EXPECT_EQ(env.cfg.ColumnItems & 0x20, 0x20);
    EXPECT_EQ(env.cfg.Sort, SORT_NOGROUP | 2);
    EXPECT_EQ(dlg->ColumnKind(dlg->ColumnCount() - 1), COL_USER);
    EXPECT_EQ(dlg->RowCount(), 1);
    Cfg loaded(0, env.port);
    loaded.Load();
    EXPECT_EQ(loaded.ColumnItems, env.cfg.ColumnItems);
}

// A right click on a selected row keeps the selection; on another row it
// selects that row alone; the focus row is remembered while the list has
// no focus and follows insertions.
TEST_F(AddrList, ListViewSubKeepsSelectionAndFocus)
{
    SendEnv env;
    for (const char *n : {"b", "c", "d"}) env.AddHost(n, "h", n);
    SendDlg *dlg = env.Open();
    env.Select(0);
    env.Select(2);
    QWidget *vp = LV(dlg)->viewport();
    // Sends a press and a release to the viewport, where an item view takes its mouse events, at
    // the centre of the row's first cell.
    auto rightClick = [&](int row) {
        QPoint at = LV(dlg)->visualRect(LV(dlg)->model()->index(row, 0)).center();
        QMouseEvent press(QEvent::MouseButtonPress, at, vp->mapToGlobal(at), Qt::RightButton, Qt::RightButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(vp, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, vp->mapToGlobal(at), Qt::RightButton,
                            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(vp, &release);
    };
    rightClick(2);
    EXPECT_EQ(env.Selected(), (std::vector<int>{0, 2}));
    // The release must clear the recorded button state as well, or the right button would seem to
    // be held down.
    EXPECT_EQ(GetKeyState(VK_RBUTTON), 0);
    rightClick(1);
    EXPECT_EQ(env.Selected(), std::vector<int>{1});
    EXPECT_EQ(env.List(LVM_GETNEXTITEM, WPARAM(-1), LVNI_FOCUSED), 1);
    EXPECT_EQ(env.List(LVM_GETSELECTIONMARK), 1);

    LVITEM it{};
    it.state = it.stateMask = LVIS_FOCUSED;
    env.List(LVM_SETITEMSTATE, 2, LPARAM(reinterpret_cast<intptr_t>(&it)));
    env.List(WM_KILLFOCUS);
    // Without the keyboard focus the list reports no focused row. The row number lives on in the
    // ListViewSub only, until WM_SETFOCUS puts it back.
    EXPECT_EQ(env.List(LVM_GETNEXTITEM, WPARAM(-1), LVNI_FOCUSED), -1);
    auto *sub = dynamic_cast<ListViewSub *>(FindWindowObject(dlg->GetDlgItem(LIST)));
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->RememberedRow(), 2);
    env.AddHost("a", "h", "a");
    dlg->InsertHostRow(env.online.GetHost(0));  // "a" goes first
    // The new row 0 pushes the remembered peer from row 2 to row 3; a fixed number would bring the
    // focus back to its neighbour.
    EXPECT_EQ(sub->RememberedRow(), 3);
    env.List(WM_SETFOCUS);
    EXPECT_EQ(env.List(LVM_GETNEXTITEM, WPARAM(-1), LVNI_FOCUSED), 3);
}

// 2000 peers: listing and searching them; the times are printed.
TEST_F(AddrList, TwoThousandPeers)
{
    SendEnv env;
    CopyBounded(env.cfg.GroupNameStr, "g7", MAX_NAMEBUF);
    for (int i = 0; i < 2000; i++) {
        int k = (i * 7919) % 2000;
        env.AddHost("user" + std::to_string(k), "host" + std::to_string(k % 37), "nick" + std::to_string(k),
                    "g" + std::to_string(k % 13), (k % 5) ? 0 : OPT_ABSENCE, (k % 97) ? 10 : 30,
                    htonl(0x0A000000 + uint32_t(k)));
    }
    QElapsedTimer t;
    t.start();
    SendDlg *dlg = env.Open();
    qint64 openMs = t.elapsed();
    ASSERT_EQ(dlg->RowCount(), 2000);
    auto rows = [&dlg] {
        std::vector<const Host *> v;
        for (int i = 0; i < dlg->RowCount(); i++) v.push_back(dlg->RowHost(i));
        return v;
    };
    std::vector<const Host *> opened = rows();
    t.restart();
    dlg->ClearHostRows();
    for (int i = 0; Host *h = env.online.GetHost(i); i++) dlg->InsertHostRow(h);
    qint64 insertMs = t.elapsed();
    EXPECT_EQ(rows(), opened) << "the window fills in the order single inserts give";
    // The same in the reversed order, where every row goes to the front.
    env.cfg.Sort |= SORT_ALLREV;
    dlg->ClearHostRows();
    for (int i = 0; Host *h = env.online.GetHost(i); i++) dlg->InsertHostRow(h);
    std::vector<const Host *> reversed = rows();
    EXPECT_EQ(std::vector<const Host *>(reversed.rbegin(), reversed.rend()), opened);
    delete dlg;
    dlg = env.Open();
    EXPECT_EQ(rows(), reversed) << "a window opened in the reversed order";
    EXPECT_EQ(LV(dlg)->ItemCount(), 2000);
    env.cfg.Sort &= ~SORT_ALLREV;
    dlg->ClearHostRows();
    for (int i = 0; Host *h = env.online.GetHost(i); i++) dlg->InsertHostRow(h);
    t.restart();
    int found = 0;
    for (int i = 0; i < 200; i++) found += dlg->SearchRow("NICK1999", TRUE);
    qint64 searchMs = t.elapsed();
    EXPECT_EQ(found, 200);
    printf("[ timing ] 2000 peers: window with list %lld ms, insert all %lld ms, 200 searches %lld ms\n",
           static_cast<long long>(openMs), static_cast<long long>(insertMs),
           static_cast<long long>(searchMs));

    // The rows stay in order: priority first, the own group, then names.
    for (int i = 1; i < dlg->RowCount(); i++) {
        const Host *a = dlg->RowHost(i - 1), *b = dlg->RowHost(i);
        ASSERT_GE(a->Priority, b->Priority) << i;
        if (a->Priority != b->Priority) continue;
        bool aOwn = strcmp(a->GroupName, "g7") == 0, bOwn = strcmp(b->GroupName, "g7") == 0;
        ASSERT_FALSE(!aOwn && bOwn) << i;
        if (aOwn == bOwn && strcmp(a->GroupName, b->GroupName) == 0) {
            ASSERT_LT(strcmp(a->NickName, b->NickName), 0) << i;
        }
    }
}

// Pictures for a person to look at (written when BREMO_SHOTS_DIR names a
// folder): forty peers of mixed status, then sorted by group, then a right
// click on a row with the menu it opens.
TEST_F(AddrList, Screenshots)
{
    const char *shots = getenv("BREMO_SHOTS_DIR");
    // An empty value counts as not set, so no pictures are written to the root folder.
    if (!shots || !*shots) GTEST_SKIP() << "BREMO_SHOTS_DIR not set";
    SendEnv env;
    const char *nicks[] = {"张伟", "李娜", "王芳", "alice",          "刘洋",
                           "bob",  "陈静", "zhao", "fakehost-admin", ""};
    const char *groups[] = {"研发部", "市场部", "sales", "", "财务部"};
    const uint32_t status[] = {0,
                               OPT_ABSENCE,
                               OPT_FILEATTACH,
                               OPT_ENCRYPT | OPT_FILEATTACH,
                               OPT_ABSENCE | OPT_FILEATTACH,
                               OPT_ABSENCE | OPT_ENCRYPT | OPT_FILEATTACH};
    for (int i = 0; i < 40; i++) {
        std::string nick = nicks[i % 10];
        // From the second round on the nicknames get a number to keep them apart. The empty ones
        // stay empty, to show rows without a nickname.
        if (!nick.empty() && i >= 10) nick += std::to_string(i);
        env.AddHost("user" + std::to_string(i), "fakehost-" + std::to_string(100 + i * 7), nick,
                    groups[i % 5], status[(i * 7) % 6], 10, htonl(0x0A000100 + uint32_t(i * 13 % 200 + 2)));
    }
    env.cfg.ColumnItems = 0x3D;  // name, group, host, address, user
    env.cfg.SendMidYdiff = 220;  // a tall list
    SendDlg *dlg = env.Open();
    dlg->Handle()->resize(560, 520);
    env.Select(3);
    env.Select(4);
    Pump(50);
    // An assertion in here ends only this helper and not the test, so a failed picture does not
    // keep the later ones from being tried.
    auto save = [&](const QPixmap &pm, const char *name) {
        ASSERT_FALSE(pm.isNull());
        EXPECT_TRUE(pm.save(QString(shots) + "/" + name));
    };
    save(dlg->Handle()->grab(), "addrlist-40-default.png");
    ClickHeading(dlg, 1);  // the group column
    Pump(50);
    save(dlg->Handle()->grab(), "addrlist-40-by-group.png");

    ListView *lv = LV(dlg);
    QWidget *vp = lv->viewport();
    int rowHeight = lv->visualRect(lv->model()->index(0, 0)).height();
    QPoint at(60, rowHeight * 6 + rowHeight / 2);  // the seventh row in view
    // The row is asked from the view and not assumed to be 6, since the list may be scrolled after
    // the sort.
    int underPointer = lv->indexAt(at).row();
    ASSERT_GE(underPointer, 0);
    QPixmap withMenu;
    // Stands in for the user's choice: shows the menu without waiting, takes the picture and hides
    // it again. Returning 0 means that nothing was picked, so no command follows.
    SetMenuChoiceForTest([&](HMENU menu) {
        QPoint global = vp->mapToGlobal(at);
        menu->popup(global);
        Pump(50);
        withMenu = dlg->Handle()->grab();
        QPainter p(&withMenu);
        // The menu is a window of its own and does not appear in the dialog's picture, so it is
        // drawn in at the place where it popped up.
        p.drawPixmap(dlg->Handle()->mapFromGlobal(global), menu->grab());
        menu->hide();
        return UINT(0);
    });
    // Press and release come first because they select the row; the context menu event after them
    // only opens the menu.
    QMouseEvent press(QEvent::MouseButtonPress, at, vp->mapToGlobal(at), Qt::RightButton, Qt::RightButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(vp, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, vp->mapToGlobal(at), Qt::RightButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(vp, &release);
    QContextMenuEvent menuAsked(QContextMenuEvent::Mouse, at, vp->mapToGlobal(at));
    QCoreApplication::sendEvent(vp, &menuAsked);  // what the platform sends after the click
    Pump(100);
    // The row was not selected before, so the right click leaves it as the only one selected.
    EXPECT_EQ(env.Selected(), std::vector<int>{underPointer});
    save(withMenu, "addrlist-40-right-click.png");
}

}  // namespace

// A batch of changes ends where a fresh list would put every row, whatever
// it held: renames that move rows to either end, one peer changed twice, new
// peers, one now hidden; the list view's rows match, and the selected peers
// stay selected wherever they went.
TEST_F(AddrList, BatchOfChangesOrdersAsAFreshListAndKeepsTheSelection)
{
    SendEnv env;
    std::vector<Host *> h;
    auto nick = [](int n) {
        char buf[8];
        snprintf(buf, sizeof buf, "n%02d", n);
        return std::string(buf);
    };
    for (int i = 0; i < 12; i++)
        h.push_back(env.AddHost("u" + std::to_string(i), "h" + std::to_string(i), nick(10 + 2 * i)));
    SendDlg *dlg = env.Open();
    ASSERT_EQ(dlg->RowCount(), 12);
    env.Select(env.RowOf(h[3]));
    env.Select(env.RowOf(h[8]));

    auto rename = [](Host *host, const std::string &to) {
        CopyBounded(host->NickName, to.c_str(), MAX_NAMEBUF);
    };
    rename(h[3], "n99");
    rename(h[8], "n00");
    rename(h[5], "n01");
    rename(h[5], "n41");
    h[10]->Priority = 0;
    Host *late = env.AddHost("u20", "h20", "n17");
    Host *last = env.AddHost("u21", "h21", "n98");
    dlg->ApplyHostChanges({h[3], h[8], h[5], late, h[10], h[5], last});

    Names want;
    for (int i = 0; Host *host = env.online.GetHost(i); i++)
        if (host->Priority > 0) want.push_back(host->NickName);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(env.Names(), want);
    Names shown;
    char buf[MAX_NAMEBUF];
    for (int i = 0; i < LV(dlg)->ItemCount(); i++) {
        LV(dlg)->GetItemText(i, 0, buf, sizeof buf);
        shown.push_back(buf);
        LVITEM it{};
        it.mask = LVIF_PARAM;
        it.iItem = i;
        env.List(LVM_GETITEM, 0, LPARAM(reinterpret_cast<intptr_t>(&it)));
        EXPECT_EQ(reinterpret_cast<Host *>(it.lParam), dlg->RowHost(i)) << i;
    }
    EXPECT_EQ(shown, want);
    std::vector<int> selected = {env.RowOf(h[8]), env.RowOf(h[3])};
    EXPECT_EQ(env.Selected(), selected);
}

// What the list view shows after a batch: every row's own text and peer, in
// the order a fresh list has, and a layout change only when rows moved. The
// renamed peers that keep their place must still show their new names.
TEST_F(AddrList, BatchRewritesChangedRowsAndMovesOnlyWhenTheOrderChanges)
{
    struct Case {
        const char *what;
        std::vector<std::pair<int, std::string>> renames;  // row index in n10..n20, new name
        std::vector<std::string> added;
        bool reordered;
    } cases[] = {
        {"renamed in place", {{2, "n15"}, {4, "n19"}}, {}, false},
        {"new peers at the end only", {}, {"n30", "n31"}, false},
        {"renamed in place and new at the end", {{0, "n00"}}, {"n40"}, false},
        {"new peers in the middle", {}, {"n13", "n11"}, true},
        {"renamed to the front and the end", {{3, "n01"}, {1, "n99"}}, {}, true},
        {"new peer after a renamed one that stays", {{5, "n50"}}, {"n55"}, false},
        {"new peer after a renamed one that moved", {{0, "n60"}}, {"n55"}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SendEnv env;
        std::vector<Host *> h;
        for (int i = 0; i < 6; i++)
            h.push_back(env.AddHost("u" + std::to_string(i), "h" + std::to_string(i),
                                    "n" + std::to_string(10 + 2 * i)));
        SendDlg *dlg = env.Open();
        std::vector<Host *> changed;
        for (const auto &[row, name] : c.renames) {
            CopyBounded(h[size_t(row)]->NickName, name.c_str(), MAX_NAMEBUF);
            changed.push_back(h[size_t(row)]);
        }
        for (size_t i = 0; i < c.added.size(); i++)
            changed.push_back(env.AddHost("v" + std::to_string(i), "k" + std::to_string(i), c.added[i]));
        int layouts = 0;
        QObject::connect(LV(dlg)->model(), &QAbstractItemModel::layoutChanged, [&] { layouts++; });
        dlg->ApplyHostChanges(changed);

        Names want;
        for (int i = 0; Host *host = env.online.GetHost(i); i++) want.push_back(host->NickName);
        std::sort(want.begin(), want.end());
        Names shown;
        char buf[MAX_NAMEBUF];
        for (int i = 0; i < LV(dlg)->ItemCount(); i++) {
            LV(dlg)->GetItemText(i, 0, buf, sizeof buf);
            shown.push_back(buf);
            EXPECT_STREQ(dlg->RowHost(i)->NickName, buf) << i;
        }
        EXPECT_EQ(shown, want);
        EXPECT_EQ(layouts > 0, c.reordered);
    }
}
