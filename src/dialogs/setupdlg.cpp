// SPDX-License-Identifier: GPL-3.0-or-later
// The settings dialog: fills its controls from Cfg when it opens and writes
// them back on OK or Apply; the broadcast destinations are edited in the list
// box and rebuilt into Cfg with their resolved addresses.
#include "dialogs/setupdlg.h"

#include <algorithm>
#include <string>
#include <vector>

#include "config/autostart.h"
#include "config/cfg.h"
#include "dialogs/logdlg.h"
#include "dialogs/passworddlg.h"
#include "dialogs/pickers.h"
#include "dialogs/urldlg.h"
#include "platform/codepage.h"
#include "protocol/hostlist.h"

namespace {
using D = SetupDlg;

// Lets the user edit a working copy of the settings that lives in the controls alone until OK or
// Apply. EvCreate loads the controls and places the window, and StoreAndSave is the one way back:
// it stores, saves, then reports a changed name. The check boxes go through one binding table in
// both directions, while the autostart box mirrors an entry outside Cfg. Destinations are resolved
// twice, once when added and again when stored. The detail, URL and password dialogs get the same
// Cfg object, not a copy.
const DlgItem kSetupItems[] = {
    {-1, CTL_GROUPBOX, "用户名", {7, 4, 150, 29}},
    {D::NICKNAME_EDIT, CTL_EDIT, "", {14, 15, 136, 13}, ES_AUTOHSCROLL | WS_TABSTOP},
    {-1, CTL_GROUPBOX, "工作组", {7, 36, 150, 29}},
    {D::GROUP_COMBO,
     CTL_COMBOBOX,
     "",
     {14, 47, 136, 80},
     CBS_DROPDOWN | CBS_SORT | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP},
    {-1, CTL_GROUPBOX, "发送/接收 选项", {7, 68, 150, 76}},
    {D::OPENCHECK_BOX, CTL_CHECKBOX, "检查信封是否被打开", {14, 80, 136, 10}, WS_TABSTOP},
    {D::NOPOPUP_BOX, CTL_CHECKBOX, "不自动弹出收到的消息", {14, 92, 136, 10}, WS_TABSTOP},
    {D::NOBEEP_BOX, CTL_CHECKBOX, "无声音提示", {14, 104, 136, 10}, WS_TABSTOP},
    {D::SECRET_BOX, CTL_CHECKBOX, "默认为封装发送", {14, 116, 136, 10}, WS_TABSTOP},
    {D::QUOTE_BOX, CTL_CHECKBOX, "默认为回复时引用原文", {14, 128, 136, 10}, WS_TABSTOP},
    {D::DETAIL_BUTTON, CTL_BUTTON, "详细/记录 设置", {7, 150, 72, 15}, WS_TABSTOP},
    {D::URL_BUTTON, CTL_BUTTON, "URL 链接设置", {85, 150, 72, 15}, WS_TABSTOP},
    {D::PASSWORD_BUTTON, CTL_BUTTON, "密码设置", {7, 169, 72, 15}, WS_TABSTOP},
    {D::AUTOSTART_BOX, CTL_CHECKBOX, "登录时自动启动", {85, 171, 72, 10}, WS_TABSTOP},

    {-1, CTL_GROUPBOX, "局域网外广播设置", {164, 4, 179, 140}},
    {-1, CTL_STATIC, "添加要广播的主机地址", {171, 16, 140, 9}},
    {D::BROADCAST_EDIT, CTL_EDIT, "", {171, 28, 76, 13}, ES_AUTOHSCROLL | WS_TABSTOP},
    {D::ADD_BUTTON, CTL_BUTTON, "=>", {251, 28, 20, 14}, WS_TABSTOP},
    {D::REMOVE_BUTTON, CTL_BUTTON, "<=", {251, 46, 20, 14}, WS_TABSTOP},
    {D::BROADCAST_LIST,
     CTL_LISTBOX,
     "",
     {275, 28, 61, 96},
     LBS_SORT | LBS_EXTENDEDSEL | LBS_NOTIFY | WS_VSCROLL | WS_TABSTOP},
    {D::DIALUP_BOX, CTL_CHECKBOX, "拨号连接", {171, 128, 70, 10}, WS_TABSTOP},

    {-1, CTL_STATIC, "要设置显示优先级请\r\n在发送窗口上点右键", {164, 150, 100, 18}},
    {IDOK, CTL_DEFBUTTON, "确定", {229, 169, 54, 15}, WS_TABSTOP},
    {D::APPLY_BUTTON, CTL_BUTTON, "应用", {289, 169, 54, 15}, WS_TABSTOP},
};
const DlgTemplate kSetupDlg = {D::DIALOG_ID,
                               "服务设置",
                               9,
                               "宋体",
                               {0, 0, 350, 191},
                               WS_CAPTION | WS_SYSMENU,
                               kSetupItems,
                               int(std::size(kSetupItems))};
DlgTemplateRegistration g_setupReg(&kSetupDlg);

// Both limits leave room for the terminating zero: a 50-byte name buffer takes 49. They must
// follow the buffer sizes used by StoreControls and AddDestination.
constexpr int kNameLimit = MAX_NAMEBUF - 1;  // 49 characters
constexpr int kDestLimit = MAX_PATH_U - 1;  // 259 characters

SetupDlg::Resolver g_resolver = nullptr;

// Both callers take 0 as "not resolved", so a replacement resolver has to report failure the same
// way.
uint32_t Resolve(const char *name) { return g_resolver ? g_resolver(name) : ResolveHost(name); }

struct CheckBinding {
    int id;
    int32_t Cfg::*member;
};
// FillControls and StoreControls both walk this table, so a box added here is loaded and stored
// without further code. The autostart box is absent because it has no Cfg field.
const CheckBinding kChecks[] = {
    {D::OPENCHECK_BOX, &Cfg::OpenCheck}, {D::NOPOPUP_BOX, &Cfg::NoPopup},  {D::NOBEEP_BOX, &Cfg::NoBeep},
    {D::SECRET_BOX, &Cfg::SecretCheck},  {D::QUOTE_BOX, &Cfg::QuoteCheck}, {D::DIALUP_BOX, &Cfg::DialUpCheck},
};
}  // namespace

