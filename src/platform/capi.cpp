// SPDX-License-Identifier: GPL-3.0-or-later
// Contexts, key handles, key generation, encryption and random bytes of the
// crypto stand-in.
#include "platform/capi_internal.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace capi {

namespace {

// Gives out opaque handles for contexts and keys, and runs RSA and RC2 on them through OpenSSL. An
// exported call looks up its handle, checks the arguments and branches on the kind of key. The
// handle tables are shared by all threads behind one mutex, while the last error is kept per
// thread. Failures pass through Fail, which records the code and returns false. A key holds a
// reference to its provider, so it outlives the release of the context.
thread_local uint32_t lastError = 0;

// The mutex guards the counter as well as both maps, so NewId may be called only with it held.
// Contexts and keys draw on the same counter, so a context handle is not also a key handle. The
// first id is 0x1010, the next 0x1020, and a null handle finds nothing.
struct Tables {
    std::mutex mu;
    uintptr_t next = 0x1000;
    std::unordered_map<uintptr_t, std::shared_ptr<Provider>> provs;
    std::unordered_map<uintptr_t, std::shared_ptr<Key>> keys;

    uintptr_t NewId() { return next += 0x10; }
};

// Never destroyed: handles may be released from static destructors.
Tables &Handles()
{
    static Tables *t = new Tables;
    return *t;
}

template <class T> using HandleMap = std::unordered_map<uintptr_t, std::shared_ptr<T>>;

// The member pointer selects the map, so one body serves contexts and keys.
template <class T> uintptr_t Insert(HandleMap<T> Tables::*map, std::shared_ptr<T> item)
{
    Tables &t = Handles();
    std::lock_guard<std::mutex> lock(t.mu);
    const uintptr_t id = t.NewId();
    (t.*map).emplace(id, std::move(item));
    return id;
}

// Returns a shared copy, so the object stays alive for the caller even when another thread
// releases the handle in the meantime.
template <class T> std::shared_ptr<T> Lookup(HandleMap<T> Tables::*map, uintptr_t id)
{
    Tables &t = Handles();
    std::lock_guard<std::mutex> lock(t.mu);
    auto it = (t.*map).find(id);
    return it == (t.*map).end() ? nullptr : it->second;
}

// Removes the handle; the caller frees what it held outside the lock.
template <class T> std::shared_ptr<T> Take(HandleMap<T> Tables::*map, uintptr_t id)
{
    Tables &t = Handles();
    std::lock_guard<std::mutex> lock(t.mu);
    auto it = (t.*map).find(id);
    if (it == (t.*map).end()) return nullptr;
    std::shared_ptr<T> gone = std::move(it->second);
    (t.*map).erase(it);
    return gone;
}

HCRYPTPROV AddProv(std::shared_ptr<Provider> prov)
{
    return reinterpret_cast<HCRYPTPROV>(Insert(&Tables::provs, std::move(prov)));
}

bool ParseProvider(const char *name, uint32_t provType, ProvKind &kind)
{
    if (provType != PROV_RSA_FULL) return Fail(NTE_PROV_TYPE_NOT_DEF);
    // No name means the base provider, which also sets the smaller default key sizes.
    if (!name || !std::strcmp(name, MS_DEF_PROV)) {
        kind = ProvKind::Base;
        return true;
    }
    if (!std::strcmp(name, MS_ENHANCED_PROV)) {
        kind = ProvKind::Enhanced;
        return true;
    }
    return Fail(NTE_KEYSET_NOT_DEF);
}

std::string LoginName()
{
    const passwd *pw = getpwuid(geteuid());
    // Falls back to a fixed name when the effective user has no account entry.
    return pw && pw->pw_name ? pw->pw_name : "default";
}

// Meant for failures only: Ok would fall into the default branch and be reported as NTE_FAIL.
// Callers test for Ok first.
bool StoreFailure(StoreResult r)
{
    switch (r) {
    case StoreResult::Missing: return Fail(NTE_BAD_KEYSET);
    case StoreResult::Exists: return Fail(NTE_EXISTS);
    default: return Fail(NTE_FAIL);
    }
}

// Opens, creates or deletes the stored container as the flags ask.
bool OpenContainer(const std::string &name, uint32_t flags)
{
    if (!ValidName(name)) return Fail(NTE_BAD_KEYSET_PARAM);
    // Deletion is tested first and so wins when a new container is asked for as well.
    if (flags & CRYPT_DELETEKEYSET) {
        StoreResult r = DeleteContainer(name);
        return r == StoreResult::Ok || StoreFailure(r);
    }
    if (flags & CRYPT_NEWKEYSET) {
        StoreResult r = CreateContainer(name);
        return r == StoreResult::Ok || StoreFailure(r);
    }
    std::optional<StoredKey> key;
    // A plain open loads the container just to prove that it can be read, and wipes the private
    // key at once. A container without a key still opens; the lack shows later in LoadUserKey.
    StoreResult r = LoadContainer(name, key);
    if (key) Wipe(key->privBlob);
    if (r == StoreResult::Failed) return Fail(NTE_BAD_KEYSET);
    return r == StoreResult::Ok || StoreFailure(r);
}

int DefaultRsaBits(ProvKind kind) { return kind == ProvKind::Base ? 512 : 1024; }

bool GenRsaPair(const std::shared_ptr<Provider> &prov, uint32_t flags, HCRYPTKEY *out)
{
    // The upper 16 bits of the flags carry the key size in bits: 0x04000000 asks for 1024, and 0
    // takes the provider's default.
    int bits = int(flags >> 16);
    if (!bits) bits = DefaultRsaBits(prov->kind);
    if (bits < 512 || bits > 16384 || bits % 16) return Fail(NTE_BAD_FLAGS);

    auto key = std::make_shared<Key>();
    key->kind = Key::RsaPair;
    key->prov = prov;
    key->exportable = flags & CRYPT_EXPORTABLE;
    key->rsa = GenerateRsa(bits);
    if (!key->rsa) return Fail(NTE_FAIL);
    // The pair is stored before a handle is made, so on failure the caller gets no handle.
    if (!StoreUserKey(*prov, key->rsa.get(), key->exportable)) return false;
    *out = AddKey(std::move(key));
    return true;
}

bool GenRc2(const std::shared_ptr<Provider> &prov, uint32_t flags, HCRYPTKEY *out)
{
    if (!Rc2Available()) return Fail(NTE_BAD_ALGID);
    const bool base = prov->kind == ProvKind::Base;
    int bits = int(flags >> 16);
    if (!bits) bits = base ? 40 : 128;
    // The base provider takes 40 to 56 bits and the enhanced one 40 to 128, in whole bytes.
    if (bits < 40 || bits > (base ? 56 : 128) || bits % 8) return Fail(NTE_BAD_FLAGS);

    auto key = std::make_shared<Key>();
    key->kind = Key::Rc2;
    key->prov = prov;
    key->exportable = flags & CRYPT_EXPORTABLE;
    key->rc2KeyBytes = bits / 8;
    // The base provider pads a 40-bit key with 88 bits of zero salt.
    if (base && bits == 40 && !(flags & CRYPT_NO_SALT)) key->rc2SaltBytes = kRc2MaxBytes - 5;
    // RC2 has an effective key length apart from the number of key bytes. It is 40 here even for a
    // 128-bit key, and the decrypting side has to use the same value.
    key->rc2EffectiveBits = 40;
    if (RAND_bytes_ex(LibCtx(), key->rc2, size_t(key->rc2KeyBytes), 0) != 1) return Fail(NTE_FAIL);
    *out = AddKey(std::move(key));
    return true;
}

// The checks common to both directions. A null data pointer is let through, because for encryption
// it asks for the size needed.
bool CheckCipherCall(const std::shared_ptr<Key> &key, HCRYPTHASH hash, uint32_t flags, uint32_t *len)
{
    if (!key) return Fail(NTE_BAD_KEY);
    if (hash) return Fail(NTE_BAD_HASH);
    if (flags) return Fail(NTE_BAD_FLAGS);
    if (!len) return Fail(ERROR_INVALID_PARAMETER);
    return true;
}

bool RsaEncrypt(Key &key, bool final, unsigned char *data, uint32_t *len, uint32_t bufLen)
{
    const uint32_t k = uint32_t(RsaBytes(key.rsa.get()));
    if (!final) return Fail(NTE_BAD_DATA);
    // A size query: the answer is always one full modulus, whatever the input length.
    if (!data) {
        *len = k;
        return true;
    }
    // The padding needs at least 11 bytes. A 512-bit key has k = 64 and so takes up to 53 bytes of
    // input.
    if (k < 11 || *len > k - 11) return Fail(NTE_BAD_LEN);
    // Reports the size needed and leaves the data untouched, so the caller can repeat the call
    // with a larger buffer.
    if (bufLen < k) {
        *len = k;
        return Fail(ERROR_MORE_DATA);
    }
    // Input and output share the caller's buffer, so the result is made apart and then copied
    // over.
    Bytes out(k);
    if (!RsaEncryptReversed(key.rsa.get(), data, *len, out.data())) return Fail(NTE_FAIL);
    std::memcpy(data, out.data(), k);
    *len = k;
    return true;
}

bool RsaDecrypt(Key &key, bool final, unsigned char *data, uint32_t *len)
{
    if (key.kind != Key::RsaPair) return Fail(NTE_BAD_KEY);
    if (!final) return Fail(NTE_BAD_DATA);
    // Exactly one block is accepted; longer data is not split up here.
    if (!data || *len != uint32_t(RsaBytes(key.rsa.get()))) return Fail(NTE_BAD_LEN);
    Bytes plain;
    if (!RsaDecryptReversed(key.rsa.get(), data, plain)) return Fail(NTE_BAD_DATA);
    std::memcpy(data, plain.data(), plain.size());
    *len = uint32_t(plain.size());
    // The caller has its copy, so the temporary plain text must not stay behind in freed memory.
    Wipe(plain);
    return true;
}

bool Rc2Encrypt(Key &key, bool final, unsigned char *data, uint32_t *len, uint32_t bufLen)
{
    // Only the last piece is padded, so earlier pieces must be whole blocks of 8 bytes.
    if (!final && *len % 8) return Fail(NTE_BAD_DATA);
    // The last piece always grows: 13 bytes become 16 with 3 bytes of padding, and 16 become 24
    // with a full block of it, so that decryption always finds padding to remove. The sum is done
    // in 64 bits so that a length near the 32-bit limit cannot wrap.
    const uint64_t padded = final ? (uint64_t(*len) / 8 + 1) * 8 : *len;
    if (padded > UINT32_MAX) return Fail(NTE_BAD_LEN);
    if (!data) {
        *len = uint32_t(padded);
        return true;
    }
    if (bufLen < padded) {
        *len = uint32_t(padded);
        return Fail(ERROR_MORE_DATA);
    }
    const uint32_t pad = uint32_t(padded - *len);
    // Each padding byte holds the padding length. For a piece that is not the last, pad is 0 and
    // nothing is written.
    std::memset(data + *len, int(pad), pad);
    const bool ok = Rc2Cbc(key, true, data, size_t(padded), key.iv);
    // The vector in the key chains the pieces of one message. It is reset after the last piece,
    // even on failure, so that the next message starts afresh.
    if (final) std::memset(key.iv, 0, sizeof key.iv);
    if (!ok) return Fail(NTE_FAIL);
    *len = uint32_t(padded);
    return true;
}

// PKCS #5: n in 1..8 and the last n bytes all n.
bool PaddingLength(const unsigned char *data, uint32_t len, uint32_t &n)
{
    n = data[len - 1];
    if (n < 1 || n > 8) return false;
    for (uint32_t i = 1; i <= n; i++)
        if (data[len - i] != n) return false;
    return true;
}

bool Rc2Decrypt(Key &key, bool final, unsigned char *data, uint32_t *len)
{
    // The last piece cannot be empty, since encryption adds at least one byte of padding. An empty
    // piece before it is accepted and changes nothing.
    if (*len % 8 || (final && !*len)) return Fail(NTE_BAD_DATA);
    if (!*len) return true;
    if (!data) return Fail(ERROR_INVALID_PARAMETER);
    const bool ok = Rc2Cbc(key, false, data, *len, key.iv);
    if (final) std::memset(key.iv, 0, sizeof key.iv);
    if (!ok) return Fail(NTE_FAIL);
    if (!final) return true;
    uint32_t n;
    // By now the buffer has been decrypted in place; on bad padding the call fails and *len keeps
    // its old value.
    if (!PaddingLength(data, *len, n)) return Fail(NTE_BAD_DATA);
    *len -= n;
    return true;
}

}  // namespace

