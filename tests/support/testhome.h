// The private folder the test entry made for this run, and whole-file reads
// of what tests leave in it.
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
