// SPDX-License-Identifier: GPL-3.0-or-later
// The program on a headless Weston: it starts natively on Wayland (no X
// server anywhere), shows its window mode, and ends on SIGTERM. With
// BREMO_SHOT_DIR naming a folder, the compositor's screen is saved there
// after a peer joined.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "app/peerfixture.h"
#include "support/privatebus.h"

using namespace std::chrono_literals;
using privatebus::Child;

namespace {

// Runs the program as a client of a headless Weston and checks that it stays up and then stops
// quickly on a signal. The compositor comes first, because the client is handed the name of a
// socket that must exist by then. The helper asks whether a path can be executed: without Weston
// the test is skipped, without the screenshot tool just the picture is left out.
bool Installed(const char *path) { return access(path, X_OK) == 0; }

TEST(Wayland, StartsNativelyInWindowModeAndEndsOnSigterm)
{
    if (!peertest::OnlyLoopback()) GTEST_SKIP() << "needs a network namespace with lo alone";
    if (!Installed("/usr/bin/weston")) GTEST_SKIP() << "weston is not installed";
    const std::string socket = "wl-bremo-" + std::to_string(getpid());
    Child weston({"weston", "--backend=headless-backend.so", "--socket=" + socket, "--width=640",
                  "--height=400", "--use-pixman", "--debug", "--shell=desktop-shell.so", "--idle-time=0"});
    ASSERT_TRUE(weston.started());
    const std::string sock = std::string(getenv("XDG_RUNTIME_DIR")) + "/" + socket;
    for (int i = 0; i < 100 && access(sock.c_str(), F_OK) != 0; i++) std::this_thread::sleep_for(50ms);
    ASSERT_EQ(access(sock.c_str(), F_OK), 0) << "weston did not start";

    int port = peertest::FreePort();
    ASSERT_NE(port, 0);
    Child tavok({TAVOK_BIN, std::to_string(port)},
                {"WAYLAND_DISPLAY=" + socket, "QT_QPA_PLATFORM=wayland", "DISPLAY="});
    ASSERT_TRUE(tavok.started());
    // Up once it answers on its port; a copy that cannot run on Wayland ends instead.
    peertest::Peer asker;
    bool answered = false;
    for (int i = 0; i < 150 && !answered && waitpid(tavok.pid(), nullptr, WNOHANG) == 0; i++) {
        asker.Send(port, 100 + i, CMD_GET_INFO);
        answered = bool(asker.WaitMode(CMD_SEND_INFO, 200));
    }
    ASSERT_TRUE(answered) << "tavok did not come up on Wayland";
    ASSERT_EQ(waitpid(tavok.pid(), nullptr, WNOHANG), 0) << "tavok did not keep running on Wayland";

    // A peer joins: the window counts it (the screenshot shows "Bremo (1)").
    asker.Send(port, 1, CMD_ENTRY, "Bob");
    EXPECT_TRUE(asker.WaitMode(CMD_ANSWER_ENTRY, 5000));

    if (const char *dir = getenv("BREMO_SHOT_DIR");
        dir && *dir && Installed("/usr/bin/weston-screenshooter")) {
        std::string cmd =
            "cd '" + std::string(dir) + "' && WAYLAND_DISPLAY=" + socket + " weston-screenshooter";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    EXPECT_EQ(tavok.Stop(SIGTERM), 0);
}

}  // namespace
