// SPDX-License-Identifier: GPL-3.0-or-later
// The reference vectors of the base crypto provider, read from the shared
// vectors file, and hex text in both directions.
#pragma once
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

inline std::vector<unsigned char> FromHex(const std::string &hex)
{
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The value of one named vector; empty when it is missing.
inline std::string Vector(const std::string &name)
{
    std::ifstream in(SOURCE_DIR "/tests/platform/data/cryptoapi.txt");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(name + "=", 0) == 0) return line.substr(name.size() + 1);
    return {};
}
