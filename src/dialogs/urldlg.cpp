// SPDX-License-Identifier: GPL-3.0-or-later
// The link settings dialog.
#include "dialogs/urldlg.h"

#include <cstdio>
#include <cstring>

#include "dialogs/filepicker.h"
#include "dialogs/passworddlg.h"
#include "platform/codepage.h"

using namespace urldlg;

namespace {
const DlgItem kUrlItems[] = {
    {-1, CTL_GROUPBOX, "URL 链接设置 --- 默认设置", {7, 5, 236, 30}},
    {DEFAULT_CHECK,
     CTL_CHECKBOX,
     "如果没有指定, 则使用系统默认的程序打开相应链接",
     {14, 17, 222, 12},
     WS_TABSTOP},
    {-1, CTL_GROUPBOX, "指定打开相应链接的程序 --- 协议设置", {7, 40, 236, 78}},
    {PROTOCOL_LIST, CTL_LISTBOX, "", {14, 53, 60, 58}, LBS_NOTIFY | WS_VSCROLL | WS_TABSTOP},
    {-1, CTL_STATIC, "指定打开相应链接的程序", {82, 55, 154, 10}},
    {PROGRAM_EDIT, CTL_EDIT, "", {82, 68, 154, 13}, ES_AUTOHSCROLL | WS_TABSTOP},
    {BROWSE_BUTTON, CTL_BUTTON, "浏览", {186, 88, 50, 14}, WS_TABSTOP},
    {-1, CTL_GROUPBOX, "其它设置", {7, 123, 236, 30}},
    {SHELLEXEC_CHECK, CTL_CHECKBOX, "双击可打开其它非(URL)链接地址", {14, 135, 222, 12}, WS_TABSTOP},
    {IDOK, CTL_DEFBUTTON, "确定", {133, 160, 52, 14}, WS_TABSTOP},
    {APPLY_BUTTON, CTL_BUTTON, "应用", {191, 160, 52, 14}, WS_TABSTOP},
};
const DlgTemplate kUrlDlg = {URL_DIALOG,       "URL 链接设置",          9,         "宋体",
                             {0, 0, 250, 181}, WS_CAPTION | WS_SYSMENU, kUrlItems, int(std::size(kUrlItems))};
DlgTemplateRegistration g_urlReg(&kUrlDlg);

UrlEntry *FindIn(std::vector<UrlEntry> &list, const char *protocol)
{
    return protocol[0] ? FindUrlEntry(list, protocol) : nullptr;
}
}  // namespace

UrlDlg::UrlDlg(Cfg *cfg, TWin *owner) : TDlg(URL_DIALOG, owner), cfg(cfg) {}

BOOL UrlDlg::EvCreate(LPARAM)
{
    ShiftDialog(hWnd, 10, 50, true);
    work = cfg->UrlList;
    shownProtocol[0] = 0;
    for (const UrlEntry &e : work)
        SendDlgItemMessage(PROTOCOL_LIST, LB_ADDSTRING, 0, LPARAM(intptr_t(e.protocol)));
    CheckDlgButton(DEFAULT_CHECK, cfg->DefaultUrl ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(SHELLEXEC_CHECK, cfg->ShellExec ? BST_CHECKED : BST_UNCHECKED);
    SendDlgItemMessage(PROTOCOL_LIST, LB_SETCURSEL, 0, 0);
    ProtocolChanged();
    return TRUE;
}

BOOL UrlDlg::EvNcDestroy()
{
    work.clear();
    return FALSE;
}

void UrlDlg::StoreShownProgram()
{
    if (UrlEntry *shown = FindIn(work, shownProtocol))
        GetDlgItemText(PROGRAM_EDIT, shown->program, MAX_PATH_U);
}

// Keeps the program typed for the protocol shown so far and shows the one
// of the selected protocol.
void UrlDlg::ProtocolChanged()
{
    int sel = int(SendDlgItemMessage(PROTOCOL_LIST, LB_GETCURSEL));
    if (sel < 0) return;
    char protocol[MAX_NAMEBUF] = {};
    if (SendDlgItemMessage(PROTOCOL_LIST, LB_GETTEXTLEN, WPARAM(sel)) >= MAX_NAMEBUF) return;
    SendDlgItemMessage(PROTOCOL_LIST, LB_GETTEXT, WPARAM(sel), LPARAM(intptr_t(protocol)));
    UrlEntry *selected = FindIn(work, protocol);
    if (!selected) return;
    StoreShownProgram();
    SetDlgItemText(PROGRAM_EDIT, selected->program);
    CopyBounded(shownProtocol, selected->protocol, MAX_NAMEBUF);
}

void UrlDlg::BrowseProgram()
{
    int sel = int(SendDlgItemMessage(PROTOCOL_LIST, LB_GETCURSEL));
    if (sel < 0 || SendDlgItemMessage(PROTOCOL_LIST, LB_GETTEXTLEN, WPARAM(sel)) >= MAX_NAMEBUF) return;
    char protocol[MAX_NAMEBUF] = {};
    SendDlgItemMessage(PROTOCOL_LIST, LB_GETTEXT, WPARAM(sel), LPARAM(intptr_t(protocol)));
    char title[MAX_PATH_U];
    snprintf(title, sizeof title, Ui("%s 打开程序"), protocol);
    std::string filter = Ui("程序文件");
    filter += '\0';
    filter += EXECUTABLE_FILES;
    filter += '\0';
    filter += Ui("所有文件(*.*)");
    filter += '\0';
    filter += "*.*";
    filter += '\0';
    FilePicker(hWnd, FilePicker::OPEN_ONE).PickInto(hWnd, PROGRAM_EDIT, title, filter.c_str());
}

void UrlDlg::Apply()
{
    StoreShownProgram();
    for (const UrlEntry &e : work) {
        UrlEntry *target = FindUrlEntry(cfg->UrlList, e.protocol);
        if (!target) {
            cfg->UrlList.push_back(UrlEntry{});
            target = &cfg->UrlList.back();
            CopyBounded(target->protocol, e.protocol, MAX_NAMEBUF);
        }
        CopyBounded(target->program, e.program, MAX_PATH_U);
    }
    cfg->DefaultUrl = IsDlgButtonChecked(DEFAULT_CHECK) == BST_CHECKED;
    cfg->ShellExec = IsDlgButtonChecked(SHELLEXEC_CHECK) == BST_CHECKED;
    cfg->Save(SAVE_URL);
}

BOOL UrlDlg::EvCommand(WORD, WORD id, LPARAM)
{
    switch (id) {
    case PROTOCOL_LIST: ProtocolChanged(); return TRUE;
    case BROWSE_BUTTON: BrowseProgram(); return TRUE;
    case IDOK:
        Apply();
        EndDialog(TRUE);
        return TRUE;
    case APPLY_BUTTON: Apply(); return TRUE;
    case IDCANCEL: EndDialog(FALSE); return TRUE;
    default: return FALSE;
    }
}
