// SPDX-License-Identifier: GPL-3.0-or-later
// The StatusNotifierItem tray on a private session bus with a stand-in
// watcher and host: the item it registers, what an activation and a context
// menu request do, and a host that comes late, goes and comes back.
#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <QWidget>
#include <chrono>
#include <csignal>
#include <cstring>
#include <regex>
#include <string>
#include <unistd.h>

#include "app/mainwin.h"
#include "app/peerfixture.h"
#include "config/cfg.h"
#include "framework/tmenu.h"
#include "platform/codepage.h"
#include "platform/report.h"
#include "protocol/packet.h"
#include "support/privatebus.h"

using namespace peertest;
using namespace std::chrono_literals;
using privatebus::Child;

namespace {

void PumpALittle() { Pump(10); }

int CountOf(TList *list)
{
    int n = 0;
    for (TListNode *node = list->First(); node; node = list->Next(node)) n++;
    return n;
}

class SniTray : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!OnlyLoopback()) GTEST_SKIP() << "needs a network namespace with lo alone";
        if (!privatebus::ProcessBus().ok()) GTEST_SKIP() << "dbus-daemon could not start";
        EnsureApp();
        SetReportHandler([](const ReportCall &) { return IDOK; });
    }
    void TearDown() override
    {
        SetMenuChoiceForTest({});
        SetReportHandler({});
        win.reset();
    }

    // A watcher with a host; its "ready" line has been read.
    std::unique_ptr<Child> StartHost()
    {
        auto host = std::make_unique<Child>(std::vector<std::string>{FAKE_DESKTOP_BIN, "tray"});
        EXPECT_TRUE(host->started());
        EXPECT_FALSE(host->WaitLine("ready", 5s, PumpALittle).empty());
        return host;
    }
    void StartProgram()
    {
        ASSERT_NO_FATAL_FAILURE(NewMainWin(&port, &win, &cfg));
        ASSERT_TRUE(win->Create("tavok_test", "Bremo", WS_OVERLAPPEDWINDOW | WS_MINIMIZE));
    }
    // The service name the host reports for the item it received.
    static std::string ItemService(Child &host)
    {
        std::string line = host.WaitLine("item ", 5s, PumpALittle);
        if (line.empty()) return {};
        return line.substr(5, line.find(' ', 5) - 5);
    }
    // gdbus against the item (or its menu), as a host calls it; its output.
    std::string CallItem(const std::string &service, const std::vector<std::string> &call,
                         const std::string &path = "/StatusNotifierItem")
    {
        std::vector<std::string> args{"gdbus", "call",          "--session", "--dest",
                                      service, "--object-path", path,        "--method"};
        args.insert(args.end(), call.begin(), call.end());
        Child gdbus(args);
        std::string out = gdbus.WaitLine("", 5s, PumpALittle);
        gdbus.Stop();
        return out;
    }
    std::string Property(const std::string &service, const std::string &name)
    {
        return CallItem(service, {"org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", name});
    }

    std::string CallMenu(const std::string &service, const std::vector<std::string> &call)
    {
        return CallItem(service, call, "/TrayMenu");
    }
    std::string Layout(const std::string &service)
    {
        return CallMenu(service, {"com.canonical.dbusmenu.GetLayout", "0", "int32 -1", "[]"});
    }

    int port = 0;
    std::unique_ptr<MainWin> win;
    Cfg *cfg = nullptr;
};

TEST_F(SniTray, ActivationOpensOneSendWindowAndTheMenuOpensWhereAsked)
{
    std::unique_ptr<Child> host = StartHost();
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    std::string item = ItemService(*host);
    ASSERT_FALSE(item.empty());
    EXPECT_TRUE(win->InSniTray());
    EXPECT_FALSE(win->InWindowMode());
    EXPECT_FALSE(win->Handle()->isVisible());

    EXPECT_EQ(Property(item, "Id"), "(<'Bremo'>,)");
    EXPECT_EQ(Property(item, "Title"), "(<'Bremo'>,)");
    EXPECT_EQ(Property(item, "ItemIsMenu"), "(<false>,)");
    EXPECT_NE(Property(item, "ToolTip").find("'Bremo (0)'"), std::string::npos);
    // 16 pixels square and more, never empty.
    EXPECT_EQ(Property(item, "IconPixmap").rfind("(<[(16, 16, [byte ", 0), 0u);

    EXPECT_EQ(CallItem(item, {"org.kde.StatusNotifierItem.Activate", "10", "20"}), "()");
    Pump(50);
    EXPECT_EQ(CountOf(win->GetSendList()), 1);

    UINT shown = 0;
    SetMenuChoiceForTest([&](HMENU menu) {
        shown = UINT(GetMenuItemCount(menu));
        return UINT(0);
    });
    EXPECT_EQ(CallItem(item, {"org.kde.StatusNotifierItem.ContextMenu", "300", "200"}), "()");
    Pump(50);
    EXPECT_EQ(shown, 13u) << "the tray menu, without the window-mode entry";
    POINT at = LastPopupPointForTest();
    EXPECT_EQ(at.x, 300);
    EXPECT_EQ(at.y, 200);
    EXPECT_EQ(CountOf(win->GetSendList()), 1);

    // The item leaves with the program.
    win.reset();
    EXPECT_EQ(host->WaitLine("gone " + item, 5s, PumpALittle), "gone " + item);
}

