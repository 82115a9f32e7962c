// SPDX-License-Identifier: GPL-3.0-or-later
// Test entry of the window suites: a QApplication on the offscreen platform.
#include <QApplication>

#include "support/testrun.h"

int main(int argc, char **argv) { return RunTestsWith<QApplication>(argc, argv); }
