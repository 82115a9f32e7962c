// SPDX-License-Identifier: GPL-3.0-or-later
// The send window itself: its template, construction and initialisation,
// the commands, the quotation of a reply, seal and lock, attachments,
// closing, the geometry with the splitter, the window-size and font
// commands, and the context menu.
#include "msgwin/senddlg.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/cfg.h"
#include "dialogs/miscdlg.h"
#include "dialogs/editsub.h"
#include "dialogs/filepicker.h"
#include "dialogs/pickers.h"
#include "platform/utils.h"
#include "framework/tapp.h"
#include "framework/tmenu.h"
#include "msgwin/finddlg.h"
#include "msgwin/listviewsub.h"
#include "msgwin/sortdlg.h"
#include "msgwin/msgwinutil.h"
#include "platform/codepage.h"
#include "platform/fsys.h"
#include "protocol/msgmng.h"
#include "transfer/share.h"
#include "dialogs/transferdlg.h"

using namespace sendwin;

namespace {

// Positions are in dialog units. FILE_BUTTON starts hidden and disabled and keeps a row of its own
// at y 102; while nothing is attached, LayoutControls lets EDIT, recorded at y 126, grow up into
// that row.
const DlgItem kSendItems[] = {
    {LIST,
     CTL_LISTVIEW,
     "List1",
     {5, 6, 165, 84},
     LVS_REPORT | LVS_SHAREIMAGELISTS | WS_TABSTOP,
     WS_EX_CLIENTEDGE},
    {ROW_COUNT, CTL_STATIC, "在线用户\r\n1000", {178, 28, 36, 18}, SS_CENTER | SS_NOPREFIX},
    {REFRESH, CTL_BUTTON, "刷新(&R)", {178, 58, 36, 18}, WS_TABSTOP},
    {SPLITTER, CTL_STATIC, "", {5, 94, 210, 3}, SS_ETCHEDHORZ},
    {FILE_BUTTON, CTL_BUTTON, "tavok.exe(100KB)", {5, 102, 210, 20}, WS_HIDE | WS_DISABLED},
    {EDIT,
     CTL_EDIT,
     "",
     {5, 126, 210, 33},
     ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL | ES_NOHIDESEL | WS_VSCROLL | WS_TABSTOP},
    {IDOK, CTL_DEFBUTTON, "发送(&S)", {30, 164, 72, 18}, WS_TABSTOP},
    {SEAL, CTL_CHECKBOX, "封装(&E)", {118, 168, 43, 13}, WS_TABSTOP},
    {LOCK, CTL_CHECKBOX, "上锁(&K)", {168, 168, 43, 13}, WS_TABSTOP},
};
// The item count is taken from the array. A control added there that must follow the window's size
// also needs a G_ index, an entry in RecordGeometry and a MoveItem call.
const DlgTemplate kSendDlg = {DIALOG,
                              "Bremo",
                              9,
                              "宋体",
                              {0, 0, 220, 186},
                              WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX,
                              kSendItems,
                              int(std::size(kSendItems))};
DlgTemplateRegistration g_sendReg(&kSendDlg);

constexpr int kDropPathSize = 1024;
constexpr int kQuoteBufSize = MAX_UDPBUF;
constexpr int kFolderWalkMax = 5;
// Pixels kept free below the splitter by EvGetMinMaxInfo, with and without the attachment row.
constexpr int kMinHeightWithFiles = 130;
constexpr int kMinHeightPlain = 95;
constexpr int kMaxTrackHeight = 10000;

// "所有文件(*.*)" NUL "*.*" NUL NUL
std::string AllFilesFilter()
{
    // The NULs are pushed one by one because appending a literal stops at its first NUL. The
    // caller must keep the string alive while the picker uses its c_str().
    std::string f = Ui("所有文件(*.*)");
    f.push_back('\0');
    f += "*.*";
    f.push_back('\0');
    f.push_back('\0');
    return f;
}

bool IsWindowSizeCommand(WORD id)
{
    return id == CMD_SAVE_SIZE || id == CMD_RESTORE_SIZE || id == CMD_FIXED_POS;
}
// A range test: an unrelated id given a value inside it would land in FontCommand, which takes
// anything but the reset and list ids for the edit font.
bool IsFontCommand(WORD id) { return id >= CMD_LIST_FONT && id <= CMD_RESET_FONTS; }

// EvSysCommand forwards just these ids to EvCommand. The rest, such as the system's own move, size
// and close commands, get FALSE there.
bool IsSystemMenuCommand(WPARAM cmd)
{
    switch (cmd) {
    case CMD_ATTACH_FILES:
    case CMD_ATTACH_FOLDER:
    case CMD_SAVE_SIZE:
    case CMD_RESTORE_SIZE:
    case CMD_LIST_FONT:
    case CMD_EDIT_FONT:
    case CMD_RESET_FONTS:
    case CMD_FIXED_POS:
    case CMD_LIST_SETTINGS:
    case CMD_SAVE_COLUMNS:
    case CMD_FIND: return true;
    default: return false;
    }
}

bool Exists(const char *path)
{
    FileStat st;
    return GetFileStat(path, &st);
}

}  // namespace

