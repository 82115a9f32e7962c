// SPDX-License-Identifier: GPL-3.0-or-later
// What the send and the receive window do alike: the command ids they share,
// where a window opens, the controls' rectangles at the template size, and
// the window-size commands over the settings each window keeps.
#pragma once
#include "framework/usermsg.h"
#include <cstdint>

#include "framework/tmenu.h"
#include "framework/winmsg.h"

class Cfg;
struct CfgFont;
struct Host;
class HostList;
struct HostIdent;

// Both windows' menu and shortcut commands of the same meaning.
namespace msgwincmd {
enum : WORD {
    CMD_SAVE_SIZE = 10015,
    CMD_RESTORE_SIZE = 10016,
    CMD_RESET_FONTS = 10019,
    CMD_FIXED_POS = 10023,
};
}  // namespace msgwincmd

// A stored font as the windows' font record and back: the same fields.
LOGFONT ToLogFont(const CfgFont &f);
CfgFont ToCfgFont(const LOGFONT &lf);
// CreateFontIndirect of a stored font.
HFONT CreateCfgFont(const CfgFont &f);

namespace msgwin {

// One window's placement settings: the growth over the template size and
// the fixed position with its switch.
struct PlaceSettings {
    int32_t &xdiff;
    int32_t &ydiff;
    int32_t &savePos;
    int32_t &xpos;
    int32_t &ypos;
};

// The top-left corner for a window of w x h: the stored place, or a random
// one within an eighth of the screen around its centre; never off the right
// or bottom edge, nor above or left of the screen.
POINT ChoosePlace(const PlaceSettings &s, int w, int h);

// ctl's rectangle in parent's client coordinates.
RECT ChildRect(HWND parent, HWND ctl);

// Save size: the client area's growth over the template. The caller saves.
void SaveGrowth(const PlaceSettings &s, const RECT &client, const RECT &orig);

// The window size whose client area is the template's again; the frame is
// what window and client differ by now.
SIZE TemplateWindowSize(const RECT &window, const RECT &client, const RECT &orig);

// Fixed position: flips the switch and, turned on, keeps the window's
// current place. The caller saves.
void ToggleFixedPos(const PlaceSettings &s, const RECT &window);

// The window-size submenu and the fixed-position item.
void AppendWindowSizeItems(HMENU menu);

// A peer's display string (MakeListString, MakeListStringFromIdent) for the
// screen: no name or group ends in a character cut off at its byte limit.
// The log keeps the bytes as they came.
char *ShownListString(const Cfg *cfg, const Host *host, char *out);
char *ShownListStringFromIdent(const Cfg *cfg, const HostIdent *ident, HostList *online, char *out);
}  // namespace msgwin
