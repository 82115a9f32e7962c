// SPDX-License-Identifier: GPL-3.0-or-later
// The known-keys store: trust on first use, a changed key kept apart from
// the trusted one, the verified flag, what survives a reload, and a damaged
// file moved aside instead of believed.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/knownkeys.h"
#include "support/testhome.h"

namespace {

// Makes a distinct, repeatable fingerprint for each seed. The modulus is least significant byte
// first, so the closing 0x80 is its top byte and no zeros are stripped.
Fingerprint Key(unsigned char seed)
{
    const unsigned char modulus[4] = {seed, 0x55, 0xaa, 0x80};
    return ModulusFingerprint(modulus, 4);
}

class KnownKeysTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = MakeScratchDir("knownkeys");
        ASSERT_FALSE(dir.empty());
        // The keys folder is not created here; a store that saves has to make it, and its mode is
        // checked in a later test.
        path = dir + "/keys/known-peers";
    }
    void TearDown() override { RemoveScratchDir(dir); }

    // Skips "." and ".." along with other names that begin with a dot. A folder that cannot be
    // opened gives an empty list, and the order is whatever readdir returns.
    std::vector<std::string> Entries(const std::string &folder) const
    {
        std::vector<std::string> names;
        if (DIR *d = opendir(folder.c_str())) {
            while (dirent *e = readdir(d))
                if (e->d_name[0] != '.') names.push_back(e->d_name);
            closedir(d);
        }
        return names;
    }
    void WriteRaw(const std::string &text) const
    {
        // Fails harmlessly when the folder is already there.
        mkdir((dir + "/keys").c_str(), 0700);
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // a Load that follows sees the whole text.
        std::ofstream(path, std::ios::binary) << text;
    }

    std::string dir, path;
};

TEST(FingerprintTest, HashesTheBigEndianModulusWithoutLeadingZeros)
{
    // Least significant first, with two zero bytes at the most significant end.
    const unsigned char modulus[] = {0x03, 0x02, 0x01, 0x00, 0x00};
    char text[FINGERPRINT_TEXT_SIZE];
    FingerprintText(ModulusFingerprint(modulus, 5), text);
    // SHA-256 of the bytes 01 02 03.
    EXPECT_STREQ(text, "0390 58c6 f2c0 cb49 2c53 3b0a 4d14 ef77 cc0f 78ab ccce d528 7d84 a1a2 011c fb81");
    // The zeros at the end of the array are the most significant bytes. Dropping them leaves 01 02
    // 03 for both lengths, so padding cannot make one key look like two.
    EXPECT_EQ(ModulusFingerprint(modulus, 5), ModulusFingerprint(modulus, 3));
}

TEST_F(KnownKeysTest, FirstKeyIsTrustedThenOnlyThatKeyIsSame)
{
    KnownKeys store(path);
    ASSERT_EQ(store.Load(), KnownKeys::LoadResult::Ok);
    EXPECT_EQ(store.Check("alice", "desk", Key(1), 1000), KeyVerdict::FirstUse);
    EXPECT_EQ(store.Check("ALICE", "Desk", Key(1), 2000), KeyVerdict::Same);  // names fold as the host list's
    EXPECT_EQ(store.Check("alice", "laptop", Key(2), 2000), KeyVerdict::FirstUse);  // another identity

    bool fresh = false;
    // fresh is set only when the offered key differs from the last one noted as a change: Key(9)
    // sets it, Key(9) again clears it, Key(8) sets it once more.
    EXPECT_EQ(store.Check("alice", "desk", Key(9), 3000, &fresh), KeyVerdict::Changed);
    EXPECT_TRUE(fresh);
    EXPECT_EQ(store.Check("alice", "desk", Key(9), 3001, &fresh), KeyVerdict::Changed);
    EXPECT_FALSE(fresh) << "the same change is reported once";
    EXPECT_EQ(store.Check("alice", "desk", Key(8), 3002, &fresh), KeyVerdict::Changed);
    EXPECT_TRUE(fresh) << "a third key is a change of its own";

    const KnownKey *rec = store.Find("alice", "desk");
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->key, Key(1)) << "a changed key never replaces the trusted one by itself";
    // Still the time of the first contact; the matching check at 2000 did not move it.
    EXPECT_EQ(rec->firstSeen, 1000);
    EXPECT_TRUE(rec->changed);
    EXPECT_EQ(rec->seen, Key(8));
    // The trusted key goes on matching while a change is pending, so a stranger's key does not
    // lock out the known peer.
    EXPECT_EQ(store.Check("alice", "desk", Key(1), 4000), KeyVerdict::Same);
}

