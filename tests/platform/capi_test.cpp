// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/capi.h"
#include "support/hex.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Takes its argument by value, so the caller's bytes stay as they were. It bridges the two byte
// orders in these tests: the CryptoAPI calls give RSA numbers low byte first, OpenSSL high byte
// first.
Bytes Reversed(Bytes b)
{
    std::reverse(b.begin(), b.end());
    return b;
}

// The map is built by the lambda on the first call and kept in a function static, so the file is
// read once and the references handed out stay valid between tests.
const std::map<std::string, Bytes> &Vectors()
{
    static const std::map<std::string, Bytes> v = [] {
        std::map<std::string, Bytes> m;
        std::ifstream in(SOURCE_DIR "/tests/platform/data/cryptoapi.txt");
        std::string line;
        while (std::getline(in, line)) {
            // The name ends at the first '='; the rest is hex. Blank lines, lines starting with
            // '#' and lines without '=' are skipped, and a repeated name replaces the earlier
            // value. If the file cannot be opened the map stays empty and lookups report their
            // vectors missing.
            const size_t eq = line.find('=');
            if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
            m[line.substr(0, eq)] = FromHex(line.substr(eq + 1));
        }
        return m;
    }();
    return v;
}

// A missing name records a failure but does not stop the test, which goes on with an empty vector.
// That vector is static because the function returns a reference.
const Bytes &Vec(const std::string &name)
{
    auto it = Vectors().find(name);
    if (it == Vectors().end()) ADD_FAILURE() << "missing vector " << name;
    static const Bytes none;
    return it == Vectors().end() ? none : it->second;
}

// Holds one provider context for a scope and releases it at the end. The defaults ask for
// CRYPT_VERIFYCONTEXT without a container, so such a context touches no stored keys; store tests
// pass a name and their own flags.
struct Prov {
    HCRYPTPROV h = nullptr;
    explicit Prov(const char *provider = MS_DEF_PROV, const char *container = nullptr,
                  uint32_t flags = CRYPT_VERIFYCONTEXT)
    {
        ok = CryptAcquireContext(&h, container, provider, PROV_RSA_FULL, flags);
    }
    ~Prov()
    {
        if (h) CryptReleaseContext(h, 0);
    }
    // Result of the acquire call. A null h alone does not mean failure: an acquire with
    // CRYPT_DELETEKEYSET succeeds and leaves the handle null.
    bool ok;
};

// Owns one key handle. The tests declare it after the Prov it belongs to, so reverse destruction
// order destroys the key before the context is released.
struct Key {
    HCRYPTKEY h = nullptr;
    ~Key()
    {
        if (h) CryptDestroyKey(h);
    }
};

// Asks for the size with a null buffer, then fills a buffer of that size. An empty result means
// that one of the two calls failed, and tests then read the reason from CapiGetLastError. wrap is
// the public key that encrypts a SIMPLEBLOB; the other blob types pass none.
Bytes Export(HCRYPTKEY key, uint32_t type, HCRYPTKEY wrap = nullptr)
{
    uint32_t len = 0;
    if (!CryptExportKey(key, wrap, type, 0, nullptr, &len)) return {};
    Bytes out(len);
    if (!CryptExportKey(key, wrap, type, 0, out.data(), &len)) return {};
    out.resize(len);
    return out;
}

// Writes the handle straight into key.h, so key must be empty or its old handle is lost. unwrap is
// the private key that opens a SIMPLEBLOB. The imported key is exportable by default, which the
// re-export checks depend on.
bool Import(HCRYPTPROV prov, const Bytes &blob, Key &key, HCRYPTKEY unwrap = nullptr,
            uint32_t flags = CRYPT_EXPORTABLE)
{
    return CryptImportKey(prov, blob.data(), uint32_t(blob.size()), unwrap, flags, &key.h);
}

// Encrypts with final set in a buffer of the given capacity.
bool Encrypt(HCRYPTKEY key, Bytes &data, uint32_t capacity = 1024)
{
    uint32_t len = uint32_t(data.size());
    // Encryption works in place and the result is longer than the input, so the buffer grows
    // first. The max keeps data whole if capacity is smaller than the input; the call is still
    // told the smaller capacity.
    data.resize(std::max<size_t>(capacity, data.size()));
    if (!CryptEncrypt(key, 0, true, 0, data.data(), &len, capacity)) return false;
    data.resize(len);
    return true;
}

// Also works in place: the plaintext is shorter than the ciphertext, so the buffer suffices and is
// cut to the returned length. final is set, so padding is checked and removed.
bool Decrypt(HCRYPTKEY key, Bytes &data)
{
    uint32_t len = uint32_t(data.size());
    if (!CryptDecrypt(key, 0, true, 0, data.data(), &len)) return false;
    data.resize(len);
    return true;
}

// The 12 bytes in front of the encrypted key in a SIMPLEBLOB for an RC2 key. One test builds a
// blob from them, another compares an exported blob's start with them.
Bytes SimpleBlobHeader() { return {0x01, 0x02, 0x00, 0x00, 0x02, 0x66, 0x00, 0x00, 0x00, 0xa4, 0x00, 0x00}; }

