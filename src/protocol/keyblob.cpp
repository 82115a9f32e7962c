// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/keyblob.h"

#include <cstring>

#include "platform/capi.h"
#include "protocol/hostlist.h"

bool MakePublicKeyBlob(const PubKey *pubKey, unsigned char *buf, int capacity, int *len)
{
    if (!pubKey || !pubKey->IsSet() || pubKey->KeyLen() <= 0) return false;
    const int n = pubKey->KeyLen();
    // Checked before the first write, so a refused call leaves buf and len untouched.
    if (capacity < n + PUBLICKEYBLOB_HEADER) return false;
    buf[0] = uint8_t(PUBLICKEYBLOB);
    buf[1] = uint8_t(CUR_BLOB_VERSION);
    buf[2] = buf[3] = 0;
    PutLe32(buf + 4, CALG_RSA_KEYX);
    memcpy(buf + 8, "RSA1", 4);
    // The length field counts bits: a 128-byte modulus gives 1024.
    PutLe32(buf + 12, uint32_t(n) * 8);
    PutLe32(buf + 16, uint32_t(pubKey->Exponent()));
    // The bytes are copied without reversal, so Key() must already hold the modulus in the blob's
    // little-endian order.
    memcpy(buf + PUBLICKEYBLOB_HEADER, pubKey->Key(), size_t(n));
    if (len) *len = n + PUBLICKEYBLOB_HEADER;
    return true;
}

uint32_t HexWord(const char *text)
{
    const char *p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    uint64_t value = 0;
    for (;; p++) {
        int digit;
        if (*p >= '0' && *p <= '9')
            digit = *p - '0';
        else if (*p >= 'a' && *p <= 'f')
            digit = *p - 'a' + 10;
        else if (*p >= 'A' && *p <= 'F')
            digit = *p - 'A' + 10;
        else
            break;
        value = value << 4 | uint64_t(digit);
        // Testing after each digit keeps value within 32 bits before the next shift, so the 64-bit
        // variable cannot overflow however long the text is. Text without digits gives 0.
        if (value > 0xFFFFFFFFu) return 0xFFFFFFFFu;
    }
    return uint32_t(value);
}
