// SPDX-License-Identifier: GPL-3.0-or-later
#include "lan/guidriver.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace gui {

using namespace std::chrono_literals;

namespace {

constexpr const char *kXvfb = "/usr/bin/Xvfb";
constexpr const char *kXdotool = "/usr/bin/xdotool";
constexpr const char *kXmodmap = "/usr/bin/xmodmap";
// Every tool call is bounded, so that a stuck X request cannot hang a test.
constexpr const char *kToolSeconds = "20";

// Lets Windows() drop whatever in xdotool's output is not a bare decimal id; an empty line is
// refused too.
bool IsWindowId(const std::string &line)
{
    return !line.empty() && line.find_first_not_of("0123456789") == std::string::npos;
}

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> out;
    std::stringstream ss(text);
    for (std::string line; std::getline(ss, line);) out.push_back(line);
    return out;
}

// A file that is missing or cannot be opened reads as an empty string, so callers can poll a path
// before it exists.
std::string ReadText(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The predicate is tried before the clock is looked at, so it runs at least once even with a zero
// timeout. A slow predicate is not interrupted: the wait can outlast timeout by one whole call of
// done, plus a 50 ms sleep.
template <typename Pred> bool WaitUntil(Pred done, lan::Ms timeout)
{
    const auto until = lan::Clock::now() + timeout;
    for (;;) {
        if (done()) return true;
        if (lan::Clock::now() >= until) return false;
        std::this_thread::sleep_for(50ms);
    }
}

}  // namespace

// Stops at the first missing tool and writes why just then; when both are present, why stays
// untouched. xmodmap is not asked for here, because BindCharacters() can do without it.
bool ToolsAvailable(std::string *why)
{
    for (const char *tool : {kXvfb, kXdotool}) {
        if (access(tool, X_OK) != 0) {
            *why = std::string(tool) + " is not installed";
            return false;
        }
    }
    return true;
}

// ---- Display ------------------------------------------------------------------

Display::Display(lan::Lan &net, int host, const std::string &screen) : net_(net), host_(host)
{
    // A number no server holds: its lock file is the claim, so a server
    // that loses a race for it ends at once and the next number is tried.
    // (Not -displayfd: servers in two namespaces were seen to pick the same
    // number that way.)
    static std::atomic<int> next{400 + int(getpid() % 400) * 4};
    // The counter is static, so displays made later in the same process go on from where the last
    // one stopped. The process id spreads the starting points: pid 1234 gives 400 + 34 * 4 = 536.
    for (int tries = 0; tries < 40 && name_.empty(); tries++) {
        const int n = next++;
        const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        // Cheap first look that skips numbers plainly in use; the lock file check below settles
        // who really got the number.
        if (std::filesystem::exists(lock) || std::filesystem::exists(socket)) continue;
        lan::HostProcess *x =
            net.Start(host, kXvfb, {":" + std::to_string(n), "-screen", "0", screen, "-nolisten", "tcp"});
        if (!x) {
            error_ = "Xvfb did not start: " + net.error();
            return;
        }
        // The lock file holds its owner's process id, padded with spaces and ended by a newline.
        // Comparing it with our child's id tells our server from another that took the same
        // number. The padding and newline are cut off first; a file not yet written gives an empty
        // holder, which never matches.
        const std::string ours = std::to_string(x->pid());
        bool up = WaitUntil(
            [&] {
                std::string holder = ReadText(lock);
                holder.erase(0, holder.find_first_not_of(' '));
                holder = holder.substr(0, holder.find('\n'));
                return !x->Running() || (holder == ours && std::filesystem::exists(socket));
            },
            10000ms);
        // The wait also ends when the server dies, so up alone does not mean success and Running()
        // is asked again. A server that lives but never became ready is stopped before the next
        // number is tried.
        if (up && x->Running())
            name_ = ":" + std::to_string(n);
        else if (x->Running())
            x->Stop();
    }
    if (name_.empty()) error_ = "no free X display number";
}

lan::HostProcess *Display::Start(const std::string &program, const std::vector<std::string> &args,
                                 lan::ProcOptions opt)
{
    // Set after the caller's options arrive, so these two override any DISPLAY or platform given
    // in opt; opt is a copy, so the caller's own stays as it was.
    opt.env["DISPLAY"] = name_;
    opt.env["QT_QPA_PLATFORM"] = "xcb";
    return net_.Start(host_, program, args, opt);
}

// timeout ends a stuck xdotool with a non-zero exit status, which Run() turns into nothing, just
// like a failed command.
std::optional<std::string> Display::Xdo(const std::vector<std::string> &args)
{
    // Text arguments are read as UTF-8.
    std::vector<std::string> cmd = {"/usr/bin/timeout", kToolSeconds,     "/usr/bin/env",
                                    "DISPLAY=" + name_, "LC_ALL=C.UTF-8", kXdotool};
    cmd.insert(cmd.end(), args.begin(), args.end());
    return Run(cmd);
}

