// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/transferdlg.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QFileDialog>
#include <QGridLayout>
#include <QLineEdit>
#include <QPointer>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "config/cfg.h"
#include "framework/listview.h"
#include "platform/codepage.h"
#include "platform/fsys.h"
#include "desktop/modal.h"
#include "desktop/msgbox.h"
#include "dialogs/savechooser.h"

namespace {

// Provides the windows for handling file transfers: the list of files to attach, the monitor of
// offered shares, and the save dialog for received entries. The two list windows store no cell
// text in their rows; the list view asks for it through EvNotify, which reads the share data at
// that moment. The attachment list ties a row to a file by its index, the monitor by the share's
// packet number. The save dialog works differently: RunModal shows a Qt file chooser with a small
// control strip embedded in it, and repeats until a target is accepted or the user gives up.
const DlgItem kAttachItems[] = {
    {IDC_ATTACH_LIST, CTL_LISTVIEW, "", {5, 5, 250, 115}, LVS_REPORT | LVS_SHOWSELALWAYS | WS_TABSTOP},
    {IDC_ADD_FILE, CTL_BUTTON, "添加文件", {5, 127, 55, 15}, WS_TABSTOP},
    {IDC_ADD_FOLDER, CTL_BUTTON, "添加文件夹", {64, 127, 55, 15}, WS_TABSTOP},
    {IDC_DELETE_ROWS, CTL_BUTTON, "删除", {123, 127, 55, 15}, WS_TABSTOP},
    {IDOK, CTL_DEFBUTTON, "关闭", {200, 127, 55, 15}, WS_TABSTOP},
};
const DlgTemplate kAttachDlg = {
    ATTACHLIST_DIALOG, "准备传送的文件列表",        9, "宋体", {0, 0, 260, 148}, WS_CAPTION | WS_SYSMENU,
    kAttachItems,      int(std::size(kAttachItems))};
DlgTemplateRegistration g_attachReg(&kAttachDlg);

const DlgItem kMonitorItems[] = {
    {IDC_MONITOR_LIST, CTL_LISTVIEW, "", {5, 5, 310, 110}, LVS_REPORT | LVS_SHOWSELALWAYS | WS_TABSTOP},
    {IDC_REFUSE_CHANGED, CTL_CHECKBOX, "若目标文件已经改变, 则不允许传送", {5, 120, 190, 12}, WS_TABSTOP},
    {IDC_DELETE_ROWS, CTL_BUTTON, "删除", {200, 133, 55, 15}, WS_TABSTOP},
    {IDOK, CTL_DEFBUTTON, "关闭", {260, 133, 55, 15}, WS_TABSTOP},
};
const DlgTemplate kMonitorDlg = {MONITOR_DIALOG,
                                 "文件传送监视器",
                                 9,
                                 "宋体",
                                 {0, 0, 320, 154},
                                 WS_CAPTION | WS_SYSMENU,
                                 kMonitorItems,
                                 int(std::size(kMonitorItems))};
DlgTemplateRegistration g_monitorReg(&kMonitorDlg);

// The save dialog's additions; EvCreate places them in pixels.
const char *const kSaveHookName = "SAVEFILEHOOK";
const DlgItem kSaveHookItems[] = {
    {IDC_SAVE_INFO, CTL_STATIC, "", {10, 0, 300, 10}, SS_NOPREFIX},
    {IDC_SAVE_PREV, CTL_BUTTON, "前一个", {10, 10, 50, 20}, WS_TABSTOP},
    {IDC_SAVE_NEXT, CTL_BUTTON, "后一个", {70, 10, 50, 20}, WS_TABSTOP},
    {IDC_SAVE_ALL, CTL_CHECKBOX, "全部", {130, 10, 100, 20}, WS_TABSTOP},
};
// This template is found by its name rather than by a number; SaveFileDlg passes the same
// kSaveHookName to its base class. The height of 0 is replaced in EvCreate.
const DlgTemplate kSaveHookDlg = {
    0, "", 9, "宋体", {0, 0, 320, 0}, 0, kSaveHookItems, int(std::size(kSaveHookItems)), kSaveHookName};
DlgTemplateRegistration g_saveHookReg(&kSaveHookDlg);

struct Column {
    const char *title;  // UTF-8
    int width;
    int fmt;
};

// The array index serves as both column position and subitem number, so the order of each column
// table must match the column switch that supplies the texts.
void InsertColumns(TWin *dlg, int listId, const Column *cols, int count)
{
    for (int i = 0; i < count; i++) {
        LVCOLUMN col{LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM,
                     cols[i].fmt,
                     cols[i].width,
                     const_cast<char *>(Ui(cols[i].title)),
                     0,
                     i,
                     0,
                     0};
        dlg->SendDlgItemMessage(listId, LVM_INSERTCOLUMN, WPARAM(i), LPARAM(intptr_t(&col)));
    }
}

// LPSTR_TEXTCALLBACK makes the list view ask for the text when it needs it, so a changed share
// shows up without the row being rewritten. param is what RowParam later returns.
void InsertCallbackRow(TWin *dlg, int listId, int row, LPARAM param)
{
    LVITEM item{};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = row;
    item.pszText = LPSTR_TEXTCALLBACK;
    item.lParam = param;
    dlg->SendDlgItemMessage(listId, LVM_INSERTITEM, 0, LPARAM(intptr_t(&item)));
}

bool RowSelected(TWin *dlg, int listId, int row)
{
    return dlg->SendDlgItemMessage(listId, LVM_GETITEMSTATE, WPARAM(row), LVIS_SELECTED) & LVIS_SELECTED;
}

LPARAM RowParam(TWin *dlg, int listId, int row)
{
    // The zeroed item makes the result 0 if the list view does not fill it in.
    LVITEM item{};
    item.mask = LVIF_PARAM;
    item.iItem = row;
    dlg->SendDlgItemMessage(listId, LVM_GETITEM, 0, LPARAM(intptr_t(&item)));
    return item.lParam;
}

int RowCount(TWin *dlg, int listId) { return int(dlg->SendDlgItemMessage(listId, LVM_GETITEMCOUNT)); }

void CenterOnFullScreen(TWin *dlg)
{
    RECT rc;
    if (!dlg->GetWindowRect(&rc)) return;
    int w = rc.right - rc.left, h = rc.bottom - rc.top;
    // A window wider than the screen area would get a negative start, so it is held at 0; one of
    // 400 in 1024 starts at 312.
    int x = std::max(0, (GetSystemMetrics(SM_CXFULLSCREEN) - w) / 2);
    int y = std::max(0, (GetSystemMetrics(SM_CYFULLSCREEN) - h) / 2);
    dlg->MoveWindow(x, y, w, h, FALSE);
}

// Takes the display text of a cell: the list view reads it from cellBuf.
BOOL SupplyCell(NMHDR *hdr, const char *text, char *buf, int size)
{
    auto *di = reinterpret_cast<NMLVDISPINFO *>(hdr);
    CopyBounded(buf, text, size);
    // The item must point to buf, not text: the caller's text may be a local that is gone by the
    // time the list view reads it. The buffer therefore has to outlive the notification.
    di->item.pszText = buf;
    return TRUE;
}

// The file pickers of the attachment list. The shared picker unit is not
// there yet, so this is the platform dialog itself: folder mode picks one
// folder, else one or several existing files. startDir (code page) is
// where it opens and receives the folder of the choice. False on Cancel.
bool PickPaths(HWND owner, const char *title, bool folder, char *startDir, std::vector<std::string> *paths)
{
    // On the heap: the owner, and the dialog with it, may go while it is open.
    QPointer<QWidget> ownerAlive(owner);
    QPointer<QFileDialog> dlg = new QFileDialog(owner, UiQ(title), QtFromLocal(startDir));
    dlg->setOption(QFileDialog::DontUseNativeDialog);
    dlg->setFileMode(folder ? QFileDialog::Directory : QFileDialog::ExistingFiles);
    if (folder)
        dlg->setOption(QFileDialog::ShowDirsOnly);
    else
        dlg->setNameFilter(UiQ("所有文件(*)"));
    // The order of the tests matters. ExecModal runs an event loop in which owner and dialog can
    // be deleted, so both guarded pointers are checked before the dialog is asked for its files. A
    // call without an owner skips the owner test.
    bool accepted = ExecModal(dlg) == QDialog::Accepted && dlg && (!owner || ownerAlive) &&
        !dlg->selectedFiles().isEmpty();
    if (accepted) {
        for (const QString &f : dlg->selectedFiles()) paths->push_back(ToLocal(f.toStdString()));
        // In folder mode the picked folder itself is remembered, so the next call opens inside it;
        // for files it is the folder that holds them. startDir must have room for MAX_PATH_U
        // bytes.
        std::string dir = folder ? paths->front() : ToLocal(dlg->directory().absolutePath().toStdString());
        CopyBounded(startDir, dir.c_str(), MAX_PATH_U);
    }
    // If the owner took the dialog with it, the guarded pointer is null and this delete does
    // nothing.
    delete dlg.data();
    return accepted;
}

bool PathExists(const char *path)
{
    FileStat st;
    return GetFileStat(path, &st);
}

}  // namespace

