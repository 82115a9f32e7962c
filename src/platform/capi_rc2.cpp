// SPDX-License-Identifier: GPL-3.0-or-later
// RC2-CBC through OpenSSL's legacy provider. The effective key length has to
// be set after the key length and before the key, or it silently stays 128.
#include "platform/capi_internal.h"

#include <openssl/evp.h>

#include <cstring>

namespace capi {

namespace {

EVP_CIPHER *Rc2Cipher()
{
    // Fetched once, on first use, and kept for the life of the process. A failed fetch is kept too
    // and is not tried again.
    static EVP_CIPHER *cipher = LibCtx() ? EVP_CIPHER_fetch(LibCtx(), "RC2-CBC", nullptr) : nullptr;
    return cipher;
}

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};

}  // namespace

bool Rc2Available() { return Rc2Cipher() != nullptr; }

bool Rc2Cbc(const Key &key, bool encrypt, unsigned char *data, size_t len, unsigned char iv[8])
{
    // With padding switched off only whole 8-byte blocks can be processed; padding is the caller's
    // task.
    if (!Rc2Cipher() || len % 8 || len > size_t(INT32_MAX)) return false;
    if (!len) return true;
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    const int enc = encrypt ? 1 : 0;
    unsigned char lastCipher[8];
    // Decryption overwrites data in place, yet the next call needs the last cipher block as its
    // IV. For 16 bytes, bytes 8 to 15 are saved here.
    if (!encrypt) std::memcpy(lastCipher, data + len - 8, 8);
    int outLen = 0;
    // The first init selects only the cipher; the second supplies key and IV once both lengths are
    // set. A 5-byte key with 11 salt bytes gives length 16 with 40 effective bits.
    const bool ok = ctx && EVP_CipherInit_ex2(ctx.get(), Rc2Cipher(), nullptr, nullptr, enc, nullptr) &&
        EVP_CIPHER_CTX_set_key_length(ctx.get(), key.rc2KeyBytes + key.rc2SaltBytes) &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_SET_RC2_KEY_BITS, key.rc2EffectiveBits, nullptr) > 0 &&
        EVP_CipherInit_ex2(ctx.get(), nullptr, key.rc2, iv, enc, nullptr) &&
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) &&
        EVP_CipherUpdate(ctx.get(), data, &outLen, data, int(len)) && size_t(outLen) == len;
    if (!ok) return false;
    // The IV moves on only after success, so a failed call leaves the chain where it was.
    std::memcpy(iv, encrypt ? data + len - 8 : lastCipher, 8);
    return true;
}

}  // namespace capi
