// SPDX-License-Identifier: GPL-3.0-or-later
// The known-keys file, one line per peer after a header line:
//   <key fingerprint> <first seen> <v|-> <changed key or -> <user hex> <host hex>
// Names travel as hex of their code-page bytes, so no byte of theirs can
// break a line. A line that does not read exactly so makes the whole file
// corrupt: it is moved aside, never half believed.
#include "platform/knownkeys.h"

#include <openssl/sha.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sstream>
#include <vector>

#include "platform/fsys.h"

namespace {

constexpr char kHeader[] = "bremo-known-keys 1";
constexpr char kDigits[] = "0123456789abcdef";
// ReadWhole refuses a file above this size, 4 MiB, instead of reading on without bound; Load then
// reports Unreadable and blocks saving.
constexpr size_t kMaxFile = 4u << 20;

std::string Hex(const unsigned char *p, size_t n)
{
    std::string out;
    out.reserve(2 * n);
    for (size_t i = 0; i < n; i++) {
        out += kDigits[p[i] >> 4];
        out += kDigits[p[i] & 15];
    }
    return out;
}

int Nibble(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A name: lower-case hex of 1 to max bytes, none of them zero.
bool Unhex(const std::string &text, std::string *out, size_t max)
{
    if (text.empty() || text.size() % 2 || text.size() / 2 > max) return false;
    out->clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = Nibble(text[i]), lo = Nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        *out += char(hi << 4 | lo);
    }
    return out->find('\0') == std::string::npos;
}

// A digest may hold zero bytes, so it is decoded apart from the names.
bool ReadFingerprint(const std::string &text, Fingerprint *fp)
{
    if (text.size() != 2 * FINGERPRINT_LEN) return false;
    for (size_t i = 0; i < size_t(FINGERPRINT_LEN); i++) {
        const int hi = Nibble(text[2 * i]), lo = Nibble(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        (*fp)[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return true;
}

bool ReadSeconds(const std::string &text, int64_t *out)
{
    // Eighteen digits stay below 10^18, well inside int64_t, so the sum below cannot overflow.
    if (text.empty() || text.size() > 18) return false;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    *out = v;
    return true;
}

// On failure *err is the errno of open, or EIO when reading fails or the file is too large. Load
// needs the difference: only ENOENT means there is no file yet.
bool ReadWhole(const std::string &path, std::string *out, int *err)
{
    // A symbolic link as the last part of the path fails here with ELOOP, so Load reports
    // Unreadable.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *err = errno;
        return false;
    }
    out->clear();
    char buf[4096];
    bool ok = true;
    for (;;) {
        const ssize_t r = read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || out->size() + size_t(r) > kMaxFile) {
            ok = false;
            break;
        }
        if (r == 0) break;
        out->append(buf, size_t(r));
    }
    close(fd);
    *err = ok ? 0 : EIO;
    return ok;
}

bool WriteAll(int fd, const char *p, size_t n)
{
    while (n) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

std::string DirOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    // "a/b" gives "a" and a bare name gives "."; for "/b" the slash is at 0 and one character is
    // kept, so the root stays "/".
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash ? slash : 1);
}

// A temporary of mode 0600 beside path, synced, renamed over it, and the
// folder synced: a crash leaves the old file or the new one, never a mix.
bool ReplacePrivateFile(const std::string &path, const std::string &content)
{
    std::string tmp = path + ".tmp-XXXXXX";
    const int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = fchmod(fd, 0600) == 0 && WriteAll(fd, content.data(), content.size()) && fsync(fd) == 0;
    // close runs first so that the descriptor is released either way, and rename only when
    // everything before it worked; otherwise the old file stays and the temporary goes.
    if (close(fd) != 0 || !ok || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    const int dirfd = open(DirOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd >= 0) {
        fsync(dirfd);
        close(dirfd);
    }
    return true;
}

std::vector<std::string> Fields(const std::string &line)
{
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string f; in >> f;) out.push_back(f);
    return out;
}

}  // namespace

