// SPDX-License-Identifier: GPL-3.0-or-later
// The reference vectors of the base crypto provider, read from the shared
// vectors file (hex text, support/hex.h).
#pragma once
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "support/hex.h"

// The value of one named vector; empty when it is missing.
inline std::string Vector(const std::string &name)
{
    std::ifstream in(SOURCE_DIR "/tests/platform/data/cryptoapi.txt");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(name + "=", 0) == 0) return line.substr(name.size() + 1);
    return {};
}