// ---------------------------------------------------------------------------
// The splitter bar.

BOOL SeparatorSub::EvSetCursor(HWND, WORD, WORD)
{
    SetCursor(LoadCursor(nullptr, IDC_SIZENS));
    return TRUE;
}

// A static control without SS_NOTIFY normally answers HTTRANSPARENT, which passes the mouse to the
// window beneath. HTCLIENT makes the bar itself receive the press and the cursor request.
BOOL SeparatorSub::EvNcHitTest(POINT, LRESULT *result)
{
    *result = HTCLIENT;
    return TRUE;
}

// Just the press is handled here. StartDrag then captures the mouse for the parent, so the moves
// and the release go to SendDlg.
BOOL SeparatorSub::EvMouseButton(UINT uMsg, UINT, POINT)
{
    if (uMsg != WM_LBUTTONDOWN || !parent) return FALSE;
    parent->SendMessage(WM_SPLITTER);
    return TRUE;
}

// ---------------------------------------------------------------------------
// Construction.

SendDlg::SendDlg(MsgMng *msgMng, ShareMng *shareMng, HostList *hostList, Cfg *cfg, LogMng *logMng,
                 Clock *clock, Outbox *outbox, HWND hubWnd, HWND replyWnd, const Packet *packet)
    : ListDlg(DIALOG),
      msgMng(msgMng),
      shareMng(shareMng),
      hostList(hostList),
      cfg(cfg),
      logMng(logMng),
      clock(clock),
      outbox(outbox),
      hubWnd(hubWnd),
      replyWnd(replyWnd),
      replyPacket(std::make_unique<Packet>()),
      packetNo(msgMng->MakePacketNo()),
      midY(cfg->SendMidYdiff),
      alive(std::make_shared<bool>(true))
{
    if (packet)
        *replyPacket = *packet;
    else
        memset(replyPacket.get(), 0, sizeof(Packet));
    accel = LoadMessageAccelerators();
    separatorSub = new SeparatorSub(this);
    listViewSub = new ListViewSub(this);
    editSub = new EditSub(cfg, this);
}

SendDlg::~SendDlg()
{
    *alive = false;
    delete findDlg;
    if (hWnd) SendDlgItemMessage(LIST, LVM_DELETEALLITEMS);
    separatorSub->Detach();
    listViewSub->Detach();
    editSub->Detach();
    if (hWnd) TDlg::Destroy();
    delete separatorSub;
    delete listViewSub;
    delete editSub;
    DeleteObject(editFont);
    DeleteObject(listFont);
    outgoing.reset();  // it holds references on hosts of the rows
    free(rows);
}

HWND SendDlg::Hub() const { return hubWnd; }

// Posting lets the running handler return before the main window acts, which matters for
// WM_DELETE_SEND because it ends in this object's deletion. lParam holds a ListDlg pointer, so the
// receiver must cast back from that type.
void SendDlg::PostToHub(UINT msg, WPARAM wParam)
{
    ::PostMessage(Hub(), msg, wParam, LPARAM(reinterpret_cast<intptr_t>(static_cast<ListDlg *>(this))));
}

BOOL SendDlg::Show(int mode)
{
    if (IsSending() || !hWnd) return FALSE;
    BOOL result = TDlg::Show(mode);
    // The position is corrected at the first visible show only; hiding and showing the window
    // later leaves it where the user put it.
    if (!shownOnce && mode != SW_HIDE) {
        shownOnce = true;
        KeepOnScreen();
    }
    return result;
}

