// SPDX-License-Identifier: GPL-3.0-or-later
// The main window: the invisible hub that owns the configuration, the sockets,
// the online host list, the share manager, the log writer, the singleton
// dialogs and every send, receive and notice window. It lives as a tray icon,
// or as a small visible window when no tray host runs, and it runs the
// start-up and shut-down sequences.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "framework/deferred.h"
#include "framework/tlist.h"
#include "framework/usermsg.h"
#include "framework/twin.h"
#include "protocol/hostlist.h"

class Cfg;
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
class NetDiagStats;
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
constexpr uintptr_t TIMER_LISTGET = 260;  // ListGetMSec, first wait
constexpr uintptr_t TIMER_LISTGET_RETRY = 261;
constexpr uintptr_t TIMER_ENTRY = 262;  // 5000 ms once (ExtendEntry)
constexpr uintptr_t TIMER_ANSWER = 265;  // random delay of entry answers
constexpr uintptr_t TIMER_QUIET = 270;  // 10 s after an entry: was anybody heard
constexpr uintptr_t TIMER_ACCEPT_RESUME = 266;  // 100 ms pause of a listener out of descriptors
constexpr uintptr_t TIMER_PENDING_SWEEP = 267;  // 1 s while connections wait for their request

constexpr int TRAY_ICON_ID = 2425;
constexpr int ICON_PRESENT = 105;
constexpr int ICON_ABSENT = 108;
constexpr int ICON_ABOUT = 168;

// One waiting CMD_ANSWER_ENTRY of the answer pool.
struct AnswerEntry : public TListNode {
    uint32_t addr;  // network byte order
    int32_t port;  // network byte order
    int32_t packetNo;  // of the entry, to know the same one heard twice
};

// One packet of the repeat ring.
struct RecentPacket {
    int32_t PacketNo;
    uint32_t IPAddr;
    int32_t PortNo;
};
constexpr int RECENT_PACKETS = 16;

class MainWin : public TWin {
public:
    // nicAddr network byte order (0 for any), portNo host byte order. When the
    // sockets cannot be set up the process ends with -1 (after the error box),
    // unless exitOnSocketFailure is false: then IsAvailable() tells.
    MainWin(uint32_t nicAddr, int portNo, bool exitOnSocketFailure = true);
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

    // Operations other windows use.
    void OpenSendDlg(HWND replyWnd = nullptr, const Packet *packet = nullptr);
    void SetTrayIcon(HICON icon);
    void SetTrayTip();
    void Terminate();
    bool ShowPendingRecv();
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
    // Builds the tray menu as a right click shows it (the caller destroys it).
    HMENU BuildTrayMenu();
    // Registers the three hot keys when HotKeyCheck is set, else removes them.
    void RegisterHotKeys();

