// SPDX-License-Identifier: GPL-3.0-or-later
// Popup menus over QMenu with command ids. Showing a menu sends
// WM_INITMENUPOPUP first; hovering an item sends WM_MENUSELECT; choosing one
// sends (or, with TPM_RETURNCMD, returns) WM_COMMAND with its id. Texts are
// code-page bytes; "&" marks the mnemonic and "\t" separates a shortcut text.
#pragma once
#include <functional>

#include "framework/winmsg.h"

HMENU CreatePopupMenu();
BOOL DestroyMenu(HMENU menu);
BOOL AppendMenu(HMENU menu, UINT flags, uintptr_t idOrPopup, const char *text);
BOOL InsertMenu(HMENU menu, UINT position, UINT flags, uintptr_t idOrPopup, const char *text);
BOOL DeleteMenu(HMENU menu, UINT position, UINT flags);
int GetMenuItemCount(HMENU menu);
UINT GetMenuItemID(HMENU menu, int pos);  // 0xFFFFFFFF for a sub-menu or none
HMENU GetSubMenu(HMENU menu, int pos);
DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags);  // previous state or 0xFFFFFFFF
BOOL EnableMenuItem(HMENU menu, UINT item, UINT flags);
BOOL ModifyMenu(HMENU menu, UINT position, UINT flags, uintptr_t idOrPopup, const char *text);
int GetMenuString(HMENU menu, UINT item, char *buf, int size, UINT flags);
UINT GetMenuState(HMENU menu, UINT item, UINT flags);
// Runs the menu at screen position (x, y) for owner. Without TPM_RETURNCMD
// the chosen command is sent to owner as WM_COMMAND and TRUE returned.
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner,
                    const RECT *unused = nullptr);
// Test hook: instead of opening, TrackPopupMenu calls pick while the menu
// counts as open and takes its answer as the chosen id (0 = dismissed).
// An empty function restores the real menu.
void SetMenuChoiceForTest(std::function<UINT(HMENU)> pick);
// Where the last TrackPopupMenu was asked to open its menu.
POINT LastPopupPointForTest();