// The host calls Activate once per click: the two calls of a double click
// open one send window, a later activation another.
TEST_F(SniTray, ADoubleClickInTheHostOpensOneSendWindow)
{
    std::unique_ptr<Child> host = StartHost();
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    int64_t now = 5000;
    win->SetTrayClockForTest([&] { return now; });
    std::string item = ItemService(*host);
    ASSERT_FALSE(item.empty());
    const std::vector<std::string> activate{"org.kde.StatusNotifierItem.Activate", "10", "20"};
    EXPECT_EQ(CallItem(item, activate), "()");
    Pump(50);
    now += 150;
    EXPECT_EQ(CallItem(item, activate), "()");
    Pump(50);
    EXPECT_EQ(CountOf(win->GetSendList()), 1);

    now += 2000;
    EXPECT_EQ(CallItem(item, activate), "()");
    Pump(50);
    EXPECT_EQ(CountOf(win->GetSendList()), 2);
}

// The lines of bremo.desktop at info level while it lives (set after the
// main window read its Debug setting, which sets the rules too).
class DesktopLines {
public:
    DesktopLines()
    {
        current = this;
        QLoggingCategory::setFilterRules(QStringLiteral("bremo.desktop.info=true"));
        previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &ctx, const QString &msg) {
            if (current && ctx.category && strcmp(ctx.category, "bremo.desktop") == 0)
                current->lines.push_back(msg.toStdString());
        });
    }
    ~DesktopLines()
    {
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
        current = nullptr;
    }
    std::vector<std::string> lines;

private:
    static inline DesktopLines *current = nullptr;
    QtMessageHandler previous = nullptr;
};

// The journal says which tray the icon went into.
TEST_F(SniTray, TheTrayChosenIsLogged)
{
    ASSERT_NO_FATAL_FAILURE(NewMainWin(&port, &win, &cfg));
    DesktopLines log;
    ASSERT_TRUE(win->Create("tavok_test", "Bremo", WS_OVERLAPPEDWINDOW | WS_MINIMIZE));  // no host yet
    std::unique_ptr<Child> host = StartHost();
    ASSERT_FALSE(ItemService(*host).empty());
    for (int i = 0; i < 100 && win->InWindowMode(); i++) Pump(10);
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{"tray: no tray host, the small window stands in",
                                        "tray: StatusNotifierItem, a host runs on the session bus"}));
}

// The labels of a printed layout in order, sub-menus depth first.
std::vector<std::string> LabelsOf(const std::string &layout)
{
    std::vector<std::string> out;
    static const std::regex label("'label': <'([^']*)'>");
    for (std::sregex_iterator it(layout.begin(), layout.end(), label), end; it != end; ++it)
        out.push_back((*it)[1]);
    return out;
}

// The id of the item labelled so in a printed layout; -1 when there is none.
int IdOf(const std::string &layout, const std::string &text)
{
    std::string literal;
    for (char c : text) literal += std::string(strchr("()[]{}.*+?^$|\\", c) && c ? "\\" : "") + c;
    std::smatch m;
    if (!std::regex_search(layout, m, std::regex("\\((\\d+), \\{[^}]*'label': <'" + literal + "'>")))
        return -1;
    return std::stoi(m[1]);
}

