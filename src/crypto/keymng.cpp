// SPDX-License-Identifier: GPL-3.0-or-later
// The own key pairs: start-up with its retries, the per-size set-up and
// self-tests, and the shut-down. The stored private key is in keymng_store.cpp,
// the public-key exchange in keymng_exchange.cpp.
#include "crypto/keymng.h"

#include <QElapsedTimer>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unistd.h>

#include "config/cfg.h"
#include "platform/logcat.h"
#include "platform/capi.h"
#include "platform/codepage.h"
#include "platform/report.h"

namespace {

const char kRenewQuestion[] = "RSA 失效! 是否建立新的 RSA 键?";
const char kCaption[] = "提示";
constexpr int kAttempts = 4;
constexpr int kRetryPauseMs = 1000;

HCRYPTPROV Prov(void *p) { return static_cast<HCRYPTPROV>(p); }
HCRYPTKEY Key(void *k) { return static_cast<HCRYPTKEY>(k); }

}  // namespace

// The fixed marker a correctly opened seed begins with.
const unsigned char KEY_SEED_CHECK[KEY_SEED_CHECK_LEN] = {'B', 'r', 'e', 'm', 'o', 0x01};

void MakeKeyContainerName(char *out, int size, int bits, const char *userName)
{
    snprintf(out, size_t(size), "tavok.rsa%d.%s", bits, userName ? userName : "");
}

// ---------------------------------------------------------------------------

// The members of cfg that belong to one size.
struct KeyMng::Pair {
    const char *provider;
    uint32_t capa;
    void **csp;
    PubKey *pub;
    void **priv;
};

KeyMng::KeyMng(Cfg *cfg, const char *userName, void *owner, KeyMngHooks hooks)
    : cfg(cfg), userName(userName), owner(owner), hooks(std::move(hooks))
{}

KeyMng::Pair KeyMng::PairOf(int bits)
{
    if (bits == 1024)
        return {MS_ENHANCED_PROV, CAP_PAIR1024, &cfg->csp1024, &cfg->pubKey1024, &cfg->privKey1024};
    return {MS_DEF_PROV, CAP_PAIR512, &cfg->csp512, &cfg->pubKey512, &cfg->privKey512};
}

void KeyMng::Report(int flags, const char *label)
{
    if (!(flags & KEY_REPORT)) return;
    // The first message of a category reads the logging rules, which may
    // change errno: the box names the code of the failed call.
    const int code = errno;
    qCWarning(lcCrypto, "key set-up failed: %s (errno %d)", label, code);
    errno = code;
    ShowSystemError(label, owner);
}

bool KeyMng::InitCrypt()
{
    ReleaseContainers();
    for (int attempt = 1; attempt <= kAttempts; attempt++) {
        SetupCryptKeys(attempt == kAttempts ? KEY_REPORT : 0);
        if (ending) return false;
        if (!AttemptFailed()) {
            if (OwnCapability(cfg)) return true;
            break;
        }
        if (attempt == kAttempts) break;
        ReleaseContainers();
        if (hooks.sleep)
            hooks.sleep(kRetryPauseMs);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(kRetryPauseMs));
    }
    const int answer = ::Report(owner, Ui(kRenewQuestion), Ui(kCaption), MB_OKCANCEL);
    if (answer == IDOK) SetupCryptKeys(KEY_RECREATE | KEY_REPORT);
    return OwnCapability(cfg) != 0;
}

// A container that opened but gave no usable public key.
bool KeyMng::AttemptFailed() const
{
    return (cfg->csp1024 && !cfg->pubKey1024.IsSet()) || (cfg->csp512 && !cfg->pubKey512.IsSet());
}

bool KeyMng::SetupCryptKeys(int flags)
{
    SetupRSAKey(1024, flags);
    if (ending) return false;
    SetupRSAKey(512, flags);
    if (cfg->pubKey1024.IsSet() && !TestPair1024(flags)) cfg->pubKey1024.UnSet();
    if (cfg->pubKey512.IsSet() && !TestPair512(flags)) cfg->pubKey512.UnSet();
    for (int bits : {1024, 512}) {
        Pair p = PairOf(bits);
        if (p.pub->IsSet() || !*p.priv) continue;
        CryptDestroyKey(Key(*p.priv));
        *p.priv = nullptr;
    }
    return OwnCapability(cfg) != 0;
}

void KeyMng::SetupRSAKey(int bits, int flags)
{
    Pair p = PairOf(bits);
    // A pair that works is kept: making it again would ask for the password
    // once more and leak its handles.
    if (*p.csp && p.pub->IsSet()) return;
    if ((flags & KEY_RECREATE) && *p.csp) DeleteContainers(bits, flags);
    ReleasePair(bits);
    if (!AcquireContainer(bits)) {
        if (bits == 512) Report(flags, "CryptAcquireContext");
        return;
    }
    bool reseal = false;
    if (bits == 1024 && cfg->PrivBlob && !UseStoredKey(flags, &reseal)) return;
    if (!*p.priv && !ObtainPrivateKey(bits, flags)) return;
    if (!ExportPublicKey(bits, flags)) return;
    if (bits != 1024 || (cfg->PrivBlob && !reseal)) return;

    unsigned char blob[CFG_MAX_PRIVBLOB];
    uint32_t len = sizeof blob;
    if (CryptExportKey(Key(*p.priv), 0, PRIVATEKEYBLOB, 0, blob, &len)) StorePrivateKey(blob, int(len));
    explicit_bzero(blob, sizeof blob);
}

