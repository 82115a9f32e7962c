// SPDX-License-Identifier: GPL-3.0-or-later
// The send windows' rows follow the online list in one batch after the
// socket was read: entries and changes wait for it, a peer that leaves goes
// at once, from the rows and from the batch.
#include "app/peerfixture.h"

#include "msgwin/senddlg.h"
#include "platform/asyncsel.h"

using namespace peertest;

TEST_F(MainWinTest, RowsFollowInOneBatchAndAPeerGoneBeforeItGetsNone)
{
    win->OpenSendDlg();
    auto *dlg = static_cast<SendDlg *>(ListDlg::FromNode(win->GetSendList()->First()));
    ASSERT_TRUE(dlg);
    Peer bob("bob", "PC9"), ann("ann", "PC8");
    auto rowsOf = [&](const Peer &p) {
        HostIdent id = p.Ident();
        int n = 0;
        for (int i = 0; i < dlg->RowCount(); i++)
            n += strcmp(dlg->RowHost(i)->hostSub.UserName, id.UserName) == 0;
        return n;
    };
    bob.Send(port, 1, CMD_ENTRY, "Bob");
    ann.Send(port, 1, CMD_ENTRY, "Ann");
    bob.Send(port, 2, CMD_EXIT, "Bob");
    // One read of the socket, as one readiness event brings it.
    win->GetPresence()->Readable(MakeSelectReply(FD_READ, 0));
    EXPECT_TRUE(Find(ann));
    EXPECT_FALSE(Find(bob));
    EXPECT_EQ(rowsOf(ann), 0);

    Pump(2 * MainWin::kRowBatchGapMs);
    EXPECT_EQ(rowsOf(ann), 1);
    EXPECT_EQ(rowsOf(bob), 0);
}