// X clients run inside the host's namespace: there the server's abstract
// socket is the display's only one, whatever became of the socket file.
std::optional<std::string> Display::Run(const std::vector<std::string> &cmd)
{
    // Starts as a failure, so a command that never got to run is not mistaken for one that
    // succeeded. Empty output with status 0 is still a result, distinct from nothing.
    int rc = -1;
    std::string out;
    if (!lan::RunInNetns(net_.ns(host_), [&] { rc = lan::RunCommand(cmd, {}, &out); })) return std::nullopt;
    if (rc != 0) return std::nullopt;
    return out;
}

// A failed search and a search without matches both give an empty list.
std::vector<std::string> Display::Windows(const std::string &pattern, bool visibleOnly)
{
    std::vector<std::string> args = {"search"};
    if (visibleOnly) args.push_back("--onlyvisible");
    args.insert(args.end(), {"--name", pattern});
    std::vector<std::string> ids;
    if (auto out = Xdo(args))
        for (const std::string &line : Lines(*out))
            if (IsWindowId(line)) ids.push_back(line);
    return ids;
}

std::optional<std::string> Display::WaitWindow(const std::string &pattern, lan::Ms timeout, bool visibleOnly)
{
    std::optional<std::string> found;
    WaitUntil(
        [&] {
            std::vector<std::string> ids = Windows(pattern, visibleOnly);
            if (!ids.empty()) found = ids.front();
            return found.has_value();
        },
        timeout);
    return found;
}

bool Display::Exists(const std::string &window) { return GeometryOf(window).has_value(); }

bool Display::WaitGone(const std::string &window, lan::Ms timeout)
{
    return WaitUntil([&] { return !Exists(window); }, timeout);
}

std::string Display::Title(const std::string &window)
{
    auto out = Xdo({"getwindowname", window});
    if (!out) return {};
    std::string t = *out;
    while (!t.empty() && t.back() == '\n') t.pop_back();
    return t;
}

// The pattern "." needs at least one character, so windows with an empty title are left out. The
// visible ids are fetched first and each id of the full search is looked up among them.
std::string Display::Listing()
{
    std::vector<std::string> visible = Windows(".", true);
    std::string out;
    for (const std::string &id : Windows(".", false)) {
        bool shown = std::find(visible.begin(), visible.end(), id) != visible.end();
        out += id + (shown ? " shown  " : " hidden ") + Title(id) + "\n";
    }
    return out;
}

std::optional<Geometry> Display::GeometryOf(const std::string &window)
{
    auto out = Xdo({"getwindowgeometry", "--shell", window});
    if (!out) return std::nullopt;
    Geometry g;
    int fields = 0;
    for (const std::string &line : Lines(*out)) {
        // The shell format is one KEY=value per line; keys other than the four wanted, such as the
        // window id, get no slot and are passed over.
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        int value = atoi(line.c_str() + eq + 1);
        int *slot = key == "X" ? &g.x
            : key == "Y"       ? &g.y
            : key == "WIDTH"   ? &g.width
            : key == "HEIGHT"  ? &g.height
                               : nullptr;
        // The comma keeps the count under the same if as the store, so fields counts just the
        // values that were kept.
        if (slot) *slot = value, fields++;
    }
    // A partial answer is refused rather than returned with zeros in the gaps; Exists() relies on
    // this too.
    if (fields != 4) return std::nullopt;
    return g;
}

// With --sync xdotool returns once the focus has changed, so keys sent right afterwards reach this
// window.
bool Display::Focus(const std::string &window) { return Xdo({"windowfocus", "--sync", window}).has_value(); }

bool Display::Keys(const std::vector<std::string> &keys)
{
    std::vector<std::string> args = {"key", "--delay", "30"};
    args.insert(args.end(), keys.begin(), keys.end());
    return Xdo(args).has_value();
}

// Code points above ASCII in text, each once.
static std::vector<uint32_t> WideCharacters(const std::string &utf8)
{
    std::vector<uint32_t> out;
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char lead = utf8[i];
        // The lead byte tells how many continuation bytes follow, and the mask keeps its payload
        // bits: 0x1f, 0x0f or 0x07 for 1, 2 or 3 of them. For C3 A9, extra is 1, the lead gives 3,
        // and 3 << 6 | 0x29 is 0xE9.
        const int extra = lead < 0x80 ? 0 : lead >= 0xf0 ? 3 : lead >= 0xe0 ? 2 : 1;
        uint32_t cp = extra == 0 ? lead : lead & (0x3f >> extra);
        // The size check keeps a sequence cut off at the end of the text from reading past it.
        for (int k = 1; k <= extra && i + k < utf8.size(); k++) cp = cp << 6 | (utf8[i + k] & 0x3f);
        i += extra + 1;
        if (cp >= 0x80 && std::find(out.begin(), out.end(), cp) == out.end()) out.push_back(cp);
    }
    return out;
}

