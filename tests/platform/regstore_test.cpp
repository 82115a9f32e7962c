// SPDX-License-Identifier: GPL-3.0-or-later
// The registry-shaped settings store: typed values survive a reload exactly,
// the file is readable UTF-8, and concurrent writers lose nothing.
#include <gtest/gtest.h>

#include <QSettings>
#include <QStringDecoder>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/regstore.h"
#include "support/selfspawn.h"

// Every name a temporary of the store appears under is seen here, with the
// mode it has at that moment: a kill at any point leaves a file of that mode.
namespace {
// Runs the registry store against real files and checks both what its calls return and what lands
// on disk. The definitions of linkat, chmod, unlink and rename here take the place of the C
// library's for calls that resolve to this executable, note the mode of passing files and forward
// to the real function. The fixture gives each test its own directory, and Reopen forces the next
// read to come from disk. The multi-process tests start this same binary again with
// RegStoreChild.Writer as the only test and pass its orders in environment variables.
std::vector<unsigned> g_tempModes;

void RecordTempMode(const char *path)
{
    // A lock name such as "registry.ini.tmp-1-1.lock" contains ".tmp-" too, so it is turned away
    // here; unlink collects those modes in g_lockModes.
    if (!strstr(path, ".tmp-") || strstr(path, ".lock")) return;
    struct stat st;
    if (stat(path, &st) == 0) g_tempModes.push_back(st.st_mode & 07777);
}
}  // namespace

extern "C" int linkat(int fromDir, const char *from, int toDir, const char *to, int flags)
{
    using Fn = int (*)(int, const char *, int, const char *, int);
    // RTLD_NEXT finds the definition after this one in the search order; a plain call to linkat
    // would recurse into this function.
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "linkat"));
    int r = real(fromDir, from, toDir, to, flags);
    // The new name exists only once the link has succeeded, so the mode is read afterwards.
    if (r == 0) RecordTempMode(to);
    return r;
}

extern "C" int chmod(const char *path, mode_t mode)
{
    using Fn = int (*)(const char *, mode_t);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "chmod"));
    int r = real(path, mode);
    RecordTempMode(path);
    return r;
}

// Qt's lock file of a write, as it goes.
std::vector<unsigned> g_lockModes;
extern "C" int unlink(const char *path)
{
    using Fn = int (*)(const char *);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "unlink"));
    size_t len = strlen(path);
    struct stat st;
    // The mode has to be read before the real unlink, since the name is gone after it. The length
    // test keeps path + len - 5 inside the string.
    if (strstr(path, ".tmp-") && len > 5 && strcmp(path + len - 5, ".lock") == 0 && stat(path, &st) == 0)
        g_lockModes.push_back(st.st_mode & 07777);
    return real(path);
}

extern "C" int rename(const char *from, const char *to)
{
    using Fn = int (*)(const char *, const char *);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "rename"));
    // Recorded before the move, because afterwards nothing is left under the old name to stat.
    RecordTempMode(from);
    return real(from, to);
}

namespace {

// Copies the number's four bytes in host order, the form DwordOf reads back with memcpy.
RegValue Dword(uint32_t n) { return {REG_DWORD, std::string(reinterpret_cast<const char *>(&n), 4)}; }

RegValue Sz(const std::string &s) { return {REG_SZ, s}; }

// Data that is not exactly four bytes long gives 0, so a test expecting a nonzero number fails on
// it.
uint32_t DwordOf(const RegValue &v)
{
    uint32_t n = 0;
    if (v.data.size() == 4) memcpy(&n, v.data.data(), 4);
    return n;
}

// Leaves out each name starting with a dot, hidden files as well as "." and "..". The order is
// whatever readdir gives, so callers sort before comparing.
std::vector<std::string> DirEntries(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (!d) return names;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
    return names;
}

class RegStoreTest : public ::testing::Test {
protected:
    std::string dir, path;

