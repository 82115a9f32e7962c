// SPDX-License-Identifier: GPL-3.0-or-later
// The default screen comes from $DISPLAY as the X connection reads it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "desktop/xcblib.h"

namespace {

// Sets DISPLAY for each row and compares the screen number read from it, with 0 when no screen is
// given. The number follows the dot after the last colon, so "::1:0.3" gives 3.
TEST(XcbScreenNumber, FollowsTheDisplayName)
{
    const char *saved = getenv("DISPLAY");
    // Copied because the setenv calls below may invalidate what getenv returned; saved then only
    // tells whether the variable was set.
    std::string keep = saved ? saved : "";
    const struct {
        const char *display;
        int screen;
    } cases[] = {
        {":0", 0},
        {":1.2", 2},
        {"localhost:10.1", 1},
        {"host.example.org:0", 0},
        {"host.example.org:3.1", 1},
        {"::1:0.3", 3},
        {"", 0},
        {nullptr, 0},
    };
    for (const auto &c : cases) {
        if (c.display)
            setenv("DISPLAY", c.display, 1);
        else
            unsetenv("DISPLAY");
        EXPECT_EQ(XcbScreenNumber(), c.screen) << (c.display ? c.display : "(unset)");
    }
    if (saved)
        setenv("DISPLAY", keep.c_str(), 1);
    else
        unsetenv("DISPLAY");
}

}  // namespace
