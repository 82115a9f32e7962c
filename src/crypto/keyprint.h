// SPDX-License-Identifier: GPL-3.0-or-later
// Fingerprints of the keys the program holds: the own key that peers are
// given, and any PubKey.
#pragma once
#include "platform/knownkeys.h"

class Cfg;
struct PubKey;

Fingerprint FingerprintOf(const PubKey &key);
// The own key a peer gets first (the 1024-bit pair, else the 512-bit one);
// false when there is none.
bool OwnFingerprint(const Cfg *cfg, Fingerprint *out);
// Its text (FINGERPRINT_TEXT_SIZE bytes); "" without a key.
void OwnFingerprintText(const Cfg *cfg, char *out);
