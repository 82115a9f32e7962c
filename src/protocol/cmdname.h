// SPDX-License-Identifier: GPL-3.0-or-later
// Names of the commands, for the debug lines of the datagrams sent and
// received.
#pragma once
#include <cstdint>

// The name of the command in the low byte ("ENTRY", "SEND_MSG"), "?" for
// one this program does not know.
const char *CommandName(uint32_t command);

// The command word of a datagram's header ("1:no:user:host:command:..."),
// read without copying; false when the header is cut short.
bool HeaderCommand(const char *buf, int len, uint32_t *command);
