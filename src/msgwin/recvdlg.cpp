// SPDX-License-Identifier: GPL-3.0-or-later
// The receive window: construction from the packet, its controls, reply and
// close, fonts, geometry and menus. The envelope and the read notice live in
// recvdlg_open.cpp.
#include "msgwin/recvdlg.h"

#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/cfg.h"
#include "dialogs/miscdlg.h"
#include "config/liststring.h"
#include "dialogs/editsub.h"
#include "dialogs/filepicker.h"
#include "dialogs/pickers.h"
#include "framework/tmenu.h"
#include "msgwin/fingerprintdlg.h"
#include "msgwin/peertrust.h"
#include "msgwin/msgwinutil.h"
#include "platform/codepage.h"
#include "platform/sysinfo.h"
#include "protocol/hostlist.h"
#include "protocol/msgmng.h"
#include "dialogs/transferdlg.h"

using namespace recvwin;

namespace {
// Presents one received message and takes it from arrival to reply or close. The constructor takes
// ownership of the message, EvCreate fills the controls, records the template geometry and then
// places the window, and buttons and menu items meet in EvCommand. Replying and deleting are
// posted to the hub window, not done here. Whether the message is opened decides which controls
// LayoutControls shows, while a running transfer or an awaited read acknowledgement holds back
// closing. Fonts and placement are kept in Cfg, which is saved after the user changes them.
const DlgItem kRecvItems[] = {
    {HEAD_GROUP, CTL_GROUPBOX, "消息来自...", {5, 5, 256, 36}},
    {HEAD_FROM, CTL_STATIC, "Static", {8, 15, 250, 10}, SS_CENTER | SS_NOPREFIX},
    {HEAD_TIME, CTL_STATIC, "Static", {8, 28, 250, 10}, SS_CENTER | SS_NOPREFIX},
    {ENVELOPE, CTL_BUTTON, "打开信封 (&O)", {5, 48, 256, 96}, WS_TABSTOP},
    {FILE_BUTTON, CTL_BUTTON, "tavok.exe(100KB)", {5, 48, 256, 20}, WS_HIDE | WS_DISABLED | WS_TABSTOP},
    {EDIT,
     CTL_EDIT,
     "",
     {5, 75, 256, 69},
     ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | ES_NOHIDESEL | WS_VSCROLL | WS_TABSTOP},
    {IDCANCEL, CTL_BUTTON, "关闭(&C)", {50, 153, 55, 15}, WS_TABSTOP},
    {IDOK, CTL_DEFBUTTON, "回复(&R)", {120, 153, 55, 15}, WS_TABSTOP},
    {QUOTE, CTL_CHECKBOX, "引用原文(&Q)", {189, 155, 64, 12}, WS_TABSTOP},
};
const DlgTemplate kRecvDlg = {DIALOG,
                              "收到消息",
                              9,
                              "宋体",
                              {0, 0, 266, 173},
                              WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX,
                              kRecvItems,
                              int(std::size(kRecvItems))};
DlgTemplateRegistration g_recvReg(&kRecvDlg);

constexpr uint32_t kCapBlowfish = 0x20000;
constexpr int kCaptionSize = 200;

// Picks out the ids that EvSysCommand passes on to EvCommand; other system commands are left to
// the default handling. A new menu item that may arrive as a system command has to be added here
// too.
bool IsMenuCommand(WPARAM id)
{
    switch (id) {
    case CMD_SAVE_SIZE:
    case CMD_RESTORE_SIZE:
    case CMD_TEXT_FONT:
    case CMD_RESET_FONTS:
    case CMD_FIXED_POS:
    case CMD_VERIFY_KEY:
    case CMD_HEAD_FONT: return true;
    default: return false;
    }
}

void Append(char *buf, int size, const std::string &tail)
{
    size_t len = strlen(buf);
    // Room is needed for at least one character and the terminator: with size 200 and length 199
    // nothing is appended.
    if (len + 1 < size_t(size)) CopyBounded(buf + len, tail.c_str(), int(size_t(size) - len));
}
}  // namespace

