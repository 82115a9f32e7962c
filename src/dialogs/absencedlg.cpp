// SPDX-License-Identifier: GPL-3.0-or-later
// The absence-text editor: headings in a list, the selected entry's heading
// and reply text in two edits, all edited in working copies until applied.
#include <algorithm>
#include <cstring>

#include "config/cfg.h"
#include "dialogs/absencedlg.h"
#include "dialogs/pickers.h"

using namespace smalldlg;

namespace {
// Works on private copies of the Cfg entries, so that cancelling leaves Cfg as it was. EvCreate
// makes the copies, fills the list with their headings and posts WM_AFTER_SHOW, whose handler puts
// the entry numbered current into the edits. Changing the selection stores the edits under the old
// number before moving current. Apply stores them too, then writes the copies to Cfg, saves, may
// ask the main window to switch absence on, and closes. EvNcDestroy frees the copies.
const DlgItem kAbsenceItems[] = {
    {-1, CTL_GROUPBOX, "状态列表", {7, 5, 62, 120}},
    {ABSENCE_LIST, CTL_LISTBOX, "", {13, 18, 50, 100}, LBS_NOTIFY | WS_VSCROLL | WS_TABSTOP},
    {-1, CTL_GROUPBOX, "设置离开时自动回复内容", {75, 5, 178, 120}},
    {-1, CTL_STATIC, "标题", {83, 20, 22, 10}, SS_CENTERIMAGE},
    {ABSENCE_HEAD, CTL_EDIT, "", {107, 18, 138, 13}, ES_AUTOHSCROLL | WS_TABSTOP},
    {ABSENCE_TEXT,
     CTL_EDIT,
     "",
     {83, 37, 162, 81},
     ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL | WS_VSCROLL | WS_TABSTOP},
    {ABSENCE_DEFAULT, CTL_BUTTON, "初始值", {7, 132, 54, 15}},
    {IDOK, CTL_DEFBUTTON, "应用", {141, 132, 54, 15}},
    {ABSENCE_OK, CTL_BUTTON, "确定", {199, 132, 54, 15}},
};
const DlgTemplate kAbsenceDlg = {ABSENCE_DIALOG,
                                 "自定义离开信息",
                                 9,
                                 "宋体",
                                 {0, 0, 260, 154},
                                 WS_CAPTION | WS_SYSMENU,
                                 kAbsenceItems,
                                 int(std::size(kAbsenceItems))};
DlgTemplateRegistration g_absenceReg(&kAbsenceDlg);

// Both sizes include the closing NUL and must equal the row lengths of workHead and workStr in the
// class, or the new[] results no longer fit those pointers.
constexpr int kHeadSize = MAX_NAMEBUF;  // 49 characters kept
constexpr int kTextSize = MAX_PATH_U;  // 259 characters kept
}  // namespace

AbsenceDlg::AbsenceDlg(Cfg *cfg, TWin *mainWindow)
    : TDlg(ABSENCE_DIALOG, mainWindow), cfg(cfg), mainWin(mainWindow)
{
    accel = LoadMessageAccelerators();
}

AbsenceDlg::~AbsenceDlg()
{
    // Close while this is still an AbsenceDlg, so EvNcDestroy frees the copies.
    if (hWnd) TDlg::Destroy();
    // Harmless after EvNcDestroy has run: the pointers are null by then.
    FreeWorkCopies();
}

void AbsenceDlg::AllocWorkCopies()
{
    // Frees the copies of an earlier opening, which would leak otherwise.
    FreeWorkCopies();
    // A negative AbsenceMax counts as no entries, so new[] never gets a negative size.
    entries = std::max(0, int(cfg->AbsenceMax));
    workHead = new char[entries][kHeadSize]();
    workStr = new char[entries][kTextSize]();
    for (int i = 0; i < entries; i++) {
        CopyBounded(workHead[i], cfg->AbsenceHead[i], kHeadSize);
        CopyBounded(workStr[i], cfg->AbsenceStr[i], kTextSize);
    }
}

void AbsenceDlg::FreeWorkCopies()
{
    delete[] workHead;
    delete[] workStr;
    workHead = nullptr;
    workStr = nullptr;
    entries = 0;
}

// Centres the window on the pointer with its bottom edge there. A 400x300 window with the pointer
// at (1000, 700) goes to (800, 400). With the working area's right edge at 1920, a pointer at x
// 1850 gives 1650, which is pulled back to 1520.
void AbsenceDlg::PlaceAtPointer()
{
    RECT rc, area;
    POINT pt;
    if (!GetWindowRect(&rc) || !GetWorkArea(&area) || !GetCursorPos(&pt)) return;
    int w = rc.right - rc.left, h = rc.bottom - rc.top;
    int x = pt.x - w / 2;
    int y = std::min(pt.y, area.bottom) - h;
    if (x + w > area.right) x = area.right - w;
    MoveWindow(std::max(0, x), std::max(0, y), w, h, FALSE);
}

