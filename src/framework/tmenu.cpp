// SPDX-License-Identifier: GPL-3.0-or-later
// Popup menus over QMenu. Item ids live in the actions' data; a sub-menu is
// owned by the menu it was appended to, as a menu owns its sub-menus.
#include "framework/tmenu.h"

#include <QAction>
#include <QActionGroup>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>

#include "framework/fwinternal.h"
#include "framework/tapp.h"
#include "desktop/modal.h"

namespace {

// Provides the Win32 menu calls on top of QMenu and QAction, finding items by position or by a
// depth-first search for their id. While TrackPopupMenu runs, g_menuOwner names the window that is
// told about hovered items and opening sub-menus; as a QPointer it becomes null if that widget is
// destroyed. TrackPopupMenu saves and restores it, so one popup can be run from inside another.
// The chosen id is either returned or posted to the owner.
QPointer<QWidget> g_menuOwner;
std::function<UINT(HMENU)> g_testChoice;
POINT g_lastPopupPoint{0, 0};

// Sub-menus give 0xFFFFFFFF and separators 0, so a command with id 0 cannot be told from a
// separator.
UINT IdOf(const QAction *a) { return a->menu() ? 0xFFFFFFFFu : a->isSeparator() ? 0 : a->data().toUInt(); }

void HookMenu(QMenu *menu)
{
    QObject::connect(menu, &QMenu::hovered, menu, [menu](QAction *a) {
        // No owner is set outside TrackPopupMenu, so hovering is then not reported.
        if (!g_menuOwner) return;
        int pos = int(menu->actions().indexOf(a));
        UINT flags = MF_HILITE | (a->menu() ? MF_POPUP : 0) | (a->isEnabled() ? 0 : MF_GRAYED) |
            (a->isChecked() ? MF_CHECKED : 0);
        // A sub-menu is reported by its position, a command by its id; the flags in the high word
        // tell the receiver which.
        UINT item = a->menu() ? UINT(pos) : IdOf(a);
        SendMessage(g_menuOwner, WM_MENUSELECT, MAKEWPARAM(item, flags),
                    LPARAM(reinterpret_cast<intptr_t>(menu)));
    });
}

// The action for an item given by command (searching sub-menus) or by position.
QAction *Find(QMenu *menu, UINT item, UINT flags, QMenu **owner = nullptr)
{
    if (!menu) return nullptr;
    const QList<QAction *> acts = menu->actions();
    // Positions refer to this menu alone, without descending. The unsigned comparison also rejects
    // a negative position that was converted to UINT.
    if (flags & MF_BYPOSITION) {
        if (item >= UINT(acts.size())) return nullptr;
        if (owner) *owner = menu;
        return acts[int(item)];
    }
    for (QAction *a : acts) {
        // Separators are skipped because their missing data would read as id 0. With duplicate ids
        // the first match in depth-first order wins.
        if (!a->menu() && !a->isSeparator() && a->data().toUInt() == item) {
            if (owner) *owner = menu;
            return a;
        }
        // The owner reported is the menu that holds the item, so callers change that one and not
        // the menu they started from.
        if (QAction *sub = a->menu() ? Find(a->menu(), item, flags, owner) : nullptr) return sub;
    }
    return nullptr;
}

// Makes the action an item of the given flags describes; null on bad input.
QAction *MakeItem(QMenu *menu, UINT flags, uintptr_t idOrPopup, const char *text)
{
    if (flags & MF_SEPARATOR) {
        auto *a = new QAction(menu);
        a->setSeparator(true);
        return a;
    }
    if (flags & MF_POPUP) {
        auto *sub = reinterpret_cast<QMenu *>(idOrPopup);
        if (!sub) return nullptr;
        // Passing the window flags keeps the sub-menu a popup; setParent without them would reset
        // the flags and make it an embedded child.
        sub->setParent(menu, sub->windowFlags());
        sub->setTitle(FromLocal(text));
        QObject::connect(sub, &QMenu::aboutToShow, sub, [sub, menu] {
            // The position is looked up on opening, so items inserted or deleted since then are
            // taken into account.
            int pos = int(menu->actions().indexOf(sub->menuAction()));
            if (g_menuOwner)
                SendMessage(g_menuOwner, WM_INITMENUPOPUP, WPARAM(reinterpret_cast<uintptr_t>(sub)),
                            MAKELPARAM(unsigned(pos), 0));
        });
        return sub->menuAction();
    }
    auto *a = new QAction(FromLocal(text), menu);
    a->setData(QVariant(uint(idOrPopup)));
    if (flags & MFT_RADIOCHECK) {
        // The radio items of one menu are one group: a host that draws an
        // exported menu shows them as such.
        auto *group = menu->findChild<QActionGroup *>(QString(), Qt::FindDirectChildrenOnly);
        if (!group) group = new QActionGroup(menu);
        // Action groups are exclusive by default, so checking one radio item unchecks the others
        // in the same menu.
        group->addAction(a);
        a->setCheckable(true);
    }
    if (flags & MF_CHECKED) {
        // Qt ignores setChecked on an action that is not checkable.
        a->setCheckable(true);
        a->setChecked(true);
    }
    a->setEnabled(!(flags & (MF_GRAYED | MF_DISABLED)));
    return a;
}

}  // namespace

