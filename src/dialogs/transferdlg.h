// SPDX-License-Identifier: GPL-3.0-or-later
// The dialogs around attachments: the list of files a message being written
// will offer (159), the monitor of everything offered (161) and the save
// dialog in which a receiver picks where its entries go (the platform's save
// dialog with an information line and three controls added).
#pragma once
#include <string>
#include <vector>

#include "platform/utils.h"
#include "framework/tdlg.h"
#include "transfer/share.h"

class Cfg;
class QFileDialog;
class SaveChooser;
class QString;

enum : int {
    ATTACHLIST_DIALOG = 159,
    MONITOR_DIALOG = 161,
    // Dialog 159.
    IDC_ADD_FILE = 1158,
    IDC_ADD_FOLDER = 1163,
    IDC_DELETE_ROWS = 1024,  // also in 161
    IDC_ATTACH_LIST = 1161,
    // Dialog 161.
    IDC_REFUSE_CHANGED = 1165,
    IDC_MONITOR_LIST = 1166,
    // Added to the save dialog.
    IDC_SAVE_PREV = 2000,
    IDC_SAVE_NEXT = 2001,
    IDC_SAVE_ALL = 2002,
    IDC_SAVE_INFO = 2003,
    // The send window's addressee list, whose list styles dialog 159 copies.
    IDC_SEND_HOSTLIST = 1045,
};

// Modal from the send window (its parent), on the send window's share.
// Drops are handed to the parent's EvDropFiles, which attaches them.
class AttachListDlg : public TDlg {
public:
    AttachListDlg(TWin *parent, ShareMng *shareMng, ShareInfo *share, Cfg *cfg);
    ~AttachListDlg() override;

    BOOL EvCommand(WORD notifyCode, WORD id, LPARAM hwndCtl) override;
    BOOL EvCreate(LPARAM param) override;
    BOOL EvDropFiles(HDROP drop) override;
    BOOL EvNotify(UINT idCtrl, NMHDR *hdr) override;

private:
    void AddRows(int from);  // rows for the files from index from on
    void DeleteSelected();
    void AddFiles();
    void AddFolder();

    ShareMng *shareMng;
    ShareInfo *share;
    Cfg *cfg;
    char cellBuf[MAX_PATH_U] = {};
};

// Lives as long as the main window; its modeless window comes and goes.
// The share manager calls Refresh after every change.
class TransferMonitorDlg : public TDlg, public ShareMonitor {
public:
    TransferMonitorDlg(ShareMng *shareMng, Cfg *cfg, TWin *parent = nullptr);
    // Must go before the share manager.
    ~TransferMonitorDlg() override;

    BOOL EvCommand(WORD notifyCode, WORD id, LPARAM hwndCtl) override;
    BOOL EvCreate(LPARAM param) override;
    BOOL EvNotify(UINT idCtrl, NMHDR *hdr) override;
    // Refills the list when the window exists; returns whether it did.
    virtual bool Refresh() override;

private:
    void Fill();
    void DeleteSelected();
    const char *CellText(int row, int column, int32_t packetNo);

    ShareMng *shareMng;
    Cfg *cfg;
    bool placed = false;  // opened before: reopen where it was
    std::string cellText;
    char cellBuf[1024] = {};
};

// The receiver's save dialog over its list of offered entries. Constructing
// it clears chosen in every entry; RunModal returns TRUE when the user
// confirmed, with the chosen entries marked and lastSave their folder.
class SaveFileDlg : public TDlg {
public:
    SaveFileDlg(TWin *parent, FileList *files, Cfg *cfg);

    BOOL EvCommand(WORD notifyCode, WORD id, LPARAM hwndCtl) override;
    BOOL EvCreate(LPARAM param) override;
    int RunModal() override;
    int EndDialog(int result) override;  // the platform dialog ends itself

    // The window it works for is going: the dialog ends as cancelled and
    // touches neither that window nor the list again.
    void Abandon();

    int Current() const { return current; }
    // The platform dialog while it is open (tests drive it).
    QFileDialog *PlatformDialog() const;

private:
    void FindExistingSaveDir();
    void UpdateSaveTexts();
    void EmbedIn(QFileDialog *dlg);
    bool ConfirmOverwrite();
    bool SaveTargetAccepted(const QString &path, const QString &folder);

    FileList *files;
    Cfg *cfg;
    int current = 0;
    bool abandoned = false;
    SaveChooser *platformDlg = nullptr;
};
