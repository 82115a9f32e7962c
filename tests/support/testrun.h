// SPDX-License-Identifier: GPL-3.0-or-later
// What every test entry does: private XDG folders so no test touches the
// user's real settings, the Qt application object the suite needs, a
// watchdog that names a hung test, then every test; the folders go afterwards.
#pragma once
#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <sys/stat.h>

#include "support/testhome.h"
#include "support/watchdog.h"

template <class Application> int RunTestsWith(int argc, char **argv)
{
    const std::string scratch = MakeScratchDir("test");
    const char *home = scratch.empty() ? nullptr : scratch.c_str();
    if (home) {
        std::string h = home;
        for (const char *sub : {"/config", "/data", "/runtime"}) mkdir((h + sub).c_str(), 0700);
        setenv("XDG_CONFIG_HOME", (h + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (h + "/data").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (h + "/runtime").c_str(), 1);
        setenv("BREMO_TEST_HOME", h.c_str(), 1);
    }
    if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    Application app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    InstallTestWatchdog();
    int rc = RUN_ALL_TESTS();
    if (home) {
        std::string cmd = std::string("rm -rf '") + home + "'";
        if (system(cmd.c_str()) != 0) {}
    }
    return rc;
}
