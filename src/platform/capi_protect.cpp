// SPDX-License-Identifier: GPL-3.0-or-later
// The data-protection pair: AES-256-GCM under the per-user key of the key
// folder. Output: version byte | 12-byte nonce | cipher text | 16-byte tag;
// the version byte and the optional entropy are authenticated as well.
#include "platform/capi_internal.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <cstring>

using namespace capi;

namespace {

constexpr unsigned char kVersion = 1;
// The overhead is 1 + 12 + 16 = 29 bytes. GCM does not lengthen the text, so 5 bytes of input
// become 34 bytes of output.
constexpr size_t kNonce = 12, kTag = 16, kOverhead = 1 + kNonce + kTag;

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// The destructor wipes the key on every way out of the two calls, early error returns included.
struct ProtectKey {
    unsigned char bytes[32];
    ~ProtectKey() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

// A null pointer is acceptable only together with a zero length, so empty input is valid.
bool ValidBlob(const DATA_BLOB *b) { return b && (b->pbData || !b->cbData); }

// Starts a GCM operation with the key and nonce, and feeds the version byte
// and the entropy as associated data.
CipherCtxPtr StartGcm(bool encrypt, const ProtectKey &key, const unsigned char *nonce,
                      const DATA_BLOB *entropy)
{
    // The fetched cipher is a counted reference. The context takes its own, which is why this one
    // can be freed below whether or not the setup worked.
    EVP_CIPHER *gcm = EVP_CIPHER_fetch(LibCtx(), "AES-256-GCM", nullptr);
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    int n = 0;
    bool ok = gcm && ctx && EVP_CipherInit_ex2(ctx.get(), gcm, key.bytes, nonce, encrypt ? 1 : 0, nullptr) &&
        EVP_CipherUpdate(ctx.get(), nullptr, &n, &kVersion, 1);
    // Empty entropy and no entropy feed the same associated data, so either one opens what the
    // other protected.
    if (ok && entropy && entropy->cbData)
        ok = EVP_CipherUpdate(ctx.get(), nullptr, &n, entropy->pbData, int(entropy->cbData));
    EVP_CIPHER_free(gcm);
    return ok ? std::move(ctx) : nullptr;
}

// malloc(0) may return null, which the callers would take for lack of memory, so at least one byte
// is requested.
unsigned char *Allocate(size_t n) { return static_cast<unsigned char *>(std::malloc(n ? n : 1)); }

}  // namespace

bool CryptProtectData(const DATA_BLOB *in, const char *, const DATA_BLOB *entropy, void *, void *, uint32_t,
                      DATA_BLOB *out)
{
    if (!ValidBlob(in) || !out || (entropy && !ValidBlob(entropy))) return Fail(ERROR_INVALID_PARAMETER);
    // OpenSSL takes lengths as int, so the whole output, overhead included, must stay within
    // INT32_MAX.
    if (in->cbData > INT32_MAX - kOverhead) return Fail(NTE_BAD_LEN);
    ProtectKey key;
    // Protecting may create the user's key on first use. Unprotecting passes false, because a
    // newly made key could not open existing data.
    if (!LoadProtectKey(key.bytes, true)) return Fail(NTE_BAD_KEYSET);

    const size_t total = kOverhead + in->cbData;
    unsigned char *buf = Allocate(total);
    if (!buf) return Fail(NTE_NO_MEMORY);
    buf[0] = kVersion;
    unsigned char *nonce = buf + 1, *body = nonce + kNonce, *tag = body + in->cbData;
    int n = 0, fin = 0;
    // Each call needs a fresh nonce: repeating one under the same key breaks GCM's secrecy and
    // authentication. It is stored in the output for the reader.
    bool ok = RAND_bytes_ex(LibCtx(), nonce, kNonce, 0) == 1;
    CipherCtxPtr ctx = ok ? StartGcm(true, key, nonce, entropy) : nullptr;
    // The tag exists only after the final step, so it is fetched last. Empty input skips the
    // update and yields just version, nonce and tag.
    ok = ctx && (!in->cbData || EVP_CipherUpdate(ctx.get(), body, &n, in->pbData, int(in->cbData))) &&
        EVP_CipherFinal_ex(ctx.get(), body + n, &fin) &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, int(kTag), tag) > 0;
    if (!ok) {
        std::free(buf);
        return Fail(NTE_FAIL);
    }
    out->pbData = buf;
    out->cbData = uint32_t(total);
    return true;
}

bool CryptUnprotectData(const DATA_BLOB *in, char **description, const DATA_BLOB *entropy, void *, void *,
                        uint32_t, DATA_BLOB *out)
{
    if (!ValidBlob(in) || !out || (entropy && !ValidBlob(entropy))) return Fail(ERROR_INVALID_PARAMETER);
    if (description) *description = nullptr;
    // The length test comes first, so the version byte is read only when the blob has at least 29
    // bytes.
    if (in->cbData < kOverhead || in->pbData[0] != kVersion) return Fail(NTE_BAD_DATA);
    ProtectKey key;
    if (!LoadProtectKey(key.bytes, false)) return Fail(NTE_BAD_KEYSET);

    // Cannot wrap after the check above: 34 bytes in gives 5 bytes of text, and 29 gives none.
    const size_t plainLen = in->cbData - kOverhead;
    const unsigned char *nonce = in->pbData + 1, *body = nonce + kNonce, *tag = body + plainLen;
    unsigned char *plain = Allocate(plainLen);
    if (!plain) return Fail(NTE_NO_MEMORY);
    // The control call takes a non-const pointer while the input is const, hence the copy.
    unsigned char tagCopy[kTag];
    std::memcpy(tagCopy, tag, kTag);
    int n = 0, fin = 0;
    CipherCtxPtr ctx = StartGcm(false, key, nonce, entropy);
    // The tag must be set before the final step, which compares it. Until that step succeeds the
    // decrypted bytes are unverified and are not handed out.
    const bool ok = ctx && (!plainLen || EVP_CipherUpdate(ctx.get(), plain, &n, body, int(plainLen))) &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(kTag), tagCopy) > 0 &&
        EVP_CipherFinal_ex(ctx.get(), plain + n, &fin) > 0;
    if (!ok) {
        // The buffer may already hold decrypted text that failed authentication, so it is wiped
        // before it is freed.
        OPENSSL_cleanse(plain, plainLen);
        std::free(plain);
        return Fail(NTE_BAD_DATA);
    }
    out->pbData = plain;
    out->cbData = uint32_t(plainLen);
    return true;
}

void CapiFree(void *p) { std::free(p); }
