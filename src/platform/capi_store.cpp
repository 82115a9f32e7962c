// SPDX-License-Identifier: GPL-3.0-or-later
// The key store: one file per container (mode 0600) and the data-protection
// key, in $XDG_DATA_HOME/Varnelo/keys/ (mode 0700). Writes go through a
// temporary file and a rename, so a reader never sees half a key.
#include "platform/capi_internal.h"
#include "platform/fsys.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace capi {

namespace {

// Container file: magic, version, flags, two reserved bytes, then the
// PRIVATEKEYBLOB of the key-exchange pair when there is one.
constexpr char kMagic[4] = {'B', 'R', 'K', 'C'};
constexpr unsigned char kVersion = 1;
constexpr unsigned char kHasKey = 0x01, kExportable = 0x02;
// Four magic bytes, one version, one flags and two reserved, so the key blob starts at offset 8.
// ContainerBytes and ParseContainer must agree on it.
constexpr size_t kFileHeader = 8;
// ReadFile accepts a file of exactly 65536 bytes; one byte more fails with EIO.
constexpr size_t kMaxFile = 64 * 1024;
// FileName always appends ".container", so no container name can map onto this file.
constexpr const char *kProtectKeyFile = "protect.key";
constexpr size_t kProtectKeyBytes = 32;

// Container names may hold any byte; the file name keeps letters, digits,
// '.', '_' and '-' (no leading '.') and writes everything else as %XX.
std::string FileName(const std::string &container)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < container.size(); i++) {
        // Unsigned, because a byte of 0x80 or more in a signed char would give a negative index
        // into hex. "a/b" becomes "a%2Fb.container" and ".x" becomes "%2Ex.container". '%' is
        // escaped as well (%25), so two different names cannot give the same file name.
        const unsigned char c = static_cast<unsigned char>(container[i]);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '_' || c == '-' || (c == '.' && i > 0);
        if (plain) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out + ".container";
}

std::string ContainerPath(const std::string &folder, const std::string &container)
{
    return folder + "/" + FileName(container);
}

// write may accept only part of the data, so p and n move on by what it took. A result of 0 counts
// as failure, or the loop could spin without progress.
bool WriteAll(int fd, const unsigned char *p, size_t n)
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

// Reads a whole small file; false when it cannot be opened or is too large.
bool ReadFile(const std::string &path, Bytes &out, int &err)
{
    // O_NOFOLLOW makes the open fail when the last component is a symbolic link.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        return false;
    }
    out.clear();
    unsigned char buf[4096];
    bool ok = true;
    for (;;) {
        const ssize_t r = read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        // The limit is tested before the insert, so out cannot grow past kMaxFile. The test for r
        // < 0 comes first because the cast to size_t needs a non-negative value.
        if (r < 0 || out.size() + size_t(r) > kMaxFile) {
            ok = false;
            break;
        }
        if (r == 0) break;
        out.insert(out.end(), buf, buf + r);
    }
    // The buffer may have held key bytes. A plain memset just before the function ends could be
    // optimised away; OPENSSL_cleanse is not.
    OPENSSL_cleanse(buf, sizeof buf);
    close(fd);
    // Failures after the open are reported as EIO, so ENOENT can only mean that open found no
    // file. LoadProtectKey relies on this before it makes a new key.
    err = ok ? 0 : EIO;
    return ok;
}

// Writes a temporary file of mode 0600 beside path; returns its name or "".
std::string WriteTemp(const std::string &path, const Bytes &content)
{
    std::string tmp = path + ".XXXXXX";
    // mkostemp replaces the six X in place, hence the writable tmp.data(). The file is in the same
    // folder as path because rename and link cannot cross file systems.
    const int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return "";
    // fsync comes before the callers rename or link the file, so that a crash does not leave the
    // final name on data that was not yet written out.
    const bool ok = fchmod(fd, 0600) == 0 && WriteAll(fd, content.data(), content.size()) && fsync(fd) == 0;
    // close is the first operand so that it runs even when ok is false; its own error also counts
    // as a failed write.
    if (close(fd) != 0 || !ok) {
        unlink(tmp.c_str());
        return "";
    }
    return tmp;
}

// On failure the old file stays as it was and the temporary one is removed.
bool ReplaceFile(const std::string &path, const Bytes &content)
{
    const std::string tmp = WriteTemp(path, content);
    if (tmp.empty()) return false;
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

Bytes ContainerBytes(const StoredKey *key)
{
    Bytes out(kMagic, kMagic + 4);
    out.push_back(kVersion);
    // An exportable key gives 0x01 | 0x02 = 3, another key 1, and a null key 0 with the 8-byte
    // header as the whole file.
    out.push_back(key ? uint8_t(kHasKey | (key->exportable ? kExportable : 0)) : 0);
    out.push_back(0);
    out.push_back(0);
    if (key) out.insert(out.end(), key->privBlob.begin(), key->privBlob.end());
    return out;
}

bool ParseContainer(const Bytes &file, std::optional<StoredKey> &key)
{
    key.reset();
    // The size is tested first because the magic and version checks read the first five bytes.
    if (file.size() < kFileHeader || std::memcmp(file.data(), kMagic, 4) || file[4] != kVersion) return false;
    const unsigned char flags = file[5];
    // A container without a key pair is valid: the result is true and key stays empty, provided
    // that nothing follows the header. The next line refuses the opposite case, a key flag without
    // a blob.
    if (!(flags & kHasKey)) return file.size() == kFileHeader;
    if (file.size() == kFileHeader) return false;
    key.emplace();
    key->exportable = flags & kExportable;
    key->privBlob.assign(file.begin() + kFileHeader, file.end());
    return true;
}

}  // namespace

