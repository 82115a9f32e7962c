// SPDX-License-Identifier: GPL-3.0-or-later
// Sending: the checks of the Send command, the entries of the addressees,
// the datagrams (one shared plain packet, own packets for encrypted bodies),
// retransmission on timer 258, the failure question, acknowledgements and
// key answers.
#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/cfg.h"
#include "config/liststring.h"
#include "config/logmng.h"
#include "framework/tapp.h"
#include "msgwin/finddlg.h"
#include "msgwin/listviewsub.h"
#include "msgwin/sortdlg.h"
#include "msgwin/senddlg.h"
#include "crypto/msgcrypt.h"
#include "platform/codepage.h"
#include "protocol/msgmng.h"
#include "transfer/share.h"

using namespace sendwin;

namespace {

// Capability words of the key request: with a 1024-bit pair, else 512 only.
constexpr unsigned kCapaWith1024 = 0x21003;
constexpr unsigned kCapa512 = 0x1001;
constexpr const char kMoreLine[] = "...\r\n";

// Length of the longest prefix of text, at most limit bytes, that ends on a
// character boundary of the code page.
int CharBoundary(const char *text, int limit)
{
    int i = 0;
    while (text[i]) {
        int step = 1;
        auto byte = [&](int k) { return static_cast<unsigned char>(text[i + k]); };
        if (IsLeadByte(byte(0)) && byte(1)) {
            step = byte(1) >= 0x30 && byte(1) <= 0x39 ? 4 : 2;
            if (step == 4 && (!byte(2) || !byte(3))) step = 2;
        }
        if (i + step > limit) break;
        i += step;
    }
    return i;
}

bool SameAddress(const Host *host, const Packet *packet)
{
    return host->hostSub.IPAddr == packet->hostSub.IPAddr && host->hostSub.PortNo == packet->hostSub.PortNo;
}

}  // namespace

// ---------------------------------------------------------------------------
// The Send command.

void SendDlg::SendCommand()
{
    if (sendState != STATE_COMPOSING) return;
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
    sendByKey = true;
    SendCommand();
    sendByKey = false;
    return TRUE;
}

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
    baseCommand = kind;
    if (IsDlgButtonChecked(SEAL)) baseCommand |= OPT_SEALED | OPT_READCHECK;
    if (IsDlgButtonChecked(LOCK)) baseCommand |= OPT_LOCKED;
    bool withFiles = share && share->FileCnt() > 0;
    if (withFiles) baseCommand |= OPT_FILEATTACH;
    int n = SelectedCount();
    if (n <= 0) return FALSE;

    FreeEntries();
    entries = new SendEntry[n];
    sendState = STATE_BUSY;
    char *text = replyPacket->MsgBuf;
    GetDlgItemText(EDIT, text, MAX_UDPBUF);
    logMng->WriteSendStart();
    if (n > 1) baseCommand |= OPT_MULTICAST;
    bool ownKey = cfg->pubKey512.IsSet() || cfg->pubKey1024.IsSet();
    uint32_t encryptMask = n <= cfg->EncryptNum && ownKey ? OPT_ENCRYPT : 0;
    bool anyEncrypted = MakeEntries(n, encryptMask);
    text[CharBoundary(text, TEXT_CUT)] = 0;
    if (anyEncrypted) baseCommand |= OPT_ENCRYPT;

    LogAttachNames names;
    if (withFiles) {
        for (int i = 0; i < share->FileCnt(); i++) names.emplace_back(share->files.At(i)->Name());
    }
    logMng->WriteSendBody(text, baseCommand, withFiles ? &names : nullptr);
    if (withFiles) {
        auto descriptor = std::make_unique<char[]>(ATTACH_TEXT_SIZE);
        ShareMng::BuildDescriptor(share, descriptor.get(), ATTACH_TEXT_SIZE);
        delete[] attachText;
        attachText = new char[strlen(descriptor.get()) + 1];
        strcpy(attachText, descriptor.get());
        std::vector<Host *> receivers;
        for (int i = 0; i < entryCount; i++) receivers.push_back(entries[i].host);
        shareMng->BindReceivers(share, receivers.data(), int(receivers.size()));
    }

    TransmitPending();
    sendState = STATE_WAITING;
    if (!SetTimer(TIMER_RETRY, UINT(cfg->RetryMSec2))) PostToHub(WM_DELETE_SEND);
    ::SendMessage(Hub(), WM_MESSAGE_SENT, 0,
                  LPARAM(reinterpret_cast<intptr_t>(static_cast<ListDlg *>(this))));
    if (hWnd) ::ShowWindow(hWnd, SW_HIDE);
    return TRUE;
}

