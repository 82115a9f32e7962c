// SPDX-License-Identifier: GPL-3.0-or-later
// The detail dialog driven in-process on the offscreen platform: its
// controls against Cfg, placement, the pickers, the log path and the
// network-drive warning.
#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QIcon>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "config/cfg.h"
#include "dialogs/filepicker.h"
#include "dialogs/logdlg.h"
#include "dialogs/pickers.h"
#include "framework/tapp.h"
#include "platform/codepage.h"
#include "desktop/hotkey.h"
#include "platform/netif.h"
#include "platform/regstore.h"
#include "support/nestedloops.h"
#include "support/testhome.h"
#include "support/dlgdriver.h"

namespace {

using D = LogDlg;

using dlgdriver::Pump;

// Where a bare log name goes.
std::string DataFolder() { return std::string(getenv("XDG_DATA_HOME")) + "/Varnelo"; }

// The settings dialog in the owner's place: a plain top-level window.
class Owner : public TWin {
public:
    // The null parent makes it a window of its own. It stays hidden until SetUp calls Show, and
    // the placement test later moves it around.
    Owner() { Create(nullptr, "owner", WS_OVERLAPPED); }
};

// Gives each test its own settings store, a Cfg loaded from it and a dialog that is built but not
// yet opened, so a test can change Cfg first and then call Open. Reports, pickers and the network
// check go through process-wide hooks, which TearDown takes out again because they would otherwise
// outlive the fixture.
class LogDlgTest : public ::testing::Test {
protected:
    std::string store;
    Owner owner;
    // Owned by the fixture. The dialog is given the same pointer, so TearDown frees it after dlg.
    Cfg *cfg = nullptr;
    std::unique_ptr<LogDlg> dlg;
    // Reports caught by the handler, oldest first. A test that runs several rounds has to clear it
    // between them.
    std::vector<ReportCall> boxes;