// xdotool types a character missing from the keymap by binding a spare key,
// pressing it and unbinding it again; a client that reads the keymap only
// after the unbinding (a loaded machine) sees nothing and loses the
// character. Characters bound for good beforehand are typed like any other.
void Display::BindCharacters(const std::string &utf8)
{
    // Without xmodmap nothing is bound, and xdotool falls back to its own temporary binding.
    if (access(kXmodmap, X_OK) != 0) return;
    std::vector<uint32_t> wanted;
    // bound_ lasts as long as the Display, so a character bound for an earlier text does not use
    // up a second key.
    for (uint32_t cp : WideCharacters(utf8))
        if (std::find(bound_.begin(), bound_.end(), cp) == bound_.end()) wanted.push_back(cp);
    if (wanted.empty()) return;
    auto xmodmap = [&](const std::vector<std::string> &args) {
        std::vector<std::string> cmd = {"/usr/bin/timeout", kToolSeconds, kXmodmap, "-display", name_};
        cmd.insert(cmd.end(), args.begin(), args.end());
        return Run(cmd);
    };
    auto table = xmodmap({"-pke"});
    if (!table) return;
    std::vector<int> spare;  // keycodes with no symbol, highest first
    for (const std::string &line : Lines(*table)) {
        int code = 0;
        char rest[8] = {};
        // A free keycode's line ends after the equals sign, so sscanf converts the number alone
        // and returns 1; "keycode 38 = a A" returns 2 and is skipped. Inserting at the front
        // reverses the ascending order of the table.
        if (sscanf(line.c_str(), "keycode %d = %7s", &code, rest) == 1) spare.insert(spare.begin(), code);
    }
    std::string expressions;
    for (uint32_t cp : wanted) {
        // Once the spare keys run out, the remaining characters are left to xdotool's temporary
        // binding.
        if (spare.empty()) break;
        char sym[16];
        snprintf(sym, sizeof sym, "U%04X", cp);
        // The symbol is given twice so that the key yields the same character with and without
        // Shift.
        xmodmap({"-e", "keycode " + std::to_string(spare.front()) + " = " + sym + " " + sym});
        spare.erase(spare.begin());
        bound_.push_back(cp);
    }
}

// Splits the text at line breaks and presses Return for each. "a\n\nb" becomes a, Return, Return,
// b: the empty piece is not typed, but its break still counts. After a failure, whatever was typed
// before it stays in the window.
bool Display::Type(const std::string &utf8)
{
    BindCharacters(utf8);
    // xdotool types no line break itself.
    for (size_t at = 0;;) {
        const size_t end = utf8.find('\n', at);
        const std::string line = utf8.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // The double dash keeps a line that begins with a hyphen from being read as an option.
        if (!line.empty() && !Xdo({"type", "--delay", "30", "--", line})) return false;
        if (end == std::string::npos) return true;
        if (!Keys({"Return"})) return false;
        at = end + 1;
    }
}

// Move and click go in one xdotool call, with x and y counted from the window's top left corner.
bool Display::Click(const std::string &window, int x, int y, int button, int repeat)
{
    return Xdo({"mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "--repeat",
                std::to_string(repeat), std::to_string(button)})
        .has_value();
}

bool Display::Shot(const std::string &name)
{
    const char *dir = getenv("BREMO_SHOT_DIR");
    if (!dir || !*dir || access("/usr/bin/xwd", X_OK) != 0 || access("/usr/bin/pnmtopng", X_OK) != 0)
        return false;
    const std::string path = std::string(dir) + "/" + name + ".png";
    const std::string cmd =
        "xwd -silent -root -display " + name_ + " | xwdtopnm 2>/dev/null | pnmtopng > '" + path + "'";
    // The shell reports the status of the last command in the pipe and creates the output file
    // before anything is written, so the size is checked as well.
    return Run({"/bin/sh", "-c", cmd}) && std::filesystem::file_size(path) > 0;
}

// ---- WireTap ------------------------------------------------------------------

lan::Datagram Wire::AsDatagram() const
{
    lan::Datagram d;
    d.bytes = bytes;
    d.from.sin_family = AF_INET;
    inet_pton(AF_INET, src.c_str(), &d.from.sin_addr);
    // Wire keeps ports in host byte order, while a socket address wants network order.
    d.from.sin_port = htons(srcPort);
    d.at = at;
    return d;
}

