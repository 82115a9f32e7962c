// SPDX-License-Identifier: GPL-3.0-or-later
// The private folder the test entry made for this run, whole-file reads of
// what tests leave in it, and scratch folders of single tests.
#pragma once
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

inline std::string TestHome()
{
    const char *h = getenv("BREMO_TEST_HOME");
    return h ? h : "/tmp";
}

inline std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Where test runs put their scratch folders: $TMPDIR (the test command points
// it at a folder it removes afterwards, also for children killed mid-test).
inline std::string TempRoot()
{
    const char *t = getenv("TMPDIR");
    return t && *t ? t : "/tmp";
}

// A new private folder "<TempRoot>/bremo-<tag>-XXXXXX"; empty when none could be made.
inline std::string MakeScratchDir(const char *tag)
{
    std::string tmpl = TempRoot() + "/bremo-" + tag + "-XXXXXX";
    return mkdtemp(tmpl.data()) ? tmpl : std::string();
}

// Removes dir with everything in it, read-only entries included; true when done.
inline bool RemoveScratchDir(const std::string &dir)
{
    std::string cmd = "chmod -R u+w '" + dir + "' && rm -rf '" + dir + "'";
    return system(cmd.c_str()) == 0;
}