void Wipe(Bytes &b)
{
    // OPENSSL_cleanse is used because the compiler may drop a plain memset on memory that is about
    // to be released.
    if (!b.empty()) OPENSSL_cleanse(b.data(), b.size());
    b.clear();
}

// Returns false so that callers can write "return Fail(code)". The code goes to errno too, for
// callers that look there.
bool Fail(uint32_t code)
{
    lastError = code;
    errno = int(code);
    return false;
}

// A private library context keeps the loaded providers apart from other OpenSSL use in the
// process. It is created once, on first use, and is null if that failed, which CryptAcquireContext
// checks before it gives out a handle.
OSSL_LIB_CTX *LibCtx()
{
    static OSSL_LIB_CTX *ctx = [] {
        OSSL_LIB_CTX *c = OSSL_LIB_CTX_new();
        if (c) {
            OSSL_PROVIDER_load(c, "default");
            OSSL_PROVIDER_load(c, "legacy");  // without it RC2 is refused
        }
        return c;
    }();
    return ctx;
}

void PkeyFree::operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }

Key::~Key()
{
    OPENSSL_cleanse(rc2, sizeof rc2);
    OPENSSL_cleanse(iv, sizeof iv);
}

std::shared_ptr<Provider> FindProv(HCRYPTPROV h)
{
    return Lookup(&Tables::provs, reinterpret_cast<uintptr_t>(h));
}