// SetFont runs while the dialog still has its template font, and RecordGeometry must come before
// PlaceWindow, which builds on origRect. The list control is subclassed before InitListView, and
// PreselectReply comes last.
BOOL SendDlg::EvCreate(LPARAM)
{
    ApplyAppIcon(hWnd);
    if (replyPacket->hostSub.IPAddr) {
        // Answering a peer whose stored priority is below 1 turns showHidden on before the list is
        // initialised and the addressee preselected.
        Host *known = cfg->PriorityHosts.Search(HostList::NAME_KEY, &replyPacket->hostSub);
        if (known && known->Priority < 1) showHidden = true;
    }
    // The common menu items live in the context menu (there is no system menu here).
    if (cfg->AbnormalButton) SetDlgItemText(IDOK, Ui("开火"));
    // Same rule as in SealClicked: the lock box can be used only while the seal box is ticked.
    if (cfg->SecretCheck)
        CheckDlgButton(SEAL, BST_CHECKED);
    else
        EnableDlgItem(LOCK, FALSE);
    DragAcceptFiles(hWnd, TRUE);

    SetFont();
    RecordGeometry();
    PlaceWindow();
    SetRowCountText();

    SetForegroundWindow();
    // Posted rather than called, so the quotation goes in through EvUserMessage after EvCreate has
    // finished.
    PostMessage(WM_AFTER_SHOW);
    editSub->Attach(GetDlgItem(EDIT));
    separatorSub->Attach(GetDlgItem(SPLITTER));
    listViewSub->Attach(GetDlgItem(LIST));
    InitListView();
    ::SetFocus(GetDlgItem(LIST));
    PreselectReply();
    return FALSE;  // the focus is set
}

// ---------------------------------------------------------------------------
// Commands.

BOOL SendDlg::EvCommand(WORD notifyCode, WORD id, LPARAM)
{
    switch (id) {
    case IDOK: SendCommand(); return TRUE;
    case IDCANCEL: CloseCommand(); return TRUE;
    case CMD_ATTACH_FILES: AttachFiles(); return TRUE;
    case CMD_ATTACH_FOLDER: AttachFolder(); return TRUE;
    case SEAL: SealClicked(); return TRUE;
    case REFRESH: PostToHub(WM_REFRESH_HOSTS, GetKeyState(VK_CONTROL) < 0 ? 1 : 0); return TRUE;
    case FILE_BUTTON: AttachmentList(); return TRUE;
    case CMD_TOGGLE_WINDOWS:
    case CMD_DELETE_NOTICES: ::PostMessage(Hub(), WM_COMMAND, MAKEWPARAM(id, notifyCode), 0); return TRUE;
    case CMD_LIST_SETTINGS: ListSettings(); return TRUE;
    case CMD_SAVE_COLUMNS:
        if (ReadColumnOrder(true)) cfg->Save(SAVE_WINSIZE);
        return TRUE;
    case CMD_FIND: OpenFindDlg(); return TRUE;
    case CMD_VERIFY_KEY: VerifyKeyOfSelected(); return TRUE;
    case CMD_PRIORITY_RESET: ResetPriorities(); return TRUE;
    case CMD_SHOW_HIDDEN:
        showHidden = !showHidden;
        RebuildRows();
        return TRUE;
    case CMD_SELECT_ALL: SendDlgItemMessage(EDIT, EM_SETSEL, 0, -1); return TRUE;
    default: break;
    }
    if (IsWindowSizeCommand(id)) {
        WindowSizeCommand(id);
        return TRUE;
    }
    if (IsFontCommand(id)) {
        FontCommand(id);
        return TRUE;
    }
    if (id >= CMD_PRIORITY_BASE && id < CMD_GROUP_BASE && (id - CMD_PRIORITY_BASE) % 10 == 0) {
        int level = (id - CMD_PRIORITY_BASE) / 10;
        if (level <= cfg->PriorityMax) SetPriority(level);
        return TRUE;
    }
    if (id >= CMD_GROUP_BASE && id < CMD_GROUP_BASE + rowCount) {
        SelectGroup(id - CMD_GROUP_BASE);
        return TRUE;
    }
    return FALSE;
}

BOOL SendDlg::EvSysCommand(WPARAM cmd, POINT)
{
    if (!IsSystemMenuCommand(cmd)) return FALSE;
    return EvCommand(0, WORD(cmd), 0);
}

