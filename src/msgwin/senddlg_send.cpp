// SPDX-License-Identifier: GPL-3.0-or-later
// Sending from the window: the checks of the Send command, the request the
// keys held choose, the message handed to an OutgoingMessage, and the
// questions it raises (the failure question, a changed key).
#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "config/cfg.h"
#include "core/outmsg.h"
#include "config/liststring.h"
#include "config/logmng.h"
#include "framework/tapp.h"
#include "msgwin/finddlg.h"
#include "msgwin/listviewsub.h"
#include "msgwin/sortdlg.h"
#include "msgwin/senddlg.h"
#include "msgwin/peertrust.h"
#include "platform/codepage.h"
#include "protocol/msgmng.h"
#include "transfer/share.h"

using namespace sendwin;

namespace {

constexpr const char kMoreLine[] = "...\r\n";

}  // namespace

// ---------------------------------------------------------------------------
// The Send command.

void SendDlg::SendCommand()
{
    if (IsSending()) return;
    if (findDlg && findDlg->IsOpen()) {
        findDlg->SetForegroundWindow();
        return;
    }
    std::shared_ptr<bool> token = alive;
    if (!ConfirmAbsence() || !*token) return;
    StartSend();
    if (share && share->FileCnt() == 0) {
        shareMng->DropShare(share);
        share = nullptr;
    }
}

// Ctrl+Enter in the text sends as a click on the send button does.
BOOL SendDlg::PreTranslate(MSG *msg)
{
    bool ctrlEnter = msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN && GetKeyState(VK_CONTROL) < 0 &&
        GetKeyState(VK_SHIFT) >= 0;
    if (!ctrlEnter || msg->hwnd != GetDlgItem(EDIT)) return ListDlg::PreTranslate(msg);
    // RequestKind reads the keys held now and would answer 0 for a held Ctrl, so this flag makes
    // it skip that test during the call.
    sendByKey = true;
    SendCommand();
    sendByKey = false;
    return TRUE;
}

// Asks only while AbsenceCheck is set and Debug is below 2. Agreeing also has the hub run
// CMD_ABSENCE_OFF, synchronously, before the send goes on.
bool SendDlg::ConfirmAbsence()
{
    if (!cfg->AbsenceCheck || cfg->Debug >= 2) return true;
    if (MessageBox(Ui("用户现在处于离开模式, 是否继续发送?"), Ui("提示"), MB_OKCANCEL) != IDOK) return false;
    ::SendMessage(Hub(), WM_COMMAND, MAKEWPARAM(CMD_ABSENCE_OFF, 0), 0);
    return true;
}

// The request the keys held now ask for; 0 for none.
uint32_t SendDlg::RequestKind()
{
    if (sendByKey) return CMD_SEND_MSG | OPT_SENDCHECK;
    bool ctrl = GetKeyState(VK_CONTROL) < 0, shift = GetKeyState(VK_SHIFT) < 0;
    bool right = GetKeyState(VK_RBUTTON) < 0;
    // Ctrl with Shift turns the send into an information request, and the right button picks which
    // one. Any of the three keys in another combination gives 0, on which StartSend does nothing.
    if (ctrl && shift) return right ? CMD_GET_INFO : CMD_GET_ABSENCE_INFO;
    if (ctrl || shift || right) return 0;
    return CMD_SEND_MSG | OPT_SENDCHECK;
}

BOOL SendDlg::StartSend()
{
    uint32_t kind = RequestKind();
    if (!kind) return FALSE;
    if (listBusy) {
        MessageBox(Ui("遇忙...再试"), Ui("提示"), MB_OK);
        return FALSE;
    }
    uint32_t command = kind;
    if (IsDlgButtonChecked(SEAL)) command |= OPT_SEALED | OPT_READCHECK;
    if (IsDlgButtonChecked(LOCK)) command |= OPT_LOCKED;
    std::vector<Host *> to = SelectedHosts();
    if (to.empty()) return FALSE;

    char *text = replyPacket->MsgBuf;
    GetDlgItemText(EDIT, text, MAX_UDPBUF);
    Listener *listener = this;
    outgoing =
        std::make_unique<OutgoingMessage>(cfg, msgMng, logMng, shareMng, clock, listener, packetNo, outbox);
    outgoing->Start(text, command, to.data(), int(to.size()), share, hWnd);
    ::SendMessage(Hub(), WM_MESSAGE_SENT, 0,
                  LPARAM(reinterpret_cast<intptr_t>(static_cast<ListDlg *>(this))));
    if (hWnd) ::ShowWindow(hWnd, SW_HIDE);
    return TRUE;
}

