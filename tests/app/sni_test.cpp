// The StatusNotifierItem tray on a private session bus with a stand-in
// watcher and host: the item it registers, what an activation and a context
// menu request do, and a host that comes late, goes and comes back.
#include <gtest/gtest.h>

#include <QWidget>
#include <chrono>
#include <string>

#include "app/mainwin.h"
#include "app/peerfixture.h"
#include "config/cfg.h"
#include "framework/tmenu.h"
#include "platform/msgbox.h"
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
        SetMsgBoxHandler([](const MsgBoxCall &) { return IDOK; });
    }
    void TearDown() override
    {
        SetMenuChoiceForTest({});
        SetMsgBoxHandler({});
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
    // gdbus against the item, as a host calls it; its output.
    std::string CallItem(const std::string &service, const std::vector<std::string> &call)
    {
        std::vector<std::string> args{"gdbus", "call", "--session", "--dest", service, "--object-path",
                                      "/StatusNotifierItem", "--method"};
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

TEST_F(SniTray, LateHostTakesTheItemAndItsEndBringsWindowModeBack)
{
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    EXPECT_TRUE(win->InWindowMode());
    EXPECT_TRUE(win->Handle()->isVisible());
    Pump(3000);

    std::unique_ptr<Child> host = StartHost();
    EXPECT_FALSE(ItemService(*host).empty());
    for (int i = 0; i < 100 && win->InWindowMode(); i++) Pump(10);
    EXPECT_TRUE(win->InSniTray());
    EXPECT_FALSE(win->Handle()->isVisible());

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
