// SPDX-License-Identifier: GPL-3.0-or-later
// The command of a datagram for its debug line: read from the header as the
// peers write it, nothing read past a header cut short.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "protocol/cmdname.h"
#include "protocol/packet.h"

TEST(CommandNames, ReadFromTheHeaderAndNamed)
{
    struct Case {
        std::string datagram;
        bool found;
        uint32_t command;
    } cases[] = {
        {"1:42:bob:PC9:6291457:Bob", true, CMD_ENTRY | OPT_ENCRYPT | OPT_FILEATTACH},
        {"1:42:bob:PC9:-2147483616:x", true, 0x80000020u},  // printed as a signed long
        {"1:42:bob:PC9:32", true, CMD_SEND_MSG},
        {"1:42:bob:PC9:", false, 0},
        {"1:42:bob:PC9", false, 0},
        {"1:42:bob:PC9:x:", false, 0},
        {std::string("1:42:b\0b:PC9:32:", 16), false, 0},
    };
    for (const Case &c : cases) {
        uint32_t command = 0;
        EXPECT_EQ(HeaderCommand(c.datagram.data(), int(c.datagram.size()), &command), c.found) << c.datagram;
        if (c.found) EXPECT_EQ(command, c.command) << c.datagram;
    }
    // The length bounds the read, not a terminating zero.
    const char cut[] = "1:42:bob:PC9:32";
    uint32_t command = 0;
    EXPECT_FALSE(HeaderCommand(cut, int(strlen("1:42:bob:PC9:")), &command));

    EXPECT_STREQ(CommandName(CMD_ENTRY | OPT_ENCRYPT), "ENTRY");
    EXPECT_STREQ(CommandName(CMD_ANSWER_PUBKEY), "ANSWER_PUBKEY");
    EXPECT_STREQ(CommandName(0x7f), "?");
}