// One entry per selected row in list order; true when some addressee will
// get an encrypted body.
bool SendDlg::MakeEntries(int count, uint32_t encryptMask)
{
    bool anyEncrypted = false;
    char desc[LISTSTRING_SIZE];
    entryCount = 0;
    for (int i = int(SendDlgItemMessage(LIST, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED));
         i >= 0 && i < rowCount && entryCount < count;
         i = int(SendDlgItemMessage(LIST, LVM_GETNEXTITEM, WPARAM(i), LVNI_SELECTED))) {
        SendEntry &e = entries[entryCount++];
        e.host = rows[i];
        e.host->RefCnt++;
        logMng->WriteSendDest(MakeListString(cfg, e.host, desc));
        if (encryptMask && (e.host->hostStatus & OPT_ENCRYPT)) {
            e.status = e.host->pubKey.IsSet() ? SendStatus::KeyKnown : SendStatus::KeyRequested;
            e.command = baseCommand | OPT_ENCRYPT;
            anyEncrypted = true;
        } else {
            e.status = SendStatus::PlainBody;
            e.command = baseCommand;
        }
    }
    return anyEncrypted;
}

// ---------------------------------------------------------------------------
// Datagrams.

void SendDlg::BuildPlainPacket()
{
    msgMng->MakePacket(plainPacket.get(), packetNo, baseCommand & ~OPT_ENCRYPT, replyPacket->MsgBuf,
                       attachText, &plainLen);
}

void SendDlg::BuildEntryPacket(SendEntry *entry)
{
    auto body = std::make_unique<char[]>(MAX_UDPBUF);
    auto buf = std::make_unique<char[]>(MAX_UDPBUF);
    if (!(entry->command & OPT_ENCRYPT) ||
        !EncryptBody(cfg, entry->host, replyPacket->MsgBuf, body.get(), hWnd)) {
        entry->command &= ~OPT_ENCRYPT;
        CopyBounded(body.get(), replyPacket->MsgBuf, MAX_UDPBUF);
    }
    int len = 0;
    msgMng->MakePacket(buf.get(), packetNo, entry->command, body.get(), attachText, &len);
    delete[] entry->packet;
    entry->packet = new char[size_t(len)];
    memcpy(entry->packet, buf.get(), size_t(len));
    entry->packetLen = len;
    entry->status = SendStatus::Sent;
}

void SendDlg::SendEntryPacket(const SendEntry *entry)
{
    const HostIdent &to = entry->host->hostSub;
    if (entry->packet)
        msgMng->SendRaw(to.IPAddr, to.PortNo, entry->packet, entry->packetLen);
    else
        msgMng->SendRaw(to.IPAddr, to.PortNo, plainPacket.get(), plainLen);
}

void SendDlg::TransmitPending()
{
    bool plainPending = true;
    for (int i = 0; i < entryCount; i++) {
        SendEntry &e = entries[i];
        switch (e.status) {
        case SendStatus::KeyRequested: {
            char capa[16];
            snprintf(capa, sizeof capa, "%x", cfg->pubKey1024.IsSet() ? kCapaWith1024 : kCapa512);
            msgMng->Send(e.host->hostSub.IPAddr, e.host->hostSub.PortNo, CMD_GET_PUBKEY, capa);
            continue;
        }
        case SendStatus::KeyKnown: BuildEntryPacket(&e); break;
        case SendStatus::PlainBody:
            e.status = SendStatus::Sent;
            if (plainPending) {
                BuildPlainPacket();
                plainPending = false;
            }
            break;
        case SendStatus::Sent: break;
        case SendStatus::Acked: continue;
        }
        SendEntryPacket(&e);
    }
}

