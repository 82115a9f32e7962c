// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes both ends of the instance socket. Server: up to 40 clients write
// request bytes (lines, junk, over-long lines) and say they are done or stay
// open; whoever finished with lines shorter than the request bound gets the
// answer of every one of its lines, in order, and nobody gets anything else;
// at most MAX_CONNS are held, and a moved clock's sweep leaves none idle.
// Client: the `--diagnose` side reads what a running copy answers (the input,
// from a copy played by a thread here) and must take only the size it names.
// Input: mode byte (bit 0: client, bit 1: clients stay open, bit 2: the clock
// moves past the idle limit), then parts: what each client writes, or the
// copy's answer.
#include <QCoreApplication>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/instanceserver.h"
#include "app/tavokapp.h"
#include "platform/displaysafe.h"

#include "fuzzinput.h"

namespace {

using fuzzinput::Check;

constexpr int kClients = 40;
std::string g_serverPath, g_copyPath;

std::optional<QByteArray> Answer(const QByteArray &line)
{
    if (line == "raise\n") return QByteArray("raised\n");
    if (line == "diagnose\n") return QByteArray("diagnosis 5\nhello");
    return std::nullopt;
}

// What the server owes a client that wrote bytes: the answers of its lines.
std::string Owed(const std::string &bytes, bool *shortLines)
{
    std::string owed;
    *shortLines = true;
    size_t start = 0;
    for (size_t eol; (eol = bytes.find('\n', start)) != std::string::npos; start = eol + 1) {
        if (eol + 1 - start > InstanceServer::MAX_REQUEST - 1) *shortLines = false;
        if (auto a = Answer(QByteArray(bytes.data() + start, qsizetype(eol + 1 - start))))
            owed += a->toStdString();
    }
    if (bytes.size() - start >= InstanceServer::MAX_REQUEST) *shortLines = false;
    return owed;
}

int Connect(const std::string &path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    Check(fd >= 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    Check(connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0);
    return fd;
}

struct Client {
    int fd = -1;
    std::string sent, got;
    bool whole = false;  // every byte of its part went out
    bool ended = false;  // the server closed its end
};

void ReadSome(Client &c)
{
    char buf[4096];
    while (!c.ended) {
        ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0) return;
        if (n == 0) c.ended = true;
        c.got.append(buf, size_t(std::max<ssize_t>(n, 0)));
    }
}

void RunServer(uint8_t mode, fuzzinput::Reader &in)
{
    int64_t now = 0;
    InstanceServer server(Answer, [&now] { return now; });
    Check(server.Listen(g_serverPath));
    std::vector<Client> clients;
    while (clients.size() < kClients && !in.Empty()) {
        Client c;
        c.fd = Connect(g_serverPath);
        std::string part = in.Part();
        ssize_t n = part.empty() ? 0 : send(c.fd, part.data(), part.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        c.sent = part.substr(0, size_t(std::max<ssize_t>(n, 0)));
        c.whole = c.sent.size() == part.size();
        if (!(mode & 2)) shutdown(c.fd, SHUT_WR);
        clients.push_back(std::move(c));
        server.AcceptPending();
        Check(server.Connections() <= InstanceServer::MAX_CONNS);
    }
    for (int pass = 0; pass < 50; pass++) {
        QCoreApplication::processEvents();
        for (Client &c : clients) ReadSome(c);
    }
    if (mode & 4) {
        now += InstanceServer::IDLE_MS;
        server.Sweep();
        Check(server.Connections() == 0);
    }
    for (size_t i = 0; i < clients.size(); i++) {
        Client &c = clients[i];
        bool shortLines;
        std::string owed = Owed(c.sent, &shortLines);
        Check(owed.compare(0, c.got.size(), c.got) == 0);  // nothing but what is owed, in order
        // One that was held and said it was done gets every answer before the close.
        bool held = i < size_t(InstanceServer::MAX_CONNS);
        if (!(mode & 2) && held && shortLines && c.whole && c.ended) Check(c.got == owed);
        close(c.fd);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A running copy that reads the request and answers with the input.
void RunClient(const std::string &answer)
{
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    Check(listener >= 0);
    unlink(g_copyPath.c_str());
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, g_copyPath.c_str(), g_copyPath.size() + 1);
    Check(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 && listen(listener, 4) == 0);
    std::thread copy([&] {
        int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) return;
        char request[64];
        (void)!read(fd, request, sizeof request);
        (void)!send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        close(fd);  // the reader sees the end instead of waiting out its time
    });
    std::string text;
    CopyAnswer got = AskRunningCopyForDiagnosis(2425, 0, &text);
    copy.join();
    close(listener);
    Check(got == CopyAnswer::Answered || got == CopyAnswer::Silent);
    if (got != CopyAnswer::Answered) return;
    size_t eol = answer.find('\n');
    Check(eol != std::string::npos && answer.compare(eol + 1, text.size(), text) == 0);
    std::string shown = DisplaySafe(text, PeerText::Lines);
    for (char ch : shown) Check(static_cast<unsigned char>(ch) >= 0x20 || ch == '\n' || ch == '\t');
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    new QCoreApplication(*argc, *argv);
    std::string home = fuzzinput::PrivateHome("instance-fuzz");
    g_serverPath = home + "/server.sock";
    char name[INSTANCE_NAME_SIZE];
    MakeInstanceName(name, 2425, 0);
    g_copyPath = InstanceDir() + "/" + name + ".sock";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzinput::Reader in(data, size);
    uint8_t mode = in.Byte();
    if (mode & 1)
        RunClient(in.Rest());
    else
        RunServer(mode, in);
    return 0;
}
