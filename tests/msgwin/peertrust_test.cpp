// SPDX-License-Identifier: GPL-3.0-or-later
// Trust on first use in the send window: a key that differs from the stored
// one is asked about before anything goes out under it, No leaves that peer
// out while the others still get the message, Yes sends and stores the new
// key unverified; rows carry the marks of verified and changed keys; the
// fingerprint dialog from the context menu marks a peer verified.
#include <gtest/gtest.h>

#include <QDir>
#include <QLineEdit>
#include <QPushButton>

#include "msgwin/fingerprintdlg.h"
#include "msgwin/sendfixture.h"
#include "framework/tmenu.h"
#include "platform/knownkeys.h"
#include "support/boxes.h"
#include "support/nestedloops.h"
#include "support/ownkeys.h"
#include "support/testhome.h"

using namespace sendtest;

namespace {

// A public key of a pair made for the test, with the capability of the
// 1024-bit pair.
struct PeerKey {
    PeerKey()
    {
        void *csp = nullptr, *priv = nullptr;
        ok = ownkeys::MakePair(MS_ENHANCED_PROV, CAP_PAIR1024, &csp, &priv, &pub);
        if (priv) CryptDestroyKey(static_cast<HCRYPTKEY>(priv));
        if (csp) CryptReleaseContext(static_cast<HCRYPTPROV>(csp), 0);
    }
    Fingerprint Print() const { return ModulusFingerprint(pub.Key(), pub.KeyLen()); }
    std::string Text() const
    {
        char t[FINGERPRINT_TEXT_SIZE];
        FingerprintText(Print(), t);
        return t;
    }
    bool ok = false;
    PubKey pub;
};

class PeerTrustTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NEEDS_NAMESPACE();
        dir = MakeScratchDir("peertrust");
        ASSERT_FALSE(dir.empty());
        env = std::make_unique<SendEnv>();
        ASSERT_TRUE(ownkeys::Make(&env->cfg));
        known = std::make_unique<KnownKeys>(dir + "/known-peers");
        ASSERT_EQ(known->Load(), KnownKeys::LoadResult::Ok);
        env->cfg.knownKeys = known.get();
        for (int i = 0; i < 2; i++) {
            peers.push_back(std::make_unique<Peer>("user" + std::to_string(i), "PC" + std::to_string(i)));
            env->AddPeer(*peers.back(), "nick" + std::to_string(i), "", OPT_ENCRYPT);
        }
        ASSERT_TRUE(oldKey.ok && newKey.ok && otherKey.ok);
    }
    void TearDown() override
    {
        if (!env) return;
        delete env->dlg;
        env->dlg = nullptr;
        env->cfg.knownKeys = nullptr;
        ownkeys::Drop(&env->cfg);
        env.reset();
        RemoveScratchDir(dir);
    }

    // Both peers selected and sent to: each is asked for its key.
    void SendToBoth()
    {
        env->Open();
        env->SelectAll();
        env->Command(IDOK);
        for (auto &p : peers) {
            std::vector<Got> got = p->Drain(500);
            ASSERT_EQ(got.size(), 1u);
            ASSERT_EQ(got[0].command, CMD_GET_PUBKEY);
        }
    }
    BOOL Answer(int peer, const PubKey &key)
    {
        Packet from{};
        from.hostSub.IPAddr = Loopback();
        from.hostSub.PortNo = peers[size_t(peer)]->PortNo();
        return env->outbox.OfferKey(&from, key.Key(), key.KeyLen(), key.Exponent(), key.Capa());
    }
    // The state-image index of peer's row.
    int RowMark(int peer)
    {
        for (int i = 0; i < env->dlg->RowCount(); i++) {
            if (env->dlg->RowHost(i)->hostSub.PortNo == peers[size_t(peer)]->PortNo())
                return int(env->List(LVM_GETITEMSTATE, WPARAM(i), LVIS_STATEIMAGEMASK) >> 12);
        }
        return -1;
    }

    std::string dir;
    std::unique_ptr<SendEnv> env;
    std::unique_ptr<KnownKeys> known;
    std::vector<std::unique_ptr<Peer>> peers;
    PeerKey oldKey, newKey, otherKey;
};

bool Encrypted(const Got &g) { return GET_MODE(g.command) == CMD_SEND_MSG && (g.command & OPT_ENCRYPT); }

