// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's life: construction, start-up, commands, user messages,
// timers, mouse actions, the windows it owns and the shut-down. The tray icon,
// the menus and the window mode are in mainwin_tray.cpp; the windows of the
// dispatch's messages and notices in mainwin_dispatch.cpp; presence, the
// dispatch, the file server and the list exchange are engine objects in core/.
#include "app/mainwin.h"

#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QWidget>
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "crypto/keymng.h"
#include "app/netdiagdlg.h"
#include "config/cfg.h"
#include "config/logmng.h"
#include "dialogs/aboutdlg.h"
#include "dialogs/absencedlg.h"
#include "dialogs/logdlg.h"
#include "dialogs/noticedlg.h"
#include "dialogs/passworddlg.h"
#include "dialogs/setupdlg.h"
#include "core/fileserver.h"
#include "framework/sockmsg.h"
#include "framework/tdlg.h"
#include "msgwin/peertrust.h"
#include "msgwin/recvdlg.h"
#include "msgwin/senddlg.h"
#include "platform/logcat.h"
#include "platform/codepage.h"
#include "platform/fsys.h"
#include "desktop/hotkey.h"
#include "desktop/notifier.h"
#include "desktop/shell.h"
#include "desktop/sniitem.h"
#include "desktop/traywatch.h"
#include "platform/qtclock.h"
#include "protocol/msgmng.h"
#include "transfer/share.h"
#include "dialogs/transferdlg.h"

namespace {

// Texts shown by this unit (UTF-8 here, code page in the buffers).
const char kCaption[] = "提示";
const char kQuitQuestion[] = "退出 Bremo?";
const char kNoCrypt[] = "CryptoAPI 无法使用, 请安装新版本的 IE 浏览器!";

ListDlg *DlgOf(TListNode *node) { return ListDlg::FromNode(node); }

// Nothing is saved on an early exit; Qt's globals are not torn down.
[[noreturn]] void ExitProcess(int code)
{
    fflush(nullptr);
    _exit(code);
}

// Modifier flags of a mouse message, from the keys held right now (the
// platform's own answer: a tray click never passes our key tracking).
UINT KeyFlagsNow()
{
    Qt::KeyboardModifiers mods = QGuiApplication::queryKeyboardModifiers();
    UINT flags = 0;
    if (mods & Qt::ShiftModifier) flags |= MK_SHIFT;
    if (mods & Qt::ControlModifier) flags |= MK_CONTROL;
    return flags;
}

bool AltHeld() { return QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier; }

}  // namespace

MainWin::MainWin(uint32_t nicAddr, int portNo_, bool exitOnSocketFailure, Clock *engineClock)
    : TWin(nullptr), hosts(true, true, false), portNo(portNo_)
{
    if (!engineClock) ownClock = std::make_unique<QtClock>();
    clock = engineClock ? engineClock : ownClock.get();
    cfg = new Cfg(nicAddr, portNo);
    msgMng = new MsgMng(nicAddr, portNo, MsgMng::SERVICE);
    if (!msgMng->IsAvailable()) {
        if (exitOnSocketFailure) ExitProcess(-1);
        return;
    }
    cfg->Load();
    SetDebugLogging(cfg->Debug != 0);
    msgMng->SetTcpBufferSize(cfg->TcpbufMax);
    setupDlg = new SetupDlg(cfg, &hosts, this);
    // Peers list the name they were last told: a new one is announced like
    // an absence change.
    setupDlg->SetNameChangedHandler([this] { presence->BroadcastEntry(CMD_ABSENCE); });
    aboutDlg = new AboutDlg();
    absenceDlg = new AbsenceDlg(cfg, this);
    logMng = new LogMng(cfg);
    shareMng = new ShareMng(cfg);
    presence = new Presence(cfg, msgMng, shareMng, &hosts, clock, this, this);
    dispatch = new MessageDispatch(cfg, msgMng, logMng, &hosts, presence, &inbox, &outbox, clock, this);
    discovery = new Discovery(cfg, msgMng, presence, portNo, clock, this);
    monitorDlg = new TransferMonitorDlg(shareMng, cfg);
    netDiagDlg = new NetDiagDlg(this);
    accel = LoadMessageAccelerators();
}