// Returns the permission bits without the file type, so folders and files compare against plain
// values such as 0700. The result is -1 when stat fails, which the name test uses to show that a
// file does not exist.
int Mode(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// A private key folder for this test, so container and key files start afresh.
std::string FreshDataHome(const char *tag)
{
    const char *base = std::getenv("BREMO_TEST_HOME");
    std::string dir = std::string(base ? base : "/tmp") + "/capi-" + tag;
    mkdir(dir.c_str(), 0700);
    // Key storage follows this variable, so calls made after this point use the new folder. The
    // returned keys folder is not created here; that is left to the library, whose choice of mode
    // the tests check.
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    return dir + "/Varnelo/keys";
}

}  // namespace

TEST(CapiVectors, PrivateBlobsReExportByteForByteAndDecryptGivenCipherTexts)
{
    for (const auto &[size, provider] : {std::pair{"512", MS_DEF_PROV}, {"1024", MS_ENHANCED_PROV}}) {
        SCOPED_TRACE(size);
        Prov prov(provider);
        ASSERT_TRUE(prov.ok);
        Key pair;
        // Importing as exportable is what lets the private blob be read back. Byte equality then
        // shows that none of the key's numbers was changed or reordered on the way in and out.
        ASSERT_TRUE(Import(prov.h, Vec(std::string("rsa") + size + ".privblob"), pair));
        EXPECT_EQ(Export(pair.h, PRIVATEKEYBLOB), Vec(std::string("rsa") + size + ".privblob"));
        EXPECT_EQ(Export(pair.h, PUBLICKEYBLOB), Vec(std::string("rsa") + size + ".pubblob"));
    }

    Prov prov(MS_ENHANCED_PROV);
    Key pair;
    ASSERT_TRUE(Import(prov.h, Vec("rsa1024.privblob"), pair));
    // Two ciphertexts of the same plaintext. PKCS #1 v1.5 encryption pads with random bytes, so
    // ciphertexts cannot be compared with our own output; decrypting given ones is the repeatable
    // check.
    for (const char *name : {"rsa1024.python_cipher_le", "rsa1024.wine_cipher_le"}) {
        SCOPED_TRACE(name);
        Bytes data = Vec(name);
        ASSERT_TRUE(Decrypt(pair.h, data)) << std::hex << CapiGetLastError();
        EXPECT_EQ(data, Vec("rsa1024.plain"));
    }
}

TEST(CapiVectors, Rc2SessionKeysReproduceGivenCipherTexts)
{
    Prov prov(MS_DEF_PROV);
    Key pair, pub;
    ASSERT_TRUE(Import(prov.h, Vec("rsa512.privblob"), pair));
    ASSERT_TRUE(Import(prov.h, Vec("rsa512.pubblob"), pub));

    for (const std::string name : {"rc2.zerosalt", "rc2.python"}) {
        SCOPED_TRACE(name);
        const Bytes &given = Vec(name + ".simpleblob");
        // A 12-byte header and one RSA block, which is 64 bytes for a 512-bit key.
        ASSERT_EQ(given.size(), 12u + 64u);

        // Only the five key bytes travel in the blob.
        Bytes wrapped(given.begin() + 12, given.end());
        ASSERT_TRUE(Decrypt(pair.h, wrapped));
        EXPECT_EQ(wrapped, Vec(name + ".session_key"));

        // Our own SIMPLEBLOB around the given key bytes.
        Bytes keyBytes = Vec(name + ".session_key");
        ASSERT_TRUE(Encrypt(pub.h, keyBytes));
        Bytes ours = SimpleBlobHeader();
        ours.insert(ours.end(), keyBytes.begin(), keyBytes.end());

        // The given blob and our own hold the same key bytes under different random padding, so
        // both must import as the same session key. The cast gives both list elements one pointer
        // type, as the loop's initializer list requires.
        for (const Bytes *blob : {&given, static_cast<const Bytes *>(&ours)}) {
            Key session;
            ASSERT_TRUE(Import(prov.h, *blob, session, pair.h)) << std::hex << CapiGetLastError();
            Bytes data = Vec(name + ".plain");
            // RC2 has no random part here, so the ciphertext must match exactly. The final call
            // also puts the chain back to its start, which is why the same handle can decrypt the
            // result straight away.
            ASSERT_TRUE(Encrypt(session.h, data, 16384));
            EXPECT_EQ(data, Vec(name + ".cipher"));
            ASSERT_TRUE(Decrypt(session.h, data));
            EXPECT_EQ(data, Vec(name + ".plain"));
        }
    }
}

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// OpenSSL allocates the number for the caller, who must free it. The copy is written low byte
// first and padded to k bytes, so it compares directly with the modulus inside a blob. An empty
// result means the key gave no modulus.
Bytes ModulusLE(EVP_PKEY *pk, size_t k)
{
    BIGNUM *n = nullptr;
    Bytes out(k);
    if (EVP_PKEY_get_bn_param(pk, OSSL_PKEY_PARAM_RSA_N, &n) != 1) return {};
    BN_bn2lebinpad(n, out.data(), int(k));
    BN_free(n);
    return out;
}

