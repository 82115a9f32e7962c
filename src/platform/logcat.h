// SPDX-License-Identifier: GPL-3.0-or-later
// Diagnostics for the journal, on standard error. Warnings (every failure
// that is also shown in a box) are always on; debug and info lines only when
// QT_LOGGING_RULES or the Debug setting asks. Nothing secret is logged.
#pragma once
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcNet)  // bremo.net: sockets, presence
Q_DECLARE_LOGGING_CATEGORY(lcCrypto)  // bremo.crypto: keys, encryption
Q_DECLARE_LOGGING_CATEGORY(lcTransfer)  // bremo.transfer: file transfers
Q_DECLARE_LOGGING_CATEGORY(lcDesktop)  // bremo.desktop: tray, notifications
Q_DECLARE_LOGGING_CATEGORY(lcWire)  // bremo.wire: each datagram sent and received (debug)
Q_DECLARE_LOGGING_CATEGORY(lcDiscovery)  // bremo.discovery: the interface watch

// The Debug setting: turns the debug and info lines of every bremo
// category on (or back off).
void SetDebugLogging(bool on);
