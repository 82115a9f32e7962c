// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the reading of a peer's public-key answer against a small model of
// its three fields: whatever is accepted must be the low-order digits of the
// modulus field read back, and nothing longer than the key area passes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "crypto/keymng.h"
#include "config/cfg.h"

namespace {

Cfg *g_cfg = nullptr;

void Check(bool ok)
{
    if (!ok) abort();
}

// The field after skipping a run of separators, up to the next one.
bool Field(const std::string &s, size_t *pos, char sep, std::string *out)
{
    size_t p = *pos;
    while (p < s.size() && s[p] == sep) p++;
    if (p >= s.size()) return false;
    size_t end = s.find(sep, p);
    if (end == std::string::npos) end = s.size();
    *out = s.substr(p, end - p);
    *pos = end < s.size() ? end + 1 : end;
    return true;
}

int Nibble(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_cfg = new Cfg(0, 2425);  // only the own capability is read
    const unsigned char modulus[1] = {1};
    g_cfg->pubKey512.Set(modulus, 1, 3, int(CAP_PAIR512));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string body(reinterpret_cast<const char *>(data), size);
    body = body.substr(0, strnlen(body.c_str(), MAX_UDPBUF - 1));
    PeerKeyAnswer answer;
    memset(&answer, 0xee, sizeof answer);
    const bool ok = ReadAnswerPubKey(g_cfg, body.c_str(), &answer);

    std::string capa, exponent, modulus;
    size_t pos = 0;
    const bool fields = Field(body, &pos, ':', &capa) && Field(body, &pos, '-', &exponent) &&
        Field(body, &pos, ':', &modulus);
    const bool fits = modulus.size() <= size_t(2 * PEER_KEY_MAX) && modulus.size() >= 2;
    Check(ok == (fields && fits));
    if (!ok) return 0;
    Check(answer.keyLen == int(modulus.size() / 2));
    Check(answer.capa == HexWord(capa.c_str()));
    // Byte i comes from the digit pair counted i from the end.
    for (int i = 0; i < answer.keyLen; i++) {
        const size_t at = modulus.size() - 2 * size_t(i) - 2;
        const int hi = Nibble(modulus[at]), lo = Nibble(modulus[at + 1]);
        if (hi >= 0 && lo >= 0) Check(answer.key[i] == uint8_t(hi << 4 | lo));
    }
    return 0;
}