// packet and files are taken from the member message, not from the moved-from parameter, so
// message must be declared before them in the class.
RecvDlg::RecvDlg(std::unique_ptr<IncomingMessage> msg, MsgMng *msgMng, HostList *hostList, Cfg *cfg,
                 HWND hubWnd)
    : ListDlg(DIALOG),
      message(std::move(msg)),
      packet(message->GetPacket()),
      files(message->Files()),
      msgMng(msgMng),
      hostList(hostList),
      cfg(cfg),
      hubWnd(hubWnd)
{
    message->SetListener(this);
    // The time shown is the local clock at construction, not a time from the packet.
    time_t now = time(nullptr);
    localtime_r(&now, &receivedAt);
    msgwin::ShownListStringFromIdent(cfg, &packet.hostSub, hostList, headText);
    accel = LoadMessageAccelerators();
}

RecvDlg::~RecvDlg()
{
    // The order matters: the listener is cleared before the files are released, so the message no
    // longer calls into a window being taken apart; the edit subclass goes before its control, and
    // the fonts go after the window whose controls use them.
    if (saveDlg) saveDlg->Abandon();
    message->SetListener(nullptr);
    message->ReleaseFiles();
    editSub.reset();
    if (hWnd) TDlg::Destroy();
    DeleteObject(headFont);
    DeleteObject(editFont);
}

void RecvDlg::PostToHub(UINT msg, WPARAM wParam, LPARAM lParam)
{
    ::PostMessage(hubWnd, msg, wParam, lParam);
}

BOOL RecvDlg::Show(int mode)
{
    // Close merely hides the window while the read acknowledgement is awaited, and this keeps it
    // from being shown again meanwhile.
    if (message->WaitsForReadAck() || !hWnd) return FALSE;
    return TDlg::Show(mode);
}

BOOL RecvDlg::OpenQuietly()
{
    // EvCreate runs inside CreateModeless and reads this flag to leave the foreground window
    // alone. It is reset before the result is checked, so a failed creation does not leave it set.
    openingQuietly = true;
    BOOL made = CreateModeless();
    openingQuietly = false;
    if (!made) return FALSE;
    ShowBehindActive(hWnd);
    waitingUnseen = true;
    return TRUE;
}

bool RecvDlg::IsWaitingUnseen()
{
    // The flag is cleared by the first call that finds this window active, and later calls keep
    // answering false even when another window is active again.
    if (waitingUnseen && hWnd && GetActiveWindow() == hWnd) waitingUnseen = false;
    return waitingUnseen;
}

BOOL RecvDlg::IsClosable() { return message->IsOpened() && !TransferRunning(); }

// ---------------------------------------------------------------------------
// Window creation.

BOOL RecvDlg::EvCreate(LPARAM)
{
    ApplyAppIcon(hWnd);
    SetHeadTexts();
    SetKindTexts();
    SetBodyState();
    if (cfg->QuoteCheck) CheckDlgButton(QUOTE, BST_CHECKED);
    if (cfg->AbnormalButton) SetDlgItemText(IDOK, Ui("还击"));
    SetFonts();
    // The template rectangles must be recorded before PlaceWindow changes the size, as every later
    // layout is an offset from them. This also sets geometryReady, without which EvSize ignores
    // the resize.
    RecordGeometry();
    PlaceWindow();
    if (!openingQuietly) SetForegroundWindow();
    editSub = std::make_unique<EditSub>(cfg, this);
    editSub->Attach(GetDlgItem(EDIT));
    if (packet.Command & OPT_NOADDLIST) EnableDlgItem(IDOK, FALSE);
    // Needed even after PlaceWindow: with no stored growth the size stays the same, yet the file
    // row and the envelope still have to be arranged.
    Layout();
    return TRUE;
}

