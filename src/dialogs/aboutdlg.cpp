// SPDX-License-Identifier: GPL-3.0-or-later
// The about box: the program's icon and version, and a button that opens
// the README shipped with the program.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QPushButton>

#include "dialogs/aboutdlg.h"
#include "dialogs/pickers.h"
#include "platform/codepage.h"
#include "desktop/shell.h"

using namespace smalldlg;

namespace {
const DlgItem kAboutItems[] = {
    {ABOUT_ICON, CTL_STATIC, "", {12, 10, 22, 20}, SS_ICON},
    {ABOUT_HOME, CTL_BUTTON, "Bremo " BREMO_VERSION, {44, 13, 90, 14}},
    {IDOK, CTL_DEFBUTTON, "确定", {64, 40, 50, 14}},
};
const DlgTemplate kAboutDlg = {
    ABOUT_DIALOG,    "关于本软件...",         9,           "宋体",
    {0, 0, 178, 62}, WS_CAPTION | WS_SYSMENU, kAboutItems, int(std::size(kAboutItems))};
DlgTemplateRegistration g_aboutReg(&kAboutDlg);

// The about icon, resource 168 of the program's icon resources.
const QIcon &AboutIcon()
{
    static const QIcon icon(QStringLiteral(":/icons/168.png"));
    return icon;
}
}  // namespace

QString ReadmePath()
{
    // The installed documentation first, then beside a built program, then
    // the source tree this program was built from.
    const QString exeDir = QCoreApplication::applicationDirPath();
    const QString docDir = exeDir + QStringLiteral("/" BREMO_DOC_FROM_BIN);
    const QString sourceRoot = QStringLiteral(BREMO_SOURCE_DIR);
    for (const QString &dir : {docDir, exeDir + QStringLiteral("/.."), exeDir, sourceRoot}) {
        QFileInfo f(dir + QStringLiteral("/README.md"));
        if (f.isFile()) return QDir::cleanPath(f.absoluteFilePath());
    }
    return QString();
}

AboutDlg::AboutDlg() : TDlg(ABOUT_DIALOG) {}

BOOL AboutDlg::EvCreate(LPARAM)
{
    ApplyAppIcon(hWnd);
    if (!AboutIcon().isNull())
        SendDlgItemMessage(ABOUT_ICON, STM_SETICON, WPARAM(uintptr_t(&AboutIcon())), 0);
    // The link is no default button: Enter closes the box.
    if (auto *home = qobject_cast<QPushButton *>(GetDlgItem(ABOUT_HOME))) {
        home->setFlat(true);
        home->setAutoDefault(false);
    }
    SetFocus(GetDlgItem(IDOK));

    RECT rc;
    GetWindowRect(&rc);
    int w = rc.right - rc.left, h = rc.bottom - rc.top;
    if (rect.left != CW_USEDEFAULT) {
        MoveWindow(rect.left, rect.top, w, h, FALSE);
    } else {
        RECT area;
        if (GetWorkArea(&area)) {
            MoveWindow(area.left + (area.right - area.left - w) / 2,
                       area.top + (area.bottom - area.top - h) / 2, w, h, FALSE);
        }
    }
    // The focus is set: FALSE keeps the framework from moving it to the
    // first control, the link, where the window manager's activation would
    // let Enter open the README.
    return FALSE;
}

BOOL AboutDlg::EvCommand(WORD, WORD id, LPARAM)
{
    switch (id) {
    case ABOUT_HOME: {
        QString path = ReadmePath();
        if (!path.isEmpty()) OpenOrExplain(hWnd, LaunchKind::FILE, ToLocal(path.toStdString()).c_str());
        return TRUE;
    }
    case IDOK:
    case IDCANCEL: EndDialog(id == IDOK); return TRUE;
    default: return FALSE;
    }
}
