// SPDX-License-Identifier: GPL-3.0-or-later
// HostList insert and search with 10,000 peers under keys 0 and 1, against
// a reference of two sorted std::vectors (std::lower_bound) holding the same
// records in the same orders. Prints the ratios at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

#include "protocol/hostlist.h"

namespace {

// Times two containers on one shared set of peer records. Peers() builds the set once and owns it,
// while the lists under test are handed raw pointers. The insert benchmarks build a fresh list in
// every iteration; the search benchmarks fill one list up front and time only lookups.
// RatioReporter collects CPU times as runs finish, and main divides them once all runs are done.
constexpr int PEERS = 10000;

std::vector<std::unique_ptr<Host>> MakePeers()
{
    std::vector<std::unique_ptr<Host>> peers;
    for (int i = 0; i < PEERS; i++) {
        auto h = std::make_unique<Host>();
        // 7919 shares no factor with 10000, so the product modulo PEERS gives each i a different
        // name: 1 yields User07919, 2 yields User05838. A repeated key would make RefList::Add
        // refuse the record and fail the size check.
        std::snprintf(h->hostSub.UserName, MAX_NAMEBUF, "User%05d", (i * 7919) % PEERS);
        std::snprintf(h->hostSub.HostName, MAX_NAMEBUF, "PC-%d", i % 97);
        h->hostSub.IPAddr = htonl(0x0A000000u + i + 1);
        h->hostSub.PortNo = htons(2425);
        peers.push_back(std::move(h));
    }
    // The fixed seed feeds both containers the same shuffled order, not ascending addresses.
    std::shuffle(peers.begin(), peers.end(), std::mt19937(42));
    return peers;
}

const std::vector<std::unique_ptr<Host>> &Peers()
{
    static const auto peers = MakePeers();
    return peers;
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

void BM_HostListInsert(benchmark::State &state)
{
    for (auto _ : state) {
        HostList list(true, true, false);
        for (const auto &h : Peers()) benchmark::DoNotOptimize(list.AddHost(h.get()));
        if (list.HostCnt() != PEERS) state.SkipWithError("insert lost records");
    }
    state.SetItemsProcessed(state.iterations() * PEERS);
}

void BM_ReferenceInsert(benchmark::State &state)
{
    for (auto _ : state) {
        RefList ref;
        // Growth beyond 100 entries and the shifting of later elements are part of the timed work.
        ref.byName.reserve(100), ref.byAddr.reserve(100);
        for (const auto &h : Peers()) benchmark::DoNotOptimize(ref.Add(h.get()));
        if (ref.byName.size() != size_t(PEERS)) state.SkipWithError("insert lost records");
    }
    state.SetItemsProcessed(state.iterations() * PEERS);
}

void BM_HostListSearch(benchmark::State &state)
{
    HostList list(true, true, false);
    for (const auto &h : Peers()) list.AddHost(h.get());
    for (auto _ : state) {
        for (const auto &h : Peers()) {
            benchmark::DoNotOptimize(list.Search(HostList::NAME_KEY, h.get()));
            benchmark::DoNotOptimize(list.Search(HostList::IPADDR_KEY, h.get()));
        }
    }
    // Each peer is looked up once per key, so one iteration counts 20,000 items.
    state.SetItemsProcessed(state.iterations() * PEERS * 2);
}

void BM_ReferenceSearch(benchmark::State &state)
{
    RefList ref;
    for (const auto &h : Peers()) ref.Add(h.get());
    for (auto _ : state) {
        for (const auto &h : Peers()) {
            benchmark::DoNotOptimize(ref.Find(ref.byName, h.get(), NameLess));
            benchmark::DoNotOptimize(ref.Find(ref.byAddr, h.get(), AddrLess));
        }
    }
    state.SetItemsProcessed(state.iterations() * PEERS * 2);
}

BENCHMARK(BM_HostListInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceInsert)->Unit(benchmark::kMillisecond);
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
        // A benchmark left out by a filter has no entry, so its ratio is not printed. With 6 ms
        // against 4 ms the result is 1.50, meaning HostList took longer.
        if (reporter.cpu.count(ours) && reporter.cpu.count(ref) && reporter.cpu[ref] > 0)
            std::printf("%-18s / %-19s = %.2f\n", ours, ref, reporter.cpu[ours] / reporter.cpu[ref]);
    };
    ratio("BM_HostListInsert", "BM_ReferenceInsert");
    ratio("BM_HostListSearch", "BM_ReferenceSearch");
    benchmark::Shutdown();
    return 0;
}
