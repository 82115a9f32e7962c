// SPDX-License-Identifier: GPL-3.0-or-later
// Trust in peers' keys as the windows use it: the question before sending
// under a changed key, the mark of a peer's row, and the box about a
// known-keys file that could not be believed. The verdict on a key that
// arrives is core/keytrust's.
#pragma once
#include <string>

#include "core/keytrust.h"
#include "platform/knownkeys.h"

class Cfg;
class LogMng;
class TWin;
struct Host;
struct HostIdent;

enum class PeerTrust {
    Unknown,  // no key stored (or no store)
    Trusted,  // the first key seen, not compared
    Verified,  // compared with the peer by the user
    Changed,  // another key answered since, not accepted
};

PeerTrust TrustOf(const Cfg *cfg, const HostIdent *who);

// Names the peer, shows the stored and the new fingerprint and asks whether
// to send under the new key; true for Yes.
bool ConfirmChangedKey(TWin *owner, const Cfg *cfg, const Host *host, const Fingerprint &newKey);

// The box for a known-keys file that Load did not believe; nothing for Ok.
void ReportKnownKeysLoad(TWin *owner, KnownKeys::LoadResult result, const std::string &aside);