// A socket stays in the network namespace where it was created, so opening it inside is enough:
// the reading thread can run outside. SOCK_DGRAM strips the link header, so what is read begins
// with the IP header.
WireTap::WireTap(const std::string &ns)
{
    lan::RunInNetns(
        ns,
        [this] {
            const unsigned link = if_nametoindex("eth0");
            if (link == 0) {
                error_ = "no eth0";
                return;
            }
            // Frames going out reach only taps of every protocol.
            fd_ = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ALL));
            if (fd_ < 0) {
                error_ = std::string("packet socket: ") + strerror(errno);
                return;
            }
            // Binding to the interface index limits the tap to eth0; unbound, it would also see
            // the namespace's loopback traffic.
            sockaddr_ll at{};
            at.sll_family = AF_PACKET;
            at.sll_protocol = htons(ETH_P_ALL);
            at.sll_ifindex = int(link);
            if (bind(fd_, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0) {
                error_ = std::string("bind to eth0: ") + strerror(errno);
                close(fd_);
                // ok(), the thread start below and the destructor all take a negative descriptor
                // to mean there is no tap.
                fd_ = -1;
            }
        },
        &error_);
    if (fd_ >= 0) thread_ = std::thread([this] { Loop(); });
}

WireTap::~WireTap()
{
    // The order matters: the loop must have ended before its descriptor is closed. It looks at
    // stop_ at least after each 50 ms poll, so the join is short on a quiet link.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
}

void WireTap::Loop()
{
    // Large enough for the biggest IPv4 packet, 65535 bytes.
    std::vector<unsigned char> buf(65536);
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        sockaddr_ll from{};
        socklen_t len = sizeof from;
        const ssize_t n = recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr *>(&from), &len);
        // The cast keeps the comparison signed, so a failed read of -1 is dropped here as well.
        // The tap also sees incoming packets, which the packet type filters out.
        if (n < ssize_t(sizeof(iphdr)) || from.sll_pkttype != PACKET_OUTGOING ||
            from.sll_protocol != htons(ETH_P_IP))
            continue;
        const auto *ip = reinterpret_cast<const iphdr *>(buf.data());
        // The header length is counted in 32-bit words: 5 means 20 bytes, and more when options
        // are present.
        const size_t ihl = size_t(ip->ihl) * 4;
        // Fragments of large datagrams carry no whole payload: not recorded.
        if (ip->protocol != IPPROTO_UDP || (ntohs(ip->frag_off) & (IP_MF | IP_OFFMASK)) ||
            size_t(n) < ihl + sizeof(udphdr))
            continue;
        const auto *udp = reinterpret_cast<const udphdr *>(buf.data() + ihl);
        Wire w;
        w.bytes.assign(reinterpret_cast<const char *>(buf.data() + ihl + sizeof(udphdr)),
                       size_t(n) - ihl - sizeof(udphdr));
        char text[INET_ADDRSTRLEN];
        w.src = inet_ntop(AF_INET, &ip->saddr, text, sizeof text);
        w.dst = inet_ntop(AF_INET, &ip->daddr, text, sizeof text);
        w.srcPort = ntohs(udp->source);
        w.dstPort = ntohs(udp->dest);
        w.at = lan::Clock::now();
        // Taken after the parsing, so readers are held up just for the append.
        std::lock_guard<std::mutex> lock(mu_);
        got_.push_back(std::move(w));
        cv_.notify_all();
    }
}

// Returns a copy, so the caller can walk it while the loop goes on recording.
std::vector<Wire> WireTap::Seen() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return got_;
}

std::optional<Wire> WireTap::WaitFor(const std::function<bool(const Wire &)> &match, lan::Ms timeout)
{
    std::unique_lock<std::mutex> lock(mu_);
    std::optional<Wire> found;
    // The predicate runs before the first wait and again after each wake-up, scanning from the
    // oldest entry, which is how earlier datagrams count. match is called with mu_ held, so it
    // must not call Seen() or Summary() on this tap: the mutex is not recursive.
    cv_.wait_for(lock, timeout, [&] {
        for (const Wire &w : got_)
            if (match(w)) return found = w, true;
        return false;
    });
    return found;
}

// The payload is shown up to its first zero byte and at most 60 bytes long, so binary data after
// that does not reach the report.
std::string WireTap::Summary() const
{
    std::string out;
    for (const Wire &w : Seen())
        out += w.src + " -> " + w.dst + ":" + std::to_string(w.dstPort) + "  " +
            std::string(w.bytes.c_str()).substr(0, 60) + "\n";
    return out;
}

}  // namespace gui
