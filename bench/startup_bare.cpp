// SPDX-License-Identifier: GPL-3.0-or-later
// The floor for start-up: a Qt Widgets program and no more. It opens the UDP
// port the way the program does (a plain socket watched by a QSocketNotifier),
// shows one empty window unless told --no-window, and answers CMD_GET_INFO
// with CMD_SEND_INFO. bench/startup_bench.sh times it against tavok.
// Usage: startup_bare [--no-window] [port]
#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr unsigned kGetInfo = 0x40;
constexpr unsigned kSendInfo = 0x41;

// "1:no:user:host:command:body"; the command is the fifth field.
bool IsGetInfo(const char *msg)
{
    const char *p = msg;
    for (int field = 0; field < 4; field++) {
        p = strchr(p, ':');
        if (!p) return false;
        p++;
    }
    return (strtoul(p, nullptr, 10) & 0xff) == kGetInfo;
}

void Answer(int fd)
{
    static unsigned packetNo = 1;
    char buf[2048];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n;
    while ((n = recvfrom(fd, buf, sizeof buf - 1, 0, reinterpret_cast<sockaddr *>(&from), &len)) > 0) {
        buf[n] = 0;
        if (!IsGetInfo(buf)) continue;
        char reply[128];
        int size =
            snprintf(reply, sizeof reply, "1:%u:bare:bare:%u:Win32 ed. Ver2.05", packetNo++, kSendInfo);
        sendto(fd, reply, size_t(size) + 1, 0, reinterpret_cast<sockaddr *>(&from), len);
        len = sizeof from;
    }
}

}  // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    bool window = true;
    int port = 2425;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--no-window") == 0)
            window = false;
        else
            port = atoi(argv[i]);
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        perror("bind");
        return 1;
    }
    QSocketNotifier notifier(fd, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [fd] { Answer(fd); });
    QWidget win;
    if (window) {
        win.resize(220, 130);
        win.show();
    }
    return app.exec();
}