    void SetUp() override
    {
        // The test's name is part of the directory, so tests do not see each other's files.
        dir = TestHome() + "/rs-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        mkdir(dir.c_str(), 0700);
        path = dir + "/registry.ini";
        RegStoreSetPathForTest(path);
    }
    void TearDown() override { RegStoreSetPathForTest(""); }
    // Forgets the in-memory copy, as a new process would.
    void Reopen() { RegStoreSetPathForTest(path); }
};

TEST_F(RegStoreTest, TypedValuesSurviveReloadExactly)
{
    const std::string key = "software\\Test\\Values";
    // The numbers include two with the top bit set, which a signed parse could spoil. The names
    // hold characters with a meaning in INI keys, such as slash, percent, "@" and backslash. The
    // blob is given its length of 5 because it starts with a zero byte, where a string built from
    // the bare literal would end up empty.
    struct Case {
        const char *name;
        RegValue value;
    } cases[] = {
        {"zero", Dword(0)},
        {"minus1", Dword(0xffffffffu)},
        {"big", Dword(0x80000001u)},
        {"plain", Sz("hello")},
        {"empty", Sz("")},
        {"tricky", Sz("  lead; trail, \"q\" = # \\ back\r\nline2\t ")},
        {"chinese", Sz("\xD3\xD0\xCA\xC2\xB2\xBB\xD4\xDA\r\n")},  // GB18030 text
        {"undecodable", Sz("\xFF\xFE\x80 x")},
        {"blob", {REG_BINARY, std::string("\x00\x01\xff\x7f,", 5)}},
        {"emptyblob", {REG_BINARY, ""}},
        {"", Sz("the default value")},
        {"a/b", Dword(7)},
        {"100%", Dword(8)},
        {"@", Dword(9)},
        {"@key", Dword(10)},
        {"\xD6\xD0\xCE\xC4", Dword(11)},  // a code-page name
        {"back\\slash", Dword(12)},
    };
    ASSERT_TRUE(RegCreateKey(key));
    for (auto &c : cases) ASSERT_TRUE(RegSetValue(key, c.name, c.value)) << c.name;
    // "Empty" is not created by a call of its own, and neither key here gets a value, so the
    // reload must bring back keys that hold nothing.
    ASSERT_TRUE(RegCreateKey("software\\Test\\Empty\\Deeper"));
    ASSERT_TRUE(RegCreateKey("software\\Test\\odd/name%@"));

    Reopen();
    for (auto &c : cases) {
        RegValue got;
        ASSERT_TRUE(RegQueryValue(key, c.name, &got)) << c.name;
        EXPECT_EQ(got.type, c.value.type) << c.name;
        EXPECT_EQ(got.data, c.value.data) << c.name;
    }
    EXPECT_TRUE(RegKeyExists("software\\Test\\Empty\\Deeper"));
    EXPECT_TRUE(RegKeyExists("software\\Test\\odd/name%@"));
    std::string name;
    EXPECT_FALSE(RegEnumKey("software\\Test\\Empty\\Deeper", 0, &name));
}

TEST_F(RegStoreTest, FileIsReadableUtf8WithTypePrefixes)
{
    const std::string key = "software\\Test";
    ASSERT_TRUE(RegCreateKey(key));
    RegSetValue(key, "Count", Dword(16));
    RegSetValue(key, "Text", Sz("\xD3\xD0\xCA\xC2\xB2\xBB\xD4\xDA"));
    // Neither byte is zero, so the literal makes a two-byte string, expected in the file as
    // "0a,ff".
    RegSetValue(key, "Blob", {REG_BINARY, "\x0a\xff"});
    std::string text = ReadFile(path);
    EXPECT_NE(text.find("dword:00000010"), std::string::npos) << text;
    EXPECT_NE(text.find("sz:\xe6\x9c\x89\xe4\xba\x8b\xe4\xb8\x8d\xe5\x9c\xa8"), std::string::npos) << text;
    EXPECT_NE(text.find("hex:0a,ff"), std::string::npos) << text;
    QStringDecoder utf8(QStringDecoder::Utf8);
    // The conversion to QString is what runs the decoder; hasError has nothing to report before
    // it.
    QString decoded = utf8(QByteArray::fromStdString(text));
    EXPECT_FALSE(utf8.hasError());
}

TEST_F(RegStoreTest, NamesIgnoreCaseAndEnumerateSorted)
{
    const std::string key = "software\\Case";
    ASSERT_TRUE(RegCreateKey(key + "\\Beta"));
    ASSERT_TRUE(RegCreateKey(key + "\\alpha"));
    RegSetValue(key, "Zed", Dword(1));
    RegSetValue(key, "apple", Dword(2));
    RegSetValue(key, "", Sz("def"));
    RegSetValue(key, "ZED", Dword(3));  // same value as "Zed"

    RegValue v;
    ASSERT_TRUE(RegQueryValue("SOFTWARE\\case", "zed", &v));
    EXPECT_EQ(DwordOf(v), 3u);
    std::string name;
    std::vector<std::string> values, keys;
    for (int i = 0; RegEnumValue(key, i, &name); i++) values.push_back(name);
    for (int i = 0; RegEnumKey(key, i, &name); i++) keys.push_back(name);
    // Sorting ignores case: plain byte order would put "Zed" before "apple". The later write as
    // "ZED" changed the number to 3 but kept the first spelling, and the default value's empty
    // name comes first.
    EXPECT_EQ(values, (std::vector<std::string>{"", "apple", "Zed"}));
    EXPECT_EQ(keys, (std::vector<std::string>{"alpha", "Beta"}));
}

TEST_F(RegStoreTest, DeletionOfValuesKeysAndTrees)
{
    ASSERT_TRUE(RegCreateKey("software\\T\\A\\B"));
    RegSetValue("software\\T\\A", "v", Dword(1));
    EXPECT_FALSE(RegDeleteKey("software\\T\\A"));  // has a sub-key
    EXPECT_TRUE(RegKeyExists("software\\T\\A\\B"));
    EXPECT_TRUE(RegDeleteValue("software\\T\\A", "v"));
    EXPECT_FALSE(RegDeleteValue("software\\T\\A", "v"));
    // Setting a value does not create its key, so this fails.
    EXPECT_FALSE(RegSetValue("software\\T\\Missing", "v", Dword(1)));
    // A REG_DWORD must carry four bytes; two are refused.
    EXPECT_FALSE(RegSetValue("software\\T", "short", {REG_DWORD, "ab"}));
    // Gives the sub-key a value, so the tree deletion has to remove a key that is not empty.
    RegSetValue("software\\T\\A\\B", "w", Dword(2));
    EXPECT_TRUE(RegDeleteTree("software\\T\\A"));
    Reopen();
    EXPECT_FALSE(RegKeyExists("software\\T\\A"));
    EXPECT_TRUE(RegKeyExists("software\\T"));
}

TEST_F(RegStoreTest, BatchWritesOnlyAtItsEnd)
{
    RegBeginBatch();
    RegCreateKey("software\\Batch");
    RegSetValue("software\\Batch", "n", Dword(5));
    RegBeginBatch();  // nested: still nothing written
    RegSetValue("software\\Batch", "m", Dword(6));
    // Closes only the inner batch. The call succeeds, yet the file stays as it was until the
    // outermost end.
    EXPECT_TRUE(RegEndBatch());
    EXPECT_EQ(ReadFile(path).find("Batch"), std::string::npos);
    RegValue v;
    EXPECT_TRUE(RegQueryValue("software\\Batch", "m", &v));  // visible in-process
    EXPECT_TRUE(RegEndBatch());
    EXPECT_NE(ReadFile(path).find("Batch"), std::string::npos);
}

TEST_F(RegStoreTest, FollowsXdgConfigHome)
{
    std::string xdg = dir + "/xdg";
    const char *old = getenv("XDG_CONFIG_HOME");
    // Copied at once, because setenv may invalidate the pointer getenv returned.
    std::string saved = old ? old : "";
    setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
    // An empty path makes the store work out its default location, so this has to follow the
    // setenv.
    RegStoreSetPathForTest("");
    EXPECT_EQ(RegStoreFilePath(), xdg + "/Varnelo/registry.ini");
    EXPECT_TRUE(RegCreateKey("software\\X"));
    struct stat st;
    EXPECT_EQ(stat((xdg + "/Varnelo/registry.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}

TEST_F(RegStoreTest, DamagedFileIsKeptAsideAndReplaced)
{
    {
        // The enclosing block closes the stream, so the damaged bytes are on disk before the store
        // reads them.
        std::ofstream out(path, std::ios::binary);
        out << "[software\nbroken\x01\x02\n";
    }
    Reopen();
    ASSERT_TRUE(RegCreateKey("software\\Fresh"));
    EXPECT_EQ(ReadFile(path + ".corrupt").substr(0, 9), "[software");
    // Reads the replacement with plain QSettings, so the check does not rest on the store's own
    // reader.
    QSettings ini(QString::fromStdString(path), QSettings::IniFormat);
    EXPECT_EQ(ini.status(), QSettings::NoError);
    Reopen();
    EXPECT_TRUE(RegKeyExists("software\\Fresh"));
}

// ---- Several processes ------------------------------------------------------

// Child role: commits COUNT batches to its own key, each setting "n" to the
// batch number and adding one value of its own.
TEST(RegStoreChild, Writer)
{
    const char *key = getenv("BREMO_RS_KEY");
    if (!key) GTEST_SKIP() << "run by the multi-process tests";
    RegStoreSetPathForTest(getenv("BREMO_RS_PATH"));
    int count = atoi(getenv("BREMO_RS_COUNT"));
    for (int i = 0; i < count; i++) {
        RegBeginBatch();
        bool ok = RegCreateKey(key) && RegSetValue(key, "n", Dword(i)) &&
            RegSetValue(key, "v" + std::to_string(i), Sz("x"));
        // RegEndBatch stands first so that the batch is closed even when a step before it failed.
        ok = RegEndBatch() && ok;
        ASSERT_TRUE(ok) << "batch " << i;
    }
}

// Parses a snapshot of the file taken without any lock, as an outside reader
// would see it; returns false when it does not parse.
bool Snapshot(const std::string &path, int serial, int *nA, int *nB)
{
    std::string text = ReadFile(path);
    // Parsing a copy means the writers cannot change the text halfway. The serial gives each probe
    // a new name, so QSettings cannot answer from what it cached for an earlier one.
    std::string copy = path + ".probe" + std::to_string(serial);
    {
        std::ofstream out(copy, std::ios::binary);
        out << text;
    }
    QSettings ini(QString::fromStdString(copy), QSettings::IniFormat);
    bool ok = ini.status() == QSettings::NoError;
    // Skips the six characters of "dword:" and reads the rest as hex, so "dword:00000010" gives
    // 16. A missing value or another type gives -1.
    auto counter = [&](const char *k) {
        QString v = ini.value(k).toString();
        return v.startsWith("dword:") ? int(v.mid(6).toUInt(nullptr, 16)) : -1;
    };
    *nA = counter("software/A/n");
    *nB = counter("software/B/n");
    unlink(copy.c_str());
    return ok;
}

TEST_F(RegStoreTest, TwoProcessesWritingDifferentKeysLoseNothing)
{
    const int count = 150;
    std::string n = "BREMO_RS_COUNT=" + std::to_string(count), p = "BREMO_RS_PATH=" + path;
    pid_t a = SpawnSelf("RegStoreChild.Writer", {"BREMO_RS_KEY=software\\A", n, p});
    pid_t b = SpawnSelf("RegStoreChild.Writer", {"BREMO_RS_KEY=software\\B", n, p});
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);

    // Meanwhile the file must always parse and its counters never go back.
    int lastA = -1, lastB = -1, probes = 0, bad = 0, backwards = 0;
    int status;
    while (waitpid(a, &status, WNOHANG) == 0 || waitpid(b, &status, WNOHANG) == 0) {
        int nA, nB;
        // Until the first commit there is no file to probe.
        if (access(path.c_str(), F_OK) == 0) {
            if (!Snapshot(path, probes++, &nA, &nB)) bad++;
            // A key not yet written counts as -1, the starting value, so its absence is no step
            // back until its counter has been seen once.
            if (nA < lastA || nB < lastB) backwards++;
            lastA = std::max(lastA, nA);
            lastB = std::max(lastB, nB);
        }
        usleep(2000);
    }
    EXPECT_EQ(WaitExit(a), 0);
    EXPECT_EQ(WaitExit(b), 0);
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(backwards, 0);

    Reopen();
    for (const char *key : {"software\\A", "software\\B"}) {
        RegValue v;
        ASSERT_TRUE(RegQueryValue(key, "n", &v)) << key;
        EXPECT_EQ(DwordOf(v), uint32_t(count - 1)) << key;
        int missing = 0;
        // The last batch sets "n" to 149, but that alone would not show a lost update. A writer
        // saving from a stale copy would drop some of the other's "v0" to "v149", so each one is
        // looked up.
        for (int i = 0; i < count; i++)
            if (!RegQueryValue(key, "v" + std::to_string(i), &v)) missing++;
        EXPECT_EQ(missing, 0) << key;
    }
}

TEST_F(RegStoreTest, KilledWriterLeavesAParseableFileAndNoTemporaries)
{
    // A million batches keep the writer busy until the kill arrives.
    pid_t w = SpawnSelf("RegStoreChild.Writer",
                        {"BREMO_RS_KEY=software\\W", "BREMO_RS_COUNT=1000000", "BREMO_RS_PATH=" + path});
    ASSERT_GT(w, 0);
    int nA = -1, nB = -1, serial = 0;
    // Waits up to about two seconds for the first commit; the 50 ms after it let the kill land
    // among later ones.
    for (int i = 0; i < 2000 && access(path.c_str(), F_OK) != 0; i++) usleep(1000);
    usleep(50000);
    kill(w, SIGKILL);
    WaitExit(w);

    // A writer that died may leave its temporary behind; the next writer
    // clears it away.
    {
        // Planted by hand, so there is a leftover to clear wherever the kill happened to fall.
        std::ofstream(path + ".tmp-99999-1") << "half";
    }
    EXPECT_TRUE(Snapshot(path, serial++, &nA, &nB));
    Reopen();
    RegValue v;
    ASSERT_TRUE(RegQueryValue("software\\W", "n", &v));
    // This write triggers the clearing, so the directory is listed only after it.
    ASSERT_TRUE(RegCreateKey("software\\After"));
    std::vector<std::string> names = DirEntries(dir);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"registry.ini", "registry.ini.flock"}));
}

TEST_F(RegStoreTest, TemporariesAreNeverReadableByOthers)
{
    // Under this mask a file created with 0666 would come out as 0644, so a 0600 has to be the
    // store's own doing.
    mode_t old = umask(022);
    // Tests run earlier in this process may have left entries in both lists.
    g_tempModes.clear();
    g_lockModes.clear();
    ASSERT_TRUE(RegCreateKey("software\\T"));
    ASSERT_TRUE(RegSetValue("software\\T", "v", Sz("secret")));
    ASSERT_TRUE(RegDeleteTree("software"));
    // umask returns the mask it replaces, so one call both restores the old mask and checks the
    // current one.
    EXPECT_EQ(umask(old), 022u) << "the process keeps its own mask";
    // Without this the loop below would pass on an empty list.
    ASSERT_FALSE(g_tempModes.empty());
    for (unsigned m : g_tempModes) EXPECT_EQ(m, 0600u);
    // The lock file holds the pid, host and machine ids.
    ASSERT_FALSE(g_lockModes.empty());
    for (unsigned m : g_lockModes) EXPECT_EQ(m, 0600u);
}

}  // namespace