// ---------------------------------------------------------------------------
// AttachListDlg

AttachListDlg::AttachListDlg(TWin *parent, ShareMng *shareMng, ShareInfo *share, Cfg *cfg)
    : TDlg(ATTACHLIST_DIALOG, parent), shareMng(shareMng), share(share), cfg(cfg)
{}

AttachListDlg::~AttachListDlg()
{
    if (hWnd) SendDlgItemMessage(IDC_ATTACH_LIST, LVM_DELETEALLITEMS);
}

BOOL AttachListDlg::EvCreate(LPARAM)
{
    DWORD styles = 0;
    // The list takes over the look of the send window's host list. With no parent or no such list
    // the extended styles stay 0.
    if (parent)
        if (ListView *hosts = ListViewOf(parent->GetDlgItem(IDC_SEND_HOSTLIST)))
            styles = hosts->GetExtendedStyle();
    SendDlgItemMessage(IDC_ATTACH_LIST, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                       styles & ~DWORD(LVS_EX_HEADERDRAGDROP));
    static const Column cols[] = {
        {"文件名", 120, LVCFMT_LEFT}, {"大小", 70, LVCFMT_RIGHT}, {"位置", 180, LVCFMT_LEFT}};
    InsertColumns(this, IDC_ATTACH_LIST, cols, 3);
    AddRows(0);
    DragAcceptFiles(hWnd, TRUE);
    CenterOnFullScreen(this);
    Show(SW_SHOWDEFAULT);
    ::SetFocus(GetDlgItem(IDC_ATTACH_LIST));
    return FALSE;
}

