// SPDX-License-Identifier: GPL-3.0-or-later
// The window-message vocabulary of the framework: handle and parameter types,
// message numbers, notification codes, styles and the records that travel in
// messages. The numbers are the classic ones, so ids and user messages keep
// their documented values. A native window is a QWidget.
#pragma once
#include <cstdint>

#include "platform/report.h"  // MB_*, IDOK..IDNO

// Gives the framework the classic window-message interface on top of Qt. Handles are plain
// pointers to widgets, menus, painters and icons, so a message needs no handle table between its
// number and the object it concerns. A sender packs small values into wParam and lParam with the
// MAKE helpers or passes a record's address there, and the receiver unpacks them with the LOWORD
// family or casts back to the record that the message number implies. Nothing checks that cast, so
// both sides must agree on number, packing and record type.
class QWidget;
class QMenu;
class QPainter;
class QIcon;
// Incomplete here, like the two types below: the handles can be passed and compared, but code that
// reads or deletes the object needs the full definition.
struct TDropFiles;
struct TImageList;
struct TAccelTable;

using HWND = QWidget *;
using HMENU = QMenu *;
using HDC = QPainter *;
using HICON = const QIcon *;
using HDROP = TDropFiles *;
using HIMAGELIST = TImageList *;
using HACCEL = const TAccelTable *;
using HRGN = void *;
using HINSTANCE = void *;
using HFONT = struct TFont *;  // made by CreateFontIndirect, freed by DeleteObject
using HCURSOR = int;  // a Qt::CursorShape
using WPARAM = uint64_t;
using LPARAM = int64_t;
using LRESULT = int64_t;
using BOOL = int;
using UINT = unsigned;
using DWORD = uint32_t;
using WORD = uint16_t;
using LONG = int32_t;
using TIMERPROC = void (*)(HWND, UINT, uintptr_t, DWORD);
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

#ifndef TRUE
// BOOL is a plain int, so a successful call may return any nonzero value. Test for nonzero instead
// of comparing with TRUE.
#define TRUE 1
// The guard looks at TRUE alone, so a header that defines TRUE earlier is expected to bring FALSE
// with it.
#define FALSE 0
#endif

// A negative LPARAM converts modulo 2^64 and keeps its low bits, so LOWORD(-1) is 0xFFFF. The
// result is unsigned; signed values need a further cast to int16_t.
constexpr WORD LOWORD(uint64_t v) { return WORD(v & 0xffff); }
// The mask after the shift drops bits 32 and up, which a 64-bit parameter can carry: 0x100030002
// gives 3, not 0x10003. Receivers of WM_UDPEVENT and WM_TCPEVENT can split lParam this way, with
// the event in LOWORD and the error here.
constexpr WORD HIWORD(uint64_t v) { return WORD((v >> 16) & 0xffff); }
// Each half is cut to 16 bits first, so an oversized low part cannot spill into the high one: lo
// 0x12345 and hi 2 give 0x00022345. The arguments are unsigned, which keeps the shift into bit 31
// well defined.
constexpr DWORD MAKELONG(unsigned lo, unsigned hi) { return DWORD((lo & 0xffff) | ((hi & 0xffff) << 16)); }
// Builds the WM_COMMAND form, id low and notification code high: id 30036 (0x7554) with EN_CHANGE
// (0x300) gives 0x03007554.
constexpr WPARAM MAKEWPARAM(unsigned lo, unsigned hi) { return WPARAM(MAKELONG(lo, hi)); }
// The widening starts from an unsigned 32-bit value, so the result is never negative: two halves
// of 0xFFFF give 4294967295, not -1. A signed half has to be restored when it is read. For example
// x -5 and y 10 pack to 0x000AFFFB, and GET_X_LPARAM turns 0xFFFB back into -5.
constexpr LPARAM MAKELPARAM(unsigned lo, unsigned hi) { return LPARAM(MAKELONG(lo, hi)); }
// Signed coordinates packed into lParam (mouse and context-menu positions).
constexpr int GET_X_LPARAM(LPARAM l) { return int(int16_t(LOWORD(uint64_t(l)))); }
// The int16_t step restores the sign, which matters on monitors left of or above the primary one:
// a high word of 0xFFEC is -20. Only -32768 to 32767 survives packing; 40000 would come back as
// -25536.
constexpr int GET_Y_LPARAM(LPARAM l) { return int(int16_t(HIWORD(uint64_t(l)))); }