size_t CountOf(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// Hosts that draw the menu themselves: the item names the exported tray
// menu, its layout is the X11 tray menu, a click there is the same command,
// and a refresh before it opens brings the absence entries up to date.
TEST_F(SniTray, TheTrayMenuIsExportedForHostsThatDrawIt)
{
    std::unique_ptr<Child> host = StartHost();
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    std::string item = ItemService(*host);
    ASSERT_FALSE(item.empty());
    EXPECT_EQ(Property(item, "Menu"), "(<objectpath '/TrayMenu'>,)");
    EXPECT_EQ(CallItem(item, {"org.freedesktop.DBus.Properties.Get", "com.canonical.dbusmenu", "Version"},
                       "/TrayMenu"),
              "(<uint32 3>,)");

    std::vector<std::string> heads;
    for (int i = cfg->AbsenceMax - 1; i >= 0; i--) heads.push_back(ToUtf8(cfg->AbsenceHead[i]));
    std::vector<std::string> expected{"文件传送监视器 ",
                                      "删除所有回执窗口",
                                      "将窗口置于最前端",
                                      "服务设置...",
                                      "关于...",
                                      "查看通信记录",
                                      "离开"};
    expected.insert(expected.end(), heads.begin(), heads.end());
    expected.insert(expected.end(), {"自定义...", "网络诊断", "退出Bremo"});
    std::string layout = Layout(item);
    EXPECT_EQ(LabelsOf(layout), expected) << layout;
    EXPECT_EQ(CountOf(layout, "'type': <'separator'>"), 5u) << layout;
    EXPECT_EQ(CountOf(layout, "'children-display': <'submenu'>"), 2u) << "the root and the absence sub-menu";
    // The absence entries are one radio group, none in force while present.
    EXPECT_EQ(CountOf(layout, "'toggle-type': <'radio'>"), heads.size()) << layout;
    EXPECT_EQ(CountOf(layout, "'toggle-state': <1>"), 0u) << layout;

    const int entry = cfg->AbsenceMax - 1;
    ASSERT_GE(entry, 1);
    Child monitor({"gdbus", "monitor", "--session", "--dest", item, "--object-path", "/TrayMenu"});
    ASSERT_FALSE(monitor.WaitLine("The name", 5s, PumpALittle).empty());

    int id = IdOf(layout, heads.front());
    ASSERT_GT(id, 0);
    EXPECT_EQ(CallMenu(item, {"com.canonical.dbusmenu.Event", std::to_string(id), "clicked", "<0>", "0"}),
              "()");
    Pump(50);
    EXPECT_EQ(cfg->AbsenceCheck, 1);
    EXPECT_EQ(cfg->AbsenceChoice, entry);
    // The menu changed with it: the way back is offered.
    const std::string back = "上线  (" + heads.front() + ")";
    layout = Layout(item);
    EXPECT_GT(IdOf(layout, back), 0);
    EXPECT_EQ(CountOf(layout, "'toggle-state': <1>"), 1u) << layout;
    EXPECT_EQ(CountOf(layout, "'label': <'" + heads.front() + "'>, 'toggle-state': <1>"), 1u) << layout;
    EXPECT_FALSE(
        monitor.WaitLine("/TrayMenu: com.canonical.dbusmenu.LayoutUpdated", 5s, PumpALittle).empty());
    // Another absence text: the same items, one label changed.
    cfg->AbsenceChoice = entry - 1;
    EXPECT_EQ(CallMenu(item, {"com.canonical.dbusmenu.AboutToShow", "0"}), "(true,)");
    std::string props =
        monitor.WaitLine("/TrayMenu: com.canonical.dbusmenu.ItemsPropertiesUpdated", 5s, PumpALittle);
    EXPECT_NE(props.find("'label': <'上线  (" + heads[1] + ")'>"), std::string::npos) << props;

    // A change behind the menu's back shows when a host is about to open it.
    cfg->AbsenceCheck = 0;
    EXPECT_EQ(CallMenu(item, {"com.canonical.dbusmenu.AboutToShow", "0"}), "(true,)");
    EXPECT_EQ(IdOf(Layout(item), back), -1);
    EXPECT_EQ(CallMenu(item, {"com.canonical.dbusmenu.AboutToShow", "0"}), "(false,)");
}

// The item names the theme icon; while a message waits it asks for
// attention (the host told by NewStatus and NewAttentionIcon) instead of
// swapping its pixmaps, and is Active again once the message is shown.
TEST_F(SniTray, ThemeIconAndAttentionWhileAMessageWaits)
{
    std::unique_ptr<Child> host = StartHost();
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    std::string item = ItemService(*host);
    ASSERT_FALSE(item.empty());
    EXPECT_EQ(Property(item, "IconName"), "(<'org.bremo.Bremo'>,)");
    EXPECT_EQ(Property(item, "Status"), "(<'Active'>,)");
    EXPECT_EQ(Property(item, "AttentionIconPixmap"), "(<@a(iiay) []>,)");

    cfg->NoPopup = 1;
    cfg->NoBeep = 1;
    Peer bob("bob", "PC7");
    bob.Send(port, 11, CMD_SEND_MSG, "hi");
    EXPECT_EQ(host->WaitLine("signal NewAttentionIcon", 5s, PumpALittle), "signal NewAttentionIcon");
    EXPECT_EQ(host->WaitLine("signal NewStatus", 5s, PumpALittle), "signal NewStatus NeedsAttention");
    EXPECT_EQ(Property(item, "Status"), "(<'NeedsAttention'>,)");
    EXPECT_EQ(Property(item, "AttentionIconName"), "(<'mail-message-new'>,)");
    EXPECT_EQ(Property(item, "AttentionIconPixmap").rfind("(<[(16, 16, [byte ", 0), 0u);
    // The item's own icon stays while the blink timer runs.
    win->SendMessage(WM_TIMER, TIMER_BLINK, 0);
    EXPECT_EQ(win->ShownIconForTest(), GetMainIcon());
    EXPECT_EQ(Property(item, "IconName"), "(<'org.bremo.Bremo'>,)");

    EXPECT_TRUE(win->ShowPendingRecv());
    EXPECT_EQ(host->WaitLine("signal NewStatus", 5s, PumpALittle), "signal NewStatus Active");
    EXPECT_EQ(Property(item, "Status"), "(<'Active'>,)");

    // The absent icon has no theme name: hosts draw its pixmaps.
    win->SendMessage(WM_COMMAND, CMD_ABSENCE_TOGGLE, 0);
    EXPECT_EQ(Property(item, "IconName"), "(<''>,)");
}

// The program run from the build tree: the theme lacks its icon, and the
// item points hosts at the copy beside the executable.
TEST_F(SniTray, UninstalledProgramPointsHostsAtItsOwnIcons)
{
    std::unique_ptr<Child> host = StartHost();
    Child program({TAVOK_BIN, std::to_string(FreePort())});
    ASSERT_TRUE(program.started());
    std::string item = ItemService(*host);
    ASSERT_FALSE(item.empty());
    std::string dir = std::string(TAVOK_BIN).substr(0, std::string(TAVOK_BIN).rfind('/')) + "/icons";
    EXPECT_EQ(Property(item, "IconThemePath"), "(<'" + dir + "'>,)");
    EXPECT_EQ(access((dir + "/hicolor/48x48/apps/org.bremo.Bremo.png").c_str(), R_OK), 0);
    EXPECT_EQ(Property(item, "IconName"), "(<'org.bremo.Bremo'>,)");
    EXPECT_EQ(program.Stop(SIGTERM), 0);
}

TEST_F(SniTray, LateHostTakesTheItemAndItsEndBringsWindowModeBack)
{
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    EXPECT_TRUE(win->InWindowMode());
    EXPECT_TRUE(win->Handle()->isVisible());
    Pump(3000);

    std::unique_ptr<Child> host = StartHost();
    std::string item = ItemService(*host);
    EXPECT_FALSE(item.empty());
    for (int i = 0; i < 100 && win->InWindowMode(); i++) Pump(10);
    EXPECT_TRUE(win->InSniTray());
    EXPECT_FALSE(win->Handle()->isVisible());
    // The exported menu lost the small window's entry with it.
    EXPECT_EQ(IdOf(Layout(item), "发送消息"), -1);

    host->Stop(SIGKILL);
    for (int i = 0; i < 300 && !win->InWindowMode(); i++) Pump(10);
    EXPECT_TRUE(win->InWindowMode());
    EXPECT_FALSE(win->InTrayMode());
    EXPECT_TRUE(win->Handle()->isVisible());

    // A new host gets a new registration.
    host = StartHost();
    EXPECT_FALSE(ItemService(*host).empty());
    for (int i = 0; i < 100 && win->InWindowMode(); i++) Pump(10);
    EXPECT_TRUE(win->InSniTray());
}

}  // namespace
