// SPDX-License-Identifier: GPL-3.0-or-later
// Hex text in both directions for tests and fuzz targets: lower-case digits,
// two per byte, optionally last byte first (the order key blobs travel in).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline std::vector<unsigned char> FromHex(const std::string &hex)
{
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string ToHex(const unsigned char *p, size_t n, bool reversed = false)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = p[reversed ? n - 1 - i : i];
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}
