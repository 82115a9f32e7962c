// SPDX-License-Identifier: GPL-3.0-or-later
// The file and folder pickers and the font chooser: modal system choosers
// with the program's titles and filters. Paths and titles are code-page
// bytes. Each picker leaves the process's current directory as it found it.
// Under the offscreen platform nobody can answer a chooser, so without a test
// hook it counts as cancelled and returns at once.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "framework/winmsg.h"

// A filter pattern that lists the files the user may run, whatever their
// names (folders stay listed).
constexpr char EXECUTABLE_FILES[] = "<executable>";

class FilePicker {
public:
    enum Mode : int {
        OPEN_ONE = 0,  // one existing file
        OPEN_MULTI = 1,  // one or several existing files
        SAVE = 2,  // a file that need not exist
        SAVE_NOLINKS = 3,  // as SAVE, without following symbolic links
    };
    static constexpr int MULTI_RESULT_SIZE = 1024;

    // hook, when given, is called with WM_INITDIALOG and the chooser's widget
    // once the chooser is built (before it is shown), so that a dialog object
    // made pending beforehand binds to it.
    FilePicker(HWND owner, int mode, WNDPROC hook = nullptr);

    // path is in and out (MAX_PATH_U bytes; MULTI_RESULT_SIZE in OPEN_MULTI).
    // A non-empty path with a file name starts the chooser in its folder with
    // that name preset; otherwise it starts in folder when one is given.
    // filter: label, pattern, label, pattern, ..., each NUL-terminated and
    // ending with an empty label; the first pair is preselected.
    // On success path gets the chosen full path; in OPEN_MULTI it gets the
    // whole result: one file as its full path, several as the folder and then
    // each name, every piece NUL-terminated, ending with an empty name. folder
    // (MAX_PATH_U) gets the folder part of the choice. False on cancel, and
    // then nothing changes.
    bool Pick(char *path, const char *title, const char *filter, char *folder = nullptr);
    // Pick with the text of a dialog control as the start path; the choice is
    // written back into the control.
    bool PickInto(HWND dlg, int ctlId, const char *title, const char *filter, char *folder = nullptr);

private:
    HWND owner;
    int mode;
    WNDPROC hook;
};

// The folder chooser: title above the tree, startFolder selected at first.
// True with the chosen folder's full path in out (MAX_PATH_U bytes).
bool PickFolder(HWND owner, const char *title, const char *startFolder, char *out);

// The font chooser started on *lf (screen fonts); true with the choice in *lf.
bool ChooseLogFont(HWND owner, LOGFONT *lf);

// Test seam: one call per chooser instead of the system dialog.
struct PickerCall {
    enum Kind {
        FILE_CHOOSER,
        FOLDER_CHOOSER
    } kind;
    int mode;  // FilePicker::Mode for files
    std::string title;  // code page
    std::string startFolder;  // code page
    std::string startName;  // code page, files only
    std::vector<std::string> filters;  // UTF-8, as offered; files only
};
// Returns false for cancel; on true *chosen holds the chosen full paths
// (code page; one entry for folders and single files).
using PickerHook = std::function<bool(const PickerCall &, std::vector<std::string> *chosen)>;
void SetPickerHookForTest(PickerHook hook);
using FontHook = std::function<bool(LOGFONT *lf)>;
void SetFontHookForTest(FontHook hook);