MainWin::~MainWin()
{
    for (int id : {HOTKEY_SEND, HOTKEY_RECV, HOTKEY_MISC}) UnregisterHotKey(hWnd, id);
    StopWatchingTrayHost();
    DeleteTrayIcon();
    delete notifier;
    DeleteListWindows(&sendList);
    DeleteListWindows(&recvList);
    DeleteListWindows(&noticeList);
    DeleteSingletonDlgs();
    WithdrawNotifications();
    delete fileServer;
    delete discovery;
    if (cfg) cfg->knownKeys = nullptr;
    delete knownKeys;
    delete shareMng;  // after the monitor, before cfg (it releases FileHosts records)
    delete logMng;
    delete dispatch;
    delete presence;
    delete msgMng;
    while (Host *host = hosts.GetHost(0)) {
        if (!hosts.DelHost(host)) break;
        if (host->RefCnt == 0) delete host;
    }
    delete cfg;
}

bool MainWin::IsAvailable() const { return msgMng && msgMng->IsAvailable(); }

HICON MainWin::StateIcon() const { return cfg && cfg->AbsenceCheck ? GetRevIcon() : GetMainIcon(); }

// ---------------------------------------------------------------------------
// Start-up.

// Peers are answered first: the sockets are watched and what waits is read
// before the tray or window, the keys (what needs them is held until they
// are there) and the hot keys, which FinishSetUp adds, at once or, after
// DeferSetUp, when the caller asks.
BOOL MainWin::EvCreate(LPARAM)
{
    if (!IsAvailable()) return TRUE;

    presence->HoldOthers();
    fileServer = new FileServer(msgMng, shareMng, cfg, clock);
    msgMng->AsyncSelectRegister(PostSocketMessage(hWnd, WM_UDPEVENT), PostSocketMessage(hWnd, WM_TCPEVENT));
    discovery->Start(PostSocketMessage(hWnd, WM_NETIFEVENT));
    presence->Readable(MakeSelectReply(FD_READ, 0));
    if (!setUpDeferred) FinishSetUp();
    return TRUE;
}

void MainWin::FinishSetUp()
{
    if (setUpDone || terminated || !IsAvailable()) return;
    setUpDone = true;
    LoadIcons();
    // Without a tray host the window itself carries the commands; the icon
    // joins a tray that shows up later (never waited for). Tray hosts are
    // watched, not polled: an idle program stays asleep.
    if (TrayHostPresent() && AddTrayIcon(GetMainIcon(), CFG_APPKEY))
        Show(SW_HIDE);
    else
        EnterWindowMode();
    WatchTrayHost(hWnd, [this] { TrayHostChanged(); });
    taskbarMsg = RegisterWindowMessage("TaskbarCreated");
    SetTrayIcon(StateIcon());
    SetTrayTip();

    if (!InitCrypt()) {
        qCWarning(lcCrypto, "no usable key: messages cannot be encrypted");
        MessageBox(Ui(kNoCrypt), Ui(kCaption));
    }
    OpenKnownKeys();
    RegisterHotKeys();
    presence->ReleaseOthers();
    presence->EntryStart();
}

// ---------------------------------------------------------------------------
// Commands.

BOOL MainWin::EvCommand(WORD, WORD id, LPARAM)
{
    switch (id) {
    case IDCANCEL:
    case IDM_EXIT:
        Terminate();
        PostQuitMessage(0);
        return TRUE;
    case IDM_SETUP: OpenSingletonDlg(setupDlg); return TRUE;
    case IDM_SEND_MSG: OpenSendDlg(); return TRUE;
    case IDM_ABOUT: OpenSingletonDlg(aboutDlg); return TRUE;
    case IDM_SHOW_ALL:
        windowsShown = 1;
        ShowAllWindows(TRUE);
        return TRUE;
    case CMD_ABSENCE_TOGGLE: ToggleAbsence(); return TRUE;
    case IDM_OPEN_LOG: OpenLogFile(); return TRUE;
    case CMD_TOGGLE_WINDOWS: PostMessage(WM_SHOW_HIDE_ALL); return TRUE;
    case IDM_ABSENCE_TEXTS: OpenSingletonDlg(absenceDlg); return TRUE;
    case IDM_FILE_MONITOR: OpenSingletonDlg(monitorDlg); return TRUE;
    case IDM_NET_DIAG: OpenSingletonDlg(netDiagDlg); return TRUE;
    case IDM_CLOSE_NOTICES:
    case CMD_DELETE_NOTICES: DeleteAllNotices(); return TRUE;
    default: break;
    }
    if (id >= IDM_ABSENCE_ENTRY && cfg && id < IDM_ABSENCE_ENTRY + cfg->AbsenceMax) {
        cfg->AbsenceChoice = id - IDM_ABSENCE_ENTRY;
        cfg->AbsenceCheck = 0;  // the toggle below switches it on with this entry
        return EvCommand(0, CMD_ABSENCE_TOGGLE, 0);
    }
    return FALSE;
}

