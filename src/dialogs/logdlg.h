// SPDX-License-Identifier: GPL-3.0-or-later
// The detail dialog: the finer options, the quotation mark, the sound and
// icon files, the hot-key switch and the message log. Runs modally from the
// settings dialog, which owns it for the length of the run.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "framework/tdlg.h"

class Cfg;

class LogDlg : public TDlg {
public:
    enum : int {
        DIALOG_ID = 115
    };
    enum : int {
        MINIMIZE_BOX = 1061,
        ONECLICK_BOX = 1007,
        HOTKEY_BOX = 1129,
        ABNORMAL_BOX = 1006,
        NOERASE_BOX = 1054,
        ABSENCE_NONPOPUP_BOX = 1056,
        QUOTE_EDIT = 1083,
        SOUND_BUTTON = 1032,
        SOUND_EDIT = 1075,
        ICON_BUTTON = 1021,
        ICON_EDIT = 1066,
        REVICON_BUTTON = 1022,
        REVICON_EDIT = 1067,
        LOG_BOX = 1060,
        PASSWDLOG_BOX = 1063,
        NICKNAME_LOG_BOX = 1071,  // ticked: the login name is logged (NickNameCheck 0)
        IPADDR_BOX = 1074,
        LOGFILE_BUTTON = 1019,
        LOGFILE_EDIT = 1062,
        LOG_GROUP = 1065,
        CONTROL_IME_BOX = 1058,  // read and written, but not in this dialog
        HOTKEY_NOTE = 1400,  // shown when this desktop grants no global keys
        IFSKIP_EDIT = 1401,  // BroadcastIfSkip: interfaces the broadcasts leave out
        APPLY_BUTTON = 1130,
    };

    // owner runs the dialog modally. After OK or Apply, mainWin is sent
    // WM_ICONS_CHANGED and gets the hot keys anew; with none these steps are
    // left out.
    LogDlg(Cfg *cfg, TWin *owner, TWin *mainWin = nullptr);

    BOOL EvCreate(LPARAM param) override;
    BOOL EvCommand(WORD notifyCode, WORD id, LPARAM hwndCtl) override;

    // Where the sound picker starts when its edit names no file.
    static constexpr const char *SOUND_FOLDER = "/usr/share/sounds";

    // Tests decide whether the current directory counts as a network file
    // system (null restores the real check).
    using NetworkDirCheck = std::function<bool(const char *dir)>;
    static void SetNetworkDirCheckForTest(NetworkDirCheck check);

private:
    Cfg *cfg;
    TWin *mainWin;

    void FillControls();
    void StoreControls();
    void WarnIfLogOnNetworkDrive();
    void Apply();
    void Pick(int editId, int mode, const char *titleUtf8, std::string_view filter, const char *startFolder);
};

// Registers the three hot keys of cfg for win, or unregisters them when
// HotKeyCheck is off.
void ApplyHotKeys(const Cfg *cfg, HWND win);

// True for the file systems that keep their files on another machine: the
// kernel's network file systems by statfs type, and the FUSE ones by the
// subtype their mount reports (fuse.sshfs and the like).
bool IsNetworkFsType(int64_t statfsType, std::string_view fuseSubtype);
// The file-system type of the mount holding path (an absolute, normalised
// path), as mountinfo text lists it ("ext4", "fuse.sshfs"); empty when none.
std::string MountFsType(std::string_view mountinfo, std::string_view path);
// Whether dir lies on a network file system.
bool IsOnNetworkFileSystem(const char *dir);
