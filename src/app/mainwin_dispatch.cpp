// SPDX-License-Identifier: GPL-3.0-or-later
// The windows of the dispatch: a receive window for each message the
// dispatch (core/messagedispatch) accepts, a notice box or an absence box
// for each notice; and the send windows' rows, which follow the online list.
#include "app/mainwin.h"

#include <algorithm>
#include <functional>

#include "config/cfg.h"
#include "core/incomingmessage.h"
#include "desktop/sound.h"
#include "dialogs/noticedlg.h"
#include "framework/tapp.h"
#include "msgwin/msgwinutil.h"
#include "msgwin/recvdlg.h"
#include "msgwin/senddlg.h"

// Every send window mirrors the online list in its addressee rows. Entries
// and changes wait for the batch, so that a flood is read from the socket
// first; a peer that goes leaves the rows (and the batch) at once, before its
// record is freed.
void MainWin::RowChanged(OnlineList::RowOp op, Host *host)
{
    switch (op) {
    case OnlineList::ROW_INSERT:
    case OnlineList::ROW_UPDATE:
        if (!sendList.First()) return;
        changedRows.push_back(host);
        rowPacer.Changed(clock->Now());
        rowBatch.Request();
        return;
    case OnlineList::ROW_LOCATE: return;
    case OnlineList::ROW_REMOVE: ForgetRowChanges([host](const Host *h) { return h == host; }); break;
    case OnlineList::ROW_CLEAR:
        changedRows.clear();
        rowPacer.Reset();
        break;
    }
    for (TListNode *node = sendList.First(); node; node = sendList.Next(node)) {
        SendDlg *dlg = SendDlgOf(node);
        if (op == OnlineList::ROW_REMOVE)
            dlg->RemoveHostRow(host);
        else
            dlg->ClearHostRows();
    }
}

void MainWin::RowsRemovedIf(const std::function<bool(const Host *)> &drop)
{
    ForgetRowChanges(drop);
    for (TListNode *node = sendList.First(); node; node = sendList.Next(node))
        SendDlgOf(node)->RemoveHostRowsIf(drop);
}

void MainWin::ForgetRowChanges(const std::function<bool(const Host *)> &drop)
{
    changedRows.erase(std::remove_if(changedRows.begin(), changedRows.end(), drop), changedRows.end());
}

void MainWin::ApplyRowChanges()
{
    if (!rowPacer.Due(clock->Now(), msgMng->RecvPending())) {
        rowBatch.Request();
        return;
    }
    for (TListNode *node = sendList.First(); node; node = sendList.Next(node))
        SendDlgOf(node)->ApplyHostChanges(changedRows);
    changedRows.clear();
}

// ---- messages and notices (core/messagedispatch) ----

void MainWin::MessageArrived(std::unique_ptr<IncomingMessage> message)
{
    auto *recv = new RecvDlg(std::move(message), msgMng, &hosts, cfg, hWnd);
    recvList.Append(recv);
    if (!cfg->NoBeep) PlayArrivalSound(cfg->SoundFile);
    if (cfg->NoPopup || (cfg->AbsenceNonPopup && cfg->AbsenceCheck)) {
        StartBlink();  // shown when the user clicks the tray icon
        NotifyArrival(recv);
    } else if (IsUserTyping()) {
        // Keys meant for the window the user types in must stay there.
        if (recv->OpenQuietly()) {
            blinkForUnseen = !blinkTimer || blinkForUnseen;
            StartBlink();
            NotifyArrival(recv);
        }
    } else if (recv->CreateModeless()) {
        recv->Show(SW_SHOWNORMAL);
        recv->ForceForegroundWindow();
    }
}

void MainWin::NoticeArrived(MessageDispatch::Notice kind, const char *text, const HostIdent &from)
{
    // The sender's name with its host, as the receive window shows it: the
    // name alone cannot tell two "root"s apart.
    char caption[LISTSTRING_SIZE];
    msgwin::ShownListStringFromIdent(cfg, &from, &hosts, caption);

    switch (kind) {
    case MessageDispatch::Notice::EnvelopeOpened:
        ShowNoticeBox(text, caption, cfg->MsgMinimize ? NOTICE_MINIMIZED : NOTICE_NORMAL, false);
        break;
    case MessageDispatch::Notice::Information: ShowNoticeBox(text, caption, NOTICE_NORMAL, true); break;
    case MessageDispatch::Notice::Absence:
        if (absenceBoxes < cfg->RecvMax) {
            absenceBoxes++;
            MessageBox(text, caption, MB_OK);
            absenceBoxes--;
        }
        break;
    }
}

void MainWin::ShowNoticeBox(const char *text, const char *caption, int mode, bool toFront)
{
    if (NoticeDlg::OpenCount() >= 4 * cfg->RecvMax) return;
    auto *notice = new NoticeDlg(this);
    if (!notice->ShowNotice(text, caption, mode)) {
        delete notice;  // no window: it could never ask to be deleted
        return;
    }
    noticeList.Append(notice);
    if (toFront) notice->SetForegroundWindow();
}
