// SPDX-License-Identifier: GPL-3.0-or-later
// The addressee list of the send window: columns, cell texts on demand,
// peer icons, the sorted rows, column-click sorting, display priorities,
// group selection, the search and the saved column order; and the list-view
// subclass the list dialogs share.
#include <QCoreApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "config/cfg.h"
#include "framework/listview.h"
#include "framework/tapp.h"
#include "framework/tmenu.h"
#include "msgwin/finddlg.h"
#include "msgwin/fingerprintdlg.h"
#include "msgwin/listviewsub.h"
#include "msgwin/sortdlg.h"
#include "msgwin/senddlg.h"
#include "platform/codepage.h"
#include "protocol/msgmng.h"

using namespace sendwin;
using namespace listdlg;

// The peer icons live in the msgwin library's resources.
static void InitPeerIconResources() { Q_INIT_RESOURCE(peericons); }

namespace {

// Indexed by column kind, so the entries must stay in the numeric order of the COL_ constants;
// SetupColumns looks a heading up as kHeadings[kind].
const char *const kHeadings[] = {"用户名", "*", "工作组", "主机名", "IP 地址", "登录名", "优先级"};

constexpr int kColumns = 7;
constexpr int kRowStep = 100;
// Room for n rows in whole steps, as InsertHostRow grows it.
size_t RowRoom(int n) { return size_t(std::max(1, (n + kRowStep - 1) / kRowStep) * kRowStep); }
constexpr uint32_t kLastBit = 0x00000200;  // peers with this status bit always go last
constexpr int kMenuBarHeight = 20;  // one menu line, for the group menu's columns
constexpr int kDefaultPriority = CFG_DEFAULT_PRIORITY;

// The priority cell of every send window.
char g_priorityCell[16];

// ---------------------------------------------------------------------------
// Peer icons: 16-pixel marks for absent, file-capable and encrypted peers,
// shared by all send windows. Rows of present peers without either
// capability get a blank of the same size, so every name starts in line.

constexpr int kIconSize = 16;

QPixmap PeerMark(const char *name) { return QPixmap(QStringLiteral(":/peers/") + QLatin1String(name)); }

// An absent peer: its capability faded, with the moon over its corner.
QIcon AbsentWith(const QPixmap &capability, const QPixmap &moon)
{
    QPixmap pm(kIconSize, kIconSize);
    pm.fill(Qt::transparent);
    // The lowered opacity applies to the capability mark only. It is restored before the moon is
    // drawn, which is scaled to 11 pixels at (5, 5) and so ends exactly at the lower right corner
    // of the 16-pixel icon.
    QPainter p(&pm);
    p.setOpacity(0.45);
    p.drawPixmap(0, 0, capability);
    p.setOpacity(1.0);
    p.drawPixmap(QRect(5, 5, 11, 11), moon);
    return QIcon(pm);
}

// The padlock with a badge in its lower right corner: a green tick for a
// verified key, a red exclamation mark for a changed one.
QPixmap LockWithBadge(const QPixmap &lock, bool verified)
{
    QPixmap pm(kIconSize, kIconSize);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.drawPixmap(0, 0, lock);
    const QRectF badge(7.5, 7.5, 8, 8);
    p.setPen(QPen(Qt::white, 1));
    p.setBrush(verified ? QColor(0x2e, 0x9e, 0x3a) : QColor(0xd0, 0x20, 0x20));
    p.drawEllipse(badge);
    p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (verified) {
        const QPointF tick[] = {{9.6, 11.6}, {11.1, 13.2}, {13.6, 9.9}};
        p.drawPolyline(tick, 3);
    } else {
        p.drawLine(QPointF(11.5, 9.4), QPointF(11.5, 11.8));
        p.drawPoint(QPointF(11.5, 13.7));
    }
    return pm;
}

// The one list, freed when the application goes (the icons must not
// outlive it).
TImageList *g_peerImages = nullptr;

void FreePeerImages()
{
    ImageList_Destroy(g_peerImages);
    g_peerImages = nullptr;
}

TImageList *BuildPeerImages()
{
    InitPeerIconResources();
    QPixmap moon = PeerMark("absent.png"), files = PeerMark("files.png"), lock = PeerMark("encrypted.png");
    QPixmap blank(kIconSize, kIconSize);
    blank.fill(Qt::transparent);
    // In state-image order: absent, present, absent with files, present with
    // files, absent with encryption, present with encryption.
    // Then absent and present with a verified key, absent and present with a
    // changed one.
    const QPixmap verified = LockWithBadge(lock, true), changed = LockWithBadge(lock, false);
    const QIcon icons[] = {QIcon(moon),
                           QIcon(blank),
                           AbsentWith(files, moon),
                           QIcon(files),
                           AbsentWith(lock, moon),
                           QIcon(lock),
                           AbsentWith(verified, moon),
                           QIcon(verified),
                           AbsentWith(changed, moon),
                           QIcon(changed)};
    TImageList *list =
        ImageList_Create(kIconSize, kIconSize, ILC_MASK | ILC_COLOR32, int(std::size(icons)), 1);
    for (const QIcon &icon : icons) ImageList_AddIcon(list, &icon);
    return list;
}

TImageList *PeerImages()
{
    // Built on first use, because pixmaps need a running GUI application. The clean-up routine is
    // registered in the same branch, so it is added once per built list.
    if (!g_peerImages) {
        g_peerImages = BuildPeerImages();
        qAddPostRoutine(FreePeerImages);
    }
    return g_peerImages;
}

// ---------------------------------------------------------------------------
// Texts and comparisons.

const char *DisplayName(const Host *h) { return h->NickName[0] ? h->NickName : h->hostSub.UserName; }

// strcmp promises only the sign of its result; this brings it down to -1, 0 or 1.
int Sign(int v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

int CompareBytes(const char *a, const char *b) { return Sign(strcmp(a, b)); }

// ASCII letters fold; every other byte compares as it is.
int CompareNoCase(const char *a, const char *b)
{
    // A difference is tested before the end of the text, so reaching a zero byte in x means both
    // strings ended together. "Bob" and "bOB" give 0; "ab" against "abc" compares 0 with 'C' and
    // gives -1.
    for (;; a++, b++) {
        unsigned char x = *a, y = *b;
        if (x >= 'a' && x <= 'z') x -= 32;
        if (y >= 'a' && y <= 'z') y -= 32;
        if (x != y) return x < y ? -1 : 1;
        if (!x) return 0;
    }
}

int CompareAddr(const Host *a, const Host *b)
{
    return ntohl(a->hostSub.IPAddr) > ntohl(b->hostSub.IPAddr) ? 1 : -1;
}

// Upper-cases the single-byte letters; both bytes of a double-byte
// character stay as they are.
void UpperLocal(char *s)
{
    // The second byte of a double-byte character can have the value of an ASCII letter, so it must
    // be stepped over, or the character would turn into another one. A lead byte at the very end
    // has no partner and ends the loop.
    for (; *s; s++) {
        unsigned char c = *s;
        if (IsLeadByte(c)) {
            if (!s[1]) break;
            s++;
        } else if (c >= 'a' && c <= 'z') {
            *s = char(c - 32);
        }
    }
}

// The key must be upper-cased already, as SearchRow does once for all rows. The field is folded in
// a local copy, so the peer's own text stays unchanged.
bool ContainsUpper(const char *field, const char *key)
{
    char buf[MAX_NAMEBUF];
    CopyBounded(buf, field, sizeof buf);
    UpperLocal(buf);
    return strstr(buf, key) != nullptr;
}

// A level covers ten priority values: level 2 counts the online peers with priorities 20 to 29.
int CountOnlineAtLevel(HostList *list, int level)
{
    int n = 0;
    for (int i = 0; Host *h = list->GetHost(i); i++) {
        if (h->Priority >= level * 10 && h->Priority < level * 10 + 10) n++;
    }
    return n;
}

LPARAM Ptr(const void *p) { return LPARAM(reinterpret_cast<intptr_t>(p)); }

}  // namespace

// The text a cell of this kind shows for the peer; may point into host or
// into buf (MAX_NAMEBUF bytes at least) or the shared priority buffer.
static const char *KindText(const Cfg *cfg, const Host *h, int kind, char *buf)
{
    switch (kind) {
    case COL_NICKNAME: return DisplayName(h);
    case COL_ABSENCE: return (h->hostStatus & OPT_ABSENCE) ? "*" : "";
    case COL_GROUP: return h->GroupName;
    case COL_HOST: return h->hostSub.HostName;
    case COL_IPADDR: {
        // The address is stored in network byte order, so its bytes in memory are already the
        // dotted parts from left to right.
        const unsigned char *b = reinterpret_cast<const unsigned char *>(&h->hostSub.IPAddr);
        snprintf(buf, MAX_NAMEBUF, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
        return buf;
    }
    case COL_USER: return h->hostSub.UserName;
    case COL_PRIORITY:
        // The default value is tested first and shows as a dash, whatever number the formula below
        // would give it. Zero and negative priorities are the hidden peers.
        if (h->Priority == kDefaultPriority) return "-";
        if (h->Priority <= 0) return "X";
        // The highest level shows as 1, matching the numbers in BuildPriorityMenu. With
        // PriorityMax 5, priority 50 gives 5 - 4 = 1 and priority 20 gives 5 - 1 = 4. The next
        // priority cell overwrites this buffer, so a caller must copy the text before asking
        // again.
        snprintf(g_priorityCell, sizeof g_priorityCell, "%d", cfg->PriorityMax - (h->Priority - 10) / 10);
        return g_priorityCell;
    default: return "";
    }
}

// State image numbers start at 1, as 0 means no image, while BuildPeerImages fills its list from
// 0; hence the final + 1. An absent peer with files gives 0 + 2 + 1 = 3, a present one with
// encryption 1 + 4 + 1 = 6. Encryption wins when a peer has both capabilities. The numbers depend
// on the icon order in BuildPeerImages.
int SendDlg::PeerIconIndex(uint32_t hostStatus)
{
    int base = (hostStatus & OPT_ABSENCE) ? 0 : 1;
    if (hostStatus & OPT_ENCRYPT)
        base += 4;
    else if (hostStatus & OPT_FILEATTACH)
        base += 2;
    return base + 1;  // a present peer with encryption has its mark too
}

int SendDlg::RowIconIndex(uint32_t hostStatus, PeerTrust trust)
{
    const int present = (hostStatus & OPT_ABSENCE) ? 0 : 1;
    if (trust == PeerTrust::Changed) return 9 + present;
    if (trust == PeerTrust::Verified) return 7 + present;
    return PeerIconIndex(hostStatus);
}

void SendDlg::CellText(int row, int kind, char *out, int size)
{
    char buf[MAX_NAMEBUF];
    // A row outside the list gives an empty text. Copying at once also frees the caller from the
    // lifetime of the local and shared buffers that KindText may point into.
    CopyComplete(out, row >= 0 && row < rowCount ? KindText(cfg, rows[row], kind, buf) : "", size);
}

// ---------------------------------------------------------------------------
// Columns, fonts and icons.

void SendDlg::InitListView()
{
    SetupColumns();
    FillRows();
    FitColumns();
}

// The peers are ordered first, each by the binary search a single insert
// uses, in an array with room at both ends: a row bound for either end costs
// no moves, one in the middle moves the shorter side. The list view then
// takes them all in one insert.
void SendDlg::FillRows()
{
    ListView *list = ListViewOf(GetDlgItem(LIST));
    if (IsSending() || rowCount || !list) return;
    int total = hostList->HostCnt();
    std::vector<Host *> room(size_t(2 * total + 1));
    Host **sorted = room.data() + total;
    int n = 0;
    for (int i = 0; Host *h = hostList->GetHost(i); i++) {
        if (!Shown(h)) continue;
        int k = InsertIndexIn(sorted, n, h);
        if (k < n - k) {
            memmove(sorted - 1, sorted, sizeof(Host *) * size_t(k));
            sorted--;
        } else {
            memmove(sorted + k + 1, sorted + k, sizeof(Host *) * size_t(n - k));
        }
        sorted[k] = h;
        n++;
    }
    if (n == 0) return;
    auto *kept =
        static_cast<Host **>(malloc(sizeof(Host *) * size_t((n + kRowStep - 1) / kRowStep * kRowStep)));
    if (!kept) return;
    memcpy(kept, sorted, sizeof(Host *) * size_t(n));
    free(rows);
    rows = kept;
    rowCount = n;
    char first[MAX_NAMEBUF];
    listBusy++;
    list->InsertItems(0, n, [&](int i, LVITEM *item) { RowItem(rows[i], item, first); });
    listBusy--;
    RowCountChanged();
}

void SendDlg::FitColumns()
{
    ListView *lv = ListViewOf(GetDlgItem(LIST));
    if (!lv) return;
    lv->StretchLastColumn(true);
    // Widths the user has stored are left alone; only without them does the content decide.
    if (!cfg->ColumnWidthsStored()) lv->FitColumnsToContents();
}

void SendDlg::ShowSortMark()
{
    ListView *lv = ListViewOf(GetDlgItem(LIST));
    if (!lv) return;
    // Stays -1 when no column was clicked for sorting, or when the sorted kind is not among the
    // shown columns.
    int column = -1;
    for (int c = 0; c < columnCount; c++) {
        if (columnKinds[c] == sortColumn) column = c;
    }
    lv->SetSortMark(column, sortReverse);
    if (!cfg->ColumnWidthsStored()) lv->FitColumnToHeading(column);  // room for the arrow
}

void SendDlg::DeleteColumns()
{
    // Deleting from the right keeps the remaining indexes valid. The loop after it removes columns
    // that columnCount does not know of, until the list view reports that there is no column 0
    // left.
    for (int c = columnCount - 1; c >= 0; c--) SendDlgItemMessage(LIST, LVM_DELETECOLUMN, WPARAM(c));
    while (SendDlgItemMessage(LIST, LVM_DELETECOLUMN, 0)) {}
    columnCount = 0;
}

void SendDlg::SetupColumns()
{
    DeleteColumns();
    // Absence never gets a column of its own here, even if the setting asks for it; the peer icon
    // shows it instead.
    columnMask = cfg->ColumnItems & ~(1 << COL_ABSENCE);
    if (!columnMask) columnMask = 1 << COL_NICKNAME;  // a list without columns could show nothing
    memcpy(order, cfg->SendOrder, sizeof order);
    // Columns are created in the order of their kinds, not in the order they are seen. With kinds
    // 0, 2 and 3 shown, columnKinds becomes {0, 2, 3}, and a saved order that begins 3, 0, 2 makes
    // display {2, 0, 1}. Everything that gets a column index from the list view must go through
    // columnKinds.
    for (int kind = 0; kind < kColumns; kind++) {
        if (columnMask & (1 << kind)) columnKinds[columnCount++] = kind;
    }
    int display[kColumns];
    int shown = 0;
    for (int i = 0; i < kColumns; i++) {
        for (int c = 0; c < columnCount; c++) {
            if (columnKinds[c] == order[i]) display[shown++] = c;
        }
    }
    // The mask names the grid lines even when they are off, so that switching the setting off
    // clears the style on an existing list.
    DWORD exMask = LVS_EX_FULLROWSELECT | LVS_EX_HEADERDRAGDROP | LVS_EX_GRIDLINES;
    DWORD exStyle = LVS_EX_FULLROWSELECT | LVS_EX_HEADERDRAGDROP | (cfg->GlidLine ? LVS_EX_GRIDLINES : 0);
    SendDlgItemMessage(LIST, LVM_SETEXTENDEDLISTVIEWSTYLE, exMask, exStyle);
    for (int c = 0; c < columnCount; c++) {
        int kind = columnKinds[c];
        LVCOLUMN col{};
        col.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
        col.fmt = LVCFMT_LEFT;
        col.cx = cfg->ColumnWidth(kind);
        col.pszText = const_cast<char *>(Ui(kHeadings[kind]));
        col.iSubItem = c;
        SendDlgItemMessage(LIST, LVM_INSERTCOLUMN, WPARAM(c), Ptr(&col));
    }
    // The order array refers to column indexes, so it can be set only once all the columns have
    // been inserted.
    SendDlgItemMessage(LIST, LVM_SETCOLUMNORDERARRAY, WPARAM(shown), Ptr(display));
    ShowSortMark();
}

void SendDlg::SetListFont()
{
    if (HFONT made = CreateCfgFont(cfg->SendListView)) {
        SendDlgItemMessage(LIST, WM_SETFONT, WPARAM(reinterpret_cast<uintptr_t>(made)), 0);
        DeleteObject(listFont);
        listFont = made;
    }
    SetupIcons();
}

void SendDlg::SetupIcons()
{
    TImageList *images = PeerImages();
    SendDlgItemMessage(LIST, LVM_SETIMAGELIST, LVSIL_STATE, Ptr(images));
    // Asks the list view whether it took the state images, and falls back to the small image list
    // if not. InsertHostRow and UpdateHostRow choose their item flags by this result.
    stateImages = SendDlgItemMessage(LIST, LVM_GETIMAGELIST, LVSIL_STATE) != 0;
    if (!stateImages) SendDlgItemMessage(LIST, LVM_SETIMAGELIST, LVSIL_SMALL, Ptr(images));
}

void SendDlg::RowCountChanged()
{
    if (!hWnd) return SetRowCountText();
    rowCountLabel.Request();
}

void SendDlg::SetRowCountText()
{
    char text[64];
    snprintf(text, sizeof text, "%s%d", Ui("在线用户\r\n"), rowCount);
    SetDlgItemText(ROW_COUNT, text);
}

// ---------------------------------------------------------------------------
// Rows.

int SendDlg::CompareKey(const Host *a, const Host *b) const
{
    switch (sortColumn) {
    case COL_NICKNAME: return CompareBytes(DisplayName(a), DisplayName(b));
    case COL_ABSENCE: {
        // Present peers sort before absent ones in the normal direction.
        bool aa = a->hostStatus & OPT_ABSENCE, ba = b->hostStatus & OPT_ABSENCE;
        return aa == ba ? 0 : aa ? 1 : -1;
    }
    case COL_GROUP:
        // Peers without a group sort behind the named groups: strcmp compares bytes as unsigned,
        // so "\xFF" is greater than ordinary text.
        return CompareBytes(a->GroupName[0] ? a->GroupName : "\xFF", b->GroupName[0] ? b->GroupName : "\xFF");
    case COL_HOST: return CompareBytes(a->hostSub.HostName, b->hostSub.HostName);
    case COL_USER: return CompareBytes(a->hostSub.UserName, b->hostSub.UserName);
    case COL_IPADDR: return CompareAddr(a, b);
    case COL_PRIORITY: return a->Priority > b->Priority ? 1 : a->Priority < b->Priority ? -1 : 0;
    default: return 0;
    }
}

int SendDlg::CompareGroups(const Host *a, const Host *b) const
{
    // With group sorting off or no group name configured, all peers tie here and CompareNames
    // decides.
    if ((cfg->Sort & SORT_NOGROUP) || !cfg->GroupNameStr[0]) return 0;
    int r;
    // The configured group comes first, then the other named groups in byte order, then peers
    // without a group. SORT_GROUPREV turns the whole sequence round, so the configured group then
    // comes last.
    if (strcmp(a->GroupName, b->GroupName) == 0)
        r = 0;
    else if (strcmp(a->GroupName, cfg->GroupNameStr) == 0)
        r = -1;
    else if (strcmp(b->GroupName, cfg->GroupNameStr) == 0)
        r = 1;
    else if (!a->GroupName[0])
        r = 1;
    else if (!b->GroupName[0])
        r = -1;
    else
        r = CompareBytes(a->GroupName, b->GroupName);
    return (cfg->Sort & SORT_GROUPREV) ? -r : r;
}

int SendDlg::CompareNames(const Host *a, const Host *b) const
{
    int (*cmp)(const char *, const char *) = (cfg->Sort & SORT_ICASE) ? CompareNoCase : CompareBytes;
    int r;
    // The low byte of the setting chooses the key: 1 is the address, 2 the host name with the
    // address for ties, anything else the display name, then host name, then user name. SORT_ICASE
    // affects the text comparisons only.
    switch (cfg->Sort & 0xff) {
    case 1: r = CompareAddr(a, b); break;
    case 2:
        r = cmp(a->hostSub.HostName, b->hostSub.HostName);
        if (!r) r = CompareAddr(a, b);
        break;
    default:
        r = cmp(DisplayName(a), DisplayName(b));
        if (!r) r = cmp(a->hostSub.HostName, b->hostSub.HostName);
        if (!r) r = cmp(a->hostSub.UserName, b->hostSub.UserName);
        break;
    }
    return (cfg->Sort & SORT_SUBREV) ? -r : r;
}

// Positive when the new peer a goes after the listed peer b.
int SendDlg::CompareRows(const Host *a, const Host *b) const
{
    // Decided before any reversal, so these peers stay at the end in every sort direction. If both
    // peers carry the bit, the result is 1 whichever way round they are passed, so the order of
    // the arguments matters.
    if (a->hostStatus & kLastBit) return 1;
    if (b->hostStatus & kLastBit) return -1;
    // A clicked column decides first; -1 means none was clicked. Only peers that tie on it go on
    // to priority, group and names.
    if (sortColumn != -1) {
        int r = CompareKey(a, b);
        if (r) return sortReverse ? -r : r;
    }
    // Higher priorities come first here, the opposite of the ascending order CompareKey uses for a
    // clicked priority column.
    int r = a->Priority < b->Priority ? 1 : a->Priority > b->Priority ? -1 : 0;
    if (!r) r = CompareGroups(a, b);
    if (!r) r = CompareNames(a, b);
    // When SORT_ALLREV is set it alone turns this fallback order round; sortReverse is then not
    // consulted.
    if (cfg->Sort & SORT_ALLREV) return -r;
    return sortReverse ? -r : r;
}

int SendDlg::InsertIndex(Host *host, int skip) const { return InsertIndexIn(rows, rowCount, host, skip); }

int SendDlg::InsertIndexIn(Host *const *sorted, int n, Host *host, int skip) const
{
    // Without the row at skip, as if it had been taken out first.
    int low = 0, high = n - 1 - (skip >= 0 ? 1 : 0);
    while (high >= low) {
        int mid = (low + high) / 2;
        int r = CompareRows(host, sorted[skip >= 0 && mid >= skip ? mid + 1 : mid]);
        if (r == 0) return mid;
        if (r < 0)
            high = mid - 1;
        else
            low = mid + 1;
    }
    return low;
}

void SendDlg::RowItem(Host *host, LVITEM *item, char *first) const
{
    char buf[MAX_NAMEBUF];
    item->mask = LVIF_TEXT | LVIF_PARAM | (stateImages ? LVIF_STATE : LVIF_IMAGE);
    item->pszText = CopyComplete(first, KindText(cfg, host, columnKinds[0], buf), MAX_NAMEBUF);
    item->lParam = Ptr(host);
    item->state = INDEXTOSTATEIMAGEMASK(UINT(RowIconIndex(host->hostStatus, TrustOf(cfg, &host->hostSub))));
    item->stateMask = LVIS_STATEIMAGEMASK;
    item->iImage = 0;
}

void SendDlg::InsertHostRow(Host *host)
{
    if (IsSending() || !host || !Shown(host)) return;
    if (rowCount % kRowStep == 0) {
        auto *grown = static_cast<Host **>(realloc(rows, sizeof(Host *) * size_t(rowCount + kRowStep)));
        if (!grown) return;
        rows = grown;
    }
    LVITEM item{};
    char first[MAX_NAMEBUF];
    RowItem(host, &item, first);
    item.iItem = InsertIndex(host);
    listBusy++;
    int k = int(SendDlgItemMessage(LIST, LVM_INSERTITEM, 0, Ptr(&item)));
    if (k >= 0 && k <= rowCount) {
        memmove(rows + k + 1, rows + k, sizeof(Host *) * size_t(rowCount - k));
        rows[k] = host;
        rowCount++;
        RowCountChanged();
    }
    listBusy--;
}

void SendDlg::RemoveHostRow(Host *host)
{
    int i = IsSending() ? -1 : FindRow(host);
    if (i < 0) return;
    listBusy++;
    // The array shrinks only if the list view really deleted its row; otherwise the two would no
    // longer match.
    if (SendDlgItemMessage(LIST, LVM_DELETEITEM, WPARAM(i))) {
        memmove(rows + i, rows + i + 1, sizeof(Host *) * size_t(rowCount - i - 1));
        rowCount--;
        RowCountChanged();
    }
    listBusy--;
}

// The changed peer's row goes where an insertion would put it, in one move
// (selection and focus stay with it), and is rewritten there; a peer still
// strictly between its neighbours stays where it is.
void SendDlg::LocateHostRow(const Host *host)
{
    // Useful before the peer's data changes: its keys still match its place then, so FindRow can
    // use the binary search. UpdateHostRow picks the result up after the change.
    locatedHost = host;
    locatedRow = IsSending() ? -1 : FindRow(host);
}

void SendDlg::UpdateHostRow(Host *host)
{
    const bool located =
        locatedHost == host && locatedRow >= 0 && locatedRow < rowCount && rows[locatedRow] == host;
    locatedHost = nullptr;
    int i = IsSending() || (host->Priority < 1 && !showHidden) ? -1 : located ? locatedRow : RowOf(host);
    if (i < 0) {
        RemoveHostRow(host);
        InsertHostRow(host);
        return;
    }
    if ((i > 0 && CompareRows(host, rows[i - 1]) <= 0) ||
        (i < rowCount - 1 && CompareRows(host, rows[i + 1]) >= 0))
        i = MoveHostRow(i, host);
    if (i >= 0) RewriteHostRow(i, host);
}

void SendDlg::RewriteHostRow(int i, Host *host)
{
    char buf[MAX_NAMEBUF];
    LVITEM item{};
    item.mask = LVIF_TEXT | (stateImages ? LVIF_STATE : 0);
    item.iItem = i;
    item.pszText = const_cast<char *>(KindText(cfg, host, columnKinds[0], buf));
    item.state = INDEXTOSTATEIMAGEMASK(UINT(RowIconIndex(host->hostStatus, TrustOf(cfg, &host->hostSub))));
    item.stateMask = LVIS_STATEIMAGEMASK;
    listBusy++;
    SendDlgItemMessage(LIST, LVM_SETITEM, 0, Ptr(&item));
    listBusy--;
}

int SendDlg::MoveHostRow(int from, Host *host)
{
    ListView *list = ListViewOf(GetDlgItem(LIST));
    if (!list) return -1;
    const int to = InsertIndex(host, from);
    // The target index counts without the moved row, so the rows between shift by one to close the
    // gap. From 1 to 3, rows 2 and 3 move to 1 and 2, and the peer lands in 3.
    if (from < to)
        memmove(rows + from, rows + from + 1, sizeof(Host *) * size_t(to - from));
    else
        memmove(rows + to + 1, rows + to, sizeof(Host *) * size_t(from - to));
    rows[to] = host;
    listBusy++;
    list->MoveItem(from, to);
    listBusy--;
    return to;
}

int SendDlg::RowOf(const Host *host) const
{
    for (int i = 0; i < rowCount; i++)
        if (rows[i] == host) return i;
    return -1;
}

// A binary search, then the rows that compare equal; the whole list only
// when the peer is not where its keys say.
int SendDlg::FindRow(const Host *host) const
{
    int low = 0, high = rowCount - 1;
    while (low <= high) {
        const int mid = (low + high) / 2;
        const int r = CompareRows(host, rows[mid]);
        if (r < 0) {
            high = mid - 1;
        } else if (r > 0) {
            low = mid + 1;
        } else {
            // Equal rows lie next to each other, but the search may hit any of them, so both
            // directions are checked for the very same peer.
            for (int k = mid; k >= 0 && CompareRows(host, rows[k]) == 0; k--)
                if (rows[k] == host) return k;
            for (int k = mid + 1; k < rowCount && CompareRows(host, rows[k]) == 0; k++)
                if (rows[k] == host) return k;
            break;
        }
    }
    // Peers with kLastBit always end up here, since CompareRows gives 1 for them even against
    // themselves.
    return RowOf(host);
}

// The changed peers' rows are taken out of the order, the unchanged ones
// stay sorted among themselves; the changed ones are sorted apart and merged
// in. Costs the rows plus the changed ones' sort, however often each changed.
void SendDlg::ApplyHostChanges(const std::vector<Host *> &changed)
{
    ListView *list = ListViewOf(GetDlgItem(LIST));
    if (IsSending() || changed.empty() || !list) return;
    std::vector<Host *> peers(changed);
    std::sort(peers.begin(), peers.end());
    peers.erase(std::unique(peers.begin(), peers.end()), peers.end());
    auto isChanged = [&](const Host *h) { return std::binary_search(peers.begin(), peers.end(), h); };

    listBusy++;
    if (std::any_of(peers.begin(), peers.end(), [this](const Host *h) { return !Shown(h); }))
        RemoveHostRowsIf([&](const Host *h) { return isChanged(h) && !Shown(h); });
    const int firstNew = rowCount;
    if (AppendNewRows(list, peers)) ReorderChangedRows(list, isChanged, firstNew);
    listBusy--;
    RowCountChanged();
}

// The shown peers among sortedPeers that have no row get one at the end.
bool SendDlg::AppendNewRows(ListView *list, const std::vector<Host *> &sortedPeers)
{
    std::vector<bool> listed(sortedPeers.size());
    for (int i = 0; i < rowCount; i++) {
        auto at = std::lower_bound(sortedPeers.begin(), sortedPeers.end(), rows[i]);
        if (at != sortedPeers.end() && *at == rows[i]) listed[size_t(at - sortedPeers.begin())] = true;
    }
    std::vector<Host *> added;
    for (size_t k = 0; k < sortedPeers.size(); k++)
        if (!listed[k] && Shown(sortedPeers[k])) added.push_back(sortedPeers[k]);
    if (added.empty()) return true;
    // In their order, so that new peers bound for the end move nothing.
    std::stable_sort(added.begin(), added.end(),
                     [this](const Host *a, const Host *b) { return CompareRows(a, b) < 0; });
    const int total = rowCount + int(added.size());
    auto *grown = static_cast<Host **>(realloc(rows, sizeof(Host *) * RowRoom(total)));
    if (!grown) return false;
    rows = grown;
    memcpy(rows + rowCount, added.data(), sizeof(Host *) * added.size());
    char first[MAX_NAMEBUF];
    list->InsertItems(rowCount, int(added.size()),
                      [&](int i, LVITEM *item) { RowItem(added[size_t(i)], item, first); });
    rowCount = total;
    return true;
}

// Rows from firstNew on were written as they were added: only the changed
// rows listed before are rewritten. An order that stays is no layout change.
void SendDlg::ReorderChangedRows(ListView *list, const std::function<bool(const Host *)> &isChanged,
                                 int firstNew)
{
    auto *merged = static_cast<Host **>(malloc(sizeof(Host *) * RowRoom(rowCount)));
    if (!merged) return;
    std::vector<bool> moving(static_cast<size_t>(rowCount));
    for (int i = 0; i < rowCount; i++) moving[size_t(i)] = isChanged(rows[i]);
    std::vector<int> newIndex;
    MergeChangedRows(moving, &newIndex, merged);
    bool same = true;
    for (int i = 0; i < rowCount && same; i++) same = newIndex[size_t(i)] == i;
    if (!same) list->ReorderItems(newIndex);
    free(rows);
    rows = merged;
    for (int i = 0; i < firstNew && i < rowCount; i++)
        if (moving[size_t(i)]) RewriteHostRow(newIndex[size_t(i)], rows[newIndex[size_t(i)]]);
}

void SendDlg::MergeChangedRows(const std::vector<bool> &changed, std::vector<int> *newIndex,
                               Host **merged) const
{
    std::vector<int> stay, moved;
    for (int i = 0; i < rowCount; i++) (changed[size_t(i)] ? moved : stay).push_back(i);
    std::stable_sort(moved.begin(), moved.end(),
                     [this](int a, int b) { return CompareRows(rows[a], rows[b]) < 0; });
    newIndex->assign(size_t(rowCount), -1);
    // Each changed row finds its place among the staying ones by binary
    // search, so a batch costs comparisons per changed row, not per row.
    int out = 0;
    auto take = [&](int from) {
        (*newIndex)[size_t(from)] = out;
        merged[out++] = rows[from];
    };
    auto s = stay.begin();
    for (int m : moved) {
        auto end = std::lower_bound(s, stay.end(), m,
                                    [this](int st, int mv) { return CompareRows(rows[mv], rows[st]) > 0; });
        for (; s != end; ++s) take(*s);
        take(m);
    }
    for (; s != stay.end(); ++s) take(*s);
}

void SendDlg::ClearHostRows()
{
    if (IsSending()) return;
    // The list view is emptied while the array still exists. The null pointer and zero count left
    // behind let the next insertion allocate afresh, as realloc accepts null.
    SendDlgItemMessage(LIST, LVM_DELETEALLITEMS);
    free(rows);
    rows = nullptr;
    rowCount = 0;
    SetRowCountText();
}

void SendDlg::RemoveHostRowsIf(const std::function<bool(const Host *)> &drop)
{
    if (IsSending() || rowCount == 0) return;
    ListView *list = ListViewOf(GetDlgItem(LIST));
    if (!list) return;
    listBusy++;
    // The condition runs twice for each peer, first over the list view's items and then over the
    // array. It must give the same answer both times, and the peers must stay alive until both
    // passes are done. The array pass keeps the order of the remaining rows, so the list stays
    // sorted.
    list->DeleteItemsIf([&](LPARAM param) { return drop(reinterpret_cast<const Host *>(param)); });
    rowCount = int(std::remove_if(rows, rows + rowCount, [&](const Host *h) { return drop(h); }) - rows);
    listBusy--;
    RowCountChanged();
}

void SendDlg::RebuildRows()
{
    ClearHostRows();
    FillRows();
}

// ---------------------------------------------------------------------------
// Notifications and sorting.

BOOL SendDlg::EvNotify(UINT idCtrl, NMHDR *hdr)
{
    if (idCtrl != LIST || !hdr) return FALSE;
    if (hdr->code == LVN_GETDISPINFO) {
        auto *di = reinterpret_cast<NMLVDISPINFO *>(hdr);
        // Requests without a text buffer count as handled, but nothing is written.
        if (!(di->item.mask & LVIF_TEXT) || !di->item.pszText || di->item.cchTextMax <= 0) return TRUE;
        int c = di->item.iSubItem;
        // Rows are not kept up to date once the message is out: show nothing then.
        if (IsSending() || di->item.iItem < 0 || di->item.iItem >= rowCount || c < 0 || c >= columnCount) {
            di->item.pszText[0] = 0;
            return TRUE;
        }
        CellText(di->item.iItem, columnKinds[c], di->item.pszText, di->item.cchTextMax);
        return TRUE;
    }
    if (hdr->code == LVN_COLUMNCLICK) {
        ColumnClick(reinterpret_cast<NMLISTVIEW *>(hdr)->iSubItem);
        return TRUE;
    }
    return FALSE;
}

void SendDlg::ColumnClick(int column)
{
    if (column < 0 || column >= columnCount) return;
    int kind = columnKinds[column];
    // A first click sorts upwards, a second downwards and a third upwards again. The name column
    // differs: its third click sets sortColumn to -1 and so returns to the default order by
    // priority, group and names.
    if (kind == sortColumn) {
        sortReverse = !sortReverse;
        if (!sortReverse && sortColumn == COL_NICKNAME) sortColumn = -1;
    } else {
        sortColumn = kind;
        sortReverse = false;
    }
    RebuildKeepingSelection();
    ShowSortMark();
}

// ---------------------------------------------------------------------------
// Selection helpers.

namespace {
// A row of -1 applies the change to all rows.
void SetState(TWin *w, int row, UINT state, UINT mask)
{
    LVITEM it{};
    it.state = state;
    it.stateMask = mask;
    w->SendDlgItemMessage(LIST, LVM_SETITEMSTATE, WPARAM(row), Ptr(&it));
}
}  // namespace

void SendDlg::RebuildKeepingSelection()
{
    std::unordered_set<const Host *> selected;
    for (int i = int(SendDlgItemMessage(LIST, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED));
         i >= 0 && i < rowCount; i = int(SendDlgItemMessage(LIST, LVM_GETNEXTITEM, WPARAM(i), LVNI_SELECTED)))
        selected.insert(rows[i]);
    int focus = int(SendDlgItemMessage(LIST, LVM_GETNEXTITEM, WPARAM(-1), LVNI_FOCUSED));
    const Host *focused = focus >= 0 && focus < rowCount ? rows[focus] : nullptr;
    RebuildRows();
    int shown = -1;
    for (int i = 0; i < rowCount; i++) {
        bool sel = selected.count(rows[i]) != 0;
        if (sel) SetState(this, i, LVIS_SELECTED, LVIS_SELECTED);
        if (rows[i] == focused) {
            SetState(this, i, LVIS_FOCUSED, LVIS_FOCUSED);
            shown = i;
        } else if (sel && shown < 0) {
            shown = i;
        }
    }
    if (shown >= 0) SendDlgItemMessage(LIST, LVM_ENSUREVISIBLE, WPARAM(shown), FALSE);
}

int SendDlg::SelectedCount() { return int(SendDlgItemMessage(LIST, LVM_GETSELECTEDCOUNT)); }

void SendDlg::SelectOnly(int row)
{
    // The old selection is cleared first, or the new row would only be added to it. The selection
    // mark set at the end is the anchor for a later Shift selection.
    SetState(this, -1, 0, LVIS_SELECTED);
    SetState(this, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    SendDlgItemMessage(LIST, LVM_ENSUREVISIBLE, WPARAM(row), FALSE);
    SendDlgItemMessage(LIST, LVM_SETSELECTIONMARK, 0, LPARAM(row));
}

void SendDlg::PreselectReply()
{
    // Without a sender address there is nobody to reply to, so nothing is selected.
    if (!replyPacket->hostSub.IPAddr) return;
    for (int i = 0; i < rowCount; i++) {
        const HostIdent &id = rows[i]->hostSub;
        // Address and port must both match, since several peers can share one address.
        if (id.IPAddr != replyPacket->hostSub.IPAddr || id.PortNo != replyPacket->hostSub.PortNo) continue;
        SetState(this, i, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        SendDlgItemMessage(LIST, LVM_ENSUREVISIBLE, WPARAM(i), FALSE);
        SendDlgItemMessage(LIST, LVM_SETSELECTIONMARK, 0, LPARAM(i));
        lastFound = i;
        return;
    }
}

BOOL SendDlg::SearchRow(const char *text, BOOL allColumns)
{
    if (!text || !*text || rowCount == 0) return FALSE;
    char key[MAX_NAMEBUF];
    CopyBounded(key, text, sizeof key);
    UpperLocal(key);
    for (int i = 0; i < rowCount; i++) {
        // Starts behind the last hit and wraps, so repeated searches walk through all matches.
        // With five rows and lastFound 3 the order is 4, 0, 1, 2, 3; the last hit itself is tried
        // last and is found again if it is the only one.
        int row = (i + lastFound + 1) % rowCount;
        const Host *h = rows[row];
        bool hit = ContainsUpper(DisplayName(h), key);
        if (!hit && allColumns) {
            hit = ContainsUpper(h->GroupName, key) || ContainsUpper(h->hostSub.HostName, key) ||
                ContainsUpper(h->hostSub.UserName, key);
        }
        if (!hit) continue;
        SelectOnly(row);
        lastFound = row;
        return TRUE;
    }
    return FALSE;
}

void SendDlg::SelectGroup(int)
{
    // With Ctrl held, the group is added to the current selection; otherwise every row that does
    // not match is deselected.
    bool keep = GetKeyState(VK_CONTROL) < 0;
    bool first = true;
    for (int i = 0; i < rowCount; i++) {
        const Host *h = rows[i];
        char shown[MAX_NAMEBUF];  // the menu shows groups without a cut-off end
        // The group name is shortened just as BuildGroupMenu does it, so that a long name still
        // equals the menu text. The local host is never selected as a member of its group.
        if (strcmp(CopyComplete(shown, h->GroupName, MAX_NAMEBUF), groupText) == 0 &&
            !IsSameHost(&h->hostSub, msgMng->GetLocalHost())) {
            SetState(this, i, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
            if (first) {
                SendDlgItemMessage(LIST, LVM_ENSUREVISIBLE, WPARAM(i), FALSE);
                SendDlgItemMessage(LIST, LVM_SETSELECTIONMARK, 0, LPARAM(i));
                first = false;
            }
        } else if (!keep) {
            SetState(this, i, 0, LVIS_SELECTED);
        }
    }
}

void SendDlg::OpenFindDlg()
{
    if (!findDlg) findDlg = new FindDlg(cfg, this);
    if (!findDlg->IsOpen())
        findDlg->CreateModeless();
    else
        findDlg->SetForegroundWindow();
}

// The dialog for the first selected peer; its row shows what was decided.
void SendDlg::VerifyKeyOfSelected()
{
    const int i = int(SendDlgItemMessage(LIST, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED));
    if (i < 0 || i >= rowCount) return;
    Host *host = rows[i];
    host->RefCnt++;  // the row may go while the dialog is open
    std::shared_ptr<bool> token = alive;
    FingerprintDlg dlg(cfg, host->hostSub, this);
    dlg.RunModal();
    if (*token && FindRow(host) >= 0) UpdateHostRow(host);
    if (--host->RefCnt <= 0) delete host;
}

// ---------------------------------------------------------------------------
// Menus of the list.

HMENU SendDlg::BuildPriorityMenu()
{
    HMENU menu = CreatePopupMenu();
    // Setting a priority needs selected peers, so those entries are grayed without a selection;
    // the entries after the separator stay usable.
    UINT grayed = SelectedCount() == 0 ? MF_GRAYED : 0;
    for (int n = cfg->PriorityMax; n >= 0; n--) {
        char text[200];
        int len = snprintf(text, sizeof text, "%s ", Ui("设置"));
        // Levels from 2 up get a number counted from the top: with PriorityMax 5, level 5 reads 1
        // and level 2 reads 4. Level 1 is the normal display and level 0 hides the peer.
        if (n >= 2)
            len +=
                snprintf(text + len, sizeof text - size_t(len), Ui("优先级为 %d "), cfg->PriorityMax - n + 1);
        else
            len +=
                snprintf(text + len, sizeof text - size_t(len), "%s", n == 1 ? Ui("默认显示 ") : Ui("隐藏 "));
        int online = CountOnlineAtLevel(hostList, n);
        if (n == 1)
            snprintf(text + len, sizeof text - size_t(len), Ui("(用户 %2d)"), online);
        else
            snprintf(text + len, sizeof text - size_t(len), Ui("(用户 %2d / %2d)"), online,
                     CountPriorityHosts(cfg, n * 10, 10));
        // The command number carries the priority value itself, ten times the level, on top of
        // CMD_PRIORITY_BASE.
        AppendMenu(menu, MF_STRING | grayed, CMD_PRIORITY_BASE + 10 * n, text);
    }
    AppendMenu(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenu(menu, MF_STRING | (showHidden ? MF_CHECKED : 0), CMD_SHOW_HIDDEN, Ui("显示隐藏的用户 (临时)"));
    AppendMenu(menu, MF_STRING, CMD_PRIORITY_RESET, Ui("取消所有的优先级设置"));
    return menu;
}

HMENU SendDlg::BuildGroupMenu()
{
    HMENU menu = CreatePopupMenu();
    // Entries that fit one below the other on the screen; after that many a new menu column
    // starts. A height of 1080 gives 1080 / 20 - 1 = 53.
    int perColumn = GetSystemMetrics(SM_CYSCREEN) / kMenuBarHeight - 1;
    std::vector<const char *> names;
    for (int i = 0; i < rowCount; i++) {
        const char *g = rows[i]->GroupName;
        if (!*g) continue;
        // Each group is listed once, in the order of the rows. The comparison uses the full names,
        // and the number of names so far gives the command number, so skipped rows leave no gaps.
        if (std::any_of(names.begin(), names.end(), [g](const char *n) { return strcmp(n, g) == 0; }))
            continue;
        int pos = int(names.size());
        UINT brk = perColumn > 0 && pos > 0 && pos % perColumn == 0 ? MF_MENUBREAK : 0;
        char shown[MAX_NAMEBUF];
        AppendMenu(menu, MF_STRING | brk, CMD_GROUP_BASE + pos, CopyComplete(shown, g, MAX_NAMEBUF));
        names.push_back(g);
    }
    return menu;
}

// ---------------------------------------------------------------------------
// Priorities.

void SendDlg::SetPriority(int level)
{
    int value = level * 10;
    for (int i = int(SendDlgItemMessage(LIST, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED));
         i >= 0 && i < rowCount;
         i = int(SendDlgItemMessage(LIST, LVM_GETNEXTITEM, WPARAM(i), LVNI_SELECTED))) {
        Host *h = rows[i];
        if (h->Priority == value) continue;
        // The stored priority list takes a peer when it leaves the default priority and gives it
        // up when it returns to it. The test must therefore come before the new value is assigned.
        if (h->Priority == kDefaultPriority) {
            cfg->PriorityHosts.AddHost(h);
        } else if (value == kDefaultPriority && cfg->PriorityHosts.DelHost(h) && h->RefCnt == 0) {
            delete h;  // cannot happen for a listed peer, which the online list holds
            continue;
        }
        h->Priority = value;
    }
    // Rebuilding waits until the loop is over, because the loop walks the list view's selection by
    // row number. It re-sorts the peers and drops those that are now hidden; the selection is not
    // restored.
    RebuildRows();
    cfg->Save(SAVE_HOSTINFO | SAVE_HOSTINFO_WIPE | SAVE_HOSTINFO_PRUNE);
}

void SendDlg::ResetPriorities()
{
    if (MessageBox(Ui("确定要初始化优先级设置吗?"), Ui("提示"), MB_OKCANCEL) != IDOK) return;
    // Takes the first entry until the list is empty. The break matters: if an entry could not be
    // removed, the loop would fetch it again forever. A peer is deleted only when nothing else
    // holds it; online peers live on and get the default priority below.
    while (Host *h = cfg->PriorityHosts.GetHost(0)) {
        if (!cfg->PriorityHosts.DelHost(h)) break;
        if (h->RefCnt == 0) delete h;
    }
    for (int i = 0; Host *h = hostList->GetHost(i); i++) h->Priority = kDefaultPriority;
    RebuildRows();
    cfg->Save(SAVE_HOSTINFO | SAVE_HOSTINFO_WIPE | SAVE_HOSTINFO_PRUNE);
}

// ---------------------------------------------------------------------------
// Column order and widths, list settings.

bool SendDlg::ReadColumnOrder(bool withWidths)
{
    int current[kColumns] = {};
    if (!SendDlgItemMessage(LIST, LVM_GETCOLUMNORDERARRAY, WPARAM(columnCount), Ptr(current))) {
        MessageBox(Ui("comctl32.dll 要求4.71或以上版本.\r\n 请参阅说明文件"), Ui("无法获取列序命令"), MB_OK);
        return false;
    }
    int next = 0;
    for (int i = 0; i < kColumns; i++) {
        // The order holds all kinds, hidden ones too. Hidden kinds keep their slots, and the shown
        // ones are refilled in the order now seen. With order {0, 1, 2, 3, 4, 5, 6}, kinds 0, 2
        // and 3 shown and current {2, 0, 1}, the result is {3, 1, 0, 2, 4, 5, 6}.
        if ((columnMask & (1 << order[i])) && next < columnCount) order[i] = columnKinds[current[next++]];
    }
    memcpy(cfg->SendOrder, order, sizeof order);
    if (withWidths) {
        for (int c = 0; c < columnCount; c++)
            cfg->ColumnWidth(columnKinds[c]) =
                int32_t(SendDlgItemMessage(LIST, LVM_GETCOLUMNWIDTH, WPARAM(c)));
    }
    return true;
}

void SendDlg::ListSettings()
{
    SortDlg dlg(cfg, this);
    if (dlg.RunModal() != 1) return;
    // Saves the order the user has dragged the columns into, before SetupColumns deletes them and
    // builds new ones from the configuration.
    ReadColumnOrder(false);
    cfg->Save(SAVE_WINSIZE);
    // The rows go before the columns and come back after them, since their texts depend on
    // columnKinds.
    ClearHostRows();
    SetupColumns();
    RebuildRows();
}

// ---------------------------------------------------------------------------
// The list-view subclass.

BOOL ListViewSub::EvMouseButton(UINT uMsg, UINT fwKeys, POINT pos)
{
    if (uMsg == WM_RBUTTONDOWN) {
        SelectUnderPointer(pos);
        return TRUE;  // the list view's own handling would change the selection again
    }
    if (uMsg != WM_RBUTTONUP || !parent) return FALSE;
    POINT p = pos;
    // The parent gets the release of the button in its own client coordinates, by way of the
    // screen.
    ClientToScreen(hWnd, &p);
    ScreenToClient(parent->Handle(), &p);
    // Each coordinate is cut to 16 bits, so that a negative one, such as -1 left of the parent,
    // does not spill into the other half of the parameter.
    parent->PostMessage(WM_RBUTTONUP, fwKeys, MAKELPARAM(unsigned(p.x) & 0xffff, unsigned(p.y) & 0xffff));
    return TRUE;
}

// The menu acts on the row under the pointer: it becomes the only selected
// row, unless it is one of the selected rows already.
void ListViewSub::SelectUnderPointer(POINT pos)
{
    LVHITTESTINFO hit{};
    hit.pt = pos;
    int row = int(SendMessage(LVM_HITTEST, 0, Ptr(&hit)));
    // A click beside the rows leaves the selection as it is.
    if (row < 0 || SendMessage(LVM_GETITEMSTATE, WPARAM(row), LVIS_SELECTED)) return;
    LVITEM it{};
    it.stateMask = LVIS_SELECTED;
    SendMessage(LVM_SETITEMSTATE, WPARAM(-1), Ptr(&it));
    it.state = it.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessage(LVM_SETITEMSTATE, WPARAM(row), Ptr(&it));
    SendMessage(LVM_SETSELECTIONMARK, 0, LPARAM(row));
}

BOOL ListViewSub::EvFocus(UINT uMsg, HWND)
{
    if (uMsg == WM_KILLFOCUS) {
        // The row's focus flag is taken away while the list is not focused, and its number is kept
        // in focusRow for the return.
        int f = int(SendMessage(LVM_GETNEXTITEM, WPARAM(-1), LVNI_FOCUSED));
        if (f >= 0) {
            LVITEM it{};
            it.stateMask = LVIS_FOCUSED;
            SendMessage(LVM_SETITEMSTATE, WPARAM(f), Ptr(&it));
            focusRow = f;
        }
        return TRUE;  // not passed on
    }
    // Gives the focus back to the remembered row if no row has it. If that row was deleted or the
    // number no longer fits, row 0 takes over; an empty list gets none.
    if (uMsg == WM_SETFOCUS && SendMessage(LVM_GETNEXTITEM, WPARAM(-1), LVNI_FOCUSED) < 0) {
        int count = int(SendMessage(LVM_GETITEMCOUNT));
        if (count > 0) {
            int row = focusRow >= 0 && focusRow < count ? focusRow : 0;
            LVITEM it{};
            it.state = it.stateMask = LVIS_FOCUSED;
            SendMessage(LVM_SETITEMSTATE, WPARAM(row), Ptr(&it));
            SendMessage(LVM_SETSELECTIONMARK, 0, LPARAM(row));
        }
    }
    return FALSE;
}

BOOL ListViewSub::EvUserMessage(UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    switch (uMsg) {
    case LVM_INSERTITEM: {
        auto *item = reinterpret_cast<const LVITEM *>(intptr_t(lParam));
        int count = int(DefaultHandler(LVM_GETITEMCOUNT, 0, 0));
        // Keeps focusRow on the same peer when a row is inserted at or above it: with focusRow 4,
        // an insertion at 2 makes it 5. The index is clamped because a position past the end means
        // appending.
        if (item && focusRow >= 0 && std::clamp(item->iItem, 0, count) <= focusRow) focusRow++;
        break;
    }
    case LVM_DELETEITEM: {
        int i = int(int32_t(wParam));
        // An index outside the list deletes nothing, so focusRow must not move either. This runs
        // before the list view acts, so the count still includes the row to be deleted.
        if (i < 0 || i >= int(DefaultHandler(LVM_GETITEMCOUNT, 0, 0))) break;
        if (i == focusRow)
            focusRow = -1;
        else if (i < focusRow)
            focusRow--;
        break;
    }
    case LVM_DELETEALLITEMS: focusRow = -1; break;
    default: break;
    }
    return FALSE;  // the list view itself does the work
}