TEST_F(KnownKeysTest, VerifiedFlagAndAcceptedChangeSurviveAReload)
{
    {
        KnownKeys store(path);
        ASSERT_EQ(store.Load(), KnownKeys::LoadResult::Ok);
        // Save is not called in this test: Check, SetVerified and Accept have to write the file
        // themselves for the later stores to find anything.
        store.Check("bob", "pc", Key(1), 10);
        store.Check("carol", "pc", Key(2), 20);
        EXPECT_TRUE(store.SetVerified("bob", "pc"));
        EXPECT_FALSE(store.SetVerified("nobody", "pc"));
        store.Check("carol", "pc", Key(3), 30);
        // The pending Key(3) blocks the flag, because it would be unclear which of the two keys
        // the user had compared.
        EXPECT_FALSE(store.SetVerified("carol", "pc")) << "a key in question cannot be marked verified";
    }
    KnownKeys again(path);
    ASSERT_EQ(again.Load(), KnownKeys::LoadResult::Ok);
    ASSERT_EQ(again.Count(), 2);
    EXPECT_TRUE(again.Find("bob", "pc")->verified);
    const KnownKey *carol = again.Find("carol", "pc");
    EXPECT_TRUE(carol->changed);
    EXPECT_EQ(carol->seen, Key(3));

    // The user took carol's new key: it is the trusted one now, not verified.
    EXPECT_TRUE(again.SetVerified("bob", "pc"));
    EXPECT_TRUE(again.Accept("carol", "pc", Key(3), 40));
    // The store named again is still alive here, so what third loads must have been written by
    // Accept itself, not by a destructor.
    KnownKeys third(path);
    ASSERT_EQ(third.Load(), KnownKeys::LoadResult::Ok);
    const KnownKey *accepted = third.Find("carol", "pc");
    EXPECT_EQ(accepted->key, Key(3));
    EXPECT_FALSE(accepted->changed);
    EXPECT_FALSE(accepted->verified);
    // Accepting starts a new history: the time is that of the acceptance, not the 20 at which the
    // old key was first seen.
    EXPECT_EQ(accepted->firstSeen, 40);
    EXPECT_EQ(third.Check("carol", "pc", Key(3), 50), KeyVerdict::Same);
}

TEST_F(KnownKeysTest, FileIsPrivateAndNoTemporaryStays)
{
    KnownKeys store(path);
    ASSERT_EQ(store.Load(), KnownKeys::LoadResult::Ok);
    store.Check("dave", "box", Key(1), 1);
    store.SetVerified("dave", "box");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((dir + "/keys").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The file has been written twice by now, once for the new peer and once for the flag, and a
    // leftover from either write would show as a second entry.
    EXPECT_EQ(Entries(dir + "/keys"), std::vector<std::string>{"known-peers"});
}

// Each damaged file is moved aside byte for byte and nothing in it is trusted.
TEST_F(KnownKeysTest, DamagedFileIsKeptAsideAndNotBelieved)
{
    // The store writes the sample itself, so each case below differs from a valid file, one header
    // line and one record, by its own damage.
    KnownKeys good(path);
    ASSERT_EQ(good.Load(), KnownKeys::LoadResult::Ok);
    good.Check("erin", "host", Key(1), 5);
    good.SetVerified("erin", "host");
    const std::string valid = ReadFile(path);
    const std::string line = valid.substr(valid.find('\n') + 1);
    const std::string head = valid.substr(0, valid.find('\n') + 1);
    std::string badFlag = line;
    // The key takes two hex digits per byte and is followed by a blank, so the search starts at
    // the time field. The blank it finds ends the time, and the flag comes right after. With
    // 32-byte fingerprints the search starts at index 65.
    badFlag[line.find(' ', FINGERPRINT_LEN * 2 + 1) + 1] = 'x';  // after the key and the time

    const struct {
        const char *what;
        std::string text;
    } cases[] = {
        {"not the header", "known keys\n" + line},
        {"cut in the last line", valid.substr(0, valid.size() - 5)},
        {"a digit too few", head + line.substr(1)},
        {"unknown flag", head + badFlag},
        {"one field more", head + line.substr(0, line.size() - 1) + " 00\n"},
        {"the same peer twice", valid + line},
        {"upper-case hex name", head + line.substr(0, line.size() - 3) + "A\n"},
        {"empty", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Also removes the file set aside in the previous round, so each case starts with an empty
        // folder and AsidePath can only refer to its own text.
        for (const std::string &name : Entries(dir + "/keys")) unlink((dir + "/keys/" + name).c_str());
        WriteRaw(c.text);
        KnownKeys store(path);
        ASSERT_EQ(store.Load(), KnownKeys::LoadResult::Corrupt);
        EXPECT_EQ(store.Count(), 0);
        EXPECT_EQ(store.Find("erin", "host"), nullptr);
        EXPECT_EQ(ReadFile(store.AsidePath()), c.text);
        struct stat st {};
        EXPECT_NE(stat(path.c_str(), &st), 0) << "the damaged file is no longer where the store reads";
        // A later save starts a new file and leaves the kept one alone.
        EXPECT_EQ(store.Check("erin", "host", Key(2), 6), KeyVerdict::FirstUse);
        EXPECT_EQ(ReadFile(store.AsidePath()), c.text);
    }
}

TEST_F(KnownKeysTest, UnreadableFileIsNeverOverwritten)
{
    ASSERT_EQ(mkdir((dir + "/keys").c_str(), 0700), 0);
    // Reading a folder as a file fails for root as well, which a file with mode 000 would not
    // guarantee.
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);  // a folder where the file belongs: read fails
    KnownKeys store(path);
    // Unlike a corrupt file, whose content was read and found bad, this one could hold good keys
    // nobody has seen, so it stays in place and saving is refused.
    EXPECT_EQ(store.Load(), KnownKeys::LoadResult::Unreadable);
    store.Check("frank", "pc", Key(1), 1);
    EXPECT_FALSE(store.Save());
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

}  // namespace