BOOL MainWin::EvSysCommand(WPARAM cmd, POINT)
{
    WORD id = WORD(cmd);
    switch (id) {
    case IDM_SETUP:
    case IDM_EXIT:
    case IDM_ABOUT:
    case IDM_SHOW_ALL:
    case CMD_ABSENCE_TOGGLE:
    case IDM_OPEN_LOG:
    case IDM_ABSENCE_TEXTS:
    case IDM_FILE_MONITOR:
    case IDM_NET_DIAG:
    case IDM_CLOSE_NOTICES: return EvCommand(0, id, 0);
    default: break;
    }
    if (cfg && id >= IDM_ABSENCE_ENTRY && id < IDM_ABSENCE_ENTRY + cfg->AbsenceMax)
        return EvCommand(0, id, 0);
    switch (cmd & 0xFFF0) {
    case SC_MAXIMIZE:
    case SC_RESTORE:
        // The window mode is the minimised-window presentation: these open a send window.
        if (windowMode) PostMessage(WM_OPEN_SEND);
        return TRUE;
    default: return FALSE;
    }
}

void MainWin::ToggleAbsence()
{
    cfg->AbsenceCheck = !cfg->AbsenceCheck;
    presence->BroadcastEntry(CMD_ABSENCE);
    SetTrayIcon(StateIcon());
    if (sniItem) sniItem->MenuChanged();
}

void MainWin::OpenSingletonDlg(TDlg *dlg)
{
    if (!dlg) return;
    if (dlg->Handle()) {
        dlg->Show(SW_SHOWDEFAULT);
        dlg->SetForegroundWindow();
        return;
    }
    if (dlg->CreateModeless()) dlg->Show(SW_SHOWDEFAULT);
}

// With logging off (the default) there is usually no file yet: the box says
// why and offers the settings where logging is switched on.
void MainWin::OpenLogFile()
{
    FileStat st;
    if (!cfg->LogCheck && !GetFileStat(cfg->LogFile, &st)) {
        std::string text = Ui("通信记录未开启, 还没有记录文件:") + std::string("\r\n") + cfg->LogFile +
            "\r\n" + Ui("要打开 详细/记录 设置, 开启通信记录吗?");
        if (MessageBox(text.c_str(), Ui("提示"), MB_YESNO | MB_ICONINFORMATION) != IDYES) return;
        LogDlg dlg(cfg, this, this);
        dlg.RunModal();
        return;
    }
    OpenOrExplain(hWnd, LaunchKind::LOG, cfg->LogFile);
}

// ---------------------------------------------------------------------------
// Session end, close, timers, hot keys.

BOOL MainWin::EvClose()
{
    // The small window is the program: closing it must not end it unasked.
    if (windowMode && MessageBox(Ui(kQuitQuestion), "Bremo", MB_YESNO | MB_ICONQUESTION) != IDYES)
        return TRUE;
    Terminate();
    PostQuitMessage(0);
    return TRUE;
}

BOOL MainWin::EvEndSession(BOOL sessionEnding, BOOL)
{
    if (sessionEnding) Terminate();
    return TRUE;
}

BOOL MainWin::EvQueryOpen()
{
    // Opening the window-mode window from its minimised state starts a message.
    if (!windowMode) return TRUE;
    PostMessage(WM_OPEN_SEND);
    return FALSE;
}

