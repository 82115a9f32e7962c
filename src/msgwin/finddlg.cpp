// SPDX-License-Identifier: GPL-3.0-or-later
// The user search of a send window: the search text with its history, the
// "all columns" switch, and the search itself, which the send window does.
#include <cstring>

#include "config/cfg.h"
#include "framework/tapp.h"
#include "msgwin/finddlg.h"
#include "msgwin/senddlg.h"

using namespace listdlg;

namespace {
const DlgItem kFindItems[] = {
    {FIND_TEXT, CTL_COMBOBOX, "", {7, 7, 150, 80}, CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP},
    {FIND_ALL, CTL_CHECKBOX, "搜索所有项目", {7, 25, 90, 10}, WS_TABSTOP},
    {IDOK, CTL_DEFBUTTON, "搜索", {163, 6, 44, 14}, WS_TABSTOP},
    {FIND_CLOSE, CTL_BUTTON, "关闭", {163, 23, 44, 14}, WS_TABSTOP},
};
const DlgTemplate kFindDlg = {
    FIND_DIALOG,     "搜索在线用户",          9,          "宋体",
    {0, 0, 214, 42}, WS_CAPTION | WS_SYSMENU, kFindItems, int(std::size(kFindItems))};
DlgTemplateRegistration g_findReg(&kFindDlg);

constexpr int kShiftX = 140;
constexpr int kShiftY = -20;

bool SameNoCase(const char *a, const char *b)
{
    for (;; a++, b++) {
        unsigned char x = *a, y = *b;
        if (x >= 'a' && x <= 'z') x -= 32;
        if (y >= 'a' && y <= 'z') y -= 32;
        if (x != y) return false;
        if (!x) return true;
    }
}
}  // namespace

FindDlg::FindDlg(Cfg *cfg, SendDlg *sendWindow) : TDlg(FIND_DIALOG, sendWindow), cfg(cfg), sendDlg(sendWindow)
{}

BOOL FindDlg::EvCreate(LPARAM)
{
    CheckDlgButton(FIND_ALL, cfg->FindAll ? BST_CHECKED : BST_UNCHECKED);
    FillHistory();
    if (cfg->FindStr && cfg->FindMax2 > 0 && cfg->FindStr[0][0]) {
        SetDlgItemText(FIND_TEXT, cfg->FindStr[0]);
        // Selected, so that typing replaces the last search.
        SendDlgItemMessage(FIND_TEXT, CB_SETEDITSEL, 0, MAKELPARAM(0, 0xffff));
    }
    RECT rc;
    if (GetWindowRect(&rc)) {
        int w = rc.right - rc.left, h = rc.bottom - rc.top;
        // Reopened windows come back where they were last.
        if (rect.left != CW_USEDEFAULT)
            MoveWindow(rect.left, rect.top, w, h, FALSE);
        else
            MoveWindow(rc.left + kShiftX, rc.top + kShiftY, w, h, FALSE);
    }
    Show(SW_SHOW);
    return TRUE;
}

void FindDlg::FillHistory()
{
    SendDlgItemMessage(FIND_TEXT, CB_RESETCONTENT);
    if (!cfg->FindStr) return;
    for (int i = 1; i < cfg->FindMax2 && cfg->FindStr[i][0]; i++)
        SendDlgItemMessage(FIND_TEXT, CB_ADDSTRING, 0, LPARAM(reinterpret_cast<intptr_t>(cfg->FindStr[i])));
}

void FindDlg::Search()
{
    if (!cfg->FindStr || cfg->FindMax2 < 1) return;
    GetDlgItemText(FIND_TEXT, cfg->FindStr[0], MAX_NAMEBUF);
    cfg->FindAll = IsDlgButtonChecked(FIND_ALL) ? 1 : 0;
    if (sendDlg->SearchRow(cfg->FindStr[0], cfg->FindAll)) PromoteHistory();
    cfg->Save(SAVE_FINDHIST);
}

// The text found moves to the top of the history (slot 1); an equal entry
// further down, or else the oldest, makes room.
void FindDlg::PromoteHistory()
{
    int slots = cfg->FindMax2;
    if (slots < 2) return;  // no history beside the text itself
    char(*hist)[MAX_NAMEBUF] = cfg->FindStr;
    int same = 1;
    while (same < slots && !SameNoCase(hist[same], hist[0])) same++;
    int last = same < slots ? same : slots - 1;
    for (int k = last; k > 1; k--) memcpy(hist[k], hist[k - 1], MAX_NAMEBUF);
    memcpy(hist[1], hist[0], MAX_NAMEBUF);

    LRESULT sel = SendDlgItemMessage(FIND_TEXT, CB_GETEDITSEL);
    FillHistory();
    SetDlgItemText(FIND_TEXT, hist[0]);
    SendDlgItemMessage(FIND_TEXT, CB_SETEDITSEL, 0, LPARAM(sel));
}

BOOL FindDlg::EvCommand(WORD, WORD id, LPARAM)
{
    switch (id) {
    case IDOK: Search(); return TRUE;
    case FIND_CLOSE:
    case IDCANCEL: EndDialog(0); return TRUE;
    default: return FALSE;
    }
}
