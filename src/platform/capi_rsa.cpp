// SPDX-License-Identifier: GPL-3.0-or-later
// RSA for the crypto stand-in: key generation, the PUBLICKEYBLOB and
// PRIVATEKEYBLOB layouts (every number little-endian, zero-padded to its
// size) and PKCS #1 v1.5 encryption with the result's bytes reversed.
#include "platform/capi_internal.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace capi {

namespace {

// Converts RSA keys between OpenSSL's EVP_PKEY and the two blob layouts, makes key pairs, and
// encrypts or decrypts one block with its bytes reversed. On import the header is checked first,
// then the numbers become BIGNUMs and FromParams builds the key from them. Export runs the other
// way, reading each number out of the key and padding it to its fixed width. The modulus size in
// bytes, k, sets the width of each field and cipher block. The blob readers record an error code;
// the writers, key generation and cipher calls report failure only by their result.
constexpr uint32_t kMagicPublic = 0x31415352;  // "RSA1"
constexpr uint32_t kMagicPrivate = 0x32415352;  // "RSA2"
constexpr size_t kRsaHeader = 20;  // blob header + magic, bit length, exponent
// The upper bound keeps sizes taken from a blob small: 16384 bits give k = 2048 and 9216 bytes of
// private numbers, so the int casts and products below cannot overflow.
constexpr uint32_t kMinBits = 64, kMaxBits = 16384;

struct BnFree {
    // Zeroes the number before freeing it, since it may be a prime or the private exponent.
    void operator()(BIGNUM *b) const { BN_clear_free(b); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

struct CtxFree {
    void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); }
};
using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

BnPtr FromLe(const unsigned char *p, size_t n) { return BnPtr(BN_lebin2bn(p, int(n), nullptr)); }

BnPtr Param(EVP_PKEY *pkey, const char *name)
{
    // Starts null so that OpenSSL allocates the number, which the returned pointer then owns. A
    // component the key lacks, such as a prime in a public key, gives null.
    BIGNUM *bn = nullptr;
    if (EVP_PKEY_get_bn_param(pkey, name, &bn) != 1) return nullptr;
    return BnPtr(bn);
}

// The blob header of an RSA key and its RSAPUBKEY part; k is the modulus size.
bool ParseRsaHeader(const unsigned char *d, size_t len, bool priv, size_t &k, uint32_t &e)
{
    // Must come first: the checks below read fixed offsets up to byte 19.
    if (len < kRsaHeader) return Fail(NTE_BAD_LEN);
    if (d[0] != (priv ? PRIVATEKEYBLOB : PUBLICKEYBLOB)) return Fail(NTE_BAD_TYPE);
    if (d[1] != CUR_BLOB_VERSION) return Fail(NTE_BAD_DATA);
    if (Le32(d + 4) != CALG_RSA_KEYX) return Fail(NTE_BAD_ALGID);
    if (Le32(d + 8) != (priv ? kMagicPrivate : kMagicPublic)) return Fail(NTE_BAD_DATA);
    const uint32_t bits = Le32(d + 12);
    // A private blob stores half-size numbers, so k must be even there. 520 bits (k = 65) passes
    // as a public key but is refused as a private one.
    if (bits < kMinBits || bits > kMaxBits || bits % (priv ? 16 : 8)) return Fail(NTE_BAD_DATA);
    k = bits / 8;
    e = Le32(d + 16);
    if (!e) return Fail(NTE_BAD_DATA);
    // n and d take k bytes each and the other five k / 2 each, 4.5 k in total. For 512 bits that
    // is 20 + 288 = 308 bytes. Bytes beyond the needed size are accepted and ignored.
    const size_t need = kRsaHeader + (priv ? k * 9 / 2 : k);
    if (len < need) return Fail(NTE_BAD_LEN);
    return true;
}

void WriteRsaHeader(unsigned char *out, bool priv, size_t k, uint32_t e)
{
    out[0] = uint8_t(priv ? PRIVATEKEYBLOB : PUBLICKEYBLOB);
    out[1] = uint8_t(CUR_BLOB_VERSION);
    out[2] = out[3] = 0;
    PutLe32(out + 4, CALG_RSA_KEYX);
    PutLe32(out + 8, priv ? kMagicPrivate : kMagicPublic);
    PutLe32(out + 12, uint32_t(k * 8));
    PutLe32(out + 16, e);
}

// Components in blob order: n, p, q, dp, dq, qinv, d.
const char *const kPrivNames[] = {
    OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_FACTOR1,   OSSL_PKEY_PARAM_RSA_FACTOR2,
    OSSL_PKEY_PARAM_RSA_EXPONENT1, OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1,
    OSSL_PKEY_PARAM_RSA_D,
};

// Indexes follow kPrivNames: n (0) and d (6) are full size, the rest half.
size_t PrivPartSize(int i, size_t k) { return (i == 0 || i == 6) ? k : k / 2; }

PkeyPtr FromParams(const char *const *names, BIGNUM *const *values, int count, bool pair)
{
    OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
    bool ok = bld != nullptr;
    // The builder keeps only pointers to the numbers until OSSL_PARAM_BLD_to_param copies them, so
    // the caller's values must stay alive through this call.
    for (int i = 0; ok && i < count; i++) ok = OSSL_PARAM_BLD_push_BN(bld, names[i], values[i]);
    OSSL_PARAM *params = ok ? OSSL_PARAM_BLD_to_param(bld) : nullptr;
    OSSL_PARAM_BLD_free(bld);
    if (!params) return nullptr;

    EVP_PKEY *pk = nullptr;
    CtxPtr ctx(EVP_PKEY_CTX_new_from_name(LibCtx(), "RSA", nullptr));
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &pk, pair ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params) != 1)
        pk = nullptr;
    // The array holds plain copies of the numbers, private ones included, so they are wiped before
    // the free, whether or not the key was built. An entry with a null key ends it.
    for (OSSL_PARAM *q = params; q->key; q++) OPENSSL_cleanse(q->data, q->data_size);
    OSSL_PARAM_free(params);
    return PkeyPtr(pk);
}