// Holds 32-bit coordinates, wider than the 16-bit halves of lParam, so a point passed by value or
// in a record is not cut the way a packed one is.
struct POINT {
    LONG x, y;
};
struct SIZE {
    LONG cx, cy;
};
// Stores edges, not a size: by the classic convention width is right - left and height is bottom -
// top, so left 10 and right 110 make 100 units.
struct RECT {
    LONG left, top, right, bottom;
};
// EvGetMinMaxInfo receives this by pointer, so a handler sets limits by changing fields in place
// and leaves the others as they came.
struct MINMAXINFO {
    POINT ptReserved, ptMaxSize, ptMaxPosition, ptMinTrackSize, ptMaxTrackSize;
};
// One queued message as the pump sees it. PreTranslate gets it by pointer before it is decoded by
// a window's HandleMessage.
struct MSG {
    HWND hwnd;
    UINT message;
    // Both parameters are 64 bits wide, so they can hold an object's address. Copying one into a
    // UINT, DWORD or LONG would cut a pointer on a 64-bit system.
    WPARAM wParam;
    LPARAM lParam;
    // Wraps at 2^32; an elapsed time stays right across the wrap if it is taken by unsigned
    // subtraction.
    DWORD time;
    POINT pt;
};

// This is the lowest LONG, -2147483648, which no real coordinate uses. Compare a field with it
// before doing arithmetic, because subtracting a positive number from it overflows.
constexpr LONG CW_USEDEFAULT = LONG(0x80000000);

// Window messages.
inline constexpr UINT WM_NULL = 0x0000, WM_CREATE = 0x0001, WM_DESTROY = 0x0002, WM_MOVE = 0x0003,
                      WM_SIZE = 0x0005, WM_ACTIVATE = 0x0006, WM_SETFOCUS = 0x0007, WM_KILLFOCUS = 0x0008,
                      WM_ENABLE = 0x000A, WM_SETREDRAW = 0x000B, WM_SETTEXT = 0x000C, WM_GETTEXT = 0x000D,
                      WM_GETTEXTLENGTH = 0x000E, WM_PAINT = 0x000F, WM_CLOSE = 0x0010,
                      WM_QUERYENDSESSION = 0x0011, WM_QUIT = 0x0012, WM_QUERYOPEN = 0x0013,
                      WM_ERASEBKGND = 0x0014, WM_ENDSESSION = 0x0016, WM_SHOWWINDOW = 0x0018,
                      WM_ACTIVATEAPP = 0x001C, WM_SETCURSOR = 0x0020, WM_GETMINMAXINFO = 0x0024,
                      WM_DRAWITEM = 0x002B, WM_MEASUREITEM = 0x002C, WM_SETFONT = 0x0030, WM_GETFONT = 0x0031,
                      WM_NOTIFY = 0x004E, WM_CONTEXTMENU = 0x007B, WM_SETICON = 0x0080, WM_NCCREATE = 0x0081,
                      WM_NCDESTROY = 0x0082, WM_NCHITTEST = 0x0084, WM_NCPAINT = 0x0085,
                      WM_NCMOUSEMOVE = 0x00A0, WM_NCLBUTTONDOWN = 0x00A1, WM_NCLBUTTONUP = 0x00A2,
                      WM_NCLBUTTONDBLCLK = 0x00A3, WM_NCRBUTTONDOWN = 0x00A4, WM_NCRBUTTONUP = 0x00A5,
                      WM_NCRBUTTONDBLCLK = 0x00A6, WM_KEYDOWN = 0x0100, WM_KEYUP = 0x0101, WM_CHAR = 0x0102,
                      WM_SYSKEYDOWN = 0x0104, WM_SYSKEYUP = 0x0105, WM_INITDIALOG = 0x0110,
                      WM_COMMAND = 0x0111, WM_SYSCOMMAND = 0x0112, WM_TIMER = 0x0113, WM_HSCROLL = 0x0114,
                      WM_VSCROLL = 0x0115, WM_INITMENU = 0x0116, WM_INITMENUPOPUP = 0x0117,
                      WM_MENUSELECT = 0x011F, WM_CTLCOLORMSGBOX = 0x0132, WM_CTLCOLOREDIT = 0x0133,
                      WM_CTLCOLORLISTBOX = 0x0134, WM_CTLCOLORBTN = 0x0135, WM_CTLCOLORDLG = 0x0136,
                      WM_CTLCOLORSCROLLBAR = 0x0137, WM_CTLCOLORSTATIC = 0x0138, WM_MOUSEMOVE = 0x0200,
                      WM_LBUTTONDOWN = 0x0201, WM_LBUTTONUP = 0x0202, WM_LBUTTONDBLCLK = 0x0203,
                      WM_RBUTTONDOWN = 0x0204, WM_RBUTTONUP = 0x0205, WM_RBUTTONDBLCLK = 0x0206,
                      WM_MBUTTONDOWN = 0x0207, WM_MBUTTONUP = 0x0208, WM_MOUSEWHEEL = 0x020A,
                      WM_DROPFILES = 0x0233, WM_HOTKEY = 0x0312, WM_USER = 0x0400, WM_APP = 0x8000;

