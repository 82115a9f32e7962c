// SPDX-License-Identifier: GPL-3.0-or-later
#include "msgwin/msgwinutil.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "config/cfg.h"
#include "config/liststring.h"
#include "framework/tapp.h"
#include "framework/twin.h"
#include "platform/codepage.h"
#include "protocol/hostlist.h"

// Helpers for the message windows: fonts pass between the stored and the windows' record, a
// window's place and size are computed from its settings, and a peer's names are made fit for
// display. The placement functions work on a PlaceSettings, whose members are references, so what
// they write lands directly in the caller's settings. The rectangles named orig and client are
// client areas starting at 0,0, which lets right and bottom serve as width and height.
LOGFONT ToLogFont(const CfgFont &f)
{
    LOGFONT lf{};
    lf.lfHeight = f.lfHeight;
    lf.lfWidth = f.lfWidth;
    lf.lfEscapement = f.lfEscapement;
    lf.lfOrientation = f.lfOrientation;
    lf.lfWeight = f.lfWeight;
    lf.lfItalic = f.lfItalic;
    lf.lfUnderline = f.lfUnderline;
    lf.lfStrikeOut = f.lfStrikeOut;
    lf.lfCharSet = f.lfCharSet;
    lf.lfOutPrecision = f.lfOutPrecision;
    lf.lfClipPrecision = f.lfClipPrecision;
    lf.lfQuality = f.lfQuality;
    lf.lfPitchAndFamily = f.lfPitchAndFamily;
    // The copy below is sized by one array and reads the other, so both must be equally long;
    // ToCfgFont relies on the same equality.
    static_assert(sizeof lf.lfFaceName == sizeof f.lfFaceName);
    memcpy(lf.lfFaceName, f.lfFaceName, sizeof lf.lfFaceName);
    return lf;
}

CfgFont ToCfgFont(const LOGFONT &lf)
{
    CfgFont f{};
    f.lfHeight = lf.lfHeight;
    f.lfWidth = lf.lfWidth;
    f.lfEscapement = lf.lfEscapement;
    f.lfOrientation = lf.lfOrientation;
    f.lfWeight = lf.lfWeight;
    f.lfItalic = lf.lfItalic;
    f.lfUnderline = lf.lfUnderline;
    f.lfStrikeOut = lf.lfStrikeOut;
    f.lfCharSet = lf.lfCharSet;
    f.lfOutPrecision = lf.lfOutPrecision;
    f.lfClipPrecision = lf.lfClipPrecision;
    f.lfQuality = lf.lfQuality;
    f.lfPitchAndFamily = lf.lfPitchAndFamily;
    memcpy(f.lfFaceName, lf.lfFaceName, sizeof f.lfFaceName);
    return f;
}

HFONT CreateCfgFont(const CfgFont &f)
{
    LOGFONT lf = ToLogFont(f);
    return CreateFontIndirect(&lf);
}

namespace msgwin {
using namespace msgwincmd;

POINT ChoosePlace(const PlaceSettings &s, int w, int h)
{
    int W = GetSystemMetrics(SM_CXFULLSCREEN), H = GetSystemMetrics(SM_CYFULLSCREEN);
    int x, y;
    if (s.savePos) {
        x = s.xpos;
        y = s.ypos;
    } else {
        // With W = 1920 and w = 400 the centred x is 760; minus 240 and plus 0 to 479 it falls
        // between 520 and 999. The max keeps the divisor of % above zero.
        x = rand() % std::max(1, W / 4) + (W - w) / 2 - W / 8;
        y = rand() % std::max(1, H / 4) + (H - h) / 2 - H / 8;
    }
    if (x + w > W) x = W - w;
    if (y + h > H) y = H - h;
    // Clamping to 0 comes last, so a window wider than the screen starts at the left edge: W =
    // 1920 and w = 2000 give -80, then 0. A stored place passes through the same limits.
    return POINT{std::max(0, x), std::max(0, y)};
}

RECT ChildRect(HWND parent, HWND ctl)
{
    RECT rc{};
    ::GetWindowRect(ctl, &rc);
    POINT tl{rc.left, rc.top};
    ScreenToClient(parent, &tl);
    // One converted corner is enough, since width and height are the same in screen and client
    // coordinates.
    return RECT{tl.x, tl.y, tl.x + (rc.right - rc.left), tl.y + (rc.bottom - rc.top)};
}

void SaveGrowth(const PlaceSettings &s, const RECT &client, const RECT &orig)
{
    s.xdiff = client.right - orig.right;
    s.ydiff = client.bottom - orig.bottom;
}

SIZE TemplateWindowSize(const RECT &window, const RECT &client, const RECT &orig)
{
    // A window 500 wide with a client area of 484 has a frame of 16; a template client width of
    // 400 then gives 416.
    return SIZE{orig.right + (window.right - window.left - client.right),
                orig.bottom + (window.bottom - window.top - client.bottom)};
}

void ToggleFixedPos(const PlaceSettings &s, const RECT &window)
{
    s.savePos = !s.savePos;
    if (s.savePos) {
        s.xpos = window.left;
        s.ypos = window.top;
    }
}

void AppendWindowSizeItems(HMENU menu)
{
    HMENU size = CreatePopupMenu();
    AppendMenu(size, MF_STRING, CMD_SAVE_SIZE, Ui("存储为默认值"));
    AppendMenu(size, MF_STRING, CMD_RESTORE_SIZE, Ui("恢复默认值 (临时)"));
    AppendMenu(menu, MF_POPUP, uintptr_t(size), Ui("窗口大小设置"));
    AppendMenu(menu, MF_STRING, CMD_FIXED_POS, Ui("固定窗口位置"));
}

char *ShownListString(const Cfg *cfg, const Host *host, char *out)
{
    Host shown;
    // The whole identity is copied first for its other fields, then the names are written again,
    // trimmed; the caller's host stays unchanged.
    shown.hostSub = host->hostSub;
    CopyComplete(shown.hostSub.UserName, host->hostSub.UserName, MAX_NAMEBUF);
    CopyComplete(shown.hostSub.HostName, host->hostSub.HostName, MAX_NAMEBUF);
    CopyComplete(shown.NickName, host->NickName, MAX_NAMEBUF);
    CopyComplete(shown.GroupName, host->GroupName, MAX_NAMEBUF);
    shown.hostStatus = host->hostStatus;
    return MakeListString(cfg, &shown, out);
}

char *ShownListStringFromIdent(const Cfg *cfg, const HostIdent *ident, HostList *online, char *out)
{
    Host *listed = online ? online->Search(HostList::IPADDR_KEY, ident) : nullptr;
    // The entry found by address must also be the same host by IsSameHost. Otherwise, or without a
    // list, the string is built from the identity alone, with no nickname or group taken from the
    // list.
    if (listed && IsSameHost(ident, &listed->hostSub)) return ShownListString(cfg, listed, out);
    Host alone;
    alone.hostSub = *ident;
    return ShownListString(cfg, &alone, out);
}
}  // namespace msgwin