// ---------------------------------------------------------------------------
// Retransmission and the failure question.

bool SendDlg::AllAcked() const
{
    for (int i = 0; i < entryCount; i++) {
        if (entries[i].status != SendStatus::Acked) return false;
    }
    return true;
}

BOOL SendDlg::EvTimer(WPARAM timerId, TIMERPROC)
{
    if (timerId != TIMER_RETRY) return FALSE;
    RetryTick();
    return TRUE;
}

void SendDlg::RetryTick()
{
    if (AllAcked()) {
        KillTimer(TIMER_RETRY);
        if (sendState == STATE_BUSY) return;
        sendState = STATE_BUSY;
        PostToHub(WM_DELETE_SEND);
        return;
    }
    int before = retryCount++;
    if (before <= cfg->RetryMax) {
        TransmitPending();
        return;
    }
    KillTimer(TIMER_RETRY);
    AskRetry();
}

// Lists the peers that did not answer and asks whether to try again. The
// list is cut (with a "..." line) where it would not leave room for the
// question in the 16384-byte text.
void SendDlg::AskRetry()
{
    auto text = std::make_unique<char[]>(MAX_UDPBUF);
    const std::string &question = Ui("发送失败! 是否重试?");
    int room = MAX_UDPBUF - 1 - int(question.size()) - int(sizeof kMoreLine);
    int len = 0;
    char desc[LISTSTRING_SIZE];
    for (int i = 0; i < entryCount; i++) {
        if (entries[i].status == SendStatus::Acked) continue;
        msgwin::ShownListString(cfg, entries[i].host, desc);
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

    std::shared_ptr<bool> token = alive;
    int answer = MessageBox(text.get(), Ui("提示"), MB_RETRYCANCEL | MB_ICONINFORMATION);
    if (!*token) return;  // deleted while the question was open
    if (answer == IDRETRY && !AllAcked()) {
        retryCount = 0;
        TransmitPending();
        sendState = STATE_WAITING;
        if (!SetTimer(TIMER_RETRY, UINT(cfg->RetryMSec2))) PostToHub(WM_DELETE_SEND);
        return;
    }
    PostToHub(WM_DELETE_SEND);
}

// The failure question is the message box this window owns; closing it
// answers Cancel.
void SendDlg::CloseOwnedQuestion()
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

BOOL SendDlg::AckReceived(const Packet *packet, int32_t number)
{
    for (int i = 0; i < entryCount; i++) {
        SendEntry &e = entries[i];
        if (e.status != SendStatus::Sent || !SameAddress(e.host, packet)) continue;
        if (number != packetNo && number != 0) continue;
        e.status = SendStatus::Acked;
        if (AllAcked()) CloseOwnedQuestion();
        return TRUE;
    }
    return FALSE;
}

BOOL SendDlg::KeyArrived(const Packet *packet, const unsigned char *key, int keyLen, int exponent, int capa)
{
    for (int i = 0; i < entryCount; i++) {
        SendEntry &e = entries[i];
        if (e.status != SendStatus::KeyRequested || !SameAddress(e.host, packet)) continue;
        e.host->pubKey.Set(key, keyLen, exponent, capa);
        BuildEntryPacket(&e);
        SendEntryPacket(&e);
        return TRUE;
    }
    return FALSE;
}

void SendDlg::FreeEntries()
{
    for (int i = 0; i < entryCount; i++) {
        delete[] entries[i].packet;
        if (Host *h = entries[i].host) {
            if (--h->RefCnt <= 0) delete h;
        }
    }
    delete[] entries;
    entries = nullptr;
    entryCount = 0;
}
