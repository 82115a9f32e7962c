// SPDX-License-Identifier: GPL-3.0-or-later
// The public-key exchange: the answer to CMD_GET_PUBKEY and the reading of a
// peer's CMD_ANSWER_PUBKEY. Both work in fixed buffers.
#include "crypto/keymng.h"

#include <cstdio>
#include <cstring>

#include "config/cfg.h"
#include "protocol/msgmng.h"

void AnswerGetPubKey(Cfg *cfg, MsgMng *msgMng, const Packet *packet)
{
    const uint32_t own = OwnCapability(cfg);
    const uint32_t common = HexWord(packet->MsgBuf) & own;
    if (!common) return;
    const PubKey &key = (common & CAP_RSA1024) ? cfg->pubKey1024 : cfg->pubKey512;
    // Only cipher bits in common can point at a size this side lacks.
    if (!key.IsSet()) return;

    char body[MAX_UDPBUF];
    const int head = snprintf(body, sizeof body, "%X:%X-", own, unsigned(key.Exponent()));
    if (head < 0 || head + 2 * key.KeyLen() >= int(sizeof body)) return;
    HexEncodeReversed(key.Key(), key.KeyLen(), body + head);
    msgMng->Reply(packet, CMD_ANSWER_PUBKEY, body);
}

bool ReadAnswerPubKey(const Cfg *cfg, const char *body, PeerKeyAnswer *out)
{
    if (!OwnCapability(cfg)) return false;
    char buf[MAX_UDPBUF];
    CopyBounded(buf, body, sizeof buf);
    char *state = nullptr;
    const char *capa = NextToken(buf, ':', &state);
    const char *exponent = NextToken(nullptr, '-', &state);
    const char *modulus = NextToken(nullptr, ':', &state);
    if (!capa || !exponent || !modulus) return false;
    // Longer digits would be cut to their low bytes: a different key.
    if (strlen(modulus) > size_t(2 * PEER_KEY_MAX)) return false;
    out->capa = HexWord(capa);
    out->exponent = int(HexWord(exponent));
    HexDecodeReversed(modulus, out->key, PEER_KEY_MAX, &out->keyLen);
    return out->keyLen > 0;
}
