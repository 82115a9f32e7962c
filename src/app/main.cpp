// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/tavok.h"

// Hands the command line to TavokMain and returns its result.
int main(int argc, char **argv) { return TavokMain(argc, argv); }
