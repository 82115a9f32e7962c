// SPDX-License-Identifier: GPL-3.0-or-later
// The framework's application object for window tests: it installs the box
// presenter. One for the whole test program, made on first use.
#pragma once
#include "framework/tapp.h"

namespace peertest {

class TestApp : public TApp {
public:
    TestApp() : TApp(nullptr, "", SW_SHOWDEFAULT) {}
    void CreateMainWindow() override {}
};

inline void EnsureApp()
{
    static TestApp *app = new TestApp;
    (void)app;
}

}  // namespace peertest