// from is the file count before an addition, so only new files get a row: with 3 before and 5 now,
// rows 3 and 4 are inserted. Rows and share->files must stay in the same order.
void AttachListDlg::AddRows(int from)
{
    for (int i = std::max(0, from); i < share->FileCnt(); i++) InsertCallbackRow(this, IDC_ATTACH_LIST, i, i);
}

BOOL AttachListDlg::EvNotify(UINT idCtrl, NMHDR *hdr)
{
    if (idCtrl != IDC_ATTACH_LIST || hdr->code != LVN_GETDISPINFOA) return FALSE;
    auto *di = reinterpret_cast<NMLVDISPINFO *>(hdr);
    // The file is looked up by row position, not by the row's stored parameter, which goes stale
    // once an earlier row is deleted.
    const FileInfo *file = share->files.At(di->item.iItem);
    if (!file) return SupplyCell(hdr, "", cellBuf, sizeof cellBuf);
    char text[MAX_PATH_U];
    switch (di->item.iSubItem) {
    case 0: PathDisplayName(file->path.c_str(), text); break;
    case 1:
        if (file->IsFolder())
            CopyBounded(text, Ui("(文件夹)"), sizeof text);
        else
            SizeText(text, int64_t(file->size), 1);
        break;
    default: DirectoryPart(file->path.c_str(), text); break;
    }
    return SupplyCell(hdr, text, cellBuf, sizeof cellBuf);
}

BOOL AttachListDlg::EvDropFiles(HDROP drop)
{
    // The count is taken before the parent handles the drop, so AddRows shows just what that call
    // attached to the share. Without a parent no file is attached here and no row is added.
    int before = share->FileCnt();
    if (parent) parent->EvDropFiles(drop);
    DragFinish(drop);  // a second finish by the send window does no harm
    AddRows(before);
    return TRUE;
}

BOOL AttachListDlg::EvCommand(WORD, WORD id, LPARAM)
{
    switch (id) {
    // Additions and deletions have already changed the share, so cancel differs from OK only in
    // the result and takes nothing back.
    case IDOK: EndDialog(TRUE); break;
    case IDCANCEL: EndDialog(FALSE); break;
    case IDC_DELETE_ROWS: DeleteSelected(); break;
    case IDC_ADD_FILE: AddFiles(); break;
    case IDC_ADD_FOLDER: AddFolder(); break;
    default: break;
    }
    return TRUE;
}

