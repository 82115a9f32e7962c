// SPDX-License-Identifier: GPL-3.0-or-later
#include "crypto/keyprint.h"

#include "config/cfg.h"

Fingerprint FingerprintOf(const PubKey &key) { return ModulusFingerprint(key.Key(), key.KeyLen()); }

bool OwnFingerprint(const Cfg *cfg, Fingerprint *out)
{
    const PubKey &key = cfg->pubKey1024.IsSet() ? cfg->pubKey1024 : cfg->pubKey512;
    if (!key.IsSet()) return false;
    *out = FingerprintOf(key);
    return true;
}

void OwnFingerprintText(const Cfg *cfg, char *out)
{
    Fingerprint fp;
    if (OwnFingerprint(cfg, &fp))
        FingerprintText(fp, out);
    else
        out[0] = 0;
}
