// SPDX-License-Identifier: GPL-3.0-or-later
// What the program sees of the network, for the diagnostics window and for
// `tavok --diagnose`: per interface whether the broadcasts go there, the
// datagrams heard and the peers listed in the last minutes, the peers that
// answered the last entry, and what to check when nobody answers.
#pragma once
#include <cstdint>
#include <string>

#include "platform/netif.h"
#include "protocol/packet.h"

constexpr int NETDIAG_MINUTES = 5;  // the window of "the last minutes"
constexpr int NETDIAG_ANSWERS = 32;  // answering peers shown by name
constexpr int NETDIAG_QUIET_SECONDS = 10;  // silence after the entry that draws the hint
constexpr int NETDIAG_COUNTERS = 1024;  // interfaces counted apart; a power of two

// Datagrams heard per receiving interface in one-minute
// buckets, and the peers that answered the last entry. Fixed storage: it is
// fed from the packet path.
class NetDiagStats {
public:
    struct Answer {
        char user[MAX_NAMEBUF];
        char host[MAX_NAMEBUF];
        uint32_t addr;
    };

    // A datagram of another host arrived on interface ifIndex (0: one
    // outside the table, or unknown). The program's own are not counted.
    void Heard(int ifIndex, int64_t now);
    // Datagrams received on the interface (0: the others) in the last minutes.
    uint32_t HeardRecently(int ifIndex, int64_t now) const;
    void EntrySent();  // a new entry: answers and silence count from here
    void Answered(const HostIdent &ident);
    int AnswerCount() const { return answerCount; }
    const Answer &AnswerAt(int i) const { return answers[i]; }
    bool HeardOther() const { return heardOther; }

private:
    struct Counter {
        int ifIndex = -1;
        int64_t minute[NETDIAG_MINUTES] = {};
        uint32_t count[NETDIAG_MINUTES] = {};
    };
    // Open addressing from the index: the packet path does not walk them all.
    Counter *CounterOf(int ifIndex);
    const Counter *Find(int ifIndex) const;
    Counter counters[NETDIAG_COUNTERS];
    Answer answers[NETDIAG_ANSWERS] = {};
    int answerCount = 0;
    bool heardOther = false;
};

// One side of the diagnosis: filled by the running program or by --diagnose.
struct NetDiagInput {
    const NetIf *ifs = nullptr;
    int ifCount = 0;  // -1: the interfaces could not be read
    int port = 0;  // host byte order
    uint32_t nicAddr = 0;  // /NIC address, 0 for none
    const char *skipPatterns = "";
    int udpBound = 0;  // 1 bound, 0 not
    int tcpBound = 0;
    bool running = false;  // inside the program: the counters below are valid
    const NetDiagStats *stats = nullptr;
    int64_t now = 0;
    const int *peersPerIf = nullptr;  // listed peers heard in the last minutes, per ifs entry
    int peersOther = 0;  // ... on other interfaces, or only listed by a server
    // The copy itself is in neither: the counters and the answers are of others.
    bool quietHint = false;  // nothing heard from another host since the entry
    int hostCap = 0;  // the host list's cap when it refused a new peer, else 0
    int hostsReplaced = 0;  // entries a peer of a new address took the place of at the cap
    int perAddrMax = 0;  // the bound of entries per address ...
    uint32_t crowdedAddr = 0;  // ... and the last address it refused a peer of (0: none)
    bool copySilent = false;  // --diagnose: a running copy did not answer
};

// The report as UTF-8 text, lines ending in "\n".
std::string NetDiagnosisText(const NetDiagInput &in);
// The hint of a silent network alone (UTF-8), naming the port.
std::string QuietNetworkHint(int port);
// Whether a socket of this network namespace is bound to port: from
// /proc/net/udp or /proc/net/tcp (tcp: listening). -1 when unreadable.
int PortBoundInProc(const char *procFile, int port);

// The report --diagnose prints when no copy answered.
std::string OfflineDiagnosis(int port, uint32_t nicAddr, bool copySilent);