void SendDlg::CloseCommand()
{
    if (IsSending()) return;  // the share now belongs to the receivers
    // With the find dialog open, a cancel closes that dialog and leaves the send window for the
    // next one.
    if (findDlg && findDlg->IsOpen()) {
        findDlg->Destroy();
        return;
    }
    // A cancel arriving while Escape is down goes no further, so the key can close the find dialog
    // above but not this window.
    if (GetKeyState(VK_ESCAPE) < 0) return;
    // The window lives on until the main window handles the posted message, so the pointer is
    // cleared to keep the dropped share from being used in between.
    if (share) {
        shareMng->DropShare(share);
        share = nullptr;
    }
    PostToHub(WM_DELETE_SEND);
}

void SendDlg::SealClicked()
{
    if (IsDlgButtonChecked(SEAL)) {
        EnableDlgItem(LOCK, TRUE);
        return;
    }
    // Disabling a check box does not clear it, so the tick is removed first; otherwise a lock
    // without a seal would still read as checked.
    CheckDlgButton(LOCK, BST_UNCHECKED);
    EnableDlgItem(LOCK, FALSE);
}

BOOL SendDlg::EvUserMessage(UINT uMsg, WPARAM, LPARAM)
{
    switch (uMsg) {
    case WM_AFTER_SHOW: InsertQuotation(); return TRUE;
    case WM_SPLITTER: StartDrag(); return TRUE;
    default: return FALSE;
    }
}

// Every line of the quoted body goes in with QuoteStr in front; a line too
// long for the insertion buffer is cut there.
void SendDlg::InsertQuotation()
{
    char buf[kQuoteBufSize];
    const char *p = replyPacket->MsgBuf;
    int quoteLen = int(strnlen(cfg->QuoteStr, MAX_NAMEBUF - 1));
    while (*p) {
        const char *end = strstr(p, "\r\n");
        int lineLen = end ? int(end - p) : int(strlen(p));
        // The 3 leaves space for CR, LF and the closing NUL, which the last memcpy copies together
        // from the literal.
        int room = kQuoteBufSize - quoteLen - 3;
        int take = std::min(lineLen, room);
        memcpy(buf, cfg->QuoteStr, size_t(quoteLen));
        memcpy(buf + quoteLen, p, size_t(take));
        memcpy(buf + quoteLen + take, "\r\n", 3);
        // EM_REPLACESEL leaves the caret behind the inserted text, so the lines follow one
        // another. With QuoteStr ">", the body "Hi\r\nBye" becomes ">Hi\r\n>Bye\r\n".
        SendDlgItemMessage(EDIT, EM_REPLACESEL, 0, LPARAM(reinterpret_cast<intptr_t>(buf)));
        if (!end) break;
        p = end + 2;
    }
}

// ---------------------------------------------------------------------------
// Geometry.

void SendDlg::RecordGeometry()
{
    // The ids must stand in the order of the G_ enum, since the loop index is used for both this
    // table and itemRect.
    static const int kIds[G_MAX] = {LIST, ROW_COUNT, REFRESH, EDIT, IDOK, FILE_BUTTON, SEAL, LOCK, SPLITTER};
    GetClientRect(hWnd, &origRect);
    for (int g = 0; g < G_MAX; g++) itemRect[g] = msgwin::ChildRect(hWnd, GetDlgItem(kIds[g]));
    geometryReady = true;
}

msgwin::PlaceSettings SendDlg::Place()
{
    return {cfg->SendXdiff, cfg->SendYdiff, cfg->SendSavePos, cfg->SendXpos, cfg->SendYpos};
}

// Template size plus the stored growth.
void SendDlg::PlaceWindow()
{
    int w = origRect.right + cfg->SendXdiff, h = origRect.bottom + cfg->SendYdiff;
    POINT at = msgwin::ChoosePlace(Place(), w, h);
    MoveWindow(at.x, at.y, w, h, FALSE);
    // MoveWindow brings no WM_SIZE when the size stays the same, but the stored midY still has to
    // be applied to the controls.
    SetSize();
}

