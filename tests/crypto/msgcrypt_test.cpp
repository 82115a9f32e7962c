// SPDX-License-Identifier: GPL-3.0-or-later
// Encrypted message bodies: both methods end to end against the own keys,
// the reference vectors of the base provider, the body format, and every way
// a body is refused.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/ownkeys.h"
#include "config/cfg.h"
#include "config/logmng.h"
#include "crypto/blowfish.h"
#include "crypto/msgcrypt.h"
#include "platform/capi.h"
#include "platform/codepage.h"
#include "platform/report.h"
#include "support/vectors.h"
#include "protocol/hostlist.h"
#include "protocol/msgmng.h"

namespace {

// One Cfg with both own pairs for the whole suite.
class MsgCryptTest : public ::testing::Test {
protected:
    // All tests share this Cfg and its keys, so a test that changes it has to restore it before it
    // ends.
    static void SetUpTestSuite()
    {
        cfg = new Cfg(0, 32400);
        cfg->Load();
        ASSERT_TRUE(ownkeys::Make(cfg));
        ASSERT_EQ(OwnCapability(cfg), 0x21003u);
    }
    static void TearDownTestSuite()
    {
        ownkeys::Drop(cfg);
        delete cfg;
        cfg = nullptr;
    }
    void SetUp() override
    {
        SetReportHandler([this](const ReportCall &c) {
            boxes.push_back(c.text);
            return IDOK;
        });
    }
    void TearDown() override { SetReportHandler({}); }

    // A peer holding one of the own public keys and announcing capa.
    static void Peer(Host &h, const PubKey &key, int capa)
    {
        // The peer holds one of our own public keys, so Decrypt() can open with the matching
        // private key what was encrypted for it. capa is free to disagree with the key's size.
        h.pubKey.Set(key.Key(), key.KeyLen(), key.Exponent(), capa);
    }
    static std::string Encrypt(const Host &h, const std::string &text)
    {
        // Filled with 'X' instead of zeros, so the returned string has the right length only if
        // EncryptBody() writes its own terminating zero. A refusal comes back as an empty string.
        std::vector<char> out(MAX_UDPBUF, 'X');
        if (!EncryptBody(cfg, &h, text.c_str(), out.data())) return {};
        return out.data();
    }
    // text is whatever the buffer holds afterwards: the plain text on success; on refusal, the
    // error message or the unchanged body.
    struct Result {
        bool ok;
        uint32_t capa;
        std::string text;
    };
    static Result Decrypt(const std::string &body)
    {
        std::vector<char> buf(MAX_UDPBUF, 0);
        // DecryptBody() works in place. Copying at most MAX_UDPBUF - 1 bytes keeps the last byte
        // zero, so the body is always terminated.
        memcpy(buf.data(), body.data(), std::min(body.size(), size_t(MAX_UDPBUF - 1)));
        // A value no body here carries, so a capability that was never written shows up in the
        // comparison.
        uint32_t capa = 0xdead;
        const bool ok = DecryptBody(cfg, buf.data(), &capa);
        return {ok, capa, buf.data()};
    }
    // A body reads word:key:cipher. Without a colon, npos + 1 wraps to 0 and the whole string
    // comes back.
    static std::string CipherDigits(const std::string &body) { return body.substr(body.rfind(':') + 1); }
    // Needs a body with both colons, so check the prefix before calling it.
    static std::string KeyDigits(const std::string &body)
    {
        const size_t a = body.find(':'), b = body.find(':', a + 1);
        return body.substr(a + 1, b - a - 1);
    }