// OpenSSL's PKCS #1 v1.5 with its natural (big-endian) byte order.
Bytes OsslCipher(EVP_PKEY *pk, bool encrypt, const Bytes &in)
{
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(pk, nullptr);
    size_t len = 0;
    Bytes out;
    // Short-circuiting keeps a null context out of the init and padding calls. The padding is set
    // after init because init resets the operation's settings.
    bool ok = ctx && (encrypt ? EVP_PKEY_encrypt_init(ctx) : EVP_PKEY_decrypt_init(ctx)) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1;
    // One call serves both directions and both passes: with a null output it only sets len to an
    // upper bound, otherwise it writes the result and sets len to the true size.
    auto run = [&](unsigned char *o) {
        return encrypt ? EVP_PKEY_encrypt(ctx, o, &len, in.data(), in.size())
                       : EVP_PKEY_decrypt(ctx, o, &len, in.data(), in.size());
    };
    // Decryption needs the second resize. With a 1024-bit key the first pass reports 128 bytes,
    // while the 11-byte test message comes back with len 11. A failure in either pass returns an
    // empty vector.
    if (ok && run(nullptr) == 1) {
        out.resize(len);
        if (run(out.data()) == 1)
            out.resize(len);
        else
            out.clear();
    }
    EVP_PKEY_CTX_free(ctx);
    return out;
}

}  // namespace

// Generates a pair with each provider's default size, checks the blob layout, then lets OpenSSL
// read the blobs and exchanges messages in both directions, so an error that our own encrypt and
// decrypt share would still show.
TEST(Capi, GeneratedKeysHaveDefaultSizesAndInteroperateWithOpenSsl)
{
    for (const auto &[provider, bits] : {std::pair{MS_DEF_PROV, 512}, {MS_ENHANCED_PROV, 1024}}) {
        SCOPED_TRACE(bits);
        const size_t k = size_t(bits) / 8;
        Prov prov(provider);
        Key pair;
        ASSERT_TRUE(CryptGenKey(prov.h, CALG_RSA_KEYX, CRYPT_EXPORTABLE, &pair.h));
        const Bytes pubBlob = Export(pair.h, PUBLICKEYBLOB);
        const Bytes privBlob = Export(pair.h, PRIVATEKEYBLOB);
        // A public blob is a 20-byte header and the modulus: 84 bytes for 512 bits, 148 for 1024.
        ASSERT_EQ(pubBlob.size(), 20 + k);
        // After the header come the modulus and the private exponent with k bytes each and five
        // values of k/2, together 4.5k. That makes 308 bytes for 512 bits and 596 for 1024.
        ASSERT_EQ(privBlob.size(), 20 + k * 9 / 2);
        // The key size is stored low byte first, so 512 gives the bytes 0, 2 and 1024 gives 0, 4.
        EXPECT_EQ(Bytes(pubBlob.begin(), pubBlob.begin() + 20),
                  (Bytes{6, 2, 0, 0, 0, 0xa4, 0, 0, 'R', 'S', 'A', '1', uint8_t(bits), uint8_t(bits >> 8),
                         0, 0, 1, 0, 1, 0}));

        // The OpenSSL readers advance the pointer they are given, so p is a separate variable and
        // is set again before the private blob is read.
        const unsigned char *p = pubBlob.data();
        Pkey osslPub(b2i_PublicKey(&p, long(pubBlob.size())));
        p = privBlob.data();
        Pkey osslPriv(b2i_PrivateKey(&p, long(privBlob.size())));
        ASSERT_TRUE(osslPub && osslPriv);
        const Bytes modulus(pubBlob.begin() + 20, pubBlob.end());
        EXPECT_EQ(ModulusLE(osslPub.get(), k), modulus);
        EXPECT_EQ(ModulusLE(osslPriv.get(), k), modulus);

        // Ours to OpenSSL and back, minding the byte order.
        const Bytes msg = {'s', 'e', 's', 's', 'i', 'o', 'n', '-', 'k', 'e', 'y'};
        Bytes ct = msg;
        ASSERT_TRUE(Encrypt(pair.h, ct));
        ASSERT_EQ(ct.size(), k);
        // Our ciphertext is low byte first, so it is reversed before OpenSSL sees it. The message
        // itself is not reversed in either direction.
        EXPECT_EQ(OsslCipher(osslPriv.get(), false, Reversed(ct)), msg);
        Bytes fromOssl = Reversed(OsslCipher(osslPub.get(), true, msg));
        ASSERT_TRUE(Decrypt(pair.h, fromOssl));
        EXPECT_EQ(fromOssl, msg);
    }
}

