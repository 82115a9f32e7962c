// SPDX-License-Identifier: GPL-3.0-or-later
// The own 512- and 1024-bit key pairs of a test's Cfg, made in throw-away
// contexts of the crypto stand-in: what key management leaves in Cfg after
// start-up, without its containers, password or stored key.
#pragma once
#include <cstdint>

#include "config/cfg.h"
#include "crypto/msgcrypt.h"
#include "platform/capi.h"
#include "protocol/keyblob.h"

namespace ownkeys {

inline bool MakePair(const char *provider, uint32_t capa, void **csp, void **priv, PubKey *pub)
{
    HCRYPTPROV prov = 0;
    HCRYPTKEY key = 0;
    if (!CryptAcquireContext(&prov, nullptr, provider, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) return false;
    *csp = prov;
    if (!CryptGenKey(prov, CALG_RSA_KEYX, CRYPT_EXPORTABLE, &key)) return false;
    *priv = key;
    unsigned char blob[1024];
    uint32_t len = sizeof blob;
    if (!CryptExportKey(key, 0, PUBLICKEYBLOB, 0, blob, &len) || len <= uint32_t(PUBLICKEYBLOB_HEADER))
        return false;
    return pub->Set(blob + PUBLICKEYBLOB_HEADER, int(Le32(blob + 12) / 8), int(Le32(blob + 16)), int(capa));
}

inline bool Make(Cfg *cfg)
{
    return MakePair(MS_DEF_PROV, CAP_PAIR512, &cfg->csp512, &cfg->privKey512, &cfg->pubKey512) &&
        MakePair(MS_ENHANCED_PROV, CAP_PAIR1024, &cfg->csp1024, &cfg->privKey1024, &cfg->pubKey1024);
}

inline void Drop(Cfg *cfg)
{
    for (void **key : {&cfg->privKey512, &cfg->privKey1024}) {
        if (*key) CryptDestroyKey(static_cast<HCRYPTKEY>(*key));
        *key = nullptr;
    }
    for (void **csp : {&cfg->csp512, &cfg->csp1024}) {
        if (*csp) CryptReleaseContext(static_cast<HCRYPTPROV>(*csp), 0);
        *csp = nullptr;
    }
}

}  // namespace ownkeys