BOOL MainWin::EvTimer(WPARAM timerId, TIMERPROC)
{
    if (terminated) {
        KillTimer(timerId);
        return TRUE;
    }
    switch (timerId) {
    case TIMER_BLINK:
        // A window shown behind the user's typing stops the blinking once
        // the user has turned to it.
        if (blinkForUnseen && !HasWaitingRecv())
            StopBlink();
        else
            BlinkStep();
        return TRUE;
    default: return FALSE;
    }
}

BOOL MainWin::EvHotKey(int hotKey)
{
    if (hotKey == HOTKEY_SEND || hotKey == HOTKEY_RECV || hotKey == HOTKEY_MISC) PostMessage(UINT(hotKey));
    return TRUE;
}

// ---------------------------------------------------------------------------
// Mouse on the tray icon (or on the window-mode window).

BOOL MainWin::EvMouseButton(UINT uMsg, UINT fwKeys, POINT)
{
    switch (uMsg) {
    case WM_LBUTTONDOWN:
    case WM_NCLBUTTONDOWN: {
        SetForegroundWindow();
        if ((fwKeys & MK_SHIFT) && !AltHeld()) {
            PostMessage(WM_COMMAND, IDM_SHOW_ALL, 0);
            return TRUE;
        }
        RaiseSendingWindows();
        // A click that showed a message is the first half of a double click
        // that must not open a send window on top of it.
        trayGesture.Reset();
        if (ShowPendingRecv())
            trayGesture.Begins();
        else if (cfg->OneClickPopup)
            PostMessage(WM_OPEN_SEND);
        return TRUE;
    }
    case WM_LBUTTONDBLCLK:
    case WM_NCLBUTTONDBLCLK:
        if (!cfg->OneClickPopup && !trayGesture.Continues()) OpenSendDlg();
        return TRUE;
    case WM_RBUTTONUP:
    case WM_NCRBUTTONUP: {
        POINT pt{0, 0};
        GetCursorPos(&pt);
        PopupTrayMenu(pt);
        return TRUE;
    }
    default: return FALSE;
    }
}

BOOL MainWin::EvInitMenu(UINT, HMENU, UINT, UINT)
{
    // The window mode builds its menu when it opens (PopupTrayMenu); there is
    // no system menu to fill on this platform.
    return FALSE;
}

// ---------------------------------------------------------------------------
// User messages.

BOOL MainWin::EvUserMessage(UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    switch (uMsg) {
    case WM_TRAY_CALLBACK: PostMessage(UINT(lParam), KeyFlagsNow(), 0); return TRUE;
    case WM_ICONS_CHANGED:
        LoadIcons();
        SetTrayIcon(StateIcon());
        if (discovery) discovery->InterfacesChanged();  // the detail dialog also edits the skipped interfaces
        return TRUE;
    case WM_SHOW_PENDING: ShowPendingRecv(); return TRUE;
    case WM_DELETE_RECV: DeleteFromList(&recvList, lParam); return TRUE;
    case WM_OPEN_SEND:
        OpenSendDlg(reinterpret_cast<HWND>(uintptr_t(wParam)),
                    reinterpret_cast<const Packet *>(intptr_t(lParam)));
        return TRUE;
    case WM_DELETE_SEND: DeleteFromList(&sendList, lParam); return TRUE;
    case WM_MESSAGE_SENT: SendWindowSent(lParam); return TRUE;
    case WM_UDPEVENT:
        if (presence) presence->Readable(lParam);
        return TRUE;
    case WM_TCPEVENT:
        if (fileServer) fileServer->SocketEvent(int(wParam), lParam);
        return TRUE;
    case WM_NETIFEVENT:
        if (discovery) discovery->InterfaceEvent();
        return TRUE;
    case WM_REFRESH_HOSTS:
        if (presence) presence->RefreshHost(int(wParam));
        return TRUE;
    case WM_DELETE_NOTICE: DeleteFromList(&noticeList, lParam); return TRUE;
    case WM_CLOSE_NOTICES: EvCommand(0, IDM_CLOSE_NOTICES, 0); return TRUE;
    case WM_SHOW_HIDE_ALL:
        windowsShown = !windowsShown;
        ShowAllWindows(windowsShown);
        return TRUE;
    default: break;
    }
    if (taskbarMsg && uMsg == taskbarMsg) {
        // A new tray host: the icon goes back in as it went in at start.
        if (trayIcon) {
            DeleteTrayIcon();
            AddTrayIcon(GetMainIcon(), CFG_APPKEY);
        }
        return TRUE;
    }
    return FALSE;
}

