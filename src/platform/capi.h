// SPDX-License-Identifier: GPL-3.0-or-later
// The platform's cryptographic service as the program calls it: key containers
// of the base and enhanced RSA providers, RSA key exchange, RC2 session keys,
// random bytes and the per-user data protection, with the Windows blob formats
// and byte orders. Every call returns true on success; on failure it returns
// false and leaves a Windows-style code in CapiGetLastError() and in errno (so
// ShowSystemError shows it as "%x").
//
// Key containers live as files of mode 0600 in $XDG_DATA_HOME/Varnelo/keys/
// (folder 0700); the machine and the user key set are the same store.
#pragma once
#include <cstdint>

// Handles are opaque; 0 (null) means none. A released or destroyed handle is
// refused with an error, never dereferenced.
typedef struct CapiProvHandle *HCRYPTPROV;
typedef struct CapiKeyHandle *HCRYPTKEY;
typedef uintptr_t HCRYPTHASH;  // hashes are not offered; always pass 0

struct DATA_BLOB {
    uint32_t cbData;
    unsigned char *pbData;
};

// Little-endian words of the blob formats.
inline uint32_t Le32(const unsigned char *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void PutLe32(unsigned char *p, uint32_t v)
{
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

constexpr const char *MS_DEF_PROV = "Microsoft Base Cryptographic Provider v1.0";
constexpr const char *MS_ENHANCED_PROV = "Microsoft Enhanced Cryptographic Provider v1.0";
constexpr uint32_t PROV_RSA_FULL = 1;

// CryptAcquireContext flags.
constexpr uint32_t CRYPT_VERIFYCONTEXT = 0xF0000000;
constexpr uint32_t CRYPT_NEWKEYSET = 0x00000008;
constexpr uint32_t CRYPT_DELETEKEYSET = 0x00000010;
constexpr uint32_t CRYPT_MACHINE_KEYSET = 0x00000020;
constexpr uint32_t CRYPT_SILENT = 0x00000040;

// Key specs and algorithms.
constexpr uint32_t AT_KEYEXCHANGE = 1;
constexpr uint32_t AT_SIGNATURE = 2;
constexpr uint32_t CALG_RSA_KEYX = 0xA400;
constexpr uint32_t CALG_RC2 = 0x6602;

// CryptGenKey / CryptImportKey flags; the key length in bits may sit in the
// upper 16 bits of the CryptGenKey flags (0 = the provider's default).
constexpr uint32_t CRYPT_EXPORTABLE = 0x00000001;
constexpr uint32_t CRYPT_USER_PROTECTED = 0x00000002;
constexpr uint32_t CRYPT_NO_SALT = 0x00000010;

// Blob types and the blob version.
constexpr uint32_t SIMPLEBLOB = 0x1;
constexpr uint32_t PUBLICKEYBLOB = 0x6;
constexpr uint32_t PRIVATEKEYBLOB = 0x7;
constexpr uint32_t CUR_BLOB_VERSION = 2;

// CryptProtectData flags.
constexpr uint32_t CRYPTPROTECT_UI_FORBIDDEN = 0x1;
constexpr uint32_t CRYPTPROTECT_LOCAL_MACHINE = 0x4;

// Error codes left by failing calls.
constexpr uint32_t ERROR_INVALID_HANDLE = 6;
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t ERROR_MORE_DATA = 234;
constexpr uint32_t NTE_BAD_UID = 0x80090001;
constexpr uint32_t NTE_BAD_HASH = 0x80090002;
constexpr uint32_t NTE_BAD_KEY = 0x80090003;
constexpr uint32_t NTE_BAD_LEN = 0x80090004;
constexpr uint32_t NTE_BAD_DATA = 0x80090005;
constexpr uint32_t NTE_BAD_ALGID = 0x80090008;
constexpr uint32_t NTE_BAD_FLAGS = 0x80090009;
constexpr uint32_t NTE_BAD_TYPE = 0x8009000A;
constexpr uint32_t NTE_BAD_KEY_STATE = 0x8009000B;
constexpr uint32_t NTE_NO_KEY = 0x8009000D;
constexpr uint32_t NTE_NO_MEMORY = 0x8009000E;
constexpr uint32_t NTE_EXISTS = 0x8009000F;
constexpr uint32_t NTE_BAD_KEYSET = 0x80090016;
constexpr uint32_t NTE_PROV_TYPE_NOT_DEF = 0x80090017;
constexpr uint32_t NTE_KEYSET_NOT_DEF = 0x80090019;
constexpr uint32_t NTE_BAD_KEYSET_PARAM = 0x8009001F;
constexpr uint32_t NTE_FAIL = 0x80090020;

// The code of the calling thread's last failure.
uint32_t CapiGetLastError();

// Opens (flags 0 or CRYPT_MACHINE_KEYSET), creates (CRYPT_NEWKEYSET; fails
// with NTE_EXISTS when present) or deletes (CRYPT_DELETEKEYSET; *prov becomes
// 0) the named container of the provider (null = base). A missing container
// fails with NTE_BAD_KEYSET. CRYPT_VERIFYCONTEXT gives a context without a
// container whose keys live only in memory. A null container name means the
// login name.
bool CryptAcquireContext(HCRYPTPROV *prov, const char *container, const char *provider, uint32_t provType,
                         uint32_t flags);
bool CryptReleaseContext(HCRYPTPROV prov, uint32_t flags);

// The container's key-exchange pair (NTE_NO_KEY when it has none).
bool CryptGetUserKey(HCRYPTPROV prov, uint32_t keySpec, HCRYPTKEY *key);
// CALG_RSA_KEYX / AT_KEYEXCHANGE: a new key-exchange pair, stored in the
// container (512 bits in the base provider, 1024 in the enhanced one,
// exponent 65537). CALG_RC2: a session key (base provider: 40 bits with 11
// zero salt bytes; enhanced: 128 bits; effective key length 40).
bool CryptGenKey(HCRYPTPROV prov, uint32_t algId, uint32_t flags, HCRYPTKEY *key);
bool CryptDestroyKey(HCRYPTKEY key);

// PUBLICKEYBLOB and PRIVATEKEYBLOB (a private blob becomes the container's
// key-exchange pair), and SIMPLEBLOB unwrapped with pubKey (a private pair;
// 0 = the container's pair).
bool CryptImportKey(HCRYPTPROV prov, const unsigned char *data, uint32_t len, HCRYPTKEY pubKey,
                    uint32_t flags, HCRYPTKEY *key);
// data null: *len receives the size. A buffer below the size fails with
// ERROR_MORE_DATA and the size in *len. SIMPLEBLOB wraps the session key for
// expKey; PRIVATEKEYBLOB needs an exportable pair.
bool CryptExportKey(HCRYPTKEY key, HCRYPTKEY expKey, uint32_t blobType, uint32_t flags, unsigned char *data,
                    uint32_t *len);

// RSA: PKCS #1 v1.5 type 2 of at most k - 11 bytes, result k bytes least
// significant first; decryption takes exactly k bytes in that order. RC2: CBC
// with an all-zero IV that chains across calls until the final one, PKCS #5
// padding on the final block. data null on encryption: *len receives the
// output size.
bool CryptEncrypt(HCRYPTKEY key, HCRYPTHASH hash, bool final, uint32_t flags, unsigned char *data,
                  uint32_t *len, uint32_t bufLen);
bool CryptDecrypt(HCRYPTKEY key, HCRYPTHASH hash, bool final, uint32_t flags, unsigned char *data,
                  uint32_t *len);

bool CryptGenRandom(HCRYPTPROV prov, uint32_t len, unsigned char *buf);

// Data protection for the current user: AES-256-GCM under a random per-user
// key kept in the key folder. The output (free it with CapiFree) is a version
// byte, the nonce, the cipher text and the tag; entropy, when given, must be
// the same on both sides. The description is not kept: *description, when
// asked for, becomes null.
bool CryptProtectData(const DATA_BLOB *in, const char *description, const DATA_BLOB *entropy, void *reserved,
                      void *prompt, uint32_t flags, DATA_BLOB *out);
bool CryptUnprotectData(const DATA_BLOB *in, char **description, const DATA_BLOB *entropy, void *reserved,
                        void *prompt, uint32_t flags, DATA_BLOB *out);
// Frees what the data-protection calls return (the LocalFree of those calls).
void CapiFree(void *p);

// Fuzzing: every RSA pair CryptGenKey makes is a copy of the first one of
// its size, since making one costs more than a whole fuzz input.
void CapiReuseRsaPairsForTest(bool on);