// Virtual keys (letters and digits are their ASCII capitals).
inline constexpr UINT VK_LBUTTON = 0x01, VK_RBUTTON = 0x02, VK_MBUTTON = 0x04, VK_BACK = 0x08, VK_TAB = 0x09,
                      VK_RETURN = 0x0D, VK_SHIFT = 0x10, VK_CONTROL = 0x11, VK_MENU = 0x12, VK_ESCAPE = 0x1B,
                      VK_SPACE = 0x20, VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23, VK_HOME = 0x24,
                      VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28, VK_INSERT = 0x2D,
                      VK_DELETE = 0x2E, VK_F1 = 0x70, VK_F2 = VK_F1 + 1, VK_F3 = VK_F2 + 1, VK_F4 = VK_F3 + 1,
                      VK_F5 = VK_F4 + 1, VK_F6 = VK_F5 + 1, VK_F7 = VK_F6 + 1, VK_F8 = VK_F7 + 1,
                      VK_F9 = VK_F8 + 1, VK_F10 = VK_F9 + 1, VK_F11 = VK_F10 + 1, VK_F12 = VK_F11 + 1;
// Key flags of mouse messages (wParam).
inline constexpr UINT MK_LBUTTON = 0x1, MK_RBUTTON = 0x2, MK_SHIFT = 0x4, MK_CONTROL = 0x8, MK_MBUTTON = 0x10;

// WM_SIZE types.
inline constexpr UINT SIZE_RESTORED = 0, SIZE_MINIMIZED = 1, SIZE_MAXIMIZED = 2;
// WM_SYSCOMMAND commands.
inline constexpr UINT SC_SIZE = 0xF000, SC_MOVE = 0xF010, SC_MINIMIZE = 0xF020, SC_MAXIMIZE = 0xF030,
                      SC_CLOSE = 0xF060, SC_TASKLIST = 0xF130, SC_RESTORE = 0xF120;
// Hit-test codes (WM_NCHITTEST results, WM_SETCURSOR low word).
inline constexpr int HTERROR = -2, HTTRANSPARENT = -1, HTNOWHERE = 0, HTCLIENT = 1, HTCAPTION = 2;
// WM_ENDSESSION / WM_QUERYENDSESSION lParam.
inline constexpr uint32_t ENDSESSION_LOGOFF = 0x80000000u;

// Show modes.
inline constexpr int SW_HIDE = 0, SW_SHOWNORMAL = 1, SW_NORMAL = 1, SW_SHOWMINIMIZED = 2,
                     SW_SHOWMAXIMIZED = 3, SW_MAXIMIZE = 3, SW_SHOWNOACTIVATE = 4, SW_SHOW = 5,
                     SW_MINIMIZE = 6, SW_SHOWMINNOACTIVE = 7, SW_SHOWNA = 8, SW_RESTORE = 9,
                     SW_SHOWDEFAULT = 10;

