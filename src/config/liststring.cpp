// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/liststring.h"

#include "config/cfg.h"
#include "protocol/hostlist.h"

// Turns two Cfg settings into flags for the shared formatters: NickNameCheck counts only when it
// is 1, IPAddrCheck whenever it is nonzero.
char *MakeListString(const Cfg *cfg, const Host *host, char *out)
{
    return FormatListString(host, cfg->NickNameCheck == 1, cfg->IPAddrCheck != 0, out);
}

char *MakeListStringFromIdent(const Cfg *cfg, const HostIdent *ident, HostList *online, char *out)
{
    return FormatListStringFromIdent(ident, online, cfg->NickNameCheck == 1, cfg->IPAddrCheck != 0, out);
}
