// SPDX-License-Identifier: GPL-3.0-or-later
// The settings dialog driven in-process on the offscreen platform: its
// controls against Cfg, the group list from the online peers, the broadcast
// destinations, what OK and Apply write, placement and the dialogs it opens.
#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QTimer>
#include <QWidget>

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <strings.h>
#include <string>
#include <vector>

#include "config/autostart.h"
#include "config/cfg.h"
#include "dialogs/pickers.h"
#include "dialogs/setupdlg.h"
#include "platform/codepage.h"
#include "platform/regstore.h"
#include "protocol/hostlist.h"
#include "support/dlgdriver.h"
#include "support/nestedloops.h"
#include "support/testhome.h"
#include "support/xdgscope.h"

namespace {

using D = SetupDlg;

using dlgdriver::Pump;

// The result is in network byte order, the form the tests compare with addresses held in Cfg and
// Host, so it is not a number to count upwards from.
uint32_t Addr(const char *dotted) { return inet_addr(dotted); }

// Names the tests resolve, so that no name server is asked. "moving" resolves
// only while movingResolves is set.
bool movingResolves = true;
uint32_t FakeResolve(const char *name)
{
    in_addr a{};
    if (inet_aton(name, &a)) return a.s_addr;
    if (strcasecmp(name, "pc1") == 0) return Addr("10.1.0.1");
    if (strcasecmp(name, "pc2") == 0) return Addr("10.1.0.2");
    if (strcasecmp(name, "moving") == 0) return movingResolves ? Addr("10.1.0.9") : 0;
    return 0;
}

// The caller gets a heap object that no list holds yet. Names are copied and cut to MAX_NAMEBUF,
// so the caller may reuse its buffers, and the port is stored in network order. Tests that need
// another Priority than 10 overwrite it before adding the host to a list.
Host *NewHost(const char *user, const char *host, const char *group, uint32_t addr)
{
    auto *h = new Host;
    CopyBounded(h->hostSub.UserName, user, MAX_NAMEBUF);
    CopyBounded(h->hostSub.HostName, host, MAX_NAMEBUF);
    CopyBounded(h->GroupName, group, MAX_NAMEBUF);
    h->hostSub.IPAddr = addr;
    h->hostSub.PortNo = htons(2425);
    h->Priority = 10;
    h->UpdateTime = int32_t(NowSeconds());
    return h;
}

// Takes the first host until none is left, so no index goes stale while the list shrinks. RefCnt
// is read after DelHost, and a host whose count is not 0 by then is left undeleted.
void FreeHosts(HostList &list)
{
    while (list.HostCnt() > 0) {
        Host *h = list.GetHost(0);
        list.DelHost(h);
        if (h->RefCnt == 0) delete h;
    }
}

// Each test gets its own settings file, Cfg and dialog object. The dialog is built but not opened
// in SetUp, so a test can first change cfg and online and then call Open() to see how the controls
// are filled.
class SetupDlgTest : public ::testing::Test {
protected:
    std::string store;
    HostList online{true, true, false};
    Cfg *cfg = nullptr;
    SetupDlg *dlg = nullptr;
    std::vector<ReportCall> boxes;

