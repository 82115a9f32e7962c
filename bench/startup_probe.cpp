// SPDX-License-Identifier: GPL-3.0-or-later
// Times one start: from just before exec to the first CMD_SEND_INFO that
// answers our CMD_GET_INFO on 127.0.0.1. The question goes out every 250 µs
// from before the program runs (a closed port drops it; once the port is
// bound, it waits in the socket for the first read). Then the program is
// killed and its CPU time (every thread, user + system) taken from wait4.
// Prints "<wall ms> <cpu ms>"; exits 1 without an answer within 20 s.
// --term ends it with SIGTERM instead, so that it saves what it made.
// Usage: startup_probe [--term] <port> <program> [arguments...]
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "protocol/packet.h"

namespace {

constexpr long kPeriodNs = 250'000;
constexpr double kGiveUpMs = 20'000;

double NowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// The answer is "1:no:user:host:command:body" with command CMD_SEND_INFO and
// a version text for the body.
bool IsInfoAnswer(const char *msg)
{
    const char *p = msg;
    for (int field = 0; field < 4; field++) {
        p = strchr(p, ':');
        if (!p) return false;
        p++;
    }
    char *end = nullptr;
    unsigned long command = strtoul(p, &end, 10);
    return GET_MODE(uint32_t(command)) == CMD_SEND_INFO && *end == ':' && end[1] != 0;
}

pid_t Start(char **argv)
{
    pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[0], argv);
        _exit(127);
    }
    return pid;
}

bool AwaitAnswer(int fd, const sockaddr_in &to, pid_t pid, double t0)
{
    char question[64];
    int size = snprintf(question, sizeof question, "1:%d:probe:probe:%u:", int(getpid()), CMD_GET_INFO);
    char buf[2048];
    while (NowMs() - t0 < kGiveUpMs) {
        sendto(fd, question, size_t(size) + 1, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
        timespec wait{0, kPeriodNs};
        pollfd p{fd, POLLIN, 0};
        if (ppoll(&p, 1, &wait, nullptr) > 0) {
            ssize_t n;
            while ((n = recv(fd, buf, sizeof buf - 1, MSG_DONTWAIT)) > 0) {
                buf[n] = 0;
                if (IsInfoAnswer(buf)) return true;
            }
        }
        if (waitpid(pid, nullptr, WNOHANG) == pid) return false;
    }
    return false;
}

}  // namespace

int main(int argc, char **argv)
{
    int endSignal = SIGKILL;
    if (argc > 1 && strcmp(argv[1], "--term") == 0) {
        endSignal = SIGTERM;
        argv++;
        argc--;
    }
    if (argc < 3) {
        fprintf(stderr, "usage: startup_probe [--term] <port> <program> [arguments...]\n");
        return 2;
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(atoi(argv[1])));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    double t0 = NowMs();
    pid_t pid = Start(argv + 2);
    bool answered = pid > 0 && AwaitAnswer(fd, to, pid, t0);
    double wall = NowMs() - t0;
    if (pid > 0) kill(pid, endSignal);
    rusage ru{};
    if (pid > 0) wait4(pid, nullptr, 0, &ru);
    if (!answered) {
        fprintf(stderr, "no answer from %s\n", argv[2]);
        return 1;
    }
    double cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
        double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
    printf("%.2f %.2f\n", wall, cpu);
    return 0;
}
