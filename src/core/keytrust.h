// SPDX-License-Identifier: GPL-3.0-or-later
// Trust in the keys peers answer with, as sending needs it: the verdict on a
// key that arrives (a new change written to the log and the journal once)
// and the user's acceptance of a changed one. The questions are the windows'.
#pragma once
#include "platform/knownkeys.h"

class Cfg;
class LogMng;
struct HostIdent;

// The verdict on a key that who just sent (modulus least significant byte
// first). Without a store every key counts as the first.
KeyVerdict CheckArrivedKey(Cfg *cfg, LogMng *logMng, const HostIdent *who, const unsigned char *key, int len);

// Yes to the question: the new key becomes the trusted one, unverified.
void AcceptChangedKey(Cfg *cfg, const HostIdent *who, const Fingerprint &newKey);