// Window styles. For template controls the framework adds WS_VISIBLE unless
// the item says WS_HIDE (a child never carries WS_POPUP, so the bit is free).
inline constexpr uint32_t WS_OVERLAPPED = 0x00000000, WS_POPUP = 0x80000000, WS_CHILD = 0x40000000,
                          WS_MINIMIZE = 0x20000000, WS_VISIBLE = 0x10000000, WS_DISABLED = 0x08000000,
                          WS_CLIPSIBLINGS = 0x04000000, WS_CLIPCHILDREN = 0x02000000,
                          WS_MAXIMIZE = 0x01000000, WS_CAPTION = 0x00C00000, WS_BORDER = 0x00800000,
                          WS_DLGFRAME = 0x00400000, WS_VSCROLL = 0x00200000, WS_HSCROLL = 0x00100000,
                          WS_SYSMENU = 0x00080000, WS_THICKFRAME = 0x00040000, WS_GROUP = 0x00020000,
                          WS_TABSTOP = 0x00010000, WS_MINIMIZEBOX = 0x00020000, WS_MAXIMIZEBOX = 0x00010000,
                          WS_OVERLAPPEDWINDOW = 0x00CF0000, WS_HIDE = 0x80000000, WS_EX_TOPMOST = 0x00000008,
                          WS_EX_ACCEPTFILES = 0x00000010, WS_EX_TOOLWINDOW = 0x00000080,
                          WS_EX_CLIENTEDGE = 0x00000200, WS_EX_STATICEDGE = 0x00020000;
// Dialog styles.
inline constexpr uint32_t DS_MODALFRAME = 0x80, DS_SETFOREGROUND = 0x200, DS_CENTER = 0x800;
// Static.
inline constexpr uint32_t SS_LEFT = 0x0, SS_CENTER = 0x1, SS_RIGHT = 0x2, SS_ICON = 0x3, SS_ETCHEDHORZ = 0x10,
                          SS_NOPREFIX = 0x80, SS_NOTIFY = 0x100, SS_CENTERIMAGE = 0x200, SS_SUNKEN = 0x1000;
// Edit.
inline constexpr uint32_t ES_LEFT = 0x0, ES_CENTER = 0x1, ES_RIGHT = 0x2, ES_MULTILINE = 0x4,
                          ES_PASSWORD = 0x20, ES_AUTOVSCROLL = 0x40, ES_AUTOHSCROLL = 0x80,
                          ES_NOHIDESEL = 0x100, ES_READONLY = 0x800, ES_WANTRETURN = 0x1000,
                          ES_NUMBER = 0x2000;
// Button.
inline constexpr uint32_t BS_PUSHBUTTON = 0x0, BS_DEFPUSHBUTTON = 0x1, BS_CHECKBOX = 0x2,
                          BS_AUTOCHECKBOX = 0x3, BS_RADIOBUTTON = 0x4, BS_3STATE = 0x5, BS_AUTO3STATE = 0x6,
                          BS_GROUPBOX = 0x7, BS_AUTORADIOBUTTON = 0x9, BS_TYPEMASK = 0xF,
                          BS_MULTILINE = 0x2000;
// List box.
inline constexpr uint32_t LBS_NOTIFY = 0x1, LBS_SORT = 0x2, LBS_MULTIPLESEL = 0x8, LBS_EXTENDEDSEL = 0x800;
// Combo box.
inline constexpr uint32_t CBS_SIMPLE = 0x1, CBS_DROPDOWN = 0x2, CBS_DROPDOWNLIST = 0x3,
                          CBS_AUTOHSCROLL = 0x40, CBS_SORT = 0x100;
// List view.
inline constexpr uint32_t LVS_REPORT = 0x1, LVS_SINGLESEL = 0x4, LVS_SHOWSELALWAYS = 0x8,
                          LVS_SHAREIMAGELISTS = 0x40, LVS_NOSORTHEADER = 0x8000, LVS_EX_GRIDLINES = 0x1,
                          LVS_EX_HEADERDRAGDROP = 0x10, LVS_EX_FULLROWSELECT = 0x20;

// GetWindowLong / SetWindowLong indices.
inline constexpr int GWL_WNDPROC = -4, GWL_ID = -12, GWL_STYLE = -16, GWL_EXSTYLE = -20, GWL_USERDATA = -21,
                     DWL_MSGRESULT = 0;