HMENU CreatePopupMenu()
{
    // Has no parent, so the caller owns the menu until it is appended to another one.
    auto *m = new QMenu;
    HookMenu(m);
    return m;
}

BOOL DestroyMenu(HMENU menu)
{
    if (!menu) return FALSE;
    // Deletion waits for the event loop, so a handler called from the menu itself may do this.
    menu->deleteLater();
    return TRUE;
}

BOOL AppendMenu(HMENU menu, UINT flags, uintptr_t idOrPopup, const char *text)
{
    if (!menu) return FALSE;
    QAction *a = MakeItem(menu, flags, idOrPopup, text);
    if (!a) return FALSE;
    menu->addAction(a);
    return TRUE;
}

BOOL InsertMenu(HMENU menu, UINT position, UINT flags, uintptr_t idOrPopup, const char *text)
{
    if (!menu) return FALSE;
    // The default when nothing is found: the new item then goes at the end of menu. An id found in
    // a sub-menu moves owner there.
    QMenu *owner = menu;
    QAction *before = Find(menu, position, flags & MF_BYPOSITION, &owner);
    QAction *a = MakeItem(owner, flags & ~MF_BYPOSITION, idOrPopup, text);
    if (!a) return FALSE;
    owner->insertAction(before, a);  // a missing item appends
    return TRUE;
}

BOOL DeleteMenu(HMENU menu, UINT position, UINT flags)
{
    QMenu *owner = nullptr;
    QAction *a = Find(menu, position, flags, &owner);
    if (!a) return FALSE;
    owner->removeAction(a);
    // A sub-menu's action belongs to its QMenu and goes with it, so the menu is what gets deleted.
    if (a->menu())
        a->menu()->deleteLater();
    else
        a->deleteLater();
    return TRUE;
}

int GetMenuItemCount(HMENU menu) { return menu ? int(menu->actions().size()) : -1; }

UINT GetMenuItemID(HMENU menu, int pos)
{
    if (!menu || pos < 0 || pos >= menu->actions().size()) return 0xFFFFFFFFu;
    return IdOf(menu->actions()[pos]);
}

HMENU GetSubMenu(HMENU menu, int pos)
{
    if (!menu || pos < 0 || pos >= menu->actions().size()) return nullptr;
    return menu->actions()[pos]->menu();
}

DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags)
{
    QAction *a = Find(menu, item, flags);
    if (!a) return 0xFFFFFFFFu;
    DWORD prev = a->isChecked() ? MF_CHECKED : MF_UNCHECKED;
    // The item stays checkable even when this call unchecks it.
    a->setCheckable(true);
    a->setChecked(flags & MF_CHECKED);
    return prev;
}

