// SPDX-License-Identifier: GPL-3.0-or-later
// The link settings: which program opens links of each protocol, whether
// links without a program go to the desktop's handler, and whether a double
// click opens words that are not links. Edits a working copy of UrlList.
#pragma once
#include <vector>

#include "config/cfg.h"
#include "framework/tdlg.h"

namespace urldlg {
enum : int {
    URL_DIALOG = 128,
    DEFAULT_CHECK = 1092,
    PROTOCOL_LIST = 1093,
    PROGRAM_EDIT = 1082,
    BROWSE_BUTTON = 1025,
    SHELLEXEC_CHECK = 1059,
    APPLY_BUTTON = 1130,
};
}  // namespace urldlg

class UrlDlg : public TDlg {
public:
    UrlDlg(Cfg *cfg, TWin *owner = nullptr);

    BOOL EvCommand(WORD notifyCode, WORD id, LPARAM hwndCtl) override;
    BOOL EvCreate(LPARAM param) override;
    BOOL EvNcDestroy() override;

private:
    Cfg *cfg;
    std::vector<UrlEntry> work;
    char shownProtocol[MAX_NAMEBUF] = {};

    void ProtocolChanged();
    void StoreShownProgram();
    void BrowseProgram();
    void Apply();
};