bool ExponentOf(EVP_PKEY *pkey, uint32_t &e)
{
    BnPtr bn = Param(pkey, OSSL_PKEY_PARAM_RSA_E);
    // The blob has four bytes for the exponent; a larger one cannot be exported and fails here.
    if (!bn || BN_num_bits(bn.get()) > 32) return false;
    e = uint32_t(BN_get_word(bn.get()));
    return true;
}

CtxPtr CipherCtx(EVP_PKEY *pkey, bool encrypt)
{
    CtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(LibCtx(), pkey, nullptr));
    if (!ctx) return nullptr;
    if ((encrypt ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get())) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
        return nullptr;
    if (!encrypt) {
        // A bad padding must fail, not yield random bytes (libraries from 3.2
        // on reject implicitly unless told otherwise; older ones ignore this).
        unsigned int off = 0;
        OSSL_PARAM p[] = {OSSL_PARAM_construct_uint("implicit-rejection", &off), OSSL_PARAM_END};
        if (EVP_PKEY_CTX_set_params(ctx.get(), p) != 1) return nullptr;
    }
    return ctx;
}

}  // namespace

namespace {

bool g_reusePairs = false;

PkeyPtr MakeRsa(int bits)
{
    CtxPtr ctx(EVP_PKEY_CTX_new_from_name(LibCtx(), "RSA", nullptr));
    BnPtr e(BN_new());
    EVP_PKEY *pk = nullptr;
    // OpenSSL copies the exponent into the context, so e may be freed on return.
    if (!ctx || !e || !BN_set_word(e.get(), 65537) || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) != 1 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e.get()) != 1 ||
        EVP_PKEY_generate(ctx.get(), &pk) != 1)
        return nullptr;
    return PkeyPtr(pk);
}

}  // namespace

PkeyPtr GenerateRsa(int bits)
{
    if (!g_reusePairs) return MakeRsa(bits);
    static std::map<int, PkeyPtr> made;
    // A failed generation leaves a null slot, so the next call for that size tries again.
    PkeyPtr &first = made[bits];
    if (!first) first = MakeRsa(bits);
    // The caller gets its own duplicate to free; the kept pair stays here.
    return first ? PkeyPtr(EVP_PKEY_dup(first.get())) : nullptr;
}

int RsaBytes(EVP_PKEY *pkey) { return EVP_PKEY_get_size(pkey); }

PkeyPtr RsaFromPublicBlob(const unsigned char *data, size_t len)
{
    size_t k;
    uint32_t e;
    if (!ParseRsaHeader(data, len, false, k, e)) return nullptr;
    BnPtr n = FromLe(data + kRsaHeader, k), eb(BN_new());
    if (!n || !eb || !BN_set_word(eb.get(), e)) return Fail(NTE_NO_MEMORY), nullptr;
    // The top byte must not be zero, or RsaBytes would later report less than the header's k. A
    // 512-bit header over a 63-byte modulus is refused.
    if (size_t(BN_num_bytes(n.get())) != k) return Fail(NTE_BAD_DATA), nullptr;

    const char *names[] = {OSSL_PKEY_PARAM_RSA_N, OSSL_PKEY_PARAM_RSA_E};
    BIGNUM *values[] = {n.get(), eb.get()};
    PkeyPtr pk = FromParams(names, values, 2, false);
    if (!pk) Fail(NTE_BAD_DATA);
    return pk;
}

