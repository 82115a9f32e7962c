// SPDX-License-Identifier: GPL-3.0-or-later
// Blowfish block cipher (64-bit blocks, 16 rounds) with the program's own
// chaining and padding options around the block function.
#pragma once
#include <cstdint>

// Flags of Encrypt and Decrypt.
enum : int {
    BF_CBC = 0x02,  // chain the blocks; without it each block stands alone (ECB)
    BF_PKCS5 = 0x20,  // add 1 to 8 padding bytes on encryption, check and strip them on decryption
};

class Blowfish {
public:
    // Allocates the tables; builds the key schedule when key is given.
    explicit Blowfish(const void *key = nullptr, int keyLen = 0);
    ~Blowfish();
    Blowfish(const Blowfish &) = delete;
    Blowfish &operator=(const Blowfish &) = delete;

    // Key bytes are used cyclically; a null key or a length below 1 leaves
    // the standard initial tables unkeyed.
    void Init(const void *key, int keyLen);

    // Encrypts len bytes of in into out (which may be in) and returns the
    // padded length. out must have room for it: (len + 8) & ~7 with BF_PKCS5,
    // else len rounded up to 8 (zero bytes added). The IV's bytes are ivLeft
    // least significant first, then ivRight.
    int Encrypt(const void *in, void *out, int len, int flags = BF_CBC | BF_PKCS5, uint32_t ivLeft = 0,
                uint32_t ivRight = 0);
    // Decrypts len bytes rounded up to 8 (missing tail bytes count as zero)
    // into out and returns the plain length; with BF_PKCS5 0 when the padding
    // is invalid, else the first padding byte is set to zero.
    int Decrypt(const void *in, void *out, int len, int flags = BF_CBC | BF_PKCS5, uint32_t ivLeft = 0,
                uint32_t ivRight = 0);

    // The block function on one block as two big-endian halves.
    void EncipherBlock(uint32_t &left, uint32_t &right) const;
    void DecipherBlock(uint32_t &left, uint32_t &right) const;

private:
    static uint32_t F(const uint32_t *s, uint32_t x);

    uint32_t *tables_;  // the P-array (18 words) followed by the four S-boxes (4 x 256 words)
    uint32_t *p_;
    uint32_t *s_;
};
