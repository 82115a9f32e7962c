// SPDX-License-Identifier: GPL-3.0-or-later
// The settings dialog: own name and group, send and receive defaults, the
// extra broadcast destinations, the dial-up flag and start at login. It also opens the detail,
// link and password-setting dialogs. Modeless, created once with the main
// window; its window is made each time the menu command shows it.
#pragma once
#include <cstdint>
#include <functional>

#include "framework/tdlg.h"

class Cfg;
class HostList;

class SetupDlg : public TDlg {
public:
    enum : int {
        DIALOG_ID = 103
    };
    // Control ids (also the command ids of the buttons).
    enum : int {
        NICKNAME_EDIT = 1034,
        GROUP_COMBO = 1081,
        OPENCHECK_BOX = 1017,
        NOPOPUP_BOX = 1026,
        NOBEEP_BOX = 1015,
        SECRET_BOX = 1004,
        QUOTE_BOX = 1018,
        DETAIL_BUTTON = 1057,
        URL_BUTTON = 1090,
        PASSWORD_BUTTON = 1068,
        BROADCAST_EDIT = 1033,
        ADD_BUTTON = 1025,
        REMOVE_BUTTON = 1024,
        BROADCAST_LIST = 1020,
        DIALUP_BOX = 1070,
        AUTOSTART_BOX = 1131,  // start at login (the autostart entry, not Cfg)
        APPLY_BUTTON = 1130,
        CLOSE_COMMAND = 7,  // closes without saving, like cancel
    };

    // hostList: the main window's online peers (their groups fill the group
    // list). mainWin receives what the detail dialog changes (icons, hot
    // keys); with none those steps are left out.
    SetupDlg(Cfg *cfg, HostList *hostList, TWin *mainWin = nullptr);

    BOOL EvCreate(LPARAM param) override;
    BOOL EvCommand(WORD notifyCode, WORD id, LPARAM hwndCtl) override;

    // Name resolution of the broadcast destinations (ResolveHost when null);
    // tests put a table in its place so that no name server is asked.
    using Resolver = uint32_t (*)(const char *name);
    static void SetResolverForTest(Resolver resolver);

    // Called after OK or Apply changed the own nickname or group, so that the
    // program can announce the new name to its peers.
    void SetNameChangedHandler(std::function<void()> handler) { nameChanged = std::move(handler); }

private:
    Cfg *cfg;
    HostList *hostList;
    TWin *mainWin;
    std::function<void()> nameChanged;

    void FillControls();
    void FillGroupList();
    void Place();
    void AddDestination();
    void RemoveDestinations();
    // Copies the controls into Cfg and rebuilds BroadcastList.
    void StoreControls();
    void RebuildBroadcastList();
    void StoreAutostart();
    void StoreAndSave(uint32_t flags);
    void RunDetailDlg();
    void RunUrlDlg();
    void RunPasswordSetDlg();
};