// ---------------------------------------------------------------------------
// The windows the main window owns.

// A window posts itself for deletion; it is deleted only while it is still in
// the list, so a late or repeated message cannot free it twice.
void MainWin::DeleteFromList(TList *list, LPARAM window)
{
    auto *target = reinterpret_cast<ListDlg *>(intptr_t(window));
    for (TListNode *node = list->First(); node; node = list->Next(node)) {
        if (DlgOf(node) != target) continue;
        TList::Unlink(node);
        delete target;
        return;
    }
}

void MainWin::DeleteListWindows(TList *list)
{
    while (TListNode *node = list->First()) {
        TList::Unlink(node);
        delete DlgOf(node);
    }
}

void MainWin::DeleteAllNotices() { DeleteListWindows(&noticeList); }

// Messages not yet seen: kept without a window, or shown behind the window
// the user was typing in and not activated since.
bool MainWin::HasWaitingRecv()
{
    for (TListNode *node = recvList.First(); node; node = recvList.Next(node)) {
        RecvDlg *dlg = RecvDlgOf(node);
        if (!dlg->Handle() || dlg->IsWaitingUnseen()) return true;
    }
    return false;
}

void MainWin::StopBlink()
{
    KillTimer(TIMER_BLINK);
    blinkTimer = 0;
    blinkForUnseen = false;
    SetTrayIcon(StateIcon());
    // Nothing waits any more: the tray and the notifications say so.
    if (sniItem) sniItem->SetAttention(false);
    WithdrawNotifications();
}

void MainWin::DiagnosisChanged()
{
    if (netDiagDlg) netDiagDlg->Refresh();
}

void MainWin::DeleteSingletonDlgs()
{
    delete aboutDlg;
    delete monitorDlg;
    delete absenceDlg;
    delete setupDlg;
    delete netDiagDlg;
    netDiagDlg = nullptr;
    aboutDlg = nullptr;
    monitorDlg = nullptr;
    absenceDlg = nullptr;
    setupDlg = nullptr;
}

bool MainWin::ShowPendingRecv()
{
    bool shown = false;
    for (TListNode *node = recvList.First(); node; node = recvList.Next(node)) {
        RecvDlg *dlg = RecvDlgOf(node);
        if (dlg->Handle()) {
            if (!dlg->IsWaitingUnseen()) continue;
            dlg->ClearWaiting();
            dlg->ForceForegroundWindow();
            shown = true;
        } else if (dlg->CreateModeless()) {
            dlg->Show(SW_SHOWNORMAL);
            shown = true;
        }
    }
    if (shown) StopBlink();
    return shown;
}

void MainWin::ShowAllWindows(BOOL show)
{
    auto apply = [show](TWin *win) {
        if (!win || !win->Handle()) return;
        if (show) {
            win->Show(SW_SHOWDEFAULT);
            win->SetForegroundWindow();
        } else {
            win->Show(SW_HIDE);
        }
    };
    for (TDlg *dlg : std::initializer_list<TDlg *>{setupDlg, aboutDlg, monitorDlg, absenceDlg}) apply(dlg);
    for (TList *list : {&recvList, &sendList, &noticeList}) {
        for (TListNode *node = list->First(); node; node = list->Next(node)) apply(DlgOf(node));
    }
    if (!show) SetForegroundWindow();
}

SendDlg *MainWin::SendDlgOf(TListNode *node) { return static_cast<SendDlg *>(DlgOf(node)); }
RecvDlg *MainWin::RecvDlgOf(TListNode *node) { return static_cast<RecvDlg *>(DlgOf(node)); }

