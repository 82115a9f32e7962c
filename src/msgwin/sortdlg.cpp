// SPDX-License-Identifier: GPL-3.0-or-later
// The list display settings of the addressee list: the columns shown, grid
// lines and the default order, written straight into Cfg on OK.
#include <algorithm>

#include "config/cfg.h"
#include "framework/tapp.h"
#include "msgwin/sortdlg.h"

using namespace listdlg;

namespace {
// Lets the user edit list display options held as bits in Cfg, using a dialog laid out by a static
// template. RunModal claims the single running slot, EvCreate places the window and calls Fill,
// which turns the bits into ticks. OK runs Store, which turns the ticks back into bits, then saves
// and closes; Cancel leaves Cfg as it was. Fill and Store mirror each other, so an option added to
// one has to be added to the other.
const DlgItem kSortItems[] = {
    {-1, CTL_GROUPBOX, "选择显示项目", {7, 5, 190, 42}},
    {SORT_GROUP_COL, CTL_CHECKBOX, "工作组", {14, 17, 55, 10}, WS_TABSTOP | WS_GROUP},
    {SORT_HOST_COL, CTL_CHECKBOX, "主机名", {74, 17, 55, 10}, WS_TABSTOP},
    {SORT_ADDR_COL, CTL_CHECKBOX, "IP 地址", {134, 17, 55, 10}, WS_TABSTOP},
    {SORT_USER_COL, CTL_CHECKBOX, "登录名", {14, 31, 55, 10}, WS_TABSTOP},
    {SORT_PRIORITY_COL, CTL_CHECKBOX, "优先级", {74, 31, 55, 10}, WS_TABSTOP},
    {SORT_GRID, CTL_CHECKBOX, "格线", {134, 31, 55, 10}, WS_TABSTOP},
    {-1, CTL_GROUPBOX, "默认的排列顺序", {7, 52, 190, 100}},
    {-1, CTL_GROUPBOX, "第一顺序", {14, 63, 176, 24}},
    {SORT_GROUP_FIRST, CTL_CHECKBOX, "工作组", {21, 73, 60, 10}, WS_TABSTOP | WS_GROUP},
    {SORT_GROUP_REVERSE, CTL_CHECKBOX, "倒序", {130, 73, 50, 10}, WS_TABSTOP},
    {-1, CTL_GROUPBOX, "第二顺序", {14, 90, 176, 40}},
    {SORT_BY_NAME, CTL_RADIO, "用户名", {21, 101, 50, 10}, WS_TABSTOP | WS_GROUP},
    {SORT_BY_ADDR, CTL_RADIO, "IP 地址", {74, 101, 50, 10}},
    {SORT_BY_HOST, CTL_RADIO, "主机名", {127, 101, 50, 10}},
    {SORT_SUB_REVERSE, CTL_CHECKBOX, "倒序", {21, 115, 50, 10}, WS_TABSTOP | WS_GROUP},
    {SORT_IGNORE_CASE, CTL_CHECKBOX, "忽略字母大小写", {14, 136, 90, 10}, WS_TABSTOP},
    {SORT_HANZI_FIRST, CTL_CHECKBOX, "汉字优先", {110, 136, 70, 10}, WS_TABSTOP},
    {-1,
     CTL_STATIC,
     "在列表框中直接拖动以上栏目可以改变排列\r\n顺序, 再执行 [保存列表顺序] 可保存设置",
     {7, 156, 190, 18}},
    {IDOK, CTL_DEFBUTTON, "确定", {77, 178, 50, 14}, WS_TABSTOP},
};
const DlgTemplate kSortDlg = {
    SORT_DIALOG,      "列表显示设置",          9,          "宋体",
    {0, 0, 204, 198}, WS_CAPTION | WS_SYSMENU, kSortItems, int(std::size(kSortItems))};
// Registers the template during static initialization, so it can be found by its id once the
// program runs.
DlgTemplateRegistration g_sortReg(&kSortDlg);

constexpr int kShiftX = 50;
constexpr int kShiftY = 20;

struct ColumnBox {
    int id;
    int bit;
};
// Both Fill and Store walk this table, so a further column needs a row here and a control in the
// template.
const ColumnBox kColumnBoxes[] = {
    {SORT_GROUP_COL, 0x4}, {SORT_HOST_COL, 0x8},      {SORT_ADDR_COL, 0x10},
    {SORT_USER_COL, 0x20}, {SORT_PRIORITY_COL, 0x40},
};
}  // namespace

SortDlg *SortDlg::running = nullptr;

SortDlg::SortDlg(Cfg *cfg, TWin *owner) : TDlg(SORT_DIALOG, owner), cfg(cfg) {}

