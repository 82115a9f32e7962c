// SPDX-License-Identifier: GPL-3.0-or-later
// "核对密钥指纹" (dialog 176): the own fingerprint and the stored one of a
// peer, to read to each other by phone or compare by another channel, and
// the button that marks the peer's key verified.
#pragma once
#include "framework/tdlg.h"
#include "protocol/packet.h"

class Cfg;

namespace fingerprintdlg {
enum : int {
    DIALOG = 176,
    OWN_PRINT = 1301,
    PEER_LABEL = 1302,
    PEER_PRINT = 1303,
    STATE_TEXT = 1304,
    VERIFY_BUTTON = 1305,
};
}  // namespace fingerprintdlg

class FingerprintDlg : public TDlg {
public:
    FingerprintDlg(Cfg *cfg, const HostIdent &peer, TWin *parent);
    BOOL EvCreate(LPARAM param) override;
    BOOL EvCommand(WORD notifyCode, WORD id, LPARAM hwndCtl) override;

private:
    Cfg *cfg;
    HostIdent peer;

    void Fill();
};
