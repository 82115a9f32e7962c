// Process entry: the command line, the command-line send mode and the hand-over
// to the normal start-up.
#pragma once
#include <cstdint>

int TavokMain(int argc, char **argv);

// Reads the command line text (code-page bytes, split in place). Returns only
// when the normal start-up follows, with the port (host byte order) and the
// interface address (network byte order, 0 for any); every other outcome ends
// the process.
void ParseCommandLine(char *cmdLine, int *port, uint32_t *nicAddr);

// The windowed program for the port and interface; returns the exit code.
int NormalStartup(int port, uint32_t nicAddr);
