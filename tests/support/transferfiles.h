// SPDX-License-Identifier: GPL-3.0-or-later
// Files and folder-stream pieces for the transfer tests: scratch folders
// under the test home, random contents, the tree below a folder, and the
// headers a sender writes.
#pragma once
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "transfer/fileserver.h"
#include "support/pump.h"
#include "support/testhome.h"

namespace transferfiles {

namespace fs = std::filesystem;

inline void Pump(int ms) { testpump::Pump(ms); }

using testpump::PumpUntil;

inline fs::path TempDir(const char *tag)
{
    static int serial = 0;
    fs::path p = fs::path(TestHome()) / (std::string(tag) + "-" + std::to_string(++serial));
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

inline std::string Bytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char &c : s) c = char(gen());
    return s;
}

inline std::string ReadAll(const fs::path &p) { return ReadFile(p.string()); }

inline void WriteAll(const fs::path &p, const std::string &data)
{
    std::ofstream(p, std::ios::binary) << data;
}

inline time_t MTime(const fs::path &p)
{
    struct stat st {};
    return stat(p.c_str(), &st) == 0 ? st.st_mtime : -1;
}

inline bool ReadOnly(const fs::path &p)
{
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && !(st.st_mode & 0222);
}

// Everything below root, as relative paths.
inline std::vector<std::string> Tree(const fs::path &root)
{
    std::vector<std::string> out;
    for (auto &e : fs::recursive_directory_iterator(root))
        out.push_back(fs::relative(e.path(), root).string());
    std::sort(out.begin(), out.end());
    return out;
}

// Folder-stream pieces, as a sender writes them.
inline std::string Entry(const char *name, uint64_t size, uint32_t attrs, int32_t writeTime = 0x5f5e1000)
{
    char buf[STREAM_HEADER_MAX];
    int n = FormatEntryHeader(buf, name, size, attrs, writeTime, writeTime);
    return std::string(buf, size_t(n));
}

inline std::string End(uint32_t flags = 0, int32_t writeTime = 0x5f5e1000)
{
    char buf[STREAM_HEADER_MAX];
    int n = FormatEndHeader(buf, KIND_UP | flags, writeTime, writeTime, writeTime != 0);
    return std::string(buf, size_t(n));
}

// A header whose length field is given as is.
inline std::string Raw(const char *lengthField, const std::string &rest)
{
    return std::string(lengthField) + rest;
}

// A header with its true length in front.
inline std::string Sized(const std::string &rest)
{
    char len[8];
    snprintf(len, sizeof len, "%04zx", rest.size() + 4);
    return len + rest;
}

}  // namespace transferfiles
