// SPDX-License-Identifier: GPL-3.0-or-later
// The link-aware text box: a double click selects the word as usual; the
// posted 1194 then widens the selection to the blank-delimited word and opens
// it when the link settings say so.
#include "dialogs/editsub.h"

#include <cstring>

#include "config/cfg.h"
#include "platform/codepage.h"
#include "desktop/shell.h"

namespace {

// Turns a double click into an opened link in steps. EvMouseButton posts WM_EDIT_DBLCLKED, and its
// handler calls OpenSelection, which reads the selection and text, widens the range with
// WidenToWord, lets ResolveLink decide by the settings, and hands the result to Launch.
// WidenToWord and ResolveLink touch no window.
bool IsBlank(char c) { return c == '\r' || c == '\n' || c == '\t' || c == ' '; }

LinkAction Open(LinkAction::Kind kind, const char *target, const char *program = "")
{
    LinkAction a;
    a.kind = kind;
    a.target = target;
    a.program = program;
    return a;
}
}  // namespace

bool WidenToWord(const char *text, int len, int *start, int *end)
{
    int s = *start, e = *end;
    while (s > 0 && !IsBlank(text[s - 1])) s--;
    while (e > 0 && e < len && text[e - 1] != 0 && text[e - 1] != ' ' && !IsBlank(text[e])) e++;
    bool widened = s != *start || e != *end;
    *start = s;
    *end = e;
    return widened;
}

LinkAction ResolveLink(Cfg *cfg, const char *word)
{
    const char *sep = strstr(word, "://");
    if (!sep) return cfg->ShellExec ? Open(LinkAction::SHELL_OPEN, word) : LinkAction{};
    int n = int(sep - word);
    // The part before "://" must have 1 to 49 characters to fit candidate with its NUL.
    if (n < 1 || n >= MAX_NAMEBUF) return LinkAction{};
    char candidate[MAX_NAMEBUF];
    memcpy(candidate, word, size_t(n));
    candidate[n] = 0;
    // A stray character before the protocol ("<http://...") is skipped.
    for (int i = 0; i < n; i++) {
        // Tries ever shorter tails: "<http" fails, "http" matches at i = 1, and the target starts
        // there too. The first match decides, even when it opens nothing.
        UrlEntry *entry = FindUrlEntry(cfg->UrlList, candidate + i);
        if (!entry) continue;
        if (entry->program[0]) return Open(LinkAction::RUN_PROGRAM, word + i, entry->program);
        return cfg->DefaultUrl ? Open(LinkAction::SHELL_OPEN, word + i) : LinkAction{};
    }
    return LinkAction{};
}

EditSub::EditSub(Cfg *cfg, TWin *parent) : TAttachCtl(parent), cfg(cfg) {}

// The edit belongs to its dialog; only the binding goes with this object.
EditSub::~EditSub() { Detach(); }

BOOL EditSub::EvMouseButton(UINT uMsg, UINT, POINT)
{
    // Posted, and FALSE returned, so that the edit handles the click and selects the word first.
    if (uMsg == WM_LBUTTONDBLCLK) PostMessage(WM_EDIT_DBLCLKED);
    return FALSE;
}

BOOL EditSub::EvUserMessage(UINT uMsg, WPARAM, LPARAM)
{
    if (uMsg != WM_EDIT_DBLCLKED) return FALSE;
    OpenSelection();
    return TRUE;
}

void EditSub::OpenSelection()
{
    DWORD selStart = 0, selEnd = 0;
    SendMessage(EM_GETSEL, WPARAM(uintptr_t(&selStart)), LPARAM(intptr_t(&selEnd)));
    if (selStart == selEnd || selEnd >= DWORD(MAX_UDPBUF)) return;
    char text[MAX_UDPBUF];
    int len = int(SendMessage(WM_GETTEXT, MAX_UDPBUF, LPARAM(intptr_t(text))));
    if (len <= 0 || int(selEnd) > len || selStart > selEnd) return;
    int start = int(selStart), end = int(selEnd);
    if (WidenToWord(text, len, &start, &end)) SendMessage(EM_SETSEL, WPARAM(start), LPARAM(end));
    // Cuts the text behind the word; end is at most len, which leaves room for the NUL.
    text[end] = 0;
    Launch(ResolveLink(cfg, text + start));
}

void EditSub::Launch(const LinkAction &action)
{
    switch (action.kind) {
    case LinkAction::SHELL_OPEN: OpenOrExplain(hWnd, LaunchKind::LINK, action.target.c_str()); break;
    case LinkAction::RUN_PROGRAM:
        RunOrExplain(hWnd, LaunchKind::LINK, action.program.c_str(), action.target.c_str());
        break;
    case LinkAction::NONE: break;
    }
}
