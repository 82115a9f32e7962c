// SPDX-License-Identifier: GPL-3.0-or-later
// Registry-shaped store over a QSettings INI file; see regstore.h.
//
// The whole tree is cached in memory. Each change is applied to the cache at
// once and recorded in a journal; the end of the outermost batch takes an
// exclusive flock on a lock file beside the INI, reads the file afresh,
// replays the journal onto it and writes the result to a temporary file that
// is renamed over the INI. QSettings only ever sees file names used once, so
// its in-process cache of parsed files can never hand back stale contents.
#include "platform/regstore.h"

#include "platform/fsys.h"

#include <QSettings>
#include <QStringList>
#include <QVariant>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/codepage.h"

namespace {

// Keeps keys and values in a RegNode tree; the key and value calls run inside a batch, opened by
// AutoBatch or by the caller. The outermost RegBeginBatch lets Refresh reload the tree if the
// file's stamp moved; lookups and Record then work on that one tree, Record adding accepted
// changes to the journal, and the outermost RegEndBatch hands over to Commit. Names and values
// cross between tree and file through the Encode and Decode pairs, which must stay inverse to each
// other. S() holds the single store these calls share, and a Lookup pointer is good only until the
// tree is replaced.
struct CaseLess {
    bool operator()(const std::string &a, const std::string &b) const
    {
        size_t n = a.size() < b.size() ? a.size() : b.size();
        for (size_t i = 0; i < n; i++) {
            unsigned char x = a[i], y = b[i];
            // Only ASCII letters fold: "Run" and "RUN" are the same entry, while other bytes are
            // compared as they stand.
            if (x >= 'A' && x <= 'Z') x += 32;
            if (y >= 'A' && y <= 'Z') y += 32;
            if (x != y) return x < y;
        }
        return a.size() < b.size();
    }
};

// A key owns its subkeys, so erasing one drops everything below it; both maps iterate in CaseLess
// order, which the enumeration calls index by position.
struct RegNode {
    std::map<std::string, RegValue, CaseLess> values;
    std::map<std::string, std::unique_ptr<RegNode>, CaseLess> keys;

