// SPDX-License-Identifier: GPL-3.0-or-later
// A private LAN of network namespaces for multi-host tests: hosts on Linux
// bridges that live in a namespace of their own (no address, no link to any
// real interface), programs started inside a host with their own hostname and
// XDG folders, UDP probes and senders inside a namespace, and packet loss by
// nftables. Everything the harness makes is removed in its destructor, on
// fatal signals and at exit; stale leftovers of dead test processes are swept
// when the next Lan comes up.
//
// Host indices are 0-based: host i lives in namespace "brm-h<i>-<pid>" and has
// the address <subnet>.<n+1>, n being its position on its segment.
#pragma once
#include <netinet/in.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace lan {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

// True when this process may build namespaces (root, `ip netns` works);
// otherwise why holds the reason.
bool Available(std::string *why);

// Skips the current test with the reason when the harness cannot run here.
#define LAN_REQUIRE()                                                                                        \
    do {                                                                                                     \
        std::string lanWhy_;                                                                                 \
        if (!::lan::Available(&lanWhy_)) GTEST_SKIP() << lanWhy_;                                            \
    } while (0)

// Names in /run/netns (what `ip netns list` shows).
std::vector<std::string> ListNetns();

// Removes the namespaces "brm-...-<pid>" and temporary folders of test
// processes that no longer exist (killed outright). The first Lan of a
// process does this by itself.
void SweepStale();

// Runs a command (no shell) with input on its standard input; out gets
// stdout and stderr together. Returns the exit code, -1 when it could not run.
int RunCommand(const std::vector<std::string> &argv, const std::string &input = {},
               std::string *out = nullptr);

// Runs fn on a short-lived thread that has entered the network namespace ns
// (a name in /run/netns). Sockets made there stay in that namespace.
bool RunInNetns(const std::string &ns, const std::function<void()> &fn, std::string *err = nullptr);

// A UDP socket made inside ns, SO_BROADCAST set, bound to port on any address
// (0: the system picks). -1 on failure, with err filled.
int OpenUdp(const std::string &ns, uint16_t port, bool reuseAddr = false, std::string *err = nullptr);

// Sends one datagram from inside ns to dst:port (255.255.255.255 allowed),
// from srcPort when it is not 0.
bool SendUdp(const std::string &ns, const std::string &dst, uint16_t port, std::string_view bytes,
             uint16_t srcPort = 0, std::string *err = nullptr);

struct Datagram {
    std::string bytes;
    sockaddr_in from{};
    Clock::time_point at;
    std::string FromAddr() const;
    uint16_t FromPort() const;
};

// Binds a UDP port inside a namespace and records every datagram it gets.
class UdpProbe {
public:
    UdpProbe(const std::string &ns, uint16_t port, bool reuseAddr = false);
    ~UdpProbe();
    UdpProbe(const UdpProbe &) = delete;
    UdpProbe &operator=(const UdpProbe &) = delete;

    bool ok() const { return fd_ >= 0; }
    const std::string &error() const { return error_; }
    uint16_t port() const { return port_; }

    std::vector<Datagram> Received() const;
    void Clear();
    // The first recorded datagram (earlier ones included) that matches.
    std::optional<Datagram> WaitFor(const std::function<bool(const Datagram &)> &match, Ms timeout);
    std::optional<Datagram> WaitAny(Ms timeout);
    // Sends from the probe's own port, so answers come back to it.
    bool SendTo(const std::string &dst, uint16_t port, std::string_view bytes);

private:
    void Loop();
    int fd_ = -1;
    int wake_ = -1;
    uint16_t port_ = 0;
    std::string error_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Datagram> got_;
    std::thread thread_;
};

// A further interface of a host, on another segment.
struct Interface {
    int segment = 0;
    std::string dev;  // eth1, eth2, ... in the order they were added, unless named
    std::string addr;  // dotted quad on that segment
};

struct Host {
    int index = 0;
    int segment = 0;
    std::string ns;  // network namespace name
    std::string addr;  // dotted quad on its segment
    std::string hostname;  // set in the UTS namespace of every program started there
    std::string home;  // private folder: HOME and start-up folder of its programs
    std::vector<Interface> more;  // interfaces beside eth0 (AddInterface)
    std::string ConfigDir() const { return home + "/config"; }  // XDG_CONFIG_HOME
    std::string DataDir() const { return home + "/data"; }  // XDG_DATA_HOME
    std::string RuntimeDir() const { return home + "/runtime"; }  // XDG_RUNTIME_DIR, 0700
    // $XDG_CONFIG_HOME/Varnelo/registry.ini; its folder is created on demand.
    std::string SettingsPath() const;
};

