// SPDX-License-Identifier: GPL-3.0-or-later
// Dialog templates and the builder that turns one into real widgets.
// A template is plain data written beside the dialog that uses it:
//
//   static const DlgItem kItems[] = {
//       {1001, CTL_EDIT, "", {5, 126, 210, 33}, ES_MULTILINE | ES_WANTRETURN | WS_VSCROLL},
//       {IDOK, CTL_DEFBUTTON, "发送(&S)", {30, 164, 72, 18}},
//   };
//   static const DlgTemplate kDlg101 = {101, "Bremo", 9, "宋体", {0, 0, 220, 186},
//       WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, kItems, std::size(kItems)};
//   static DlgTemplateRegistration reg101(&kDlg101);
//
// Template texts are UTF-8 source literals (they never pass through the
// program's code-page buffers). Rectangles are in dialog units: x units are
// a quarter of the dialog font's average character width, y units an eighth
// of its height. Controls are visible unless their style has WS_HIDE.
#pragma once
#include <functional>

#include "framework/winmsg.h"

class QFont;

enum CtlKind : int {
    CTL_STATIC,  // label; SS_CENTER/SS_RIGHT, SS_ETCHEDHORZ/SS_SUNKEN make a line
    CTL_EDIT,  // ES_MULTILINE, ES_PASSWORD, ES_READONLY, ES_NUMBER, ES_WANTRETURN
    CTL_BUTTON,  // push button
    CTL_DEFBUTTON,  // default push button (Enter)
    CTL_CHECKBOX,  // auto check box
    CTL_RADIO,  // auto radio button; WS_GROUP starts a new group
    CTL_GROUPBOX,
    CTL_LISTBOX,  // LBS_SORT, LBS_EXTENDEDSEL / LBS_MULTIPLESEL
    CTL_COMBOBOX,  // CBS_DROPDOWNLIST (fixed) or CBS_DROPDOWN (editable), CBS_SORT
    CTL_LISTVIEW,  // report list view (listview.h)
    CTL_CUSTOM,  // made by the factory registered under className
};

struct DlgRect {
    short x, y, cx, cy;
};

struct DlgItem {
    int id;
    CtlKind kind;
    const char *text;
    DlgRect rect;
    DWORD style = 0;
    DWORD exStyle = 0;
    const char *className = nullptr;  // CTL_CUSTOM only
};

struct DlgTemplate {
    int id;  // the resource id; 0 when named
    const char *caption;
    int pointSize;  // dialog font
    const char *face;
    DlgRect rect;  // client area in dialog units; x, y relative to the owner
    DWORD style;  // WS_CAPTION, WS_SYSMENU, WS_THICKFRAME, WS_VISIBLE, DS_CENTER, ...
    const DlgItem *items;
    int count;
    const char *name = nullptr;  // the template name when id is 0
};

void RegisterDlgTemplate(const DlgTemplate *tmpl);
const DlgTemplate *FindDlgTemplate(int id);
const DlgTemplate *FindDlgTemplate(const char *name);

// Static registration beside the dialog's code (keep it in the same .cpp as
// the dialog class so the linker keeps it).
struct DlgTemplateRegistration {
    explicit DlgTemplateRegistration(const DlgTemplate *tmpl) { RegisterDlgTemplate(tmpl); }
};

// Custom controls: the factory makes the widget as a child of parent; the
// builder places it and gives it the id. proc may be null (no control messages).
struct CustomControlClass {
    std::function<QWidget *(QWidget *parent, const DlgItem &item)> create;
    WNDPROC proc = nullptr;
};
void RegisterControlClass(const char *className, CustomControlClass cls);

// Dialog-unit conversion for the font of a template.
struct DialogUnits {
    int baseX;  // average character width in pixels
    int baseY;  // character height in pixels
    int X(int du) const { return (du * baseX + 2) / 4; }
    int Y(int du) const { return (du * baseY + 4) / 8; }
};
DialogUnits DialogUnitsFor(const QFont &font);
// The template font: point size and face (the record keeps the face asked
// for; the QFont falls back to an installed CJK font).
LOGFONT TemplateLogFont(const DlgTemplate &tmpl);
QFont TemplateFont(const DlgTemplate &tmpl);
// Converts a dialog-unit rectangle into pixels for the dialog dlg (MapDialogRect).
BOOL MapDialogRect(HWND dlg, RECT *rect);

// Builds the controls of tmpl into dlg (a fresh top-level widget): sets the
// caption, font and client size, makes every control at its converted
// position, registers it with its id and wires its notifications to
// WM_COMMAND / WM_NOTIFY of dlg. Returns FALSE when a custom class is missing.
BOOL BuildDialog(HWND dlg, const DlgTemplate &tmpl);
// The control procedure of a template control (its "window class").
WNDPROC ControlProcOf(HWND ctl);
// The kind of a template control, or -1.
int ControlKindOf(HWND ctl);