PkeyPtr RsaFromPrivateBlob(const unsigned char *data, size_t len)
{
    size_t k;
    uint32_t e;
    if (!ParseRsaHeader(data, len, true, k, e)) return nullptr;

    BnPtr parts[7];
    const unsigned char *p = data + kRsaHeader;
    for (int i = 0; i < 7; i++) {
        // ParseRsaHeader has already checked that all seven fit. With k = 64 they start at offsets
        // 20, 84, 116, 148, 180, 212 and 244, and end at 308.
        parts[i] = FromLe(p, PrivPartSize(i, k));
        p += PrivPartSize(i, k);
        if (!parts[i]) return Fail(NTE_NO_MEMORY), nullptr;
    }
    if (size_t(BN_num_bytes(parts[0].get())) != k) return Fail(NTE_BAD_DATA), nullptr;
    BnPtr eb(BN_new());
    if (!eb || !BN_set_word(eb.get(), e)) return Fail(NTE_NO_MEMORY), nullptr;

    // Eight values: the exponent, which comes from the header, and the seven stored parts.
    const char *names[8];
    BIGNUM *values[8];
    names[0] = OSSL_PKEY_PARAM_RSA_E;
    values[0] = eb.get();
    for (int i = 0; i < 7; i++) {
        names[i + 1] = kPrivNames[i];
        values[i + 1] = parts[i].get();
    }
    PkeyPtr pk = FromParams(names, values, 8, true);
    if (!pk) return Fail(NTE_BAD_DATA), nullptr;

    // The numbers must belong together: n = pq, d and the CRT values match.
    CtxPtr check(EVP_PKEY_CTX_new_from_pkey(LibCtx(), pk.get(), nullptr));
    if (!check || EVP_PKEY_pairwise_check(check.get()) != 1) return Fail(NTE_BAD_DATA), nullptr;
    return pk;
}

size_t PublicBlobSize(EVP_PKEY *pkey) { return kRsaHeader + size_t(RsaBytes(pkey)); }

size_t PrivateBlobSize(EVP_PKEY *pkey) { return kRsaHeader + size_t(RsaBytes(pkey)) * 9 / 2; }

// No length is passed, so out must have room for PublicBlobSize bytes.
bool WritePublicBlob(EVP_PKEY *pkey, unsigned char *out)
{
    const size_t k = size_t(RsaBytes(pkey));
    uint32_t e;
    BnPtr n = Param(pkey, OSSL_PKEY_PARAM_RSA_N);
    if (!n || !ExponentOf(pkey, e)) return false;
    WriteRsaHeader(out, false, k, e);
    return BN_bn2lebinpad(n.get(), out + kRsaHeader, int(k)) == int(k);
}

bool WritePrivateBlob(EVP_PKEY *pkey, unsigned char *out)
{
    const size_t k = size_t(RsaBytes(pkey));
    uint32_t e;
    if (k % 2 || !ExponentOf(pkey, e)) return false;
    WriteRsaHeader(out, true, k, e);
    unsigned char *p = out + kRsaHeader;
    for (int i = 0; i < 7; i++) {
        BnPtr bn = Param(pkey, kPrivNames[i]);
        const int size = int(PrivPartSize(i, k));
        // A number too big for its field fails instead of being cut, for example a prime longer
        // than k / 2. By then out may already hold earlier parts, so its content is not usable
        // after a false result.
        if (!bn || BN_bn2lebinpad(bn.get(), p, size) != size) return false;
        p += size;
    }
    return true;
}

bool RsaEncryptReversed(EVP_PKEY *pkey, const unsigned char *in, size_t len, unsigned char *out)
{
    CtxPtr ctx = CipherCtx(pkey, true);
    size_t outLen = size_t(RsaBytes(pkey));
    // outLen goes in as the room in out, which must be k bytes, and comes back as the size
    // written. Input over k - 11 bytes fails here: 53 is the most for a 512-bit key.
    if (!ctx || EVP_PKEY_encrypt(ctx.get(), out, &outLen, in, len) != 1 || outLen != size_t(RsaBytes(pkey)))
        return false;
    std::reverse(out, out + outLen);
    return true;
}

bool RsaDecryptReversed(EVP_PKEY *pkey, const unsigned char *in, Bytes &plain)
{
    const size_t k = size_t(RsaBytes(pkey));
    // Reverses a copy, because OpenSSL wants the most significant byte first and the caller's
    // input is const.
    Bytes block(in, in + k);
    std::reverse(block.begin(), block.end());
    CtxPtr ctx = CipherCtx(pkey, false);
    size_t outLen = k;
    // Sized to a full block for the decryption, then cut to the real length below. An empty
    // message succeeds with plain empty.
    plain.assign(k, 0);
    const bool ok = ctx && EVP_PKEY_decrypt(ctx.get(), plain.data(), &outLen, block.data(), k) == 1;
    Wipe(block);
    if (!ok) {
        Wipe(plain);
        return false;
    }
    plain.resize(outLen);
    return true;
}

}  // namespace capi

// Turning this off keeps the pairs already made, so turning it on again hands out copies of the
// same ones.
void CapiReuseRsaPairsForTest(bool on) { capi::g_reusePairs = on; }