TEST_F(PeerTrustTest, ChangedKeyRefusedLeavesThatPeerOutAndTheOthersGetTheMessage)
{
    known->Check("user0", "PC0", oldKey.Print(), 100);
    BoxRecorder boxes({IDNO});
    SendToBoth();
    EXPECT_TRUE(Answer(0, newKey.pub));
    ASSERT_EQ(boxes.calls.size(), 1u);
    const std::string &text = boxes.calls[0].text;
    EXPECT_NE(text.find("nick0"), std::string::npos) << text;
    // Each fingerprint shows on two lines of eight groups.
    for (const std::string &print : {oldKey.Text(), newKey.Text()})
        EXPECT_NE(text.find(print.substr(0, 39) + "\r\n" + print.substr(40)), std::string::npos) << text;
    EXPECT_EQ(boxes.calls[0].type & 0xF, unsigned(MB_YESNO));
    EXPECT_TRUE(boxes.calls[0].type & MB_DEFBUTTON2) << "No is the default";
    EXPECT_TRUE(peers[0]->Drain(50).empty()) << "nothing for the refused key";
    EXPECT_FALSE(env->dlg->Outgoing()->Entry(0)->host->pubKey.IsSet()) << "the next message asks again";

    EXPECT_TRUE(Answer(1, otherKey.pub));
    std::vector<Got> got = peers[1]->Drain(500);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(Encrypted(got[0])) << std::hex << got[0].command;
    EXPECT_EQ(boxes.calls.size(), 1u) << "a first key is not asked about";

    // Retries go to the peer that still owes its acknowledgement only.
    env->Tick();
    EXPECT_TRUE(peers[0]->Drain(50).empty());
    EXPECT_EQ(peers[1]->Drain(500).size(), 1u);
    ASSERT_TRUE(env->Ack(*peers[1], got[0].no));
    env->Tick();
    Pump();
    EXPECT_EQ(env->hub.Count(WM_DELETE_SEND), 1) << "done once the others answered";

    const KnownKey *rec = known->Find("user0", "PC0");
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->key, oldKey.Print());
    EXPECT_TRUE(rec->changed);
    EXPECT_EQ(known->Find("user1", "PC1")->key, otherKey.Print()) << "stored on first use";
}

TEST_F(PeerTrustTest, ChangedKeyAcceptedIsUsedAndStoredUnverified)
{
    known->Check("user0", "PC0", oldKey.Print(), 100);
    known->SetVerified("user0", "PC0");
    BoxRecorder boxes({IDYES});
    SendToBoth();
    EXPECT_TRUE(Answer(0, newKey.pub));
    EXPECT_EQ(boxes.calls.size(), 1u);
    std::vector<Got> got = peers[0]->Drain(500);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(Encrypted(got[0]));
    EXPECT_EQ(env->dlg->Outgoing()->Entry(0)->host->pubKey.KeyLen(), newKey.pub.KeyLen());
    const KnownKey *rec = known->Find("user0", "PC0");
    EXPECT_EQ(rec->key, newKey.Print());
    EXPECT_FALSE(rec->changed);
    EXPECT_FALSE(rec->verified);
}

// The same key again is no question, and while one is open the peer's
// retries neither ask again nor send.
TEST_F(PeerTrustTest, KnownKeyGoesOutAndOpenQuestionHoldsTheEntry)
{
    known->Check("user1", "PC1", otherKey.Print(), 100);
    known->Check("user0", "PC0", oldKey.Print(), 100);
    BoxRecorder boxes({IDNO});
    SendToBoth();
    EXPECT_TRUE(Answer(1, otherKey.pub));
    EXPECT_TRUE(boxes.calls.empty());
    EXPECT_EQ(peers[1]->Drain(500).size(), 1u);

    boxes.onBox = [&](const ReportCall &) {
        env->Tick();
        EXPECT_FALSE(Answer(0, newKey.pub)) << "the entry is not waiting for a key while asked";
    };
    EXPECT_TRUE(Answer(0, newKey.pub));
    EXPECT_EQ(boxes.calls.size(), 1u);
    EXPECT_TRUE(peers[0]->Drain(50).empty()) << "no key request nor message while the question is open";
}

TEST(RowMarks, TrustPicksTheMark)
{
    const struct {
        uint32_t status;
        PeerTrust trust;
        int mark;
    } cases[] = {
        {OPT_ENCRYPT, PeerTrust::Unknown, SendDlg::PeerIconIndex(OPT_ENCRYPT)},
        {OPT_ENCRYPT, PeerTrust::Trusted, SendDlg::PeerIconIndex(OPT_ENCRYPT)},
        {OPT_ABSENCE | OPT_FILEATTACH, PeerTrust::Trusted,
         SendDlg::PeerIconIndex(OPT_ABSENCE | OPT_FILEATTACH)},
        {OPT_ABSENCE | OPT_ENCRYPT, PeerTrust::Verified, 7},
        {OPT_ENCRYPT, PeerTrust::Verified, 8},
        {OPT_ABSENCE | OPT_ENCRYPT, PeerTrust::Changed, 9},
        {0, PeerTrust::Changed, 10},
    };
    for (const auto &c : cases) EXPECT_EQ(SendDlg::RowIconIndex(c.status, c.trust), c.mark) << c.status;
}

