// SPDX-License-Identifier: GPL-3.0-or-later
// The main window: the invisible hub that owns the configuration, the sockets,
// the online host list, the share manager, the log writer, the singleton
// dialogs and every send, receive and notice window. It lives as a tray icon,
// or as a small visible window when no tray host runs, and it runs the
// start-up and shut-down sequences.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/rowpacer.h"
#include "app/traygesture.h"
#include "framework/deferred.h"
#include "platform/tlist.h"
#include "framework/usermsg.h"
#include "framework/twin.h"
#include "core/discovery.h"
#include "core/inbox.h"
#include "core/messagedispatch.h"
#include "core/outbox.h"
#include "core/presence.h"
#include "protocol/hostlist.h"

class KnownKeys;
class Cfg;
class Clock;
class FileServer;
class MsgMng;
class LogMng;
class ShareMng;
class SetupDlg;
class AboutDlg;
class AbsenceDlg;
class TransferMonitorDlg;
class ListDlg;
class SendDlg;
class RecvDlg;
class TDlg;
class QSystemTrayIcon;
class SniItem;
class DesktopNotifier;
class RecvDlg;
class QLabel;
class QMenuBar;
class QString;
class NetDiagDlg;

// Commands of the tray menu, the window-mode menu and accelerator table 124.
constexpr WORD IDM_SETUP = 10001;
constexpr WORD IDM_EXIT = 10003;
constexpr WORD IDM_ABOUT = 10008;
constexpr WORD IDM_SEND_MSG = 10040;  // window mode: what a double click does
constexpr WORD IDM_SHOW_ALL = 10011;
constexpr WORD IDM_OPEN_LOG = 10014;
constexpr WORD IDM_ABSENCE_TEXTS = 10030;
constexpr WORD IDM_FILE_MONITOR = 10031;
constexpr WORD IDM_CLOSE_NOTICES = 10034;
constexpr WORD IDM_NET_DIAG = 10041;  // the network diagnosis window
constexpr WORD IDM_ABSENCE_ENTRY = 11000;  // + entry index, below AbsenceMax

// Timers of the main window.
constexpr uintptr_t TIMER_BLINK = 256;  // 500 ms

constexpr int TRAY_ICON_ID = 2425;
constexpr int ICON_PRESENT = 105;
constexpr int ICON_ABSENT = 108;
constexpr int ICON_ABOUT = 168;

