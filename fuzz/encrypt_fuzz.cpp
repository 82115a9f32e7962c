// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes EncryptBody with a peer key from the input: any capability word,
// exponent and modulus a hostile peer may announce. A body made must stay
// terminated inside its buffer; with the own public key standing in for the
// peer's, what was encrypted must decrypt to the text again.
// Input: mode byte (bit 0: the own key, bit 1: its 512-bit pair), capability (4 bytes), exponent (4),
// modulus part, then the text.
#include <cstdint>
#include <cstring>
#include <string>

#include "crypto/keymng.h"
#include "config/cfg.h"
#include "crypto/msgcrypt.h"
#include "platform/report.h"
#include "protocol/hostlist.h"

#include "fuzzinput.h"

namespace {

using fuzzinput::Check;

Cfg *g_cfg = nullptr;
char g_out[MAX_UDPBUF];

uint32_t Word(fuzzinput::Reader &in)
{
    uint32_t w = 0;
    for (int i = 0; i < 4; i++) w |= uint32_t(in.Byte()) << (8 * i);
    return w;
}

// The text as a sender has it: no NUL, at most what a body carries; the
// receiver gets CR LF for every LF. Both are built in fixed buffers: the
// input's own bytes are the only thing a run should allocate.
char g_text[CRYPT_TEXT_MAX + 1];
char g_expected[2 * CRYPT_TEXT_MAX + 1];

void SendableText(const std::string &raw)
{
    size_t n = 0, m = 0;
    for (char c : raw) {
        if (!c || c == '\r' || n == size_t(CRYPT_TEXT_MAX)) continue;
        g_text[n++] = c;
        if (c == '\n') g_expected[m++] = '\r';
        g_expected[m++] = c;
    }
    g_text[n] = 0;
    g_expected[m] = 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzinput::PrivateHome("encrypt-fuzz");
    SetReportHandler([](const ReportCall &) { return IDOK; });
    g_cfg = new Cfg(0, 2425);
    g_cfg->Load();
    KeyMngHooks hooks;
    hooks.sleep = [](int) {};
    Check(KeyMng(g_cfg, "fuzz", nullptr, hooks).InitCrypt());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzinput::Reader in(data, size);
    uint8_t mode = in.Byte();
    bool own = mode & 1;
    uint32_t capa = Word(in), exponent = Word(in);
    std::string modulus = in.Part();
    SendableText(in.Rest());

    Host host;
    if (own) {
        const PubKey &k = mode & 2 ? g_cfg->pubKey512 : g_cfg->pubKey1024;
        host.pubKey.Set(k.key, k.keyLen, k.e, k.capa);
    } else {
        host.pubKey.Set(reinterpret_cast<const unsigned char *>(modulus.data()), int(modulus.size()),
                        int(exponent), int(capa));
    }
    memset(g_out, 0x7f, sizeof g_out);
    if (!EncryptBody(g_cfg, &host, g_text, g_out)) return 0;
    Check(memchr(g_out, 0, sizeof g_out) != nullptr);
    if (!own) return 0;
    uint32_t bodyCapa = 0;
    Check(DecryptBody(g_cfg, g_out, &bodyCapa));
    Check(strcmp(g_expected, g_out) == 0);
    return 0;
}
