// SPDX-License-Identifier: GPL-3.0-or-later
// Process entry: the command line, the command-line send mode and the hand-over
// to the normal start-up.
#pragma once
#include <cstdint>
#include <string>

int TavokMain(int argc, char **argv);

// What a command line asks for, read without acting on it. The pointers lead
// into the line, which is split in place.
struct CommandLineRequest {
    enum Kind {
        START,
        SEND,
        USAGE,
        BAD_PORT
    } kind = START;
    int port = 0;  // host byte order
    std::string portText;  // BAD_PORT: the number as given
    const char *nic = nullptr;  // START with /NIC: the address text
    uint32_t command = 0;  // SEND
    const char *host = nullptr;  // SEND
    const char *message = nullptr;  // SEND: the rest of the line after the host
};
void ReadCommandLine(char *cmdLine, CommandLineRequest *req);

// Reads the command line text (code-page bytes, split in place). Returns only
// when the normal start-up follows, with the port (host byte order) and the
// interface address (network byte order, 0 for any); every other outcome ends
// the process.
void ParseCommandLine(char *cmdLine, int *port, uint32_t *nicAddr);

// The windowed program for the port and interface; returns the exit code.
int NormalStartup(int port, uint32_t nicAddr);