class MainWin : public TWin,
                private Presence::Listener,
                private OnlineList::Listener,
                private MessageDispatch::Listener,
                private Discovery::Listener {
public:
    static constexpr int kRowBatchGapMs = 50;

    // nicAddr network byte order (0 for any), portNo host byte order. When the
    // sockets cannot be set up the process ends with -1 (after the error box),
    // unless exitOnSocketFailure is false: then IsAvailable() tells. The
    // engine's timers run on engineClock when given (it outlives the window),
    // else on Qt's.
    MainWin(uint32_t nicAddr, int portNo, bool exitOnSocketFailure = true, Clock *engineClock = nullptr);
    ~MainWin() override;

    BOOL EvCommand(WORD notifyCode, WORD id, LPARAM hwndCtl) override;
    BOOL EvSysCommand(WPARAM cmd, POINT pos) override;
    BOOL EvCreate(LPARAM param) override;
    BOOL EvClose() override;
    BOOL EvEndSession(BOOL sessionEnding, BOOL logOff) override;
    BOOL EvQueryOpen() override;
    BOOL EvTimer(WPARAM timerId, TIMERPROC proc) override;
    BOOL EvHotKey(int hotKey) override;
    BOOL EvMouseButton(UINT uMsg, UINT fwKeys, POINT pos) override;
    BOOL EvInitMenu(UINT uMsg, HMENU menu, UINT lo, UINT hi) override;
    BOOL EvUserMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;

    // Before Create: the window answers peers from its creation on and leaves
    // the tray, the keys and the hot keys to FinishSetUp, which the caller
    // runs from its event loop. Without it Create does both.
    void DeferSetUp() { setUpDeferred = true; }
    void FinishSetUp();
    bool SetUpDone() const { return setUpDone; }

    // Operations other windows use.
    void OpenSendDlg(HWND replyWnd = nullptr, const Packet *packet = nullptr);
    void SetTrayIcon(HICON icon);
    void SetTrayTip();
    void Terminate();
    bool ShowPendingRecv();
    // What a double click on the icon does (a tray activation, a second copy
    // started): a pending message first, else a send window.
    void TrayActivate();
    void ShowAllWindows(BOOL show);
    // The arrival of a message that is not shown at once: the icon blinks.
    void StartBlink();
    // The icon of the current absence state (absent or present).
    HICON StateIcon() const;

    // Accessors (tests and the windows the hub owns).
    bool IsAvailable() const;
    bool IsTerminated() const { return terminated != 0; }
    bool WindowsShown() const { return windowsShown != 0; }
    bool IsBlinking() const { return blinkTimer != 0; }
    // Tray host present and the icon added; false in window mode.
    bool InTrayMode() const { return trayIcon != nullptr || sniItem != nullptr; }
    // The icon lives in a StatusNotifierItem tray.
    bool InSniTray() const { return sniItem != nullptr; }
    bool InWindowMode() const { return windowMode; }
    Cfg *GetCfg() { return cfg; }
    MsgMng *GetMsgMng() { return msgMng; }
    ShareMng *GetShareMng() { return shareMng; }
    HostList *GetHosts() { return &hosts; }
    TList *GetSendList() { return &sendList; }
    TList *GetRecvList() { return &recvList; }
    TList *GetNoticeList() { return &noticeList; }
    int PortNo() const { return portNo; }
    // The tip text last given to the tray (or the window-mode title), UTF-8.
    const char *TrayTipForTest() const { return trayTip; }
    SetupDlg *SetupDlgForTest() const { return setupDlg; }
    // The icon the tray (or the window-mode window) shows now.
    HICON ShownIconForTest() const { return shownIcon; }
    // The count the small window shows in its content (UTF-8), empty outside
    // window mode.
    std::string ModeCountForTest() const;
    // The clock that tells one tray gesture from the next (null: the real one).
    void SetTrayClockForTest(TrayGesture::Clock clock) { trayGesture.SetClock(std::move(clock)); }
    // The notification's text for a message: the first line its sender
    // wrote (lines quoted with quote skipped), a fixed text for a sealed one.
    static QString NotificationPreview(const Packet &packet, const char *quote);
    // Builds the tray menu as a right click shows it (the caller destroys it).
    HMENU BuildTrayMenu();
    // Registers the three hot keys when HotKeyCheck is set, else removes them.
    void RegisterHotKeys();

    // --- messages of the dispatch (core/messagedispatch; presence is core/presence) ---
    Presence *GetPresence() { return presence; }

private:
    // What presence hands on: packets that are not its own, and its moments.
    void Heard(const Packet *packet) override { discovery->Heard(packet); }
    bool OtherPacket(Packet *packet) override { return dispatch->Dispatch(packet); }
    void Pause(uint32_t ms) override { WaitPumping(ms); }
    void EntrySent() override { discovery->EntrySent(); }
    // What the online list tells: every send window mirrors it in its rows.
    void RowChanged(OnlineList::RowOp op, Host *host) override;
    void RowsRemovedIf(const std::function<bool(const Host *)> &drop) override;
    void CountChanged() override { SetTrayTip(); }
    // Entries and changes reach the send windows in one batch per pass of
    // the loop (at most every kRowBatchGapMs), after the socket was read:
    // while datagrams wait the batch waits a step more, up to rowPacer's bound.
    void ApplyRowChanges();
    void ForgetRowChanges(const std::function<bool(const Host *)> &drop);
    std::vector<Host *> changedRows;
    RowPacer rowPacer;
    DeferredCall rowBatch{[this] { ApplyRowChanges(); }, kRowBatchGapMs};
    // What the dispatch hands on (mainwin_dispatch.cpp): a receive window
    // for each message, a notice box for each notice.
    void MessageArrived(std::unique_ptr<IncomingMessage> message) override;
    void NoticeArrived(MessageDispatch::Notice kind, const char *text, const HostIdent &from) override;
    void ShowNoticeBox(const char *text, const char *caption, int mode, bool toFront);
    MessageDispatch *dispatch = nullptr;
    int absenceBoxes = 0;

public:
    // --- end of messages ---

    // Key material (crypto/keymng): InitCrypt tells whether an own public key is
    // usable; DestroyCryptKeys ends the private keys at shut-down.
    bool InitCrypt();
    void DestroyCryptKeys();
    // The peers' keys as first seen (app/mainwin.cpp), reached through cfg.
    void OpenKnownKeys();

protected:
    TList sendList;
    TList recvList;
    Inbox inbox;  // the messages of the receive windows
    TList noticeList;
    HostList hosts;
    SetupDlg *setupDlg = nullptr;
    AboutDlg *aboutDlg = nullptr;
    TransferMonitorDlg *monitorDlg = nullptr;
    AbsenceDlg *absenceDlg = nullptr;
    MsgMng *msgMng = nullptr;
    LogMng *logMng = nullptr;
    ShareMng *shareMng = nullptr;
    Cfg *cfg = nullptr;
    Clock *clock = nullptr;  // the engine's timers and now
    std::unique_ptr<Clock> ownClock;
    FileServer *fileServer = nullptr;  // from EvCreate on (it needs the window)
    Presence *presence = nullptr;
    Outbox outbox;  // the send windows' messages waiting for answers
    int portNo;
    int blinkTimer = 0;
    bool blinkForUnseen = false;  // only for windows shown behind the active one
    UINT taskbarMsg = 0;
    int terminated = 0;
    int windowsShown = 1;
    bool setUpDeferred = false;
    bool setUpDone = false;

private:
    // Tray icon and window mode (mainwin_tray.cpp).
    bool AddTrayIcon(HICON icon, const char *tip);
    void DeleteTrayIcon();
    void EnterWindowMode();
    void LeaveWindowMode();
    void TrayHostChanged();
    void BlinkStep();
    void StopBlink();
    bool HasWaitingRecv();
    void LoadIcons();
    void ApplyTrayTip(const char *tip);
    void ShowTrayTip();
    void AddAbsenceMenu(HMENU menu, int offset);
    void PopupTrayMenu(POINT pos, bool highlightFirst = false);
    void OnTrayActivated(int reason);
    // A tray host of either kind runs (StatusNotifierItem first).
    static bool TrayHostPresent();
    bool AddSniItem(HICON icon);
    // A message that did not pop up: one desktop notification, whose
    // activation shows it (mainwin_notify.cpp).
    void NotifyArrival(const RecvDlg *recv);
    void ShowArrivedMessages();
    void WithdrawNotifications();
    // Messages from that sender not seen yet.
    int WaitingFrom(const HostIdent &from);
    void OnSniAction(int action, POINT at);

    // Commands and user messages (mainwin.cpp).
    void ToggleAbsence();
    void OpenLogFile();
    void DeleteAllNotices();
    void DeleteSingletonDlgs();
    void DeleteListWindows(TList *list);
    void OpenSingletonDlg(TDlg *dlg);
    void DeleteFromList(TList *list, LPARAM window);
    void SendWindowSent(LPARAM window);
    void RaiseSendingWindows();
    static SendDlg *SendDlgOf(TListNode *node);
    static RecvDlg *RecvDlgOf(TListNode *node);
    void FocusSendEdit(HWND sendWnd);

    QSystemTrayIcon *trayIcon = nullptr;
    SniItem *sniItem = nullptr;
    DesktopNotifier *notifier = nullptr;
    bool windowMode = false;
    QLabel *modeIcon = nullptr;  // window mode: the icon in the window
    QLabel *modeCount = nullptr;  // and the count below it
    QMenuBar *modeMenuBar = nullptr;
    HICON shownIcon = nullptr;
    TrayGesture trayGesture;  // what a double click on the icon already did
    char trayTip[128] = {};
    DeferredCall trayTipShown{[this] { ShowTrayTip(); }, 50};

    // --- discovery on every interface (core/discovery) ---
public:
    Discovery *GetDiscovery() { return discovery; }
    NetDiagDlg *GetNetDiagDlg() { return netDiagDlg; }

private:
    // What discovery tells: the diagnosis window follows it.
    void DiagnosisChanged() override;
    Discovery *discovery = nullptr;
    KnownKeys *knownKeys = nullptr;
    NetDiagDlg *netDiagDlg = nullptr;
    // --- end of discovery ---
};

// Process-wide values of the running program (main thread): the present and
// absent icons.
HICON GetMainIcon();
HICON GetRevIcon();
