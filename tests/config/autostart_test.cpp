// SPDX-License-Identifier: GPL-3.0-or-later
// The autostart entry: what counts as switched on, and what is written from
// the installed menu entry or, without one, for the running executable.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "config/autostart.h"
#include "support/testhome.h"
#include "support/xdgscope.h"

namespace {
// Checks how the autostart entry is found, read, written and removed, with an XdgScope in each
// test supplying the config folder. The path here is relative to that folder and is used both to
// place entries by hand and to check the path the code reports. Reading is tried on handmade
// entries first; the other tests switch autostart on and look at the resulting file, or block the
// folder and expect failure.
const char kEntry[] = "autostart/org.bremo.Bremo.desktop";
}

TEST(AutostartTest, StateIsReadFromTheEntry)
{
    XdgScope xdg;
    EXPECT_EQ(AutostartPath(), (xdg.Config() / kEntry).string());
    EXPECT_FALSE(AutostartEnabled());  // no entry

    struct Case {
        const char *name;
        const char *text;
        bool enabled;
    };
    const Case cases[] = {
        {"plain entry", "[Desktop Entry]\nExec=tavok\n", true},
        {"enabled key", "[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", true},
        {"switched off", "[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
        {"hidden", "[Desktop Entry]\nExec=tavok\nHidden=true\n", false},
        {"keys of another group do not count",
         "[Desktop Entry]\nExec=tavok\n[Desktop Action x]\nHidden=true\n", true},
    };
    std::filesystem::create_directories(xdg.Config() / "autostart");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The temporary stream truncates the previous case's entry and closes at the end of this
        // statement, so the text is on disk before it is read.
        std::ofstream(xdg.Config() / kEntry) << c.text;
        EXPECT_EQ(AutostartEnabled(), c.enabled);
    }
}

TEST(AutostartTest, WrittenFromTheInstalledEntryAndRemoved)
{
    XdgScope xdg;
    // The source says off in two ways: switching on must turn the first key to true and drop
    // Hidden, yet leave the Hidden of the action group alone.
    xdg.Install("applications/org.bremo.Bremo.desktop",
                "[Desktop Entry]\nName=Bremo\nExec=tavok\nX-GNOME-Autostart-enabled=false\nHidden=true\n"
                "[Desktop Action quit]\nName=Quit\nHidden=true\n");
    ASSERT_TRUE(SetAutostart(true));  // makes the autostart folder too
    EXPECT_TRUE(AutostartEnabled());
    EXPECT_EQ(ReadFile(AutostartPath()),
              "[Desktop Entry]\nName=Bremo\nExec=tavok\nX-GNOME-Autostart-enabled=true\n"
              "[Desktop Action quit]\nName=Quit\nHidden=true\n");
    EXPECT_FALSE(std::filesystem::exists(AutostartPath() + ".new"));

    ASSERT_TRUE(SetAutostart(false));
    EXPECT_FALSE(std::filesystem::exists(AutostartPath()));
    EXPECT_TRUE(SetAutostart(false));  // nothing to remove is no failure
}

TEST(AutostartTest, WithoutAnInstalledEntryItStartsThisExecutable)
{
    XdgScope xdg;
    ASSERT_TRUE(SetAutostart(true));
    std::string text = ReadFile(AutostartPath());
    // The link names the running binary, here the test program itself.
    std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_NE(text.find("\nExec=" + exe + "\n"), std::string::npos) << text;
    // Searching backwards from position 0 can match at the very start alone, so this is a prefix
    // check.
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_NE(text.find("\nX-GNOME-Autostart-enabled=true\n"), std::string::npos);
}

TEST(AutostartTest, FailsWhenTheFolderCannotBeMade)
{
    XdgScope xdg;
    // A regular file already holds the folder's name, so the directory cannot be created, whatever
    // the user's rights.
    std::ofstream(xdg.Config() / "autostart") << "a file where the folder belongs";
    EXPECT_FALSE(SetAutostart(true));
    EXPECT_FALSE(AutostartEnabled());
}
