// SPDX-License-Identifier: GPL-3.0-or-later
// Computer and login names (in the program's code page), and the emulated
// system version.
#pragma once

// Fills out (size bytes) with the host name; false and errno set on failure.
bool GetComputerNameLocal(char *out, int size);
// Fills out with the passwd name of the effective user; false on failure.
bool GetUserNameLocal(char *out, int size);
// The program behaves as on the NT family, major version 6.
constexpr int SystemMajorVersion() { return 6; }
// Test hook: make the next name lookups fail (returns to normal with false).
void SysInfoFailForTest(bool computerName, bool userName);