std::shared_ptr<Key> FindKey(HCRYPTKEY h) { return Lookup(&Tables::keys, reinterpret_cast<uintptr_t>(h)); }

HCRYPTKEY AddKey(std::shared_ptr<Key> key)
{
    return reinterpret_cast<HCRYPTKEY>(Insert(&Tables::keys, std::move(key)));
}

// Builds a fresh Key from the stored pair, taken from memory for an ephemeral context and from the
// container otherwise. Each call gives an independent object, and the key blob used on the way is
// wiped even when it cannot be parsed.
bool LoadUserKey(const std::shared_ptr<Provider> &prov, std::shared_ptr<Key> &out)
{
    std::optional<StoredKey> stored;
    if (prov->ephemeral) {
        stored = prov->memoryKey;
    } else {
        StoreResult r = LoadContainer(prov->container, stored);
        if (r == StoreResult::Missing) return Fail(NTE_BAD_KEYSET);
        if (r != StoreResult::Ok) return Fail(NTE_FAIL);
    }
    // The container exists but no pair has been generated or stored in it yet.
    if (!stored) return Fail(NTE_NO_KEY);

    auto key = std::make_shared<Key>();
    key->kind = Key::RsaPair;
    key->prov = prov;
    key->exportable = stored->exportable;
    key->rsa = RsaFromPrivateBlob(stored->privBlob.data(), stored->privBlob.size());
    Wipe(stored->privBlob);
    if (!key->rsa) return Fail(NTE_BAD_KEYSET);
    out = std::move(key);
    return true;
}

