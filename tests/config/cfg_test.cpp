// SPDX-License-Identifier: GPL-3.0-or-later
// The configuration store: key choice, defaults and corrections at load, the
// save groups, and what ends up in the settings file.
#include <gtest/gtest.h>

#include <QStringDecoder>

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "config/cfg.h"
#include "config/tregist.h"
#include "platform/regstore.h"
#include "support/selfspawn.h"

namespace {

// Runs the Cfg store against real settings files. The fixture points the process-wide store at a
// new file, a test seeds instance keys through TRegistry as an earlier run would have left them,
// and Cfg::Load then reads, corrects and writes the configuration back without a separate Save.
// Checks look at the Cfg members or at the stored values, and the helpers set the store path again
// first so that they see the file and not what is held in memory. The last parts count memory over
// many cycles and let two child processes save into one file at once.
const char ROOT[] = "software\\Varnelo\\";
// These are GBK bytes, the form in which Cfg holds its texts in memory. The settings file holds
// the same text as UTF-8, so a comparison with the raw file needs other bytes than a comparison
// with a member or with Text().
const char CHI_AWAY[] = "\xD3\xD0\xCA\xC2\xB2\xBB\xD4\xDA\r\n";  // 有事不在
const char CHI_HEAD0[] = "\xCA\xC2";  // 事
const char CHI_HEAD1[] = "\xB2\xCD";  // 餐

// The result is in network byte order, the same order in which Cfg and the stored IPAddr values
// keep addresses.
uint32_t Addr(const char *dotted) { return inet_addr(dotted); }

// The store path is global to the process, so path has to name the file the store is using now:
// Has, Number and Text set it again from this member. A test that moves the store elsewhere must
// go through FreshStore, or the helpers would look into the wrong file.
class CfgTest : public ::testing::Test {
protected:
    std::string dir, path;
    // Counts the files handed out in this test, so a second FreshStore gets registry1.ini and not
    // the registry0.ini made by SetUp.
    int files = 0;

    void SetUp() override
    {
        // The test's name is part of the folder, which keeps the files of different tests apart
        // although the counter starts at 0 in each.
        dir = TestHome() + "/cfg-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        mkdir(dir.c_str(), 0700);
        FreshStore();
    }
    void TearDown() override { RegStoreSetPathForTest(""); }