// The resolver is shared by every SetupDlg and stays in force until it is set again; null brings
// ResolveHost back.
void SetupDlg::SetResolverForTest(Resolver resolver) { g_resolver = resolver; }

SetupDlg::SetupDlg(Cfg *cfg, HostList *hostList, TWin *mainWin)
    : TDlg(DIALOG_ID), cfg(cfg), hostList(hostList), mainWin(mainWin)
{}

BOOL SetupDlg::EvCreate(LPARAM)
{
    ApplyAppIcon(hWnd);
    FillControls();
    Place();
    SetForegroundWindow();
    return TRUE;
}

void SetupDlg::FillControls()
{
    SendDlgItemMessage(NICKNAME_EDIT, EM_LIMITTEXT, kNameLimit);
    SendDlgItemMessage(GROUP_COMBO, CB_LIMITTEXT, kNameLimit);
    SendDlgItemMessage(BROADCAST_EDIT, EM_LIMITTEXT, kDestLimit);
    // The list first: a combo box that gets its first entry selects it,
    // which would replace the group text set before.
    FillGroupList();
    SetDlgItemText(NICKNAME_EDIT, cfg->NickNameStr);
    SetDlgItemText(GROUP_COMBO, cfg->GroupNameStr);
    // Any nonzero value shows as checked, but StoreControls writes back exactly 1 or 0.
    for (const CheckBinding &b : kChecks) CheckDlgButton(b.id, cfg->*b.member ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(AUTOSTART_BOX, AutostartEnabled() ? BST_CHECKED : BST_UNCHECKED);
    // Only the names go into the list box; the addresses are worked out again when the list is
    // stored.
    for (const BroadcastDest &dest : cfg->BroadcastList) {
        SendDlgItemMessage(BROADCAST_LIST, LB_ADDSTRING, 0, LPARAM(intptr_t(dest.name.c_str())));
    }
}

// A group is offered unless an entry beginning with its name is there
// already (letter case ignored): Development hides a later Dev.
void SetupDlg::FillGroupList()
{
    // Without a host list the combo box just offers no choices; the own group is still shown as
    // its text.
    if (!hostList) return;
    for (int i = 0; i < hostList->HostCnt(); i++) {
        const Host *host = hostList->GetHost(i);
        if (!host || !host->GroupName[0]) continue;
        LPARAM name = LPARAM(intptr_t(host->GroupName));
        // The search start of -1 covers the whole list. The order of the hosts matters: with Dev
        // added first, a later Development is still offered, because the entry Dev does not begin
        // with the longer name.
        if (SendDlgItemMessage(GROUP_COMBO, CB_FINDSTRING, WPARAM(-1), name) == CB_ERR) {
            SendDlgItemMessage(GROUP_COMBO, CB_ADDSTRING, 0, name);
        }
    }
}

// A remembered position is reused as it is; CW_USEDEFAULT in rect.left means there is none yet,
// and the window is centred in the work area. The size is taken from the window as it stands in
// both cases.
void SetupDlg::Place()
{
    RECT rc;
    if (!GetWindowRect(&rc)) return;
    int w = rc.right - rc.left, h = rc.bottom - rc.top;
    if (rect.left != CW_USEDEFAULT) {
        MoveWindow(rect.left, rect.top, w, h, FALSE);
        return;
    }
    RECT area;
    if (!GetWorkArea(&area)) return;
    int x = area.left + (area.right - area.left - w) / 2;
    int y = area.top + (area.bottom - area.top - h) / 2;
    // A window larger than the area would get a start before its edge: 1000 wide in an area from 0
    // to 800 gives -100, which is raised to 0 so that the title bar stays reachable.
    MoveWindow(std::max(x, int(area.left)), std::max(y, int(area.top)), w, h, FALSE);
}

void SetupDlg::AddDestination()
{
    char text[MAX_PATH_U];
    GetDlgItemText(BROADCAST_EDIT, text, sizeof(text));
    // The edit field is emptied only after a successful add; a name that fails to resolve or is
    // listed already stays there to be corrected.
    if (!text[0]) return;
    if (Resolve(text) == 0) {
        MessageBox(Ui("无法解析主机地址!"), Ui("提示"), MB_OK);
        return;
    }
    LPARAM arg = LPARAM(intptr_t(text));
    if (SendDlgItemMessage(BROADCAST_LIST, LB_FINDSTRINGEXACT, WPARAM(-1), arg) != LB_ERR) return;
    SendDlgItemMessage(BROADCAST_LIST, LB_ADDSTRING, 0, arg);
    SetDlgItemText(BROADCAST_EDIT, "");
}

namespace {
std::string ListText(TWin *dlg, int listId, int index)
{
    LRESULT len = dlg->SendDlgItemMessage(listId, LB_GETTEXTLEN, WPARAM(index));
    // A negative length is the list box's error answer for a bad index and yields an empty string.
    // The length leaves out the terminating zero, hence the extra byte in the buffer.
    if (len < 0) return {};
    std::vector<char> buf(size_t(len) + 1, '\0');
    dlg->SendDlgItemMessage(listId, LB_GETTEXT, WPARAM(index), LPARAM(intptr_t(buf.data())));
    return buf.data();
}
}  // namespace

// Every selected entry goes back into the edit one after another, so the
// edit ends up holding the last one removed.
void SetupDlg::RemoveDestinations()
{
    int index;
    // One selected index is fetched per round, because each deletion shifts the entries below it.
    // With 1 and 3 selected, deleting 1 turns 3 into 2, and the next query returns that new index.
    // The loop ends at 0 or on an error, which is negative.
    while (SendDlgItemMessage(BROADCAST_LIST, LB_GETSELITEMS, 1, LPARAM(intptr_t(&index))) > 0) {
        std::string text = ListText(this, BROADCAST_LIST, index);
        SetDlgItemText(BROADCAST_EDIT, text.c_str());
        SendDlgItemMessage(BROADCAST_LIST, LB_DELETESTRING, WPARAM(index));
    }
}

void SetupDlg::StoreControls()
{
    GetDlgItemText(NICKNAME_EDIT, cfg->NickNameStr, MAX_NAMEBUF);
    GetDlgItemText(GROUP_COMBO, cfg->GroupNameStr, MAX_NAMEBUF);
    for (const CheckBinding &b : kChecks) cfg->*b.member = IsDlgButtonChecked(b.id) ? 1 : 0;
    RebuildBroadcastList();
    StoreAutostart();
}

// Only a change touches the entry, so one the user edited survives OK.
void SetupDlg::StoreAutostart()
{
    bool wanted = IsDlgButtonChecked(AUTOSTART_BOX) == BST_CHECKED;
    if (wanted == AutostartEnabled()) return;
    // A failed change does not stop OK or Apply. The box is set back to the real state of the
    // entry, so it never shows a setting that was not made.
    if (!SetAutostart(wanted)) {
        MessageBox(Ui("无法更改登录时自动启动的设置!"), Ui("提示"), MB_OK);
        CheckDlgButton(AUTOSTART_BOX, AutostartEnabled() ? BST_CHECKED : BST_UNCHECKED);
    }
}

// Resolved now whatever ResolveOpt says; a name that no longer resolves
// stays with address 0.
void SetupDlg::RebuildBroadcastList()
{
    // The old entries must go first, or every Apply would append the whole list box to them again.
    ClearBroadcastList(cfg);
    int count = int(SendDlgItemMessage(BROADCAST_LIST, LB_GETCOUNT));
    for (int i = 0; i < count; i++) {
        std::string name = ListText(this, BROADCAST_LIST, i);
        // The address is taken before the name is moved into the new entry; afterwards the
        // string's content could no longer be relied on.
        uint32_t addr = Resolve(name.c_str());
        cfg->BroadcastList.push_back(BroadcastDest{std::move(name), addr});
    }
}

void SetupDlg::StoreAndSave(uint32_t flags)
{
    // Real copies are needed here, because StoreControls overwrites these very buffers and the
    // comparison below would otherwise find no change.
    std::string nick = cfg->NickNameStr, group = cfg->GroupNameStr;
    StoreControls();
    cfg->Save(flags);
    // The handler runs after the save, so it sees the new names in Cfg, and it is optional. An
    // Apply that leaves both names alone does not call it.
    if ((nick != cfg->NickNameStr || group != cfg->GroupNameStr) && nameChanged) nameChanged();
}

void SetupDlg::RunDetailDlg()
{
    LogDlg dlg(cfg, this, mainWin);
    dlg.RunModal();
}

void SetupDlg::RunUrlDlg()
{
    UrlDlg dlg(cfg, this);
    dlg.RunModal();
}

void SetupDlg::RunPasswordSetDlg()
{
    PasswordSetDlg dlg(cfg, this);
    dlg.RunModal();
}

BOOL SetupDlg::EvCommand(WORD, WORD id, LPARAM)
{
    switch (id) {
    case IDOK:
        // OK and Apply store the same controls and differ only in the sections passed to Save and
        // in whether the dialog stays open.
        StoreAndSave(SAVE_GENERAL | SAVE_BROADCAST);
        EndDialog(TRUE);
        return TRUE;
    case APPLY_BUTTON: StoreAndSave(SAVE_ALL); return TRUE;
    case IDCANCEL:
    // Closing this way drops what is in the controls, but an earlier Apply is not undone.
    case CLOSE_COMMAND: EndDialog(FALSE); return TRUE;
    case ADD_BUTTON: AddDestination(); return TRUE;
    case REMOVE_BUTTON: RemoveDestinations(); return TRUE;
    case DETAIL_BUTTON: RunDetailDlg(); return TRUE;
    case URL_BUTTON: RunUrlDlg(); return TRUE;
    case PASSWORD_BUTTON: RunPasswordSetDlg(); return TRUE;
    default: return FALSE;
    }
}
