// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/netdiagdlg.h"

#include <QFontDatabase>
#include <QWidget>
#include <string>

#include "app/mainwin.h"
#include "dialogs/pickers.h"
#include "platform/codepage.h"

namespace {
using D = NetDiagDlg;

// Builds the diagnosis window and fills it with the report of the main window's discovery object.
// The template below is registered at program start, and the dialog is created under the same
// DIALOG_ID. EvCreate sets the font and calls Refresh, which the button calls again later.
const DlgItem kNetDiagItems[] = {
    {D::TEXT_EDIT,
     CTL_EDIT,
     "",
     {7, 7, 426, 214},
     ES_MULTILINE | ES_READONLY | WS_VSCROLL | WS_HSCROLL | WS_TABSTOP},
    {D::REFRESH_BUTTON, CTL_BUTTON, "刷新", {319, 227, 54, 15}, WS_TABSTOP},
    {IDOK, CTL_DEFBUTTON, "关闭", {379, 227, 54, 15}, WS_TABSTOP},
};
const DlgTemplate kNetDiagDlg = {D::DIALOG_ID,
                                 "网络诊断",
                                 9,
                                 "宋体",
                                 {0, 0, 440, 248},
                                 WS_CAPTION | WS_SYSMENU,
                                 kNetDiagItems,
                                 int(std::size(kNetDiagItems))};
DlgTemplateRegistration g_netDiagReg(&kNetDiagDlg);

// The edit wants CR LF line ends.
std::string CrLf(const std::string &text)
{
    std::string out;
    // Leaves room for one added CR per 16 bytes; more line ends only cost a reallocation.
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        // Expects bare LF line ends: an existing CR LF would gain a second CR.
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}
}  // namespace

NetDiagDlg::NetDiagDlg(MainWin *main_) : TDlg(DIALOG_ID, main_), main(main_) {}

BOOL NetDiagDlg::EvCreate(LPARAM)
{
    ApplyAppIcon(hWnd);
    // Columns of names and addresses line up only in a fixed-pitch font.
    if (QWidget *edit = GetDlgItem(TEXT_EDIT)) {
        QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        const QFont &shown = edit->font();
        // A QFont has its size in pixels or in points and gives -1 for the other, so the edit's
        // size is taken over in whichever unit it has.
        if (shown.pixelSize() > 0)
            font.setPixelSize(shown.pixelSize());
        else if (shown.pointSize() > 0)
            font.setPointSize(shown.pointSize());
        edit->setFont(font);
    }
    Refresh();
    return TRUE;
}

void NetDiagDlg::Refresh()
{
    // Without a window there is nothing to fill, so callers need not check whether it is open.
    if (!hWnd) return;
    // The report is UTF-8, so it is converted to the code page last.
    SetDlgItemText(TEXT_EDIT, ToLocal(CrLf(main->GetDiscovery()->DiagnosisText())).c_str());
}

BOOL NetDiagDlg::EvCommand(WORD, WORD id, LPARAM)
{
    switch (id) {
    case REFRESH_BUTTON: Refresh(); return TRUE;
    case IDOK:
    // Closing by cancel ends with FALSE, by the button with TRUE.
    case IDCANCEL: EndDialog(id == IDOK); return TRUE;
    default: return FALSE;
    }
}