Fingerprint ModulusFingerprint(const unsigned char *lsbFirst, int len)
{
    while (len > 0 && lsbFirst[len - 1] == 0) len--;  // leading zeros of the big-endian form
    unsigned char be[1024];
    const int n = len < int(sizeof be) ? len : int(sizeof be);
    // Reverses the byte order: 03 02 01 00 with len 4 loses its last byte above, and 01 02 03 is
    // hashed.
    for (int i = 0; i < n; i++) be[i] = lsbFirst[len - 1 - i];
    Fingerprint fp{};
    SHA256(be, size_t(n), fp.data());
    return fp;
}

void FingerprintText(const Fingerprint &fp, char *out)
{
    char *p = out;
    for (int i = 0; i < FINGERPRINT_LEN; i++) {
        // A blank goes before bytes 2, 4 and so on up to 30: 64 digits, 15 blanks and the zero
        // byte fill the 80 bytes exactly.
        if (i && i % 2 == 0) *p++ = ' ';
        *p++ = kDigits[fp[size_t(i)] >> 4];
        *p++ = kDigits[fp[size_t(i)] & 15];
    }
    *p = 0;
}

KnownKeys::KnownKeys(std::string path) : path(std::move(path)) {}

std::string KnownKeys::DefaultPath() { return AppDataDir() + "/keys/known-peers"; }

bool KnownKeys::MakeIdent(const char *user, const char *host, Ident *out)
{
    const size_t u = strlen(user), h = strlen(host);
    // These limits leave at least one zero byte after each name, so Save can read both back as C
    // strings.
    if (u > size_t(KNOWN_NAME_MAX) || h > size_t(KNOWN_NAME_MAX)) return false;
    // The map compares all 128 bytes, so the unused ones must be zero for equal names to give
    // equal keys.
    out->fill(0);
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
    for (size_t i = 0; i < u; i++) (*out)[i] = fold(user[i]);
    // The host starts at 64: "Bob" and "PC" put "bob" at 0 to 2 and "pc" at 64 and 65.
    for (size_t i = 0; i < h; i++) (*out)[KNOWN_NAME_MAX + 1 + i] = fold(host[i]);
    return true;
}

bool KnownKeys::Parse(const std::string &text)
{
    records.clear();
    const std::string head = std::string(kHeader) + "\n";
    // An empty text already fails the header comparison, so back() is never called on it. The
    // final newline makes every find in the loop succeed.
    if (text.compare(0, head.size(), head) != 0 || text.back() != '\n') return false;
    size_t at = head.size();
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const std::vector<std::string> f = Fields(text.substr(at, end - at));
        at = end + 1;
        KnownKey rec;
        std::string user, host;
        Ident id;
        if (f.size() != 6 || !ReadFingerprint(f[0], &rec.key) || !ReadSeconds(f[1], &rec.firstSeen))
            return false;
        if (f[2] != "v" && f[2] != "-") return false;
        rec.verified = f[2] == "v";
        rec.changed = f[3] != "-";
        // Check notes only a key that differs from the stored one, so a line where both are equal
        // is refused.
        if (rec.changed && (!ReadFingerprint(f[3], &rec.seen) || rec.seen == rec.key)) return false;
        if (!Unhex(f[4], &user, KNOWN_NAME_MAX) || !Unhex(f[5], &host, KNOWN_NAME_MAX)) return false;
        // emplace reports an identity already present. Names are folded first, so two lines for
        // "Bob" and "bob" on one host count as duplicates.
        if (!MakeIdent(user.c_str(), host.c_str(), &id) || !records.emplace(id, rec).second) return false;
    }
    return true;
}