std::vector<Host *> SendDlg::SelectedHosts()
{
    std::vector<Host *> hosts;
    hosts.reserve(size_t(std::max(SelectedCount(), 0)));
    for (int i = int(SendDlgItemMessage(LIST, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED));
         i >= 0 && i < rowCount; i = int(SendDlgItemMessage(LIST, LVM_GETNEXTITEM, WPARAM(i), LVNI_SELECTED)))
        hosts.push_back(rows[i]);
    return hosts;
}

// ---------------------------------------------------------------------------
// The outgoing message's questions and ends.

void SendDlg::Finished() { PostToHub(WM_DELETE_SEND); }

// Lists the peers that did not answer, then the question. The list is cut
// (with a "..." line) where it would not leave room for the question in the
// 16384-byte text.
std::unique_ptr<char[]> SendDlg::RetryQuestion() const
{
    auto text = std::make_unique<char[]>(MAX_UDPBUF);
    const std::string &question = Ui("发送失败! 是否重试?");
    int room = MAX_UDPBUF - 1 - int(question.size()) - int(sizeof kMoreLine);
    int len = 0;
    char desc[LISTSTRING_SIZE];
    for (int i = 0; i < outgoing->EntryCount(); i++) {
        const SendEntry *e = outgoing->Entry(i);
        if (e->status == SendStatus::Acked || e->status == SendStatus::LeftOut) continue;
        msgwin::ShownListString(cfg, e->host, desc);
        int need = int(strlen(desc)) + 2;
        if (len + need > room) {
            memcpy(text.get() + len, kMoreLine, sizeof kMoreLine - 1);
            len += int(sizeof kMoreLine) - 1;
            break;
        }
        memcpy(text.get() + len, desc, size_t(need - 2));
        memcpy(text.get() + len + need - 2, "\r\n", 2);
        len += need;
    }
    memcpy(text.get() + len, question.c_str(), question.size() + 1);
    return text;
}

void SendDlg::RetriesExhausted()
{
    std::unique_ptr<char[]> text = RetryQuestion();
    std::shared_ptr<bool> token = alive;
    int answer = MessageBox(text.get(), Ui("提示"), MB_RETRYCANCEL | MB_ICONINFORMATION);
    if (!*token) return;  // deleted while the question was open
    outgoing->AnswerRetry(answer == IDRETRY);
}

// The failure question is the message box this window owns; closing it
// answers Cancel.
void SendDlg::AllAnswered()
{
    if (!hWnd) return;
    for (QMessageBox *box : hWnd->findChildren<QMessageBox *>(Qt::FindDirectChildrenOnly)) {
        if (!box->isVisible()) continue;
        QPointer<QMessageBox> guard(box);
        QMetaObject::invokeMethod(
            box,
            [guard] {
                if (guard) guard->close();
            },
            Qt::QueuedConnection);
    }
}

// Asks about the entry's changed key. Yes is remembered even when the window
// went under the question; the message is answered only while it lives.
void SendDlg::KeyChanged(int entry, const Fingerprint &newKey)
{
    Host *host = outgoing->Entry(entry)->host;
    host->RefCnt++;  // the question's own hold: the window may go under it
    std::shared_ptr<bool> token = alive;
    Cfg *config = cfg;  // outlives this window
    const bool yes = ConfirmChangedKey(this, config, host, newKey);
    if (*token)
        outgoing->AnswerKeyChange(entry, yes);
    else if (yes)
        AcceptChangedKey(config, &host->hostSub, newKey);
    if (--host->RefCnt <= 0) delete host;
}
