// SPDX-License-Identifier: GPL-3.0-or-later
// What the engine and main-window suites use of the scripted peers
// (support/scriptedpeer.h): peers read as the program reads, loopback
// helpers, the wire and the pump, under one namespace.
#pragma once
#include <gtest/gtest.h>

#include "support/loopback.h"
#include "support/pump.h"
#include "support/scriptedpeer.h"
#include "support/wire.h"

namespace peertest {

using loopback::FreePort;
using loopback::Loopback;
using loopback::OnlyLoopback;
using scripted::Peer;
using testpump::Pump;
using wire::Got;
using wire::Wire;

}  // namespace peertest
