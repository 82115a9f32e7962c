// SPDX-License-Identifier: GPL-3.0-or-later
// Handing files and links to the desktop, and starting a configured program.
// Results follow the classic shell convention: above 32 is success; 2 means
// the file or program was not found, 31 that nothing is registered to open it.
// Texts are code-page bytes. Nothing here goes through a shell.
#pragma once
#include <functional>

constexpr int SHELL_OK = 42;
constexpr int SHELL_FILE_NOT_FOUND = 2;
constexpr int SHELL_NO_ASSOCIATION = 31;

// Opens a local file (absolute or relative to the current folder) or a link
// ("scheme:..."), with the desktop's handler for it. The result tells whether
// the desktop's opener started; failedLater runs on the loop when it then
// finds no handler or fails.
int ShellOpen(const char *target, std::function<void()> failedLater = {});
class QUrl;
// Tests: gets every link ShellOpen would hand to the desktop and says whether
// it opened; an empty hook gives the desktop back.
void SetShellOpenHookForTest(std::function<bool(const QUrl &)> hook);
// Starts program with the one argument (none when null or empty), detached.
int ShellRun(const char *program, const char *argument);

class QWidget;

// What a launch was for; it words the box a failed launch shows.
enum class LaunchKind {
    FOLDER,
    FILE,
    LINK,
    LOG
};
// The program that hands files and links to the desktop's handlers.
constexpr char DESKTOP_OPENER[] = "xdg-open";
// ShellOpen; when it fails, one box (caption "提示") saying what could not be
// opened and naming the missing program. Returns ShellOpen's result.
int OpenOrExplain(QWidget *owner, LaunchKind kind, const char *target);
// ShellRun; when it fails, the same kind of box naming program.
int RunOrExplain(QWidget *owner, LaunchKind kind, const char *program, const char *argument);
