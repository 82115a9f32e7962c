// SPDX-License-Identifier: GPL-3.0-or-later
// HostList under keys 0 and 1, as the online list: adding then removing
// 10,000 and 100,000 peers in random orders against two std::sets in the same
// orders (the same duplicate checks first), and searching 10,000 against two
// sorted std::vectors (std::lower_bound). Prints the ratios at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <memory>
#include <random>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

#include "protocol/hostlist.h"

namespace {

constexpr int PEERS = 10000;  // the search cases
constexpr int MANY = 100000;

std::vector<std::unique_ptr<Host>> MakePeers(int count)
{
    std::vector<std::unique_ptr<Host>> peers;
    for (int i = 0; i < count; i++) {
        auto h = std::make_unique<Host>();
        std::snprintf(h->hostSub.UserName, MAX_NAMEBUF, "User%06d", int((i * 7919LL) % count));
        std::snprintf(h->hostSub.HostName, MAX_NAMEBUF, "PC-%d", i % 97);
        h->hostSub.IPAddr = htonl(0x0A000000u + i + 1);
        h->hostSub.PortNo = htons(2425);
        peers.push_back(std::move(h));
    }
    std::shuffle(peers.begin(), peers.end(), std::mt19937(42));
    return peers;
}

// The first count peers, in one random order of adding and another of removing.
struct PeerSet {
    std::vector<std::unique_ptr<Host>> owned;
    std::vector<Host *> adds, removes;
};

const PeerSet &Peers(int count = PEERS)
{
    static std::map<int, PeerSet> made;
    PeerSet &p = made[count];
    if (p.owned.empty()) {
        p.owned = MakePeers(count);
        for (auto &h : p.owned) p.adds.push_back(h.get());
        p.removes = p.adds;
        std::shuffle(p.removes.begin(), p.removes.end(), std::mt19937(7));
    }
    return p;
}

// The reference orders: the same keys, written independently.
bool NameLess(const Host *a, const Host *b)
{
    // Case is ignored, and the host name decides only when user names tie.
    int r = strcasecmp(a->hostSub.UserName, b->hostSub.UserName);
    return (r ? r : strcasecmp(a->hostSub.HostName, b->hostSub.HostName)) < 0;
}

bool AddrLess(const Host *a, const Host *b)
{
    uint32_t ia, ib;  // little-endian host: the stored word as is
    std::memcpy(&ia, &a->hostSub.IPAddr, 4);
    std::memcpy(&ib, &b->hostSub.IPAddr, 4);
    return ia != ib ? ia < ib : a->hostSub.PortNo < b->hostSub.PortNo;
}

struct RefList {
    std::vector<Host *> byName, byAddr;

    // Both positions are found before either vector changes, so a duplicate under one key leaves
    // both untouched.
    bool Add(Host *h)
    {
        auto n = std::lower_bound(byName.begin(), byName.end(), h, NameLess);
        if (n != byName.end() && !NameLess(h, *n)) return false;
        auto a = std::lower_bound(byAddr.begin(), byAddr.end(), h, AddrLess);
        if (a != byAddr.end() && !AddrLess(h, *a)) return false;
        byName.insert(n, h);
        byAddr.insert(a, h);
        return true;
    }
    Host *Find(const std::vector<Host *> &v, Host *h, bool (*less)(const Host *, const Host *)) const
    {
        auto it = std::lower_bound(v.begin(), v.end(), h, less);
        // lower_bound stops at the first element not less than h; it matches only if h is not less
        // than it either. The vector must be sorted by the same less.
        return it != v.end() && !less(h, *it) ? *it : nullptr;
    }
};

// Two std::sets doing what AddHost and DelHost do: look under both keys
// first, change only when both agree.
struct SetList {
    std::set<Host *, bool (*)(const Host *, const Host *)> byName{NameLess}, byAddr{AddrLess};

    bool Add(Host *h)
    {
        auto n = byName.lower_bound(h);
        if (n != byName.end() && !NameLess(h, *n)) return false;
        auto a = byAddr.lower_bound(h);
        if (a != byAddr.end() && !AddrLess(h, *a)) return false;
        byName.insert(n, h);
        byAddr.insert(a, h);
        return true;
    }
    bool Del(Host *h)
    {
        auto n = byName.find(h), a = byAddr.find(h);
        if (n == byName.end() || a == byAddr.end() || *n != *a) return false;
        byName.erase(n);
        byAddr.erase(a);
        return true;
    }
};

void BM_HostListAddRemove(benchmark::State &state)
{
    const PeerSet &p = Peers(int(state.range(0)));
    for (auto _ : state) {
        HostList list(true, true, false);
        for (Host *h : p.adds) benchmark::DoNotOptimize(list.AddHost(h));
        if (list.HostCnt() != int(p.adds.size())) state.SkipWithError("insert lost records");
        for (Host *h : p.removes) benchmark::DoNotOptimize(list.DelHost(h));
        if (list.HostCnt() != 0) state.SkipWithError("remove left records");
    }
    for (Host *h : p.adds) h->RefCnt = 0;
    state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}

void BM_SetAddRemove(benchmark::State &state)
{
    const PeerSet &p = Peers(int(state.range(0)));
    for (auto _ : state) {
        SetList ref;
        for (Host *h : p.adds) benchmark::DoNotOptimize(ref.Add(h));
        if (ref.byName.size() != p.adds.size()) state.SkipWithError("insert lost records");
        for (Host *h : p.removes) benchmark::DoNotOptimize(ref.Del(h));
        if (!ref.byName.empty()) state.SkipWithError("remove left records");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}

void BM_HostListSearch(benchmark::State &state)
{
    HostList list(true, true, false);
    for (Host *h : Peers().adds) list.AddHost(h);
    for (auto _ : state) {
        for (Host *h : Peers().adds) {
            benchmark::DoNotOptimize(list.Search(HostList::NAME_KEY, h));
            benchmark::DoNotOptimize(list.Search(HostList::IPADDR_KEY, h));
        }
    }
    state.SetItemsProcessed(state.iterations() * PEERS * 2);
}

void BM_ReferenceSearch(benchmark::State &state)
{
    RefList ref;
    for (Host *h : Peers().adds) ref.Add(h);
    for (auto _ : state) {
        for (Host *h : Peers().adds) {
            benchmark::DoNotOptimize(ref.Find(ref.byName, h, NameLess));
            benchmark::DoNotOptimize(ref.Find(ref.byAddr, h, AddrLess));
        }
    }
    state.SetItemsProcessed(state.iterations() * PEERS * 2);
}

BENCHMARK(BM_HostListAddRemove)->Arg(PEERS)->Arg(MANY)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetAddRemove)->Arg(PEERS)->Arg(MANY)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostListSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceSearch)->Unit(benchmark::kMillisecond);

// Console output plus the CPU time per iteration of every run, for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(isatty(1) ? OO_Defaults : OO_Tabular) {}
    std::map<std::string, double> cpu;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        // A later run with the same name overwrites the earlier time.
        for (const Run &r : runs) cpu[r.benchmark_name()] = r.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const char *ours, const char *ref) {
        if (reporter.cpu.count(ours) && reporter.cpu.count(ref) && reporter.cpu[ref] > 0)
            std::printf("%-27s / %-22s = %.2f\n", ours, ref, reporter.cpu[ours] / reporter.cpu[ref]);
    };
    ratio("BM_HostListAddRemove/10000", "BM_SetAddRemove/10000");
    ratio("BM_HostListAddRemove/100000", "BM_SetAddRemove/100000");
    ratio("BM_HostListSearch", "BM_ReferenceSearch");
    benchmark::Shutdown();
    return 0;
}
