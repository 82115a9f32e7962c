// SPDX-License-Identifier: GPL-3.0-or-later
// Encryption and decryption of message bodies. Bodies are built and read in
// the caller's 16384-byte buffer; the scratch areas are fixed arrays.
#include "crypto/msgcrypt.h"

#include <cstdio>
#include <cstring>

#include "config/cfg.h"
#include "crypto/blowfish.h"
#include "platform/capi.h"
#include "protocol/hostlist.h"
#include "protocol/keyblob.h"
#include "protocol/msgmng.h"

namespace {

constexpr int kBlowfishFlags = BF_CBC | BF_PKCS5;  // 0x22, zero IV
constexpr int kSessionKeyLen = 16;
constexpr int kTextArea = CRYPT_TEXT_MAX + 1;  // 7680: the text and its zero byte
constexpr int kKeyArea = 1024;  // wrapped session keys
constexpr int kSimpleBlobHeader = 12;  // blob header and wrapping algorithm
constexpr uint32_t kLineFeedForms = CAP_BLOWFISH128 | CAP_RC2;  // 0x21000

HCRYPTPROV Prov(void *p) { return static_cast<HCRYPTPROV>(p); }
HCRYPTKEY Key(void *k) { return static_cast<HCRYPTKEY>(k); }

// The method both sides have, as the body's capability word; 0 for none.
uint32_t ChooseMethod(uint32_t common)
{
    if ((common & CAP_RSA1024) && (common & (CAP_BLOWFISH128 | CAP_RC2_CRLF)))
        return (common & CAP_BLOWFISH128) ? CAP_PAIR1024 : (CAP_RSA1024 | CAP_RC2_CRLF);
    if ((common & CAP_RSA512) && (common & (CAP_RC2 | CAP_RC2_CRLF)))
        return (common & CAP_RC2) ? CAP_PAIR512 : (CAP_RSA512 | CAP_RC2_CRLF);
    return 0;
}

// Scratch of one encryption; wiped when it goes.
struct EncryptWork {
    unsigned char blob[kKeyArea];  // peer key blob, then the session key
    char keyDigits[CRYPT_KEYDIGITS_SIZE];
    unsigned char text[kTextArea + 8];  // room for the padding
    int cipherLen = 0;
    HCRYPTKEY exchange = 0;
    HCRYPTKEY session = 0;
    void *owner = nullptr;

    ~EncryptWork()
    {
        if (session) CryptDestroyKey(session);
        if (exchange) CryptDestroyKey(exchange);
        explicit_bzero(blob, sizeof blob);
        explicit_bzero(text, sizeof text);
    }
    bool Step(bool ok, const char *name)
    {
        if (!ok) ShowSystemError(name, owner);
        return ok;
    }
};

bool EncryptBlowfish(HCRYPTPROV prov, const char *text, EncryptWork &w)
{
    unsigned char sessionKey[kSessionKeyLen];
    if (!w.Step(CryptGenRandom(prov, kSessionKeyLen, sessionKey), "CryptGenRandom")) return false;
    Blowfish bf(sessionKey, kSessionKeyLen);
    memcpy(w.blob, sessionKey, kSessionKeyLen);
    explicit_bzero(sessionKey, sizeof sessionKey);
    uint32_t len = kSessionKeyLen;
    if (!w.Step(CryptEncrypt(w.exchange, 0, true, 0, w.blob, &len, sizeof w.blob), "CryptEncrypt"))
        return false;
    if (2 * len >= sizeof w.keyDigits) return false;
    HexEncodeReversed(w.blob, int(len), w.keyDigits);

    const int n = MsgMng::LocalNewLineToUnix(text, reinterpret_cast<char *>(w.text), kTextArea);
    w.cipherLen = bf.Encrypt(w.text, w.text, n + 1, kBlowfishFlags);
    return true;
}

bool EncryptRc2(HCRYPTPROV prov, uint32_t method, const char *text, EncryptWork &w)
{
    uint32_t len = sizeof w.blob;
    if (!w.Step(CryptGenKey(prov, CALG_RC2, CRYPT_EXPORTABLE, &w.session), "CryptGenKey") ||
        !w.Step(CryptExportKey(w.session, w.exchange, SIMPLEBLOB, 0, w.blob, &len), "CryptExportKey"))
        return false;
    if (len <= uint32_t(kSimpleBlobHeader) || 2 * (len - kSimpleBlobHeader) >= sizeof w.keyDigits)
        return false;
    HexEncodeReversed(w.blob + kSimpleBlobHeader, int(len - kSimpleBlobHeader), w.keyDigits);

    char *plain = reinterpret_cast<char *>(w.text);
    const int n = (method & CAP_RC2) ? MsgMng::LocalNewLineToUnix(text, plain, kTextArea)
                                     : int(strlen(CopyBounded(plain, text, kTextArea)));
    uint32_t cipherLen = uint32_t(n + 1);
    if (!w.Step(CryptEncrypt(w.session, 0, true, 0, w.text, &cipherLen, sizeof w.text), "CryptEncrypt RC2"))
        return false;
    w.cipherLen = int(cipherLen);
    CryptDestroyKey(w.session);
    w.session = 0;
    return true;
}

// ---------------------------------------------------------------------------

// Where the fields of an encrypted body lie: "<word>:<key digits>:<cipher>",
// a run of colons counting as one separator.
struct BodyFields {
    char *word, *keyDigits, *cipher;
    char *wordEnd, *keyEnd;
};

bool FindFields(char *buf, BodyFields *f)
{
    char *p = buf;
    while (*p == ':') p++;
    if (!*p) return false;
    f->word = p;
    while (*p && *p != ':') p++;
    f->wordEnd = p;
    while (*p == ':') p++;
    if (!*p) return false;
    f->keyDigits = p;
    while (*p && *p != ':') p++;
    f->keyEnd = p;
    if (!*p || !p[1]) return false;
    f->cipher = p + 1;
    return true;
}

bool PlatformFailure(char *buf, const char *what)
{
    snprintf(buf, MAX_UDPBUF, "%s Err(%X)", what, CapiGetLastError());
    return false;
}

// The cipher digits decoded into the front of buf (they lie behind it, so
// no digit is overwritten before it is read); returns the byte count.
int DecodeCipher(char *buf, const char *cipher)
{
    int n = 0;
    HexDecode(cipher, reinterpret_cast<unsigned char *>(buf), MAX_UDPBUF - 1, &n);
    return n;
}

bool DecryptBlowfish(HCRYPTKEY priv, char *buf, const BodyFields &f)
{
    unsigned char key[kKeyArea];
    int keyLen = 0;
    HexDecodeReversed(f.keyDigits, key, sizeof key, &keyLen);
    uint32_t len = uint32_t(keyLen);
    if (!CryptDecrypt(priv, 0, true, 0, key, &len)) {
        explicit_bzero(key, sizeof key);
        return PlatformFailure(buf, "CryptDecrypt");
    }
    Blowfish bf(key, int(len));
    explicit_bzero(key, sizeof key);
    const int n = DecodeCipher(buf, f.cipher);
    // The padding verdict is not used: the text ends at its own zero byte,
    // and a zero after the whole block run keeps a text without one bounded.
    bf.Decrypt(buf, buf, n, kBlowfishFlags);
    buf[(n + 7) & ~7] = 0;
    return true;
}

bool DecryptRc2(HCRYPTPROV prov, HCRYPTKEY priv, char *buf, const BodyFields &f)
{
    unsigned char blob[kKeyArea];
    blob[0] = uint8_t(SIMPLEBLOB);
    blob[1] = uint8_t(CUR_BLOB_VERSION);
    blob[2] = blob[3] = 0;
    PutLe32(blob + 4, CALG_RC2);
    PutLe32(blob + 8, CALG_RSA_KEYX);
    int keyLen = 0;
    HexDecodeReversed(f.keyDigits, blob + kSimpleBlobHeader, kKeyArea - kSimpleBlobHeader, &keyLen);
    HCRYPTKEY session = 0;
    if (!CryptImportKey(prov, blob, uint32_t(keyLen + kSimpleBlobHeader), priv, 0, &session))
        return PlatformFailure(buf, "CryptImportKey");
    uint32_t n = uint32_t(DecodeCipher(buf, f.cipher));
    const bool ok = CryptDecrypt(session, 0, true, 0, reinterpret_cast<unsigned char *>(buf), &n);
    const uint32_t error = CapiGetLastError();
    CryptDestroyKey(session);
    if (!ok) {
        snprintf(buf, MAX_UDPBUF, "CryptDecrypt Err(%X)", error);
        return false;
    }
    buf[n] = 0;
    return true;
}

}  // namespace