    // --- dispatch and presence (mainwin_dispatch.cpp, mainwin_listget.cpp) ---
    void UdpEvent(LPARAM event);
    // One parsed datagram: the priority filter, its handler, the repeat ring.
    void DispatchPacket(Packet *packet);
    void BroadcastEntry(uint32_t command);
    void SendHostEntry(uint32_t addr, int portNo, uint32_t command);  // both network order
    uint32_t HostStatusOptions();
    char *DisplayName();
    // A choice of this program, no limit of the wire: far above any real LAN,
    // and still a size at which a send window listing every peer opens in
    // milliseconds (bench/sendwin_bench). Beyond it new peers are refused;
    // the first refusal is logged (bremo.net) and the diagnosis says so.
    static constexpr int MAX_HOSTS = 20000;
    static constexpr size_t MAX_DIALUP_HOSTS = 1000;
    // announced: the peer itself sent the command (not a list page naming it).
    // The listed record afterwards, null when the list refused it.
    Host *UpdateHost(const HostIdent *ident, uint32_t command, const char *nickName, const char *groupName,
                     bool announced = true);
    void RemoveHost(Host *host);
    void RemoveHostByAddr(const HostIdent *ident);
    void RemoveAllHosts();
    void RemoveHostsIf(const std::function<bool(const Host *)> &drop);
    void RefreshHost(BOOL keep);
    void EntryStart();
    bool IsRecentPacket(const Packet *packet);
    void RecordPacket(const Packet *packet);
    // Packet handlers.
    void MsgEntry(Packet *packet);
    void MsgExit(Packet *packet);
    void MsgAnswerEntry(Packet *packet);  // also CMD_ABSENCE
    bool MsgSendMsg(Packet *packet);  // false: dropped unseen, not a repeat later
    void
    MsgAnswerAndNotice(Packet *packet);  // RECV_MSG, READ_MSG, ANSWER_READ_MSG, SEND_INFO, SEND_ABSENCE_INFO
    void MsgGetInfo(Packet *packet);
    void MsgGetAbsenceInfo(Packet *packet);
    void MsgReleaseFiles(Packet *packet);
    void MsgGetPubKey(Packet *packet);
    void MsgAnswerPubKey(Packet *packet);
    // Delayed answers (timer 265) and the repeated entry (timer 262).
    bool ArmAnswerTimer(uint32_t senderAddr);
    void AnswerTimerTick();
    void ExtendEntryTick();
    // Host-list exchange.
    void MsgIsGetList(Packet *packet);
    void MsgOkGetList(Packet *packet);
    void MsgGetList(Packet *packet);
    void MsgAnswerList(Packet *packet);
    void ListGetTimerTick(uintptr_t timerId);  // 260 and 261
    // List pages. Build: the hosts from index start (0 when negative) that
    // fit one page (a buffer of MAX_UDPBUF bytes); returns its length, *count
    // the hosts on it.
    // Read: splits page in place, calls fn per complete entry; false without
    // a header. *read counts the entries passed to fn.
    struct ListPageEntry {
        HostIdent ident;
        uint32_t status;
        const char *nickName;
        const char *groupName;
    };
    using ListEntryFn = void (*)(void *ctx, const ListPageEntry &entry);
    static int FormatListEntry(const Host *host, char *buf, int size);
    static int BuildListPage(const HostList *list, int start, char *page, int *count);
    static bool ReadListPage(char *page, int *next, int *count, int *read, ListEntryFn fn, void *ctx);
    // Messages that got a receive window (repeats, dropped and undecryptable
    // ones not counted).
    int AcceptedMessages() const { return acceptedMessages; }
    // Test seam: moves the clock this window reads by seconds.
    void ShiftClockForTest(int64_t seconds) { clockShift += seconds; }

private:
    enum RowOp {
        ROW_INSERT,
        ROW_LOCATE,  // before the sort keys of the peer change
        ROW_UPDATE,
        ROW_REMOVE,
        ROW_CLEAR
    };
    struct ListRequest {
        uint32_t addr;
        int32_t port;
        int32_t index;
    };
    static constexpr int LIST_REQUESTS = 16;
    int64_t Now() const;
    bool PriorityRejected(const Packet *packet);
    void SettleLeavingPeer(const HostIdent *ident);
    void FillHost(Host *host, const HostIdent *ident, uint32_t command, int priority, const char *nickName,
                  const char *groupName, int64_t now);
    void DropHostAt(const HostIdent *ident);
    void AddDialUpHost(uint32_t addr, int32_t port);
    void RemoveDialUpHost(uint32_t addr, int32_t port);
    void SendWindowRows(RowOp op, Host *host);
    void SendToExtraDestinations(uint32_t command);
    const char *AbsenceTitle() const;
    const char *AbsenceText() const;
    void DeliverMessage(Packet *packet);
    int RecvWindowCount();
    bool IsHeldByRecvWindow(const Packet *packet);
    bool OfferAckToSendWindows(const Packet *packet, int32_t number);
    bool OfferReadAckToRecvWindows(const Packet *packet, int32_t number);
    void ShowNoticeBox(const char *text, const char *caption, int mode, bool toFront);
    bool ListFetchRunning() const;
    int NextListIndex(int asked, int next, int count, int read);
    void RememberListRequest(const Packet *packet, int index);
    int AskedListIndex(const Packet *packet) const;
    void FinishListGet();
    ListRequest listRequests[LIST_REQUESTS] = {};
    int listRequestNext = 0;
    int acceptedMessages = 0;
    int absenceBoxes = 0;
    int64_t clockShift = 0;

public:
    // --- end of dispatch and presence ---