SortDlg::~SortDlg()
{
    // Another instance may hold the slot, for example when this one was turned away by RunModal,
    // so only our own claim is cleared.
    if (running == this) running = nullptr;
}

int SortDlg::RunModal()
{
    if (running) {
        running->SetForegroundWindow();
        return 0;
    }
    running = this;
    int result = TDlg::RunModal();
    // Covers a dialog that ended without passing through Close.
    if (running == this) running = nullptr;
    return result;
}

BOOL SortDlg::EvCreate(LPARAM)
{
    RECT rc, area;
    if (GetWindowRect(&rc) && GetWorkArea(&area)) {
        int w = rc.right - rc.left, h = rc.bottom - rc.top;
        // Shifted from its initial place, then kept inside the work area. With an area of 0 to
        // 1920, width 400 and left 1600, the wish is 1650, the limit 1520, and x becomes 1520. The
        // outer max wins when the dialog is wider than the area, so its left edge stays visible.
        int x = std::max(int(area.left), std::min(int(rc.left) + kShiftX, int(area.right) - w));
        int y = std::max(int(area.top), std::min(int(rc.top) + kShiftY, int(area.bottom) - h));
        MoveWindow(x, y, w, h, FALSE);
    }
    Fill();
    return TRUE;
}

void SortDlg::Fill()
{
    for (const ColumnBox &b : kColumnBoxes)
        CheckDlgButton(b.id, (cfg->ColumnItems & b.bit) ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(SORT_GRID, cfg->GlidLine ? BST_CHECKED : BST_UNCHECKED);
    int sort = cfg->Sort;
    // This bit and SORT_NOKANJI record the option as switched off, so their boxes are ticked when
    // the bit is clear. A Sort of 0 shows both ticked.
    CheckDlgButton(SORT_GROUP_FIRST, (sort & SORT_NOGROUP) ? BST_UNCHECKED : BST_CHECKED);
    CheckDlgButton(SORT_GROUP_REVERSE, (sort & SORT_GROUPREV) ? BST_CHECKED : BST_UNCHECKED);
    // The low byte holds the second key: 1 for address, 2 for host, and any other value shows as
    // name.
    int sub = sort & 0xff;
    CheckDlgButton(sub == 1 ? SORT_BY_ADDR : sub == 2 ? SORT_BY_HOST : SORT_BY_NAME, BST_CHECKED);
    CheckDlgButton(SORT_SUB_REVERSE, (sort & SORT_SUBREV) ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(SORT_IGNORE_CASE, (sort & SORT_ICASE) ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(SORT_HANZI_FIRST, (sort & SORT_NOKANJI) ? BST_UNCHECKED : BST_CHECKED);
}

void SortDlg::Store()
{
    // Only the bits in the table are changed; other bits of ColumnItems survive.
    for (const ColumnBox &b : kColumnBoxes) {
        if (IsDlgButtonChecked(b.id))
            cfg->ColumnItems |= b.bit;
        else
            cfg->ColumnItems &= ~b.bit;
    }
    cfg->GlidLine = IsDlgButtonChecked(SORT_GRID) ? 1 : 0;
    // Built from zero, so a bit without a control here is not carried over. Group first off,
    // ignore case on, Hanzi first on and order by host give 0x100 | 0x200 | 2 = 0x302.
    int sort = 0;
    if (!IsDlgButtonChecked(SORT_GROUP_FIRST)) sort |= SORT_NOGROUP;
    if (IsDlgButtonChecked(SORT_GROUP_REVERSE)) sort |= SORT_GROUPREV;
    if (IsDlgButtonChecked(SORT_BY_HOST))
        sort |= 2;
    else if (IsDlgButtonChecked(SORT_BY_ADDR))
        sort |= 1;
    if (IsDlgButtonChecked(SORT_SUB_REVERSE)) sort |= SORT_SUBREV;
    if (IsDlgButtonChecked(SORT_IGNORE_CASE)) sort |= SORT_ICASE;
    if (!IsDlgButtonChecked(SORT_HANZI_FIRST)) sort |= SORT_NOKANJI;
    cfg->Sort = sort;
}

void SortDlg::Close(int result)
{
    // Frees the slot before the dialog ends, so a new one can be started from then on.
    if (running == this) running = nullptr;
    EndDialog(result);
}

BOOL SortDlg::EvCommand(WORD, WORD id, LPARAM)
{
    switch (id) {
    case IDOK:
        // Has to come before Save, which would otherwise write the old settings.
        Store();
        cfg->Save(SAVE_GENERAL);
        Close(1);
        return TRUE;
    case IDCANCEL: Close(0); return TRUE;
    default: return FALSE;
    }
}
