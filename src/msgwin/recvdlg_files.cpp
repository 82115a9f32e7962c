// SPDX-License-Identifier: GPL-3.0-or-later
// The receive window's attached files: the attachment button saves the
// chosen entries one after another, each over a connection of its own to the
// sender, shows the progress on the button, and ends the run with the result
// dialog; pressed while an entry is received, it offers to stop.
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include "config/cfg.h"
#include "msgwin/recvdlg.h"
#include "framework/sockmsg.h"
#include "platform/asyncsel.h"
#include "platform/codepage.h"
#include "desktop/shell.h"
#include "protocol/msgmng.h"
#include "transfer/filerecv.h"
#include "dialogs/resultdlg.h"
#include "dialogs/transferdlg.h"

using namespace recvwin;

namespace {

constexpr int kProgressTextSize = 256;
constexpr int kRequestBodySize = 80;

// The socket is closed and forgotten by the event layer first.
void CloseConnection(RecvTransfer *t)
{
    if (t->conn && t->conn->sd >= 0) {
        AsyncSelectForget(t->conn->sd);
        close(t->conn->sd);
    }
    delete t->conn;
    t->conn = nullptr;
    t->buffer.reset();
}

}  // namespace

RecvDlg::TransferSlot::~TransferSlot()
{
    *alive = false;
    if (!t) return;
    if (t->Running()) {
        StopRecvWorker(t, true);
        CloseConnection(t);
    }
    delete t;
}

RecvTransfer *RecvDlg::Transfer()
{
    if (!transfer.t) {
        transfer.t = new RecvTransfer;
        transfer.t->cfg = cfg;
    }
    // The worker's reports, as this window's documented messages.
    HWND wnd = hWnd;
    transfer.t->boxOwner = wnd;
    transfer.t->onProgress = [wnd] { ::PostMessage(wnd, WM_TRANSFER_PROGRESS, 0, 0); };
    transfer.t->onEnd = PostSocketMessage(wnd, WM_TCPEVENT);
    return transfer.t;
}

bool RecvDlg::FileTransferRunning() const { return transfer.t && transfer.t->Running(); }

void RecvDlg::OnFileButton()
{
    RecvTransfer *t = Transfer();
    if (t->Running()) {
        AskStopTransfer();
        return;
    }
    if (files.IsEmpty()) return;
    std::shared_ptr<bool> alive = transfer.alive;
    SaveFileDlg dlg(this, &files, cfg);
    saveDlg = &dlg;
    BOOL confirmed = dlg.RunModal();
    if (!*alive) return;
    saveDlg = nullptr;
    if (!confirmed) return;
    t->ResetRun();
    CopyBounded(t->saveDir, cfg->lastSave, MAX_PATH_U);
    StartNextFile();
}

// The worker waits at its gate while the question is open; an entry that
// ends meanwhile is taken up once it is answered.
void RecvDlg::AskStopTransfer()
{
    RecvTransfer *t = transfer.t;
    std::shared_ptr<bool> alive = transfer.alive;
    askingStop = true;
    closeDeferred = false;
    PauseRecvWorker(t);
    int answer = MessageBox(Ui("是否要终止传送?"), Ui("提示"), MB_OKCANCEL);
    if (!*alive) return;
    askingStop = false;
    if (answer == IDOK && t->Running() && !t->finished) {
        closeDeferred = false;
        EndRecvTransfer(true);
        return;
    }
    ResumeRecvWorker(t);
    if (closeDeferred) {
        closeDeferred = false;
        EndRecvTransfer(false);
    }
}

BOOL RecvDlg::StartNextFile()
{
    RecvTransfer *t = transfer.t;
    int index = -1;
    for (int i = 0; i < files.Count() && index < 0; i++)
        if (files.At(i)->chosen) index = i;
    if (index < 0) return FALSE;

    t->ResetEntry();
    t->conn = new ConnInfo;
    t->file = files.Ref(index);
    t->isFolder = t->file->IsFolder();
    t->state = t->isFolder ? ST_ITEM : ST_SEND_DATA;
    if (t->isFolder) CopyBounded(t->curDir, t->saveDir, MAX_PATH_U);
    if (!ConnectSender()) {
        // Reported like any failed entry, so a run never ends unseen.
        t->state = ST_ERROR;
        NoteFailure(t, FAIL_CONNECT);
        PostTransferClose();
        return FALSE;
    }
    SetDlgItemText(FILE_BUTTON, Ui("正在准备传送..."));
    return TRUE;
}

BOOL RecvDlg::ConnectSender()
{
    RecvTransfer *t = transfer.t;
    t->conn->addr = packet.hostSub.IPAddr;
    t->conn->port = packet.hostSub.PortNo;
    if (!msgMng->Connect(t->conn, PostSocketMessage(hWnd, WM_TCPEVENT))) {
        t->conn->sd = -1;
        return FALSE;
    }
    if (t->conn->complete) SendRequest();
    return TRUE;
}