// The sender, the time of arrival and the text.
void RecvDlg::SetHeadTexts()
{
    SetDlgItemText(HEAD_FROM, headText);
    // headText carried the sender's line from the constructor and is reused for the time, so
    // HEAD_FROM must be set first.
    snprintf(headText, sizeof headText, Ui("时间: %s"), TimeText(&receivedAt));
    SetDlgItemText(HEAD_TIME, headText);
    SetDlgItemText(EDIT, packet.MsgBuf);
}

// The kind of message in the frame, the cipher in the caption.
void RecvDlg::SetKindTexts()
{
    uint32_t cmd = packet.Command;
    // The first matching flag wins: an automatic reply that is also a broadcast is labelled as an
    // automatic reply.
    const char *kind = (cmd & OPT_AUTORET) ? "消息来自 (自动回复)..."
        : (cmd & OPT_BROADCAST)            ? "广播来自..."
        : (cmd & OPT_MULTICAST)            ? "组播来自..."
                                           : "消息来自...";
    // A peer whose key changed may not be who it says: the frame says so.
    const bool changed = (cmd & OPT_ENCRYPT) && TrustOf(cfg, &packet.hostSub) == PeerTrust::Changed;
    const std::string head =
        std::string(changed ? Ui("注意: 对方的密钥已改变, 请核对指纹! ") : "") + Ui(kind);
    SetDlgItemText(HEAD_GROUP, head.c_str());
    if (cmd & OPT_ENCRYPT) {
        char caption[kCaptionSize] = {};
        ::GetWindowText(hWnd, caption, kCaptionSize);
        Append(caption, kCaptionSize, (message->Capability() & kCapBlowfish) ? " +" : " -");
        SetWindowText(caption);
    }
}

// A sealed message shows its envelope; any other is open at once.
void RecvDlg::SetBodyState()
{
    uint32_t cmd = packet.Command;
    if (cmd & OPT_SEALED) {
        ShowDlgItem(EDIT, SW_HIDE);
        ShowDlgItem(QUOTE, SW_HIDE);
    } else {
        ShowDlgItem(ENVELOPE, SW_HIDE);
        if (!files.IsEmpty() || message->RefusedFiles() > 0) SetFileButtonText();
    }
    char text[kCaptionSize] = {};
    // The button's own caption is read back and extended, so a locked message with files shows
    // both suffixes after the template text.
    GetDlgItemText(ENVELOPE, text, kCaptionSize);
    if (cmd & OPT_FILEATTACH) Append(text, kCaptionSize, Ui(" (文件)"));
    if (cmd & OPT_LOCKED) Append(text, kCaptionSize, Ui(" (上锁)"));
    SetDlgItemText(ENVELOPE, text);
}

// The offered names, each followed by a space, as long as another name of
// the longest kind would still fit.
void RecvDlg::SetFileButtonText()
{
    char text[FILE_BUTTON_TEXT_SIZE] = {};
    int len = 0;
    for (int i = 0; i < files.Count() && len + MAX_PATH_U < FILE_BUTTON_TEXT_SIZE; i++) {
        len += snprintf(text + len, size_t(FILE_BUTTON_TEXT_SIZE - len), "%s ", files.At(i)->Name());
        // snprintf returns the length it wanted, not what it wrote; the limit keeps text + len
        // inside the buffer and the remaining size at 1 or more for the next write.
        len = std::min(len, FILE_BUTTON_TEXT_SIZE - 1);
    }
    // Offered entries that were left out are told, even when none is left.
    const int refusedFiles = message->RefusedFiles();
    if (refusedFiles > 0)
        snprintf(text + len, size_t(FILE_BUTTON_TEXT_SIZE - len), Ui("(%d 个文件被拒收)"), refusedFiles);
    SetDlgItemText(FILE_BUTTON, text);
    // Which were refused, and why, on the button's tip.
    if (HWND button = GetDlgItem(FILE_BUTTON))
        button->setToolTip(QString::fromStdString(RefusedEntriesText(message->RefusedEntries())));
    // With every entry refused the button stays visible to tell the count, but disabled, as there
    // is nothing to receive. LayoutControls tests the same two conditions to keep the row.
    bool any = files.Count() > 0;
    ShowDlgItem(FILE_BUTTON, any || refusedFiles > 0 ? SW_SHOW : SW_HIDE);
    EnableDlgItem(FILE_BUTTON, any);
}

