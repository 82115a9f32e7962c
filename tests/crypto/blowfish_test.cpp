// SPDX-License-Identifier: GPL-3.0-or-later
#include "crypto/blowfish.h"
#include "support/hex.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// OpenSSL's Blowfish as the reference, from the legacy provider.
class ReferenceBF {
public:
    ReferenceBF()
    {
        // A library context of its own keeps the legacy provider out of the process-wide default
        // one. If a provider does not load, the fetches below give null and Usable() reports it.
        lib_ = OSSL_LIB_CTX_new();
        legacy_ = OSSL_PROVIDER_load(lib_, "legacy");
        default_ = OSSL_PROVIDER_load(lib_, "default");
        ecb_ = EVP_CIPHER_fetch(lib_, "BF-ECB", nullptr);
        cbc_ = EVP_CIPHER_fetch(lib_, "BF-CBC", nullptr);
    }
    ~ReferenceBF()
    {
        // Release runs in reverse order of setup: ciphers, then the providers that implement them,
        // then the context that holds both.
        EVP_CIPHER_free(ecb_);
        EVP_CIPHER_free(cbc_);
        OSSL_PROVIDER_unload(legacy_);
        OSSL_PROVIDER_unload(default_);
        OSSL_LIB_CTX_free(lib_);
    }
    bool Usable() const { return ecb_ && cbc_; }

    // Runs the cipher the way our flags describe it: CBC or ECB, PKCS padding
    // or none (the caller zero-pads), IV bytes as given.
    Bytes Run(bool enc, const Bytes &key, const Bytes &data, int flags, const unsigned char iv[8])
    {
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        const EVP_CIPHER *c = (flags & BF_CBC) ? cbc_ : ecb_;
        // Padding adds at most one 8-byte block, so 16 spare bytes cover it; the real length is
        // set from n1 + n2 at the end.
        Bytes out(data.size() + 16);
        int n1 = 0, n2 = 0;
        // Two inits are needed: the first only selects cipher and direction, so that the key
        // length can be set before the second one reads the key. With a single init the key would
        // be read at the cipher's default length of 16 bytes.
        bool ok = EVP_CipherInit_ex2(ctx, c, nullptr, nullptr, enc, nullptr) &&
            EVP_CIPHER_CTX_set_key_length(ctx, int(key.size())) &&
            EVP_CipherInit_ex2(ctx, nullptr, key.data(), iv, enc, nullptr) &&
            EVP_CIPHER_CTX_set_padding(ctx, (flags & BF_PKCS5) ? 1 : 0) &&
            EVP_CipherUpdate(ctx, out.data(), &n1, data.data(), int(data.size())) &&
            EVP_CipherFinal_ex(ctx, out.data() + n1, &n2);
        EVP_CIPHER_CTX_free(ctx);
        // Failure comes back as an empty vector, which looks the same as the result for empty
        // unpadded input; the caller has to tell the two apart.
        if (!ok) return {};
        out.resize(size_t(n1 + n2));
        return out;
    }

private:
    OSSL_LIB_CTX *lib_ = nullptr;
    OSSL_PROVIDER *legacy_ = nullptr, *default_ = nullptr;
    EVP_CIPHER *ecb_ = nullptr, *cbc_ = nullptr;
};

}  // namespace

TEST(Blowfish, StandardZeroBlockAndPaddedCbcStartsWithIt)
{
    const Bytes expectEcb = FromHex("4ef997456198dd78");  // the published zero-key, zero-block value
    const Bytes key(16, 0);
    Blowfish bf(key.data(), int(key.size()));

    // The block halves are big-endian words: ciphertext bytes 4e f9 97 45 are l = 0x4EF99745.
    uint32_t l = 0, r = 0;
    bf.EncipherBlock(l, r);
    EXPECT_EQ(l, 0x4EF99745u);
    EXPECT_EQ(r, 0x6198DD78u);
    bf.DecipherBlock(l, r);
    EXPECT_EQ(l, 0u);
    EXPECT_EQ(r, 0u);

    unsigned char buf[16] = {};
    // With a zero IV the first CBC block is the plain block cipher's output, hence the same eight
    // bytes as above. The second block is the padding mixed with that output, so it has to differ.
    // Working in place, 8 bytes grow to 16, which buf must hold.
    ASSERT_EQ(bf.Encrypt(buf, buf, 8, BF_CBC | BF_PKCS5, 0, 0), 16);
    EXPECT_EQ(Bytes(buf, buf + 8), expectEcb);
    EXPECT_NE(Bytes(buf + 8, buf + 16), expectEcb);
    EXPECT_EQ(bf.Decrypt(buf, buf, 16, BF_CBC | BF_PKCS5, 0, 0), 8);
    EXPECT_EQ(Bytes(buf, buf + 8), Bytes(8, 0));
}

