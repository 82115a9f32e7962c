// SPDX-License-Identifier: GPL-3.0-or-later
// RSA key management: the own 512-bit (RC2) and 1024-bit (Blowfish) key
// pairs in their containers, their self-tests, the 1024-bit private key kept
// in the settings in protected form, and the public-key exchange with peers.
// Everything runs on the main thread; the key material lives in Cfg.
#pragma once
#include <cstdint>
#include <functional>

#include "crypto/msgcrypt.h"  // CAP_*
#include "protocol/keyblob.h"

class Cfg;
class MsgMng;
struct Packet;
struct PubKey;

// Flags of SetupCryptKeys and SetupRSAKey.
constexpr int KEY_RECREATE = 1;  // delete and remake the containers of failed pairs
constexpr int KEY_REPORT = 2;  // show each failing platform call

// The seed the stored private key is encrypted under: a fixed check text
// followed by random bytes, which are the Blowfish key of the blob.
constexpr int KEY_SEED_CHECK_LEN = 6;
constexpr int KEY_SEED_RANDOM_LEN = 16;
constexpr int KEY_SEED_LEN = KEY_SEED_CHECK_LEN + KEY_SEED_RANDOM_LEN;
extern const unsigned char KEY_SEED_CHECK[KEY_SEED_CHECK_LEN];

// The stored forms of PrivBlob (PrivEncryptType).
enum : int {
    PRIV_BY_PASSWORD = 1,  // seed encrypted under a typed password
    PRIV_BY_PROTECT = 2,  // seed under the per-user data protection
    PRIV_PLAIN = 3,  // the blob itself; read when found, never written
};

// Modulus bytes a peer's answer may carry.
constexpr int PEER_KEY_MAX = 1024;

// "tavok.rsa<bits>.<user>" into out (size bytes).
void MakeKeyContainerName(char *out, int size, int bits, const char *userName);

// The interactive and process-level steps. Empty members take the program's
// own behaviour: no password (as if cancelled; the UI sets its prompt), a
// blocking sleep, and the end of the process.
struct KeyMngHooks {
    // Fills password (50 bytes, at most 49 characters); false on cancel.
    std::function<bool(void *owner, char *password)> askPassword;
    std::function<void(int ms)> sleep;
    // Runs before the process ends on a cancelled password (the tray icon goes).
    std::function<void()> beforeExit;
    // Ends the process; when it returns (tests), the start-up stops at once.
    std::function<void(int code)> exitProcess;
};

// A view of one instance's key material in cfg; hold it only for a call.
class KeyMng {
public:
    // userName: the own login name (the containers are named after it);
    // owner: the UI's window that owns the reports and the password prompt;
    // opaque here.
    KeyMng(Cfg *cfg, const char *userName, void *owner, KeyMngHooks hooks = {});

    // At start-up: up to four attempts, then the offer to make new keys.
    // True when at least one own public key is usable.
    bool InitCrypt();
    bool SetupCryptKeys(int flags);
    void SetupRSAKey(int bits, int flags);

    // At shut-down: the private keys (1024 first, then 512), then the containers.
    static void DestroyCryptKeys(Cfg *cfg);

private:
    struct Pair;
    Pair PairOf(int bits);
    bool AttemptFailed() const;
    void ReleaseContainers();
    void ReleasePair(int bits);
    void DeleteContainers(int bits, int flags);
    bool AcquireContainer(int bits);
    bool UseStoredKey(int flags, bool *reseal);
    bool ImportStoredKey(int flags, bool *cancelled);
    bool ObtainPrivateKey(int bits, int flags);
    bool ExportPublicKey(int bits, int flags);
    bool TestPair1024(int flags);
    bool TestPair512(int flags);
    void Report(int flags, const char *label);

    // The stored private key.
    void StorePrivateKey(const unsigned char *blob, int len);
    bool SealSeed(const unsigned char *seed);
    bool ReadPrivateKey(unsigned char *blob, int *len, bool *cancelled);
    bool OpenSeed(unsigned char *seed, bool *cancelled);
    bool AskPassword(char *password);

    Cfg *cfg;
    const char *userName;
    void *owner;
    KeyMngHooks hooks;
    bool ending = false;  // the process is ending (an exit hook returned)
};

// CMD_GET_PUBKEY: answers with the own key the asker can use, or not at all.
void AnswerGetPubKey(Cfg *cfg, MsgMng *msgMng, const Packet *packet);

// A peer's key as CMD_ANSWER_PUBKEY carries it.
struct PeerKeyAnswer {
    uint32_t capa;
    int exponent;
    int keyLen;
    unsigned char key[PEER_KEY_MAX];  // least significant byte first
};
// Reads a CMD_ANSWER_PUBKEY body ("%X:%X-" then the modulus, most significant
// digit first). False when the own side has no usable key, a field is
// missing, or the modulus is empty or longer than PEER_KEY_MAX bytes.
bool ReadAnswerPubKey(const Cfg *cfg, const char *body, PeerKeyAnswer *out);
