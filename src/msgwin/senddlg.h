// SPDX-License-Identifier: GPL-3.0-or-later
// The send window: the message text, the addressee list of the peers online,
// the seal and lock boxes and the attached files; Send hands the message to
// every selected peer and retransmits it until each one has acknowledged.
//
// The window is made by the main window, which tells it about every peer that
// comes, changes or goes (the row operations) and deletes it when it posts
// WM_DELETE_SEND. The window never deletes itself. Sending is the
// OutgoingMessage's (core/outmsg) the window makes on Send: the window hands
// it the text, the options and the selected peers, and asks the questions it
// raises. Texts are code-page bytes.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/outmsg.h"
#include "framework/deferred.h"
#include "framework/tdlg.h"
#include "framework/usermsg.h"
#include "msgwin/msgwinutil.h"
#include "msgwin/peertrust.h"
#include "protocol/hostlist.h"
#include "platform/knownkeys.h"
#include "protocol/packet.h"

class Cfg;
class Clock;
class Outbox;
class LogMng;
class MsgMng;
class ShareMng;
struct ShareInfo;
class FindDlg;
class ListView;
class ListViewSub;
class EditSub;

namespace sendwin {
enum : int {
    DIALOG = 101,
    LIST = 1045,
    ROW_COUNT = 1051,
    REFRESH = 1064,
    SPLITTER = 1091,
    FILE_BUTTON = 1158,
    EDIT = 1001,
    SEAL = 1004,
    LOCK = 1005,
};

using namespace msgwincmd;  // the commands both message windows share
enum : WORD {
    CMD_ATTACH_FILES = 109,
    CMD_ATTACH_FOLDER = 110,
    CMD_ABSENCE_OFF = 10012,  // to the main window: leave absence mode
    CMD_LIST_FONT = 10017,
    CMD_EDIT_FONT = 10018,
    CMD_LIST_SETTINGS = 10024,
    CMD_SAVE_COLUMNS = 10036,
    CMD_FIND = 10037,
    CMD_VERIFY_KEY = 10060,  // the fingerprints of the first selected peer
    CMD_PRIORITY_RESET = 11100,
    CMD_SHOW_HIDDEN = 11101,
    CMD_PRIORITY_BASE = 11110,  // + 10 * level
    CMD_GROUP_BASE = 20000,  // + item index
};

constexpr uintptr_t TIMER_RETRY = outmsg::TIMER_RETRY;

// SendState() values: composing, then the outgoing message's.
constexpr int STATE_COMPOSING = outmsg::STATE_IDLE;
constexpr int STATE_WAITING = outmsg::STATE_WAITING;
constexpr int STATE_BUSY = outmsg::STATE_BUSY;

constexpr int TEXT_CUT = outmsg::TEXT_CUT;
constexpr int FILE_BUTTON_TEXT_SIZE = 1024;
}  // namespace sendwin

// The splitter bar: a north-south cursor, and a left press tells the window.
class SeparatorSub : public TAttachCtl {
public:
    explicit SeparatorSub(TWin *parent) : TAttachCtl(parent) {}
    BOOL EvSetCursor(HWND cursorWnd, WORD hitTest, WORD mouseMsg) override;
    BOOL EvNcHitTest(POINT pos, LRESULT *result) override;
    BOOL EvMouseButton(UINT uMsg, UINT fwKeys, POINT pos) override;
};

class SendDlg : public ListDlg, private OutgoingMessage::Listener {
public:
    // replyWnd and packet: the receive window answered and its packet, whose
    // body is the text to quote (none for a new message). hubWnd receives the
    // window's messages to the main window. The message runs its retries on
    // clock and, once sent, waits in outbox (may be null) for its answers.
    SendDlg(MsgMng *msgMng, ShareMng *shareMng, HostList *hostList, Cfg *cfg, LogMng *logMng, Clock *clock,
            Outbox *outbox, HWND hubWnd, HWND replyWnd = nullptr, const Packet *packet = nullptr);
    ~SendDlg() override;

    BOOL Show(int mode = SW_SHOWDEFAULT) override;
    BOOL EvCommand(WORD notifyCode, WORD id, LPARAM hwndCtl) override;
    BOOL PreTranslate(MSG *msg) override;
    BOOL EvSysCommand(WPARAM cmd, POINT pos) override;
    BOOL EvCreate(LPARAM param) override;
    BOOL EvSize(UINT fwSizeType, WORD width, WORD height) override;
    BOOL EvGetMinMaxInfo(MINMAXINFO *info) override;
    BOOL EvMouseMove(UINT fwKeys, POINT pos) override;
    BOOL EvMenuSelect(UINT item, UINT flags, HMENU menu) override;
    BOOL EvDropFiles(HDROP drop) override;
    BOOL EvNotify(UINT idCtrl, NMHDR *hdr) override;
    BOOL EvContextMenu(HWND childWnd, POINT pos) override;
    BOOL EvMouseButton(UINT uMsg, UINT fwKeys, POINT pos) override;
    BOOL EvInitMenu(UINT uMsg, HMENU menu, UINT lo, UINT hi) override;
    BOOL EvUserMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;