    // Points the store at a new, empty file.
    void FreshStore()
    {
        path = dir + "/registry" + std::to_string(files++) + ".ini";
        RegStoreSetPathForTest(path);
    }
    // Writes into an instance key as a previous run (or another program) would.
    void Seed(const char *key, const std::function<void(TRegistry &)> &fill, bool stamp = true)
    {
        // The registry object stands in the instance key at first. CreateSubKey moves it down into
        // the new key and CloseSubKey moves it up again, so a fill function has to close a sub-key
        // before it can write a sibling.
        TRegistry reg("Varnelo", key);
        // A null name addresses the key's unnamed value, the one Text(key, "") reads. A
        // configuration written by Cfg carries the same version text there.
        if (stamp) reg.WriteString(nullptr, "Ver2.05");
        fill(reg);
    }
    // Only existence counts here: a value of the wrong type gives true as well.
    bool Has(const std::string &key, const char *value)
    {
        RegStoreSetPathForTest(path);  // what the file holds
        RegValue v;
        return RegQueryValue(ROOT + key, value, &v);
    }
    // Gives 0xdeadbeef when the value is missing or is no REG_DWORD, so a stored 0 can be told
    // from no value. The result is unsigned: a stored -1 reads as 0xffffffff.
    uint32_t Number(const std::string &key, const char *value)
    {
        RegStoreSetPathForTest(path);
        RegValue v;
        uint32_t n = 0xdeadbeef;
        if (RegQueryValue(ROOT + key, value, &v) && v.type == REG_DWORD) memcpy(&n, v.data.data(), 4);
        return n;
    }
    std::string Text(const std::string &key, const char *value)
    {
        RegStoreSetPathForTest(path);
        RegValue v;
        return RegQueryValue(ROOT + key, value, &v) && v.type == REG_SZ ? v.data : "<none>";
    }
};

TEST(CfgKeyName, FromPortAndAddress)
{
    struct Case {
        int port;
        const char *addr;
        bool withAddr;
        const char *expected;
    } cases[] = {
        {2425, nullptr, true, "TavokEng"},
        {2426, nullptr, true, "TavokEng2426"},
        {2426, "192.168.0.5", true, "TavokEng2426_192.168.0.5"},
        {2425, "192.168.0.5", true, "TavokEng_192.168.0.5"},
        {2426, "192.168.0.5", false, "TavokEng2426"},
    };
    for (auto &c : cases) {
        char name[100];
        MakeCfgKeyName(name, c.port, c.addr ? Addr(c.addr) : 0, c.withAddr);
        EXPECT_STREQ(name, c.expected);
    }
}

// Nothing is seeded and Save is not called, so all that is found afterwards was written by Load.
// The inner block ends the Cfg before the file is examined.
TEST_F(CfgTest, FirstStartWritesTheWholeConfigurationUnderTheFullKey)
{
    {
        Cfg cfg(Addr("10.0.0.5"), 2426);
        ASSERT_TRUE(cfg.Load());
        EXPECT_EQ(cfg.RecvMax, 100);
        // The member has its default of 2 although nothing is stored for it: the check further
        // down finds no PrivEncryptType in the file while no key is held.
        EXPECT_EQ(cfg.PrivEncryptType, 2);
        EXPECT_STREQ(cfg.AbsenceHead[1], CHI_HEAD1);
        EXPECT_EQ(cfg.UrlList.size(), 5u);
        EXPECT_STREQ(cfg.UrlList[4].protocol, "TELNET");
    }
    const std::string full = "TavokEng2426_10.0.0.5";
    EXPECT_EQ(Text(full, ""), "Ver2.05");
    // The stored name differs from the member's: RecvMax is kept as RecvMaxNT. Renaming either
    // side alone would lose the users' setting.
    EXPECT_EQ(Number(full, "RecvMaxNT"), 100u);
    EXPECT_EQ(Number(full, "TcpbufMax"), 262144u);
    EXPECT_EQ(Number(full, "UpdateTime"), 10u);
    EXPECT_EQ(Text(full, "QuoteStr"), ">");
    EXPECT_EQ(Text(full, "LogFile"), "TavokLog.txt");
    EXPECT_EQ(Number(full, "AbsenceMax"), 8u);
    EXPECT_EQ(Number(full, "DefaultUrl"), 1u);
    EXPECT_EQ(Text(full + "\\AbsenceStr", "AbsenceStr0"), CHI_AWAY);
    EXPECT_EQ(Text(full + "\\AbsenceStr", "AbsenceHead7"), "\xBE\xB2");
    EXPECT_EQ(Number(full + "\\FindStr", "FindMax2"), 12u);
    // The search history has FindMax2 = 12 slots, numbered 0 to 11. The last one is written even
    // though it is empty.
    EXPECT_EQ(Text(full + "\\FindStr", "11"), "");
    EXPECT_EQ(Number(full + "\\HotKey", "HotKeySend"), 83u);
    EXPECT_EQ(Number(full + "\\WindowSize", "SendIPAddr"), 110u);
    EXPECT_EQ(Number(full + "\\WindowSize\\SendOrder", "6"), 6u);
    EXPECT_EQ(Number(full + "\\Fonts\\RecvEdit", "PitchAndFamily"), 0u);
    EXPECT_EQ(Text(full + "\\ClickableUrl", "FTP"), "");
    EXPECT_EQ(Number(full + "\\Priority", "PriorityMax"), 5u);
    EXPECT_TRUE(RegKeyExists(ROOT + full + "\\HostInfo"));
    EXPECT_FALSE(Has(full, "AbsenceStr"));  // the legacy value is never written
    EXPECT_FALSE(Has(full + "\\Crypt", "PrivEncryptType"));  // no key held
    // The probed fallback keys are left behind, empty.
    for (const char *k : {"TavokEng2426", "TavokEng"}) {
        std::string name;
        EXPECT_TRUE(RegKeyExists(ROOT + std::string(k))) << k;
        // Index 0 is the first value of a key, so false here means that the key holds no values at
        // all, not even the version text.
        EXPECT_FALSE(RegEnumValue(ROOT + std::string(k), 0, &name)) << k;
    }
}

// With no values under TavokEng2426, Load takes them from TavokEng and writes them to its own key.
// That copy is made once: a later change to the plain key no longer reaches this instance.
TEST_F(CfgTest, Port2426ReadsThePlainKeyThenItsOwn)
{
    Seed("TavokEng", [](TRegistry &r) {
        r.WriteInt("NoPopup", 1);
        r.WriteString("NickNameStr", "plain");
        r.CreateSubKey("FindStr");
        r.WriteString("0", "history");
    });
    {
        Cfg cfg(0, 2426);
        cfg.Load();
        EXPECT_EQ(cfg.NoPopup, 1);
        EXPECT_STREQ(cfg.NickNameStr, "plain");
        EXPECT_STREQ(cfg.FindStr[0], "history");
    }
    EXPECT_EQ(Number("TavokEng2426", "NoPopup"), 1u);
    EXPECT_EQ(Text("TavokEng2426", "NickNameStr"), "plain");
    EXPECT_EQ(Text("TavokEng2426\\FindStr", "0"), "history");

    // From now on the own key wins over the plain one.
    Seed("TavokEng", [](TRegistry &r) { r.WriteString("NickNameStr", "changed"); });
    // The first Cfg has stored "plain" under TavokEng2426 by now, so this load finds its own key
    // filled and does not get as far as "changed".
    Cfg again(0, 2426);
    again.Load();
    EXPECT_STREQ(again.NickNameStr, "plain");
}

// The keys are tried from the most specific to the plainest: port with address, port alone, then
// TavokEng. Different RetryMax values show which one was used: 7 is from the port key, 9 would be
// from the plain one. The outcome is stored under the full key.
TEST_F(CfgTest, BoundInstanceFallsBackToItsPortKey)
{
    Seed("TavokEng2426", [](TRegistry &r) {
        r.WriteInt("NoPopup", 0);
        r.WriteInt("RetryMax", 7);
    });
    Seed("TavokEng", [](TRegistry &r) {
        r.WriteInt("NoPopup", 0);
        r.WriteInt("RetryMax", 9);
    });
    Cfg cfg(Addr("192.168.0.5"), 2426);
    cfg.Load();
    EXPECT_EQ(cfg.RetryMax, 7);
    EXPECT_EQ(Number("TavokEng2426_192.168.0.5", "RetryMax"), 7u);
}

// Rows sit on both sides of a limit. A ViewMax of 1048575 is one below the smallest accepted value
// and becomes the default 8388608, while 1048576 stays. AbsenceMax is clamped instead: 0 gives 1
// and 1000000 gives 100. NickNameCheck falls to 0 for 2 and for -1.
TEST_F(CfgTest, CorrectionsAtLoad)
{
    struct Case {
        const char *value;
        int stored;
        // A pointer to member lets one loop check different fields; it is applied below as
        // cfg.*c.member.
        int32_t Cfg::*member;
        int expected;
    } cases[] = {
        {"ViewMax", 1048575, &Cfg::ViewMax, 8388608}, {"ViewMax", 1048576, &Cfg::ViewMax, 1048576},
        {"TransMax", 8191, &Cfg::TransMax, 65536},    {"TransMax", 8192, &Cfg::TransMax, 8192},
        {"TcpbufMax", 8191, &Cfg::TcpbufMax, 262144}, {"TcpbufMax", -1, &Cfg::TcpbufMax, 262144},
        {"TcpbufMax", 8192, &Cfg::TcpbufMax, 8192},   {"NickNameCheck", 2, &Cfg::NickNameCheck, 0},
        {"NickNameCheck", 1, &Cfg::NickNameCheck, 1}, {"NickNameCheck", -1, &Cfg::NickNameCheck, 0},
        {"AbsenceMax", 0, &Cfg::AbsenceMax, 1},       {"AbsenceMax", 1000000, &Cfg::AbsenceMax, 100},
        {"AbsenceMax", 10, &Cfg::AbsenceMax, 10},     {"UpdateTime", 99, &Cfg::UpdateTime, 10},  // never read
    };
    for (auto &c : cases) {
        // A new file for each row, because Load writes its corrected values back and they would
        // otherwise be the input of the next row.
        FreshStore();
        Seed("TavokEng", [&](TRegistry &r) { r.WriteInt(c.value, c.stored); });
        Cfg cfg(0, 2425);
        cfg.Load();
        EXPECT_EQ(cfg.*c.member, c.expected) << c.value << " " << c.stored;
    }

    FreshStore();
    Seed("TavokEng", [](TRegistry &r) {
        r.CreateSubKey("FindStr");
        r.WriteInt("FindMax2", 0);
    });
    Cfg cfg(0, 2425);
    cfg.Load();
    // A stored count of 0 is raised to 1, so slot 0 exists and can be read without a check.
    EXPECT_EQ(cfg.FindMax2, 1);
    EXPECT_STREQ(cfg.FindStr[0], "");
}

// The seven slots must hold 0 to 6 once each. A duplicate (6 twice), a value too high (7) and a
// negative one (-1) all end in the order 0 to 6, while the reversed order is a valid permutation
// and is kept.
TEST_F(CfgTest, SendOrderMustBeAPermutation)
{
    struct Case {
        int stored[7];
        int expected[7];
    } cases[] = {
        {{0, 1, 2, 3, 4, 6, 6}, {0, 1, 2, 3, 4, 5, 6}},
        {{0, 1, 2, 3, 4, 5, 7}, {0, 1, 2, 3, 4, 5, 6}},
        {{-1, 1, 2, 3, 4, 5, 6}, {0, 1, 2, 3, 4, 5, 6}},
        {{6, 5, 4, 3, 2, 1, 0}, {6, 5, 4, 3, 2, 1, 0}},
    };
    for (auto &c : cases) {
        FreshStore();
        Seed("TavokEng", [&](TRegistry &r) {
            r.CreateSubKey("WindowSize");
            // SendOrder is created while the registry object stands in WindowSize, so the slots
            // land in WindowSize\\SendOrder, where Load looks for them.
            r.CreateSubKey("SendOrder");
            for (int i = 0; i < 7; i++) r.WriteInt(std::to_string(i).c_str(), c.stored[i]);
        });
        Cfg cfg(0, 2425);
        cfg.Load();
        for (int i = 0; i < 7; i++) EXPECT_EQ(cfg.SendOrder[i], c.expected[i]) << "slot " << i;
    }
}

// There are eight built-in entries, 0 to 7. With AbsenceMax at 10, entries 8 and 9 have no default
// of their own and take that of entry 0. Text and head are decided separately: entry 9 keeps its
// stored "H9" but gets the default text.
TEST_F(CfgTest, AbsenceEntriesPastTheTableUseTheFirstDefault)
{
    Seed("TavokEng", [](TRegistry &r) {
        r.WriteInt("AbsenceMax", 10);
        r.CreateSubKey("AbsenceStr");
        r.WriteString("AbsenceStr3", "mine\r\n");
        r.WriteString("AbsenceHead9", "H9");
    });
    Cfg cfg(0, 2425);
    cfg.Load();
    ASSERT_EQ(cfg.AbsenceMax, 10);
    EXPECT_STREQ(cfg.AbsenceStr[3], "mine\r\n");
    EXPECT_STREQ(cfg.AbsenceHead[1], CHI_HEAD1);
    EXPECT_STREQ(cfg.AbsenceStr[8], CHI_AWAY);
    EXPECT_STREQ(cfg.AbsenceHead[8], CHI_HEAD0);
    EXPECT_STREQ(cfg.AbsenceStr[9], CHI_AWAY);
    EXPECT_STREQ(cfg.AbsenceHead[9], "H9");
}

// Font values are read in a fixed order, Height first and PitchAndFamily last, and a missing one
// takes over what was read before it. For SendEdit the single Height of 20 therefore runs through
// all the number fields. Changing the reading order would change the fonts loaded from incomplete
// keys.
TEST_F(CfgTest, MissingFontValuesRepeatThePreviousOne)
{
    Seed("TavokEng", [](TRegistry &r) {
        r.CreateSubKey("Fonts");
        r.CreateSubKey("SendEdit");
        r.WriteInt("Height", 20);
        r.WriteString("FaceName", "Mono");
        // Goes back up to Fonts, so that RecvEdit becomes a sibling of SendEdit and not a key
        // inside it.
        r.CloseSubKey();
        r.CreateSubKey("RecvEdit");
        r.WriteInt("Height", -13);
        r.WriteInt("Weight", 700);
        r.WriteInt("StrikeOut", 0x186);  // only the low byte counts
    });
    Cfg cfg(0, 2425);
    cfg.Load();
    const CfgFont &a = cfg.SendEdit;
    for (int v : {a.lfHeight, a.lfWidth, a.lfEscapement, a.lfOrientation, a.lfWeight}) EXPECT_EQ(v, 20);
    for (int v : {a.lfItalic, a.lfUnderline, a.lfStrikeOut, a.lfCharSet, a.lfOutPrecision, a.lfClipPrecision,
                  a.lfQuality, a.lfPitchAndFamily})
        EXPECT_EQ(v, 20);
    EXPECT_STREQ(a.lfFaceName, "Mono");

    const CfgFont &b = cfg.RecvEdit;
    EXPECT_EQ(b.lfHeight, -13);
    EXPECT_EQ(b.lfOrientation, -13);
    EXPECT_EQ(b.lfWeight, 700);
    // Italic is missing and repeats Weight, but the field is one byte wide: 700 is 0x2bc, which
    // leaves 0xbc, or 188.
    EXPECT_EQ(b.lfItalic, 700 & 0xff);
    EXPECT_EQ(b.lfStrikeOut, 0x86);
    // The fields after StrikeOut have no stored values either, so its 0x86 is carried on to the
    // last one.
    EXPECT_EQ(b.lfPitchAndFamily, 0x86);
    EXPECT_EQ(cfg.RecvHead.lfHeight, 0);  // no sub-key: untouched
}

// Three peers differ in their priority: alice has 20, bob the default 10, carol none. Only alice
// is loaded, and because Load also writes the list back, the keys of the other two are gone from
// the file afterwards.
TEST_F(CfgTest, HostInfoWithDefaultOrNoPriorityIsDroppedAndRewritten)
{
    Seed("TavokEng", [](TRegistry &r) {
        r.CreateSubKey("HostInfo");
        r.CreateSubKey("alice:PC1");
        r.WriteString("UserName", "alice");
        r.WriteString("HostName", "PC1");
        r.WriteInt("IPAddr", int(Addr("10.0.0.7")));
        // The port is stored in network byte order, like the address, and is compared in that form
        // below.
        r.WriteInt("PortNo", htons(2425));
        r.WriteString("NickName", "Alice");
        r.WriteString("GroupName", "Sales");
        r.WriteInt("Priority", 20);
        r.CloseSubKey();
        r.CreateSubKey("bob:PC2");
        r.WriteString("UserName", "bob");
        r.WriteInt("Priority", 10);
        r.CloseSubKey();
        r.CreateSubKey("carol:PC3");
        r.WriteString("UserName", "carol");
    });
    // Taken before Load so that the time it makes up can be bounded from both sides: the clock may
    // move on a second while it runs. Half the keeping time is 7776000 seconds, or 90 days.
    int64_t before = NowSeconds();
    Cfg cfg(0, 2425);
    cfg.Load();
    ASSERT_EQ(cfg.PriorityHosts.HostCnt(), 1);
    Host *h = cfg.PriorityHosts.GetHost(0);
    EXPECT_STREQ(h->hostSub.UserName, "alice");
    EXPECT_STREQ(h->hostSub.HostName, "PC1");
    EXPECT_EQ(h->hostSub.IPAddr, Addr("10.0.0.7"));
    EXPECT_EQ(h->hostSub.PortNo, htons(2425));
    EXPECT_STREQ(h->NickName, "Alice");
    EXPECT_STREQ(h->GroupName, "Sales");
    EXPECT_EQ(h->Priority, 20);
    // Missing UpdateTime: half the keeping time ago.
    EXPECT_GE(h->UpdateTime, before - 15552000 / 2);
    EXPECT_LE(h->UpdateTime, NowSeconds() - 15552000 / 2);

    EXPECT_TRUE(RegKeyExists(std::string(ROOT) + "TavokEng\\HostInfo\\alice:PC1"));
    EXPECT_FALSE(RegKeyExists(std::string(ROOT) + "TavokEng\\HostInfo\\bob:PC2"));
    EXPECT_FALSE(RegKeyExists(std::string(ROOT) + "TavokEng\\HostInfo\\carol:PC3"));
    EXPECT_EQ(Number("TavokEng\\HostInfo\\alice:PC1", "Priority"), 20u);
}

// Makes a peer on the heap, with seen as its last sighting in epoch seconds. User and host name
// matter most here, as together they form the sub-key: "old" and "PC2" are stored under old:PC2.
Host *NewHost(const char *user, const char *host, int priority, int32_t seen)
{
    Host *h = new Host;
    CopyBounded(h->hostSub.UserName, user, MAX_NAMEBUF);
    CopyBounded(h->hostSub.HostName, host, MAX_NAMEBUF);
    h->Priority = priority;
    h->UpdateTime = seen;
    return h;
}

// Writing and removing are separate steps. A plain SAVE_HOSTINFO skips a stale peer but leaves its
// earlier key in place; adding SAVE_HOSTINFO_PRUNE deletes that key too. Both peers are saved
// while fresh first, so that there is something to delete.
TEST_F(CfgTest, PeersUnseenForLongerThanKeepHostTimeArePrunedAtExit)
{
    Cfg cfg(0, 2425);
    cfg.Load();
    int32_t now = int32_t(NowSeconds());
    Host *recent = NewHost("recent", "PC1", 30, now);
    Host *old = NewHost("old", "PC2", 30, now);
    cfg.PriorityHosts.AddHost(recent);
    cfg.PriorityHosts.AddHost(old);
    cfg.Save(SAVE_HOSTINFO);
    const std::string info = "TavokEng\\HostInfo\\";
    ASSERT_TRUE(Has(info + "old:PC2", "Priority"));

    // The default keeping time is 15552000 seconds, or 180 days. 181 days are just past it, and
    // the 179 days given to the other peer are just within it.
    old->UpdateTime = now - 181 * 86400;
    cfg.Save(SAVE_HOSTINFO);  // not written, but not removed either
    EXPECT_EQ(Number(info + "old:PC2", "UpdateTime"), uint32_t(now));

    recent->UpdateTime = now - 179 * 86400;
    cfg.Save(SAVE_HOSTINFO | SAVE_HOSTINFO_PRUNE);
    EXPECT_FALSE(RegKeyExists(std::string(ROOT) + info + "old:PC2"));
    EXPECT_EQ(Number(info + "recent:PC1", "UpdateTime"), uint32_t(now - 179 * 86400));

    recent->Priority = 10;  // back to the default priority: stale too
    cfg.Save(SAVE_HOSTINFO | SAVE_HOSTINFO_PRUNE);
    EXPECT_FALSE(RegKeyExists(std::string(ROOT) + info + "recent:PC1"));
}

// Covers a key whose peer has no Host in memory any more, unlike the stale peers above, which are
// still listed. SAVE_HOSTINFO_WIPE removes it while the listed peer is written as usual.
TEST_F(CfgTest, HostInfoWipeRemovesPeersNoLongerListed)
{
    Cfg cfg(0, 2425);
    cfg.Load();
    int32_t now = int32_t(NowSeconds());
    Host *a = NewHost("a", "PC1", 20, now);
    Host *b = NewHost("b", "PC2", 20, now);
    cfg.PriorityHosts.AddHost(a);
    cfg.PriorityHosts.AddHost(b);
    cfg.Save(SAVE_HOSTINFO);
    // DelHost only takes the peer off the list; the object still has to be deleted by the caller,
    // after it has been unlinked.
    cfg.PriorityHosts.DelHost(b);
    delete b;
    cfg.Save(SAVE_HOSTINFO | SAVE_HOSTINFO_WIPE);
    const std::string info = std::string(ROOT) + "TavokEng\\HostInfo\\";
    EXPECT_TRUE(RegKeyExists(info + "a:PC1"));
    EXPECT_FALSE(RegKeyExists(info + "b:PC2"));
}

// A sub-key named Debug makes Load clear the whole instance key and write the configuration anew.
// Known settings come through because they were read first; unknown values and sub-keys, Debug
// included, do not come back, so the next start is an ordinary one.
TEST_F(CfgTest, DebugSubKeyEmptiesTheKeyAndWritesItBackComplete)
{
    Seed("TavokEng", [](TRegistry &r) {
        r.WriteString("NickNameStr", "kept");
        r.WriteInt("Junk", 1);
        r.CreateSubKey("Stray");
        r.CreateSubKey("Deeper");
        // Two closes are needed, one for Deeper and one for Stray, to get back to the instance
        // key. Debug has to sit directly below it.
        r.CloseSubKey();
        r.CloseSubKey();
        r.CreateSubKey("Debug");
    });
    {
        Cfg cfg(0, 2425);
        cfg.Load();
        EXPECT_STREQ(cfg.NickNameStr, "kept");
    }
    EXPECT_FALSE(RegKeyExists(std::string(ROOT) + "TavokEng\\Debug"));
    EXPECT_FALSE(RegKeyExists(std::string(ROOT) + "TavokEng\\Stray"));
    EXPECT_FALSE(Has("TavokEng", "Junk"));
    EXPECT_EQ(Text("TavokEng", "NickNameStr"), "kept");
    EXPECT_EQ(Text("TavokEng", ""), "Ver2.05");
    // This was not seeded: the default 97 shows that the rewrite covers the full configuration and
    // not just what was there before.
    EXPECT_EQ(Number("TavokEng\\WindowSize", "SendNickName"), 97u);
}

// Entries are numbered from 0 and reading ends at the first missing number, so "9" is not loaded
// and the list has five. Saving three entries deletes the left-over 3 and 4, which would otherwise
// be read again at the next load, and leaves 9 beyond the gap alone.
TEST_F(CfgTest, BroadcastListShrinkingFromFiveToThree)
{
    Seed("TavokEng", [](TRegistry &r) {
        r.CreateSubKey("BroadCast");
        for (int i = 0; i < 5; i++)
            r.WriteString(std::to_string(i).c_str(), ("10.0.0." + std::to_string(i + 1)).c_str());
        r.WriteString("9", "past a gap");
    });
    Cfg cfg(0, 2425);
    cfg.Load();
    ASSERT_EQ(cfg.BroadcastList.size(), 5u);
    EXPECT_EQ(cfg.BroadcastList[4].name, "10.0.0.5");
    EXPECT_EQ(cfg.BroadcastList[4].addr, Addr("10.0.0.5"));
    cfg.BroadcastList.resize(3);
    cfg.Save(SAVE_BROADCAST);
    EXPECT_EQ(Text("TavokEng\\BroadCast", "2"), "10.0.0.3");
    EXPECT_FALSE(Has("TavokEng\\BroadCast", "3"));
    EXPECT_FALSE(Has("TavokEng\\BroadCast", "4"));
    EXPECT_TRUE(Has("TavokEng\\BroadCast", "9"));

    FreshStore();
    Seed("TavokEng", [](TRegistry &r) {
        // With ResolveOpt set, Load keeps only the name and leaves the address at 0, even for
        // dotted text that needs no lookup. Code using the list must expect that.
        r.WriteInt("ResolveOpt", 1);
        r.CreateSubKey("BroadCast");
        r.WriteString("0", "10.0.0.9");
    });
    Cfg lazy(0, 2425);
    lazy.Load();
    ASSERT_EQ(lazy.BroadcastList.size(), 1u);
    EXPECT_EQ(lazy.BroadcastList[0].addr, 0u);  // resolved only when used
}

TEST_F(CfgTest, SettingsFileIsUtf8TextWithChineseAbsenceTexts)
{
    {
        Cfg cfg(0, 2425);
        cfg.Load();
    }
    std::string text = ReadFile(path);
    EXPECT_NE(text.find("sz:\xe6\x9c\x89\xe4\xba\x8b\xe4\xb8\x8d\xe5\x9c\xa8"),
              std::string::npos);  // 有事不在
    // 262144 is 0x40000, written as eight hex digits.
    EXPECT_NE(text.find("dword:00040000"), std::string::npos);  // TcpbufMax
    QStringDecoder utf8(QStringDecoder::Utf8);
    // The decoder works only when its result is converted to a QString. Naming the type here
    // forces that before hasError() is asked; with auto, the error check would run on a decoder
    // that had read nothing.
    QString decoded = utf8(QByteArray::fromStdString(text));
    EXPECT_FALSE(utf8.hasError());
    EXPECT_TRUE(
        decoded.contains(QString::fromUtf8("\xe5\x90\x83\xe9\xa5\xad\xe5\x8e\xbb\xe4\xba\x86")));  // 吃饭去了
}

// A value that does not fit is ignored as a whole and neither converted nor cut. NoBeep as the
// string "1" stays 0, a 50-character nickname gives the empty default and not its first 49
// characters, and a two-byte RetryMSec2 leaves 1500. For the binary values, pointer and length
// must both stay unset.
TEST_F(CfgTest, ValueOfWrongTypeOrSizeKeepsItsDefault)
{
    Seed("TavokEng", [](TRegistry &r) {
        r.WriteString("NoBeep", "1");
        unsigned char two[2] = {1, 2};
        r.WriteBytes("RetryMSec2", two, 2);
        r.WriteString("NickNameStr", std::string(50, 'n').c_str());  // 49 fit
        r.WriteInt("QuoteStr", 5);
        r.WriteString("Lang", "0123456789");  // 9 fit
        r.CreateSubKey("Crypt");
        std::vector<unsigned char> big(1025, 7);
        r.WriteBytes("PrivBlob", big.data(), int(big.size()));
        r.WriteString("PrivEncryptSeed", "text");
        r.CloseSubKey();
        r.CreateSubKey("Fonts");
        r.CreateSubKey("SendEdit");
        r.WriteString("FaceName", std::string(32, 'f').c_str());
    });
    Cfg cfg(0, 2425);
    cfg.Load();
    EXPECT_EQ(cfg.NoBeep, 0);
    EXPECT_EQ(cfg.RetryMSec2, 1500);
    EXPECT_STREQ(cfg.NickNameStr, "");
    EXPECT_STREQ(cfg.QuoteStr, ">");
    EXPECT_STREQ(cfg.Lang, "");
    EXPECT_EQ(cfg.PrivBlob, nullptr);
    EXPECT_EQ(cfg.PrivBlobLen, 0);
    EXPECT_EQ(cfg.PrivEncryptSeed, nullptr);
    EXPECT_STREQ(cfg.SendEdit.lfFaceName, "");
}

// Sets members of the various groups to something other than their defaults, since a value that
// was not saved would come back as its default and go unnoticed. A new setting should be added to
// both halves.
TEST_F(CfgTest, EverySavedGroupLoadsBackUnchanged)
{
    const char nick[] = "\xD5\xC5\xC8\xFD";  // 张三
    // The file is UTF-8 text, but these bytes are not valid text in any sense the store could
    // convert, and still have to come back bit for bit.
    const char legacyPassword[] = "\x9e\x8d\xcf\xff\x80";  // bit-inverted bytes, no text
    const unsigned char blob[] = {0, 1, 2, 0xff, 0x80};
    const unsigned char seed[] = {9, 8, 7};
    {
        Cfg cfg(0, 2425);
        cfg.Load();
        cfg.NoBeep = 1;
        cfg.RetryMSec2 = 2500;
        cfg.RecvMax = 40;
        cfg.TcpbufMax = 131072;
        cfg.AbsenceSave = 1;
        cfg.AbsenceCheck = 1;
        CopyBounded(cfg.AbsenceStr[2], "away\r\nfor a while", MAX_PATH_U);
        CopyBounded(cfg.AbsenceHead[2], "A", MAX_NAMEBUF);
        CopyBounded(cfg.PasswordStr, legacyPassword, MAX_NAMEBUF);
        CopyBounded(cfg.NickNameStr, nick, MAX_NAMEBUF);
        CopyBounded(cfg.Lang, "zh", sizeof cfg.Lang);
        cfg.KeepHostTime = 1000;
        cfg.ShellExec = 1;
        cfg.ColumnItems = 127;
        CopyBounded(cfg.QuoteStr, "| ", MAX_NAMEBUF);
        CopyBounded(cfg.SoundFile, "/tmp/ding.wav", MAX_PATH_U);
        CopyBounded(cfg.lastSave, "/home/x", MAX_PATH_U);
        cfg.HotKeyMisc = 'X';
        // ColumnWidth gives a reference to the member belonging to that column: the 150 set here
        // is read back as SendIPAddr.
        cfg.ColumnWidth(COL_IPADDR) = 150;
        cfg.RecvYpos = -20;
        for (int i = 0; i < 7; i++) cfg.SendOrder[i] = 6 - i;
        cfg.RecvHead.lfHeight = -16;
        cfg.RecvHead.lfQuality = 5;
        CopyBounded(cfg.RecvHead.lfFaceName, "WenQuanYi", CFG_FONT_FACESIZE);
        cfg.BroadcastList.push_back({"10.1.2.255", Addr("10.1.2.255")});
        // FindUrlEntry returns a pointer into UrlList, so writing through it changes the list
        // itself. Case does not matter in the lookup: "https" here and "HTTPS" below find the same
        // entry.
        CopyBounded(FindUrlEntry(cfg.UrlList, "https")->program, "/usr/bin/browser", MAX_PATH_U);
        cfg.PriorityMax = 8;
        cfg.PriorityReject = 2;
        CopyBounded(cfg.FindStr[0], "last search", MAX_NAMEBUF);
        cfg.FindAll = 1;
        cfg.SetPrivBlob(blob, sizeof blob);
        cfg.SetPrivEncryptSeed(seed, sizeof seed);
        // The type is stored only while a key is held, so without the blob set above, this 1 would
        // be lost and the default 2 loaded.
        cfg.PrivEncryptType = 1;
        cfg.Save(SAVE_ALL);
    }
    // Makes the second Cfg read the file anew, so the checks cover what was really written.
    RegStoreSetPathForTest(path);
    Cfg cfg(0, 2425);
    cfg.Load();
    EXPECT_EQ(cfg.NoBeep, 1);
    EXPECT_EQ(cfg.RetryMSec2, 2500);
    EXPECT_EQ(cfg.RecvMax, 40);
    EXPECT_EQ(cfg.TcpbufMax, 131072);
    EXPECT_EQ(cfg.AbsenceCheck, 1);
    EXPECT_STREQ(cfg.AbsenceStr[2], "away\r\nfor a while");
    EXPECT_STREQ(cfg.AbsenceHead[2], "A");
    EXPECT_STREQ(cfg.PasswordStr, legacyPassword);
    EXPECT_STREQ(cfg.NickNameStr, nick);
    EXPECT_STREQ(cfg.Lang, "zh");
    EXPECT_EQ(cfg.KeepHostTime, 1000);
    EXPECT_EQ(cfg.ShellExec, 1);
    EXPECT_EQ(cfg.ColumnItems, 127);
    EXPECT_STREQ(cfg.QuoteStr, "| ");
    EXPECT_STREQ(cfg.SoundFile, "/tmp/ding.wav");
    EXPECT_STREQ(cfg.lastSave, "/home/x");
    EXPECT_EQ(cfg.HotKeyMisc, 'X');
    EXPECT_EQ(cfg.SendIPAddr, 150);
    EXPECT_EQ(cfg.RecvYpos, -20);
    for (int i = 0; i < 7; i++) EXPECT_EQ(cfg.SendOrder[i], 6 - i);
    EXPECT_EQ(cfg.RecvHead.lfHeight, -16);
    EXPECT_EQ(cfg.RecvHead.lfQuality, 5);
    EXPECT_STREQ(cfg.RecvHead.lfFaceName, "WenQuanYi");
    ASSERT_EQ(cfg.BroadcastList.size(), 1u);
    EXPECT_EQ(cfg.BroadcastList[0].addr, Addr("10.1.2.255"));
    EXPECT_STREQ(FindUrlEntry(cfg.UrlList, "HTTPS")->program, "/usr/bin/browser");
    EXPECT_EQ(cfg.PriorityMax, 8);
    EXPECT_EQ(cfg.PriorityReject, 2);
    EXPECT_STREQ(cfg.FindStr[0], "last search");
    EXPECT_EQ(cfg.FindAll, 1);
    // The length must be right before memcmp runs, or it could read past a shorter blob or through
    // a null pointer.
    ASSERT_EQ(cfg.PrivBlobLen, int(sizeof blob));
    EXPECT_EQ(memcmp(cfg.PrivBlob, blob, sizeof blob), 0);
    ASSERT_EQ(cfg.PrivEncryptSeedLen, int(sizeof seed));
    EXPECT_EQ(memcmp(cfg.PrivEncryptSeed, seed, sizeof seed), 0);
    EXPECT_EQ(cfg.PrivEncryptType, 1);
}

// The store is replaced after Load, which has itself written all the groups. In the empty file
// only the values of the one Save show up. The version text belongs to SAVE_GENERAL: saving the
// links alone does not write it.
TEST_F(CfgTest, EachGroupWritesOnlyItsOwnValues)
{
    Cfg cfg(0, 2425);
    cfg.Load();
    FreshStore();
    cfg.Save(SAVE_URL);
    EXPECT_TRUE(Has("TavokEng", "DefaultUrl"));
    EXPECT_TRUE(Has("TavokEng\\ClickableUrl", "TELNET"));
    EXPECT_FALSE(Has("TavokEng", "NoBeep"));
    EXPECT_FALSE(Has("TavokEng", ""));
    FreshStore();
    cfg.Save(SAVE_GENERAL);
    EXPECT_TRUE(Has("TavokEng", ""));
    EXPECT_TRUE(Has("TavokEng", "QuoteStr"));
    EXPECT_TRUE(Has("TavokEng\\HotKey", "HotKeyCheck"));
    EXPECT_FALSE(Has("TavokEng", "DefaultUrl"));
    EXPECT_FALSE(Has("TavokEng", "ShellExec"));
    EXPECT_FALSE(Has("TavokEng", "AbsenceMax"));
    FreshStore();
    cfg.Save(SAVE_CRYPT);  // no key held: nothing
    EXPECT_FALSE(RegKeyExists(std::string(ROOT) + "TavokEng\\Crypt"));
}

// Every read and write goes through a file name used once, and Qt's settings
// cache keeps a few such parsed files after they are gone: a bounded amount.
// Five hundred more loads and saves keep nothing more.
TEST_F(CfgTest, LoadAndSaveCyclesKeepNoMemory)
{
    auto cycle = [&] {
        RegStoreSetPathForTest(path);  // read afresh, as a new start would
        Cfg cfg(0, 2425);
        cfg.Load();
        EXPECT_TRUE(cfg.Save(SAVE_ALL));
    };
    for (int i = 0; i < 100; i++) cycle();  // the cache is full
    // uordblks is the number of bytes the allocator has handed out and not got back. It is taken
    // after the first hundred cycles so that the filling of the cache is not counted.
    size_t before = mallinfo2().uordblks;
    for (int i = 0; i < 500; i++) cycle();
    size_t after = mallinfo2().uordblks;
    if (before == 0) GTEST_SKIP() << "the allocator keeps no count (a sanitizer build)";
    // The limit comes to about 524 bytes for each of the 500 cycles. The counts are unsigned, so
    // they are turned into double before subtracting: a smaller count afterwards gives a negative
    // number and not a huge one.
    EXPECT_LT(double(after) - double(before), 256.0 * 1024) << "bytes kept by 500 cycles";
}

// A stored value for a protocol already in the five defaults fills in that entry's program, so
// http stays at index 0. An unknown one such as mailto is appended, which puts it at index 5.
TEST_F(CfgTest, LinkHandlersFromValuesAndSubKeys)
{
    Seed("TavokEng", [](TRegistry &r) {
        r.CreateSubKey("ClickableUrl");
        r.WriteString("http", "/usr/bin/web");
        r.WriteString("mailto", "/usr/bin/mail");
        r.CreateSubKey("news");
        r.WriteString(nullptr, "/usr/bin/news");
    });
    Cfg cfg(0, 2425);
    cfg.Load();
    ASSERT_GE(cfg.UrlList.size(), 6u);
    EXPECT_STREQ(cfg.UrlList[0].protocol, "http");
    EXPECT_STREQ(cfg.UrlList[0].program, "/usr/bin/web");
    EXPECT_STREQ(cfg.UrlList[5].protocol, "mailto");
    EXPECT_STREQ(FindUrlEntry(cfg.UrlList, "MAILTO")->program, "/usr/bin/mail");
    EXPECT_EQ(FindUrlEntry(cfg.UrlList, "news"), nullptr);  // index 2 has a value, not a key
}

// The range is half open, from the start up to but not including start plus length. 20 with length
// 10 counts the two peers at 20 and not the one at 30; 0 with length 31 takes in 30 as well and
// gives 4.
TEST_F(CfgTest, CountPriorityHostsInRange)
{
    Cfg cfg(0, 2425);
    int i = 0;
    for (int p : {0, 20, 20, 30, 50})
        cfg.PriorityHosts.AddHost(NewHost(("u" + std::to_string(i++)).c_str(), "h", p, 0));
    EXPECT_EQ(CountPriorityHosts(&cfg, 20, 10), 2);
    EXPECT_EQ(CountPriorityHosts(&cfg, 0, 31), 4);
    EXPECT_EQ(CountPriorityHosts(&cfg, 60, 10), 0);
}

// ---- Two processes ----------------------------------------------------------

// Child role: loads and saves one group COUNT times, changing it each time.
TEST(CfgChild, Saver)
{
    // In an ordinary run the variable is missing and the test skips itself. Only the group is
    // checked, so a caller that sets it must also pass the path and the count.
    const char *group = getenv("BREMO_CFG_GROUP");
    if (!group) GTEST_SKIP() << "run by the multi-process test";
    RegStoreSetPathForTest(getenv("BREMO_CFG_PATH"));
    int count = atoi(getenv("BREMO_CFG_COUNT"));
    bool find = strcmp(group, "find") == 0;
    for (int i = 0; i < count; i++) {
        Cfg cfg(0, 2425);
        cfg.Load();
        if (find)
            snprintf(cfg.FindStr[0], MAX_NAMEBUF, "f%d", i);
        else
            cfg.SendXpos = i;
        // Only the group changed in this process is saved. Writing the other one too would put
        // back an older value over what the other process has stored meanwhile.
        cfg.Save(find ? SAVE_FINDHIST : SAVE_WINSIZE);
    }
}

TEST_F(CfgTest, TwoProcessesSavingDifferentGroupsLoseNothing)
{
    {
        // Creates the complete file before the children start, so that both begin with an existing
        // configuration.
        Cfg first(0, 2425);
        first.Load();
    }
    const int count = 60;
    std::string n = "BREMO_CFG_COUNT=" + std::to_string(count), p = "BREMO_CFG_PATH=" + path;
    // Both children are started before either is waited for, so that their loads and saves overlap
    // on the same file.
    pid_t a = SpawnSelf("CfgChild.Saver", {"BREMO_CFG_GROUP=find", n, p});
    pid_t b = SpawnSelf("CfgChild.Saver", {"BREMO_CFG_GROUP=winsize", n, p});
    EXPECT_EQ(WaitExit(a), 0);
    EXPECT_EQ(WaitExit(b), 0);

    RegStoreSetPathForTest(path);
    Cfg cfg(0, 2425);
    cfg.Load();
    // The loops run from 0 to 59, so the last values are "f59" and 59. An older number here would
    // mean that one process had overwritten the other's group.
    EXPECT_STREQ(cfg.FindStr[0], ("f" + std::to_string(count - 1)).c_str());
    EXPECT_EQ(cfg.SendXpos, count - 1);
}

}  // namespace

// The default skip list grew; a list stored before, even the old default or
// an empty one, is the user's and stays as it was.
TEST_F(CfgTest, StoredSkipListIsKeptWhenTheDefaultGrows)
{
    for (const char *stored : {"docker* veth* virbr* br-* tun* wg*", "", "eth9"}) {
        // The same file is used for all three lists; writing the value again replaces what the
        // round before left.
        Seed("TavokEng", [&](TRegistry &r) { r.WriteString("BroadcastIfSkip", stored); });
        Cfg cfg(0, 2425);
        cfg.Load();
        EXPECT_STREQ(cfg.BroadcastIfSkip, stored);
        // LoadBroadcastIfSkip fetches this one setting without a full Load and has to give the
        // same answer, for a stored empty list too.
        Cfg skipOnly(0, 2425);
        skipOnly.LoadBroadcastIfSkip();
        EXPECT_STREQ(skipOnly.BroadcastIfSkip, stored);
    }
}