// Returns the state before the call: graying an enabled item gives MF_ENABLED, and a missing item
// gives -1.
BOOL EnableMenuItem(HMENU menu, UINT item, UINT flags)
{
    QAction *a = Find(menu, item, flags);
    if (!a) return -1;
    BOOL prev = a->isEnabled() ? MF_ENABLED : MF_GRAYED;
    a->setEnabled(!(flags & (MF_GRAYED | MF_DISABLED)));
    return prev;
}

BOOL ModifyMenu(HMENU menu, UINT position, UINT flags, uintptr_t idOrPopup, const char *text)
{
    QMenu *owner = nullptr;
    QAction *old = Find(menu, position, flags & MF_BYPOSITION, &owner);
    if (!old) return FALSE;
    QAction *a = MakeItem(owner, flags & ~MF_BYPOSITION, idOrPopup, text);
    if (!a) return FALSE;
    // Inserting before the old item and then removing that one keeps the position. If MakeItem
    // fails, the old item is still in place.
    owner->insertAction(old, a);
    owner->removeAction(old);
    // A replaced sub-menu is taken off the list but not deleted; it remains a child of owner.
    if (!old->menu()) old->deleteLater();
    return TRUE;
}

int GetMenuString(HMENU menu, UINT item, char *buf, int size, UINT flags)
{
    QAction *a = Find(menu, item, flags);
    if (!a) {
        if (buf && size > 0) buf[0] = 0;
        return 0;
    }
    return CopyLocal(a->text(), buf, size);
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags)
{
    QAction *a = Find(menu, item, flags);
    if (!a) return 0xFFFFFFFFu;
    if (a->isSeparator()) return MF_SEPARATOR;
    UINT s = (a->isChecked() ? MF_CHECKED : 0) | (a->isEnabled() ? 0 : MF_GRAYED);
    // The item count sits above the low byte: an enabled, unchecked sub-menu with 3 items gives
    // MF_POPUP | 0x300.
    if (a->menu()) s |= MF_POPUP | (UINT(a->menu()->actions().size()) << 8);
    return s;
}

void SetMenuChoiceForTest(std::function<UINT(HMENU)> pick) { g_testChoice = std::move(pick); }
POINT LastPopupPointForTest() { return g_lastPopupPoint; }

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT *)
{
    if (!menu) return FALSE;
    g_lastPopupPoint = POINT{x, y};
    QPointer<QWidget> previous = g_menuOwner;
    g_menuOwner = owner;
    if (owner) {
        // Both messages are sent synchronously before anything is shown, so the owner can still
        // adjust the items.
        SendMessage(owner, WM_INITMENU, WPARAM(reinterpret_cast<uintptr_t>(menu)), 0);
        SendMessage(owner, WM_INITMENUPOPUP, WPARAM(reinterpret_cast<uintptr_t>(menu)), 0);
    }
    UINT id = 0;
    if (g_testChoice) {
        id = g_testChoice(menu);
    } else if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
        // Nobody can pick from an offscreen menu: it counts as dismissed.
        QAction *a = ExecMenu(menu, QPoint(x, y));
        id = a ? IdOf(a) : 0;
        // A sub-menu entry is no command and counts as dismissed.
        if (id == 0xFFFFFFFFu) id = 0;
    }
    // Item 0 with flags 0xFFFF is the Win32 notice that the menu has closed.
    if (owner) SendMessage(owner, WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
    g_menuOwner = previous;
    if (flags & TPM_RETURNCMD) return BOOL(id);
    // Posted, so the command handler runs after TrackPopupMenu has returned.
    if (id && owner) PostMessage(owner, WM_COMMAND, MAKEWPARAM(id, 0), 0);
    return TRUE;
}