TEST(Capi, RsaLengthLimitsAndByteOrder)
{
    Prov prov(MS_ENHANCED_PROV);
    Key pair;
    ASSERT_TRUE(Import(prov.h, Vec("rsa1024.privblob"), pair));
    const uint32_t k = 128;

    // A null buffer asks for the size. The answer is the full RSA block of 128 bytes, not the 16
    // bytes put in.
    uint32_t len = 16;
    ASSERT_TRUE(CryptEncrypt(pair.h, 0, true, 0, nullptr, &len, 0));
    EXPECT_EQ(len, k);

    // The padding takes at least 11 bytes of the block, so 117 bytes is the longest message for k
    // = 128. The next check shows that 118 is refused.
    Bytes max(k - 11, 0x5a);
    ASSERT_TRUE(Encrypt(pair.h, max));
    ASSERT_TRUE(Decrypt(pair.h, max));
    EXPECT_EQ(max, Bytes(k - 11, 0x5a));

    Bytes tooLong(k - 10, 0x5a);
    EXPECT_FALSE(Encrypt(pair.h, tooLong));
    EXPECT_EQ(CapiGetLastError(), NTE_BAD_LEN);

    Bytes small(16, 1);
    len = 16;
    // The memory really has k bytes, but the call is told k - 1. It must refuse, and report in len
    // the size it needs.
    small.resize(k);
    EXPECT_FALSE(CryptEncrypt(pair.h, 0, true, 0, small.data(), &len, k - 1));
    EXPECT_EQ(CapiGetLastError(), ERROR_MORE_DATA);
    EXPECT_EQ(len, k);

    // The same ciphertext in the opposite byte order is a different number, so what comes out has
    // no valid padding.
    Bytes unreversed = Reversed(Vec("rsa1024.python_cipher_le"));
    EXPECT_FALSE(Decrypt(pair.h, unreversed));
    EXPECT_EQ(CapiGetLastError(), NTE_BAD_DATA);
    EXPECT_EQ(errno, int(NTE_BAD_DATA)) << "error boxes read errno";

    for (int extra : {1, -1}) {
        Bytes wrongSize = Vec("rsa1024.python_cipher_le");
        // Tries 129 and 127 bytes; input that is not exactly one RSA block is refused. The sum is
        // done in int because extra can be negative.
        wrongSize.resize(size_t(int(k) + extra), 0);
        EXPECT_FALSE(Decrypt(pair.h, wrongSize)) << extra;
    }
}

// Plays both ends of an exchange: the receiver's public key wraps a session key made by the
// sender, and the receiver unwraps it with its private key and decrypts what the sender encrypted.
TEST(Capi, Rc2SessionKeysWrapUnwrapAndCheckPadding)
{
    Prov sender(MS_DEF_PROV), receiver(MS_DEF_PROV);
    Key pair, peerPub, session, unexportable;
    // Flags of 0 make the private half unexportable, yet the public blob on the next line can
    // still be exported.
    ASSERT_TRUE(CryptGenKey(receiver.h, CALG_RSA_KEYX, 0, &pair.h));
    ASSERT_TRUE(Import(sender.h, Export(pair.h, PUBLICKEYBLOB), peerPub));
    ASSERT_TRUE(CryptGenKey(sender.h, CALG_RC2, CRYPT_EXPORTABLE, &session.h));

    const Bytes blob = Export(session.h, SIMPLEBLOB, peerPub.h);
    ASSERT_EQ(blob.size(), 12u + 64u);
    EXPECT_EQ(Bytes(blob.begin(), blob.begin() + 12), SimpleBlobHeader());
    Bytes keyBytes(blob.begin() + 12, blob.end());
    // Decrypting the wrapped part as plain RSA data shows what travels: the bare key bytes.
    ASSERT_TRUE(Decrypt(pair.h, keyBytes));
    EXPECT_EQ(keyBytes.size(), 5u) << "40-bit default key";

    Key unwrapped;
    ASSERT_TRUE(Import(receiver.h, blob, unwrapped, pair.h));
    for (size_t n : {0, 7, 8, 13, 512}) {
        SCOPED_TRACE(n);
        Bytes data(n);
        for (size_t i = 0; i < n; i++) data[i] = uint8_t(i * 7);
        const Bytes plain = data;
        ASSERT_TRUE(Encrypt(session.h, data, 1024));
        // Padding is added even to a whole number of blocks, so 0 and 7 bytes become 8, 8 and 13
        // become 16, and 512 becomes 520.
        EXPECT_EQ(data.size(), (n / 8 + 1) * 8);
        ASSERT_TRUE(Decrypt(unwrapped.h, data));
        EXPECT_EQ(data, plain);
    }

    // Chaining carries across non-final calls.
    Bytes whole(16, 0x42), parts = whole;
    ASSERT_TRUE(Encrypt(session.h, whole, 64));
    uint32_t len = 8;
    parts.resize(64);
    // A call that is not final adds no padding, so eight bytes stay eight and a capacity of 8 is
    // enough.
    ASSERT_TRUE(CryptEncrypt(session.h, 0, false, 0, parts.data(), &len, 8));
    len = 8;
    ASSERT_TRUE(CryptEncrypt(session.h, 0, false, 0, parts.data() + 8, &len, 8));
    // The final call has no data left and writes just the padding block, at offset 16. The three
    // calls together give 24 bytes, the same as the single call on 16.
    len = 0;
    ASSERT_TRUE(CryptEncrypt(session.h, 0, true, 0, parts.data() + 16, &len, 8));
    parts.resize(24);
    EXPECT_EQ(parts, whole);

    // Final blocks whose padding is wrong.
    for (const Bytes &last :
         {Bytes{1, 2, 3, 4, 5, 6, 7, 0}, Bytes{1, 2, 3, 4, 5, 9, 3, 3}, Bytes{1, 2, 3, 4, 5, 6, 7, 9}}) {
        Bytes data = last;
        len = 8;
        // Not final, so the block is encrypted as it stands and its last bytes act as the padding
        // on decryption. The lengths claimed are 0, 3 with a 9 among the three bytes, and 9, which
        // is more than a block.
        ASSERT_TRUE(CryptEncrypt(session.h, 0, false, 0, data.data(), &len, 8));
        unsigned char scratch[8];
        // The padding block in scratch is thrown away. Without this call the next case would be
        // chained to this block and could not be decrypted on its own.
        len = 0;
        ASSERT_TRUE(CryptEncrypt(session.h, 0, true, 0, scratch, &len, 8));  // ends the chain
        EXPECT_FALSE(Decrypt(unwrapped.h, data));
        EXPECT_EQ(CapiGetLastError(), NTE_BAD_DATA);
    }

    // Without CRYPT_EXPORTABLE a session key cannot leave even when wrapped for a peer.
    ASSERT_TRUE(CryptGenKey(sender.h, CALG_RC2, 0, &unexportable.h));
    EXPECT_TRUE(Export(unexportable.h, SIMPLEBLOB, peerPub.h).empty());
    EXPECT_EQ(CapiGetLastError(), NTE_BAD_KEY_STATE);
}

