// SPDX-License-Identifier: GPL-3.0-or-later
// The notice box: a short text with an OK button, several open at once,
// cascading from the centre of the screen.
#include <cstring>

#include "dialogs/noticedlg.h"
#include "dialogs/pickers.h"

using namespace smalldlg;

namespace {
// Shows short texts in small modeless boxes with an OK button. ShowNotice creates the window
// first, then fills in text and caption and picks how to show it, while EvCreate counts the box
// and places it. The boxes share openCount, which sets how far a new one is shifted from the
// centre. OK and Cancel close the window and post the object's address to the main window, which
// deletes the object; a box is counted until that deletion.
const DlgItem kNoticeItems[] = {
    {NOTICE_TEXT, CTL_STATIC, "MSG", {6, 9, 148, 26}, SS_CENTER | SS_NOPREFIX},
    {IDOK, CTL_DEFBUTTON, "确定", {55, 40, 50, 14}},
};
const DlgTemplate kNoticeDlg = {NOTICE_DIALOG,
                                "",
                                9,
                                "宋体",
                                {0, 0, 160, 60},
                                WS_CAPTION | WS_SYSMENU,
                                kNoticeItems,
                                int(std::size(kNoticeItems))};
DlgTemplateRegistration g_noticeReg(&kNoticeDlg);

// Offset of a cascaded coordinate: the centre plus the shift, wrapped into
// the free room; a box that fills the room sits at its start.
int Cascade(int room, int size, int shift)
{
    // With room 1920 and size 320, free is 1600: a shift of 57 gives 857, and a shift of 817 wraps
    // from 1617 to 17.
    int free = room - size;
    if (free <= 0) return 0;
    return (free / 2 + shift) % free;
}

bool MouseButtonHeld()
{
    // A negative result has the top bit set, which means that the button is down at this moment.
    return GetAsyncKeyState(VK_LBUTTON) < 0 || GetAsyncKeyState(VK_MBUTTON) < 0 ||
        GetAsyncKeyState(VK_RBUTTON) < 0;
}
}  // namespace

int NoticeDlg::openCount = 0;

NoticeDlg::NoticeDlg(TWin *owner) : ListDlg(NOTICE_DIALOG, owner) { accel = LoadMessageAccelerators(); }

NoticeDlg::~NoticeDlg()
{
    if (counted) openCount--;
}

HWND NoticeDlg::MainHandle() const { return parent ? parent->Handle() : nullptr; }

BOOL NoticeDlg::EvCreate(LPARAM)
{
    ApplyAppIcon(hWnd);
    // Read before the increment, so that the first box gets shift 0 and sits exactly in the
    // centre.
    int alreadyOpen = openCount;
    // The flag keeps the count balanced: one increment per object, given back by the destructor,
    // and none for an object whose window was never made.
    if (!counted) {
        counted = true;
        openCount++;
    }
    if (rect.left == CW_USEDEFAULT)
        Place(alreadyOpen);
    else
        MoveWindow(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, FALSE);
    return TRUE;
}

void NoticeDlg::Place(int alreadyOpen)
{
    RECT area, rc;
    if (!GetWorkArea(&area) || !GetWindowRect(&rc)) return;
    int w = rc.right - rc.left, h = rc.bottom - rc.top;
    int shift = CaptionHeight() * alreadyOpen;
    int x = area.left + Cascade(area.right - area.left, w, shift);
    int y = area.top + Cascade(area.bottom - area.top, h, shift);
    MoveWindow(x < 0 ? 0 : x, y < 0 ? 0 : y, w, h, FALSE);
}

void NoticeDlg::ShiftTextUp()
{
    HWND ctl = GetDlgItem(NOTICE_TEXT);
    RECT rc;
    if (!ctl || !::GetWindowRect(ctl, &rc)) return;
    POINT topLeft{rc.left, rc.top};
    ::ScreenToClient(hWnd, &topLeft);
    // The negative divisor makes this an upward offset; a caption of 19 gives -4.
    int up = CaptionHeight() / -4;
    ::MoveWindow(ctl, topLeft.x, topLeft.y + up, rc.right - rc.left, rc.bottom - rc.top, TRUE);
}

BOOL NoticeDlg::ShowNotice(const char *text, const char *caption, int mode)
{
    if (!CreateModeless()) return FALSE;
    showMode = mode;
    SetDlgItemText(NOTICE_TEXT, text ? text : "");
    SetWindowText(caption ? caption : "");
    if (text && strstr(text, "\r\n")) ShiftTextUp();
    if (mode == NOTICE_MINIMIZED) {
        Show(SW_SHOWMINNOACTIVE);
        EnableWindow(hWnd, TRUE);
    } else {
        EnableWindow(hWnd, TRUE);
        // A click in progress elsewhere must not lose its window.
        Show(MouseButtonHeld() ? SW_SHOWNOACTIVATE : SW_SHOW);
    }
    return TRUE;
}

BOOL NoticeDlg::EvCommand(WORD, WORD id, LPARAM)
{
    switch (id) {
    case IDOK:
    case IDCANCEL:
        // This ends the window but not the object. The message is posted rather than sent, so this
        // handler has returned before the main window deletes the box.
        EndDialog(FALSE);
        ::PostMessage(MainHandle(), WM_DELETE_NOTICE, 0, LPARAM(reinterpret_cast<intptr_t>(this)));
        return TRUE;
    case CMD_TOGGLE_WINDOWS:
    case CMD_DELETE_NOTICES: ::PostMessage(MainHandle(), WM_COMMAND, id, 0); return TRUE;
    default: return FALSE;
    }
}
