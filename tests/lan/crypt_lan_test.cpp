// SPDX-License-Identifier: GPL-3.0-or-later
// Encrypted messages between two real copies of the program on the LAN: the
// sender's send window is driven on a private X display, the datagram is read
// off the receiver's link, and the receiver's window title and log show what
// it made of the body.
#include "lan/guidriver.h"
#include "lan/lanharness.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/cfg.h"
#include "platform/regstore.h"
#include "support/testhome.h"

using namespace std::chrono_literals;

namespace {

// The program and the tools these tests drive.
bool Ready(std::string *why)
{
    if (access(TAVOK_BIN, X_OK) != 0) return *why = "the program is not built: " TAVOK_BIN, false;
    for (const char *tool : {"/usr/bin/Xvfb", "/usr/bin/xdotool"})
        if (access(tool, X_OK) != 0) return *why = std::string(tool) + " is not installed", false;
    return true;
}

std::string UserName()
{
    const passwd *pw = getpwuid(geteuid());
    return pw ? pw->pw_name : "";
}

// Every UDP payload to a port that crosses eth0 of a namespace, read off the
// link (the program owns the port, so no socket of ours could bind it).
class LinkSpy {
public:
    LinkSpy(const std::string &ns, uint16_t port) : port_(port)
    {
        lan::RunInNetns(ns, [this] { fd_ = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP)); });
        if (fd_ >= 0) thread_ = std::thread([this] { Loop(); });
    }
    ~LinkSpy()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // What was seen so far, one header per line (for failure reports).
    std::string Seen()
    {
        std::lock_guard<std::mutex> lock(mu_);
        std::string out;
        for (const std::string &p : got_) out += std::string(p.c_str()).substr(0, 80) + "\n";
        return out;
    }
    // The first payload (earlier ones included) for which match holds.
    std::optional<std::string> WaitFor(const std::function<bool(const std::string &)> &match, lan::Ms timeout)
    {
        std::unique_lock<std::mutex> lock(mu_);
        std::optional<std::string> found;
        cv_.wait_for(lock, timeout, [&] {
            for (const std::string &p : got_)
                if (match(p)) return found = p, true;
            return false;
        });
        return found;
    }

private:
    void Loop()
    {
        std::vector<unsigned char> buf(65536);
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            sockaddr_ll from{};
            socklen_t len = sizeof from;
            const ssize_t n =
                recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr *>(&from), &len);
            if (n < int(sizeof(iphdr)) || from.sll_pkttype == PACKET_OUTGOING) continue;
            const auto *ip = reinterpret_cast<const iphdr *>(buf.data());
            const size_t ihl = size_t(ip->ihl) * 4;
            if (ip->protocol != IPPROTO_UDP || size_t(n) < ihl + sizeof(udphdr)) continue;
            const auto *udp = reinterpret_cast<const udphdr *>(buf.data() + ihl);
            if (ntohs(udp->dest) != port_) continue;
            std::string payload(reinterpret_cast<const char *>(buf.data() + ihl + sizeof(udphdr)),
                                size_t(n) - ihl - sizeof(udphdr));
            std::lock_guard<std::mutex> lock(mu_);
            got_.push_back(std::move(payload));
            cv_.notify_all();
        }
    }

    int fd_ = -1;
    uint16_t port_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> got_;
};

// "1:<no>:<user>:<host>:<command>:<body>\0..." -> command and body.
bool SplitPacket(const std::string &p, uint32_t *command, std::string *body)
{
    size_t at = 0;
    for (int field = 0; field < 4; field++) {
        at = p.find(':', at);
        if (at == std::string::npos) return false;
        at++;
    }
    const size_t end = p.find(':', at);
    if (end == std::string::npos) return false;
    *command = uint32_t(std::stoul(p.substr(at, end - at)));
    *body = std::string(p.c_str() + end + 1);
    return true;
}

// One host's program on a private X display of its own (the window
// driver's, which claims its display number against other servers).
class Desk {
public:
    Desk(lan::Lan &net, int host) : net_(net), host_(host), x_(net, host) {}
    bool xReady() const { return x_.ok(); }
    lan::HostProcess *StartProgram() { return program_ = x_.Start(TAVOK_BIN); }
    // xdotool on this display; its output, or nothing when it failed.
    std::optional<std::string> Tool(std::vector<std::string> args)
    {
        std::vector<std::string> cmd = {"env", "DISPLAY=" + x_.name(), "xdotool"};
        cmd.insert(cmd.end(), args.begin(), args.end());
        std::string out;
        if (net_.Exec(host_, cmd, &out) != 0) return std::nullopt;
        return out;
    }
    // The first window whose title matches the pattern, waited for.
    std::optional<std::string> Window(const std::string &pattern, lan::Ms timeout)
    {
        auto until = lan::Clock::now() + timeout;
        do {
            if (auto out = Tool({"search", "--onlyvisible", "--name", pattern}); out && !out->empty())
                return out->substr(0, out->find('\n'));
            std::this_thread::sleep_for(100ms);
        } while (lan::Clock::now() < until);
        return std::nullopt;
    }
    std::string Stderr() const { return program_ ? program_->Stderr() : std::string(); }
    // A picture of the screen for a person to look at, when BREMO_SHOT_DIR
    // names a folder (needs xwd and netpbm).
    void Shot(const std::string &name)
    {
        const char *dir = getenv("BREMO_SHOT_DIR");
        if (!dir || !*dir) return;
        const std::string cmd = "DISPLAY=" + x_.name() + " xwd -root | xwdtopnm 2>/dev/null | pnmtopng > '" +
            std::string(dir) + "/" + name + ".png'";
        net_.Exec(host_, {"sh", "-c", cmd});
    }

private:
    lan::Lan &net_;
    int host_;
    gui::Display x_;
    lan::HostProcess *program_ = nullptr;
};