bool StoreUserKey(Provider &prov, EVP_PKEY *pair, bool exportable)
{
    StoredKey stored;
    stored.exportable = exportable;
    stored.privBlob.resize(PrivateBlobSize(pair));
    if (!WritePrivateBlob(pair, stored.privBlob.data())) return Fail(NTE_BAD_KEY);
    if (prov.ephemeral) {
        // The pair being replaced is wiped first, since assignment alone would leave its bytes in
        // freed memory.
        if (prov.memoryKey) Wipe(prov.memoryKey->privBlob);
        prov.memoryKey = std::move(stored);
        return true;
    }
    const bool ok = SaveContainer(prov.container, stored);
    // Wiped whether or not saving worked; the error is raised only afterwards.
    Wipe(stored.privBlob);
    return ok || Fail(NTE_FAIL);
}

}  // namespace capi

using namespace capi;

uint32_t CapiGetLastError() { return lastError; }

bool CryptAcquireContext(HCRYPTPROV *prov, const char *container, const char *provider, uint32_t provType,
                         uint32_t flags)
{
    if (!prov) return Fail(ERROR_INVALID_PARAMETER);
    *prov = nullptr;
    const uint32_t known =
        CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET | CRYPT_MACHINE_KEYSET | CRYPT_SILENT;
    // Unknown flags are refused instead of being ignored.
    if (flags & ~known) return Fail(NTE_BAD_FLAGS);
    // The constant spans several bits, so the whole value is compared; a single matching bit is
    // not enough.
    const bool verify = (flags & CRYPT_VERIFYCONTEXT) == CRYPT_VERIFYCONTEXT;
    if (verify && (flags & (CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET))) return Fail(NTE_BAD_FLAGS);

    auto p = std::make_shared<Provider>();
    if (!ParseProvider(provider, provType, p->kind)) return false;
    if (!LibCtx()) return Fail(NTE_FAIL);
    p->ephemeral = verify;
    if (!verify) {
        p->container = container ? container : LoginName();
        if (!OpenContainer(p->container, flags)) return false;
        // Deleting succeeds without a context: the result is true and *prov stays null.
        if (flags & CRYPT_DELETEKEYSET) return true;
    }
    *prov = AddProv(std::move(p));
    return true;
}