    std::unique_ptr<RegNode> Clone() const
    {
        auto n = std::make_unique<RegNode>();
        n->values = values;
        for (auto &[name, child] : keys) n->keys.emplace(name, child->Clone());
        return n;
    }
};

using Path = std::vector<std::string>;

enum class OpKind {
    CreateKey,
    DeleteKey,
    SetValue,
    DeleteValue
};

struct RegOp {
    OpKind kind;
    Path path;
    std::string name;
    RegValue value;
};

// Empty parts are dropped, so "\A\\B\" gives A and B, and an empty text gives the empty path,
// which means the root.
Path SplitPath(const std::string &text)
{
    Path parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\\', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// With create set, missing keys are added along the way and null is never returned; a key that is
// already there keeps its first spelling.
RegNode *FindNode(RegNode *root, const Path &path, bool create)
{
    RegNode *node = root;
    for (auto &name : path) {
        auto it = node->keys.find(name);
        if (it == node->keys.end()) {
            if (!create) return nullptr;
            it = node->keys.emplace(name, std::make_unique<RegNode>()).first;
        }
        node = it->second.get();
    }
    return node;
}

// Applies one change. Strict mode is the caller's own view (the key must be
// there); replay mode merges into a file another process may have changed.
bool ApplyOp(RegNode *root, const RegOp &op, bool strict)
{
    switch (op.kind) {
    case OpKind::CreateKey: return FindNode(root, op.path, true) != nullptr;
    case OpKind::DeleteKey: {
        if (op.path.empty()) return false;
        Path parentPath(op.path.begin(), op.path.end() - 1);
        RegNode *parent = FindNode(root, parentPath, false);
        // In replay a key already gone counts as deleted.
        if (!parent) return !strict;
        auto it = parent->keys.find(op.path.back());
        if (it == parent->keys.end()) return !strict;
        if (!it->second->keys.empty()) return false;  // another process added below: keep it
        parent->keys.erase(it);
        return true;
    }
    case OpKind::SetValue: {
        // Replay passes create as true: if another process deleted the key meanwhile, our value
        // brings it back.
        RegNode *node = FindNode(root, op.path, !strict);
        if (!node) return false;
        node->values[op.name] = op.value;
        return true;
    }
    case OpKind::DeleteValue: {
        RegNode *node = FindNode(root, op.path, false);
        if (!node) return !strict;
        return node->values.erase(op.name) > 0 || !strict;
    }
    }
    return false;
}

// ---- Text forms in the file ----------------------------------------------

const char HEX[] = "0123456789abcdef";

std::string ToHex(const std::string &bytes, bool commas)
{
    std::string out;
    for (size_t i = 0; i < bytes.size(); i++) {
        if (commas && i) out += ',';
        unsigned char c = bytes[i];
        out += HEX[c >> 4];
        out += HEX[c & 15];
    }
    return out;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Pairs of hex digits, optionally separated by commas or blanks.
bool FromHex(const std::string &text, std::string *out)
{
    std::string bytes;
    for (size_t i = 0; i < text.size();) {
        char c = text[i];
        if (c == ',' || c == ' ') {
            i++;
            continue;
        }
        // Separators may stand between pairs, not inside one: "0a, ff" is two bytes, "0 a" fails,
        // and so does a lone last digit.
        if (i + 1 >= text.size()) return false;
        int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes += char(hi * 16 + lo);
        i += 2;
    }
    *out = bytes;
    return true;
}

bool RoundTrips(const std::string &local, std::string *utf8)
{
    *utf8 = ToUtf8(local);
    return ToLocal(*utf8) == local;
}

// Writes the type as a prefix that DecodeValue reads back: the DWORD 255 becomes "dword:000000ff",
// the binary bytes 0a ff become "hex:0a,ff".
QString EncodeValue(const RegValue &v)
{
    switch (v.type) {
    case REG_DWORD: {
        uint32_t n = 0;
        // Reads exactly four bytes in host order; RegSetValue and DecodeValue let no DWORD of
        // another size into the tree.
        memcpy(&n, v.data.data(), 4);
        char buf[20];
        snprintf(buf, sizeof buf, "dword:%08x", n);
        return QString::fromLatin1(buf);
    }
    case REG_SZ: {
        std::string utf8;
        if (RoundTrips(v.data, &utf8)) return "sz:" + QString::fromUtf8(utf8.data(), utf8.size());
        // Bytes that are no text of the code page are kept exactly.
        return QString::fromLatin1(("szb:" + ToHex(v.data, true)).c_str());
    }
    default: return QString::fromLatin1(("hex:" + ToHex(v.data, true)).c_str());
    }
}

bool DecodeValue(const QString &text, RegValue *v)
{
    QByteArray u = text.toUtf8();
    std::string s(u.constData(), u.size());
    auto starts = [&](const char *p) { return s.compare(0, strlen(p), p) == 0; };
    if (starts("dword:")) {
        std::string digits = s.substr(6);
        if (digits.empty() || digits.size() > 8) return false;
        for (char c : digits)
            if (HexDigit(c) < 0) return false;
        uint32_t n = strtoul(digits.c_str(), nullptr, 16);
        v->type = REG_DWORD;
        v->data.assign(reinterpret_cast<const char *>(&n), 4);
        return true;
    }
    if (starts("sz:")) {
        v->type = REG_SZ;
        v->data = ToLocal(s.substr(3));
        return true;
    }
    if (starts("szb:")) {
        v->type = REG_SZ;
        return FromHex(s.substr(4), &v->data);
    }
    if (starts("hex:")) {
        v->type = REG_BINARY;
        return FromHex(s.substr(4), &v->data);
    }
    return false;
}

// A name as one QSettings key component: UTF-8 with '%', '/' and '@' escaped
// ("@" alone is the default value, "@key" marks an empty key); a name that
// does not survive UTF-8 is written as "%!" and the hex of its bytes.
const char DEFAULT_ENTRY[] = "@";
const char KEY_MARKER[] = "@key";

// '/' must go because ReadTree splits keys at it: "a/b" becomes "a%2fb". Escaping '%' and '@'
// keeps ordinary names from looking like "%!" or the two markers.
QString EncodeName(const std::string &local)
{
    std::string utf8;
    if (!RoundTrips(local, &utf8)) return QString::fromLatin1(("%!" + ToHex(local, false)).c_str());
    std::string out;
    for (char c : utf8) {
        if (c == '%' || c == '/' || c == '@') {
            out += '%';
            out += HEX[(unsigned char)c >> 4];
            out += HEX[c & 15];
        } else {
            out += c;
        }
    }
    return QString::fromUtf8(out.data(), out.size());
}

// Undoes EncodeName. A '%' without two hex digits after it is kept as it is, and a "%!" name that
// is empty or not hex is refused.
bool DecodeName(const QString &text, std::string *local)
{
    QByteArray u = text.toUtf8();
    std::string s(u.constData(), u.size());
    if (s.compare(0, 2, "%!") == 0) return FromHex(s.substr(2), local) && !local->empty();
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '%' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 && HexDigit(s[i + 2]) >= 0) {
            out += char(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    *local = ToLocal(out);
    return true;
}

// ---- The file --------------------------------------------------------------

// Unreadable: the file is there but could not be opened (nothing is known).
enum class ReadResult {
    Missing,
    Ok,
    Corrupt,
    Unreadable
};

// Identifies one state of the file without opening it; dev and ino can reveal a replaced file even
// when size and time agree.
struct FileStamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime {};

    bool operator==(const FileStamp &o) const
    {
        return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
            mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

FileStamp StampOf(const std::string &path)
{
    FileStamp st;
    struct stat sb;
    if (stat(path.c_str(), &sb) == 0) {
        st.exists = true;
        st.dev = sb.st_dev;
        st.ino = sb.st_ino;
        st.size = sb.st_size;
        st.mtime = sb.st_mtim;
    }
    return st;
}

std::string DirOf(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The process id and a counter give names like "registry.ini.rd-1234-1"; RemoveStaleTemps relies
// on the ".rd-" and ".tmp-" parts.
std::string UniqueName(const std::string &path, const char *kind)
{
    static unsigned serial;
    char buf[64];
    snprintf(buf, sizeof buf, ".%s-%d-%u", kind, int(getpid()), ++serial);
    return path + buf;
}

// O_EXCL refuses an existing target; a short write counts as failure, and the partial copy is left
// for ReadTree to unlink.
bool CopyFile(const std::string &from, const std::string &to)
{
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool ok = out >= 0;
    char buf[65536];
    ssize_t n;
    while (ok && (n = read(in, buf, sizeof buf)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0 && write(out, buf, n) == n;
    }
    close(in);
    if (out >= 0) close(out);
    return ok;
}

// Parses the INI under a name used once (see the file comment).
ReadResult ReadTree(const std::string &path, RegNode *tree)
{
    if (!StampOf(path).exists) return ReadResult::Missing;
    std::string alias = UniqueName(path, "rd");
    // A hard link costs no copying and still names the same contents if path is renamed over;
    // copying is for when the link is refused.
    if (link(path.c_str(), alias.c_str()) != 0 && !CopyFile(path, alias)) {
        unlink(alias.c_str());
        return ReadResult::Unreadable;
    }
    ReadResult result = ReadResult::Ok;
    {
        // The inner block destroys ini before the alias is unlinked.
        QSettings ini(QString::fromLocal8Bit(alias.c_str()), QSettings::IniFormat);
        if (ini.status() != QSettings::NoError) result = ReadResult::Corrupt;
        const QStringList keys = ini.allKeys();
        for (const QString &key : keys) {
            QStringList parts = key.split('/');
            Path path;
            bool ok = true;
            // All parts but the last are key names: "A/B/x" is value x in key A\B.
            for (int i = 0; i + 1 < parts.size() && ok; i++) {
                std::string name;
                ok = DecodeName(parts[i], &name) && !name.empty();
                path.push_back(name);
            }
            if (!ok) continue;
            // Done before the value is looked at, so the key exists even if its entry is a marker
            // or cannot be decoded.
            RegNode *node = FindNode(tree, path, true);
            const QString &last = parts.back();
            if (last == QLatin1String(KEY_MARKER)) continue;
            std::string name;
            if (last != QLatin1String(DEFAULT_ENTRY) && (!DecodeName(last, &name) || name.empty())) continue;
            QVariant raw = ini.value(key);
            // A hand-edited list "hex:0a, ff" comes back split at the commas.
            QString text =
                raw.userType() == QMetaType::QStringList ? raw.toStringList().join(',') : raw.toString();
            RegValue v;
            if (DecodeValue(text, &v)) node->values[name] = v;
        }
    }
    unlink(alias.c_str());
    return result;
}

// A key with neither values nor subkeys gets the "@key" marker, since no other entry in the file
// would mention it; the root needs none.
void WriteNode(QSettings &ini, const QString &prefix, const RegNode &node)
{
    for (auto &[name, v] : node.values)
        ini.setValue(prefix + (name.empty() ? QString(DEFAULT_ENTRY) : EncodeName(name)), EncodeValue(v));
    for (auto &[name, child] : node.keys) WriteNode(ini, prefix + EncodeName(name) + '/', *child);
    if (node.values.empty() && node.keys.empty() && !prefix.isEmpty())
        ini.setValue(prefix + KEY_MARKER, QString());
}

bool WriteTree(const std::string &path, const RegNode &tree)
{
    std::string tmp = UniqueName(path, "tmp");
    // The temporary exists as 0600 before anything is written: QSettings keeps
    // the mode of a file it replaces, so no kill can leave a readable copy. An
    // empty tree, for which QSettings writes nothing, stays this empty file.
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = fd >= 0;
    if (fd >= 0) close(fd);
    if (ok) {
        QSettings ini(QString::fromLocal8Bit(tmp.c_str()), QSettings::IniFormat);
        WriteNode(ini, QString(), tree);
        // The write makes a lock file, "<tmp>.lock", that holds the pid, host
        // and machine ids; Qt gives it 0666 less the umask. The tighter mask
        // lasts only this write; a file another thread makes meanwhile is
        // at most more private than it would have been.
        mode_t mask = umask(077);
        ini.sync();
        umask(mask);
        ok = ini.status() == QSettings::NoError;
    }
    ok = ok && rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) {
        unlink(tmp.c_str());
        return false;
    }
    int dirfd = open(DirOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd >= 0) {
        fsync(dirfd);
        close(dirfd);
    }
    return true;
}

// Under the exclusive lock no other writer runs, so every temporary left
// beside the file belongs to a writer that died.
void RemoveStaleTemps(const std::string &path)
{
    std::string dir = DirOf(path);
    std::string base = path.substr(dir.size() + 1);
    DIR *d = opendir(dir.c_str());
    if (!d) return;
    while (struct dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name.compare(0, base.size() + 5, base + ".tmp-") == 0 ||
            name.compare(0, base.size() + 4, base + ".rd-") == 0)
            unlink((dir + "/" + name).c_str());
    }
    closedir(d);
}

// Locks a separate ".flock" file because WriteTree's rename replaces the INI's inode, and a lock
// on the old one would not hold off a process that opens the new one. The lock lasts as long as
// the object.
class FileLock {
public:
    FileLock(const std::string &path, int mode)
    {
        fd = open((path + ".flock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return;
        // A signal may interrupt the wait; any other error leaves fd at -1, which Held reports as
        // false.
        while (flock(fd, mode) != 0) {
            if (errno != EINTR) {
                close(fd);
                fd = -1;
                return;
            }
        }
    }
    ~FileLock()
    {
        if (fd >= 0) close(fd);  // closing releases the lock
    }
    bool Held() const { return fd >= 0; }

private:
    int fd = -1;
};

// ---- The store ---------------------------------------------------------------

struct Store {
    std::string overridePath;
    std::string path;
    std::unique_ptr<RegNode> tree = std::make_unique<RegNode>();
    bool loaded = false;
    FileStamp seen;
    std::vector<RegOp> journal;
    int depth = 0;
    bool inMemory = false;  // RegStoreKeepInMemoryForTest
};

Store &S()
{
    static Store store;
    return store;
}

std::string ResolvePath()
{
    Store &s = S();
    if (!s.overridePath.empty()) return s.overridePath;
    const char *xdg = getenv("XDG_CONFIG_HOME");
    std::string base;
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char *home = getenv("HOME");
        base = std::string(home ? home : "") + "/.config";
    }
    return base + "/Varnelo/registry.ini";
}

void Refresh()
{
    Store &s = S();
    std::string path = ResolvePath();
    if (path != s.path) {
        s.path = path;
        s.loaded = false;
    }
    s.journal.clear();
    if (s.loaded && s.inMemory) return;
    FileStamp now = StampOf(s.path);
    if (s.loaded && now == s.seen) return;
    FileLock lock(s.path, LOCK_SH);
    auto fresh = std::make_unique<RegNode>();
    s.seen = StampOf(s.path);
    ReadResult r = ReadTree(s.path, fresh.get());
    if ((r == ReadResult::Corrupt || r == ReadResult::Unreadable) && s.loaded) return;
    s.tree = std::move(fresh);
    s.loaded = true;
}

bool Commit()
{
    Store &s = S();
    if (s.journal.empty()) return true;
    if (s.inMemory) {
        s.journal.clear();  // already applied to the tree
        return true;
    }
    MakePrivateDirs(DirOf(s.path));
    FileLock lock(s.path, LOCK_EX);
    if (!lock.Held()) {
        s.journal.clear();
        s.loaded = false;
        return false;
    }
    RemoveStaleTemps(s.path);
    auto fresh = std::make_unique<RegNode>();
    ReadResult r = ReadTree(s.path, fresh.get());
    if (r == ReadResult::Unreadable) {
        s.journal.clear();
        s.loaded = false;
        return false;
    }
    if (r == ReadResult::Corrupt) {
        // Keep the damaged file for the user; our own view replaces it.
        std::string keep = s.path + ".corrupt";
        rename(s.path.c_str(), keep.c_str());
        fresh = s.tree->Clone();
    } else {
        for (auto &op : s.journal) ApplyOp(fresh.get(), op, false);
    }
    s.journal.clear();
    bool ok = WriteTree(s.path, *fresh);
    if (ok) {
        s.tree = std::move(fresh);
        s.seen = StampOf(s.path);
    } else {
        s.loaded = false;  // re-read next time rather than trust the cache
    }
    return ok;
}

// Runs one call inside a batch of its own when none is open.
class AutoBatch {
public:
    AutoBatch() { RegBeginBatch(); }
    ~AutoBatch() { RegEndBatch(); }
};

// The batch opens first because Refresh may replace the tree and clears the journal. Only changes
// the strict check accepts are journalled; true means accepted, while the result of the write
// comes from RegEndBatch.
bool Record(RegOp op)
{
    AutoBatch batch;
    if (!ApplyOp(S().tree.get(), op, true)) return false;
    S().journal.push_back(std::move(op));
    return true;
}

RegNode *Lookup(const std::string &path) { return FindNode(S().tree.get(), SplitPath(path), false); }

}  // namespace

void RegBeginBatch()
{
    if (S().depth++ == 0) Refresh();
}

// False for an end without a begin or for a failed write; an inner end returns true before
// anything is written.
bool RegEndBatch()
{
    Store &s = S();
    if (s.depth == 0) return false;
    if (--s.depth > 0) return true;
    return Commit();
}

bool RegKeyExists(const std::string &path)
{
    AutoBatch batch;
    return Lookup(path) != nullptr;
}

bool RegCreateKey(const std::string &path)
{
    Path p = SplitPath(path);
    if (p.empty()) return false;
    AutoBatch batch;
    // An existing key is not journalled, so creating it again causes no write.
    if (FindNode(S().tree.get(), p, false)) return true;
    return Record({OpKind::CreateKey, p, {}, {}});
}

// Fails when the key is missing or still has subkeys; its values go with it.
bool RegDeleteKey(const std::string &path)
{
    Path p = SplitPath(path);
    if (p.empty()) return false;
    return Record({OpKind::DeleteKey, p, {}, {}});
}

// Works from the leaves up, since DeleteKey refuses a key with subkeys: for A\B\C the order is
// A\B\C, A\B, A. The outer batch turns these into one write, and on replay a key that another
// process added below survives.
bool RegDeleteTree(const std::string &path)
{
    AutoBatch batch;
    Path p = SplitPath(path);
    RegNode *node = FindNode(S().tree.get(), p, false);
    if (p.empty() || !node) return false;
    while (!node->keys.empty()) {
        std::string child = path + "\\" + node->keys.begin()->first;
        if (!RegDeleteTree(child)) return false;
    }
    return RegDeleteKey(path);
}

// The key must exist already, as Record applies the change strictly; an empty name sets the
// default value.
bool RegSetValue(const std::string &path, const std::string &name, const RegValue &value)
{
    if (value.type == REG_DWORD && value.data.size() != 4) return false;
    if (value.type != REG_DWORD && value.type != REG_SZ && value.type != REG_BINARY) return false;
    return Record({OpKind::SetValue, SplitPath(path), name, value});
}

bool RegQueryValue(const std::string &path, const std::string &name, RegValue *out)
{
    AutoBatch batch;
    RegNode *node = Lookup(path);
    if (!node) return false;
    auto it = node->values.find(name);
    if (it == node->values.end()) return false;
    *out = it->second;
    return true;
}

bool RegDeleteValue(const std::string &path, const std::string &name)
{
    return Record({OpKind::DeleteValue, SplitPath(path), name, {}});
}

// The index counts in CaseLess order and shifts when keys come or go; a batch around the whole
// enumeration keeps other processes' changes out until it ends.
bool RegEnumKey(const std::string &path, int index, std::string *name)
{
    AutoBatch batch;
    RegNode *node = Lookup(path);
    if (!node || index < 0 || size_t(index) >= node->keys.size()) return false;
    auto it = node->keys.begin();
    std::advance(it, index);
    *name = it->first;
    return true;
}

// Indexes like RegEnumKey; the default value, if set, comes first with an empty name.
bool RegEnumValue(const std::string &path, int index, std::string *name)
{
    AutoBatch batch;
    RegNode *node = Lookup(path);
    if (!node || index < 0 || size_t(index) >= node->values.size()) return false;
    auto it = node->values.begin();
    std::advance(it, index);
    *name = it->first;
    return true;
}

std::string RegStoreFilePath() { return ResolvePath(); }

// Forgets the cache and unsaved changes so the next outermost batch reads the new path; an empty
// path returns to the one from the environment.
void RegStoreSetPathForTest(const std::string &path)
{
    Store &s = S();
    s.overridePath = path;
    s.loaded = false;
    s.journal.clear();
}

void RegStoreKeepInMemoryForTest(bool on) { S().inMemory = on; }
