// SPDX-License-Identifier: GPL-3.0-or-later
// A peer's display string under the user's name and address settings.
#pragma once

class Cfg;
class HostList;
struct Host;
struct HostIdent;

// e.g. "Alice[alice] *(Sales/PC01/192.168.1.5)"; out holds at least
// LISTSTRING_SIZE bytes.
char *MakeListString(const Cfg *cfg, const Host *host, char *out);
// As above for an identity, preferring the online record of the same peer.
char *MakeListStringFromIdent(const Cfg *cfg, const HostIdent *ident, HostList *online, char *out);
