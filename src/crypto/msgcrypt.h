// SPDX-License-Identifier: GPL-3.0-or-later
// The encrypted message body: a fresh session key (Blowfish under a 1024-bit
// RSA key, or RC2 under a 512-bit one) wrapped with the addressee's public key,
// both carried as hexadecimal text:
//   "<capability word, %X>:<wrapped session key, big-endian hex>:<cipher hex>"
#pragma once
#include <cstdint>

class Cfg;
struct Host;

// Capability bits, announced in the key exchange and written at the head of
// every encrypted body.
constexpr uint32_t CAP_RSA512 = 0x00000001;
constexpr uint32_t CAP_RSA1024 = 0x00000002;
constexpr uint32_t CAP_RC2_CRLF = 0x00000010;  // RC2, text keeps CR LF; accepted, never announced
constexpr uint32_t CAP_RC2 = 0x00001000;  // RC2, text with LF line ends
constexpr uint32_t CAP_BLOWFISH128 = 0x00020000;  // Blowfish, 128-bit session key, LF line ends
// What the own pairs announce.
constexpr uint32_t CAP_PAIR512 = CAP_RSA512 | CAP_RC2;  // 0x1001
constexpr uint32_t CAP_PAIR1024 = CAP_RSA1024 | CAP_BLOWFISH128;  // 0x20002

// Most text bytes that travel encrypted (a zero byte follows them).
constexpr int CRYPT_TEXT_MAX = 7679;
// The area the wrapped session key's digits are formed in (two digits per
// key byte and a zero byte): peer keys above 511 bytes cannot be used.
constexpr int CRYPT_KEYDIGITS_SIZE = 1024;
constexpr int CRYPT_PEERKEY_MAX = (CRYPT_KEYDIGITS_SIZE - 1) / 2;

// The capability bits of the own usable pairs, ORed.
uint32_t OwnCapability(const Cfg *cfg);

// Encrypts text for host with the best method both sides have. out holds
// MAX_UDPBUF bytes. False without a common method, for a peer key too long
// for the body (both silently), or after a failing platform step, which is
// shown as "%s 错误 = %x" with the step's name (owner: the asking window, opaque here).
bool EncryptBody(Cfg *cfg, const Host *host, const char *text, char *out, void *owner = nullptr);

// Decrypts the body in buf (MAX_UDPBUF bytes) in place. True with the plain
// text in buf (CR LF line ends for the LF forms) and the body's capability
// word in *capability. False when a field is missing (buf unchanged) or when
// the platform refuses (buf then holds "CryptImportKey Err(%X)" or
// "CryptDecrypt Err(%X)").
bool DecryptBody(Cfg *cfg, char *buf, uint32_t *capability);