void MainWin::OpenSendDlg(HWND replyWnd, const Packet *packet)
{
    if (replyWnd) {
        for (TListNode *node = sendList.First(); node; node = sendList.Next(node)) {
            SendDlg *dlg = SendDlgOf(node);
            if (dlg->ReplyWnd() != replyWnd || dlg->IsSending()) continue;
            dlg->Show(SW_SHOWDEFAULT);
            dlg->SetForegroundWindow();
            return;
        }
    }
    auto *dlg = new SendDlg(msgMng, shareMng, &hosts, cfg, logMng, clock, &outbox, hWnd, replyWnd, packet);
    sendList.Append(dlg);
    if (dlg->CreateModeless()) dlg->Show(SW_SHOWDEFAULT);
    // The input-method step has no effect on this platform.
    if (hosts.HostCnt() == 0 && !cfg->ListGet) {
        presence->SendHostEntry(htonl(INADDR_LOOPBACK), htons(uint16_t(portNo)), CMD_ENTRY);
    }
}

void MainWin::RaiseSendingWindows()
{
    for (TListNode *node = sendList.First(); node; node = sendList.Next(node)) {
        SendDlg *dlg = SendDlgOf(node);
        if (dlg->IsSending() && dlg->Handle()) dlg->SetForegroundWindow();
    }
}

void MainWin::SendWindowSent(LPARAM window)
{
    auto *target = reinterpret_cast<ListDlg *>(intptr_t(window));
    SendDlg *sent = nullptr;
    for (TListNode *node = sendList.First(); node && !sent; node = sendList.Next(node)) {
        if (DlgOf(node) == target) sent = SendDlgOf(node);
    }
    if (!sent) return;
    if (sent->Handle()) FocusSendEdit(sent->Handle());
    HWND replyWnd = sent->ReplyWnd();
    if (!replyWnd || cfg->NoErase) return;
    for (TListNode *node = recvList.First(); node; node = recvList.Next(node)) {
        auto *recv = static_cast<RecvDlg *>(DlgOf(node));
        if (recv->Handle() == replyWnd && recv->IsClosable()) {
            recv->SendMessage(WM_COMMAND, IDCANCEL, 0);
            return;
        }
    }
}

void MainWin::FocusSendEdit(HWND sendWnd)
{
    if (HWND edit = ::GetDlgItem(sendWnd, 1001)) ::SetFocus(edit);
}

// ---------------------------------------------------------------------------
// Shut-down.

void MainWin::Terminate()
{
    if (terminated || !IsAvailable()) return;
    terminated = 1;
    discovery->Stop();  // no entry on a new interface while the exit goes out

    presence->BroadcastEntry(CMD_EXIT);
    WaitPumping(100);
    presence->BroadcastEntry(CMD_EXIT);

    DeleteListWindows(&sendList);
    DeleteListWindows(&recvList);
    DeleteListWindows(&noticeList);
    DeleteSingletonDlgs();
    WithdrawNotifications();

    StopWatchingTrayHost();
    DeleteTrayIcon();
    if (windowMode) Show(SW_HIDE);
    int64_t now = NowSeconds();
    for (int i = 0; i < hosts.HostCnt(); i++) hosts.GetHost(i)->UpdateTime = int32_t(now);
    cfg->Save(SAVE_HOSTINFO | SAVE_HOSTINFO_PRUNE);
    if (fileServer) fileServer->Close();
    msgMng->CloseSocket();
    DestroyCryptKeys();
}

// ---------------------------------------------------------------------------
// Key material (crypto/keymng).

bool MainWin::InitCrypt()
{
    KeyMngHooks hooks;
    hooks.beforeExit = [this] { DeleteTrayIcon(); };
    hooks.askPassword = [this](void *, char *password) {
        PasswordDlg dlg(password, this);
        return dlg.RunModal() == 1;
    };
    return KeyMng(cfg, msgMng->GetLocalHost()->UserName, hWnd, hooks).InitCrypt();
}

void MainWin::DestroyCryptKeys() { KeyMng::DestroyCryptKeys(cfg); }

void MainWin::OpenKnownKeys()
{
    knownKeys = new KnownKeys(KnownKeys::DefaultPath());
    ReportKnownKeysLoad(this, knownKeys->Load(), knownKeys->AsidePath());
    cfg->knownKeys = knownKeys;
}
