// SPDX-License-Identifier: GPL-3.0-or-later
// CryptImportKey and CryptExportKey: the PUBLICKEYBLOB, PRIVATEKEYBLOB and
// SIMPLEBLOB formats. A SIMPLEBLOB is the blob header (type 1, CALG_RC2), the
// wrapping algorithm CALG_RSA_KEYX, then the RSA encryption of the session
// key bytes (never the salt), least significant byte first.
#include "platform/capi_internal.h"

#include <openssl/crypto.h>

#include <cstring>

using namespace capi;

namespace {

// The fixed part is the 8-byte blob header plus the 4-byte wrapping algorithm, so the encrypted
// session key starts at offset 12.
constexpr size_t kSimpleHeader = 12;

// Size query, short buffer and success in the CryptExportKey manner.
bool SizeFits(unsigned char *data, uint32_t *len, size_t need, bool &query)
{
    // A null buffer marks a size query. The callers must then return without writing, which is why
    // query is handed back separately from the result.
    query = !data;
    // *len carries the capacity in and the size out, so the capacity has to be saved before it is
    // overwritten. Wrapping for a 512-bit key needs 12 + 64 = 76 bytes: a caller offering 70 gets
    // ERROR_MORE_DATA and 76 in *len.
    const uint32_t have = *len;
    *len = uint32_t(need);
    if (query) return true;
    return have >= need || Fail(ERROR_MORE_DATA);
}

bool ImportPublic(const std::shared_ptr<Provider> &prov, const unsigned char *data, uint32_t len,
                  HCRYPTKEY *out)
{
    auto key = std::make_shared<Key>();
    key->kind = Key::RsaPublic;
    key->prov = prov;
    key->exportable = true;
    key->rsa = RsaFromPublicBlob(data, len);
    // RsaFromPublicBlob has already recorded the error, so nothing is added here.
    if (!key->rsa) return false;
    *out = AddKey(std::move(key));
    return true;
}

bool ImportPrivate(const std::shared_ptr<Provider> &prov, const unsigned char *data, uint32_t len,
                   uint32_t flags, HCRYPTKEY *out)
{
    auto key = std::make_shared<Key>();
    key->kind = Key::RsaPair;
    key->prov = prov;
    // This decides whether ExportPrivate will later give the pair out. It is also stored with the
    // pair, so it outlives this handle.
    key->exportable = flags & CRYPT_EXPORTABLE;
    key->rsa = RsaFromPrivateBlob(data, len);
    if (!key->rsa) return false;
    // The pair is stored before a handle exists. If storing fails, the caller gets no handle to a
    // key the provider does not hold.
    if (!StoreUserKey(*prov, key->rsa.get(), key->exportable)) return false;
    *out = AddKey(std::move(key));
    return true;
}

// The pair that unwraps a SIMPLEBLOB: the given one or the container's.
bool UnwrapKey(const std::shared_ptr<Provider> &prov, HCRYPTKEY pubKey, std::shared_ptr<Key> &out)
{
    if (!pubKey) return LoadUserKey(prov, out);
    out = FindKey(pubKey);
    // A public key alone cannot undo the wrapping, so only a full pair is accepted here, while
    // ExportSimple takes either kind.
    if (!out || out->kind != Key::RsaPair) return Fail(NTE_BAD_KEY);
    return true;
}

bool ImportSimple(const std::shared_ptr<Provider> &prov, const unsigned char *data, uint32_t len,
                  HCRYPTKEY pubKey, uint32_t flags, HCRYPTKEY *out)
{
    if (len < kSimpleHeader) return Fail(NTE_BAD_LEN);
    if (Le32(data + 4) != CALG_RC2 || Le32(data + 8) != CALG_RSA_KEYX) return Fail(NTE_BAD_ALGID);
    // Tested before any RSA work, so a library without RC2 reports a bad algorithm instead of
    // returning a key that cannot be used.
    if (!Rc2Available()) return Fail(NTE_BAD_ALGID);
    std::shared_ptr<Key> unwrap;
    if (!UnwrapKey(prov, pubKey, unwrap)) return false;
    // k is the modulus size of the unwrapping key. With a 1024-bit pair k is 128, so the blob
    // needs at least 12 + 128 = 140 bytes. Bytes beyond that are ignored.
    const size_t k = size_t(RsaBytes(unwrap->rsa.get()));
    if (len < kSimpleHeader + k) return Fail(NTE_BAD_LEN);

    Bytes secret;
    if (!RsaDecryptReversed(unwrap->rsa.get(), data + kSimpleHeader, secret)) return Fail(NTE_BAD_DATA);
    // The lower limit is 40 bits. The upper limit keeps the copy below inside the 16-byte rc2
    // array, since a large RSA block could carry far more.
    if (secret.size() < 5 || secret.size() > size_t(kRc2MaxBytes)) {
        Wipe(secret);
        return Fail(NTE_BAD_DATA);
    }
    auto key = std::make_shared<Key>();
    key->kind = Key::Rc2;
    key->prov = prov;
    key->exportable = flags & CRYPT_EXPORTABLE;
    key->rc2KeyBytes = int(secret.size());
    std::memcpy(key->rc2, secret.data(), secret.size());
    // The key record now has its own copy, which leaves this one as a needless trace of the
    // secret.
    Wipe(secret);
    // A 40-bit key of the base provider is completed with zero salt.
    if (prov->kind == ProvKind::Base && key->rc2KeyBytes == 5) key->rc2SaltBytes = kRc2MaxBytes - 5;
    // The effective length stays at 40 bits whatever the number of key bytes, so a 16-byte key
    // also runs with 40.
    key->rc2EffectiveBits = 40;
    *out = AddKey(std::move(key));
    return true;
}

bool ExportPublic(Key &key, unsigned char *data, uint32_t *len)
{
    if (key.kind == Key::Rc2) return Fail(NTE_BAD_KEY);
    bool query;
    if (!SizeFits(data, len, PublicBlobSize(key.rsa.get()), query)) return false;
    // A query stops at the first operand, because data is null then and must not reach the writer.
    return query || WritePublicBlob(key.rsa.get(), data) || Fail(NTE_BAD_KEY);
}

bool ExportPrivate(Key &key, unsigned char *data, uint32_t *len)
{
    if (key.kind != Key::RsaPair) return Fail(NTE_BAD_KEY);
    if (!key.exportable) return Fail(NTE_BAD_KEY_STATE);
    bool query;
    if (!SizeFits(data, len, PrivateBlobSize(key.rsa.get()), query)) return false;
    return query || WritePrivateBlob(key.rsa.get(), data) || Fail(NTE_BAD_KEY);
}

bool ExportSimple(Key &key, HCRYPTKEY expKey, unsigned char *data, uint32_t *len)
{
    if (key.kind != Key::Rc2) return Fail(NTE_BAD_KEY);
    if (!key.exportable) return Fail(NTE_BAD_KEY_STATE);
    auto wrap = FindKey(expKey);
    // Either RSA kind will do, since wrapping needs only the public half.
    if (!wrap || wrap->kind == Key::Rc2) return Fail(NTE_BAD_KEY);
    const size_t k = size_t(RsaBytes(wrap->rsa.get()));
    // PKCS #1 v1.5 padding takes at least 11 bytes of the block. A 16-byte key therefore needs a
    // modulus of 27 bytes or more, and this is refused before any size is reported.
    if (size_t(key.rc2KeyBytes) + 11 > k) return Fail(NTE_BAD_KEY);
    bool query;
    if (!SizeFits(data, len, kSimpleHeader + k, query)) return false;
    if (query) return true;

    data[0] = uint8_t(SIMPLEBLOB);
    data[1] = uint8_t(CUR_BLOB_VERSION);
    data[2] = data[3] = 0;
    PutLe32(data + 4, CALG_RC2);
    PutLe32(data + 8, CALG_RSA_KEYX);
    // Only rc2KeyBytes bytes go in. ImportSimple learns the key length from the decrypted size,
    // and a base provider adds the salt again when that size is 5.
    return RsaEncryptReversed(wrap->rsa.get(), key.rc2, size_t(key.rc2KeyBytes), data + kSimpleHeader) ||
        Fail(NTE_FAIL);
}

}  // namespace