// ---------------------------------------------------------------------------
// Commands.

BOOL RecvDlg::EvCommand(WORD, WORD id, LPARAM)
{
    switch (id) {
    case IDOK: Reply(); return TRUE;
    case IDCANCEL: Close(); return TRUE;
    case ENVELOPE: OpenEnvelope(); return TRUE;
    case FILE_BUTTON: FileButton(); return TRUE;
    case CMD_SAVE_SIZE:
    case CMD_RESTORE_SIZE:
    case CMD_FIXED_POS: SizeCommand(id); return TRUE;
    case CMD_HEAD_FONT:
    case CMD_TEXT_FONT:
    case CMD_RESET_FONTS: FontCommand(id); return TRUE;
    case CMD_TOGGLE_WINDOWS:
    // These commands are not carried out here; the hub gets them under the same id.
    case CMD_DELETE_NOTICES: PostToHub(WM_COMMAND, id, 0); return TRUE;
    case CMD_SELECT_ALL: SendDlgItemMessage(EDIT, EM_SETSEL, 0, -1); return TRUE;
    case CMD_VERIFY_KEY: {
        FingerprintDlg dlg(cfg, packet.hostSub, this);
        dlg.RunModal();
        return TRUE;
    }
    default: return FALSE;
    }
}

BOOL RecvDlg::EvSysCommand(WPARAM cmd, POINT)
{
    if (!IsMenuCommand(cmd)) return FALSE;
    return EvCommand(0, WORD(cmd), 0);
}

// The text to quote goes into a copy of the packet, so the message itself
// (still to be logged when a locked one is opened) keeps its text.
Packet *RecvDlg::PrepareQuote()
{
    // The packet belongs to the window and is reused by each reply. The hub receives its address
    // in a posted message and reads it after Reply has returned, so a local packet would be gone
    // by then.
    if (!replyPacket) replyPacket = std::make_unique<Packet>();
    Packet *quote = replyPacket.get();
    quote->hostSub = packet.hostSub;
    quote->Version = packet.Version;
    quote->PacketNo = packet.PacketNo;
    quote->Command = packet.Command;
    quote->MsgBuf[0] = 0;
    // Without a quote the text stays empty and ExOffset becomes 0; an unopened message is not
    // quoted, whatever the checkbox says.
    if (message->IsOpened() && IsDlgButtonChecked(QUOTE) == BST_CHECKED) {
        DWORD start = 0, end = 0;
        SendDlgItemMessage(EDIT, EM_GETSEL, WPARAM(uintptr_t(&start)), LPARAM(intptr_t(&end)));
        int len = int(GetDlgItemText(EDIT, quote->MsgBuf, MAX_UDPBUF));
        end = std::min<DWORD>(end, DWORD(len));
        // A selection from 6 to 11 in "hello world" leaves "world"; an empty selection quotes the
        // whole text. end was limited to the length read, so the move stays inside the text, and
        // memmove is needed because the ranges may overlap.
        if (start < end) {
            memmove(quote->MsgBuf, quote->MsgBuf + start, end - start);
            quote->MsgBuf[end - start] = 0;
        }
    }
    quote->ExOffset = int(strlen(quote->MsgBuf));
    return quote;
}

void RecvDlg::Reply()
{
    Packet *quote = PrepareQuote();
    PostToHub(WM_OPEN_SEND, WPARAM(uintptr_t(hWnd)), LPARAM(intptr_t(quote)));
}