    bool IsSending() const { return outgoing != nullptr; }
    HWND ReplyWnd() const { return replyWnd; }

    // The peer list changed (main window); nothing happens while sending.
    void InsertHostRow(Host *host);
    void RemoveHostRow(Host *host);
    // Before a listed peer's sort keys change: finds its row by them, for
    // the UpdateHostRow that follows the change.
    void LocateHostRow(const Host *host);
    void UpdateHostRow(Host *host);
    void ClearHostRows();
    // Peers that entered or changed since the last call (repeats allowed),
    // all in one go: rows of peers now hidden go, new ones come, changed
    // ones move to their places, in one insert and one reorder of the list,
    // and keep their selection.
    void ApplyHostChanges(const std::vector<Host *> &changed);
    // Removes the rows of every peer drop accepts, in one pass.
    void RemoveHostRowsIf(const std::function<bool(const Host *)> &drop);
    // The find dialog's search: selects the next row after the last match
    // whose name (or, with allColumns, group, host or user name) contains text.
    BOOL SearchRow(const char *text, BOOL allColumns);

    // Sending: hands the message to a new OutgoingMessage and hides the window.
    BOOL StartSend();

    // The context menu as a right click shows it (the caller destroys it).
    HMENU BuildContextMenu();
    HMENU BuildPriorityMenu();
    HMENU BuildGroupMenu();

    // State for the main window and tests.
    int32_t PacketNo() const { return packetNo; }
    int SendState() const { return outgoing ? outgoing->State() : sendwin::STATE_COMPOSING; }
    // The message on its way; null while composing.
    const OutgoingMessage *Outgoing() const { return outgoing.get(); }
    int RowCount() const { return rowCount; }
    Host *RowHost(int i) const { return i >= 0 && i < rowCount ? rows[i] : nullptr; }
    int SortColumn() const { return sortColumn; }
    bool ShowHidden() const { return showHidden; }
    int LastFound() const { return lastFound; }
    int MidY() const { return midY; }
    int ColumnCount() const { return columnCount; }
    int ColumnKind(int c) const { return c >= 0 && c < columnCount ? columnKinds[c] : -1; }
    ShareInfo *Share() const { return share; }
    FindDlg *Finder() const { return findDlg; }
    bool StateImages() const { return stateImages; }
    // The cell text of a row and column kind, as the list shows it.
    void CellText(int row, int kind, char *out, int size);
    // The icon index of a peer's row (0 = none, 1..5 = the five icons).
    static int PeerIconIndex(uint32_t hostStatus);
    // With what is known of the peer's key: verified and changed keys have
    // marks of their own (7..10).
    static int RowIconIndex(uint32_t hostStatus, PeerTrust trust);

private:
    // References, not owned.
    MsgMng *msgMng;
    ShareMng *shareMng;
    HostList *hostList;
    Cfg *cfg;
    LogMng *logMng;
    Clock *clock;
    Outbox *outbox;
    HWND hubWnd;

    HWND replyWnd;
    std::unique_ptr<Packet> replyPacket;  // also the buffer the text is read into
    int32_t packetNo;
    ShareInfo *share = nullptr;
    FindDlg *findDlg = nullptr;
    SeparatorSub *separatorSub = nullptr;
    ListViewSub *listViewSub = nullptr;
    EditSub *editSub = nullptr;

    // Geometry: the client rectangle at initialisation and the nine controls'
    // rectangles (client coordinates) then.
    enum {
        G_LIST,
        G_COUNT,
        G_REFRESH,
        G_EDIT,
        G_SEND,
        G_FILES,
        G_SEAL,
        G_LOCK,
        G_SPLITTER,
        G_MAX
    };
    RECT origRect{};
    RECT itemRect[G_MAX]{};
    bool geometryReady = false;
    bool shownOnce = false;
    int midY;
    BOOL dragging = FALSE;
    int dragStartY = 0;
    int dragLastY = 0;

    LOGFONT dialogFont{};
    HFONT editFont = nullptr;
    HFONT listFont = nullptr;