BOOL AbsenceDlg::EvCreate(LPARAM)
{
    ApplyAppIcon(hWnd);
    if (rect.left == CW_USEDEFAULT) {
        PlaceAtPointer();
    } else {
        RECT rc;
        GetWindowRect(&rc);
        MoveWindow(rect.left, rect.top, rc.right - rc.left, rc.bottom - rc.top, FALSE);
    }
    AllocWorkCopies();
    for (int i = 0; i < entries; i++) {
        SendDlgItemMessage(ABSENCE_LIST, LB_ADDSTRING, 0, LPARAM(intptr_t(workHead[i])));
    }
    // A stored choice outside the copies falls back to entry 0. With no entries current is 0 as
    // well, which is why the other methods test current >= entries before they touch a copy.
    current = cfg->AbsenceChoice >= 0 && cfg->AbsenceChoice < entries ? cfg->AbsenceChoice : 0;
    SendDlgItemMessage(ABSENCE_LIST, LB_SETCURSEL, WPARAM(current), 0);
    PostMessage(WM_AFTER_SHOW);
    return TRUE;
}

BOOL AbsenceDlg::EvNcDestroy()
{
    FreeWorkCopies();
    return TRUE;
}

BOOL AbsenceDlg::EvUserMessage(UINT uMsg, WPARAM, LPARAM)
{
    if (uMsg != WM_AFTER_SHOW) return FALSE;
    if (current >= entries) return TRUE;
    SetDlgItemText(ABSENCE_HEAD, workHead[current]);
    SetDlgItemText(ABSENCE_TEXT, workStr[current]);
    HWND text = GetDlgItem(ABSENCE_TEXT);
    // Equal start and end select nothing and put the caret behind the text.
    int len = GetWindowTextLength(text);
    ::SendMessage(text, EM_SETSEL, WPARAM(len), LPARAM(len));
    return TRUE;
}

void AbsenceDlg::StoreEdits()
{
    if (current >= entries) return;
    GetDlgItemText(ABSENCE_HEAD, workHead[current], kHeadSize);
    GetDlgItemText(ABSENCE_TEXT, workStr[current], kTextSize);
}

// When this runs the list has already moved its selection, while the edits and current still
// belong to the old entry. The edits must be stored before current changes, or they would land in
// the wrong copy.
void AbsenceDlg::SelectionChanged()
{
    if (current >= entries) return;
    char oldHead[kHeadSize];
    CopyBounded(oldHead, workHead[current], kHeadSize);
    StoreEdits();
    if (strcmp(oldHead, workHead[current]) != 0) {
        // The row is replaced at the same index, so list rows and copies keep the same numbering.
        SendDlgItemMessage(ABSENCE_LIST, LB_DELETESTRING, WPARAM(current), 0);
        SendDlgItemMessage(ABSENCE_LIST, LB_INSERTSTRING, WPARAM(current),
                           LPARAM(intptr_t(workHead[current])));
    }
    int sel = int(SendDlgItemMessage(ABSENCE_LIST, LB_GETCURSEL, 0, 0));
    // Without another valid row selected, the current entry stays and its row is selected again.
    if (sel == current || sel < 0 || sel >= entries) {
        SendDlgItemMessage(ABSENCE_LIST, LB_SETCURSEL, WPARAM(current), 0);
        return;
    }
    current = sel;
    PostMessage(WM_AFTER_SHOW);
}

void AbsenceDlg::SetDefaults()
{
    // Only the edits change here; the copies follow at the next StoreEdits, so cancelling still
    // discards the defaults.
    char head[kHeadSize], text[kTextSize];
    GetDefaultAbsence(current, head, text);
    SetDlgItemText(ABSENCE_HEAD, head);
    SetDlgItemText(ABSENCE_TEXT, text);
}

void AbsenceDlg::PostToMain(UINT msg, WPARAM wParam)
{
    if (mainWin && mainWin->Handle()) ::PostMessage(mainWin->Handle(), msg, wParam, 0);
}

void AbsenceDlg::Apply(bool alwaysSwitchOn)
{
    StoreEdits();
    // The setup dialog may have changed the number of entries meanwhile.
    int n = std::min(entries, int(cfg->AbsenceMax));
    // If the window opened with 8 entries and Cfg now holds 5, only 0 to 4 are written, and a
    // current of 6 leaves AbsenceChoice alone.
    for (int i = 0; i < n; i++) {
        CopyBounded(cfg->AbsenceHead[i], workHead[i], kHeadSize);
        CopyBounded(cfg->AbsenceStr[i], workStr[i], kTextSize);
    }
    if (current < n) cfg->AbsenceChoice = current;
    cfg->Save(SAVE_ABSENCE);
    // The main window's toggle inverts AbsenceCheck: from 0 it switches
    // absence on with the chosen entry and announces it.
    if (alwaysSwitchOn || cfg->AbsenceCheck) {
        cfg->AbsenceCheck = 0;
        PostToMain(WM_COMMAND, MAKEWPARAM(CMD_ABSENCE_TOGGLE, 0));
    }
    EndDialog(TRUE);
}

BOOL AbsenceDlg::EvCommand(WORD notifyCode, WORD id, LPARAM)
{
    switch (id) {
    case ABSENCE_LIST:
        if (notifyCode == LBN_SELCHANGE)
            SelectionChanged();
        else if (notifyCode == LBN_DBLCLK)
            Apply(true);
        return TRUE;
    case ABSENCE_DEFAULT: SetDefaults(); return TRUE;
    // The template labels IDOK 应用 and ABSENCE_OK 确定. Both save and close; the second toggles
    // absence only if it is already on.
    case IDOK: Apply(true); return TRUE;
    case ABSENCE_OK: Apply(false); return TRUE;
    case IDCANCEL: EndDialog(FALSE); return TRUE;
    case CMD_TOGGLE_WINDOWS: PostToMain(WM_SHOW_HIDE_ALL, 0); return TRUE;
    default: return FALSE;
    }
}