// From the bottom up, so the indices of the rows still to visit stay valid.
void AttachListDlg::DeleteSelected()
{
    for (int row = RowCount(this, IDC_ATTACH_LIST) - 1; row >= 0; row--) {
        if (!RowSelected(this, IDC_ATTACH_LIST, row)) continue;
        SendDlgItemMessage(IDC_ATTACH_LIST, LVM_DELETEITEM, WPARAM(row));
        // The row number is also the file's index, so row and file have to be removed as a pair.
        shareMng->DetachFile(share, row);
    }
}

void AttachListDlg::AddFiles()
{
    std::vector<std::string> paths;
    if (!PickPaths(hWnd, "添加文件", false, cfg->lastOpen, &paths)) return;
    // PickPaths has written the new start folder into lastOpen; it is saved even if none of the
    // files can be attached.
    cfg->Save(SAVE_GENERAL);
    int before = share->FileCnt();
    for (const std::string &p : paths)
        if (p.size() < size_t(MAX_PATH_U)) shareMng->AttachPath(share, p.c_str(), hWnd);
    AddRows(before);
}

void AttachListDlg::AddFolder()
{
    std::vector<std::string> paths;
    if (!PickPaths(hWnd, "选择准备传送的文件夹", true, cfg->lastOpen, &paths)) return;
    int before = share->FileCnt();
    // front() is valid because PickPaths returns true only with at least one path. If the folder
    // is not attached, the new start folder stays in memory but is not saved here.
    if (!shareMng->AttachPath(share, paths.front().c_str(), hWnd)) return;
    AddRows(before);
    cfg->Save(SAVE_GENERAL);
}

// ---------------------------------------------------------------------------
// TransferMonitorDlg

TransferMonitorDlg::TransferMonitorDlg(ShareMng *shareMng, Cfg *cfg, TWin *parent)
    : TDlg(MONITOR_DIALOG, parent), shareMng(shareMng), cfg(cfg)
{
    // The registration lasts as long as the object, not the window, which is why Refresh has to
    // cope with a missing window.
    shareMng->RegisterMonitor(this);
}

TransferMonitorDlg::~TransferMonitorDlg()
{
    // Unregistering comes first, so that the share manager no longer holds this object while its
    // window is taken down.
    shareMng->RegisterMonitor(nullptr);
    if (hWnd) {
        SendDlgItemMessage(IDC_MONITOR_LIST, LVM_DELETEALLITEMS);
        TDlg::Destroy();
    }
}

BOOL TransferMonitorDlg::EvCreate(LPARAM)
{
    DWORD styles = DWORD(SendDlgItemMessage(IDC_MONITOR_LIST, LVM_GETEXTENDEDLISTVIEWSTYLE));
    // The styles already set are kept and only added to; grid lines follow the user's setting.
    styles |= LVS_EX_FULLROWSELECT;
    if (cfg->GlidLine) styles |= LVS_EX_GRIDLINES;
    SendDlgItemMessage(IDC_MONITOR_LIST, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, styles);
    static const Column cols[] = {{"No.", 30, LVCFMT_RIGHT},
                                  {"文件", 110, LVCFMT_LEFT},
                                  {"大小", 70, LVCFMT_RIGHT},
                                  {"总数/完成/传送", 100, LVCFMT_RIGHT},
                                  {"用户", 100, LVCFMT_LEFT}};
    InsertColumns(this, IDC_MONITOR_LIST, cols, 5);
    Fill();
    CheckDlgButton(IDC_REFUSE_CHANGED, (cfg->FileTransOpt & 1) ? BST_CHECKED : BST_UNCHECKED);
    // The first opening centres the window; later ones put it back at the position and size held
    // in rect.
    if (placed) {
        MoveWindow(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, FALSE);
    } else {
        CenterOnFullScreen(this);
        placed = true;
    }
    Show(SW_SHOWDEFAULT);
    ::SetFocus(GetDlgItem(IDC_MONITOR_LIST));
    return FALSE;
}

bool TransferMonitorDlg::Refresh()
{
    if (!hWnd) return false;
    Fill();
    return true;
}