    // Key material (app/keymng): InitCrypt tells whether an own public key is
    // usable; DestroyCryptKeys ends the private keys at shut-down.
    bool InitCrypt();
    void DestroyCryptKeys();

protected:
    TList sendList;
    TList recvList;
    TList noticeList;
    TList sendTransfers;
    TList pendingConns;
    HostList hosts;
    SetupDlg *setupDlg = nullptr;
    AboutDlg *aboutDlg = nullptr;
    TransferMonitorDlg *monitorDlg = nullptr;
    AbsenceDlg *absenceDlg = nullptr;
    MsgMng *msgMng = nullptr;
    LogMng *logMng = nullptr;
    ShareMng *shareMng = nullptr;
    Cfg *cfg = nullptr;
    TNodePool *answerPool = nullptr;
    int portNo;
    int64_t refreshTime = 0;
    int64_t entryTime = 0;
    uintptr_t listGetTimer = 0;
    int blinkTimer = 0;
    bool blinkForUnseen = false;  // only for windows shown behind the active one
    int answerTimer = 0;
    UINT taskbarMsg = 0;
    int terminated = 0;
    int windowsShown = 1;
    RecentPacket recentPackets[RECENT_PACKETS] = {};
    int recentIndex = 0;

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
    void PopupTrayMenu(POINT pos);
    void OnTrayActivated(int reason);
    // A tray host of either kind runs (StatusNotifierItem first).
    static bool TrayHostPresent();
    bool AddSniItem(HICON icon);
    // A message that did not pop up: one desktop notification, whose
    // activation shows it (mainwin_notify.cpp).
    void NotifyArrival(const RecvDlg *recv);
    void ShowArrivedMessages();
    void OnSniAction(int action, POINT at);
    // An activation: a pending message first, else a send window.
    void TrayActivate();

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
    QMenuBar *modeMenuBar = nullptr;
    HICON shownIcon = nullptr;
    char trayTip[128] = {};
    DeferredCall trayTipShown{[this] { ShowTrayTip(); }, 50};

    // --- discovery on every interface (mainwin_discovery.cpp) ---
public:
    // Reads the interfaces and, unless tied to one (/NIC), watches them.
    void StartInterfaceWatch();
    void StopInterfaceWatch();
    void InterfaceEvent();  // WM_NETIFEVENT
    // Reads the interfaces again; a new one gets the entry on it alone.
    void InterfacesChanged();
    void AnnounceOn(int ifIndex);
    void NoteDatagram(const Packet *packet);
    void QuietTick();
    bool QuietHintShown() const { return quietHint; }
    bool HostCapReached() const { return hostCapReached; }
    // The diagnosis as the window shows it (UTF-8).
    std::string DiagnosisText();
    NetDiagDlg *GetNetDiagDlg() { return netDiagDlg; }

private:
    bool AnswerWaiting(const Packet *entry);
    void ArmQuietTimer();
    void RefreshNetDiagDlg();
    NetDiagStats *netStats = nullptr;
    NetDiagDlg *netDiagDlg = nullptr;
    int netWatchFd = -1;
    bool quietHint = false;
    bool hostCapReached = false;  // a new peer was refused at MAX_HOSTS this session
    // --- end of discovery ---

    // --- file send server (mainwin_fileserv.cpp) ---
public:
    void FileServEvent(int sd, LPARAM event);  // user message 1155
    void OnAccept();
    void OnRequest(int sd);
    void EndTransfer(struct SendTransfer *t);
    // Ends every transfer (waiting for its worker) and closes every pending
    // connection; to run before the sockets, the shares and cfg go.
    void CloseFileServer();
    TList *GetSendTransfers() { return &sendTransfers; }
    TList *GetPendingConns() { return &pendingConns; }
    // Connections that have not sent their request yet: at most this many per
    // peer address and in all, each for at most PENDING_WAIT_MS.
    static constexpr int MAX_PENDING_PER_PEER = 8;
    static constexpr int MAX_PENDING_CONNS = 64;
    static constexpr uint32_t PENDING_WAIT_MS = 8000;
    static constexpr UINT ACCEPT_PAUSE_MS = 100;
    void FileServTimerTick(uintptr_t timerId);

private:
    struct ConnInfo *FindPendingConn(int sd);
    struct SendTransfer *FindSendTransfer(int sd);
    void DropPendingConn(struct ConnInfo *conn);
    bool PendingRoomFor(uint32_t addr);
    bool pendingSweep = false;
    bool PrepareTransfer(struct SendTransfer *t);
    // Ends the running transfer of that file to that receiver; false when
    // none runs.
    bool EndRunningTransfer(const struct AcceptedRequest &which);
    // --- end of file send server ---
};

// Process-wide values of the running program (main thread): the present and
// absent icons.
HICON GetMainIcon();
HICON GetRevIcon();
