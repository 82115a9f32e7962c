// SPDX-License-Identifier: GPL-3.0-or-later
// Test entry of the engine suites: an event loop without Qt Gui.
#include <QCoreApplication>

#include "support/testrun.h"

int main(int argc, char **argv) { return RunTestsWith<QCoreApplication>(argc, argv); }
