// SPDX-License-Identifier: GPL-3.0-or-later
// Every user message the program's windows post or send, and the commands
// several windows share, in one place: each number has one name, used by the
// sender and the receiver alike.
#pragma once
#include "framework/winmsg.h"

// To the main window unless noted.
constexpr UINT WM_TRAY_CALLBACK = WM_USER + 101;  // tray icon; lParam: the mouse message
constexpr UINT WM_ICONS_CHANGED = WM_USER + 102;  // detail dialog changed the icons
constexpr UINT WM_SHOW_PENDING = WM_USER + 110;  // show the receive windows held back
constexpr UINT WM_DELETE_RECV = WM_USER + 111;  // lParam: the receive window
constexpr UINT WM_TRANSFER_PROGRESS = WM_USER + 112;  // file worker to its receive window
constexpr UINT WM_OPEN_SEND = WM_USER + 121;  // wParam: reply window's handle, lParam: its packet
constexpr UINT WM_DELETE_SEND = WM_USER + 123;  // lParam: the send window
constexpr UINT WM_MESSAGE_SENT = WM_USER + 124;  // lParam: the send window
constexpr UINT WM_SPLITTER = WM_USER + 125;  // splitter bar to its send window
constexpr UINT WM_UDPEVENT = WM_USER + 130;  // lParam: event | error << 16
constexpr UINT WM_TCPEVENT = WM_USER + 131;  // wParam: socket, lParam: as above
constexpr UINT WM_NETIFEVENT = WM_USER + 132;  // interfaces or their addresses changed
constexpr UINT WM_REFRESH_HOSTS = WM_USER + 140;  // wParam: keep flag (Ctrl held)
constexpr UINT WM_DELETE_NOTICE = WM_USER + 150;  // lParam: the notice box
constexpr UINT WM_CLOSE_NOTICES = WM_USER + 151;  // every notice box goes
constexpr UINT WM_SHOW_HIDE_ALL = WM_USER + 160;  // invert windowsShown
// Posted by a window to itself.
constexpr UINT WM_EDIT_DBLCLKED = WM_USER + 170;  // edit control, after a double click
constexpr UINT WM_AFTER_SHOW = WM_USER + 180;  // absence dialog and send window, once shown

// Fixed numbers of the main window's message table.
static_assert(WM_TRAY_CALLBACK == 1125 && WM_ICONS_CHANGED == 1126);
static_assert(WM_SHOW_PENDING == 1134 && WM_DELETE_RECV == 1135 && WM_TRANSFER_PROGRESS == 1136);
static_assert(WM_OPEN_SEND == 1145 && WM_DELETE_SEND == 1147 && WM_MESSAGE_SENT == 1148 &&
              WM_SPLITTER == 1149);
static_assert(WM_UDPEVENT == 1154 && WM_TCPEVENT == 1155);
static_assert(WM_REFRESH_HOSTS == 1164 && WM_DELETE_NOTICE == 1174 && WM_CLOSE_NOTICES == 1175 &&
              WM_SHOW_HIDE_ALL == 1184);

// The ids of the three hot keys are the messages they post.
constexpr int HOTKEY_SEND = WM_OPEN_SEND;
constexpr int HOTKEY_RECV = WM_SHOW_PENDING;
constexpr int HOTKEY_MISC = WM_CLOSE_NOTICES;

// Commands several windows share (WM_COMMAND ids): the message windows'
// shortcuts reach the main window under the same numbers.
constexpr WORD CMD_ABSENCE_TOGGLE = 10012;  // the main window's absence switch
constexpr WORD CMD_TOGGLE_WINDOWS = 10021;  // Ctrl+D: every window shown or hidden
constexpr WORD CMD_DELETE_NOTICES = 10035;  // Ctrl+Alt+D: every notice box goes
constexpr WORD CMD_SELECT_ALL = 30036;  // Ctrl+A
