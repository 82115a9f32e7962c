// SPDX-License-Identifier: GPL-3.0-or-later
// Shared by the fuzz targets: reading an input as small fields, and a private
// home so that nothing a target writes lands in the user's own folders.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/regstore.h"

namespace fuzzinput {

inline void Check(bool ok)
{
    if (!ok) abort();
}

// Bytes and length-prefixed parts (2 bytes, little-endian) off the front.
class Reader {
public:
    Reader(const uint8_t *data, size_t size) : p(data), left(size) {}
    uint8_t Byte()
    {
        if (!left) return 0;
        left--;
        return *p++;
    }
    std::string Part()
    {
        size_t n = Byte();
        n |= size_t(Byte()) << 8;
        if (n > left) n = left;
        std::string s(reinterpret_cast<const char *>(p), n);
        p += n;
        left -= n;
        return s;
    }
    std::string Rest() { return Part(left); }
    bool Empty() const { return left == 0; }

private:
    std::string Part(size_t n)
    {
        std::string s(reinterpret_cast<const char *>(p), n);
        p += n;
        left -= n;
        return s;
    }
    const uint8_t *p;
    size_t left;
};

// Points every per-user folder and the settings store at a fresh temporary
// folder; returns it. The store reads its file there but keeps every change
// in memory: a write with its lock, re-read and sync costs more than most
// inputs. The folder goes again when the fuzzer exits normally.
inline std::string PrivateHome(const char *tag)
{
    static std::string home;
    // In memory where there is a tmpfs: file syncs cost nothing there.
    std::error_code ec;
    std::string base = std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm" : "/tmp";
    std::string tmpl = base + "/bremo-" + tag + "-XXXXXX";
    Check(mkdtemp(tmpl.data()) != nullptr);
    home = tmpl;
    atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    });
    for (const char *var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "HOME"})
        setenv(var, tmpl.c_str(), 1);
    RegStoreSetPathForTest(tmpl + "/registry.ini");
    RegStoreKeepInMemoryForTest(true);
    return tmpl;
}

}  // namespace fuzzinput
