// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the decryption of message bodies. The first byte picks the form:
//   0: the input is the body as it came off the wire;
//   1: the input is a text, sent as a Blowfish body under a known session key
//      and checked against the expected plain text (CR LF restored);
//   2, 3: the input is the cipher part (hex-encoded, or as raw characters)
//      behind a valid Blowfish or RC2 key field.
// Every result must stay terminated inside the 16384-byte buffer, and a body
// with missing fields must come back untouched.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "crypto/keymng.h"
#include "config/cfg.h"
#include "crypto/blowfish.h"
#include "crypto/msgcrypt.h"
#include "fuzzinput.h"
#include "support/hex.h"
#include "platform/capi.h"

namespace {

Cfg *g_cfg = nullptr;
std::string g_blowfishHead, g_rc2Head;
const unsigned char kSession[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
char g_buf[MAX_UDPBUF];

void Check(bool ok)
{
    if (!ok) abort();
}

HCRYPTKEY ImportOwn(const PubKey &key, void *csp)
{
    unsigned char blob[1024];
    int len = 0;
    HCRYPTKEY k = 0;
    Check(MakePublicKeyBlob(&key, blob, sizeof blob, &len));
    Check(CryptImportKey(static_cast<HCRYPTPROV>(csp), blob, uint32_t(len), 0, 0, &k));
    return k;
}

void MakeHeads()
{
    HCRYPTKEY pub = ImportOwn(g_cfg->pubKey1024, g_cfg->csp1024);
    unsigned char wrapped[1024];
    memcpy(wrapped, kSession, sizeof kSession);
    uint32_t n = sizeof kSession;
    Check(CryptEncrypt(pub, 0, true, 0, wrapped, &n, sizeof wrapped));
    g_blowfishHead = "20002:" + ToHex(wrapped, n, true) + ":";
    CryptDestroyKey(pub);

    pub = ImportOwn(g_cfg->pubKey512, g_cfg->csp512);
    HCRYPTKEY session = 0;
    Check(CryptGenKey(static_cast<HCRYPTPROV>(g_cfg->csp512), CALG_RC2, CRYPT_EXPORTABLE, &session));
    uint32_t len = sizeof wrapped;
    Check(CryptExportKey(session, pub, SIMPLEBLOB, 0, wrapped, &len));
    g_rc2Head = "1001:" + ToHex(wrapped + 12, len - 12, true) + ":";
    CryptDestroyKey(session);
    CryptDestroyKey(pub);
}

// Runs DecryptBody on body and checks what holds for every outcome.
bool Run(const std::string &body)
{
    memset(g_buf, 0x7f, sizeof g_buf);
    const size_t n = body.size() < MAX_UDPBUF - 1 ? body.size() : MAX_UDPBUF - 1;
    memcpy(g_buf, body.data(), n);
    g_buf[n] = 0;
    const std::string before(g_buf);
    uint32_t capa = 0;
    const bool ok = DecryptBody(g_cfg, g_buf, &capa);
    Check(memchr(g_buf, 0, sizeof g_buf) != nullptr);
    if (!ok && strncmp(g_buf, "Crypt", 5) != 0) Check(before == g_buf);
    return ok;
}

void RoundTrip(const uint8_t *data, size_t size)
{
    std::string plain;
    for (size_t i = 0; i < size && plain.size() < size_t(CRYPT_TEXT_MAX); i++)
        if (data[i] && data[i] != '\r') plain += char(data[i]);
    std::string expected;
    for (char c : plain) expected += c == '\n' ? std::string("\r\n") : std::string(1, c);

    std::string work = plain;
    work.push_back('\0');
    work.resize(work.size() + 8);
    Blowfish bf(kSession, sizeof kSession);
    const int len = bf.Encrypt(work.data(), work.data(), int(plain.size() + 1), BF_CBC | BF_PKCS5);
    Check(Run(g_blowfishHead +
              ToHex(reinterpret_cast<const unsigned char *>(work.data()), size_t(len), false)));
    Check(expected == g_buf);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzinput::PrivateHome("decrypt-fuzz");
    g_cfg = new Cfg(0, 2425);
    g_cfg->Load();
    KeyMngHooks hooks;
    hooks.sleep = [](int) {};
    Check(KeyMng(g_cfg, "fuzz", nullptr, hooks).InitCrypt());
    MakeHeads();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;
    const uint8_t mode = data[0] & 3;
    const std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
    switch (mode) {
    case 0: Run(rest); break;
    case 1: RoundTrip(data + 1, size - 1); break;
    case 2:
        Run(g_blowfishHead + ToHex(data + 1, size - 1, false));
        Run(g_rc2Head + ToHex(data + 1, size - 1, false));
        break;
    default:
        Run(g_blowfishHead + rest);
        Run(g_rc2Head + rest);
        break;
    }
    return 0;
}