// The frame is known only once the window is on screen: the placement is
// checked again then, so that no part of the frame is off the right or
// bottom edge.
void SendDlg::KeepOnScreen()
{
    RECT wr;
    if (!GetWindowRect(&wr)) return;
    int w = wr.right - wr.left, h = wr.bottom - wr.top;
    int W = GetSystemMetrics(SM_CXFULLSCREEN), H = GetSystemMetrics(SM_CYFULLSCREEN);
    // Taking the minimum first and 0 last puts a window larger than the screen area at 0 instead
    // of a negative position. With W 1920, w 500 and left 1600, x becomes 1420.
    int x = std::max(0, std::min(int(wr.left), W - w)), y = std::max(0, std::min(int(wr.top), H - h));
    if (x != wr.left || y != wr.top) MoveWindow(x, y, w, h, TRUE);
}

BOOL SendDlg::EvSize(UINT fwSizeType, WORD width, WORD height)
{
    // Sizes that arrive before RecordGeometry has run have no rectangles to work from, and a
    // minimised window would squeeze the controls to nothing.
    if (!geometryReady || (fwSizeType != SIZE_RESTORED && fwSizeType != SIZE_MAXIMIZED)) return FALSE;
    LayoutControls(width, height);
    return TRUE;
}

void SendDlg::SetSize()
{
    RECT rc;
    if (geometryReady && GetClientRect(hWnd, &rc)) LayoutControls(rc.right, rc.bottom);
}

void SendDlg::MoveItem(int id, int g, int dx, int dy, int dw, int dh)
{
    // Offsets apply to the rectangle recorded at initialisation, not to the current one, so
    // rounding does not add up over many resizes. Negative sizes become 0.
    const RECT &r = itemRect[g];
    ::MoveWindow(GetDlgItem(id), r.left + dx, r.top + dy, std::max(0, int(r.right - r.left) + dw),
                 std::max(0, int(r.bottom - r.top) + dh), !dragging);
}

void SendDlg::LayoutControls(int width, int height)
{
    // Growth against the initial client area; both values are negative when the window is smaller
    // than that.
    int dx = width - origRect.right, dy = height - origRect.bottom;
    bool present = share && share->FileCnt() > 0;
    MoveItem(LIST, G_LIST, 0, 0, dx, midY);
    // These two stand beside the list, so they move up when it gets shorter but stay put when it
    // gets taller. With midY -30 the count rises by 15 and the refresh button by 20.
    MoveItem(ROW_COUNT, G_COUNT, dx, midY < 0 ? midY / 2 : 0, 0, 0);
    MoveItem(REFRESH, G_REFRESH, dx, midY < 0 ? midY * 2 / 3 : 0, 0, 0);
    MoveItem(FILE_BUTTON, G_FILES, 0, midY, dx, 0);
    ShowDlgItem(FILE_BUTTON, present ? SW_SHOW : SW_HIDE);

    const RECT &e = itemRect[G_EDIT], &f = itemRect[G_FILES];
    // Without attachments the edit box starts at the file button's top and gains the difference in
    // height. Its bottom is the recorded one plus dy either way, whatever midY is.
    int top = (present ? e.top : f.top) + midY;
    int extra = present ? 0 : e.top - f.top;
    MoveItem(EDIT, G_EDIT, 0, top - e.top, dx, dy - midY + extra);

    // Wider windows shift all three by half the growth. Narrower ones pull the boxes in by the
    // full amount and Send by six sevenths: at dx -70, by 70 and 60.
    MoveItem(IDOK, G_SEND, dx < 0 ? dx * 6 / 7 : dx / 2, dy, 0, 0);
    MoveItem(SEAL, G_SEAL, dx < 0 ? dx : dx / 2, dy, 0, 0);
    MoveItem(LOCK, G_LOCK, dx < 0 ? dx : dx / 2, dy, 0, 0);
    MoveItem(SPLITTER, G_SPLITTER, 0, midY, dx, 0);
    if (dragging) {
        for (int id : {int(SEAL), int(LOCK), int(IDOK)}) UpdateWindow(GetDlgItem(id));
    }
}

BOOL SendDlg::EvGetMinMaxInfo(MINMAXINFO *info)
{
    if (!geometryReady || !info) return FALSE;
    RECT wr, cr;
    GetWindowRect(&wr);
    GetClientRect(hWnd, &cr);
    int frameW = int(wr.right - wr.left) - cr.right;
    bool present = share && share->FileCnt() > 0;
    const RECT &s = itemRect[G_SPLITTER];
    info->ptMinTrackSize.x = (origRect.right + frameW) * 2 / 3;
    // The minimum follows the splitter: with midY 20 and a recorded splitter bottom of 160, the
    // height is 275 without attachments and 310 with them.
    info->ptMinTrackSize.y =
        midY + s.top + (s.bottom - s.top) + (present ? kMinHeightWithFiles : kMinHeightPlain);
    info->ptMaxTrackSize.y = kMaxTrackHeight;
    return TRUE;
}

