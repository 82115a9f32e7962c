// SPDX-License-Identifier: GPL-3.0-or-later
// Peers' public keys as first seen (trust on first use). One record per peer
// identity, user and host name with ASCII letters folded as the host list
// compares them: the SHA-256 fingerprint of the key, when it was first seen,
// whether the user compared it with the peer, and a different key seen since
// that the user has not accepted. The records live in a file of their own
// under the keys folder (0600), rewritten through a temporary and a rename.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <string>

constexpr int FINGERPRINT_LEN = 32;
// 16 groups of four hex digits, a blank between groups, and a zero byte.
constexpr int FINGERPRINT_TEXT_SIZE = 80;
// Longest user or host name a record keeps (the wire allows 49 bytes).
constexpr int KNOWN_NAME_MAX = 63;

using Fingerprint = std::array<unsigned char, FINGERPRINT_LEN>;

// SHA-256 over the modulus as big-endian bytes without leading zero bytes;
// lsbFirst holds it least significant byte first, as a PubKey does.
Fingerprint ModulusFingerprint(const unsigned char *lsbFirst, int len);
// "ab12 cd34 ..." into out (FINGERPRINT_TEXT_SIZE bytes).
void FingerprintText(const Fingerprint &fp, char *out);

enum class KeyVerdict {
    FirstUse,  // nothing was known: the key is now stored
    Same,  // the stored key
    Changed,  // another key than the stored one, which stays
};

struct KnownKey {
    Fingerprint key{};
    int64_t firstSeen = 0;  // seconds since 1970
    bool verified = false;
    bool changed = false;  // `seen` differs from `key` and was not accepted
    Fingerprint seen{};
};

class KnownKeys {
public:
    enum class LoadResult {
        Ok,  // read, or no file yet
        Corrupt,  // unreadable content, moved aside (AsidePath)
        Unreadable,  // could not be read or moved: nothing is saved over it
    };

    explicit KnownKeys(std::string path);
    // The file under the keys folder.
    static std::string DefaultPath();

    LoadResult Load();
    // Where a corrupt file was moved by Load; empty otherwise.
    const std::string &AsidePath() const { return aside; }

    // The verdict on a key just received from user@host. First use stores it;
    // a changed key is remembered beside the stored one. *newChange (when
    // given) tells whether this changed key was not already remembered.
    KeyVerdict Check(const char *user, const char *host, const Fingerprint &fp, int64_t now,
                     bool *newChange = nullptr);
    // The user took the new key: it replaces the stored one, unverified.
    bool Accept(const char *user, const char *host, const Fingerprint &fp, int64_t now);
    // The user compared the stored key with the peer's.
    bool SetVerified(const char *user, const char *host);
    // Null when nothing is known about user@host.
    const KnownKey *Find(const char *user, const char *host) const;
    int Count() const { return int(records.size()); }

    // Writes every record; false when the file could not be replaced or
    // Load found one it must not overwrite.
    bool Save() const;

private:
    // user, a zero byte, host, zero-filled: a key found without allocating.
    using Ident = std::array<char, 2 * (KNOWN_NAME_MAX + 1)>;
    static bool MakeIdent(const char *user, const char *host, Ident *out);
    bool Parse(const std::string &text);

    std::string path;
    std::string aside;
    bool saveBlocked = false;
    std::map<Ident, KnownKey> records;
};
