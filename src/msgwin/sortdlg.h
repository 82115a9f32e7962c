// SPDX-License-Identifier: GPL-3.0-or-later
// The list display settings of the addressee lists (dialog 144).
#pragma once
#include "framework/tdlg.h"

class Cfg;

namespace listdlg {
enum : int {
    SORT_DIALOG = 144,
    // The columns shown, grid lines, the default order.
    SORT_GROUP_COL = 1080,
    SORT_HOST_COL = 1078,
    SORT_ADDR_COL = 1074,
    SORT_USER_COL = 1076,
    SORT_PRIORITY_COL = 1079,
    SORT_GRID = 1145,
    SORT_GROUP_FIRST = 1108,
    SORT_GROUP_REVERSE = 1117,
    SORT_BY_NAME = 1109,
    SORT_BY_ADDR = 1110,
    SORT_BY_HOST = 1111,
    SORT_SUB_REVERSE = 1115,
    SORT_IGNORE_CASE = 1113,
    SORT_HANZI_FIRST = 1114,
};

// Sort bits of Cfg::Sort.
constexpr int SORT_NOGROUP = 0x100;
constexpr int SORT_ICASE = 0x200;
constexpr int SORT_NOKANJI = 0x400;
constexpr int SORT_ALLREV = 0x800;
constexpr int SORT_GROUPREV = 0x1000;
constexpr int SORT_SUBREV = 0x2000;
}  // namespace listdlg

// The list display settings, modal; one at a time in the process.
class SortDlg : public TDlg {
public:
    SortDlg(Cfg *cfg, TWin *owner);
    ~SortDlg() override;
    BOOL EvCommand(WORD notifyCode, WORD id, LPARAM hwndCtl) override;
    BOOL EvCreate(LPARAM param) override;
    // 1 on OK, 0 on cancel; 0 at once (after raising the running one) while
    // another instance runs.
    int RunModal() override;
    static SortDlg *Running() { return running; }

private:
    Cfg *cfg;
    static SortDlg *running;

    void Fill();
    void Store();
    void Close(int result);
};