// Command notification codes (high word of WM_COMMAND's wParam).
inline constexpr UINT BN_CLICKED = 0, BN_DOUBLECLICKED = 5, BN_SETFOCUS = 6, BN_KILLFOCUS = 7,
                      EN_SETFOCUS = 0x100, EN_KILLFOCUS = 0x200, EN_CHANGE = 0x300, EN_UPDATE = 0x400,
                      EN_MAXTEXT = 0x501, LBN_SELCHANGE = 1, LBN_DBLCLK = 2, LBN_SETFOCUS = 4,
                      LBN_KILLFOCUS = 5, CBN_SELCHANGE = 1, CBN_DBLCLK = 2, CBN_SETFOCUS = 3,
                      CBN_KILLFOCUS = 4, CBN_EDITCHANGE = 5, CBN_DROPDOWN = 7, CBN_CLOSEUP = 8,
                      CBN_SELENDOK = 9, STN_CLICKED = 0, STN_DBLCLK = 1;

// Control messages. Texts in lParam are code-page bytes.
inline constexpr UINT BM_GETCHECK = 0x00F0, BM_SETCHECK = 0x00F1, BM_GETSTATE = 0x00F2, BM_SETSTYLE = 0x00F4,
                      BM_CLICK = 0x00F5, EM_GETSEL = 0x00B0, EM_SETSEL = 0x00B1, EM_SCROLLCARET = 0x00B7,
                      EM_GETMODIFY = 0x00B8, EM_SETMODIFY = 0x00B9, EM_GETLINECOUNT = 0x00BA,
                      EM_REPLACESEL = 0x00C2, EM_LIMITTEXT = 0x00C5, EM_SETLIMITTEXT = 0x00C5,
                      EM_SETREADONLY = 0x00CF, EM_GETLIMITTEXT = 0x00D5, STM_SETICON = 0x0170,
                      LB_ADDSTRING = 0x0180, LB_INSERTSTRING = 0x0181, LB_DELETESTRING = 0x0182,
                      LB_RESETCONTENT = 0x0184, LB_SETSEL = 0x0185, LB_SETCURSEL = 0x0186, LB_GETSEL = 0x0187,
                      LB_GETCURSEL = 0x0188, LB_GETTEXT = 0x0189, LB_GETTEXTLEN = 0x018A,
                      LB_GETCOUNT = 0x018B, LB_SELECTSTRING = 0x018C, LB_GETSELCOUNT = 0x0190,
                      LB_GETSELITEMS = 0x0191, LB_GETITEMDATA = 0x0199, LB_SETITEMDATA = 0x019A,
                      LB_FINDSTRINGEXACT = 0x01A2, LB_FINDSTRING = 0x018F, CB_GETEDITSEL = 0x0140,
                      CB_LIMITTEXT = 0x0141, CB_SETEDITSEL = 0x0142, CB_ADDSTRING = 0x0143,
                      CB_DELETESTRING = 0x0144, CB_GETCOUNT = 0x0146, CB_GETCURSEL = 0x0147,
                      CB_GETLBTEXT = 0x0148, CB_GETLBTEXTLEN = 0x0149, CB_INSERTSTRING = 0x014A,
                      CB_RESETCONTENT = 0x014B, CB_FINDSTRING = 0x014C, CB_SELECTSTRING = 0x014D,
                      CB_SETCURSEL = 0x014E, CB_SHOWDROPDOWN = 0x014F, CB_GETITEMDATA = 0x0150,
                      CB_SETITEMDATA = 0x0151, CB_FINDSTRINGEXACT = 0x0158;
// Zero is a valid list index, so a failed lookup is detected by comparing with LB_ERR or CB_ERR,
// not by testing for zero. Keep the result in a signed type: in a UINT it becomes 4294967295 and a
// test for less than zero no longer works.
inline constexpr int BST_UNCHECKED = 0, BST_CHECKED = 1, BST_INDETERMINATE = 2, LB_ERR = -1, CB_ERR = -1;