    void SetUp() override
    {
        // The running test's name goes into the file name, so tests of this fixture do not read
        // each other's settings.
        store = TestHome() + "/logdlg-" + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
            ".ini";
        // A file left by an earlier run would feed its settings into Load. The result is ignored,
        // since on a first run there is nothing to remove.
        std::remove(store.c_str());
        // Has to come before Load, which would otherwise read whichever store was set before.
        RegStoreSetPathForTest(store);
        // Returning IDOK answers the box at once, as if the user had pressed OK, so a test can
        // count and read boxes without one waiting for input.
        SetReportHandler([this](const ReportCall &c) {
            boxes.push_back(c);
            return IDOK;
        });
        // Folders count as local unless a test says otherwise, so the outcome does not depend on
        // where the data folder of this machine lies.
        LogDlg::SetNetworkDirCheckForTest([](const char *) { return false; });
        cfg = new Cfg(0, 2425);
        ASSERT_TRUE(cfg->Load());
        owner.Show(SW_SHOWNORMAL);
        dlg = std::make_unique<LogDlg>(cfg, &owner);
    }
    void TearDown() override
    {
        dlg.reset();
        delete cfg;
        // The handler captured this fixture, so it must be gone before the fixture is destroyed.
        SetReportHandler({});
        SetPickerHookForTest({});
        LogDlg::SetNetworkDirCheckForTest(nullptr);
        RegStoreSetPathForTest("");
    }
    void Open() { dlgdriver::Open(dlg.get()); }
    void Click(WORD id) { dlgdriver::Click(dlg.get(), id); }
    std::string Text(int id) { return dlgdriver::Text(dlg.get(), id, 400); }
};

struct CheckCase {
    int id;
    // A pointer to member lets one loop set and read each setting, on cfg and on a second Cfg
    // alike.
    int32_t Cfg::*member;
    // True where a ticked box stands for 0 in the member.
    bool inverted;
};
const CheckCase kChecks[] = {
    {D::MINIMIZE_BOX, &Cfg::MsgMinimize, false},
    {D::ONECLICK_BOX, &Cfg::OneClickPopup, false},
    {D::HOTKEY_BOX, &Cfg::HotKeyCheck, false},
    {D::ABNORMAL_BOX, &Cfg::AbnormalButton, false},
    {D::NOERASE_BOX, &Cfg::NoErase, false},
    {D::ABSENCE_NONPOPUP_BOX, &Cfg::AbsenceNonPopup, false},
    {D::LOG_BOX, &Cfg::LogCheck, false},
    {D::PASSWDLOG_BOX, &Cfg::PasswdLogCheck, false},
    {D::NICKNAME_LOG_BOX, &Cfg::NickNameCheck, true},
    {D::IPADDR_BOX, &Cfg::IPAddrCheck, false},
};

// Runs the same table from both starting values, so each box is seen going from ticked to clear
// and from clear to ticked.
TEST_F(LogDlgTest, CheckBoxesShowAndStoreTheirSettings)
{
    // An absolute path, so that ticking the log box leaves no bare name to complete or to warn
    // about.
    CopyBounded(cfg->LogFile, "/tmp/log.txt", MAX_PATH_U);
    for (int value : {1, 0}) {
        SCOPED_TRACE(value);
        for (const CheckCase &c : kChecks) cfg->*c.member = value;
        // No row of the table covers ControlIME. Starting from 1 in each round shows that the 0
        // found after OK was written by the dialog and was not there before.
        cfg->ControlIME = 1;
        Open();
        for (const CheckCase &c : kChecks) {
            // With value 1 a plain box must be ticked (1), while the inverted one must be clear
            // (0); with value 0 it is the other way round.
            UINT shown = c.inverted ? !value : value;
            EXPECT_EQ(dlg->IsDlgButtonChecked(c.id), shown) << c.id;
            dlg->CheckDlgButton(c.id, shown ? BST_UNCHECKED : BST_CHECKED);
        }
        Click(IDOK);
        EXPECT_EQ(dlg->Handle(), nullptr);
        // Every box flipped: each member now holds the other value; 1071
        // ticked means NickNameCheck 0.
        for (const CheckCase &c : kChecks) EXPECT_EQ(cfg->*c.member, !value) << c.id;
        EXPECT_EQ(cfg->ControlIME, 0);

        // A second Cfg reads the same store, so it sees what OK saved and not just what OK changed
        // in memory.
        Cfg reread(0, 2425);
        ASSERT_TRUE(reread.Load());
        for (const CheckCase &c : kChecks) EXPECT_EQ(reread.*c.member, !value) << c.id;
        EXPECT_EQ(reread.ControlIME, 0);
    }
}

TEST_F(LogDlgTest, NickNameBoxTickedStoresZeroClearStoresOne)
{
    for (UINT ticked : {BST_CHECKED, BST_UNCHECKED}) {
        SCOPED_TRACE(ticked);
        Open();
        // Set outright rather than flipped, so the result does not depend on what the round before
        // left in NickNameCheck.
        dlg->CheckDlgButton(D::NICKNAME_LOG_BOX, ticked);
        Click(IDOK);
        EXPECT_EQ(cfg->NickNameCheck, ticked == BST_CHECKED ? 0 : 1);
    }
}

TEST_F(LogDlgTest, TextsAreStoredCutToTheirLimits)
{
    // With logging on, opening would turn the relative log name into a full path, and the check on
    // LOGFILE_EDIT below would fail.
    cfg->LogCheck = 0;
    CopyBounded(cfg->QuoteStr, ToLocal("》").c_str(), MAX_NAMEBUF);
    CopyBounded(cfg->Icon, "/icons/here.png", MAX_PATH_U);
    Open();
    EXPECT_EQ(Text(D::QUOTE_EDIT), ToLocal("》"));
    EXPECT_EQ(Text(D::ICON_EDIT), "/icons/here.png");
    EXPECT_EQ(Text(D::LOGFILE_EDIT), "TavokLog.txt");  // logging off: left relative
    EXPECT_EQ(Text(D::IFSKIP_EDIT), DEFAULT_BROADCAST_SKIP);

    // 301 characters with the slash, longer than the 259 that the sound path keeps.
    const std::string longPath = "/" + std::string(300, 'p');
    dlg->SetDlgItemText(D::QUOTE_EDIT, std::string(60, 'q').c_str());
    dlg->SetDlgItemText(D::SOUND_EDIT, longPath.c_str());
    // Neither icon path is created by the test: what is typed is stored as it stands.
    dlg->SetDlgItemText(D::ICON_EDIT, "/icons/present.png");
    dlg->SetDlgItemText(D::REVICON_EDIT, "/icons/absent.png");
    dlg->SetDlgItemText(D::LOGFILE_EDIT, "plain.txt");
    dlg->SetDlgItemText(D::IFSKIP_EDIT, "docker* lxcbr*");
    Click(D::APPLY_BUTTON);
    EXPECT_NE(dlg->Handle(), nullptr);  // Apply leaves it open

    // 60 characters went in and 49 come out; the sound path likewise goes from 301 to 259. The cut
    // text is also what the reread below finds in the store.
    EXPECT_EQ(std::string(cfg->QuoteStr), std::string(49, 'q'));
    EXPECT_EQ(std::string(cfg->SoundFile), longPath.substr(0, 259));
    EXPECT_STREQ(cfg->Icon, "/icons/present.png");
    EXPECT_STREQ(cfg->RevIcon, "/icons/absent.png");
    EXPECT_STREQ(cfg->LogFile, "plain.txt");
    Cfg reread(0, 2425);
    ASSERT_TRUE(reread.Load());
    EXPECT_STREQ(reread.RevIcon, "/icons/absent.png");
    EXPECT_EQ(std::string(reread.QuoteStr), std::string(49, 'q'));
    EXPECT_STREQ(reread.BroadcastIfSkip, "docker* lxcbr*");
}

TEST_F(LogDlgTest, LogPathMadeAbsoluteWhenLoggingIsOn)
{
    // The path is completed twice: on opening, for the name already in Cfg, and on OK, for the
    // name typed into the edit.
    cfg->LogCheck = 1;
    CopyBounded(cfg->LogFile, "rel.txt", MAX_PATH_U);
    Open();
    EXPECT_EQ(Text(D::LOGFILE_EDIT), DataFolder() + "/rel.txt");
    // A relative path with a folder in it is completed in the same way and keeps its subfolder.
    dlg->SetDlgItemText(D::LOGFILE_EDIT, "sub/other.txt");
    Click(IDOK);
    EXPECT_EQ(std::string(cfg->LogFile), DataFolder() + "/sub/other.txt");
    // The fixture's check calls the folder local, so a relative name alone raises no box.
    EXPECT_TRUE(boxes.empty());
}

TEST_F(LogDlgTest, NetworkDriveWarningForABareLogNameOnly)
{
    // Takes the one combination that warns (logging on, bare name, remote folder) and changes one
    // condition at a time, so each of the three is shown to be needed.
    struct Case {
        const char *name;
        bool remote;
        int logCheck;
        const char *logFile;
        bool warns;
    };
    const Case cases[] = {
        {"bare name on a network folder", true, 1, "net.txt", true},
        {"path with a folder", true, 1, "/var/log/net.txt", false},
        {"logging off", true, 0, "net.txt", false},
        {"local folder", false, 1, "net.txt", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        // Holds the folder the dialog asked about. It is fresh in each round, and so is the hook
        // that refers to it.
        std::string asked;
        LogDlg::SetNetworkDirCheckForTest([&](const char *dir) {
            asked = dir;
            return c.remote;
        });
        cfg->LogCheck = c.logCheck;
        Open();
        // Typed after opening, because Cfg may still hold the full path that the round before
        // stored.
        dlg->SetDlgItemText(D::LOGFILE_EDIT, c.logFile);
        Click(IDOK);
        // An ASSERT, since boxes[0] is read below and must exist.
        ASSERT_EQ(boxes.size(), c.warns ? 1u : 0u);
        if (c.warns) {
            EXPECT_EQ(asked, DataFolder());
            EXPECT_EQ(boxes[0].text, "你可能选择了远程驱动器存放记录文件! (请重新选择存放记录文件的路径)");
            EXPECT_EQ(boxes[0].caption, "提示");
            EXPECT_EQ(boxes[0].type & MB_TYPEMASK, unsigned(MB_OK));
            // The box only warns: the name is made absolute as always.
            EXPECT_EQ(std::string(cfg->LogFile), DataFolder() + "/" + c.logFile);
        }
    }
}

// Read before the window is shown, in the frame-less terms it was placed in.
TEST_F(LogDlgTest, OpensFiftyPixelsFurtherAndStaysOnScreen)
{
    RECT area;
    ASSERT_TRUE(GetWorkArea(&area));
    // Created but not shown, so the size measured here is the one the placement worked with.
    ASSERT_TRUE(dlg->CreateModeless());
    RECT rc;
    dlg->GetWindowRect(&rc);
    const int w = rc.right - rc.left, h = rc.bottom - rc.top;
    Click(IDCANCEL);
    // Where the owner's client area starts when its frame is put at (x, y).
    owner.MoveWindow(100, 80, 200, 100);
    Pump();
    // How far the client origin lands from the position asked for. If MoveWindow(100, 80) puts it
    // at (102, 100), frame is (2, 20), and asking for (98, 60) then brings it to (100, 80).
    const QPoint frame = owner.Handle()->mapToGlobal(QPoint(0, 0)) - QPoint(100, 80);
    // ox, oy: the owner's client origin, where the system puts the dialog.
    struct Case {
        const char *name;
        int ox, oy, dx, dy;
    };
    // The wanted shift is 50 each way, cut to the room that is left. With the right edge 20 pixels
    // away a shift of 50 would stick out by 30, so dx is 20. An owner already 10 pixels too far
    // right gives dx 0, not -10.
    const Case cases[] = {
        {"room enough", 100, 80, 50, 50},
        {"right edge 20 pixels away", int(area.right) - w - 20, 80, 20, 50},
        {"bottom edge 30 pixels away", 100, int(area.bottom) - h - 30, 50, 30},
        {"already past the edge: not pulled back", int(area.right) - w + 10, 80, 0, 50},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        owner.MoveWindow(c.ox - frame.x(), c.oy - frame.y(), 200, 100);
        Pump();
        // Checks that the window really went where the case needs it; otherwise the offsets below
        // would be measured from the wrong point.
        ASSERT_EQ(owner.Handle()->mapToGlobal(QPoint(0, 0)), QPoint(c.ox, c.oy));
        // A new dialog for each case, so nothing carries over from the previous opening.
        dlg = std::make_unique<LogDlg>(cfg, &owner);
        ASSERT_TRUE(dlg->CreateModeless());
        dlg->GetWindowRect(&rc);
        EXPECT_EQ(rc.left, c.ox + c.dx);
        EXPECT_EQ(rc.top, c.oy + c.dy);
        Click(IDCANCEL);
    }
}

TEST_F(LogDlgTest, PickersWriteTheirEditsOnly)
{
    std::vector<PickerCall> calls;
    std::string answer;
    // Stands in for the real chooser: it notes the request, then either reports a cancel by
    // returning false or hands back one path.
    SetPickerHookForTest([&](const PickerCall &call, std::vector<std::string> *chosen) {
        calls.push_back(call);
        if (answer.empty()) return false;
        chosen->push_back(answer);
        return true;
    });
    cfg->LogCheck = 0;
    Open();
    // Ties each button to the edit it fills and to the request it must make. The start folder
    // comes from the path in the edit, so "/opt/snd/ding.wav" gives "/opt/snd". With an empty edit
    // the icon pickers pass no folder, while the sound picker falls back to "/usr/share/sounds".
    struct Case {
        WORD button;
        int edit;
        int mode;
        const char *title;
        const char *editBefore;
        const char *startFolder;
    };
    const Case cases[] = {
        {D::LOGFILE_BUTTON, D::LOGFILE_EDIT, FilePicker::SAVE, "选择文本记录文件", "/var/tmp/log.txt",
         "/var/tmp"},
        {D::ICON_BUTTON, D::ICON_EDIT, FilePicker::OPEN_ONE, "选择图标文件", "", ""},
        {D::REVICON_BUTTON, D::REVICON_EDIT, FilePicker::OPEN_ONE, "选择图标文件", "", ""},
        {D::SOUND_BUTTON, D::SOUND_EDIT, FilePicker::OPEN_ONE, "选择声音文件", "", "/usr/share/sounds"},
        {D::SOUND_BUTTON, D::SOUND_EDIT, FilePicker::OPEN_ONE, "选择声音文件", "/opt/snd/ding.wav",
         "/opt/snd"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        // Resets the edit for each case. The sound edit appears in two rows and would otherwise
        // still hold the path chosen in the first.
        dlg->SetDlgItemText(c.edit, c.editBefore);
        // The second click below adds a call too, so the list is emptied before the next case
        // counts its own.
        calls.clear();
        answer.clear();  // cancelled
        Click(c.button);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].kind, PickerCall::FILE_CHOOSER);
        EXPECT_EQ(calls[0].mode, c.mode);
        EXPECT_EQ(calls[0].title, ToLocal(c.title));
        EXPECT_EQ(calls[0].startFolder, c.startFolder);
        // After a cancel the edit must still hold its old text, not an empty one.
        EXPECT_EQ(Text(c.edit), c.editBefore);

        answer = "/chosen/by/user.file";
        Click(c.button);
        EXPECT_EQ(Text(c.edit), answer);
    }
    // Nothing reaches Cfg before OK or Apply.
    EXPECT_STREQ(cfg->SoundFile, "");
    EXPECT_STREQ(cfg->Icon, "");
    Click(IDOK);
    EXPECT_STREQ(cfg->SoundFile, "/chosen/by/user.file");
    EXPECT_STREQ(cfg->LogFile, "/chosen/by/user.file");
}

TEST_F(LogDlgTest, SaysSoWhenThisDesktopHasNoGlobalHotKeys)
{
    Open();
    HWND note = dlg->GetDlgItem(D::HOTKEY_NOTE);
    ASSERT_NE(note, nullptr);
    // The note and the availability check must agree whichever answer this desktop gives, so the
    // test holds with or without global hot keys.
    EXPECT_EQ(note->isVisible(), !HotKeysAvailable());
    EXPECT_TRUE(dlg->GetDlgItem(D::HOTKEY_BOX)->isEnabled());  // the setting can still be kept
}

TEST_F(LogDlgTest, RunModalEndsWithOneOnOkAndZeroOnCancel)
{
    for (WORD id : {WORD(IDOK), WORD(IDCANCEL)}) {
        SCOPED_TRACE(id);
        LogDlg modal(cfg, &owner);
        nestedloops::Script loops;
        // Set up before RunModal, which does not return until the dialog has ended. The click is
        // posted to the window that the nested loop is running for.
        loops.Then([&](QWidget *w) { ::PostMessage(w, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); });
        EXPECT_EQ(modal.RunModal(), id == IDOK ? 1 : 0);
    }
}

// ---------------------------------------------------------------------------
// Network file systems.

TEST(NetworkFileSystem, KernelTypesAndFuseSubtypes)
{
    // The subtype counts for the FUSE type alone: "sshfs" makes 0x65735546 a network type but
    // leaves 0xEF53 local.
    struct Case {
        const char *name;
        int64_t type;
        const char *subtype;
        bool network;
    };
    // The negative row covers a 32-bit f_type: 0xFF534D42 has its top bit set, so widening it
    // through int32_t gives 0xFFFFFFFFFF534D42, which must still be taken for cifs.
    const Case cases[] = {
        {"nfs", 0x6969, "", true},
        {"cifs", 0xFF534D42, "", true},
        {"cifs read as a negative f_type", int64_t(int32_t(0xFF534D42u)), "", true},
        {"smb2", 0xFE534D42, "", true},
        {"9p", 0x01021997, "", true},
        {"ext4", 0xEF53, "", false},
        {"tmpfs", 0x01021994, "", false},
        {"fuse sshfs", 0x65735546, "sshfs", true},
        {"fuse without subtype", 0x65735546, "", false},
        {"fuse ntfs-3g", 0x65735546, "ntfs-3g", false},
        {"sshfs name on a local type", 0xEF53, "sshfs", false},
    };
    for (const Case &c : cases) EXPECT_EQ(IsNetworkFsType(c.type, c.subtype), c.network) << c.name;
}

TEST(NetworkFileSystem, MountTypeOfTheLongestMountPointHoldingThePath)
{
    // Lines in the format of /proc/self/mountinfo. The number of optional fields varies (one for
    // /, two for the cifs mount, none for /srv), so the type has to be looked for after the lone
    // dash. A space in a mount point is written as \040.
    const char info[] =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "30 22 0:40 / /home rw,relatime shared:2 - xfs /dev/sda2 rw\n"
        "41 30 0:52 / /home/u/remote rw,nosuid shared:9 - fuse.sshfs u@server: rw,user_id=1000\n"
        "42 22 0:53 / /mnt/my\\040share rw shared:10 master:3 - cifs //srv/share rw\n"
        "43 22 0:54 / /srv rw - nfs4 srv:/export rw\n"
        "44 43 0:55 / /srv rw - tmpfs tmpfs rw\n";
    struct Case {
        const char *path;
        const char *type;
    };
    // "/home/u/remoteX" begins with the text of a mount point but is not inside it, so the match
    // has to end at a slash or at the end of the path; the answer falls back to /home.
    const Case cases[] = {
        {"/home/u/remote/docs/a.txt", "fuse.sshfs"},
        {"/home/u/remote", "fuse.sshfs"},
        {"/home/u/remoteX", "xfs"},
        {"/home", "xfs"},
        {"/mnt/my share/x", "cifs"},
        {"/srv/data", "tmpfs"},  // the later mount on the same point covers the first
        {"/etc", "ext4"},
        {"/", "ext4"},
    };
    for (const Case &c : cases) EXPECT_EQ(MountFsType(info, c.path), c.type) << c.path;
    // With no mounts listed there is no match, and the type comes back empty.
    EXPECT_EQ(MountFsType("", "/etc"), "");
}

TEST(NetworkFileSystem, LocalFoldersAreNotNetworkFolders)
{
    EXPECT_FALSE(IsOnNetworkFileSystem("/proc"));
    // A path that cannot be looked up counts as local, so it causes no warning.
    EXPECT_FALSE(IsOnNetworkFileSystem("/no/such/folder/here"));
}

}  // namespace

namespace {
// A picture of the dialog for a person to look at: written only when
// BREMO_SHOT_DIR names a folder.
TEST_F(LogDlgTest, Shot)
{
    const char *dir = getenv("BREMO_SHOT_DIR");
    // An empty value is treated like an unset one. Otherwise QDir would take it for the current
    // folder and the picture would land there.
    if (!dir || !*dir) GTEST_SKIP() << "BREMO_SHOT_DIR not set";
    Open();
    // grab() renders the widget itself, so this works without a real screen.
    QPixmap shot = dlg->Handle()->grab();
    EXPECT_TRUE(shot.save(QDir(dir).filePath("detail_dialog.png")));
}
}  // namespace
