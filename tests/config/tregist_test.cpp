// SPDX-License-Identifier: GPL-3.0-or-later
// Registry access: the key stack, typed reads with their fallbacks, removal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>

#include "config/tregist.h"
#include "platform/regstore.h"

namespace {

// Exercises TRegistry, a stack of open keys over a store kept in a file. The constructor opens the
// base key, creating or opening a sub-key pushes it, CloseSubKey pops it, and reads and writes act
// on the key on top, so each test has to balance its pushes before it uses the base key again.
// Changes reach the file when the instance ends. Some tests therefore end one in an inner scope
// and set the store path again, which drops the copy in memory and forces a read from the file.
class TRegistryTest : public ::testing::Test {
protected:
    // Kept as a member because two tests set the same path a second time to reload the file.
    std::string path;

    void SetUp() override
    {
        const char *home = getenv("BREMO_TEST_HOME");
        std::string dir = std::string(home ? home : "/tmp") + "/treg-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The result is not checked, so a directory that already exists is simply used.
        mkdir(dir.c_str(), 0700);
        path = dir + "/registry.ini";
        RegStoreSetPathForTest(path);
    }
    void TearDown() override { RegStoreSetPathForTest(""); }
};

// The constructor takes the first of 30 places and the loop fills the other 29 with k1 to k29,
// each inside the one before. The next push must fail without disturbing the top.
TEST_F(TRegistryTest, ThirtyFirstOpenFailsAndTopStaysTheThirtieth)
{
    TRegistry reg("Folder", "App");
    ASSERT_EQ(reg.OpenCount(), 1);
    char name[8];
    for (int i = 1; i < TRegistry::MAX_KEYARRAY; i++) {
        snprintf(name, sizeof name, "k%d", i);
        ASSERT_TRUE(reg.CreateSubKey(name)) << i;
    }
    EXPECT_EQ(reg.OpenCount(), 30);
    EXPECT_FALSE(reg.CreateSubKey("k30"));
    EXPECT_FALSE(reg.OpenSubKey("k29"));
    EXPECT_EQ(reg.OpenCount(), 30);
    // Goes to whatever key is on top. Finding the value under k29 by its full path below proves
    // that the refused push did not move the top.
    ASSERT_TRUE(reg.WriteInt("here", 1));

    std::string top = "software\\Folder\\App";
    for (int i = 1; i < 30; i++) top += "\\k" + std::to_string(i);
    RegValue v;
    EXPECT_TRUE(RegQueryValue(top, "here", &v));
    // The refused CreateSubKey must not leave a key behind in the store either.
    EXPECT_FALSE(RegKeyExists(top + "\\k30"));
}

// With no value named n0 in the base key, ReadInt turns to the sub-key n0 and converts its default
// text. Leading spaces and a sign are accepted and conversion stops at the first other character,
// so "  -17x" gives -17. Text without digits gives 0 and still counts as success.
TEST_F(TRegistryTest, NumberFallsBackToSubKeyDefaultText)
{
    TRegistry reg("Folder", "App");
    struct Case {
        const char *text;
        int expected;
    } cases[] = {{"42", 42}, {"  -17x", -17}, {"+8", 8}, {"abc", 0}, {"", 0}};
    int i = 0;
    for (auto &c : cases) {
        std::string name = "n" + std::to_string(i++);
        ASSERT_TRUE(reg.CreateSubKey(name.c_str()));
        ASSERT_TRUE(reg.WriteString(nullptr, c.text));
        // Back to the base key, because ReadInt looks for the sub-key below the top.
        reg.CloseSubKey();
        // Differs from every expected result, so a 0 must have been written by ReadInt.
        int value = 12345;
        ASSERT_TRUE(reg.ReadInt(name.c_str(), &value)) << c.text;
        EXPECT_EQ(value, c.expected) << c.text;
    }
    int value = 99;
    // A sub-key without default text is treated like a missing one: the read fails and value keeps
    // its 99.
    ASSERT_TRUE(reg.CreateSubKey("nodefault"));
    reg.CloseSubKey();
    EXPECT_FALSE(reg.ReadInt("nodefault", &value));
    EXPECT_FALSE(reg.ReadInt("absent", &value));
    EXPECT_EQ(value, 99);
}

TEST_F(TRegistryTest, WrongTypeOrSizeLeavesOutputUnchanged)
{
    TRegistry reg("Folder", "App");
    reg.WriteString("text", "12");
    reg.WriteInt("number", 5);
    unsigned char blob[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    reg.WriteBytes("blob", blob, sizeof blob);
    reg.WriteString("long", "0123456789");

    int n = -1;
    // Text stored as a value is not converted, even though it is a number; conversion applies only
    // to a sub-key's default text.
    EXPECT_FALSE(reg.ReadInt("text", &n));
    EXPECT_FALSE(reg.ReadInt("blob", &n));
    EXPECT_EQ(n, -1);
    char buf[11] = "keep";
    EXPECT_FALSE(reg.ReadString("number", buf, sizeof buf));
    EXPECT_FALSE(reg.ReadString("long", buf, 10));  // needs 11 with the terminator
    EXPECT_STREQ(buf, "keep");
    EXPECT_TRUE(reg.ReadString("long", buf, 11));
    EXPECT_STREQ(buf, "0123456789");

    unsigned char out[8] = {};
    // size carries the buffer's capacity in and the byte count out. With 7 for an 8-byte blob the
    // read fails and size stays 7.
    int size = 7;
    EXPECT_FALSE(reg.ReadBytes("blob", out, &size));
    EXPECT_EQ(size, 7);
    EXPECT_FALSE(reg.ReadBytes("text", out, &size));
    size = 8;
    EXPECT_TRUE(reg.ReadBytes("blob", out, &size));
    EXPECT_EQ(size, 8);
    EXPECT_EQ(memcmp(out, blob, 8), 0);
}

TEST_F(TRegistryTest, StringFallbacksAndDefaultValue)
{
    TRegistry reg("Folder", "App");
    ASSERT_TRUE(reg.WriteString(nullptr, "stamp"));
    ASSERT_TRUE(reg.CreateSubKey("Proto"));
    ASSERT_TRUE(reg.WriteString(nullptr, "program"));
    reg.CloseSubKey();
    char buf[32] = "";
    EXPECT_TRUE(reg.ReadString(nullptr, buf, sizeof buf));
    EXPECT_STREQ(buf, "stamp");
    EXPECT_TRUE(reg.ReadString("Proto", buf, sizeof buf));  // no value: the sub-key's default
    EXPECT_STREQ(buf, "program");
}

// Without a name, the sub-keys, the values and the default value all go, but the key itself
// remains. RemoveSubKey, in contrast, refuses a key that still has sub-keys.
TEST_F(TRegistryTest, RemoveTreeWithoutNameEmptiesTopKeyOnly)
{
    {
        TRegistry reg("Folder", "App");
        reg.WriteString(nullptr, "stamp");
        reg.WriteInt("a", 1);
        reg.WriteInt("b", 2);
        reg.CreateSubKey("X");
        reg.CreateSubKey("Y");
        reg.WriteInt("deep", 3);
        // Two closes are needed, for Y and then X, so that Z is created beside X and not inside
        // it.
        reg.CloseSubKey();
        reg.CloseSubKey();
        reg.CreateSubKey("Z");
        reg.CloseSubKey();
        EXPECT_FALSE(reg.RemoveSubKey("X"));  // X still has Y
        ASSERT_TRUE(reg.RemoveTree(nullptr));
        char name[16];
        EXPECT_FALSE(reg.EnumSubKey(0, name, sizeof name));
        EXPECT_FALSE(reg.EnumValueName(0, name, sizeof name));
    }
    RegStoreSetPathForTest(path);  // read back from the file
    EXPECT_TRUE(RegKeyExists("software\\Folder\\App"));
    EXPECT_FALSE(RegKeyExists("software\\Folder\\App\\X"));
    RegValue v;
    EXPECT_FALSE(RegQueryValue("software\\Folder\\App", "", &v));
}

TEST_F(TRegistryTest, RemoveTreeWithNameAndEnumeration)
{
    TRegistry reg("Folder", "App");
    reg.CreateSubKey("Keep");
    reg.CloseSubKey();
    reg.CreateSubKey("Gone");
    reg.CreateSubKey("Inner");
    reg.CloseSubKey();
    // Inner is closed by now, so this value lies in Gone itself; RemoveTree has to remove a key
    // holding both a sub-key and a value.
    reg.WriteInt("v", 1);
    reg.CloseSubKey();
    reg.WriteInt("value", 1);
    ASSERT_TRUE(reg.RemoveTree("Gone"));
    EXPECT_FALSE(reg.OpenSubKey("Gone"));
    EXPECT_FALSE(reg.RemoveTree("Gone"));
    char name[16];
    ASSERT_TRUE(reg.EnumSubKey(0, name, sizeof name));
    EXPECT_STREQ(name, "Keep");
    EXPECT_FALSE(reg.EnumSubKey(1, name, sizeof name));
    // "Keep" needs 5 bytes with its terminator, so 4 is one too few.
    EXPECT_FALSE(reg.EnumSubKey(0, name, 4));  // does not fit
    ASSERT_TRUE(reg.EnumValueName(0, name, sizeof name));
    EXPECT_STREQ(name, "value");
    EXPECT_TRUE(reg.RemoveValue("value"));
    EXPECT_FALSE(reg.RemoveValue("value"));
}

TEST_F(TRegistryTest, ChangesReachTheFileWhenTheInstanceEnds)
{
    {
        TRegistry reg("Folder", "App");
        reg.WriteInt("Counter", 7);
        // Read while reg is still alive. A file that does not exist yet gives empty text, which
        // passes as well.
        std::ifstream in(path);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text.find("Counter"), std::string::npos);
    }
    RegStoreSetPathForTest(path);  // forget the in-memory copy
    TRegistry reg("Folder", "App");
    int n = 0;
    EXPECT_TRUE(reg.ReadInt("Counter", &n));
    EXPECT_EQ(n, 7);
}

}  // namespace