// Esc never closes a receive window. While the read acknowledgement is
// awaited the window only hides; the acknowledgement or the last retry
// deletes it.
void RecvDlg::Close()
{
    // Esc and the close button both arrive as IDCANCEL, so the key state tells them apart; a
    // negative value means the key is down.
    if (GetKeyState(VK_ESCAPE) < 0) return;
    // A running transfer takes the click over: it goes to the file button's action and the window
    // stays.
    if (TransferRunning()) {
        FileButton();
        return;
    }
    if (message->WaitsForReadAck()) {
        ::ShowWindow(hWnd, SW_HIDE);
        return;
    }
    // The address travels as a plain integer, so it is converted to the ListDlg base first; the
    // receiver must cast back to that same type. Posting lets this handler return before the
    // window is deleted.
    PostToHub(WM_DELETE_RECV, 0, LPARAM(intptr_t(static_cast<ListDlg *>(this))));
}

BOOL RecvDlg::EvUserMessage(UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    if (uMsg == WM_TRANSFER_PROGRESS || uMsg == WM_TCPEVENT) return TransferMessage(uMsg, wParam, lParam);
    return FALSE;
}

// ---------------------------------------------------------------------------
// Attached files. The file receive client (a later unit) keeps its state in
// this window and takes over these four.

bool RecvDlg::TransferRunning() const { return FileTransferRunning(); }

void RecvDlg::FileButton() { OnFileButton(); }

BOOL RecvDlg::TransferMessage(UINT m, WPARAM w, LPARAM l) { return OnTransferMessage(m, w, l); }

// ---------------------------------------------------------------------------
// Fonts.

void RecvDlg::SetFonts()
{
    // The controls get their own fonts but the dialog keeps the template's, so this reads the
    // default again on each call. dialogFont is also what CMD_RESET_FONTS restores.
    HFONT tmplFont = reinterpret_cast<HFONT>(intptr_t(SendMessage(WM_GETFONT)));
    GetFontLogFont(tmplFont, &dialogFont);
    // An empty face name marks a font that was not set yet.
    if (!cfg->RecvHead.lfFaceName[0]) cfg->RecvHead = ToCfgFont(dialogFont);
    if (!cfg->RecvEdit.lfFaceName[0]) cfg->RecvEdit = ToCfgFont(dialogFont);
    // The controls switch to the new font before the old one is deleted, as they must not hold a
    // deleted font. If creation fails, the old font stays in use.
    if (HFONT made = CreateCfgFont(cfg->RecvHead)) {
        SendDlgItemMessage(HEAD_FROM, WM_SETFONT, WPARAM(reinterpret_cast<uintptr_t>(made)), 0);
        SendDlgItemMessage(HEAD_TIME, WM_SETFONT, WPARAM(reinterpret_cast<uintptr_t>(made)), 0);
        DeleteObject(headFont);
        headFont = made;
    }
    if (HFONT made = CreateCfgFont(cfg->RecvEdit)) {
        SendDlgItemMessage(EDIT, WM_SETFONT, WPARAM(reinterpret_cast<uintptr_t>(made)), 0);
        DeleteObject(editFont);
        editFont = made;
    }
}

void RecvDlg::FontCommand(WORD id)
{
    if (id == CMD_RESET_FONTS) {
        cfg->RecvHead = ToCfgFont(dialogFont);
        cfg->RecvEdit = ToCfgFont(dialogFont);
    } else {
        CfgFont *target = id == CMD_HEAD_FONT ? &cfg->RecvHead : &cfg->RecvEdit;
        LOGFONT work = ToLogFont(*target);
        // Cancelling the picker leaves the stored font as it was; the steps below then apply and
        // save the same values again.
        if (ChooseLogFont(hWnd, &work)) *target = ToCfgFont(work);
    }
    SetFonts();
    UpdateWindow(hWnd);
    cfg->Save(SAVE_FONT);
}

// ---------------------------------------------------------------------------
// Geometry.

void RecvDlg::RecordGeometry()
{
    // itemRect is indexed by Geo, so this list must keep the order of that enumeration.
    static const int kIds[G_MAX] = {HEAD_GROUP, HEAD_FROM, HEAD_TIME, FILE_BUTTON, ENVELOPE,
                                    EDIT,       IDOK,      IDCANCEL,  QUOTE};
    GetClientRect(hWnd, &origRect);
    GetWindowRect(&origWindow);
    for (int g = 0; g < G_MAX; g++) itemRect[g] = msgwin::ChildRect(hWnd, GetDlgItem(kIds[g]));
    geometryReady = true;
}

