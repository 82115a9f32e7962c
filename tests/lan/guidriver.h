// SPDX-License-Identifier: GPL-3.0-or-later
// Driving real copies of the program through their windows on the LAN: an X
// server of its own per host, xdotool against it (keys, clicks, windows found
// by title), screenshots for a person to look at, and a tap on a host's link
// that records every UDP datagram the host puts on the wire.
#pragma once
#include "lan/lanharness.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace gui {

// True when Xvfb and xdotool are installed; otherwise why tells which is not.
bool ToolsAvailable(std::string *why);

// Skips the current test when the LAN harness or the X tools cannot run here.
#define GUI_LAN_REQUIRE()                                                                                    \
    do {                                                                                                     \
        LAN_REQUIRE();                                                                                       \
        std::string guiWhy_;                                                                                 \
        if (!::gui::ToolsAvailable(&guiWhy_)) GTEST_SKIP() << guiWhy_;                                       \
    } while (0)

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

// An Xvfb inside one host of a Lan, on a free display number (no
// authorisation, no TCP). It ends with the Lan's teardown.
class Display {
public:
    Display(lan::Lan &net, int host, const std::string &screen = "1280x1024x24");
    Display(const Display &) = delete;
    Display &operator=(const Display &) = delete;

    bool ok() const { return error_.empty(); }
    const std::string &error() const { return error_; }
    const std::string &name() const { return name_; }  // ":<n>"
    int host() const { return host_; }

    // Starts program inside the host with this display on Qt's xcb platform.
    lan::HostProcess *Start(const std::string &program, const std::vector<std::string> &args = {},
                            lan::ProcOptions opt = {});

    // xdotool with args on this display (bounded in time): its output, or
    // nothing when it failed (a search that finds nothing fails too).
    std::optional<std::string> Xdo(const std::vector<std::string> &args);

    // Windows whose title matches the extended regular expression pattern
    // (xdotool matches case-insensitively); unmapped ones too unless
    // visibleOnly.
    std::vector<std::string> Windows(const std::string &pattern, bool visibleOnly = true);
    std::optional<std::string> WaitWindow(const std::string &pattern, lan::Ms timeout,
                                          bool visibleOnly = true);
    // Whether the window still exists (mapped or not), and waiting for its end.
    bool Exists(const std::string &window);
    bool WaitGone(const std::string &window, lan::Ms timeout);
    std::string Title(const std::string &window);
    // Every named window: id, title and whether it is mapped (for failure reports).
    std::string Listing();
    std::optional<Geometry> GeometryOf(const std::string &window);

    // Input as a person gives it. Keys go through the X test extension to
    // the focused window: Focus first (there is no window manager).
    bool Focus(const std::string &window);
    bool Keys(const std::vector<std::string> &keys);  // xdotool key names, "ctrl+alt+s"
    bool Type(const std::string &utf8);  // text; each "\n" presses Return
    bool Click(const std::string &window, int x, int y, int button = 1, int repeat = 1);

    // The whole screen as BREMO_SHOT_DIR/<name>.png when that variable names
    // a folder (xwd and netpbm needed); false when no picture was taken.
    bool Shot(const std::string &name);

private:
    std::optional<std::string> Run(const std::vector<std::string> &cmd);
    void BindCharacters(const std::string &utf8);
    lan::Lan &net_;
    int host_;
    std::string name_;
    std::string error_;
    std::vector<uint32_t> bound_;  // characters given a key of their own
};

// One UDP datagram a host sent, as it left the host's link.
struct Wire {
    std::string bytes;
    std::string src, dst;  // dotted quads
    uint16_t srcPort = 0, dstPort = 0;
    lan::Clock::time_point at;
    // As a probe would have received it (for tavokpeer::Parse).
    lan::Datagram AsDatagram() const;
};

// Records every UDP datagram that leaves eth0 of a host's namespace, read
// off the link with a packet socket (the program owns its port, so no
// socket of ours could bind it).
class WireTap {
public:
    explicit WireTap(const std::string &ns);
    ~WireTap();
    WireTap(const WireTap &) = delete;
    WireTap &operator=(const WireTap &) = delete;

    bool ok() const { return fd_ >= 0; }
    const std::string &error() const { return error_; }
    std::vector<Wire> Seen() const;
    // The first datagram (earlier ones included) that matches.
    std::optional<Wire> WaitFor(const std::function<bool(const Wire &)> &match, lan::Ms timeout);
    // One line per datagram, for failure reports.
    std::string Summary() const;

private:
    void Loop();
    int fd_ = -1;
    std::string error_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Wire> got_;
    std::thread thread_;
};

}  // namespace gui
