// SPDX-License-Identifier: GPL-3.0-or-later
// One message to 5,000 recipients (OutgoingMessage, no window): starting it,
// then 5,000 acknowledgements offered through the outbox in a shuffled order
// (each also once with a wrong number first, as another message's answer
// would be), and a second message whose 5,000 recipients each get a key
// answer first. The thread's CPU time of each phase is reported as median
// and slowest over the runs, with the cost per answer. Each run checks that
// every answer was taken exactly once and that the message then counts as
// answered.
//
// Opens a socket: run it inside a network namespace
// (unshare -n sh -c 'ip link set lo up && build/bench/outmsg_bench [runs] [recipients]').
#include <QCoreApplication>
#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "config/cfg.h"
#include "config/logmng.h"
#include "core/outbox.h"
#include "core/outmsg.h"
#include "protocol/hostlist.h"
#include "protocol/msgmng.h"
#include "transfer/share.h"
#include "../tests/support/loopback.h"
#include "../tests/support/manualclock.h"

namespace {

double ThreadCpuUs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e6 + double(ts.tv_nsec) / 1e3;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Slowest(const std::vector<double> &v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

struct Quiet : OutgoingMessage::Listener {
    int finished = 0, allAnswered = 0;
    void Finished() override { finished++; }
    void RetriesExhausted() override {}
    void AllAnswered() override { allAnswered++; }
    void KeyChanged(int, const Fingerprint &) override {}
};

// count recipients on 127.0.0.1, a port each (nobody listens: the
// datagrams are dropped by the kernel at once).
std::vector<Host *> MakeHosts(int count, uint32_t status)
{
    std::vector<Host *> hosts;
    for (int i = 0; i < count; i++) {
        auto *h = new Host;
        snprintf(h->hostSub.UserName, MAX_NAMEBUF, "user%05d", i);
        snprintf(h->hostSub.HostName, MAX_NAMEBUF, "pc%03d", i % 500);
        h->hostSub.IPAddr = htonl(INADDR_LOOPBACK);
        h->hostSub.PortNo = htons(uint16_t(20000 + i));
        h->hostStatus = status;
        h->Priority = 10;
        h->RefCnt = 1;
        hosts.push_back(h);
    }
    return hosts;
}

Packet From(const Host *h)
{
    Packet p{};
    p.hostSub = h->hostSub;
    return p;
}

struct Phase {
    std::vector<double> cpuMs;
    void Add(double us) { cpuMs.push_back(us / 1e3); }
    void Print(const char *name, int answers) const
    {
        printf("%-28s cpu median %8.2f ms slowest %8.2f   per answer %6.3f us\n", name, Median(cpuMs),
               Slowest(cpuMs), Median(cpuMs) * 1e3 / answers);
    }
};

struct Env {
    Cfg *cfg;
    MsgMng *msgMng;
    LogMng *logMng;
    ShareMng *shares;
    ManualClock *clock;
    Outbox *outbox;
};

// One run of the acknowledgement case; false when an answer went astray.
bool AckRun(const Env &env, const std::vector<Host *> &hosts, std::mt19937 &rng, Phase *start, Phase *acks)
{
    Quiet quiet;
    OutgoingMessage m(env.cfg, env.msgMng, env.logMng, env.shares, env.clock, &quiet,
                      env.msgMng->MakePacketNo(), env.outbox);
    double t0 = ThreadCpuUs();
    bool ok = m.Start("hello", CMD_SEND_MSG | OPT_SENDCHECK, hosts.data(), int(hosts.size()), nullptr);
    start->Add(ThreadCpuUs() - t0);

    std::vector<Packet> answers;
    for (Host *h : hosts) answers.push_back(From(h));
    std::shuffle(answers.begin(), answers.end(), rng);
    int taken = 0, strays = 0;
    t0 = ThreadCpuUs();
    for (const Packet &p : answers) {
        strays += env.outbox->OfferAck(&p, m.PacketNo() + 1);
        taken += env.outbox->OfferAck(&p, m.PacketNo());
    }
    acks->Add(ThreadCpuUs() - t0);
    for (const Packet &p : answers) strays += env.outbox->OfferAck(&p, m.PacketNo());
    return ok && taken == int(hosts.size()) && strays == 0 && m.AllAcked() && quiet.allAnswered == 1;
}

// One run of the key case: every recipient is asked for its key first.
bool KeyRun(const Env &env, const std::vector<Host *> &hosts, std::mt19937 &rng, Phase *keys)
{
    for (Host *h : hosts) h->pubKey.UnSet();
    Quiet quiet;
    OutgoingMessage m(env.cfg, env.msgMng, env.logMng, env.shares, env.clock, &quiet,
                      env.msgMng->MakePacketNo(), env.outbox);
    bool ok = m.Start("hello", CMD_SEND_MSG | OPT_SENDCHECK, hosts.data(), int(hosts.size()), nullptr);
    const unsigned char modulus[64] = {1, 2, 3};
    std::vector<Packet> answers;
    for (Host *h : hosts) answers.push_back(From(h));
    std::shuffle(answers.begin(), answers.end(), rng);
    int taken = 0;
    double t0 = ThreadCpuUs();
    for (const Packet &p : answers)
        taken += env.outbox->OfferKey(&p, modulus, sizeof modulus, 65537, 0x20002);
    keys->Add(ThreadCpuUs() - t0);
    int sent = 0;
    for (int i = 0; i < m.EntryCount(); i++) sent += m.Entry(i)->status == SendStatus::Sent;
    return ok && taken == int(hosts.size()) && sent == int(hosts.size());
}

}  // namespace

int main(int argc, char **argv)
{
    if (!loopback::OnlyLoopback()) {
        fprintf(stderr, "opens a socket: run it in a network namespace\n");
        return 2;
    }
    char home[] = "/tmp/bremo-bench-XXXXXX";
    if (!mkdtemp(home)) return 1;
    const std::string dir = home;
    mkdir((dir + "/config").c_str(), 0700);
    setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? atoi(argv[1]) : 7;
    const int recipients = argc > 2 ? atoi(argv[2]) : 5000;

    const int port = loopback::FreePort();
    Cfg cfg(0, port);
    cfg.Load();
    cfg.LogCheck = 0;
    cfg.EncryptNum = recipients;
    const unsigned char own[64] = {9};
    cfg.pubKey512.Set(own, sizeof own, 65537, 0x1001);
    MsgMng msgMng(0, port, MsgMng::SERVICE);
    if (!msgMng.IsAvailable()) return 1;
    LogMng logMng(&cfg);
    ShareMng shares(&cfg);
    ManualClock clock;
    Outbox outbox;
    const Env env{&cfg, &msgMng, &logMng, &shares, &clock, &outbox};

    std::vector<Host *> plain = MakeHosts(recipients, 0), encrypting = MakeHosts(recipients, OPT_ENCRYPT);
    std::mt19937 rng(42);
    Phase start, acks, keys;
    bool ok = true;
    for (int run = 0; run < runs; run++) {
        ok = AckRun(env, plain, rng, &start, &acks) && ok;
        ok = KeyRun(env, encrypting, rng, &keys) && ok;
    }
    printf("%d recipients, %d runs\n", recipients, runs);
    start.Print("start (sends every datagram)", recipients);
    acks.Print("acknowledgements (2 offers)", recipients);
    keys.Print("key answers", recipients);
    if (!ok) printf("WRONG: an answer was lost, taken twice or taken by the wrong number\n");
    for (Host *h : plain) delete h;
    for (Host *h : encrypting) delete h;
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) {}
    return ok ? 0 : 1;
}