bool CryptReleaseContext(HCRYPTPROV prov, uint32_t flags)
{
    if (flags) return Fail(NTE_BAD_FLAGS);
    std::shared_ptr<Provider> gone = Take(&Tables::provs, reinterpret_cast<uintptr_t>(prov));
    if (!gone) return Fail(NTE_BAD_UID);
    // Keys already handed out carry their own RSA object and are not affected by this wipe.
    if (gone->memoryKey) Wipe(gone->memoryKey->privBlob);
    return true;
}

bool CryptGetUserKey(HCRYPTPROV prov, uint32_t keySpec, HCRYPTKEY *key)
{
    auto p = FindProv(prov);
    if (!p) return Fail(NTE_BAD_UID);
    if (!key) return Fail(ERROR_INVALID_PARAMETER);
    // Only a key exchange pair is kept, so a signature key is reported as absent and not as a
    // wrong argument.
    if (keySpec == AT_SIGNATURE) return Fail(NTE_NO_KEY);
    if (keySpec != AT_KEYEXCHANGE) return Fail(NTE_BAD_KEY);
    std::shared_ptr<Key> k;
    if (!LoadUserKey(p, k)) return false;
    *key = AddKey(std::move(k));
    return true;
}

bool CryptGenKey(HCRYPTPROV prov, uint32_t algId, uint32_t flags, HCRYPTKEY *key)
{
    auto p = FindProv(prov);
    if (!p) return Fail(NTE_BAD_UID);
    if (!key) return Fail(ERROR_INVALID_PARAMETER);
    // Only the low half is checked for unknown flags; the upper half is the key size, which the
    // generators check themselves.
    if ((flags & 0xFFFF) & ~(CRYPT_EXPORTABLE | CRYPT_USER_PROTECTED | CRYPT_NO_SALT))
        return Fail(NTE_BAD_FLAGS);
    if (algId == AT_KEYEXCHANGE || algId == CALG_RSA_KEYX) return GenRsaPair(p, flags, key);
    if (algId == CALG_RC2) return GenRc2(p, flags, key);
    return Fail(NTE_BAD_ALGID);
}

bool CryptDestroyKey(HCRYPTKEY key)
{
    // Drops the table's reference. A call still running on another thread holds its own, and the
    // key material is wiped when the last one goes.
    if (!Take(&Tables::keys, reinterpret_cast<uintptr_t>(key))) return Fail(NTE_BAD_KEY);
    return true;
}

bool CryptEncrypt(HCRYPTKEY key, HCRYPTHASH hash, bool final, uint32_t flags, unsigned char *data,
                  uint32_t *len, uint32_t bufLen)
{
    auto k = FindKey(key);
    if (!CheckCipherCall(k, hash, flags, len)) return false;
    if (k->kind == Key::Rc2) return Rc2Encrypt(*k, final, data, len, bufLen);
    return RsaEncrypt(*k, final, data, len, bufLen);
}

bool CryptDecrypt(HCRYPTKEY key, HCRYPTHASH hash, bool final, uint32_t flags, unsigned char *data,
                  uint32_t *len)
{
    auto k = FindKey(key);
    if (!CheckCipherCall(k, hash, flags, len)) return false;
    if (k->kind == Key::Rc2) return Rc2Decrypt(*k, final, data, len);
    return RsaDecrypt(*k, final, data, len);
}

bool CryptGenRandom(HCRYPTPROV prov, uint32_t len, unsigned char *buf)
{
    if (!FindProv(prov)) return Fail(NTE_BAD_UID);
    // Zero bytes succeed before the buffer is looked at, so buf may then be null.
    if (!len) return true;
    if (!buf) return Fail(ERROR_INVALID_PARAMETER);
    if (RAND_bytes_ex(LibCtx(), buf, len, 0) != 1) return Fail(NTE_FAIL);
    return true;
}
