// SPDX-License-Identifier: GPL-3.0-or-later
// A start answers peers from the window's creation on; the tray, the keys
// and the hot keys come after, and what needs the keys waits for them.
#include "app/peerfixture.h"

using namespace peertest;

TEST(StartOrder, AnswersBeforeTheSetUpAndHoldsKeyQuestionsUntilTheKeysAreThere)
{
    if (!OnlyLoopback()) GTEST_SKIP() << "needs a network namespace with lo alone";
    EnsureApp();
    int port = 0;
    std::unique_ptr<MainWin> win;
    Cfg *cfg = nullptr;
    ASSERT_NO_FATAL_FAILURE(NewMainWin(&port, &win, &cfg));
    Peer bob;
    // Both wait in the socket before the window exists, as for a start into
    // a busy LAN.
    bob.Send(port, 1, CMD_GET_INFO);
    bob.Send(port, 2, CMD_GET_PUBKEY, "20002");

    win->DeferSetUp();
    ASSERT_TRUE(win->Create("tavok_test", "Bremo", WS_OVERLAPPEDWINDOW));
    EXPECT_TRUE(bob.WaitMode(CMD_SEND_INFO));
    EXPECT_FALSE(win->SetUpDone());
    EXPECT_FALSE(win->InWindowMode() || win->InTrayMode());
    EXPECT_FALSE(cfg->pubKey1024.IsSet());
    EXPECT_TRUE(bob.All(CMD_ANSWER_PUBKEY).empty());

    win->FinishSetUp();
    EXPECT_TRUE(win->SetUpDone());
    EXPECT_TRUE(win->InWindowMode() || win->InTrayMode());
    if (!cfg->pubKey1024.IsSet()) GTEST_SKIP() << "no own key pair here";
    // The held question is answered once, under the keys now loaded.
    ASSERT_TRUE(bob.WaitMode(CMD_ANSWER_PUBKEY));
    EXPECT_EQ(bob.All(CMD_ANSWER_PUBKEY, 50).size(), 1u);
}
