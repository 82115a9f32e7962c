// SPDX-License-Identifier: GPL-3.0-or-later
// The link-aware text box: attached to the message edit of the send and
// receive windows, a double click on a word opens it when it is a link (or,
// with ShellExec, any word), through the program set for its protocol or the
// desktop's handler. A program always gets the link as its one argument.
#pragma once
#include <string>

#include "framework/twin.h"
#include "framework/usermsg.h"

class Cfg;

// What a double-clicked word leads to.
struct LinkAction {
    enum Kind {
        NONE,
        SHELL_OPEN,
        RUN_PROGRAM
    };
    Kind kind = NONE;
    std::string program;  // RUN_PROGRAM: the program set for the protocol
    std::string target;  // the word, or the link from its protocol on
};

// Widens [*start, *end) of text (len bytes) to the whole blank-delimited
// word around it. Returns whether the range changed.
bool WidenToWord(const char *text, int len, int *start, int *end);
// Decides what opening word means under the link settings of cfg. A word
// whose "://" follows no known protocol (or 50 characters or more) opens
// nothing.
LinkAction ResolveLink(Cfg *cfg, const char *word);

class EditSub : public TAttachCtl {
public:
    // parent: the window whose dialog the edit belongs to.
    EditSub(Cfg *cfg, TWin *parent);
    ~EditSub() override;

    BOOL EvMouseButton(UINT uMsg, UINT fwKeys, POINT pos) override;
    BOOL EvUserMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;

private:
    Cfg *cfg;

    void OpenSelection();
    void Launch(const LinkAction &action);
};