    // The store path has to be set before Cfg loads, or the settings would come from elsewhere. If
    // the ASSERT on loading fails, the test body is skipped but TearDown still runs; dlg is then
    // still null, which delete accepts.
    void SetUp() override
    {
        const char *home = getenv("BREMO_TEST_HOME");
        store = std::string(home ? home : "/tmp") + "/setup-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".ini";
        // A file left by an earlier run would otherwise be loaded as this test's starting
        // settings.
        std::remove(store.c_str());
        RegStoreSetPathForTest(store);
        // This is a global that one test clears, so it is set again here to keep the tests
        // independent of their order.
        movingResolves = true;
        SetupDlg::SetResolverForTest(FakeResolve);
        // Stands in for the message box: the call is recorded and answered with IDOK at once, so a
        // test can go on and count the boxes afterwards.
        SetReportHandler([this](const ReportCall &c) {
            boxes.push_back(c);
            return IDOK;
        });
        cfg = new Cfg(0, 2425);
        ASSERT_TRUE(cfg->Load());
        dlg = new SetupDlg(cfg, &online);
    }
    // The dialog goes first because it was given pointers to cfg and online. The report handler
    // captures this fixture, so it must be taken out before the fixture itself is destroyed.
    void TearDown() override
    {
        delete dlg;
        delete cfg;
        FreeHosts(online);
        SetReportHandler({});
        SetupDlg::SetResolverForTest(nullptr);
        RegStoreSetPathForTest("");
    }
    void Open() { dlgdriver::Open(dlg); }
    void Click(WORD id) { dlgdriver::Click(dlg, id); }
    std::string Text(int id) { return dlgdriver::Text(dlg, id, 300); }
    // Serves both the list box and the combo box, since the caller passes the matching pair of
    // count and text messages. The text message writes through the pointer carried in LPARAM, so
    // an entry has to fit in the 300 bytes with its NUL.
    std::vector<std::string> Items(int id, UINT countMsg, UINT textMsg)
    {
        std::vector<std::string> out;
        int n = int(dlg->SendDlgItemMessage(id, countMsg));
        for (int i = 0; i < n; i++) {
            char buf[300] = "";
            dlg->SendDlgItemMessage(id, textMsg, WPARAM(i), LPARAM(intptr_t(buf)));
            out.push_back(buf);
        }
        return out;
    }
    std::vector<std::string> Destinations() { return Items(D::BROADCAST_LIST, LB_GETCOUNT, LB_GETTEXT); }
    std::vector<std::string> Groups() { return Items(D::GROUP_COMBO, CB_GETCOUNT, CB_GETLBTEXT); }
    void Type(const char *text) { dlg->SetDlgItemText(D::BROADCAST_EDIT, text); }
    // Writes straight into Cfg, past the dialog's own checks, so it has to run before Open() for
    // the names to appear in the list. The names must be ones FakeResolve knows, or they are
    // stored with address 0.
    void SeedDestinations(const std::vector<const char *> &names)
    {
        for (const char *n : names) cfg->BroadcastList.push_back({n, FakeResolve(n)});
    }
};

TEST_F(SetupDlgTest, OpensWithTheSettingsOfCfg)
{
    CopyBounded(cfg->NickNameStr, ToLocal("张三").c_str(), MAX_NAMEBUF);
    CopyBounded(cfg->GroupNameStr, "Sales", MAX_NAMEBUF);
    // The six values alternate between 0 and 1 in the order of the table below, so a box that
    // showed its neighbour's setting would fail the check.
    cfg->OpenCheck = 0;
    cfg->NoPopup = 1;
    cfg->NoBeep = 0;
    cfg->SecretCheck = 1;
    cfg->QuoteCheck = 0;
    cfg->DialUpCheck = 1;
    SeedDestinations({"pc2", "10.9.9.9", "PC1"});
    online.AddHost(NewHost("bob", "B1", "Marketing", Addr("10.0.0.2")));
    Open();

    char caption[100];
    GetWindowText(dlg->Handle(), caption, sizeof(caption));
    EXPECT_EQ(std::string(caption), ToLocal("服务设置"));
    EXPECT_EQ(Text(D::NICKNAME_EDIT), ToLocal("张三"));
    // The group text stays what Cfg says even though the list got entries.
    EXPECT_EQ(Text(D::GROUP_COMBO), "Sales");
    EXPECT_EQ(Groups(), std::vector<std::string>{"Marketing"});
    const std::pair<int, UINT> checks[] = {
        {D::OPENCHECK_BOX, 0}, {D::NOPOPUP_BOX, 1}, {D::NOBEEP_BOX, 0},
        {D::SECRET_BOX, 1},    {D::QUOTE_BOX, 0},   {D::DIALUP_BOX, 1},
    };
    for (auto [id, state] : checks) EXPECT_EQ(dlg->IsDlgButtonChecked(id), state) << id;
    // Sorted, letter case ignored.
    EXPECT_EQ(Destinations(), (std::vector<std::string>{"10.9.9.9", "PC1", "pc2"}));
}

TEST_F(SetupDlgTest, GroupListSkipsNamesThatBeginAnEntryAlreadyThere)
{
    struct Case {
        const char *name;
        std::vector<const char *> groups;  // of the peers, in host-list order
        std::vector<std::string> listed;
    };
    // The order of arrival decides. With "Development" listed, "Dev" is the beginning of an entry
    // already there and is skipped; with "Dev" listed first, "Development" begins no entry and is
    // added. Equal names in other letter case fall under the same rule.
    const Case cases[] = {
        {"longer name first hides its prefix", {"Development", "Dev"}, {"Development"}},
        {"prefix first keeps both", {"Dev", "Development"}, {"Dev", "Development"}},
        {"letter case ignored", {"Sales", "SALES", "sales"}, {"Sales"}},
        {"empty group not offered", {"", "QA"}, {"QA"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Peers of the previous case would otherwise still fill the group list.
        FreeHosts(online);
        // User names in host-list order (key 0 sorts by user name).
        char user[8] = "user0";
        for (const char *g : c.groups) {
            online.AddHost(NewHost(user, "PC", g, Addr("10.0.0.1") + user[4]));
            user[4]++;
        }
        Open();
        EXPECT_EQ(Groups(), c.listed);
        // Closing here lets the next case's Open() fill the combo box afresh from the new peers.
        Click(IDCANCEL);
    }
}

TEST_F(SetupDlgTest, AddingADestination)
{
    SeedDestinations({"pc1"});
    Open();
    struct Case {
        const char *name;
        const char *typed;
        std::vector<std::string> listed;
        std::string editAfter;
        bool box;
    };
    // The cases share one open dialog and build on each other, so their order matters: "PC2" stays
    // listed when the dotted address is added. The edit is emptied only after a successful add; a
    // duplicate or an unresolvable name stays in it, and only the unresolvable one brings up a
    // box.
    const Case cases[] = {
        {"same name in other letter case", "PC1", {"pc1"}, "PC1", false},
        {"unresolvable name", "nowhere", {"pc1"}, "nowhere", true},
        {"empty edit", "", {"pc1"}, "", false},
        {"new name", "PC2", {"pc1", "PC2"}, "", false},
        {"dotted address", "10.2.0.1", {"10.2.0.1", "pc1", "PC2"}, "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        Type(c.typed);
        Click(D::ADD_BUTTON);
        EXPECT_EQ(Destinations(), c.listed);
        EXPECT_EQ(Text(D::BROADCAST_EDIT), c.editAfter);
        // Fatal on a mismatch, because boxes[0] is read next.
        ASSERT_EQ(boxes.size(), c.box ? 1u : 0u);
        if (c.box) {
            EXPECT_EQ(boxes[0].text, "无法解析主机地址!");
            EXPECT_EQ(boxes[0].caption, "提示");
        }
    }
}

TEST_F(SetupDlgTest, RemovingSelectedDestinationsLeavesTheLastOneInTheEdit)
{
    SeedDestinations({"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"});
    Open();
    // Rows count from 0, so 1, 2 and 4 are the addresses ending in .2, .3 and .5. The ones ending
    // in .1 and .4 remain, and .5, the last removed, lands in the edit.
    for (int row : {1, 2, 4}) dlg->SendDlgItemMessage(D::BROADCAST_LIST, LB_SETSEL, TRUE, row);
    Click(D::REMOVE_BUTTON);
    EXPECT_EQ(Destinations(), (std::vector<std::string>{"10.0.0.1", "10.0.0.4"}));
    EXPECT_EQ(Text(D::BROADCAST_EDIT), "10.0.0.5");

    // Nothing selected: nothing happens.
    Click(D::REMOVE_BUTTON);
    EXPECT_EQ(Destinations().size(), 2u);
    EXPECT_EQ(Text(D::BROADCAST_EDIT), "10.0.0.5");
}

TEST_F(SetupDlgTest, OkStoresGeneralAndBroadcastOnlyAndCloses)
{
    // Held in Cfg but not yet saved: a remembered peer and key material.
    Host *peer = NewHost("carol", "C1", "QA", Addr("10.0.0.7"));
    peer->Priority = 3;
    cfg->PriorityHosts.AddHost(peer);
    const unsigned char blob[] = {1, 2, 3, 4, 5};
    cfg->SetPrivBlob(blob, sizeof(blob));
    SeedDestinations({"moving", "pc2"});
    Open();

    // The name has 25 Chinese characters and a hyphen, which is 51 bytes even at two bytes a
    // character, so it cannot fit in 49. The checks below look at the length limit and the
    // beginning, not at the exact place of the cut.
    dlg->SetDlgItemText(D::NICKNAME_EDIT,
                        ToLocal("李四-这个名字足够长以至于要被截断到四十九个字节为止").c_str());
    dlg->SetDlgItemText(D::GROUP_COMBO, "Support");
    dlg->CheckDlgButton(D::NOBEEP_BOX, BST_CHECKED);
    dlg->CheckDlgButton(D::OPENCHECK_BOX, BST_UNCHECKED);
    dlg->CheckDlgButton(D::DIALUP_BOX, BST_CHECKED);
    Type("10.3.0.1");
    Click(D::ADD_BUTTON);
    movingResolves = false;  // stops resolving after it was listed
    Click(IDOK);

    EXPECT_EQ(dlg->Handle(), nullptr);
    EXPECT_LE(strlen(cfg->NickNameStr), 49u);
    EXPECT_EQ(std::string(cfg->NickNameStr).rfind(ToLocal("李四-这个名字"), 0), 0u);
    EXPECT_STREQ(cfg->GroupNameStr, "Support");
    EXPECT_EQ(cfg->NoBeep, 1);
    EXPECT_EQ(cfg->OpenCheck, 0);
    EXPECT_EQ(cfg->DialUpCheck, 1);
    // Fatal, since the entries are read by index. The new address comes first because the list is
    // sorted, not because of when it was added.
    ASSERT_EQ(cfg->BroadcastList.size(), 3u);
    // List order, each resolved again; the one that no longer resolves stays with 0.
    EXPECT_EQ(cfg->BroadcastList[0].name, "10.3.0.1");
    EXPECT_EQ(cfg->BroadcastList[0].addr, Addr("10.3.0.1"));
    EXPECT_EQ(cfg->BroadcastList[1].name, "moving");
    EXPECT_EQ(cfg->BroadcastList[1].addr, 0u);
    EXPECT_EQ(cfg->BroadcastList[2].name, "pc2");

    // A second Cfg loaded from the same store shows what was really written; cfg itself would also
    // hold values that were changed but never saved.
    Cfg reread(0, 2425);
    ASSERT_TRUE(reread.Load());
    EXPECT_STREQ(reread.NickNameStr, cfg->NickNameStr);
    EXPECT_STREQ(reread.GroupNameStr, "Support");
    EXPECT_EQ(reread.NoBeep, 1);
    EXPECT_EQ(reread.DialUpCheck, 1);
    ASSERT_EQ(reread.BroadcastList.size(), 3u);
    EXPECT_EQ(reread.BroadcastList[1].name, "moving");
    // OK does not write the remembered peers or the key.
    EXPECT_EQ(reread.PriorityHosts.HostCnt(), 0);
    EXPECT_EQ(reread.PrivBlobLen, 0);
}

TEST_F(SetupDlgTest, ApplyWritesTheWholeConfigurationAndStaysOpen)
{
    Host *peer = NewHost("carol", "C1", "QA", Addr("10.0.0.7"));
    // Differs from the 10 that NewHost sets, so the 3 read back below can only be the value that
    // was saved.
    peer->Priority = 3;
    cfg->PriorityHosts.AddHost(peer);
    const unsigned char blob[] = {9, 8, 7, 6, 5, 4};
    cfg->SetPrivBlob(blob, sizeof(blob));
    cfg->PrivEncryptType = 2;
    cfg->SendNickName = 123;  // a window-size value, saved by no group of OK
    Open();
    dlg->SetDlgItemText(D::NICKNAME_EDIT, "applied");
    Type("pc1");
    Click(D::ADD_BUTTON);
    Click(D::APPLY_BUTTON);
    // Unlike OK, Apply leaves the window in place; TearDown deletes the dialog while it is still
    // open.
    EXPECT_NE(dlg->Handle(), nullptr);

    Cfg reread(0, 2425);
    ASSERT_TRUE(reread.Load());
    EXPECT_STREQ(reread.NickNameStr, "applied");
    ASSERT_EQ(reread.BroadcastList.size(), 1u);
    EXPECT_EQ(reread.BroadcastList[0].name, "pc1");
    EXPECT_EQ(reread.SendNickName, 123);
    ASSERT_EQ(reread.PriorityHosts.HostCnt(), 1);
    const Host *back = reread.PriorityHosts.GetHost(0);
    EXPECT_STREQ(back->hostSub.UserName, "carol");
    EXPECT_STREQ(back->hostSub.HostName, "C1");
    EXPECT_EQ(back->Priority, 3);
    // The length is checked fatally first, so that memcmp does not compare more bytes than were
    // loaded.
    ASSERT_EQ(reread.PrivBlobLen, int(sizeof(blob)));
    EXPECT_EQ(memcmp(reread.PrivBlob, blob, sizeof(blob)), 0);
    EXPECT_EQ(reread.PrivEncryptType, 2);
}

TEST_F(SetupDlgTest, CancelAndCloseDiscardWhatWasNotApplied)
{
    CopyBounded(cfg->NickNameStr, "before", MAX_NAMEBUF);
    // The casts give both ids one type, which the braced list needs for the loop to deduce its
    // element type.
    for (WORD id : {WORD(IDCANCEL), WORD(D::CLOSE_COMMAND)}) {
        SCOPED_TRACE(id);
        Open();
        dlg->SetDlgItemText(D::NICKNAME_EDIT, "edited");
        Type("pc1");
        Click(D::ADD_BUTTON);
        Click(id);
        EXPECT_EQ(dlg->Handle(), nullptr);
        EXPECT_STREQ(cfg->NickNameStr, "before");
        EXPECT_TRUE(cfg->BroadcastList.empty());
    }
    // The same dialog object is opened once more: the edits must not survive in it either, and the
    // controls have to be filled from Cfg again.
    Open();
    EXPECT_EQ(Text(D::NICKNAME_EDIT), "before");
    EXPECT_TRUE(Destinations().empty());
}

// The box shows whether the autostart entry is there; OK and Apply write or
// remove it, cancel leaves it alone.
TEST_F(SetupDlgTest, StartAtLoginBoxFollowsTheAutostartEntry)
{
    // Has to exist before AutostartPath() is asked, because the entry is expected under this
    // scope's configuration folder.
    XdgScope xdg;
    // The autostart entry is made from this installed desktop file: the text expected after Apply
    // is this one with the X-GNOME-Autostart-enabled line appended.
    xdg.Install("applications/org.bremo.Bremo.desktop", "[Desktop Entry]\nName=Bremo\nExec=tavok\n");
    const std::string entry = AutostartPath();
    auto setBox = [&](bool on) { dlg->CheckDlgButton(D::AUTOSTART_BOX, on ? BST_CHECKED : BST_UNCHECKED); };
    auto boxTicked = [&] { return dlg->IsDlgButtonChecked(D::AUTOSTART_BOX) == BST_CHECKED; };

    Open();
    EXPECT_FALSE(boxTicked());
    setBox(true);
    Click(IDCANCEL);
    EXPECT_FALSE(std::filesystem::exists(entry));

    Open();
    setBox(true);
    Click(D::APPLY_BUTTON);
    EXPECT_EQ(ReadFile(entry), "[Desktop Entry]\nName=Bremo\nExec=tavok\nX-GNOME-Autostart-enabled=true\n");
    // Cancelling after Apply does not take the entry away again, which the ticked box on the next
    // opening confirms.
    Click(IDCANCEL);
    Open();
    EXPECT_TRUE(boxTicked());
    setBox(false);
    Click(IDOK);
    EXPECT_FALSE(std::filesystem::exists(entry));
    // Not a setting: an entry switched off elsewhere reads as unticked.
    std::filesystem::create_directories(xdg.Config() / "autostart");
    std::ofstream(entry) << "[Desktop Entry]\nExec=tavok\nHidden=true\n";
    Open();
    EXPECT_FALSE(boxTicked());
    // The first letter is left out so that both "Autostart" and "autostart" would be found in the
    // settings file.
    EXPECT_EQ(ReadFile(store).find("utostart"), std::string::npos);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(SetupDlgTest, StartAtLoginFailureIsShownAndTheBoxUnticked)
{
    XdgScope xdg;
    // A plain file with the folder's name makes creating the entry fail whatever the user's
    // rights, where a read-only folder would not stop root. The temporary stream is closed at the
    // end of the statement, so the file is there before the dialog opens.
    std::ofstream(xdg.Config() / "autostart") << "a file where the folder belongs";
    Open();
    dlg->CheckDlgButton(D::AUTOSTART_BOX, BST_CHECKED);
    Click(D::APPLY_BUTTON);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "无法更改登录时自动启动的设置!");
    EXPECT_EQ(boxes[0].caption, "提示");
    // After the failure the box shows the real state, no entry, rather than what the user asked
    // for.
    EXPECT_EQ(dlg->IsDlgButtonChecked(D::AUTOSTART_BOX), UINT(BST_UNCHECKED));
}

TEST_F(SetupDlgTest, CentredTheFirstTimeThenWhereItWasClosed)
{
    RECT area;
    ASSERT_TRUE(GetWorkArea(&area));
    Open();
    RECT rc;
    dlg->GetWindowRect(&rc);
    // The size is read from the open window, as Handle() is null once the dialog closes. With a
    // work area from 0 to 1280 and a width of 400, the left edge is expected at (1280 - 400) / 2 =
    // 440.
    const int w = dlg->Handle()->width(), h = dlg->Handle()->height();
    EXPECT_EQ(rc.left, area.left + (area.right - area.left - w) / 2);
    EXPECT_EQ(rc.top, area.top + (area.bottom - area.top - h) / 2);

    // Width and height are passed back unchanged, so only the position differs from the centred
    // one.
    dlg->MoveWindow(31, 47, rc.right - rc.left, rc.bottom - rc.top);
    Click(IDOK);
    Open();
    dlg->GetWindowRect(&rc);
    EXPECT_EQ(rc.left, 31);
    EXPECT_EQ(rc.top, 47);
}

// The three buttons run their dialogs modally: while one runs, it is the
// active modal window; cancelling it returns to the settings dialog.
TEST_F(SetupDlgTest, ButtonsRunTheDetailLinkAndPasswordDialogsModally)
{
    struct Case {
        WORD button;
        const char *caption;
    };
    const Case cases[] = {
        {D::DETAIL_BUTTON, "详细/记录 设置"},
        {D::URL_BUTTON, "URL 链接设置"},
        {D::PASSWORD_BUTTON, "密码设置"},
    };
    Open();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.caption);
        std::string seen;
        bool ownerSeen = false;
        QWidget *activeModal = nullptr;
        // The script has to be queued before the click, because Click() does not return until the
        // modal dialog has ended. The title and owner are therefore noted from inside that
        // dialog's loop, and the cancel is posted so that it is handled after the script has
        // returned.
        nestedloops::Script loops;
        loops.Then([&](QWidget *modal) {
            activeModal = QApplication::activeModalWidget();
            seen = modal->windowTitle().toStdString();
            ownerSeen = modal->parentWidget() == dlg->Handle();
            ::PostMessage(modal, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        });
        Click(c.button);
        EXPECT_EQ(seen, c.caption);
        EXPECT_NE(activeModal, nullptr);
        EXPECT_EQ(activeModal ? activeModal->windowTitle().toStdString() : "", c.caption);
        EXPECT_TRUE(ownerSeen);
        // With the inner dialog cancelled no modal window may remain, while the settings dialog
        // stays open for the next button.
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_NE(dlg->Handle(), nullptr);
    }
}

}  // namespace