msgwin::PlaceSettings RecvDlg::Place()
{
    // These are references into cfg: what SaveGrowth and ToggleFixedPos write is in the
    // configuration at once, and the caller then saves it.
    return {cfg->RecvXdiff, cfg->RecvYdiff, cfg->RecvSavePos, cfg->RecvXpos, cfg->RecvYpos};
}

// Template size plus the stored growth.
void RecvDlg::PlaceWindow()
{
    // The growth was measured on the client area, but it can be added to the window size because
    // the frame is the same in both.
    int w = (origWindow.right - origWindow.left) + cfg->RecvXdiff;
    int h = (origWindow.bottom - origWindow.top) + cfg->RecvYdiff;
    POINT at = msgwin::ChoosePlace(Place(), w, h);
    MoveWindow(at.x, at.y, w, h, FALSE);
}

BOOL RecvDlg::EvSize(UINT fwSizeType, WORD width, WORD height)
{
    // Sizes that arrive before RecordGeometry have no base to work from, and a minimized window
    // has no useful client size.
    if (!geometryReady || (fwSizeType != SIZE_RESTORED && fwSizeType != SIZE_MAXIMIZED)) return FALSE;
    LayoutControls(width, height);
    return TRUE;
}

void RecvDlg::Layout()
{
    RECT rc;
    if (geometryReady && GetClientRect(hWnd, &rc)) LayoutControls(rc.right, rc.bottom);
}

void RecvDlg::MoveItem(int id, Geo g, int dx, int dy, int dw, int dh)
{
    // Offsets apply to the template rectangle and not to the current one, so repeated resizing
    // does not add up rounding errors.
    const RECT &r = itemRect[g];
    ::MoveWindow(GetDlgItem(id), r.left + dx, r.top + dy, r.right - r.left + dw, r.bottom - r.top + dh, TRUE);
}

void RecvDlg::LayoutControls(int width, int height)
{
    int dx = width - origRect.right, dy = height - origRect.bottom;
    const bool opened = message->IsOpened();
    bool fileRow = IsWindowEnabled(GetDlgItem(FILE_BUTTON)) || message->RefusedFiles() > 0;
    MoveItem(HEAD_GROUP, G_GROUP, 0, 0, dx, 0);
    MoveItem(HEAD_FROM, G_FROM, 0, 0, dx, 0);
    MoveItem(HEAD_TIME, G_TIME, 0, 0, dx, 0);
    MoveItem(FILE_BUTTON, G_FILES, 0, 0, dx, 0);
    ShowDlgItem(FILE_BUTTON, fileRow && opened ? SW_SHOW : SW_HIDE);
    MoveItem(ENVELOPE, G_ENVELOPE, 0, 0, dx, dy);
    ShowDlgItem(ENVELOPE, opened ? SW_HIDE : SW_SHOW);
    // Without the file row the text takes its place.
    int lift = fileRow ? 0 : itemRect[G_EDIT].top - itemRect[G_FILES].top;
    MoveItem(EDIT, G_EDIT, 0, -lift, dx, dy + lift);
    ShowDlgItem(EDIT, opened ? SW_SHOW : SW_HIDE);
    // Wider windows shift the bottom row by half the growth; narrower ones also shrink the
    // buttons. dx = 80 moves all three by 40. dx = -80 moves Reply by -60 and Close by -30, each
    // 20 narrower, and the checkbox by -80, so the row closes up without overlapping.
    MoveItem(IDOK, G_REPLY, dx < 0 ? dx * 3 / 4 : dx / 2, dy, dx < 0 ? dx / 4 : 0, 0);
    MoveItem(IDCANCEL, G_CLOSE, dx < 0 ? dx * 3 / 8 : dx / 2, dy, dx < 0 ? dx / 4 : 0, 0);
    MoveItem(QUOTE, G_QUOTE, dx < 0 ? dx : dx / 2, dy, 0, 0);
    ShowDlgItem(QUOTE, opened ? SW_SHOW : SW_HIDE);
}