    // The addressee list.
    Host **rows = nullptr;
    const Host *locatedHost = nullptr;  // LocateHostRow's peer and its row
    int locatedRow = -1;
    int rowCount = 0;
    int listBusy = 0;
    DeferredCall rowCountLabel{[this] { SetRowCountText(); }, 50};
    bool showHidden = false;
    int columnMask = 0;
    int columnKinds[7] = {};
    int columnCount = 0;
    int order[7] = {};
    int sortColumn = -1;
    bool sortReverse = false;
    bool stateImages = false;
    int lastFound = -1;
    char groupText[MAX_NAMEBUF] = {};

    // Sending.
    bool sendByKey = false;  // Ctrl+Enter: the keys held are not a request
    std::unique_ptr<OutgoingMessage> outgoing;
    // Cleared when the window object goes, so that code resuming after a
    // nested loop (a message box) can tell.
    std::shared_ptr<bool> alive;

    HWND Hub() const;
    void PostToHub(UINT msg, WPARAM wParam = 0);

    // Window (senddlg.cpp).
    void CloseCommand();
    void InsertQuotation();
    void SealClicked();
    msgwin::PlaceSettings Place();
    void RecordGeometry();
    void PlaceWindow();
    void KeepOnScreen();
    void SetSize();
    void LayoutControls(int width, int height);
    void MoveItem(int id, int g, int dx, int dy, int dw, int dh);
    void StartDrag();
    void DragTo(int y);
    void WindowSizeCommand(WORD id);
    void FontCommand(WORD id);
    void SetFont();
    void AppendCommonItems(HMENU menu);
    bool EnsureShare();
    void AttachFiles();
    void AttachFolder();
    void AttachmentList();
    void DropFiles(HDROP drop);
    void SetFileButton();
    void AttachmentsChanged();

    // Addressee list (senddlg_list.cpp).
    void InitListView();
    void SetupColumns();
    void DeleteColumns();
    void RebuildRows();
    void VerifyKeyOfSelected();
    // Lists every shown peer of the host list in an empty list, in one insert.
    void FillRows();
    // RebuildRows keeping the selected peers selected and the focused one in view.
    void RebuildKeepingSelection();
    void ShowSortMark();
    // Columns fit their contents unless the user has stored widths.
    void FitColumns();
    void SetRowCountText();
    // The label follows the rows once per event-loop pass, not per change.
    void RowCountChanged();
    void SetListFont();
    void SetupIcons();
    int InsertIndex(Host *host, int skip = -1) const;
    // As InsertIndex over the n rows at sorted.
    int InsertIndexIn(Host *const *sorted, int n, Host *host, int skip = -1) const;
    // The row kept for host: its first text, parameter and icon.
    void RowItem(Host *host, LVITEM *item, char *first) const;
    bool Shown(const Host *host) const { return host->Priority >= 1 || showHidden; }
    int MoveHostRow(int from, Host *host);  // the row's new index, or -1
    void RewriteHostRow(int i, Host *host);  // the first text and icon anew
    bool AppendNewRows(ListView *list, const std::vector<Host *> &sortedPeers);
    void ReorderChangedRows(ListView *list, const std::function<bool(const Host *)> &isChanged, int firstNew);
    // The order after ApplyHostChanges: the unchanged rows in their order
    // merged with the changed ones, sorted; row i goes to (*newIndex)[i] of
    // merged.
    void MergeChangedRows(const std::vector<bool> &changed, std::vector<int> *newIndex, Host **merged) const;
    int RowOf(const Host *host) const;  // -1 when it has no row
    int FindRow(const Host *host) const;  // as RowOf, by the sort keys it was listed with
    int CompareRows(const Host *a, const Host *b) const;
    int CompareKey(const Host *a, const Host *b) const;
    int CompareGroups(const Host *a, const Host *b) const;
    int CompareNames(const Host *a, const Host *b) const;
    void ColumnClick(int column);
    bool ReadColumnOrder(bool withWidths);
    void ListSettings();
    void SetPriority(int level);
    void ResetPriorities();
    void SelectGroup(int index);
    void OpenFindDlg();
    void SelectOnly(int row);
    int SelectedCount();
    void PreselectReply();

    // Sending (senddlg_send.cpp).
    void SendCommand();
    bool ConfirmAbsence();
    uint32_t RequestKind();
    // The peers of the selected rows, in list order.
    std::vector<Host *> SelectedHosts();
    // The outgoing message's questions and ends.
    void Finished() override;
    void RetriesExhausted() override;
    void AllAnswered() override;
    void KeyChanged(int entry, const Fingerprint &newKey) override;
    // The failure question's text: the silent peers, then the question.
    std::unique_ptr<char[]> RetryQuestion() const;
};
