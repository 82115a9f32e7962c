// SPDX-License-Identifier: GPL-3.0-or-later
// Framework internals: reading the parameters of a message, shared by the
// window and dialog decoders.
#pragma once
#include <cstdint>

#include "framework/winmsg.h"

namespace msgdecode {

inline POINT PointOf(LPARAM l) { return POINT{GET_X_LPARAM(l), GET_Y_LPARAM(l)}; }
inline POINT WordsOf(LPARAM l) { return POINT{LOWORD(uint64_t(l)), HIWORD(uint64_t(l))}; }
template <class T> T *Ptr(LPARAM l) { return reinterpret_cast<T *>(intptr_t(l)); }
inline HWND Hwnd(uint64_t v) { return reinterpret_cast<HWND>(uintptr_t(v)); }
inline bool IsMouseButton(UINT m) { return (m >= 161 && m <= 166) || (m >= 513 && m <= 518); }
inline bool IsUserMessage(UINT m) { return (m >= WM_USER && m <= 0x7FFF) || (m >= 0xC000 && m <= 0xFFFF); }

}  // namespace msgdecode
