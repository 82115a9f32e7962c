// SPDX-License-Identifier: GPL-3.0-or-later
// `tavok --fingerprint`: the own key's fingerprint on standard output.
#pragma once
#include <cstdint>

// Opens the key pairs of the instance on port and nicAddr as the start-up
// does (making them when there are none; a stored key under a password asks
// for it on the terminal), prints the fingerprint of the key peers get and
// returns the exit code: 0, or 1 without a usable key.
int PrintOwnFingerprint(int port, uint32_t nicAddr);