TEST(Capi, MalformedBlobsAndStaleHandlesFail)
{
    Prov prov(MS_DEF_PROV);
    ASSERT_TRUE(prov.ok);
    const Bytes &pub = Vec("rsa512.pubblob");
    const Bytes &priv = Vec("rsa512.privblob");
    // Takes the blob by value, so the shared vectors stay intact and calls can be nested to change
    // several bytes.
    auto with = [](Bytes b, size_t at, uint8_t v) {
        b[at] = v;
        return b;
    };
    struct Case {
        const char *name;
        Bytes blob;
        uint32_t code;
    };
    // Damage to a single property per case, with the error it must give. For the damaged prime, 20
    // header bytes and a 64-byte modulus put the first prime at offset 84; flipping a bit in its
    // fourth byte means that it no longer fits the modulus.
    const Case cases[] = {
        {"truncated public", Bytes(pub.begin(), pub.end() - 1), NTE_BAD_LEN},
        {"truncated private", Bytes(priv.begin(), priv.end() - 1), NTE_BAD_LEN},
        {"unknown blob type", with(pub, 0, 9), NTE_BAD_TYPE},
        {"wrong version", with(pub, 1, 3), NTE_BAD_DATA},
        {"wrong algorithm", with(pub, 5, 0x24), NTE_BAD_ALGID},
        {"private magic in public blob", with(pub, 11, '2'), NTE_BAD_DATA},
        {"damaged prime", with(priv, 20 + 64 + 3, uint8_t(priv[20 + 64 + 3] ^ 1)), NTE_BAD_DATA},
        {"zero exponent", with(with(with(pub, 16, 0), 17, 0), 18, 0), NTE_BAD_DATA},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Key key;
        EXPECT_FALSE(Import(prov.h, c.blob, key));
        EXPECT_EQ(CapiGetLastError(), c.code);
    }

    Key pubKey, session;
    ASSERT_TRUE(Import(prov.h, pub, pubKey));
    Bytes ct = Vec("rc2.python.simpleblob");
    EXPECT_FALSE(Import(prov.h, ct, session, pubKey.h)) << "a public key cannot unwrap";
    // One full RSA block for this key, so the refusal is not about length but about the absent
    // private half.
    Bytes data(64);
    EXPECT_FALSE(Decrypt(pubKey.h, data));
    EXPECT_TRUE(Export(pubKey.h, PRIVATEKEYBLOB).empty());

    HCRYPTKEY stale = pubKey.h;
    ASSERT_TRUE(CryptDestroyKey(stale));
    // Cleared so that the destructor of pubKey does not destroy the handle again. The stale copy
    // must be refused with an error, which means handles are checked before use.
    pubKey.h = nullptr;
    EXPECT_FALSE(CryptDestroyKey(stale));
    EXPECT_EQ(CapiGetLastError(), NTE_BAD_KEY);
    EXPECT_TRUE(Export(stale, PUBLICKEYBLOB).empty());

    HCRYPTPROV gone = nullptr;
    // Without a provider name a default one is chosen; the unknown name further down is refused
    // instead.
    ASSERT_TRUE(CryptAcquireContext(&gone, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    unsigned char rnd[16] = {};
    EXPECT_TRUE(CryptGenRandom(gone, sizeof rnd, rnd));
    ASSERT_TRUE(CryptReleaseContext(gone, 0));
    EXPECT_FALSE(CryptReleaseContext(gone, 0));
    EXPECT_FALSE(CryptGenRandom(gone, sizeof rnd, rnd));
    EXPECT_EQ(CapiGetLastError(), NTE_BAD_UID);

    HCRYPTPROV unknown = nullptr;
    EXPECT_FALSE(
        CryptAcquireContext(&unknown, nullptr, "No Such Provider", PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    EXPECT_EQ(unknown, nullptr);
}

TEST(CapiStore, ContainersFollowTheAcquireFlagSequences)
{
    const std::string folder = FreshDataHome("store");
    const char *name = "tavok.rsa512.tester";
    HCRYPTPROV h = nullptr;

    // Without CRYPT_NEWKEYSET a container must already exist. The first opens therefore fail, with
    // and without the machine flag.
    EXPECT_FALSE(CryptAcquireContext(&h, name, MS_DEF_PROV, PROV_RSA_FULL, CRYPT_MACHINE_KEYSET));
    EXPECT_EQ(CapiGetLastError(), NTE_BAD_KEYSET);
    EXPECT_FALSE(CryptAcquireContext(&h, name, MS_DEF_PROV, PROV_RSA_FULL, 0));
    ASSERT_TRUE(
        CryptAcquireContext(&h, name, MS_DEF_PROV, PROV_RSA_FULL, CRYPT_MACHINE_KEYSET | CRYPT_NEWKEYSET));
    HCRYPTPROV again = nullptr;
    // The container was made with the machine flag and is found here without it: both flags lead
    // to the same store, so creating it again is refused.
    EXPECT_FALSE(CryptAcquireContext(&again, name, MS_DEF_PROV, PROV_RSA_FULL, CRYPT_NEWKEYSET));
    EXPECT_EQ(CapiGetLastError(), NTE_EXISTS);

    Bytes pubBlob;
    {
        Key none, pair;
        // A new container is empty; it has a key exchange pair only after CryptGenKey, which
        // stores the pair without a separate save.
        EXPECT_FALSE(CryptGetUserKey(h, AT_KEYEXCHANGE, &none.h));
        EXPECT_EQ(CapiGetLastError(), NTE_NO_KEY);
        ASSERT_TRUE(CryptGenKey(h, CALG_RSA_KEYX, CRYPT_EXPORTABLE, &pair.h));
        pubBlob = Export(pair.h, PUBLICKEYBLOB);
        ASSERT_EQ(pubBlob.size(), 20u + 64u);
    }
    ASSERT_TRUE(CryptReleaseContext(h, 0));

    // The same pair comes back from the store, in either key set.
    for (uint32_t flags : {uint32_t(CRYPT_MACHINE_KEYSET), 0u}) {
        Prov prov(MS_DEF_PROV, name, flags);
        ASSERT_TRUE(prov.ok);
        Key pair;
        ASSERT_TRUE(CryptGetUserKey(prov.h, AT_KEYEXCHANGE, &pair.h));
        EXPECT_EQ(Export(pair.h, PUBLICKEYBLOB), pubBlob);
        EXPECT_FALSE(Export(pair.h, PRIVATEKEYBLOB).empty());
    }

    EXPECT_EQ(Mode(folder), 0700);
    DIR *dir = opendir(folder.c_str());
    ASSERT_NE(dir, nullptr);
    int files = 0;
    while (dirent *e = readdir(dir)) {
        // Skips "." and "..", and with them other names that start with a dot.
        if (e->d_name[0] == '.') continue;
        files++;
        EXPECT_EQ(Mode(folder + "/" + e->d_name), 0600) << e->d_name;
    }
    closedir(dir);
    EXPECT_EQ(files, 1) << "one file for the container, no leftovers";

    // Starts as a non-null value so that the check below proves the call cleared it. Deleting a
    // container yields no context to release.
    HCRYPTPROV deleted = reinterpret_cast<HCRYPTPROV>(1);
    ASSERT_TRUE(CryptAcquireContext(&deleted, name, MS_DEF_PROV, PROV_RSA_FULL,
                                    CRYPT_DELETEKEYSET | CRYPT_MACHINE_KEYSET));
    EXPECT_EQ(deleted, nullptr);
    // Deleted through the machine flag, the container is gone for the user key set as well.
    EXPECT_FALSE(CryptAcquireContext(&deleted, name, MS_DEF_PROV, PROV_RSA_FULL, CRYPT_DELETEKEYSET));
    EXPECT_EQ(CapiGetLastError(), NTE_BAD_KEYSET);
    EXPECT_FALSE(CryptAcquireContext(&h, name, MS_DEF_PROV, PROV_RSA_FULL, CRYPT_MACHINE_KEYSET));
}

TEST(CapiStore, AnyContainerNameStaysInsideTheKeyFolder)
{
    const std::string folder = FreshDataHome("names");
    const char *names[] = {"../escape", "a/b", ".", "..", "tavok.rsa512.\xd5\xc5\xc8\xfd"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        // created stays open while opened is acquired, so a container can be held by two contexts
        // at once.
        Prov created(MS_DEF_PROV, name, CRYPT_NEWKEYSET);
        ASSERT_TRUE(created.ok);
        Prov opened(MS_DEF_PROV, name, 0);
        EXPECT_TRUE(opened.ok);
    }
    HCRYPTPROV h = nullptr;
    EXPECT_FALSE(CryptAcquireContext(&h, "a%2Fb", MS_DEF_PROV, PROV_RSA_FULL, 0)) << "escapes are not names";
    EXPECT_FALSE(CryptAcquireContext(&h, "", MS_DEF_PROV, PROV_RSA_FULL, CRYPT_NEWKEYSET));
    EXPECT_EQ(CapiGetLastError(), NTE_BAD_KEYSET_PARAM);
    // Looks beside the key folder, where "../escape" would land if the name were used as a path,
    // with and without the file suffix.
    EXPECT_EQ(Mode(folder + "/../escape"), -1);
    EXPECT_EQ(Mode(folder + "/../escape.container"), -1);
}

TEST(CapiStore, ImportedPairsPersistWithTheirExportability)
{
    FreshDataHome("import");
    const char *name = "tavok.rsa1024.tester";
    {
        Prov prov(MS_ENHANCED_PROV, name, CRYPT_MACHINE_KEYSET | CRYPT_NEWKEYSET);
        ASSERT_TRUE(prov.ok);
        Key pair;
        // Importing a private key into a named container is enough to store it. The context is
        // released at the end of this block, so the next one must read the pair from disk.
        ASSERT_TRUE(Import(prov.h, Vec("rsa1024.privblob"), pair));
    }
    {
        Prov prov(MS_ENHANCED_PROV, name, CRYPT_MACHINE_KEYSET);
        Key pair, locked;
        ASSERT_TRUE(CryptGetUserKey(prov.h, AT_KEYEXCHANGE, &pair.h));
        EXPECT_EQ(Export(pair.h, PRIVATEKEYBLOB), Vec("rsa1024.privblob"));

        // A new pair that may not leave replaces the stored one.
        ASSERT_TRUE(CryptGenKey(prov.h, CALG_RSA_KEYX, 0, &locked.h));
        EXPECT_EQ(Export(locked.h, PUBLICKEYBLOB).size(), 20u + 128u);
        EXPECT_TRUE(Export(locked.h, PRIVATEKEYBLOB).empty());
        EXPECT_EQ(CapiGetLastError(), NTE_BAD_KEY_STATE);
    }
    Prov prov(MS_ENHANCED_PROV, name, CRYPT_MACHINE_KEYSET);
    Key pair;
    ASSERT_TRUE(CryptGetUserKey(prov.h, AT_KEYEXCHANGE, &pair.h));
    // The generated pair, not the imported one, must come back, and its ban on export must have
    // been stored with it.
    EXPECT_NE(Export(pair.h, PUBLICKEYBLOB), Vec("rsa1024.pubblob"));
    EXPECT_TRUE(Export(pair.h, PRIVATEKEYBLOB).empty());
}

TEST(CapiStore, DamagedContainerCannotBeOpenedButCanBeDeleted)
{
    const std::string folder = FreshDataHome("damaged");
    const char *name = "tavok.rsa512.damaged";
    {
        Prov prov(MS_DEF_PROV, name, CRYPT_NEWKEYSET);
        ASSERT_TRUE(prov.ok);
    }
    DIR *dir = opendir(folder.c_str());
    ASSERT_NE(dir, nullptr);
    std::string file;
    // The file is found by listing the folder, so the test does not depend on how container names
    // turn into file names.
    while (dirent *e = readdir(dir))
        if (e->d_name[0] != '.') file = folder + "/" + e->d_name;
    closedir(dir);
    ASSERT_FALSE(file.empty());
    // The temporary stream closes at the end of the statement, so the damage is on disk before the
    // container is opened.
    std::ofstream(file, std::ios::trunc) << "garbage";

    HCRYPTPROV h = nullptr;
    EXPECT_FALSE(CryptAcquireContext(&h, name, MS_DEF_PROV, PROV_RSA_FULL, 0));
    EXPECT_EQ(CapiGetLastError(), NTE_BAD_KEYSET);
    // Deleting must not depend on reading the contents. The CRYPT_NEWKEYSET acquire below then
    // succeeds only because the damaged file is gone.
    EXPECT_TRUE(CryptAcquireContext(&h, name, MS_DEF_PROV, PROV_RSA_FULL, CRYPT_DELETEKEYSET));
    Prov fresh(MS_DEF_PROV, name, CRYPT_NEWKEYSET);
    EXPECT_TRUE(fresh.ok);
}

TEST(CapiProtect, RoundTripTamperingAndKeyFile)
{
    const std::string folder = FreshDataHome("protect");
    const Bytes seed = {'s', 'e', 'e', 'd', '!', '!', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    DATA_BLOB in{uint32_t(seed.size()), const_cast<unsigned char *>(seed.data())};
    DATA_BLOB out{}, second{};
    const uint32_t flags = CRYPTPROTECT_UI_FORBIDDEN | CRYPTPROTECT_LOCAL_MACHINE;
    ASSERT_TRUE(CryptProtectData(&in, "Bremo", nullptr, nullptr, nullptr, flags, &out));
    ASSERT_TRUE(CryptProtectData(&in, "Bremo", nullptr, nullptr, nullptr, flags, &second));
    // The output buffer belongs to the caller, so it is copied before CapiFree releases it.
    const Bytes sealed(out.pbData, out.pbData + out.cbData);
    EXPECT_NE(sealed, Bytes(second.pbData, second.pbData + second.cbData)) << "fresh nonce";
    CapiFree(out.pbData);
    CapiFree(second.pbData);

    // The sealed form is 29 bytes longer than its input: 45 bytes for this 16-byte seed.
    ASSERT_EQ(sealed.size(), 1 + 12 + seed.size() + 16);
    EXPECT_EQ(sealed[0], 1);
    EXPECT_EQ(std::search(sealed.begin(), sealed.end(), seed.begin(), seed.begin() + 6), sealed.end());
    EXPECT_EQ(Mode(folder), 0700);
    EXPECT_EQ(Mode(folder + "/protect.key"), 0600);

    // Takes the blob by value because DATA_BLOB needs a writable pointer. desc starts non-null to
    // prove that the call clears it; the description given when sealing is not returned. On
    // failure plain keeps its old contents.
    auto unprotect = [&](Bytes blob, const DATA_BLOB *entropy, Bytes &plain) {
        DATA_BLOB b{uint32_t(blob.size()), blob.data()}, o{};
        char *desc = reinterpret_cast<char *>(1);
        if (!CryptUnprotectData(&b, &desc, entropy, nullptr, nullptr, flags, &o)) return false;
        EXPECT_EQ(desc, nullptr);
        plain.assign(o.pbData, o.pbData + o.cbData);
        CapiFree(o.pbData);
        return true;
    };
    Bytes plain;
    ASSERT_TRUE(unprotect(sealed, nullptr, plain));
    EXPECT_EQ(plain, seed);

    // Flips a bit in the first byte, in the 12 bytes after it, in the data from offset 13 and in
    // the last byte; a change in each of these places must be noticed.
    for (size_t at : {size_t(0), size_t(5), size_t(13 + 3), sealed.size() - 1}) {
        Bytes bad = sealed;
        bad[at] ^= 0x01;
        EXPECT_FALSE(unprotect(bad, nullptr, plain)) << "flipped byte " << at;
    }
    EXPECT_FALSE(unprotect(Bytes(sealed.begin(), sealed.end() - 1), nullptr, plain));
    // Twenty bytes are fewer than the 29 that sealing adds, so this length cannot be valid for any
    // input.
    EXPECT_FALSE(unprotect(Bytes(sealed.begin(), sealed.begin() + 20), nullptr, plain));

    unsigned char salt[] = {9, 9, 9};
    DATA_BLOB entropy{3, salt};
    ASSERT_TRUE(CryptProtectData(&in, nullptr, &entropy, nullptr, nullptr, flags, &out));
    const Bytes withEntropy(out.pbData, out.pbData + out.cbData);
    CapiFree(out.pbData);
    // Extra entropy given when sealing is needed again for opening; leaving it out fails just like
    // damaged data.
    EXPECT_FALSE(unprotect(withEntropy, nullptr, plain));
    ASSERT_TRUE(unprotect(withEntropy, &entropy, plain));
    EXPECT_EQ(plain, seed);

    DATA_BLOB empty{0, nullptr};
    ASSERT_TRUE(CryptProtectData(&empty, nullptr, nullptr, nullptr, nullptr, flags, &out));
    const Bytes sealedEmpty(out.pbData, out.pbData + out.cbData);
    CapiFree(out.pbData);
    // plain still holds the seed from the check above, so finding it empty shows that an empty
    // input really was unsealed.
    ASSERT_TRUE(unprotect(sealedEmpty, nullptr, plain));
    EXPECT_TRUE(plain.empty());
}

TEST(CapiProtect, OtherUsersKeyCannotOpen)
{
    FreshDataHome("user-a");
    const Bytes seed(22, 0x33);
    DATA_BLOB in{uint32_t(seed.size()), const_cast<unsigned char *>(seed.data())}, out{}, back{};
    ASSERT_TRUE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out));

    // Switching the data folder within the process stands for another user, since the protection
    // key is kept in that folder.
    FreshDataHome("user-b");
    EXPECT_FALSE(CryptUnprotectData(&out, nullptr, nullptr, nullptr, nullptr, 0, &back))
        << "no key file: nothing to open with";
    DATA_BLOB other{}, own{uint32_t(seed.size()), const_cast<unsigned char *>(seed.data())};
    // Sealing creates this user's key file. The next attempt to open out thus fails because the
    // key is a different one, not because there is none.
    ASSERT_TRUE(CryptProtectData(&own, nullptr, nullptr, nullptr, nullptr, 0, &other));
    EXPECT_FALSE(CryptUnprotectData(&out, nullptr, nullptr, nullptr, nullptr, 0, &back));
    EXPECT_EQ(CapiGetLastError(), NTE_BAD_DATA);
    CapiFree(out.pbData);
    CapiFree(other.pbData);
}
