// SPDX-License-Identifier: GPL-3.0-or-later
// Dialogs from templates (dlgtemplate.h), modeless or modal, and the list
// dialog that can sit in a TList.
#pragma once
#include "framework/dlgtemplate.h"
#include "platform/tlist.h"
#include "framework/twin.h"

class TDlg : public TWin {
public:
    explicit TDlg(UINT resId, TWin *parent = nullptr);
    TDlg(const char *resName, TWin *parent = nullptr);
    ~TDlg() override;

    void Destroy() override;
    BOOL EvCommand(WORD notifyCode, WORD id, LPARAM hwndCtl) override;
    BOOL EvCreate(LPARAM param) override;
    BOOL PreTranslate(MSG *msg) override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;

    virtual BOOL CreateModeless(HINSTANCE instance = nullptr);
    // Shows the dialog modally (its owner is disabled) and returns the end code.
    virtual int RunModal();
    // Modal: ends the loop with result; modeless: destroys the window.
    virtual int EndDialog(int result);

    bool IsModal() const { return modal; }
    UINT ResId() const { return resId; }

protected:
    char *resName = nullptr;
    UINT resId;
    BOOL modal = FALSE;

    int EndDialogNow(int result);  // the non-virtual form used by the destructor
    // Finds this dialog's template (by resId, else by resName).
    const DlgTemplate *Template() const;

private:
    bool ending = false;
    int endCode = 0;
    struct LoopFrame *loopFrame = nullptr;
    friend struct DlgRunner;
};

// The dialog decoder applied to one message.
LRESULT DecodeDialogMessage(TDlg *dlg, UINT uMsg, WPARAM wParam, LPARAM lParam);
// Dialog navigation for key messages (Esc -> IDCANCEL, Enter -> default
// button, Tab handled by the widgets); TRUE when the key was used.
BOOL IsDialogMessage(HWND dlg, MSG *msg);

// A dialog that lives in one of MainWin's lists: the list holds the node part.
class ListDlg : public TDlg, public TListNode {
public:
    explicit ListDlg(UINT resId, TWin *parent = nullptr) : TDlg(resId, parent) {}
    // The dialog that owns a node taken from a list of ListDlgs.
    static ListDlg *FromNode(TListNode *node) { return static_cast<ListDlg *>(node); }
};