// The stored private key into the 1024-bit container. False when the set-up
// of the pair ends here (the process is ending, or the container was lost).
// A blob that cannot be read or imported, other than by a cancelled
// password, is dropped. *reseal: it was found in the clear.
bool KeyMng::UseStoredKey(int flags, bool *reseal)
{
    bool cancelled = false;
    if (ImportStoredKey(flags, &cancelled)) {
        qCInfo(lcCrypto, "RSA 1024-bit key pair: the private key stored in the settings");
        *reseal = cfg->PrivEncryptType == PRIV_PLAIN;
    } else if (cancelled) {
        if (hooks.beforeExit) hooks.beforeExit();
        ending = true;
        if (hooks.exitProcess) {
            hooks.exitProcess(-1);
            return false;
        }
        fflush(nullptr);
        _exit(-1);
    } else {
        cfg->SetPrivBlob(nullptr, 0);
    }
    return cfg->csp1024 != nullptr;
}

void KeyMng::ReleasePair(int bits)
{
    Pair p = PairOf(bits);
    if (*p.priv) CryptDestroyKey(Key(*p.priv));
    *p.priv = nullptr;
    if (*p.csp) CryptReleaseContext(Prov(*p.csp), 0);
    *p.csp = nullptr;
    p.pub->UnSet();
}

void KeyMng::ReleaseContainers()
{
    ReleasePair(1024);
    ReleasePair(512);
}

// The machine and the user key set are one store here; both are asked, as
// the failure of the second is expected and never shown.
void KeyMng::DeleteContainers(int bits, int flags)
{
    ReleasePair(bits);
    char name[MAX_PATH_U];
    MakeKeyContainerName(name, sizeof name, bits, userName);
    Pair p = PairOf(bits);
    HCRYPTPROV gone = 0;
    if (!CryptAcquireContext(&gone, name, p.provider, PROV_RSA_FULL,
                             CRYPT_DELETEKEYSET | CRYPT_MACHINE_KEYSET))
        Report(flags, "CryptAcquireContext(destroy)");
    gone = 0;
    CryptAcquireContext(&gone, name, p.provider, PROV_RSA_FULL, CRYPT_DELETEKEYSET);
}

bool KeyMng::AcquireContainer(int bits)
{
    static const uint32_t tries512[] = {CRYPT_MACHINE_KEYSET, 0, CRYPT_MACHINE_KEYSET | CRYPT_NEWKEYSET,
                                        CRYPT_NEWKEYSET};
    static const uint32_t tries1024[] = {CRYPT_MACHINE_KEYSET, CRYPT_MACHINE_KEYSET | CRYPT_NEWKEYSET};
    const uint32_t *tries = bits == 1024 ? tries1024 : tries512;
    const int count = bits == 1024 ? 2 : 4;
    char name[MAX_PATH_U];
    MakeKeyContainerName(name, sizeof name, bits, userName);
    Pair p = PairOf(bits);
    for (int i = 0; i < count; i++) {
        HCRYPTPROV prov = 0;
        if (CryptAcquireContext(&prov, name, p.provider, PROV_RSA_FULL, tries[i])) {
            *p.csp = prov;
            return true;
        }
    }
    return false;
}

bool KeyMng::ImportStoredKey(int flags, bool *cancelled)
{
    unsigned char blob[CFG_MAX_PRIVBLOB];
    int len = 0;
    bool ok = ReadPrivateKey(blob, &len, cancelled);
    if (ok) {
        HCRYPTKEY key = 0;
        ok = CryptImportKey(Prov(cfg->csp1024), blob, uint32_t(len), 0, CRYPT_EXPORTABLE, &key);
        if (ok) {
            cfg->privKey1024 = key;
        } else {
            Report(flags, "CryptImportKey(blob)");
            ReleasePair(1024);
            HCRYPTPROV prov = 0;
            char name[MAX_PATH_U];
            MakeKeyContainerName(name, sizeof name, 1024, userName);
            if (CryptAcquireContext(&prov, name, MS_ENHANCED_PROV, PROV_RSA_FULL, CRYPT_MACHINE_KEYSET))
                cfg->csp1024 = prov;
        }
    }
    explicit_bzero(blob, sizeof blob);
    return ok;
}

