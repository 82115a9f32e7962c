// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's readiness and end callbacks as the documented window messages
// (WM_UDPEVENT, WM_TCPEVENT, WM_NETIFEVENT): posted to the window with the
// socket as wParam and the select reply as lParam, so they are handled on the
// main thread after the caller returns, also when a worker thread calls.
#pragma once
#include "framework/tapp.h"
#include "platform/asyncsel.h"

inline SocketReady PostSocketMessage(HWND wnd, UINT msg)
{
    return [wnd, msg](int sock, int64_t reply) { PostMessage(wnd, msg, WPARAM(sock), LPARAM(reply)); };
}