// List-view messages (the A forms: texts are code-page bytes).
inline constexpr UINT LVM_FIRST = 0x1000, LVM_SETIMAGELIST = LVM_FIRST + 3, LVM_GETIMAGELIST = LVM_FIRST + 2,
                      LVM_GETITEMCOUNT = LVM_FIRST + 4, LVM_GETITEMA = LVM_FIRST + 5,
                      LVM_SETITEMA = LVM_FIRST + 6, LVM_INSERTITEMA = LVM_FIRST + 7,
                      LVM_DELETEITEM = LVM_FIRST + 8, LVM_DELETEALLITEMS = LVM_FIRST + 9,
                      LVM_GETNEXTITEM = LVM_FIRST + 12, LVM_FINDITEMA = LVM_FIRST + 13,
                      LVM_HITTEST = LVM_FIRST + 18, LVM_ENSUREVISIBLE = LVM_FIRST + 19,
                      LVM_REDRAWITEMS = LVM_FIRST + 21, LVM_GETCOLUMNA = LVM_FIRST + 25,
                      LVM_SETCOLUMNA = LVM_FIRST + 26, LVM_INSERTCOLUMNA = LVM_FIRST + 27,
                      LVM_DELETECOLUMN = LVM_FIRST + 28, LVM_GETCOLUMNWIDTH = LVM_FIRST + 29,
                      LVM_SETCOLUMNWIDTH = LVM_FIRST + 30, LVM_GETTOPINDEX = LVM_FIRST + 39,
                      LVM_GETCOUNTPERPAGE = LVM_FIRST + 40, LVM_UPDATE = LVM_FIRST + 42,
                      LVM_SETITEMSTATE = LVM_FIRST + 43, LVM_GETITEMSTATE = LVM_FIRST + 44,
                      LVM_GETITEMTEXTA = LVM_FIRST + 45, LVM_SETITEMTEXTA = LVM_FIRST + 46,
                      LVM_SETITEMCOUNT = LVM_FIRST + 47, LVM_GETSELECTEDCOUNT = LVM_FIRST + 50,
                      LVM_SETEXTENDEDLISTVIEWSTYLE = LVM_FIRST + 54,
                      LVM_GETEXTENDEDLISTVIEWSTYLE = LVM_FIRST + 55, LVM_SETCOLUMNORDERARRAY = LVM_FIRST + 58,
                      LVM_GETCOLUMNORDERARRAY = LVM_FIRST + 59, LVM_GETSELECTIONMARK = LVM_FIRST + 66,
                      LVM_SETSELECTIONMARK = LVM_FIRST + 67, LVM_INSERTITEM = LVM_INSERTITEMA,
                      LVM_GETITEM = LVM_GETITEMA, LVM_SETITEM = LVM_SETITEMA,
                      LVM_INSERTCOLUMN = LVM_INSERTCOLUMNA, LVM_GETCOLUMN = LVM_GETCOLUMNA,
                      LVM_SETCOLUMN = LVM_SETCOLUMNA, LVM_GETITEMTEXT = LVM_GETITEMTEXTA,
                      LVM_SETITEMTEXT = LVM_SETITEMTEXTA, LVM_FINDITEM = LVM_FINDITEMA, LVIF_TEXT = 0x1,
                      LVIF_IMAGE = 0x2, LVIF_PARAM = 0x4, LVIF_STATE = 0x8, LVIS_FOCUSED = 0x1,
                      LVIS_SELECTED = 0x2, LVIS_STATEIMAGEMASK = 0xF000, LVNI_ALL = 0x0, LVNI_FOCUSED = 0x1,
                      LVNI_SELECTED = 0x2, LVCF_FMT = 0x1, LVCF_WIDTH = 0x2, LVCF_TEXT = 0x4,
                      LVCF_SUBITEM = 0x8, LVCF_ORDER = 0x20, LVCFMT_LEFT = 0x0, LVCFMT_RIGHT = 0x1,
                      LVCFMT_CENTER = 0x2, LVSIL_NORMAL = 0, LVSIL_SMALL = 1, LVSIL_STATE = 2,
                      LVFI_PARAM = 0x1, LVFI_STRING = 0x2, LVHT_NOWHERE = 0x1, LVHT_ONITEM = 0xE;