uint32_t OwnCapability(const Cfg *cfg)
{
    return uint32_t(cfg->pubKey512.Capa()) | uint32_t(cfg->pubKey1024.Capa());
}

bool EncryptBody(Cfg *cfg, const Host *host, const char *text, char *out, void *owner)
{
    const uint32_t method = ChooseMethod(OwnCapability(cfg) & uint32_t(host->pubKey.Capa()));
    if (!method) return false;
    const PubKey &peer = host->pubKey;
    if (!peer.IsSet() || peer.KeyLen() > CRYPT_PEERKEY_MAX) return false;
    HCRYPTPROV prov = Prov((method & CAP_RSA1024) ? cfg->csp1024 : cfg->csp512);

    EncryptWork w;
    w.owner = owner;
    int blobLen = 0;
    if (!MakePublicKeyBlob(&peer, w.blob, sizeof w.blob, &blobLen)) return false;
    if (!w.Step(CryptImportKey(prov, w.blob, uint32_t(blobLen), 0, 0, &w.exchange), "CryptImportKey"))
        return false;
    const bool ok =
        (method & CAP_BLOWFISH128) ? EncryptBlowfish(prov, text, w) : EncryptRc2(prov, method, text, w);
    if (!ok) return false;

    const int head = snprintf(out, MAX_UDPBUF, "%X:%s:", method, w.keyDigits);
    if (head < 0 || head + 2 * w.cipherLen >= MAX_UDPBUF) return false;
    HexEncode(w.text, w.cipherLen, out + head);
    return true;
}

bool DecryptBody(Cfg *cfg, char *buf, uint32_t *capability)
{
    BodyFields f;
    if (!FindFields(buf, &f)) return false;
    *f.wordEnd = 0;
    *f.keyEnd = 0;
    const uint32_t word = HexWord(f.word);
    if (capability) *capability = word;

    const bool large = (word & CAP_RSA1024) && cfg->privKey1024;
    HCRYPTPROV prov = Prov(large ? cfg->csp1024 : cfg->csp512);
    HCRYPTKEY priv = Key(large ? cfg->privKey1024 : cfg->privKey512);
    const bool ok = (word & CAP_BLOWFISH128) ? DecryptBlowfish(priv, buf, f) : DecryptRc2(prov, priv, buf, f);
    if (!ok) return false;
    if (word & kLineFeedForms) MsgMng::UnixNewLineToLocal(buf, buf, MAX_UDPBUF);
    return true;
}