// The dialog from the context menu shows both fingerprints; its button marks
// the peer verified, and the row shows it.
TEST_F(PeerTrustTest, FingerprintDialogMarksThePeerVerified)
{
    known->Check("user0", "PC0", oldKey.Print(), 100);
    env->Open();
    EXPECT_EQ(RowMark(0), SendDlg::PeerIconIndex(OPT_ENCRYPT));
    for (int i = 0; i < env->dlg->RowCount(); i++)
        if (env->dlg->RowHost(i)->hostSub.PortNo == peers[0]->PortNo()) env->Select(i);
    char own[FINGERPRINT_TEXT_SIZE];
    FingerprintText(ModulusFingerprint(env->cfg.pubKey1024.Key(), env->cfg.pubKey1024.KeyLen()), own);

    std::vector<std::string> shown;
    bool enabledBefore = false, enabledAfter = true;
    nestedloops::Script script;
    script.Then([&](QWidget *w) {
        for (QLineEdit *e : w->findChildren<QLineEdit *>()) shown.push_back(e->text().toStdString());
        QPushButton *verify = nullptr;
        for (QPushButton *b : w->findChildren<QPushButton *>())
            if (b->text().contains(QString::fromUtf8("标记为已核对"))) verify = b;
        ASSERT_NE(verify, nullptr);
        enabledBefore = verify->isEnabled();
        if (const char *shots = getenv("BREMO_SHOT_DIR"); shots && *shots) {
            EXPECT_TRUE(w->grab().save(QDir(shots).filePath("fingerprint_dialog.png")));
        }
        verify->click();
        enabledAfter = verify->isEnabled();
        nestedloops::Close(w);
    });
    SetMenuChoiceForTest([](HMENU) { return UINT(sendwin::CMD_VERIFY_KEY); });
    env->dlg->SendMessage(WM_CONTEXTMENU, WPARAM(uintptr_t(env->dlg->Handle())), MAKELPARAM(10, 10));
    Pump(10);  // the choice arrives as a posted command
    SetMenuChoiceForTest({});

    EXPECT_EQ(shown, (std::vector<std::string>{own, oldKey.Text()}));
    EXPECT_TRUE(enabledBefore);
    EXPECT_FALSE(enabledAfter) << "verified once";
    EXPECT_TRUE(known->Find("user0", "PC0")->verified);
    EXPECT_EQ(RowMark(0), 8);
    EXPECT_EQ(RowMark(1), SendDlg::PeerIconIndex(OPT_ENCRYPT)) << "no key known";
    if (const char *shots = getenv("BREMO_SHOT_DIR"); shots && *shots) {
        Pump(20);
        EXPECT_TRUE(env->dlg->Handle()->grab().save(QDir(shots).filePath("send_verified_row.png")));
    }
}

// A known-keys file that was not believed is said so in a box naming where
// the old file went; a good one brings no box.
TEST_F(PeerTrustTest, KnownKeysFileNotBelievedIsShown)
{
    env->Open();
    BoxRecorder boxes({IDOK});
    ReportKnownKeysLoad(env->dlg, KnownKeys::LoadResult::Ok, "");
    EXPECT_TRUE(boxes.calls.empty());
    ReportKnownKeysLoad(env->dlg, KnownKeys::LoadResult::Corrupt, "/x/keys/known-peers.corrupt-5");
    ReportKnownKeysLoad(env->dlg, KnownKeys::LoadResult::Unreadable, "");
    ASSERT_EQ(boxes.calls.size(), 2u);
    EXPECT_NE(boxes.calls[0].text.find("已损坏"), std::string::npos) << boxes.calls[0].text;
    EXPECT_NE(boxes.calls[0].text.find("/x/keys/known-peers.corrupt-5"), std::string::npos);
    EXPECT_NE(boxes.calls[0].text.find("不再被信任"), std::string::npos);
    EXPECT_NE(boxes.calls[1].text.find("无法读取"), std::string::npos) << boxes.calls[1].text;
}

}  // namespace
