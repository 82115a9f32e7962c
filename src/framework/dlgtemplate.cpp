// SPDX-License-Identifier: GPL-3.0-or-later
// The template registry, dialog units and the builder that makes the
// controls of a template at their converted positions.
#include "framework/dlgtemplate.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <map>
#include <string>

#include "framework/controls.h"
#include "framework/fwinternal.h"
#include "framework/listview.h"
#include "framework/twin.h"
#include "platform/codepage.h"

namespace {

// The map is made on first use: DlgTemplateRegistration objects in other source files may register
// during static initialization, before a plain global here would be sure to exist.
std::map<int, const DlgTemplate *> &ById()
{
    static std::map<int, const DlgTemplate *> m;
    return m;
}

std::map<std::string, const DlgTemplate *> &ByName()
{
    static std::map<std::string, const DlgTemplate *> m;
    return m;
}

std::map<std::string, CustomControlClass> &Classes()
{
    static std::map<std::string, CustomControlClass> m;
    return m;
}

}  // namespace

// Only the pointer is kept, so the template and its items must outlive every lookup. A later
// template with the same id or name replaces the earlier one; id 0 and a null name are not
// entered.
void RegisterDlgTemplate(const DlgTemplate *tmpl)
{
    if (!tmpl) return;
    if (tmpl->id) ById()[tmpl->id] = tmpl;
    if (tmpl->name) ByName()[tmpl->name] = tmpl;
}

const DlgTemplate *FindDlgTemplate(int id)
{
    auto it = ById().find(id);
    return it == ById().end() ? nullptr : it->second;
}

const DlgTemplate *FindDlgTemplate(const char *name)
{
    if (!name) return nullptr;
    auto it = ByName().find(name);
    return it == ByName().end() ? nullptr : it->second;
}

void RegisterControlClass(const char *className, CustomControlClass cls)
{
    Classes()[className] = std::move(cls);
}

// ---------------------------------------------------------------------------
// Fonts and units.

LOGFONT TemplateLogFont(const DlgTemplate &tmpl)
{
    QScreen *s = QGuiApplication::primaryScreen();
    int dpi = s ? int(s->logicalDotsPerInchY() + 0.5) : 96;
    // A desktop set to a larger size gets it: dialogs are laid out in dialog
    // units, so they grow with the font.
    int pt = std::max(tmpl.pointSize > 0 ? tmpl.pointSize : 9, DesktopPointSize());
    LOGFONT lf{};
    lf.lfHeight = -((pt * dpi + 36) / 72);
    lf.lfWeight = FW_NORMAL;
    lf.lfCharSet = GB2312_CHARSET;
    CopyLocal(UiQ(tmpl.face ? tmpl.face : ""), lf.lfFaceName, LF_FACESIZE);
    return lf;
}

QFont TemplateFont(const DlgTemplate &tmpl) { return LogFontToQFont(TemplateLogFont(tmpl)); }

DialogUnits DialogUnitsFor(const QFont &font)
{
    // The average width of the Latin letters, rounded as dialogs always did.
    QFontMetrics fm(font);
    int cx = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // cx spans 52 letters, so cx / 26 is twice the average and the + 1 rounds the halving: a width
    // of 338 gives 13, then 14 / 2 = 7.
    return DialogUnits{(cx / 26 + 1) / 2, fm.height()};
}

BOOL MapDialogRect(HWND dlg, RECT *rect)
{
    NativeInfo *ni = NativeOf(dlg);
    // The units come from BuildDialog, so mapping has to wait until it has set baseX and baseY.
    if (!ni || !ni->isDialog || !rect) return FALSE;
    DialogUnits du{ni->baseX, ni->baseY};
    *rect = RECT{du.X(rect->left), du.Y(rect->top), du.X(rect->right), du.Y(rect->bottom)};
    return TRUE;
}

// ---------------------------------------------------------------------------
// The builder.

