// SPDX-License-Identifier: GPL-3.0-or-later
// Every nested loop of the program (modal dialogs, popup menus) runs through
// here, so that the end of the session can close them all, from whichever
// window or tray opened them, before the one shut-down runs; and so that a
// dialog whose owner is deleted under its loop is never touched afterwards.
#pragma once

#include <functional>

class QAction;
class QDialog;
class QMenu;
class QPoint;
class QWidget;

// Runs dlg modally and returns its result; QDialog::Rejected when the loops
// are being ended, or when dlg was deleted under its loop.
int ExecModal(QDialog *dlg);
// Pops menu up at the point; null when dismissed, ended, or deleted.
QAction *ExecMenu(QMenu *menu, const QPoint &at);

// Ends every nested loop now, and from now on refuses new ones at once: the
// session is ending. Loops that Qt itself opens (a widget's context menu, a
// dialog's own question box) are closed too, until the application quits.
void EndNestedLoops();
bool NestedLoopsEnded();
// A nested loop run outside ExecModal (the framework's own modal dialogs):
// while the scope lives, ending the loops calls end, which must make that
// loop return.
class NestedLoopScope {
public:
    explicit NestedLoopScope(std::function<void()> end);
    ~NestedLoopScope();
    NestedLoopScope(const NestedLoopScope &) = delete;
    NestedLoopScope &operator=(const NestedLoopScope &) = delete;
    // Calls end once; later calls do nothing.
    void End();

private:
    std::function<void()> end;
};
// Tests: nested loops run again.
void AllowNestedLoopsForTest();

// Tests act on a dialog or menu once its loop runs, not by watching for it:
// the hook is called with the loop's widget when that loop has started (so
// the widget is shown and ending it ends the loop). Empty in the program.
using NestedLoopHook = std::function<void(QWidget *)>;
void SetNestedLoopHookForTest(NestedLoopHook hook);
// Called just before a nested loop of w starts; the framework's own modal
// loop calls it too, so every nested loop reaches the hook.
void NoteNestedLoop(QWidget *w);