bool KeyMng::ObtainPrivateKey(int bits, int flags)
{
    Pair p = PairOf(bits);
    HCRYPTKEY key = 0;
    if (CryptGetUserKey(Prov(*p.csp), AT_KEYEXCHANGE, &key)) {
        qCInfo(lcCrypto, "RSA %d-bit key pair: the one in its key container", bits);
    } else {
        QElapsedTimer took;
        took.start();
        if (!CryptGenKey(Prov(*p.csp), CALG_RSA_KEYX, CRYPT_EXPORTABLE, &key)) {
            Report(flags, "CryptGenKey");
            return false;
        }
        qCInfo(lcCrypto, "RSA %d-bit key pair generated in %lld ms", bits, took.elapsed());
    }
    *p.priv = key;
    return true;
}

bool KeyMng::ExportPublicKey(int bits, int flags)
{
    Pair p = PairOf(bits);
    unsigned char blob[CFG_MAX_PRIVBLOB];
    uint32_t len = sizeof blob;
    if (!CryptExportKey(Key(*p.priv), 0, PUBLICKEYBLOB, 0, blob, &len)) {
        Report(flags, "CryptExportKey");
        return false;
    }
    if (len < uint32_t(PUBLICKEYBLOB_HEADER)) return false;
    const int count = int(Le32(blob + 12) / 8);
    if (count <= 0 || uint32_t(count) > len - PUBLICKEYBLOB_HEADER) return false;
    return p.pub->Set(blob + PUBLICKEYBLOB_HEADER, count, int(Le32(blob + 16)), int(p.capa));
}

// The 1024-bit pair: the public key imported on its own must wrap bytes that
// the private key unwraps.
bool KeyMng::TestPair1024(int flags)
{
    unsigned char buf[1024];
    int len = 0;
    if (!MakePublicKeyBlob(&cfg->pubKey1024, buf, sizeof buf, &len)) return false;
    HCRYPTKEY pub = 0;
    if (!CryptImportKey(Prov(cfg->csp1024), buf, uint32_t(len), 0, 0, &pub)) {
        Report(flags, "CryptImportKey test1024");
        return false;
    }
    uint32_t n = 16;
    bool ok = CryptEncrypt(pub, 0, true, 0, buf, &n, sizeof buf);
    if (!ok) Report(flags, "CryptEncrypt test1024");
    if (ok && !(ok = CryptDecrypt(Key(cfg->privKey1024), 0, true, 0, buf, &n)))
        Report(flags, "CryptDecrypt test1024");
    CryptDestroyKey(pub);
    return ok;
}

// The 512-bit pair: an RC2 key wrapped for the public key must come back
// through the private key and decrypt what it encrypted.
bool KeyMng::TestPair512(int flags)
{
    HCRYPTPROV prov = Prov(cfg->csp512);
    unsigned char pubBlob[1024], wrapped[1024], data[1024] = {};
    int pubLen = 0;
    uint32_t wrappedLen = 0, n = 512;
    HCRYPTKEY pub = 0, session = 0, unwrapped = 0;
    auto step = [&](bool ok, const char *label) {
        if (!ok) Report(flags, label);
        return ok;
    };
    const bool ok = MakePublicKeyBlob(&cfg->pubKey512, pubBlob, sizeof pubBlob, &pubLen) &&
        step(CryptImportKey(prov, pubBlob, uint32_t(pubLen), 0, 0, &pub), "CryptImportKey test512") &&
        step(CryptGenKey(prov, CALG_RC2, CRYPT_EXPORTABLE, &session), "CryptGenKey test512") &&
        step(CryptExportKey(session, pub, SIMPLEBLOB, 0, nullptr, &wrappedLen) &&
                 wrappedLen <= sizeof wrapped &&
                 CryptExportKey(session, pub, SIMPLEBLOB, 0, wrapped, &wrappedLen),
             "CryptExportKey test512") &&
        step(CryptEncrypt(session, 0, true, 0, data, &n, sizeof data), "CryptEncrypt test512") &&
        step(CryptImportKey(prov, wrapped, wrappedLen, Key(cfg->privKey512), 0, &unwrapped),
             "CryptImportKey test512") &&
        step(CryptDecrypt(unwrapped, 0, true, 0, data, &n), "CryptDecrypt test512");
    for (HCRYPTKEY k : {unwrapped, session, pub})
        if (k) CryptDestroyKey(k);
    return ok;
}

void KeyMng::DestroyCryptKeys(Cfg *cfg)
{
    for (void **key : {&cfg->privKey1024, &cfg->privKey512}) {
        if (*key) CryptDestroyKey(Key(*key));
        *key = nullptr;
    }
    for (void **csp : {&cfg->csp1024, &cfg->csp512}) {
        if (*csp) CryptReleaseContext(Prov(*csp), 0);
        *csp = nullptr;
    }
}

bool KeyMng::AskPassword(char *password)
{
    password[0] = 0;
    bool ok = hooks.askPassword && hooks.askPassword(owner, password);
    password[MAX_NAMEBUF - 1] = 0;
    return ok;
}
