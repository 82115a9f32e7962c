// SPDX-License-Identifier: GPL-3.0-or-later
// The folder-stream headers the file server's worker writes.
#include <gtest/gtest.h>

#include <string>

#include "platform/fsys.h"
#include "transfer/fileserver.h"

TEST(StreamHeader, FormsCarryTheirOwnLengthAndEscapeColons)
{
    char buf[STREAM_HEADER_MAX];
    int n = FormatEntryHeader(buf, "a.txt", 5, KIND_FILE | ATTR_READONLY, 0x5f5e100, 0x5f5e0ff);
    EXPECT_EQ(std::string(buf, size_t(n)), "002f:a.txt:000000005:101:14=5f5e100:16=5f5e0ff:");
    EXPECT_EQ(n, 0x2f);

    n = FormatEntryHeader(buf, "big", 0x123456789ull, KIND_FILE, 1, 2);
    EXPECT_EQ(std::string(buf, size_t(n)), "001f:big:123456789:1:14=1:16=2:");

    // A local name may hold a colon; doubled, the receivers read it as ';'.
    n = FormatEntryHeader(buf, "a:b", 0, KIND_DIR | ATTR_HIDDEN, 0, 0);
    EXPECT_EQ(std::string(buf, size_t(n)), "0023:a::b:000000000:1002:14=0:16=0:");

    n = FormatEndHeader(buf, KIND_UP | ATTR_READONLY, 0x10, 0x20, true);
    EXPECT_EQ(std::string(buf, size_t(n)), "0019:.:0:103:14=10:16=20:");
    n = FormatEndHeader(buf, KIND_UP, 0, 0, false);
    EXPECT_EQ(std::string(buf, size_t(n)), "000b:.:0:3:");
}
