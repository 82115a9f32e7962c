// The program's small dialogs: the notice box, the about box and the
// absence-text editor. Each one registers its template beside its code
// (noticedlg.cpp, aboutdlg.cpp, absencedlg.cpp); the accelerator table the
// message windows share lives in miscdlg.cpp.
#pragma once
#include "config/utils.h"
#include "framework/tdlg.h"

class Cfg;
class QString;

// Ids of these dialogs, kept in a namespace of their own so that the main
// window's names for the same numbers cannot clash with them.
namespace smalldlg {
enum : int {
    NOTICE_DIALOG = 120,
    ABOUT_DIALOG = 112,
    ABSENCE_DIALOG = 127,
    ACCEL_TABLE = 124,   // Ctrl+A, Ctrl+D, Ctrl+Alt+D, Ctrl+F of the message windows
};

enum : UINT {
    MSG_NOTICE_DELETE = WM_USER + 150,      // 1174 to the main window, lParam: the NoticeDlg
    MSG_SHOW_ALL_WINDOWS = WM_USER + 160,   // 1184 to the main window
    MSG_ABSENCE_SHOW = WM_USER + 180,       // 1204, absence dialog to itself
};

enum : WORD {
    CMD_SELECT_ALL = 30036,        // Ctrl+A
    CMD_TOGGLE_WINDOWS = 10021,    // Ctrl+D
    CMD_DELETE_NOTICES = 10035,    // Ctrl+Alt+D
    CMD_FIND_USER = 10037,         // Ctrl+F
    CMD_ABSENCE_TOGGLE = 10012,    // the main window's absence switch
};

// Control ids.
enum : int {
    NOTICE_TEXT = 1073,
    ABOUT_HOME = 1168,
    ABOUT_ICON = 1169,
    ABSENCE_LIST = 1118,
    ABSENCE_HEAD = 1122,
    ABSENCE_TEXT = 1023,
    ABSENCE_DEFAULT = 1132,
    ABSENCE_OK = 1130,
};
}  // namespace smalldlg

// Display modes of ShowNotice.
enum : int { NOTICE_NORMAL = 5, NOTICE_MINIMIZED = 6 };

// The system caption height the notice box placement and text shift use.
int CaptionHeight();
// The README shipped with the program (in the installed documentation folder,
// beside or above the executable, else in the source tree it was built from);
// empty when there is none.
QString ReadmePath();

// A short notice ("the envelope was opened", peer information). Made per
// notice by the main window, which deletes it after WM_NOTICE_DELETE.
class NoticeDlg : public ListDlg {
public:
    // owner: the main window, which also receives the box's messages.
    explicit NoticeDlg(TWin *owner);
    ~NoticeDlg() override;

    BOOL EvCommand(WORD notifyCode, WORD id, LPARAM hwndCtl) override;
    BOOL EvCreate(LPARAM param) override;
    // Creates the window, fills text and caption and shows it in mode
    // NOTICE_NORMAL or NOTICE_MINIMIZED. FALSE when the window cannot be made.
    virtual BOOL ShowNotice(const char *text, const char *caption, int mode);

    int Mode() const { return showMode; }
    // Notice boxes open in the process (the main window caps them).
    static int OpenCount() { return openCount; }

private:
    int showMode = NOTICE_NORMAL;
    bool counted = false;
    static int openCount;

    void Place(int alreadyOpen);
    void ShiftTextUp();
    HWND MainHandle() const;
};

class AboutDlg : public TDlg {
public:
    AboutDlg();
    BOOL EvCommand(WORD notifyCode, WORD id, LPARAM hwndCtl) override;
    BOOL EvCreate(LPARAM param) override;
};

// Edits the absence headings and texts in working copies; its apply buttons
// write them to Cfg and switch absence mode on through the main window.
class AbsenceDlg : public TDlg {
public:
    AbsenceDlg(Cfg *cfg, TWin *mainWindow);
    ~AbsenceDlg() override;

    BOOL EvCommand(WORD notifyCode, WORD id, LPARAM hwndCtl) override;
    BOOL EvCreate(LPARAM param) override;
    BOOL EvNcDestroy() override;
    BOOL EvUserMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;

    int CurrentEntry() const { return current; }

private:
    Cfg *cfg;
    TWin *mainWin;
    int entries = 0;         // AbsenceMax when the window opened
    char (*workHead)[MAX_NAMEBUF] = nullptr;
    char (*workStr)[MAX_PATH_U] = nullptr;
    int current = 0;

    void PlaceAtPointer();
    void AllocWorkCopies();
    void FreeWorkCopies();
    void StoreEdits();
    void SelectionChanged();
    void SetDefaults();
    void Apply(bool alwaysSwitchOn);
    void PostToMain(UINT msg, WPARAM wParam);
};