void SendDlg::StartDrag()
{
    if (dragging) return;
    dragging = TRUE;
    // With the capture, moves and the release still arrive when the cursor is over a child control
    // or outside the window. The cursor is converted to client coordinates to match those of
    // WM_MOUSEMOVE.
    SetCapture(hWnd);
    POINT pt;
    GetCursorPos(&pt);
    ScreenToClient(hWnd, &pt);
    dragStartY = pt.y;
    dragLastY = 0;
}

// The splitter follows the cursor but never rises above the limit that keeps
// the list a usable height.
void SendDlg::DragTo(int y)
{
    if (y == dragLastY) return;
    dragLastY = y;
    const RECT &r = itemRect[G_REFRESH], &s = itemRect[G_SPLITTER];
    // In template units the refresh button ends at 76 and the splitter starts at 94, so the limit
    // is (380 - 282) / 2 = 49. There midY is about -45 and the button, raised by 30, ends at 46,
    // just above the splitter.
    y = std::max(y, int((r.bottom * 5 - s.top * 3) / 2));
    midY += y - dragStartY;
    SetSize();
    UpdateWindow(hWnd);
    // The limited position is stored, not the cursor's, so after an overshoot the splitter waits
    // until the cursor is back below the limit.
    dragStartY = y;
}

BOOL SendDlg::EvMouseMove(UINT fwKeys, POINT pos)
{
    if (!dragging || !(fwKeys & MK_LBUTTON)) return FALSE;
    DragTo(pos.y);
    return TRUE;
}

BOOL SendDlg::EvMouseButton(UINT uMsg, UINT, POINT)
{
    if (uMsg != WM_LBUTTONUP || !dragging) return FALSE;
    dragging = FALSE;
    ReleaseCapture();
    return TRUE;
}

void SendDlg::WindowSizeCommand(WORD id)
{
    RECT wr, cr;
    GetWindowRect(&wr);
    GetClientRect(hWnd, &cr);
    switch (id) {
    case CMD_SAVE_SIZE:
        msgwin::SaveGrowth(Place(), cr, origRect);
        cfg->SendMidYdiff = midY;
        cfg->Save(SAVE_WINSIZE);
        break;
    case CMD_RESTORE_SIZE: {
        // cfg->SendMidYdiff is left alone, so the stored split stays until the next CMD_SAVE_SIZE.
        // SetSize is needed because midY may have changed while the window size did not.
        midY = 0;
        SIZE size = msgwin::TemplateWindowSize(wr, cr, origRect);
        MoveWindow(wr.left, wr.top, size.cx, size.cy, TRUE);
        SetSize();
        break;
    }
    case CMD_FIXED_POS:
        msgwin::ToggleFixedPos(Place(), wr);
        cfg->Save(SAVE_WINSIZE);
        break;
    default: break;
    }
}

// ---------------------------------------------------------------------------
// Fonts.

void SendDlg::SetFont()
{
    HFONT tmplFont = reinterpret_cast<HFONT>(intptr_t(SendMessage(WM_GETFONT)));
    GetFontLogFont(tmplFont, &dialogFont);
    if (!cfg->SendEdit.lfFaceName[0]) cfg->SendEdit = ToCfgFont(dialogFont);
    if (!cfg->SendListView.lfFaceName[0]) cfg->SendListView = ToCfgFont(dialogFont);
    if (HFONT made = CreateCfgFont(cfg->SendEdit)) {
        SendDlgItemMessage(EDIT, WM_SETFONT, WPARAM(reinterpret_cast<uintptr_t>(made)), 0);
        DeleteObject(editFont);
        editFont = made;
    }
    SetListFont();
}

void SendDlg::FontCommand(WORD id)
{
    if (id == CMD_RESET_FONTS) {
        cfg->SendListView = ToCfgFont(dialogFont);
        cfg->SendEdit = ToCfgFont(dialogFont);
    } else {
        CfgFont *target = id == CMD_LIST_FONT ? &cfg->SendListView : &cfg->SendEdit;
        LOGFONT work = ToLogFont(*target);
        HWND self = hWnd;
        bool chosen = ChooseLogFont(self, &work);
        if (!IsWindow(self)) return;  // this window went while the chooser was open
        if (chosen) *target = ToCfgFont(work);
    }
    SetFont();
    UpdateWindow(hWnd);
    cfg->Save(SAVE_FONT);
}

