// SPDX-License-Identifier: GPL-3.0-or-later
// A main window on loopback for the scripted peers of support/peer.h to
// talk to, for tests of what the windows make of the engine (the engine's
// own dispatch tests run without a window: tests/core/dispatchfixture.h).
#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "app/mainwin.h"
#include "config/cfg.h"
#include "framework/tdlg.h"
#include "platform/asyncsel.h"
#include "protocol/msgmng.h"
#include "support/peer.h"
#include "support/testapp.h"

namespace peertest {

// A main window, not yet created, on a free port, with no broadcast pause
// and no repeated entry.
inline void NewMainWin(int *port, std::unique_ptr<MainWin> *win, Cfg **cfg)
{
    *port = FreePort();
    ASSERT_NE(*port, 0);
    *win = std::make_unique<MainWin>(0, *port, false);
    ASSERT_TRUE((*win)->IsAvailable());
    *cfg = (*win)->GetCfg();
    (*cfg)->DelayTime = 0;
    (*cfg)->ExtendEntry = 0;
}

// A created main window on a free port, with no broadcast pause and no
// repeated entry, its start-up broadcast already behind it.
class MainWinTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!OnlyLoopback()) GTEST_SKIP() << "needs a network namespace with lo alone";
        ASSERT_NO_FATAL_FAILURE(NewMainWin(&port, &win, &cfg));
        cfg->NoBeep = 1;
        ASSERT_TRUE(win->Create("tavok_test", "Bremo", WS_OVERLAPPEDWINDOW));
        Pump(20);
    }
    void TearDown() override { win.reset(); }

    HostList *hosts() { return win->GetHosts(); }
    Host *Find(const Peer &p)
    {
        HostIdent id = p.Ident();
        return hosts()->Search(HostList::NAME_KEY, &id);
    }
    int RecvWindows()
    {
        int n = 0;
        for (TListNode *node = win->GetRecvList()->First(); node; node = win->GetRecvList()->Next(node)) n++;
        return n;
    }
    // As the user closing them: each window asks the main window to go.
    void CloseRecvWindows()
    {
        while (TListNode *node = win->GetRecvList()->First())
            win->SendMessage(WM_DELETE_RECV, 0, LPARAM(intptr_t(ListDlg::FromNode(node))));
    }
    // A peer that gets every presence packet directly, without being listed.
    void Observe(const Peer &p) { cfg->DialUpHosts.push_back({Loopback(), p.PortNo()}); }

    int port = 0;
    std::unique_ptr<MainWin> win;
    Cfg *cfg = nullptr;
};

}  // namespace peertest