void TransferMonitorDlg::Fill()
{
    // The list is rebuilt from nothing on every refresh, so a selection is lost. Shares without
    // receivers are left out, and row advances only for those shown. Each row carries the packet
    // number instead of a pointer, since a share can be dropped while its row still exists.
    SendDlgItemMessage(IDC_MONITOR_LIST, LVM_DELETEALLITEMS);
    int row = 0;
    for (ShareInfo *s = shareMng->TopShare(); s; s = shareMng->NextShare(s))
        if (s->ReceiverCnt() > 0) InsertCallbackRow(this, IDC_MONITOR_LIST, row++, s->packetNo);
}

BOOL TransferMonitorDlg::EvNotify(UINT idCtrl, NMHDR *hdr)
{
    if (idCtrl != IDC_MONITOR_LIST || hdr->code != LVN_GETDISPINFOA) return FALSE;
    auto *di = reinterpret_cast<NMLVDISPINFO *>(hdr);
    const char *text = CellText(di->item.iItem, di->item.iSubItem, int32_t(di->item.lParam));
    return SupplyCell(hdr, text, cellBuf, sizeof cellBuf);
}

// The result points into cellText, which the next call overwrites; EvNotify copies it at once. A
// share that is gone by now gives an empty cell.
const char *TransferMonitorDlg::CellText(int row, int column, int32_t packetNo)
{
    std::string &text = cellText;
    text.clear();
    ShareInfo *share = shareMng->FindShare(packetNo);
    if (!share) return "";
    ShareCounts c = shareMng->CountShares(share);
    char buf[MAX_PATH_U + 64];
    switch (column) {
    case 0: text = std::to_string(row); break;
    case 1:
        // The loop stops once the text is long enough; the last name may overshoot, and the cut at
        // the end of the method takes care of that.
        for (int f = 0; f < share->FileCnt() && text.size() < size_t(MAX_PATH_U); f++) {
            PathDisplayName(share->files.At(f)->path.c_str(), buf);
            text += buf;
            text += ' ';
        }
        break;
    case 2:
        SizeText(buf, int64_t(c.Size()), 1);
        text = buf;
        // Folders are counted after the size: two of them append "/2" and the word for folder.
        if (c.folderCnt > 0) {
            snprintf(buf, sizeof buf, Ui("/%d文件夹"), int(c.folderCnt));
            text += buf;
        }
        break;
    case 3:
        // The numbers follow the column title: total, done, in transfer. Six entries with four
        // done and one running read "6 / 4/ 1".
        snprintf(buf, sizeof buf, "%d / %d/ %d", int(c.cellCnt), int(c.doneCnt), int(c.busyCnt));
        text = buf;
        break;
    default:
        for (const Host *h : share->receivers) {
            if (text.size() >= size_t(MAX_PATH_U)) break;
            // The login name stands in for an empty nickname. Both names are cut, so one receiver
            // takes at most 27 bytes: 14 and 10 for the names, 3 for brackets and space.
            const char *name = h->NickName[0] ? h->NickName : h->hostSub.UserName;
            snprintf(buf, sizeof buf, "%.14s(%.10s) ", name, h->hostSub.HostName);
            text += buf;
        }
        break;
    }
    if (text.size() > size_t(MAX_PATH_U - 1)) text.resize(MAX_PATH_U - 1);
    return text.c_str();
}

BOOL TransferMonitorDlg::EvCommand(WORD notifyCode, WORD id, LPARAM hwndCtl)
{
    switch (id) {
    case IDOK:
    case IDCANCEL: return TDlg::EvCommand(notifyCode, id, hwndCtl);
    case IDC_DELETE_ROWS: DeleteSelected(); break;
    case IDC_REFUSE_CHANGED:
        // The option takes effect and is saved with the click, not when the window closes.
        cfg->FileTransOpt = IsDlgButtonChecked(IDC_REFUSE_CHANGED) ? 1 : 0;
        cfg->Save(SAVE_GENERAL);
        break;
    default: break;
    }
    return TRUE;
}