// Negative so that they cannot be taken for real widths. If one is packed with MAKELPARAM it
// arrives as 0xFFFF or 0xFFFE, and the reader must sign-extend the low word to recognise it.
inline constexpr int LVSCW_AUTOSIZE = -1, LVSCW_AUTOSIZE_USEHEADER = -2;
// Moves an image index into the bits covered by LVIS_STATEIMAGEMASK: 1 gives 0x1000 and 2 gives
// 0x2000. Four bits are available, so 15 is the highest index that fits, and shifting right by 12
// recovers it. Index 0 leaves the field empty, which classically means no state image.
constexpr UINT INDEXTOSTATEIMAGEMASK(UINT i) { return i << 12; }
// Text that the owner supplies on demand (LVN_GETDISPINFO).
inline char *const LPSTR_TEXTCALLBACK = reinterpret_cast<char *>(intptr_t(-1));

// WM_NOTIFY codes.
inline constexpr int NM_CLICK = -2, NM_DBLCLK = -3, NM_RETURN = -4, NM_RCLICK = -5, NM_RDBLCLK = -6,
                     NM_SETFOCUS = -7, NM_KILLFOCUS = -8, LVN_ITEMCHANGED = -101, LVN_DELETEITEM = -103,
                     LVN_DELETEALLITEMS = -104, LVN_COLUMNCLICK = -108, LVN_BEGINDRAG = -109,
                     LVN_GETDISPINFOA = -150, LVN_KEYDOWN = -155, LVN_GETDISPINFO = LVN_GETDISPINFOA;

// The leading member of each notification record below. EvNotify gets a pointer to this part and
// may cast it to the full record once the code tells which one it is, so hdr must stay first in
// those records.
struct NMHDR {
    HWND hwndFrom;
    uintptr_t idFrom;
    // Signed because the codes are negative numbers. Controls share the code values, so a window
    // with several of them also needs hwndFrom or idFrom to tell who sent the notification.
    int code;
};
struct LVITEM {
    // LVIF_ bits naming the fields that take part in the call. A field whose bit is clear is not
    // meaningful and may be left unset.
    UINT mask;
    int iItem;
    int iSubItem;
    UINT state;
    // Selects the bits of state that count. With stateMask LVIS_SELECTED a change of selection
    // leaves the focus bit alone, even though state has that bit clear.
    UINT stateMask;
    // Either code-page text or the marker LPSTR_TEXTCALLBACK. Compare with the marker before
    // reading, since its address of -1 must not be dereferenced.
    char *pszText;
    // Size of the pszText buffer in bytes when text is being fetched; a Chinese character takes at
    // least two of them.
    int cchTextMax;
    int iImage;
    // The owner's value for the item, wide enough for a pointer. The record does not own what it
    // points to.
    LPARAM lParam;
};
using LV_ITEM = LVITEM;
struct LVCOLUMN {
    // Takes LVCF_ bits, not LVIF_ ones. The two sets reuse the same numbers: 0x2 is the width here
    // but the image in LVITEM, and 0x4 is the text here but lParam there.
    UINT mask;
    int fmt;
    int cx;
    char *pszText;
    int cchTextMax;
    int iSubItem;
    int iImage;
    int iOrder;
};
using LV_COLUMN = LVCOLUMN;
// The flags choose what is compared: LVFI_STRING uses psz and LVFI_PARAM uses lParam, so only the
// chosen field has to be filled in.
struct LVFINDINFO {
    UINT flags;
    const char *psz;
    LPARAM lParam;
};
// Serves as both question and answer: the caller sets pt, and the hit test fills in the remaining
// fields.
struct LVHITTESTINFO {
    POINT pt;
    // Test with a bitwise and: LVHT_ONITEM is 0xE, the union of bits 0x2, 0x4 and 0x8, so a hit on
    // one part of an item sets some of those bits and does not equal the whole.
    UINT flags;
    int iItem;
    int iSubItem;
};
struct NMLISTVIEW {
    NMHDR hdr;
    int iItem;
    int iSubItem;
    // Compare with uOldState to see a transition: old 0x1 and new 0x3 mean that a focused item has
    // just become selected, while LVIS_SELECTED in both means that the selection did not change.
    UINT uNewState;
    UINT uOldState;
    UINT uChanged;
    POINT ptAction;
    LPARAM lParam;
};
using NM_LISTVIEW = NMLISTVIEW;
// The request travels in both directions: item.mask says what the list wants and the owner writes
// the answer into the same item, for rows whose text was given as LPSTR_TEXTCALLBACK.
struct NMLVDISPINFO {
    NMHDR hdr;
    LVITEM item;
};
using LV_DISPINFO = NMLVDISPINFO;
struct NMLVKEYDOWN {
    NMHDR hdr;
    // A VK_ code, not a character: letters and digits come as their ASCII capitals, so the A key
    // is 0x41 with or without Shift.
    WORD wVKey;
    UINT flags;
};
// Repeats the fields of NMLISTVIEW in the same order up to lParam and then adds the key flags.
// Keep the two in step if either changes.
struct NMITEMACTIVATE {
    NMHDR hdr;
    int iItem;
    int iSubItem;
    UINT uNewState;
    UINT uOldState;
    UINT uChanged;
    POINT ptAction;
    LPARAM lParam;
    UINT uKeyFlags;
};

