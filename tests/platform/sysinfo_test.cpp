// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/sysinfo.h"

#include "platform/codepage.h"

#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

namespace {

// Checks the computer and user name lookups against gethostname and the passwd entry, both
// converted with ToLocal and cut to the buffer size less one for the terminator. A hook can make
// either lookup fail, and it stays in force until cleared.
TEST(SysInfo, ComputerNameIsTheHostNameCutToTheBuffer)
{
    char host[HOST_NAME_MAX + 1] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    std::string expected = ToLocal(host);
    char out[50];
    ASSERT_TRUE(GetComputerNameLocal(out, sizeof out));
    EXPECT_EQ(out, expected.substr(0, sizeof out - 1));
    char tiny[3];
    ASSERT_TRUE(GetComputerNameLocal(tiny, sizeof tiny));
    // Three bytes hold two characters and the terminator, so "example" would become "ex".
    EXPECT_EQ(std::string(tiny), expected.substr(0, 2));
}

TEST(SysInfo, UserNameIsTheEffectiveUsersPasswdName)
{
    passwd *pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    char out[50];
    ASSERT_TRUE(GetUserNameLocal(out, sizeof out));
    EXPECT_EQ(out, ToLocal(pw->pw_name).substr(0, sizeof out - 1));
}

TEST(SysInfo, TestHookMakesLookupsFailUntilCleared)
{
    char out[50] = "unchanged";
    // The first flag fails the computer name, the second the user name, independently.
    SysInfoFailForTest(true, false);
    EXPECT_FALSE(GetComputerNameLocal(out, sizeof out));
    EXPECT_NE(errno, 0);
    EXPECT_TRUE(GetUserNameLocal(out, sizeof out));
    SysInfoFailForTest(false, true);
    EXPECT_FALSE(GetUserNameLocal(out, sizeof out));
    EXPECT_TRUE(GetComputerNameLocal(out, sizeof out));
    SysInfoFailForTest(false, false);
    EXPECT_TRUE(GetUserNameLocal(out, sizeof out));
}

}  // namespace