// A share with a running transfer stays; its row returns with the refill.
void TransferMonitorDlg::DeleteSelected()
{
    // Packet numbers are collected rather than share pointers, and each is looked up again below,
    // so a share that has vanished in the meantime is simply passed over.
    std::vector<int32_t> picked;
    for (int row = RowCount(this, IDC_MONITOR_LIST) - 1; row >= 0; row--) {
        if (!RowSelected(this, IDC_MONITOR_LIST, row)) continue;
        picked.push_back(int32_t(RowParam(this, IDC_MONITOR_LIST, row)));
        SendDlgItemMessage(IDC_MONITOR_LIST, LVM_DELETEITEM, WPARAM(row));
    }
    // Dropping refreshes this list, so the rows are read out first.
    for (int32_t no : picked) {
        ShareInfo *share = shareMng->FindShare(no);
        if (share && shareMng->CountShares(share).busyCnt == 0) shareMng->DropShare(share);
    }
    Fill();
}

// ---------------------------------------------------------------------------
// SaveFileDlg

SaveFileDlg::SaveFileDlg(TWin *parent, FileList *files, Cfg *cfg)
    : TDlg(kSaveHookName, parent), files(files), cfg(cfg)
{
    // Choices left from an earlier run are cleared, so after a cancelled first dialog no entry
    // counts as chosen.
    for (int i = 0; i < files->Count(); i++) files->At(i)->chosen = false;
}

// This object is only a strip inside the platform dialog, which ends itself; RunModal takes the
// answer from there.
int SaveFileDlg::EndDialog(int) { return TRUE; }

QFileDialog *SaveFileDlg::PlatformDialog() const { return platformDlg; }

// Out of the going window first, or its widget would take the platform
// dialog (a local of RunModal) with it.
void SaveFileDlg::Abandon()
{
    // The flag is set even when no platform dialog is open. RunModal may then be waiting in a
    // message box, and it checks the flag after each one.
    abandoned = true;
    if (!platformDlg) return;
    // The window flags are passed along because setParent without them would reset them.
    platformDlg->setParent(nullptr, platformDlg->windowFlags());
    platformDlg->reject();
}

// lastSave climbs to the nearest folder that exists (at most five steps).
void SaveFileDlg::FindExistingSaveDir()
{
    // With only /a existing, /a/b/c becomes /a/b and then /a. The climb also ends when there is no
    // parent part or it equals the path itself, as at the root.
    for (int i = 0; i < 5 && cfg->lastSave[0] && !PathExists(cfg->lastSave); i++) {
        char up[MAX_PATH_U];
        if (!DirectoryPart(cfg->lastSave, up) || strcmp(up, cfg->lastSave) == 0) break;
        CopyBounded(cfg->lastSave, up, MAX_PATH_U);
    }
}

int SaveFileDlg::RunModal()
{
    modal = TRUE;
    FindExistingSaveDir();
    const FileInfo *first = files->At(current);
    // An empty list ends here, before any window is made.
    if (!first) return FALSE;

    // Each pass builds a new chooser. A refused place or a declined overwrite starts another pass,
    // which opens in the current lastSave; cancelling or Abandon leaves with FALSE.
    for (;;) {
        SaveChooser dlg(parent ? parent->Handle() : nullptr, UiQ("保存文件"));
        dlg.setOption(QFileDialog::DontResolveSymlinks);
        dlg.setOption(QFileDialog::DontConfirmOverwrite);  // asked below, for every entry
        dlg.setAcceptMode(QFileDialog::AcceptSave);
        dlg.setFileMode(QFileDialog::AnyFile);
        dlg.setNameFilter(UiQ("所有文件(*)"));
        if (cfg->lastSave[0]) dlg.setDirectory(QtFromLocal(cfg->lastSave));
        dlg.SetName(QtFromLocal(files->At(current)->Name()));
        // This must be set before CreateModeless, because EvCreate does nothing without a platform
        // dialog to embed into.
        platformDlg = &dlg;
        CreateModeless();  // the hook: binds this object, EvCreate embeds it
        // Set again so that the flag is TRUE during the run whatever CreateModeless left in it.
        modal = TRUE;
        int answer = ExecModal(&dlg);
        // The strip is now a child of dlg and would be deleted with it, leaving hWnd dangling. It
        // is destroyed while dlg still lives, and the binding is cleared so that the next pass can
        // create it afresh.
        if (hWnd) ::DestroyWindow(hWnd);
        UnregisterWindow(this);
        hWnd = nullptr;
        platformDlg = nullptr;
        // Abandon is checked first: once the owner is going, no answer of the chooser counts.
        if (abandoned || answer != QDialog::Accepted || dlg.ChosenPath().isEmpty()) {
            modal = FALSE;
            return FALSE;
        }
        if (!SaveTargetAccepted(dlg.ChosenPath(), dlg.ChosenFolder())) {
            if (abandoned) {
                modal = FALSE;
                return FALSE;
            }
            continue;
        }
        std::string chosen = ToLocal(dlg.ChosenPath().toStdString());
        FileInfo *entry = files->At(current);
        char name[MAX_PATH_U];
        // The chosen path is split: its folder goes to lastSave for all entries, its name only to
        // the current one. ConfirmOverwrite joins the two again, so both must be set before it is
        // called.
        DirectoryPart(chosen.c_str(), cfg->lastSave);
        PathDisplayName(chosen.c_str(), name);
        entry->path = name;
        entry->chosen = true;
        bool confirmed = ConfirmOverwrite();
        // ConfirmOverwrite also returns true when abandoned, so the flag has to be tested before
        // its result is used.
        if (abandoned) {
            modal = FALSE;
            return FALSE;
        }
        if (confirmed) break;
    }
    // The new folder is written to the settings only once the whole choice stands.
    cfg->Save(SAVE_GENERAL);
    modal = FALSE;
    return TRUE;
}