// Owner-drawn items (kept for the decoder's signature; no control here is owner drawn).
struct MEASUREITEMSTRUCT {
    // The item size is the handler's answer, written back through the pointer that EvMeasureItem
    // receives.
    UINT CtlType, CtlID, itemID, itemWidth, itemHeight;
    uintptr_t itemData;
};
struct DRAWITEMSTRUCT {
    UINT CtlType, CtlID, itemID, itemAction, itemState;
    HWND hwndItem;
    // A QPainter pointer, as with every HDC here, so drawing goes through Qt's painter calls.
    HDC hDC;
    RECT rcItem;
    uintptr_t itemData;
};

// Menu flags (see tmenu.h).
inline constexpr UINT MF_STRING = 0x0, MF_ENABLED = 0x0, MF_UNCHECKED = 0x0, MF_BYCOMMAND = 0x0,
                      MF_GRAYED = 0x1, MF_DISABLED = 0x2, MF_CHECKED = 0x8, MF_POPUP = 0x10,
                      MF_MENUBREAK = 0x40, MFT_RADIOCHECK = 0x200, MF_BYPOSITION = 0x400,
                      MF_SEPARATOR = 0x800, MF_HILITE = 0x80, TPM_LEFTALIGN = 0x0, TPM_RIGHTBUTTON = 0x2,
                      TPM_RETURNCMD = 0x100;

// Accelerator flags.
inline constexpr uint8_t FVIRTKEY = 0x01, FSHIFT = 0x04, FCONTROL = 0x08, FALT = 0x10;

// Cursor shapes for LoadCursor.
inline constexpr int IDC_ARROW = 32512, IDC_IBEAM = 32513, IDC_WAIT = 32514, IDC_SIZENS = 32645,
                     IDC_SIZEWE = 32644;

// LOGFONT: negative lfHeight is the pixel size; the face name is code-page bytes.
constexpr int LF_FACESIZE = 32;
// Holds values only, with no pointers, so a plain assignment copies a complete font description.
struct LOGFONT {
    // The sign of lfHeight separates pixel size from cell height, but both end up as a pixel size:
    // -16 and 16 each ask for 16 pixels. Code that compares or scales heights must allow for
    // either sign.
    LONG lfHeight, lfWidth, lfEscapement, lfOrientation, lfWeight;
    uint8_t lfItalic, lfUnderline, lfStrikeOut, lfCharSet, lfOutPrecision, lfClipPrecision, lfQuality,
        lfPitchAndFamily;
    // The 32 bytes include the terminating zero, leaving 31 for the name, or 15 two-byte
    // characters. "宋体" takes four bytes plus the zero. Shortening a longer name must not split a
    // multi-byte character.
    char lfFaceName[LF_FACESIZE];
};
// Values for lfWeight, which uses the CSS scale, so weights between and beyond these two are
// possible too.
inline constexpr int FW_NORMAL = 400, FW_BOLD = 700;
// Typed uint8_t to match lfCharSet, so assigning them involves no narrowing.
inline constexpr uint8_t DEFAULT_CHARSET = 1, GB2312_CHARSET = 134;
