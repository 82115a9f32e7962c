// Handing files and links to the desktop, and starting a configured program.
// Results follow the classic shell convention: above 32 is success; 2 means
// the file or program was not found, 31 that nothing is registered to open it.
// Texts are code-page bytes. Nothing here goes through a shell.
#pragma once

constexpr int SHELL_OK = 42;
constexpr int SHELL_FILE_NOT_FOUND = 2;
constexpr int SHELL_NO_ASSOCIATION = 31;

// Opens a local file (absolute or relative to the current folder) or a link
// ("scheme:..."), with the desktop's handler for it.
int ShellOpen(const char *target);
// Starts program with the one argument (none when null or empty), detached.
int ShellRun(const char *program, const char *argument);