// Settings of a host before its program starts: the message log into its
// home, and a display name.
void WriteSettings(const lan::Host &host, const std::string &nickName, const std::string &logFile)
{
    std::filesystem::create_directories(host.ConfigDir() + "/Varnelo");
    RegStoreSetPathForTest(host.SettingsPath());
    {
        Cfg cfg(0, 2425);
        cfg.Load();
        CopyBounded(cfg.NickNameStr, nickName.c_str(), MAX_NAMEBUF);
        cfg.LogCheck = !logFile.empty();
        CopyBounded(cfg.LogFile, logFile.c_str(), MAX_PATH_U);
        cfg.Save(SAVE_ALL);
    }
    RegStoreSetPathForTest("");
}

// Keeps a host's program to its 512-bit pair: its 1024-bit container can be
// neither opened nor made.
void BlockLargePair(const lan::Host &host)
{
    const std::string keys = host.DataDir() + "/Varnelo/keys";
    std::filesystem::create_directories(keys);
    chmod(keys.c_str(), 0700);
    mkdir((keys + "/tavok.rsa1024." + UserName() + ".container").c_str(), 0700);
}

struct CryptCase {
    bool receiverSmallOnly;
    const char *prefix;  // the body's head on the wire
    const char *titlePattern;  // the receive window's title, as xdotool matches it
};

class LanCrypt : public ::testing::TestWithParam<CryptCase> {};

TEST_P(LanCrypt, MessageTravelsEncryptedAndArrivesReadable)
{
    LAN_REQUIRE();
    std::string why;
    ASSERT_TRUE(Ready(&why)) << why;
    const CryptCase &c = GetParam();

    lan::Lan net(2);
    ASSERT_TRUE(net.ok()) << net.error();
    const int sender = 0, receiver = 1;
    const std::string log = net.host(receiver).home + "/messages.log";
    // The sender hears itself too; the receiver's name sorts first in its list.
    WriteSettings(net.host(receiver), "aaa receiver", log);
    WriteSettings(net.host(sender), "zzz sender", "");
    if (c.receiverSmallOnly) BlockLargePair(net.host(receiver));

    Desk a(net, sender), b(net, receiver);
    ASSERT_TRUE(a.xReady() && b.xReady()) << "no X display";
    LinkSpy spy(net.ns(receiver), 2425);
    ASSERT_TRUE(spy.ok());
    ASSERT_TRUE(b.StartProgram()) << net.error();
    ASSERT_TRUE(b.Window("^Bremo \\(", 15000ms)) << "receiver did not come up: " << b.Stderr();
    ASSERT_TRUE(a.StartProgram()) << net.error();
    // Window mode (no tray on a bare display): a double click opens a send window.
    auto hub = a.Window("^Bremo \\(2\\)$", 15000ms);
    ASSERT_TRUE(hub) << "sender never listed the receiver: " << a.Stderr();
    ASSERT_TRUE(a.Tool({"mousemove", "--window", *hub, "20", "20", "click", "--repeat", "2", "1"}));
    auto send = a.Window("^Bremo$", 10000ms);
    ASSERT_TRUE(send) << "no send window: " << a.Stderr();

    // The list has the focus: take the first row, then the text three lines long.
    // Keys go through the X test extension to the focused window (there is
    // no window manager to activate it).
    std::this_thread::sleep_for(500ms);  // the window fills its list
    ASSERT_TRUE(a.Tool({"windowfocus", "--sync", *send}));
    for (const std::vector<std::string> &step :
         std::vector<std::vector<std::string>>{{"key", "Home", "space", "Tab", "Tab"},
                                               {"type", "alpha one"},
                                               {"key", "Return"},
                                               {"type", "beta two"},
                                               {"key", "Return"},
                                               {"type", "gamma"},
                                               {"key", "alt+s"}})
        ASSERT_TRUE(a.Tool(step)) << step[0];
    a.Shot(std::string("crypt_send_") + (c.receiverSmallOnly ? "rc2" : "blowfish"));

    // On the wire: an encrypted message whose body names the method.
    std::string body;
    auto wire = spy.WaitFor(
        [&](const std::string &p) {
            uint32_t command = 0;
            return SplitPacket(p, &command, &body) && (command & 0xff) == 0x20 && (command & 0x00400000);
        },
        10000ms);
    ASSERT_TRUE(wire) << "no encrypted message reached the receiver; seen:\n"
                      << spy.Seen() << "sender: " << a.Stderr();
    uint32_t command = 0;
    ASSERT_TRUE(SplitPacket(*wire, &command, &body));
    EXPECT_EQ(body.rfind(c.prefix, 0), 0u) << body.substr(0, 40);
    EXPECT_EQ(body.find("alpha"), std::string::npos) << "text in the clear";

    // The receiver opened a window titled with the method and logged the text.
    EXPECT_TRUE(b.Window(c.titlePattern, 10000ms)) << b.Stderr();
    b.Shot(std::string("crypt_recv_") + (c.receiverSmallOnly ? "rc2" : "blowfish"));
    std::string logged;
    for (int i = 0; i < 100 && logged.find("gamma") == std::string::npos; i++) {
        std::this_thread::sleep_for(50ms);
        logged = ReadFile(log);
    }
    EXPECT_NE(logged.find("alpha one\r\nbeta two\r\ngamma"), std::string::npos) << logged;
}

INSTANTIATE_TEST_SUITE_P(Methods, LanCrypt,
                         ::testing::Values(CryptCase{false, "20002:", " \\+$"},
                                           CryptCase{true, "1001:", " -$"}),
                         [](const auto &info) { return info.param.receiverSmallOnly ? "Rc2" : "Blowfish"; });

}  // namespace