    static Cfg *cfg;
    std::vector<std::string> boxes;
};
// A static data member that is not inline needs this one definition outside the class.
Cfg *MsgCryptTest::cfg = nullptr;

TEST_F(MsgCryptTest, BothMethodsRoundTripAndRestoreLineEnds)
{
    const std::string text = "first\r\nsecond line\r\nthird";
    // The key held decides the method when the peer announces both: 0x21003 with the 1024-bit key
    // gives word 20002. keyDigits is twice the key length in bytes, as the wrapped session key is
    // as long as the modulus.
    struct Case {
        const PubKey *key;
        int peerCapa;
        std::string prefix;
        size_t keyDigits;
        uint32_t word;
    } cases[] = {
        {&cfg->pubKey1024, 0x21003, "20002:", 256, 0x20002},
        {&cfg->pubKey512, 0x1001, "1001:", 128, 0x1001},
        {&cfg->pubKey512, 0x1013, "1001:", 128, 0x1001},  // CR LF form announced too: LF form wins
    };
    for (const Case &c : cases) {
        Host peer;
        Peer(peer, *c.key, c.peerCapa);
        const std::string body = Encrypt(peer, text);
        ASSERT_EQ(body.rfind(c.prefix, 0), 0u) << body.substr(0, 20);
        EXPECT_EQ(KeyDigits(body).size(), c.keyDigits);
        EXPECT_EQ(KeyDigits(body).find_first_not_of("0123456789abcdef"), std::string::npos);
        // CR removed, zero byte included, padded to the next block.
        EXPECT_EQ(CipherDigits(body).size(), 2u * 32) << c.prefix;
        const Result r = Decrypt(body);
        EXPECT_TRUE(r.ok) << r.text;
        EXPECT_EQ(r.capa, c.word);
        EXPECT_EQ(r.text, text);
    }
    EXPECT_TRUE(boxes.empty());
}

TEST_F(MsgCryptTest, BlowfishPaddingAddsOneToEightBytes)
{
    Host peer;
    Peer(peer, cfg->pubKey1024, 0x20002);
    EXPECT_EQ(CipherDigits(Encrypt(peer, "1234567")).size(), 32u);  // 7 + zero = 8 -> 16
    EXPECT_EQ(CipherDigits(Encrypt(peer, "123456")).size(), 16u);  // 6 + zero = 7 -> 8
    // Nine characters lose three CRs: 6 + zero = 7, padded to 8 bytes. With the CRs kept it would
    // be 10, padded to 16 bytes and 32 digits.
    EXPECT_EQ(CipherDigits(Encrypt(peer, "a\r\nb\r\nc\r\n")).size(), 16u);  // CRs go first
}

TEST_F(MsgCryptTest, LongTextIsCutToWhatTheBodyCarries)
{
    Host peer;
    Peer(peer, cfg->pubKey1024, 0x20002);
    // Without line ends, so CR removal cannot change the length and the cut shows exactly.
    const std::string longText(9000, 'x');
    const Result r = Decrypt(Encrypt(peer, longText));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.text, std::string(CRYPT_TEXT_MAX, 'x'));
}

// Bodies made by the reference base provider decrypt with its private key.
TEST_F(MsgCryptTest, ReferenceRc2BodiesDecrypt)
{
    const auto priv = FromHex(Vector("rsa512.privblob"));
    ASSERT_FALSE(priv.empty()) << "reference vectors missing";
    HCRYPTPROV prov = 0;
    // CRYPT_VERIFYCONTEXT opens the provider without a stored container, so the reference key
    // leaves nothing on disk.
    ASSERT_TRUE(CryptAcquireContext(&prov, nullptr, MS_DEF_PROV, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    HCRYPTKEY key = 0;
    ASSERT_TRUE(CryptImportKey(prov, priv.data(), uint32_t(priv.size()), 0, 0, &key));
    // The shared Cfg is lent the reference key. Until its own handles are put back, use EXPECT and
    // not ASSERT: leaving early would hand the reference handles to the tests that follow.
    void *savedProv = cfg->csp512, *savedKey = cfg->privKey512;
    cfg->csp512 = prov;
    cfg->privKey512 = key;
    for (const char *set : {"rc2.zerosalt", "rc2.python"}) {
        const auto blob = FromHex(Vector(std::string(set) + ".simpleblob"));
        const auto plain = FromHex(Vector(std::string(set) + ".plain"));
        // The first 12 bytes of a SIMPLEBLOB are its 8-byte header and the 4-byte algorithm id.
        // What remains is the wrapped session key, least significant byte first, which the body
        // writes reversed.
        const std::string body = "1001:" + ToHex(blob.data() + 12, blob.size() - 12, true) + ":" +
            Vector(std::string(set) + ".cipher");
        const Result r = Decrypt(body);
        EXPECT_TRUE(r.ok) << set << ": " << r.text;
        EXPECT_EQ(r.text, std::string(plain.begin(), plain.end())) << set;
    }
    // Own handles go back before the borrowed ones are destroyed, so cfg never points at a dead
    // key.
    cfg->csp512 = savedProv;
    cfg->privKey512 = savedKey;
    CryptDestroyKey(key);
    CryptReleaseContext(prov, 0);
}

// A Blowfish body whose word carries no RSA bit takes the 512-bit pair, and
// a wrong padding block does not stop the text.
TEST_F(MsgCryptTest, BlowfishBodyFormsOfOtherSenders)
{
    unsigned char blob[1024];
    int blobLen = 0;
    ASSERT_TRUE(MakePublicKeyBlob(&cfg->pubKey512, blob, sizeof blob, &blobLen));
    HCRYPTKEY pub = 0;
    ASSERT_TRUE(CryptImportKey(static_cast<HCRYPTPROV>(cfg->csp512), blob, uint32_t(blobLen), 0, 0, &pub));
    unsigned char wrapped[1024] = "0123456789abcdef";
    // In and out: 16 key bytes go in, and the wrapped length comes back in n. The encryption
    // happens in place, so wrapped has to be larger than the key it starts with.
    uint32_t n = 16;
    ASSERT_TRUE(CryptEncrypt(pub, 0, true, 0, wrapped, &n, sizeof wrapped));
    CryptDestroyKey(pub);

    unsigned char text[32] = "abc\ndef";  // 7 bytes and the zero: a whole padding block follows
    Blowfish bf("0123456789abcdef", 16);
    const int len = bf.Encrypt(text, text, 8, BF_CBC | BF_PKCS5);
    ASSERT_EQ(len, 16);
    // Cipher digits keep the byte order of the data, whereas the wrapped key in the next line is
    // reversed.
    std::string cipher = ToHex(text, size_t(len), false);
    const std::string body = "20000:" + ToHex(wrapped, n, true) + ":";
    Result r = Decrypt(body + cipher);
    EXPECT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.capa, 0x20000u);
    EXPECT_EQ(r.text, "abc\r\ndef");

    cipher[cipher.size() - 1] ^= 1;  // the padding block no longer checks
    // Only the second block was altered, and it holds nothing but padding. In CBC a change to the
    // last block leaves the text of the one before it intact.
    r = Decrypt(body + cipher);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.text, "abc\r\ndef");
}

