// SPDX-License-Identifier: GPL-3.0-or-later
// A fresh config home and system data folder for one test, so what it finds
// installed and what it writes are its own; the old values come back after.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/testhome.h"

class XdgScope {
public:
    XdgScope()
    {
        root = std::filesystem::path(TestHome()) /
            (std::string("xdg-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "config");
        std::filesystem::create_directories(root / "share");
        Set(saved[0], (root / "config").string());
        Set(saved[1], (root / "share").string());
    }
    ~XdgScope()
    {
        for (const Saved &s : saved) {
            if (s.had)
                setenv(s.name, s.value.c_str(), 1);
            else
                unsetenv(s.name);
        }
        std::filesystem::remove_all(root);
    }
    std::filesystem::path Config() const { return root / "config"; }
    // Puts a file below the system data folder, as a package would.
    void Install(const std::string &relative, const std::string &text) const
    {
        std::filesystem::path p = root / "share" / relative;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }

private:
    struct Saved {
        const char *name;
        bool had = false;
        std::string value;
    };
    std::filesystem::path root;
    Saved saved[2] = {{"XDG_CONFIG_HOME", false, {}}, {"XDG_DATA_DIRS", false, {}}};

    static void Set(Saved &s, const std::string &value)
    {
        const char *v = getenv(s.name);
        s.had = v != nullptr;
        s.value = v ? v : "";
        setenv(s.name, value.c_str(), 1);
    }
};