// Only a place inside the folder the user chose is taken (and remembered as
// lastSave); anything else is explained and the dialog shown again.
bool SaveFileDlg::SaveTargetAccepted(const QString &path, const QString &folder)
{
    if (LiesInside(path, folder)) return true;
    std::string text = Ui("不能保存到所选文件夹以外!\r\n") + ToLocal(path.toStdString());
    // Inside by its letters but its folder is missing ("~/x" names a folder
    // "~" here): say that instead.
    const QString within = QFileInfo(path).absolutePath();
    // The closing slash keeps a neighbour from matching: /home/ab begins with /home/a but not with
    // /home/a/.
    const QString root = QDir::cleanPath(folder) + QLatin1Char('/');
    // With /home/u shown and "~/x" typed, the parent is /home/u/~. If that is no folder, the
    // message names it as missing instead of calling the target outside.
    if (!QFileInfo(within).isDir() && QDir::cleanPath(path).startsWith(root))
        text = Ui("文件夹不存在!\r\n") + ToLocal(within.toStdString());
    MessageBoxLocal(parent ? parent->Handle() : nullptr, text.c_str(), Ui("提示"),
                    MB_OK | MB_ICONEXCLAMATION);
    return false;
}

// The first chosen entry whose target exists asks once; Cancel unchooses all.
bool SaveFileDlg::ConfirmOverwrite()
{
    for (int i = 0; i < files->Count(); i++) {
        const FileInfo *f = files->At(i);
        char target[MAX_PATH_U];
        if (!f->chosen) continue;
        JoinPath(target, cfg->lastSave, f->Name());
        if (!PathExists(target)) continue;
        std::string text = Ui("文件已经存在!\r\n是否覆盖?"), caption = Ui("提示");
        HWND owner = parent ? parent->Handle() : nullptr;
        int answer = MessageBoxLocal(owner, text.c_str(), caption.c_str(), MB_OKCANCEL | MB_ICONEXCLAMATION);
        // One OK covers all entries, including later ones whose targets exist too.
        if (abandoned || answer == IDOK) return true;
        // All marks are cleared, so the next pass starts with nothing chosen until the user
        // accepts again or ticks the box for all.
        for (int j = 0; j < files->Count(); j++) files->At(j)->chosen = false;
        return false;
    }
    return true;
}

void SaveFileDlg::EmbedIn(QFileDialog *dlg)
{
    // These object names belong to Qt's own widget dialog, so each lookup may find nothing and is
    // tested. The type row is hidden because the only filter is "all files".
    if (auto *w = dlg->findChild<QWidget *>("fileTypeLabel")) w->hide();
    if (auto *w = dlg->findChild<QWidget *>("fileTypeCombo")) w->hide();
    // Qt::Widget turns the window into a plain child of the dialog. Changing the parent hides a
    // widget, which is why it is shown again at the end.
    hWnd->setParent(dlg, Qt::Widget);
    if (auto *grid = qobject_cast<QGridLayout *>(dlg->layout()))
        grid->addWidget(hWnd, grid->rowCount(), 0, 1, grid->columnCount());
    else if (dlg->layout())
        dlg->layout()->addWidget(hWnd);
    hWnd->show();
}