BOOL RecvDlg::EvGetMinMaxInfo(MINMAXINFO *info)
{
    if (!geometryReady) return FALSE;
    // The window cannot be dragged below two thirds of its template size, which bounds how far the
    // negative offsets in LayoutControls can go.
    info->ptMinTrackSize.x = (origWindow.right - origWindow.left) * 2 / 3;
    info->ptMinTrackSize.y = (origWindow.bottom - origWindow.top) * 2 / 3;
    return TRUE;
}

// Growth is measured on the client area, which the frame does not change.
void RecvDlg::SizeCommand(WORD id)
{
    RECT rc, client;
    GetWindowRect(&rc);
    GetClientRect(hWnd, &client);
    switch (id) {
    case CMD_SAVE_SIZE:
        msgwin::SaveGrowth(Place(), client, origRect);
        cfg->Save(SAVE_WINSIZE);
        break;
    case CMD_RESTORE_SIZE: {
        // This resizes the window but leaves the stored growth alone, so the next window opens at
        // the saved size again.
        SIZE size = msgwin::TemplateWindowSize(rc, client, origRect);
        MoveWindow(rc.left, rc.top, size.cx, size.cy, TRUE);
        break;
    }
    case CMD_FIXED_POS:
        msgwin::ToggleFixedPos(Place(), rc);
        cfg->Save(SAVE_WINSIZE);
        break;
    default: break;
    }
}

// ---------------------------------------------------------------------------
// Menus: the items a system menu would carry.

HMENU RecvDlg::BuildMenu()
{
    // Built anew for each use; the caller owns the menu and destroys it.
    HMENU menu = CreatePopupMenu();
    HMENU fonts = CreatePopupMenu();
    AppendMenu(fonts, MF_STRING, CMD_HEAD_FONT, Ui("消息来自..."));
    AppendMenu(fonts, MF_STRING, CMD_TEXT_FONT, Ui("消息正文..."));
    AppendMenu(fonts, MF_STRING, CMD_RESET_FONTS, Ui("恢复默认值"));
    AppendMenu(menu, MF_POPUP, uintptr_t(fonts), Ui("字体设置"));
    msgwin::AppendWindowSizeItems(menu);
    AppendMenu(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenu(menu, MF_STRING, CMD_VERIFY_KEY, Ui("核对密钥指纹..."));
    return menu;
}

BOOL RecvDlg::EvContextMenu(HWND, POINT pos)
{
    // A position of -1, -1 means that the menu was called from the keyboard, so it opens at the
    // mouse pointer.
    if (pos.x == -1 && pos.y == -1) GetCursorPos(&pos);
    HMENU menu = BuildMenu();
    // The choice is not returned here but sent to hWnd as a command, which brings it to EvCommand.
    TrackPopupMenu(menu, TPM_RIGHTBUTTON, pos.x, pos.y, 0, hWnd);
    DestroyMenu(menu);
    return TRUE;
}

// Systems that send no WM_CONTEXTMENU get the menu on a right button release.
BOOL RecvDlg::EvMouseButton(UINT uMsg, UINT, POINT pos)
{
    if (SystemMajorVersion() >= 4 || uMsg != WM_RBUTTONUP) return FALSE;
    // Mouse messages carry client coordinates, while EvContextMenu expects screen coordinates.
    ClientToScreen(hWnd, &pos);
    return EvContextMenu(hWnd, pos);
}

BOOL RecvDlg::EvInitMenu(UINT, HMENU menu, UINT, UINT)
{
    // The mark is set each time the menu opens, so it follows RecvSavePos without being updated in
    // SizeCommand.
    CheckMenuItem(menu, CMD_FIXED_POS, MF_BYCOMMAND | (cfg->RecvSavePos ? MF_CHECKED : MF_UNCHECKED));
    return TRUE;
}