namespace {

QWidget *MakeControl(QWidget *dlg, const DlgItem &item, QButtonGroup **radioGroup, WNDPROC *proc)
{
    if (item.kind == CTL_LISTVIEW) {
        *proc = ListView::Proc;
        return new ListView(dlg, item.style);
    }
    if (item.kind == CTL_CUSTOM) {
        auto it = Classes().find(item.className ? item.className : "");
        // A null result here makes BuildDialog give up and return FALSE.
        if (it == Classes().end() || !it->second.create) return nullptr;
        *proc = it->second.proc;
        return it->second.create(dlg, item);
    }
    *proc = StandardControlProc;
    return MakeStandardControl(dlg, item, radioGroup);
}

void Place(QWidget *c, const DlgItem &item, const DialogUnits &du)
{
    QRect r(du.X(item.rect.x), du.Y(item.rect.y), du.X(item.rect.cx), du.Y(item.rect.cy));
    if (item.kind == CTL_COMBOBOX) {
        // The template height includes the drop-down list.
        int h = c->sizeHint().height();
        if (auto *combo = qobject_cast<QComboBox *>(c)) {
            // What the template height leaves below the closed box becomes list rows: 100 pixels
            // with a 24 pixel box and 16 pixel lines give 76 / 16 = 4. At least one row is kept.
            int rows = (r.height() - h) / std::max(1, combo->fontMetrics().height());
            combo->setMaxVisibleItems(std::max(1, rows));
        }
        r.setHeight(h);
    }
    c->setGeometry(r);
}

// A doubled ampersand is a literal one and both characters are skipped, so "A && B" has no
// mnemonic while "&Name" has. A single ampersand at the very end does not count.
bool HasMnemonic(const char *text)
{
    QString t = UiQ(text ? text : "");
    for (int i = 0; i < t.size(); i++) {
        if (t[i] != '&') continue;
        if (i + 1 < t.size() && t[i + 1] != '&') return true;
        i++;
    }
    return false;
}

}  // namespace

BOOL BuildDialog(HWND dlg, const DlgTemplate &tmpl)
{
    NativeInfo *dni = NativeOf(dlg);
    if (!dni) return FALSE;
    // A font already set on the dialog wins over the template's, and the units follow it, so
    // positions scale with the text really shown. They are stored for later MapDialogRect calls.
    DialogUnits du = DialogUnitsFor(dni->font ? FontOf(dni->font) : TemplateFont(tmpl));
    dni->baseX = du.baseX;
    dni->baseY = du.baseY;
    dni->rawText = UiQ(tmpl.caption ? tmpl.caption : "");
    dlg->setWindowTitle(dni->rawText);
    QSize client(du.X(tmpl.rect.cx), du.Y(tmpl.rect.cy));
    if (dni->resizable)
        dlg->resize(client);
    else
        dlg->setFixedSize(client);

    QButtonGroup *radioGroup = nullptr;
    QLabel *waitingLabel = nullptr;  // a label with a mnemonic focuses the next control
    std::vector<QWidget *> groupBoxes;
    for (int i = 0; i < tmpl.count; i++) {
        const DlgItem &item = tmpl.items[i];
        // WS_GROUP on a control of any kind ends the running group, so the next radio gets a new
        // QButtonGroup.
        if (item.style & WS_GROUP) radioGroup = nullptr;
        WNDPROC proc = nullptr;
        QWidget *c = MakeControl(dlg, item, &radioGroup, &proc);
        // Controls made before the failure stay in the dialog; nothing is rolled back here.
        if (!c) return FALSE;
        NativeInfo *ni = RegisterNative(c, item.id, item.kind, proc);
        // The visibility bits are not kept in the stored style; hiding is applied below from
        // item.style.
        ni->style = item.style & ~DWORD(WS_HIDE | WS_VISIBLE);
        ni->exStyle = item.exStyle;
        if (item.kind != CTL_RADIO && (item.style & WS_GROUP)) radioGroup = nullptr;
        // Controls that Tab cannot reach are passed over, and the label keeps waiting for the next
        // one. The test runs before this control can itself become the waiting label, so a label
        // is never its own buddy.
        if (waitingLabel && c->focusPolicy() & Qt::TabFocus) {
            waitingLabel->setBuddy(c);
            SetControlText(waitingLabel, NativeOf(waitingLabel)->rawText);
            waitingLabel = nullptr;
        }
        SetControlText(c, UiQ(item.text ? item.text : ""));
        if (item.kind == CTL_STATIC && !(item.style & SS_NOPREFIX) && HasMnemonic(item.text)) {
            // A newer label with a mnemonic takes the place of one still waiting, which then gets
            // no buddy.
            waitingLabel = qobject_cast<QLabel *>(c);
        }
        Place(c, item, du);
        if (item.style & WS_DISABLED) c->setEnabled(false);
        if (item.style & WS_HIDE) c->hide();
        if (item.kind == CTL_GROUPBOX) groupBoxes.push_back(c);
    }
    // Done after the loop because a new child is stacked above its earlier siblings. Each lower()
    // goes to the very bottom, so of two overlapping boxes the one listed later ends up
    // underneath.
    for (QWidget *box : groupBoxes) box->lower();  // frames lie under what they frame
    return TRUE;
}

WNDPROC ControlProcOf(HWND ctl)
{
    NativeInfo *ni = NativeOf(ctl);
    return ni ? ni->proc : nullptr;
}

int ControlKindOf(HWND ctl)
{
    NativeInfo *ni = NativeOf(ctl);
    return ni ? ni->kind : -1;
}