bool ValidName(const std::string &container)
{
    // The limit applies to the encoded name. The suffix takes 10 characters, which leaves 230
    // plain bytes, or 76 escaped ones at three characters each. The 7 characters that WriteTemp
    // adds bring the longest name to 247, within the usual 255 of Linux file systems.
    return !container.empty() && FileName(container).size() <= 240;
}

std::string KeyFolder(bool create)
{
    const std::string folder = AppDataDir() + "/keys";
    // The folder is not checked here; if it is missing, the caller's open or unlink reports
    // ENOENT.
    if (!create) return folder;
    // The chmod is for a folder that already existed, whose mode mkdir leaves alone.
    if (!MakePrivateDirs(folder) || chmod(folder.c_str(), 0700) != 0) return "";
    return folder;
}

StoreResult CreateContainer(const std::string &name)
{
    if (!ValidName(name)) return StoreResult::Failed;
    const std::string folder = KeyFolder(true);
    if (folder.empty()) return StoreResult::Failed;
    const std::string path = ContainerPath(folder, name);
    // O_EXCL makes the test for an existing container and its creation one step, so of two callers
    // with the same name only one gets Ok.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno == EEXIST ? StoreResult::Exists : StoreResult::Failed;
    const Bytes empty = ContainerBytes(nullptr);
    // The umask can remove bits from the mode given to open; fchmod sets exactly 0600.
    const bool ok = fchmod(fd, 0600) == 0 && WriteAll(fd, empty.data(), empty.size());
    if (close(fd) != 0 || !ok) {
        // Without this the name would stay taken, and a second attempt would return Exists.
        unlink(path.c_str());
        return StoreResult::Failed;
    }
    return StoreResult::Ok;
}

StoreResult DeleteContainer(const std::string &name)
{
    // CreateContainer and SaveContainer refuse such a name, so it is reported as absent rather
    // than as an error.
    if (!ValidName(name)) return StoreResult::Missing;
    const std::string path = ContainerPath(KeyFolder(false), name);
    if (unlink(path.c_str()) == 0) return StoreResult::Ok;
    return errno == ENOENT ? StoreResult::Missing : StoreResult::Failed;
}

StoreResult LoadContainer(const std::string &name, std::optional<StoredKey> &key)
{
    key.reset();
    if (!ValidName(name)) return StoreResult::Missing;
    Bytes file;
    int err;
    if (!ReadFile(ContainerPath(KeyFolder(false), name), file, err))
        return err == ENOENT ? StoreResult::Missing : StoreResult::Failed;
    const bool ok = ParseContainer(file, key);
    // The raw bytes include the private key. The parsed copy in key is the caller's to wipe.
    Wipe(file);
    return ok ? StoreResult::Ok : StoreResult::Failed;
}

// This also creates the container when it does not exist yet, since rename does not need a file to
// replace.
bool SaveContainer(const std::string &name, const StoredKey &key)
{
    if (!ValidName(name)) return false;
    const std::string folder = KeyFolder(true);
    if (folder.empty()) return false;
    Bytes content = ContainerBytes(&key);
    const bool ok = ReplaceFile(ContainerPath(folder, name), content);
    Wipe(content);
    return ok;
}

bool LoadProtectKey(unsigned char key[32], bool create)
{
    const std::string folder = KeyFolder(create);
    if (folder.empty()) return false;
    const std::string path = folder + "/" + kProtectKeyFile;
    Bytes file;
    int err;
    if (!ReadFile(path, file, err)) {
        if (err != ENOENT || !create) return false;
        // First use: publish a fresh key without replacing one that another
        // instance may have made meanwhile.
        Bytes fresh(kProtectKeyBytes);
        if (RAND_bytes_ex(LibCtx(), fresh.data(), fresh.size(), 0) != 1) return false;
        const std::string tmp = WriteTemp(path, fresh);
        Wipe(fresh);
        if (tmp.empty()) return false;
        // link fails with EEXIST where rename would overwrite. In that case the other instance's
        // key stands and the fresh one is dropped.
        const bool linked = link(tmp.c_str(), path.c_str()) == 0 || errno == EEXIST;
        unlink(tmp.c_str());
        // The key is read back from the final path instead of using the fresh bytes, so both
        // instances end up with the same one.
        if (!linked || !ReadFile(path, file, err)) return false;
    }
    // A file of another length is refused and left in place, and the caller's key buffer is not
    // touched.
    const bool ok = file.size() == kProtectKeyBytes;
    if (ok) std::memcpy(key, file.data(), kProtectKeyBytes);
    Wipe(file);
    return ok;
}

}  // namespace capi