void RecvDlg::SendRequest()
{
    RecvTransfer *t = transfer.t;
    if (t->requestSent) return;
    t->requestSent = true;
    const FileInfo *entry = t->file.get();
    if (!t->isFolder) t->offset = PartialOffset(t);

    char body[kRequestBodySize];
    if (t->isFolder)
        snprintf(body, sizeof body, "%x:%x:", unsigned(packet.PacketNo), unsigned(entry->fileId));
    else
        snprintf(body, sizeof body, "%x:%x:%llx:", unsigned(packet.PacketNo), unsigned(entry->fileId),
                 static_cast<unsigned long long>(t->offset));
    auto request = std::make_unique<char[]>(MAX_UDPBUF);
    int len = 0;
    msgMng->MakePacket(request.get(), msgMng->MakePacketNo(),
                       t->isFolder ? CMD_GET_DIR_FILES : CMD_GET_FILE_DATA, body, nullptr, &len);
    msgMng->ConnectDone(t->conn);
    size_t textLen = strlen(request.get());
    if (send(t->Socket(), request.get(), textLen, MSG_NOSIGNAL) != ssize_t(textLen)) {
        t->state = ST_ERROR;
        NoteFailure(t, FAIL_CUT);
        PostTransferClose();
        return;
    }

    uint32_t now = GetTickCountMs();
    t->conn->startTick = t->conn->lastTick = now;
    t->lastTick = now;
    if (t->startTick == 0) t->startTick = now;
    if (!t->isFolder) {
        t->cur = *entry;
        t->recvBytes = t->offset;
        t->writtenBytes = t->offset;
    }
    t->bufferSize = RecvBufferSize(cfg->TransMax);
    t->buffer = std::make_unique<char[]>(t->bufferSize);

    if (!t->isFolder && t->cur.size == 0) {
        if (OpenRecvFile(t)) {
            CloseRecvFile(t, true);
            t->state = ST_DONE;
        } else {
            t->state = ST_ERROR;
        }
        PostTransferClose();
        return;
    }
    if (!StartRecvWorker(t)) {
        t->state = ST_ERROR;
        PostTransferClose();
    }
}

// The entry is over without a worker: it ends like one a worker finished.
void RecvDlg::PostTransferClose()
{
    RecvTransfer *t = transfer.t;
    t->finished = true;
    PostMessage(WM_TCPEVENT, WPARAM(intptr_t(t->Socket())), LPARAM(MakeSelectReply(FD_CLOSE, 0)));
}

// 1136 refreshes the button; 1155 carries the connection's events, and at the
// end the worker's FD_CLOSE. An event for another socket is an old one.
BOOL RecvDlg::OnTransferMessage(UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    if (uMsg == WM_TRANSFER_PROGRESS) {
        ShowProgress();
        return TRUE;
    }
    RecvTransfer *t = transfer.t;
    if (!t || !t->Running() || int(intptr_t(wParam)) != t->Socket()) return TRUE;
    int event = SelectEvent(lParam), error = SelectError(lParam);
    if (!t->requestSent) {
        if (event == FD_CONNECT && !error) {
            SendRequest();
            return TRUE;
        }
        if (event != FD_CONNECT && event != FD_CLOSE) return TRUE;
        // Refused, unreachable, or closed before the request: a failed entry at once.
        t->state = ST_ERROR;
        NoteFailure(t, FAIL_CONNECT);
        t->finished = true;
    } else if (event != FD_CLOSE || error || !t->finished) {
        return TRUE;
    }
    if (askingStop)
        closeDeferred = true;
    else
        EndRecvTransfer(false);
    return TRUE;
}

void RecvDlg::EndRecvTransfer(bool cancelled)
{
    RecvTransfer *t = transfer.t;
    if (!t || !t->Running()) return;
    StopRecvWorker(t, cancelled);
    uint32_t now = GetTickCountMs();
    t->conn->lastTick = now;
    t->lastTick = now;
    t->endTick = now;
    if (t->startTick == 0) t->startTick = now;  // no request ever went out
    ShowProgress();
    int index = files.IndexOf(t->file.get());
    bool single = t->startTick == t->conn->startTick;
    CloseConnection(t);

    if (t->state == ST_DONE) {
        for (int i = 0; i < files.Count(); i++) {
            if (i != index && files.At(i)->chosen) {
                files.Remove(index);
                StartNextFile();
                return;
            }
        }
    }
    int answer = IDCANCEL;
    if (!cancelled) {
        std::shared_ptr<bool> alive = transfer.alive;
        TransferResultDlg dlg(this, t);
        answer = dlg.RunModal();
        if (!*alive) return;
    }
    ApplyResult(answer, index, single);
}

void RecvDlg::ApplyResult(int answer, int index, bool singleConnection)
{
    RecvTransfer *t = transfer.t;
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
    RecvTransfer *t = transfer.t;
    if (!t || !t->Running()) return;
    char text[kProgressTextSize];
    RecvProgressText(t, text, sizeof text);
    SetDlgItemText(FILE_BUTTON, text);
}
