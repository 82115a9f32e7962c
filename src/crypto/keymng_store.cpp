// SPDX-License-Identifier: GPL-3.0-or-later
// The 1024-bit private key in the settings: the blob is encrypted with
// Blowfish under 16 random bytes, which travel in a 22-byte seed behind a
// check text; the seed itself is sealed by the typed password (type 1) or by
// the per-user data protection (type 2). Secrets are wiped after use.
#include "crypto/keymng.h"

#include <cstring>

#include "config/cfg.h"
#include "crypto/blowfish.h"
#include "platform/capi.h"

namespace {

constexpr int kBlowfishFlags = BF_CBC | BF_PKCS5;  // 0x22, zero IV
// Room for a stored value and the padding Blowfish adds to it.
constexpr int kSealedMax = CFG_MAX_PRIVBLOB;
constexpr int kWorkSize = CFG_MAX_PRIVBLOB + 8;
const char kProtectDescription[] = "Bremo private key";
constexpr uint32_t kProtectFlags = CRYPTPROTECT_UI_FORBIDDEN | CRYPTPROTECT_LOCAL_MACHINE;

HCRYPTPROV Prov(void *p) { return static_cast<HCRYPTPROV>(p); }

bool SeedChecks(const unsigned char *seed, int len)
{
    return len == KEY_SEED_LEN && memcmp(seed, KEY_SEED_CHECK, KEY_SEED_CHECK_LEN) == 0;
}

}  // namespace

void KeyMng::StorePrivateKey(const unsigned char *blob, int len)
{
    cfg->SetPrivBlob(nullptr, 0);
    cfg->SetPrivEncryptSeed(nullptr, 0);
    if (len <= 0 || len + 8 > kSealedMax) return;

    unsigned char seed[KEY_SEED_LEN];
    memcpy(seed, KEY_SEED_CHECK, KEY_SEED_CHECK_LEN);
    void *csp = cfg->csp1024 ? cfg->csp1024 : cfg->csp512;
    if (!CryptGenRandom(Prov(csp), KEY_SEED_RANDOM_LEN, seed + KEY_SEED_CHECK_LEN) || !SealSeed(seed)) {
        explicit_bzero(seed, sizeof seed);
        return;
    }
    unsigned char sealed[kWorkSize];
    Blowfish bf(seed + KEY_SEED_CHECK_LEN, KEY_SEED_RANDOM_LEN);
    const int n = bf.Encrypt(blob, sealed, len, kBlowfishFlags);
    explicit_bzero(seed, sizeof seed);
    cfg->SetPrivBlob(sealed, n);
    cfg->Save(SAVE_CRYPT);
}

// Puts the sealed seed into PrivEncryptSeed; false when nothing may be stored.
bool KeyMng::SealSeed(const unsigned char *seed)
{
    switch (cfg->PrivEncryptType) {
    case PRIV_BY_PASSWORD: {
        char password[MAX_NAMEBUF];
        if (!AskPassword(password)) return false;
        unsigned char sealed[KEY_SEED_LEN + 8];
        Blowfish bf(password, int(strlen(password)));
        explicit_bzero(password, sizeof password);
        cfg->SetPrivEncryptSeed(sealed, bf.Encrypt(seed, sealed, KEY_SEED_LEN, kBlowfishFlags));
        return true;
    }
    case PRIV_BY_PROTECT:
    case PRIV_PLAIN: {
        // The plain form is never written: it is stored protected instead.
        DATA_BLOB in{KEY_SEED_LEN, const_cast<unsigned char *>(seed)}, out{0, nullptr};
        if (!CryptProtectData(&in, kProtectDescription, nullptr, nullptr, nullptr, kProtectFlags, &out))
            return false;
        const bool fits = out.cbData <= uint32_t(kSealedMax);
        if (fits) {
            cfg->SetPrivEncryptSeed(out.pbData, int(out.cbData));
            cfg->PrivEncryptType = PRIV_BY_PROTECT;
        }
        CapiFree(out.pbData);
        return fits;
    }
    default: return false;
    }
}

// The PRIVATEKEYBLOB from PrivBlob into blob (CFG_MAX_PRIVBLOB bytes).
// *cancelled tells that the user gave up at the password prompt.
bool KeyMng::ReadPrivateKey(unsigned char *blob, int *len, bool *cancelled)
{
    *cancelled = false;
    if (!cfg->PrivBlob || cfg->PrivBlobLen <= 0 || cfg->PrivBlobLen > CFG_MAX_PRIVBLOB) return false;
    if (cfg->PrivEncryptType == PRIV_PLAIN) {
        memcpy(blob, cfg->PrivBlob, size_t(cfg->PrivBlobLen));
        *len = cfg->PrivBlobLen;
        return true;
    }
    unsigned char seed[KEY_SEED_LEN];
    if (!OpenSeed(seed, cancelled)) return false;
    unsigned char work[kWorkSize];
    Blowfish bf(seed + KEY_SEED_CHECK_LEN, KEY_SEED_RANDOM_LEN);
    const int n = bf.Decrypt(cfg->PrivBlob, work, cfg->PrivBlobLen, kBlowfishFlags);
    explicit_bzero(seed, sizeof seed);
    if (n > 0) memcpy(blob, work, size_t(n));
    explicit_bzero(work, sizeof work);
    *len = n;
    return n > 0;
}

bool KeyMng::OpenSeed(unsigned char *seed, bool *cancelled)
{
    const unsigned char *stored = cfg->PrivEncryptSeed;
    const int storedLen = cfg->PrivEncryptSeedLen;
    if (!stored || storedLen <= 0 || storedLen > kSealedMax) return false;

    if (cfg->PrivEncryptType == PRIV_BY_PASSWORD) {
        unsigned char work[kWorkSize];
        char password[MAX_NAMEBUF];
        for (;;) {
            if (!AskPassword(password)) {
                *cancelled = true;
                return false;
            }
            Blowfish bf(password, int(strlen(password)));
            explicit_bzero(password, sizeof password);
            if (SeedChecks(work, bf.Decrypt(stored, work, storedLen, kBlowfishFlags))) break;
        }
        memcpy(seed, work, KEY_SEED_LEN);
        explicit_bzero(work, sizeof work);
        return true;
    }
    if (cfg->PrivEncryptType != PRIV_BY_PROTECT) return false;
    DATA_BLOB in{uint32_t(storedLen), const_cast<unsigned char *>(stored)}, out{0, nullptr};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, kProtectFlags, &out)) return false;
    const bool ok = out.cbData == uint32_t(KEY_SEED_LEN);
    if (ok) memcpy(seed, out.pbData, KEY_SEED_LEN);
    if (out.pbData) explicit_bzero(out.pbData, out.cbData);
    CapiFree(out.pbData);
    return ok;
}