BOOL SaveFileDlg::EvCreate(LPARAM)
{
    if (!platformDlg) return FALSE;
    EmbedIn(platformDlg);
    // A button's size in dialog units is converted to pixels once, and the whole layout is built
    // from the resulting w and h.
    RECT unit{0, 0, 50, 20};
    if (!MapDialogRect(hWnd, &unit)) return FALSE;
    int w = unit.right - unit.left, h = unit.bottom - unit.top;
    SetWindowLong(GWL_STYLE, GetWindowLong(GWL_STYLE) | LONG(WS_CLIPSIBLINGS));
    // Two rows of height h plus half a row of space: h of 32 gives 80.
    hWnd->setFixedHeight(h * 5 / 2);
    // The info line spans the dialog less 40 pixels, but at least 4w + 60, the right edge of the
    // check box. With w of 80, a 600 wide dialog gives 560 and a 300 wide one 380.
    int span = std::max(platformDlg->width(), 4 * w + 100) - 40;
    ::MoveWindow(GetDlgItem(IDC_SAVE_INFO), 20, 0, span, h, FALSE);
    ::MoveWindow(GetDlgItem(IDC_SAVE_PREV), 20, h, w, h, FALSE);
    ::MoveWindow(GetDlgItem(IDC_SAVE_NEXT), w + 40, h, w, h, FALSE);
    ::MoveWindow(GetDlgItem(IDC_SAVE_ALL), 2 * w + 60, h, 2 * w, h, FALSE);
    for (int id : {IDC_SAVE_INFO, IDC_SAVE_PREV, IDC_SAVE_NEXT, IDC_SAVE_ALL})
        if (HWND ctl = GetDlgItem(id)) ctl->setFont(platformDlg->font());
    EnableDlgItem(IDC_SAVE_PREV, files->Count() > 1);
    EnableDlgItem(IDC_SAVE_NEXT, files->Count() > 1);
    UpdateSaveTexts();
    return FALSE;
}

void SaveFileDlg::UpdateSaveTexts()
{
    const FileInfo *f = files->At(current);
    if (!f || !platformDlg) return;
    // This also resets what the chooser regards as the proposed name. A name typed for another
    // entry but not yet accepted is replaced.
    platformDlg->SetName(QtFromLocal(f->Name()));
    char size[64];
    if (f->IsFolder())
        CopyBounded(size, Ui("文件夹 (不能覆盖)"), sizeof size);
    else
        SizeText(size, int64_t(f->size), 0);
    char text[MAX_PATH_U + 200];
    snprintf(text, sizeof text, Ui("No.: %d / %d  文件名: \"%s\"  大小: %s"), current + 1, files->Count(),
             f->Name(), size);
    SetDlgItemText(IDC_SAVE_INFO, text);

    // The sum covers every entry, chosen or not, since it labels the box that takes them all.
    uint64_t total = 0;
    for (int i = 0; i < files->Count(); i++) total += files->At(i)->size;
    char all[64];
    SizeText(all, int64_t(total), 0);
    snprintf(text, sizeof text, Ui("全部 (%s / %d 个文件)"), all, files->Count());
    SetDlgItemText(IDC_SAVE_ALL, text);
}

BOOL SaveFileDlg::EvCommand(WORD, WORD id, LPARAM)
{
    switch (id) {
    case IDC_SAVE_PREV:
        // Stepping stops at the ends instead of wrapping round. The texts are renewed even then,
        // which puts the entry's own name back into the field.
        if (current > 0) current--;
        UpdateSaveTexts();
        return TRUE;
    case IDC_SAVE_NEXT:
        if (current < files->Count() - 1) current++;
        UpdateSaveTexts();
        return TRUE;
    case IDC_SAVE_ALL: {
        // The box has toggled itself; every entry takes its new state.
        bool all = IsDlgButtonChecked(IDC_SAVE_ALL) == BST_CHECKED;
        // Clearing the box unchooses every entry, but RunModal still marks the current one when
        // the user saves.
        for (int i = 0; i < files->Count(); i++) files->At(i)->chosen = all;
        // The chooser has to know as well: with all entries chosen, a proposed name that is an
        // existing folder is accepted instead of being entered.
        if (platformDlg) platformDlg->SetSaveAll(all);
        return TRUE;
    }
    default: return FALSE;
    }
}