TEST_F(MsgCryptTest, MissingFieldsLeaveTheBodyUntouched)
{
    // Each body has fewer than three non-empty fields: "20002:abcdef:" lacks the cipher, and in
    // "::20002::abc" the extra colons add no field.
    for (const std::string body :
         {"", "hello", "1001", "20002:abcdef", "20002:abcdef:", ":::", "20002::::", "::20002::abc"}) {
        const Result r = Decrypt(body);
        EXPECT_FALSE(r.ok) << body;
        EXPECT_EQ(r.text, body);
    }
}

TEST_F(MsgCryptTest, RefusedSessionKeysNameThePlatformStep)
{
    Host peer;
    Peer(peer, cfg->pubKey1024, 0x21003);
    const std::string good = Encrypt(peer, "secret");
    std::string wrongKey = good;
    // Index 8 lies in the key digits, which start at 6 after "20002:". The choice between '0' and
    // '1' ensures that the digit really changes.
    wrongKey[8] = wrongKey[8] == '0' ? '1' : '0';
    struct Case {
        std::string body;
        std::string text;
    } cases[] = {
        {wrongKey, "CryptDecrypt Err(80090005)"},
        {"20002:" + std::string(256, 'a') + ":00112233", "CryptDecrypt Err(80090005)"},
        {"20002:abcd:00112233", "CryptDecrypt Err(80090004)"},
        {"1001:" + std::string(128, 'a') + ":0011223344556677", "CryptImportKey Err(80090005)"},
    };
    for (const Case &c : cases) {
        const Result r = Decrypt(c.body);
        EXPECT_FALSE(r.ok) << c.body.substr(0, 30);
        EXPECT_EQ(r.text, c.text) << c.body.substr(0, 30);
    }
    // RC2 text that is no whole number of blocks.
    Host small;
    Peer(small, cfg->pubKey512, 0x1001);
    std::string rc2 = Encrypt(small, "hello");
    // "hello" and its zero are padded to 8 bytes, 16 digits. Dropping two digits leaves 7 bytes,
    // less than one block.
    rc2.resize(rc2.size() - 2);
    const Result r = Decrypt(rc2);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text.rfind("CryptDecrypt Err(", 0), 0u) << r.text;
    // Decryption errors travel in the message text, so the user gets no box for a bad body from a
    // peer.
    EXPECT_TRUE(boxes.empty());
}

TEST_F(MsgCryptTest, NoCommonMethodOrUnusablePeerKeyGivesPlainSilently)
{
    std::vector<char> out(MAX_UDPBUF, 0);
    // A method needs both its bits: 0x20000 together with 0x2, or 0x1000 together with 0x1. Each
    // word here lacks at least one half of both pairs.
    for (int capa : {0, 0x10, 0x20000, 0x2, 0x1000}) {
        Host peer;
        Peer(peer, cfg->pubKey1024, capa);
        EXPECT_FALSE(EncryptBody(cfg, &peer, "hi", out.data())) << std::hex << capa;
    }
    // A key whose digits would not fit the body's key area.
    std::vector<unsigned char> huge(CRYPT_PEERKEY_MAX + 1, 0x5a);
    Host big;
    big.pubKey.Set(huge.data(), int(huge.size()), 65537, 0x20002);
    EXPECT_FALSE(EncryptBody(cfg, &big, "hi", out.data()));
    Host none;
    EXPECT_FALSE(EncryptBody(cfg, &none, "hi", out.data()));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(MsgCryptTest, PeerKeyThePlatformRefusesIsShown)
{
    std::vector<unsigned char> bad(128, 0x11);
    // Byte 127 is the most significant, because keys are kept with the lowest byte first.
    bad[127] = 0;  // top byte zero: not a 1024-bit modulus
    Host peer;
    peer.pubKey.Set(bad.data(), int(bad.size()), 65537, 0x20002);
    std::vector<char> out(MAX_UDPBUF, 0);
    EXPECT_FALSE(EncryptBody(cfg, &peer, "hi", out.data()));
    // Unlike a missing common method, a key the platform rejects is reported in a box, and
    // EncryptBody() still returns false.
    EXPECT_EQ(boxes, std::vector<std::string>{"CryptImportKey 错误 = 80090005"});
}

}  // namespace