TEST(Blowfish, PaddingAddsOneToEightBytesAndRoundTrips)
{
    const char key[] = "session-key-0123";
    Blowfish bf(key, 16);
    for (int len = 0; len <= 17; len++) {
        SCOPED_TRACE(len);
        unsigned char plain[32], buf[32];
        for (int i = 0; i < len; i++) plain[i] = uint8_t('a' + i);
        // A full block is added when the text already ends on a boundary: 7 gives 8, 8 gives 16,
        // 17 gives 24.
        const int expect = (len / 8 + 1) * 8;
        ASSERT_EQ(bf.Encrypt(plain, buf, len, BF_CBC | BF_PKCS5), expect);

        // The pad bytes as the receiver sees them.
        unsigned char raw[32];
        // Without BF_PKCS5 the padding stays in the output: for len 5 the last three bytes are
        // each 3.
        ASSERT_EQ(bf.Decrypt(buf, raw, expect, BF_CBC), expect);
        for (int i = len; i < expect; i++) EXPECT_EQ(raw[i], expect - len);

        ASSERT_EQ(bf.Decrypt(buf, buf, expect, BF_CBC | BF_PKCS5), len);
        EXPECT_EQ(Bytes(buf, buf + len), Bytes(plain, plain + len));
        EXPECT_EQ(buf[len], 0) << "first pad byte becomes the terminator";
    }
}

TEST(Blowfish, UnpaddedModeZeroFillsAndEmptyInputGivesZero)
{
    Blowfish bf("k", 1);
    unsigned char buf[16];
    // The filler makes sure that zeros found later were written by the cipher and were not there
    // before.
    std::memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(bf.Encrypt(buf, buf, 0, BF_CBC), 0);
    EXPECT_EQ(bf.Decrypt(buf, buf, 0, BF_CBC | BF_PKCS5), 0);

    const unsigned char three[3] = {1, 2, 3};
    // The source array ends after three bytes, so the zero fill has to come from Encrypt. Decrypt
    // then returns 8: this mode does not keep the original length.
    ASSERT_EQ(bf.Encrypt(three, buf, 3, 0), 8);
    ASSERT_EQ(bf.Decrypt(buf, buf, 8, 0), 8);
    EXPECT_EQ(Bytes(buf, buf + 8), (Bytes{1, 2, 3, 0, 0, 0, 0, 0}));
}