bool CryptImportKey(HCRYPTPROV prov, const unsigned char *data, uint32_t len, HCRYPTKEY pubKey,
                    uint32_t flags, HCRYPTKEY *key)
{
    auto p = FindProv(prov);
    if (!p) return Fail(NTE_BAD_UID);
    if (!data || !key) return Fail(ERROR_INVALID_PARAMETER);
    if (flags & ~(CRYPT_EXPORTABLE | CRYPT_USER_PROTECTED | CRYPT_NO_SALT)) return Fail(NTE_BAD_FLAGS);
    // Eight bytes cover the blob header, enough for the version and type tests below. Each
    // importer checks the rest of the length for its own format.
    if (len < 8) return Fail(NTE_BAD_LEN);
    if (data[1] != CUR_BLOB_VERSION) return Fail(NTE_BAD_DATA);
    switch (data[0]) {
    case PUBLICKEYBLOB: return ImportPublic(p, data, len, key);
    case PRIVATEKEYBLOB: return ImportPrivate(p, data, len, flags, key);
    case SIMPLEBLOB: return ImportSimple(p, data, len, pubKey, flags, key);
    default: return Fail(NTE_BAD_TYPE);
    }
}

bool CryptExportKey(HCRYPTKEY key, HCRYPTKEY expKey, uint32_t blobType, uint32_t flags, unsigned char *data,
                    uint32_t *len)
{
    auto k = FindKey(key);
    if (!k) return Fail(NTE_BAD_KEY);
    if (!len) return Fail(ERROR_INVALID_PARAMETER);
    if (flags) return Fail(NTE_BAD_FLAGS);
    switch (blobType) {
    // Public and private blobs are written unencrypted, so an expKey given with them is an error
    // and is not silently ignored. Only SIMPLEBLOB uses it.
    case PUBLICKEYBLOB: return !expKey ? ExportPublic(*k, data, len) : Fail(NTE_BAD_KEY);
    case PRIVATEKEYBLOB: return !expKey ? ExportPrivate(*k, data, len) : Fail(NTE_BAD_KEY);
    case SIMPLEBLOB: return ExportSimple(*k, expKey, data, len);
    default: return Fail(NTE_BAD_TYPE);
    }
}