KnownKeys::LoadResult KnownKeys::Load()
{
    aside.clear();
    saveBlocked = false;
    records.clear();
    std::string text;
    int err = 0;
    if (!ReadWhole(path, &text, &err)) {
        if (err == ENOENT) return LoadResult::Ok;
        // The file may still hold good records, and saving the empty map would replace them.
        saveBlocked = true;
        return LoadResult::Unreadable;
    }
    if (Parse(text)) return LoadResult::Ok;
    // Parse may have stored some lines before it met the bad one.
    records.clear();
    const std::string to = path + ".corrupt-" + std::to_string(int64_t(time(nullptr)));
    if (rename(path.c_str(), to.c_str()) != 0) {
        saveBlocked = true;
        return LoadResult::Unreadable;
    }
    // The old name is free now and saveBlocked stays false, so the next Save writes a new file
    // there.
    aside = to;
    return LoadResult::Corrupt;
}

bool KnownKeys::Save() const
{
    if (saveBlocked) return false;
    const std::string dir = DirOf(path);
    if (!MakePrivateDirs(dir)) return false;
    std::string text = std::string(kHeader) + "\n";
    for (const auto &[id, rec] : records) {
        const char *user = id.data(), *host = id.data() + KNOWN_NAME_MAX + 1;
        char seconds[24];
        snprintf(seconds, sizeof seconds, "%" PRId64, rec.firstSeen);
        text += Hex(rec.key.data(), rec.key.size()) + ' ' + seconds + ' ' + (rec.verified ? "v" : "-") + ' ' +
            (rec.changed ? Hex(rec.seen.data(), rec.seen.size()) : std::string("-")) + ' ' +
            Hex(reinterpret_cast<const unsigned char *>(user), strlen(user)) + ' ' +
            Hex(reinterpret_cast<const unsigned char *>(host), strlen(host)) + '\n';
    }
    return ReplacePrivateFile(path, text);
}

// The pointer leads into the map: Accept changes the record it points to in place, and Load, which
// clears the map, ends its validity.
const KnownKey *KnownKeys::Find(const char *user, const char *host) const
{
    Ident id;
    if (!MakeIdent(user, host, &id)) return nullptr;
    auto it = records.find(id);
    return it == records.end() ? nullptr : &it->second;
}

KeyVerdict KnownKeys::Check(const char *user, const char *host, const Fingerprint &fp, int64_t now,
                            bool *newChange)
{
    if (newChange) *newChange = false;
    Ident id;
    // A name too long to keep is never trusted silently: it reads as changed.
    if (!MakeIdent(user, host, &id)) return KeyVerdict::Changed;
    auto it = records.find(id);
    if (it == records.end()) {
        KnownKey rec;
        rec.key = fp;
        rec.firstSeen = now;
        records.emplace(id, rec);
        Save();
        return KeyVerdict::FirstUse;
    }
    KnownKey &rec = it->second;
    // A match leaves an earlier changed mark and its seen key as they are; Accept resets them.
    if (rec.key == fp) return KeyVerdict::Same;
    // The same foreign key again neither sets newChange nor rewrites the file; a third key
    // replaces the one in seen and counts as new.
    if (!rec.changed || rec.seen != fp) {
        rec.changed = true;
        rec.seen = fp;
        if (newChange) *newChange = true;
        Save();
    }
    return KeyVerdict::Changed;
}

bool KnownKeys::Accept(const char *user, const char *host, const Fingerprint &fp, int64_t now)
{
    Ident id;
    if (!MakeIdent(user, host, &id)) return false;
    KnownKey &rec = records[id];
    // Clears verified, changed and seen too, since an earlier comparison says nothing about the
    // new key.
    rec = KnownKey{};
    rec.key = fp;
    rec.firstSeen = now;
    return Save();
}

bool KnownKeys::SetVerified(const char *user, const char *host)
{
    Ident id;
    if (!MakeIdent(user, host, &id)) return false;
    auto it = records.find(id);
    // While a changed key waits, the stored one cannot be marked verified; Accept has to settle it
    // first.
    if (it == records.end() || it->second.changed) return false;
    it->second.verified = true;
    return Save();
}