TEST(Blowfish, DecryptRejectsBadPadding)
{
    Blowfish bf("pw", 2);
    struct Case {
        const char *name;
        Bytes tail;  // last plain block before encryption
    };
    // In the last case the final 3 puts the first pad byte at index 5, where a 9 stands.
    const Case cases[] = {
        {"last byte zero", {1, 2, 3, 4, 5, 6, 7, 0}},
        {"last byte nine", {1, 2, 3, 4, 5, 6, 7, 9}},
        {"last byte 0xff", {1, 2, 3, 4, 5, 6, 7, 0xff}},
        {"first pad byte differs", {1, 2, 3, 4, 5, 9, 3, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        unsigned char buf[16];
        std::memcpy(buf, c.tail.data(), 8);
        // Encrypting without padding puts the crafted tail into the ciphertext as the last block,
        // unchanged. The 0 that Decrypt returns for it is also what a padded empty text gives.
        ASSERT_EQ(bf.Encrypt(buf, buf, 8, BF_CBC), 8);
        EXPECT_EQ(bf.Decrypt(buf, buf, 8, BF_CBC | BF_PKCS5), 0);
    }
    // Only the last byte and the first pad byte are looked at.
    unsigned char buf[8] = {1, 2, 3, 4, 5, 3, 9, 3};
    ASSERT_EQ(bf.Encrypt(buf, buf, 8, BF_CBC), 8);
    // The final 3 points to index 5, which holds 3 too; the 9 at index 6 is ignored, leaving 8 - 3
    // = 5 bytes.
    EXPECT_EQ(bf.Decrypt(buf, buf, 8, BF_CBC | BF_PKCS5), 5);
}

TEST(Blowfish, ShortKeyRepeatsCyclically)
{
    const unsigned char five[5] = {0x11, 0x22, 0x33, 0x44, 0x55};
    // Blowfish mixes its key into eighteen 32-bit subkeys, 72 bytes in all, so this array spells
    // out the whole repetition of the short key.
    unsigned char spread[72];
    for (int i = 0; i < 72; i++) spread[i] = five[i % 5];
    // The third cipher drops the last key byte, to show that the length given matters.
    Blowfish a(five, 5), b(spread, 72), other(five, 4);

    const unsigned char plain[8] = {'B', 'l', 'o', 'w', 'f', 'i', 's', 'h'};
    unsigned char ca[8], cb[8], co[8];
    a.Encrypt(plain, ca, 8, 0);
    b.Encrypt(plain, cb, 8, 0);
    other.Encrypt(plain, co, 8, 0);
    EXPECT_EQ(Bytes(ca, ca + 8), Bytes(cb, cb + 8));
    EXPECT_NE(Bytes(ca, ca + 8), Bytes(co, co + 8));
}

TEST(Blowfish, AgreesWithOpenSslOnRandomKeysAndLengths)
{
    ReferenceBF ref;
    if (!ref.Usable()) GTEST_SKIP() << "OpenSSL legacy provider not available";

    // A fixed seed repeats the same keys, texts and IVs on every run, so a reported round can be
    // reproduced.
    std::mt19937 rng(20240611);
    auto byte = [&] { return uint8_t(rng()); };
    const int flagSets[] = {0, BF_CBC, BF_PKCS5, BF_CBC | BF_PKCS5};
    for (int round = 0; round < 200; round++) {
        // Key lengths run from 1 to 56 bytes, the 448-bit maximum of the algorithm.
        Bytes key(1 + rng() % 56);
        for (auto &k : key) k = byte();
        Bytes plain(rng() % 300);
        for (auto &p : plain) p = byte();
        const uint32_t ivL = rng(), ivR = rng();
        // The IV words are taken lowest byte first, unlike the block halves: ivL = 0x04030201
        // stands for bytes 01 02 03 04.
        const unsigned char iv[8] = {uint8_t(ivL), uint8_t(ivL >> 8), uint8_t(ivL >> 16), uint8_t(ivL >> 24),
                                     uint8_t(ivR), uint8_t(ivR >> 8), uint8_t(ivR >> 16), uint8_t(ivR >> 24)};
        const int flags = flagSets[round % 4];
        SCOPED_TRACE(testing::Message() << "round " << round << " key " << key.size() << " len "
                                        << plain.size() << " flags " << flags);

        Bytes refIn = plain;
        // OpenSSL refuses a partial block when padding is off, so the reference input is rounded
        // up with zeros: 13 becomes 16, while 16 and 0 stay.
        if (!(flags & BF_PKCS5)) refIn.resize((plain.size() + 7) & ~size_t(7), 0);
        const Bytes expect = ref.Run(true, key, refIn, flags, iv);
        // Only empty unpadded input may give an empty result; anywhere else it means that the
        // reference run failed.
        ASSERT_EQ(expect.empty(), refIn.empty() && !(flags & BF_PKCS5));

        Blowfish bf(key.data(), int(key.size()));
        Bytes copy(plain.size() + 8);
        const int n = bf.Encrypt(plain.data(), copy.data(), int(plain.size()), flags, ivL, ivR);
        ASSERT_EQ(Bytes(copy.begin(), copy.begin() + n), expect);

        Bytes inPlace = plain;
        inPlace.resize(plain.size() + 8);
        ASSERT_EQ(bf.Encrypt(inPlace.data(), inPlace.data(), int(plain.size()), flags, ivL, ivR), n);
        ASSERT_EQ(Bytes(inPlace.begin(), inPlace.begin() + n), expect);

        // The comparison is with the reference's plaintext, not with plain, because unpadded
        // output keeps its zero fill: 13 bytes come back as 16.
        const Bytes refPlain = ref.Run(false, key, expect, flags, iv);
        Bytes back(size_t(n) + 8);
        // The same object decrypts after two encryptions, so no chaining state may remain from
        // them; the IV is passed anew.
        const int m = bf.Decrypt(expect.data(), back.data(), n, flags, ivL, ivR);
        ASSERT_EQ(m, int(refPlain.size()));
        ASSERT_EQ(Bytes(back.begin(), back.begin() + m), refPlain);
    }
}
