// SPDX-License-Identifier: GPL-3.0-or-later
// Shared insides of the crypto stand-in: handle tables, key records, the
// OpenSSL pieces and the key store. Only the capi*.cpp files include this.
#pragma once
#include "platform/capi.h"

#include <openssl/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace capi {

using Bytes = std::vector<unsigned char>;

// Overwrites and frees secret bytes.
void Wipe(Bytes &b);

// Records code as the last error (and errno); always returns false.
bool Fail(uint32_t code);

// The library context with the default and legacy providers (RC2 lives in
// the latter). Never null after the first call succeeds.
OSSL_LIB_CTX *LibCtx();

struct PkeyFree {
    void operator()(EVP_PKEY *p) const;
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

enum class ProvKind {
    Base,
    Enhanced
};

// The key-exchange pair as a container holds it.
struct StoredKey {
    Bytes privBlob;  // PRIVATEKEYBLOB bytes
    bool exportable = false;
};

struct Provider {
    ProvKind kind = ProvKind::Base;
    bool ephemeral = false;  // CRYPT_VERIFYCONTEXT
    std::string container;  // name of the stored container
    std::optional<StoredKey> memoryKey;  // the pair of an ephemeral context
};

constexpr int kRc2MaxBytes = 16;

struct Key {
    enum Kind {
        RsaPublic,
        RsaPair,
        Rc2
    } kind = Rc2;
    std::shared_ptr<Provider> prov;
    bool exportable = false;
    PkeyPtr rsa;  // RsaPublic, RsaPair
    unsigned char rc2[kRc2MaxBytes] = {};  // key bytes followed by the salt
    int rc2KeyBytes = 0;
    int rc2SaltBytes = 0;
    int rc2EffectiveBits = 40;
    unsigned char iv[8] = {};  // CBC state between non-final calls

    ~Key();
};

// Handle tables (capi.cpp).
std::shared_ptr<Provider> FindProv(HCRYPTPROV h);
std::shared_ptr<Key> FindKey(HCRYPTKEY h);
HCRYPTKEY AddKey(std::shared_ptr<Key> key);

// The provider's key-exchange pair, or NTE_NO_KEY (capi.cpp).
bool LoadUserKey(const std::shared_ptr<Provider> &prov, std::shared_ptr<Key> &out);
// Makes pair the provider's key-exchange pair (stored for containers).
bool StoreUserKey(Provider &prov, EVP_PKEY *pair, bool exportable);

// RSA and the blob layouts (capi_rsa.cpp).
PkeyPtr GenerateRsa(int bits);
int RsaBytes(EVP_PKEY *pkey);
// Both set the last error on failure.
PkeyPtr RsaFromPublicBlob(const unsigned char *data, size_t len);
PkeyPtr RsaFromPrivateBlob(const unsigned char *data, size_t len);
size_t PublicBlobSize(EVP_PKEY *pkey);
size_t PrivateBlobSize(EVP_PKEY *pkey);
bool WritePublicBlob(EVP_PKEY *pkey, unsigned char *out);
bool WritePrivateBlob(EVP_PKEY *pkey, unsigned char *out);
// PKCS #1 v1.5 type 2 into out (k bytes, least significant first).
bool RsaEncryptReversed(EVP_PKEY *pkey, const unsigned char *in, size_t len, unsigned char *out);
// in is k bytes least significant first; padding errors fail.
bool RsaDecryptReversed(EVP_PKEY *pkey, const unsigned char *in, Bytes &plain);

// RC2-CBC without padding over len bytes (a multiple of 8) in place; iv is
// updated to the last cipher block (capi_rc2.cpp).
bool Rc2Available();
bool Rc2Cbc(const Key &key, bool encrypt, unsigned char *data, size_t len, unsigned char iv[8]);

// The key store (capi_store.cpp). Results of the container operations.
enum class StoreResult {
    Ok,
    Missing,
    Exists,
    Failed
};
std::string KeyFolder(bool create);
// Container names are non-empty and short enough for a file name.
bool ValidName(const std::string &container);
StoreResult CreateContainer(const std::string &name);
StoreResult DeleteContainer(const std::string &name);
// Missing when the container does not exist, Failed when it is unreadable;
// key stays empty for a container without a pair.
StoreResult LoadContainer(const std::string &name, std::optional<StoredKey> &key);
bool SaveContainer(const std::string &name, const StoredKey &key);
// The 32-byte data-protection key; created on first use when create is set.
bool LoadProtectKey(unsigned char key[32], bool create);

}  // namespace capi
