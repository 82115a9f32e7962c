// SPDX-License-Identifier: GPL-3.0-or-later
// The receive window's attached files: the attachment button saves the
// chosen entries one after another (core/filefetch), shows the progress on
// the button, and ends the run with the result dialog; pressed while an entry
// is received, it offers to stop.
#include "config/cfg.h"
#include "msgwin/recvdlg.h"
#include "framework/sockmsg.h"
#include "platform/codepage.h"
#include "desktop/shell.h"
#include "transfer/filerecv.h"
#include "dialogs/resultdlg.h"
#include "dialogs/transferdlg.h"

using namespace recvwin;

namespace {

constexpr int kProgressTextSize = 256;

}  // namespace

// The worker's and the connection's reports, as this window's documented messages.
RecvTransfer *RecvDlg::Transfer()
{
    HWND wnd = hWnd;
    return fetch.Transfer({[wnd] { ::PostMessage(wnd, WM_TRANSFER_PROGRESS, 0, 0); },
                           PostSocketMessage(wnd, WM_TCPEVENT), wnd});
}

bool RecvDlg::FileTransferRunning() const { return fetch.Running(); }

void RecvDlg::OnFileButton()
{
    RecvTransfer *t = Transfer();
    if (t->Running()) {
        AskStopTransfer();
        return;
    }
    if (files.IsEmpty()) return;
    std::shared_ptr<bool> alive = fetch.Alive();
    SaveFileDlg dlg(this, &files, cfg);
    saveDlg = &dlg;
    BOOL confirmed = dlg.RunModal();
    if (!*alive) return;
    saveDlg = nullptr;
    if (!confirmed) return;
    fetch.BeginRun(cfg->lastSave);
    StartNextFile();
}

// The worker waits at its gate while the question is open; an entry that
// ends meanwhile is taken up once it is answered.
void RecvDlg::AskStopTransfer()
{
    std::shared_ptr<bool> alive = fetch.Alive();
    askingStop = true;
    closeDeferred = false;
    fetch.Pause();
    int answer = MessageBox(Ui("是否要终止传送?"), Ui("提示"), MB_OKCANCEL);
    if (!*alive) return;
    askingStop = false;
    if (answer == IDOK && fetch.Running() && !fetch.Current()->finished) {
        closeDeferred = false;
        EndRecvTransfer(true);
        return;
    }
    fetch.Resume();
    if (closeDeferred) {
        closeDeferred = false;
        EndRecvTransfer(false);
    }
}

BOOL RecvDlg::StartNextFile()
{
    if (!fetch.StartNext()) return FALSE;
    SetDlgItemText(FILE_BUTTON, Ui("正在准备传送..."));
    return TRUE;
}

// 1136 refreshes the button; 1155 carries the connection's events, and at the
// end the worker's FD_CLOSE.
BOOL RecvDlg::OnTransferMessage(UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    if (uMsg == WM_TRANSFER_PROGRESS) {
        ShowProgress();
        return TRUE;
    }
    if (!fetch.SocketEvent(int(intptr_t(wParam)), int64_t(lParam))) return TRUE;
    if (askingStop)
        closeDeferred = true;
    else
        EndRecvTransfer(false);
    return TRUE;
}

void RecvDlg::EndRecvTransfer(bool cancelled)
{
    if (!fetch.Running()) return;
    fetch.StopEntry(cancelled);
    ShowProgress();
    const FileFetch::Ended ended = fetch.CloseEntry();
    if (fetch.Current()->state == ST_DONE && fetch.MoreChosen(ended.index)) {
        files.Remove(ended.index);
        StartNextFile();
        return;
    }
    int answer = IDCANCEL;
    if (!cancelled) {
        std::shared_ptr<bool> alive = fetch.Alive();
        TransferResultDlg dlg(this, fetch.Current());
        answer = dlg.RunModal();
        if (!*alive) return;
    }
    ApplyResult(answer, ended.index, ended.singleConnection);
}

void RecvDlg::ApplyResult(int answer, int index, bool singleConnection)
{
    const RecvTransfer *t = fetch.Current();
    char path[MAX_PATH_U];
    if (answer == IDC_RESULT_OPEN_FILE) {
        JoinPath(path, t->saveDir, t->file->Name());
        OpenOrExplain(hWnd, t->isFolder ? LaunchKind::FOLDER : LaunchKind::FILE, path);
    } else if (answer == IDC_RESULT_OPEN_FOLDER) {
        if (t->isFolder && singleConnection)
            JoinPath(path, t->saveDir, t->file->Name());
        else
            CopyBounded(path, t->saveDir, MAX_PATH_U);
        OpenOrExplain(hWnd, LaunchKind::FOLDER, path);
    }
    if (answer == IDOK || answer == IDC_RESULT_OPEN_FILE || answer == IDC_RESULT_OPEN_FOLDER)
        files.Remove(index);
    SetFileButtonText();
    Layout();
    if (answer == IDRETRY) PostMessage(WM_COMMAND, FILE_BUTTON, 0);
}

void RecvDlg::ShowProgress()
{
    const RecvTransfer *t = fetch.Current();
    if (!fetch.Running()) return;
    char text[kProgressTextSize];
    RecvProgressText(t, text, sizeof text);
    SetDlgItemText(FILE_BUTTON, text);
}
