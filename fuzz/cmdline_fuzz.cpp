// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the reading of the command line (the arguments joined with blanks,
// in the code page): what it asks for must point into the line, a port is
// 1..65535 or refused, and a send names a host and a non-empty text.
#include <cstdint>
#include <cstring>
#include <string>

#include "app/tavok.h"

#include "fuzzinput.h"

using fuzzinput::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string line(reinterpret_cast<const char *>(data), size);
    line = line.substr(0, line.find('\0'));
    std::string original = line;
    char *begin = line.data(), *end = begin + line.size();
    auto inside = [&](const char *p) { return p >= begin && p <= end; };

    CommandLineRequest req;
    ReadCommandLine(line.data(), &req);
    switch (req.kind) {
    case CommandLineRequest::BAD_PORT:
        Check(!req.portText.empty() && original.find(req.portText) != std::string::npos);
        break;
    case CommandLineRequest::SEND:
        Check(req.host && inside(req.host) && *req.host && *req.host != '/');
        Check(req.message && inside(req.message) && *req.message);
        Check(req.host < req.message);
        [[fallthrough]];
    case CommandLineRequest::START:
    case CommandLineRequest::USAGE:
        Check(req.port >= 1 && req.port <= 65535);
        Check(!req.nic || (inside(req.nic) && *req.nic));
        break;
    }
    return 0;
}
