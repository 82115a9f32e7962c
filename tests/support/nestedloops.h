// SPDX-License-Identifier: GPL-3.0-or-later
// Scripts the nested loops a test opens (modal dialogs, file choosers, popup
// menus): each step runs on the next loop's widget once that loop has
// started, so nothing waits for a window to appear. A loop that comes when
// no step is left is closed and fails the test instead of hanging it.
#pragma once
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/modal.h"

namespace nestedloops {

// Ends the loop of w the way the user's Escape would.
inline void Close(QWidget *w)
{
    if (auto *dlg = qobject_cast<QDialog *>(w))
        dlg->reject();
    else if (w)
        w->close();
}

// Answers a file chooser with a full path, typed into its name field as the
// user would: the answer never depends on what its file-system model has
// read so far, nor on which of its controls has the focus.
inline void Choose(QFileDialog *fd, const std::string &path)
{
    auto *name = fd->findChild<QLineEdit *>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->setText(QString::fromStdString(path));
    static_cast<QDialog *>(fd)->accept();
}

class Script {
public:
    using Step = std::function<void(QWidget *)>;

    Script()
    {
        SetNestedLoopHookForTest([this](QWidget *w) { Run(w); });
    }
    ~Script()
    {
        SetNestedLoopHookForTest({});
        EXPECT_EQ(next, steps.size()) << "steps left that no nested loop reached";
    }
    Script(const Script &) = delete;
    Script &operator=(const Script &) = delete;

    Script &Then(Step step)
    {
        steps.push_back(std::move(step));
        return *this;
    }
    // A step for a file chooser; any other loop there fails the test.
    Script &ThenFile(std::function<void(QFileDialog *)> step)
    {
        return Then([step](QWidget *w) {
            auto *fd = qobject_cast<QFileDialog *>(w);
            if (!fd) {
                ADD_FAILURE() << "a file chooser was expected, not " << Title(w);
                Close(w);
                return;
            }
            step(fd);
        });
    }
    size_t Ran() const { return next; }

private:
    static std::string Title(QWidget *w)
    {
        return w ? w->metaObject()->className() + (" \"" + w->windowTitle().toStdString() + "\"") : "nothing";
    }
    void Run(QWidget *w)
    {
        if (next >= steps.size()) {
            ADD_FAILURE() << "a nested loop no step was written for: " << Title(w);
            Close(w);
            return;
        }
        // A step may add the steps for the loops it opens itself.
        Step step = steps[next++];
        step(w);
    }

    std::vector<Step> steps;
    size_t next = 0;
};

}  // namespace nestedloops