struct ProcOptions {
    std::string hostname;  // empty: the host's
    std::map<std::string, std::string> env;  // added to (or replacing) the inherited ones
    std::string cwd;  // empty: the host's home
};

// A program running inside a host. Owned by its Lan, which stops it at teardown.
class HostProcess {
public:
    pid_t pid() const { return pid_; }
    int host() const { return host_; }
    bool Running();
    // Waits for the end; the wait status, or nothing on time-out.
    std::optional<int> Wait(Ms timeout);
    // SIGTERM, then SIGKILL after grace; returns the wait status.
    int Stop(Ms grace = Ms(3000));
    // Exit code when it exited normally (255 for -1), else -1; needs a prior Wait/Stop.
    int ExitCode() const;
    bool Signaled() const;
    std::string Stdout() const;
    std::string Stderr() const;
    const std::string &StdoutPath() const { return outPath_; }
    const std::string &StderrPath() const { return errPath_; }

private:
    friend class Lan;
    bool Reap(bool block);
    pid_t pid_ = -1;
    int host_ = -1;
    bool done_ = false;
    int status_ = 0;
    std::string outPath_, errPath_;
};

enum class Direction {
    In,
    Out,
    Both
};

class Lan {
public:
    // hosts hosts on one segment <subnet>.0/24 (subnet given as "10.203.0").
    explicit Lan(int hosts = 3, const std::string &subnet = "10.203.0");
    ~Lan();
    Lan(const Lan &) = delete;
    Lan &operator=(const Lan &) = delete;

    // False once anything failed; error() tells the first failure.
    bool ok() const { return error_.empty(); }
    const std::string &error() const { return error_; }

    // A further segment (its own bridge); returns its index.
    int AddSegment(const std::string &subnet);
    // A host on a segment; returns its index, -1 on failure (see error()).
    int AddHost(int segment = 0, const std::string &hostname = {});
    // A further interface of host on segment (the next address there); the
    // host's name keeps naming its first address. Returns the new address,
    // empty on failure. Limited broadcasts keep leaving through eth0 unless
    // the sender is tied to the interface. dev names the device (default
    // eth1, eth2, ... in order); it may be added to a running host.
    std::string AddInterface(int host, int segment, const std::string &dev = {});
    // A routing namespace between two segments, with address .254 on each;
    // hosts of both segments (also later ones) route through it.
    bool Route(int segA, int segB);

    int size() const { return int(hosts_.size()); }
    const Host &host(int i) const { return hosts_.at(i); }
    const std::string &ns(int i) const { return hosts_.at(i).ns; }
    const std::string &addr(int i) const { return hosts_.at(i).addr; }
    const std::string &bridgeNs() const { return bridgeNs_; }
    // Every namespace this Lan made (bridge, hosts, routers).
    std::vector<std::string> Namespaces() const;
    // The Lan's temporary folder holding the hosts' homes and program outputs.
    const std::string &dir() const { return dir_; }

    // Starts program (an absolute path) with args inside host i.
    HostProcess *Start(int host, const std::string &program, const std::vector<std::string> &args,
                       const ProcOptions &opt = {});

    // Runs a tool command inside host i's namespace (`ip netns exec`).
    int Exec(int host, const std::vector<std::string> &argv, std::string *out = nullptr);
    // Loads an nft script into host i's namespace.
    bool Nft(int host, const std::string &script);
    // Drops percent of the UDP datagrams to port (randomly), replacing earlier loss rules.
    bool SetLoss(int host, int percent, uint16_t port = 2425, Direction dir = Direction::In);
    bool ClearLoss(int host);

    // Stops every program, removes every namespace and (unless the current
    // test failed or BREMO_LAN_KEEP is set) the temporary folder. Idempotent.
    void Teardown();

private:
    struct Segment {
        std::string subnet;
        std::string bridge;
        int members = 0;
        std::string gateway;  // router address on this segment, empty when none
    };
    std::string NsName(const std::string &role) const;
    bool Ip(const std::string &ns, const std::string &batch);
    bool MakeNetns(const std::string &name);
    bool Fail(const std::string &what);

    int serial_ = 0;
    std::string error_;
    std::string dir_;
    std::string bridgeNs_;
    std::vector<Segment> segments_;
    std::vector<Host> hosts_;
    std::vector<std::string> routers_;
    std::vector<std::string> made_;  // every namespace made, in order
    std::vector<std::unique_ptr<HostProcess>> procs_;
    bool torn_ = false;
};

}  // namespace lan