// ---------------------------------------------------------------------------
// Menus.

void SendDlg::AppendCommonItems(HMENU menu)
{
    AppendMenu(menu, MF_STRING, CMD_FIND, Ui("搜索用户  Ctrl+F"));
    AppendMenu(menu, MF_STRING, CMD_ATTACH_FILES, Ui("传送文件"));
    AppendMenu(menu, MF_STRING, CMD_ATTACH_FOLDER, Ui("传送文件夹"));
    AppendMenu(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenu(menu, MF_STRING, CMD_SAVE_COLUMNS, Ui("保存列表顺序"));
    HMENU fonts = CreatePopupMenu();
    AppendMenu(fonts, MF_STRING, CMD_LIST_FONT, Ui("列表显示..."));
    AppendMenu(fonts, MF_STRING, CMD_EDIT_FONT, Ui("编辑区域..."));
    AppendMenu(fonts, MF_STRING, CMD_RESET_FONTS, Ui("恢复默认值"));
    AppendMenu(menu, MF_POPUP, uintptr_t(fonts), Ui("字体设置"));
    msgwin::AppendWindowSizeItems(menu);
    AppendMenu(menu, MF_STRING, CMD_LIST_SETTINGS, Ui("列表显示设置..."));
}

HMENU SendDlg::BuildContextMenu()
{
    HMENU menu = CreatePopupMenu();
    AppendMenu(menu, MF_POPUP, uintptr_t(BuildPriorityMenu()), Ui("设置显示优先级"));
    HMENU groups = BuildGroupMenu();
    bool noGroups = GetMenuItemCount(groups) == 0;
    AppendMenu(menu, MF_POPUP, uintptr_t(groups), Ui("选择工作组"));
    if (noGroups) EnableMenuItem(menu, 1, MF_BYPOSITION | MF_GRAYED);
    AppendMenu(menu, MF_SEPARATOR, 0, nullptr);
    AppendCommonItems(menu);
    // Last, so that the older items keep the places hands know them by.
    AppendMenu(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenu(menu, MF_STRING | (SelectedCount() > 0 ? 0 : MF_GRAYED), CMD_VERIFY_KEY,
               Ui("核对密钥指纹..."));
    return menu;
}

BOOL SendDlg::EvContextMenu(HWND, POINT pos)
{
    if (pos.x == -1 && pos.y == -1) GetCursorPos(&pos);  // from the keyboard
    HMENU menu = BuildContextMenu();
    // The choice comes back as a posted WM_COMMAND, handled by EvCommand after the menu is gone.
    // DestroyMenu frees the submenus along with it.
    TrackPopupMenu(menu, TPM_RIGHTBUTTON, pos.x, pos.y, 0, hWnd);
    DestroyMenu(menu);
    return TRUE;
}

BOOL SendDlg::EvInitMenu(UINT uMsg, HMENU menu, UINT, UINT)
{
    if (uMsg != WM_INITMENU) return FALSE;
    // Set each time a menu opens, so the tick follows the setting. MF_BYCOMMAND also finds the
    // item inside a submenu.
    CheckMenuItem(menu, CMD_FIXED_POS, MF_BYCOMMAND | (cfg->SendSavePos ? MF_CHECKED : MF_UNCHECKED));
    return TRUE;
}

BOOL SendDlg::EvMenuSelect(UINT item, UINT, HMENU menu)
{
    // The text of a group item is copied while it is highlighted, since the menu no longer exists
    // when its command arrives. The handle is null when the menu closes, which leaves the last
    // text in place.
    if (item >= CMD_GROUP_BASE && int(item) < CMD_GROUP_BASE + rowCount && menu)
        GetMenuString(menu, item, groupText, MAX_NAMEBUF, MF_BYCOMMAND);
    return TRUE;
}

// ---------------------------------------------------------------------------
// Attachments.

bool SendDlg::EnsureShare()
{
    // The share is made on first use under this message's packet number. It can stay empty after a
    // cancelled picker, which is why the layout tests FileCnt() and not just the pointer.
    if (!share) share = shareMng->NewShare(packetNo);
    return share != nullptr;
}

void SendDlg::AttachFiles()
{
    if (IsSending() || !EnsureShare()) return;
    char result[FilePicker::MULTI_RESULT_SIZE] = {};
    std::string filter = AllFilesFilter();
    FilePicker picker(hWnd, FilePicker::OPEN_MULTI);
    if (!picker.Pick(result, Ui("添加文件"), filter.c_str(), cfg->lastOpen)) return;
    const char *next = result + strlen(result) + 1;
    // One file comes back as a full path followed by an empty string. Several come back as the
    // folder, then each bare name, each ended by a NUL, with an empty string last.
    if (!*next) {
        shareMng->AttachPath(share, result, hWnd);
    } else {
        char path[MAX_PATH_U];
        for (; *next; next += strlen(next) + 1) {
            // A name whose joined path is too long is skipped, and the remaining ones are still
            // attached.
            if (JoinPath(path, result, next) < MAX_PATH_U - 1) shareMng->AttachPath(share, path, hWnd);
        }
    }
    AttachmentsChanged();
}

void SendDlg::AttachmentList()
{
    if (IsSending() || !EnsureShare()) return;
    AttachListDlg dlg(this, shareMng, share, cfg);
    dlg.RunModal();
    // The dialog works on the share itself, so the button and layout are refreshed however it was
    // closed.
    AttachmentsChanged();
}

void SendDlg::AttachFolder()
{
    if (IsSending() || !EnsureShare()) return;
    char parentDir[MAX_PATH_U];
    // If the remembered folder is gone, the picker starts from the nearest parent that exists, at
    // most five levels up. The walk ends early when there is no parent or the parent is the same
    // path, as at a root.
    for (int i = 0; i < kFolderWalkMax && cfg->lastOpen[0] && !Exists(cfg->lastOpen); i++) {
        if (!DirectoryPart(cfg->lastOpen, parentDir) || strcmp(parentDir, cfg->lastOpen) == 0) break;
        CopyBounded(cfg->lastOpen, parentDir, MAX_PATH_U);
    }
    char chosen[MAX_PATH_U];
    if (!PickFolder(hWnd, Ui("选择准备传送的文件夹"), cfg->lastOpen, chosen)) return;
    CopyBounded(cfg->lastOpen, chosen, MAX_PATH_U);
    shareMng->AttachPath(share, chosen, hWnd);
    AttachmentsChanged();
}

BOOL SendDlg::EvDropFiles(HDROP drop)
{
    if (!IsSending() && EnsureShare()) {
        // Index 0xFFFFFFFF asks DragQueryFile for the number of dropped files instead of a path.
        UINT n = DragQueryFile(drop, 0xFFFFFFFFu, nullptr, 0);
        char path[kDropPathSize];
        for (UINT i = 0; i < n; i++) {
            if (DragQueryFile(drop, i, path, sizeof path)) shareMng->AttachPath(share, path, hWnd);
        }
    }
    // Runs even when the drop is ignored during sending, because the drop handle's memory has to
    // be released in either case.
    DragFinish(drop);
    AttachmentsChanged();
    return TRUE;
}

// The short names of the attached files, each followed by a space, as many
// as leave room for one more path below the button's text limit.
void SendDlg::SetFileButton()
{
    char text[FILE_BUTTON_TEXT_SIZE] = {};
    int len = 0;
    int count = share ? share->FileCnt() : 0;
    char name[MAX_PATH_U];
    // The loop condition guarantees that a whole name, its space and the NUL still fit, so
    // snprintf does not cut and len stays the true text length. Files beyond that are attached but
    // not named on the button.
    for (int i = 0; i < count && len + MAX_PATH_U < FILE_BUTTON_TEXT_SIZE; i++) {
        PathDisplayName(share->files.At(i)->Name(), name);
        len += snprintf(text + len, size_t(FILE_BUTTON_TEXT_SIZE - len), "%s ", name);
    }
    SetDlgItemText(FILE_BUTTON, text);
    EnableDlgItem(FILE_BUTTON, count > 0);
    ShowDlgItem(FILE_BUTTON, count > 0 ? SW_SHOW : SW_HIDE);
}

// The attachment row changes the minimum height too; the framework applies
// the limits on its own only when the window is shown.
void SendDlg::AttachmentsChanged()
{
    SetFileButton();
    SetSize();
    UpdateMinMaxInfo(hWnd);
}
