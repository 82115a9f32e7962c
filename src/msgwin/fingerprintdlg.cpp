// SPDX-License-Identifier: GPL-3.0-or-later
#include "msgwin/fingerprintdlg.h"

#include <string>

#include "config/cfg.h"
#include "crypto/keyprint.h"
#include "msgwin/peertrust.h"
#include "platform/codepage.h"

using namespace fingerprintdlg;

namespace {
// Puts the local key's fingerprint next to the one stored for a peer, so that two users can
// compare them, and records that they did. EvCreate and the verify button both end in Fill, which
// reads the key store afresh and derives the texts and the button's state from it, so the dialog
// keeps no trust state of its own. The peer's key is looked up by user name and host name in
// cfg->knownKeys, which may be null.
const DlgItem kPrintItems[] = {
    {-1, CTL_STATIC, "本机的指纹:", {7, 7, 330, 9}},
    {OWN_PRINT, CTL_EDIT, "", {7, 18, 330, 13}, ES_READONLY | ES_AUTOHSCROLL | WS_TABSTOP},
    {PEER_LABEL, CTL_STATIC, "", {7, 38, 330, 9}, SS_NOPREFIX},
    {PEER_PRINT, CTL_EDIT, "", {7, 49, 330, 13}, ES_READONLY | ES_AUTOHSCROLL | WS_TABSTOP},
    {STATE_TEXT, CTL_STATIC, "", {7, 68, 330, 20}, SS_NOPREFIX},
    {-1, CTL_STATIC, "请通过电话或当面与对方逐组念出并比较两个指纹.", {7, 90, 330, 9}},
    {VERIFY_BUTTON, CTL_BUTTON, "指纹一致, 标记为已核对(&V)", {7, 105, 120, 15}, WS_TABSTOP},
    {IDCANCEL, CTL_DEFBUTTON, "关闭(&C)", {282, 105, 55, 15}, WS_TABSTOP},
};
const DlgTemplate kPrintDlg = {
    DIALOG,           "核对密钥指纹",          9,           "宋体",
    {0, 0, 344, 127}, WS_CAPTION | WS_SYSMENU, kPrintItems, int(std::size(kPrintItems))};
DlgTemplateRegistration g_printReg(&kPrintDlg);

const char *StateText(PeerTrust trust)
{
    switch (trust) {
    case PeerTrust::Unknown: return "还没有收到此用户的密钥 (给对方发送一条加密消息后再核对).";
    case PeerTrust::Trusted: return "首次见到时记下的密钥, 尚未核对.";
    case PeerTrust::Verified: return "已核对.";
    case PeerTrust::Changed: return "对方的密钥已改变, 新密钥尚未接受: 显示的是原来的指纹. 发送时会询问.";
    }
    return "";
}
}  // namespace

// The peer is kept as a copy, so the caller's HostIdent need not outlive the constructor; cfg is
// borrowed and must outlive the dialog.
FingerprintDlg::FingerprintDlg(Cfg *cfg, const HostIdent &peer, TWin *parent)
    : TDlg(DIALOG, parent), cfg(cfg), peer(peer)
{}

BOOL FingerprintDlg::EvCreate(LPARAM)
{
    Fill();
    return TRUE;
}

void FingerprintDlg::Fill()
{
    char text[FINGERPRINT_TEXT_SIZE];
    OwnFingerprintText(cfg, text);
    SetDlgItemText(OWN_PRINT, text[0] ? text : Ui("(本机没有可用的密钥)"));
    const std::string label = std::string(peer.UserName) + "@" + peer.HostName + Ui(" 的指纹:");
    SetDlgItemText(PEER_LABEL, label.c_str());
    const KnownKey *rec = cfg->knownKeys ? cfg->knownKeys->Find(peer.UserName, peer.HostName) : nullptr;
    if (rec) FingerprintText(rec->key, text);
    // Without a record, text still holds the own fingerprint from above; testing rec keeps it from
    // being shown as the peer's.
    SetDlgItemText(PEER_PRINT, rec ? text : "");
    const PeerTrust trust = TrustOf(cfg, &peer);
    SetDlgItemText(STATE_TEXT, Ui(StateText(trust)));
    // Unknown has no key to mark, Verified is done already, and under Changed the box shows the
    // old key, so Trusted alone enables the button.
    EnableDlgItem(VERIFY_BUTTON, trust == PeerTrust::Trusted);
}

BOOL FingerprintDlg::EvCommand(WORD, WORD id, LPARAM)
{
    switch (id) {
    case VERIFY_BUTTON:
        if (cfg->knownKeys) cfg->knownKeys->SetVerified(peer.UserName, peer.HostName);
        Fill();
        return TRUE;
    case IDOK:
    case IDCANCEL: EndDialog(IDCANCEL); return TRUE;
    default: return FALSE;
    }
}
