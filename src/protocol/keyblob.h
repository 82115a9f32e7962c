// SPDX-License-Identifier: GPL-3.0-or-later
// A peer's public key as a key blob, and the hexadecimal words of the key
// exchange: shared by key management and message encryption.
#pragma once
#include <cstdint>

struct PubKey;

constexpr int PUBLICKEYBLOB_HEADER = 20;

// PUBLICKEYBLOB of pubKey into buf; false for an empty key and when capacity
// is below the modulus length plus 20.
bool MakePublicKeyBlob(const PubKey *pubKey, unsigned char *buf, int capacity, int *len);
// A hexadecimal word as the peers write it (blanks and "0x" allowed; reading
// stops at the first other character); values beyond 32 bits give 0xFFFFFFFF.
uint32_t HexWord(const char *text);
