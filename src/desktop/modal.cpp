// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/modal.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <utility>
#include <vector>

namespace {

bool g_ended = false;
std::vector<QPointer<QDialog>> g_dialogs;
std::vector<QPointer<QMenu>> g_menus;
QPointer<QTimer> g_sweeper;
NestedLoopHook g_loopHook;
std::vector<NestedLoopScope *> g_scopes;

// Runs the hook from inside w's loop: a loop level deeper than where the
// loop was announced. Qt may process events before the loop (while showing
// w); then the call waits for the loop, and is dropped should none start.
void CallHookInLoop(QPointer<QWidget> w, int outerLevel, int tries)
{
    if (!w || !g_loopHook) return;
    if (QThread::currentThread()->loopLevel() <= outerLevel) {
        if (tries < 1000)
            QMetaObject::invokeMethod(
                w, [w, outerLevel, tries] { CallHookInLoop(w, outerLevel, tries + 1); },
                Qt::QueuedConnection);
        return;
    }
    NestedLoopHook hook = g_loopHook;
    hook(w);
}

template <typename T> void Forget(std::vector<QPointer<T>> &list, T *item)
{
    list.erase(std::remove_if(list.begin(), list.end(),
                              [item](const QPointer<T> &p) { return p.isNull() || p.data() == item; }),
               list.end());
}

// Innermost first; an end may open or close scopes, so the list is read
// afresh each step.
void EndScopedLoops()
{
    for (size_t i = g_scopes.size(); i > 0; i--)
        if (i <= g_scopes.size()) g_scopes[i - 1]->End();
}

// Closes what is open now: ours innermost first, then whatever Qt opened.
void Sweep()
{
    EndScopedLoops();
    for (auto it = g_menus.rbegin(); it != g_menus.rend(); ++it)
        if (*it) (*it)->close();
    for (auto it = g_dialogs.rbegin(); it != g_dialogs.rend(); ++it)
        if (*it) (*it)->done(QDialog::Rejected);
    for (int guard = 0; guard < 16; guard++) {
        if (QWidget *popup = QApplication::activePopupWidget()) {
            popup->close();
            continue;
        }
        auto *modal = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!modal || !modal->isVisible()) break;
        modal->done(QDialog::Rejected);
    }
}

}  // namespace

int ExecModal(QDialog *dlg)
{
    if (!dlg || g_ended) return QDialog::Rejected;
    QPointer<QDialog> guard(dlg);
    g_dialogs.push_back(guard);
    NoteNestedLoop(dlg);
    int result = dlg->exec();
    Forget(g_dialogs, guard.data());
    return guard ? result : int(QDialog::Rejected);
}

QAction *ExecMenu(QMenu *menu, const QPoint &at)
{
    if (!menu || g_ended) return nullptr;
    QPointer<QMenu> guard(menu);
    g_menus.push_back(guard);
    NoteNestedLoop(menu);
    QAction *chosen = menu->exec(at);
    Forget(g_menus, guard.data());
    return guard && !g_ended ? chosen : nullptr;
}

void EndNestedLoops()
{
    g_ended = true;
    Sweep();
    if (!g_sweeper && QCoreApplication::instance()) {
        g_sweeper = new QTimer(QCoreApplication::instance());
        QObject::connect(g_sweeper, &QTimer::timeout, g_sweeper, Sweep);
        g_sweeper->start(50);
    }
}

bool NestedLoopsEnded() { return g_ended; }

NestedLoopScope::NestedLoopScope(std::function<void()> end) : end(std::move(end))
{
    g_scopes.push_back(this);
}

NestedLoopScope::~NestedLoopScope() { g_scopes.erase(std::find(g_scopes.begin(), g_scopes.end(), this)); }

void NestedLoopScope::End()
{
    if (auto call = std::exchange(end, nullptr)) call();
}

void AllowNestedLoopsForTest()
{
    g_ended = false;
    delete g_sweeper.data();
}

void SetNestedLoopHookForTest(NestedLoopHook hook) { g_loopHook = std::move(hook); }

void NoteNestedLoop(QWidget *w)
{
    if (!g_loopHook || !w) return;
    QPointer<QWidget> guard(w);
    int level = QThread::currentThread()->loopLevel();
    QMetaObject::invokeMethod(
        w, [guard, level] { CallHookInLoop(guard, level, 0); }, Qt::QueuedConnection);
}
