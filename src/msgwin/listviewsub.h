// SPDX-License-Identifier: GPL-3.0-or-later
// The list-view subclass of the addressee lists: it keeps the focus row and
// routes right clicks to its window.
#pragma once
#include "framework/twin.h"

// On a list view: remembers the focus row while the list has no focus, and
// turns a right click into the window's context menu; the click selects the
// row under the pointer unless that row is selected already.
class ListViewSub : public TAttachCtl {
public:
    explicit ListViewSub(TWin *parent) : TAttachCtl(parent) {}
    BOOL EvMouseButton(UINT uMsg, UINT fwKeys, POINT pos) override;
    BOOL EvFocus(UINT uMsg, HWND focusWnd) override;
    BOOL EvUserMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    int RememberedRow() const { return focusRow; }

private:
    int focusRow = -1;
    void SelectUnderPointer(POINT pos);
};
