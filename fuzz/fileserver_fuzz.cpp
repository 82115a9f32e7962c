// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the file server past the accept: connections of an offered receiver
// on socketpairs send request lines (files, folders, offsets), the server
// reads and checks them, its workers serve a small file, a large one (by
// sendfile) and a folder tree as a stream, and the receiver reads all or hangs
// up early. What arrives for a file must be the file's end from some offset;
// a stream starts with a header. The server, its shares and its clock are
// made afresh for every input; the files are made once.
// Input: flags (bit 0: the receiver hangs up after its first read, bit 1:
// FileTransOpt 1, bits 2-3: the clock moves 0, 1, 8 or 30 s after each
// connection), then up to four parts, each one connection's request (empty:
// a connection that never asks).
#include <QCoreApplication>
#include <arpa/inet.h>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "config/cfg.h"
#include "core/fileserver.h"
#include "platform/asyncsel.h"
#include "platform/report.h"
#include "protocol/msgmng.h"
#include "support/manualclock.h"
#include "transfer/share.h"

#include "fuzzinput.h"

namespace fs = std::filesystem;

namespace {

using fuzzinput::Check;

constexpr int32_t kShareNo = 0x4d2;
constexpr int32_t kPort = 0x7909;  // network order, as the receiver's record holds it
constexpr int kConnections = 4;

Cfg *g_cfg = nullptr;
MsgMng *g_msg = nullptr;
std::string g_small, g_large;
fs::path g_root;

std::string Pattern(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = char((i * 131 + seed * 7 + i / 251) & 0xff);
    return s;
}

void Write(const fs::path &p, const std::string &bytes)
{
    std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

FileRef Entry(const fs::path &p, uint32_t kind, uint64_t size)
{
    auto f = std::make_shared<FileInfo>();
    f->path = p.string();
    f->attrs = kind;
    f->size = size;
    return f;
}

// fileId 0 the small file, 1 the folder, 2 the large file.
void Offer(ShareMng *shares)
{
    ShareInfo *share = shares->NewShare(kShareNo);
    share->files.Append(Entry(g_root / "a.txt", KIND_FILE, g_small.size()));
    share->files.Append(Entry(g_root / "dir", KIND_DIR, 0));
    share->files.Append(Entry(g_root / "big.bin", KIND_FILE, g_large.size()));
    Host bob;
    CopyBounded(bob.hostSub.UserName, "bob", MAX_NAMEBUF);
    CopyBounded(bob.hostSub.HostName, "PC9", MAX_NAMEBUF);
    bob.hostSub.IPAddr = htonl(INADDR_LOOPBACK);
    bob.hostSub.PortNo = kPort;
    Host *to[] = {&bob};
    Check(shares->BindReceivers(share, to, 1));
    char desc[DESCRIPTOR_CAPACITY];
    ShareMng::BuildDescriptor(share, desc, sizeof desc);
}

bool IsSuffixOf(const std::string &got, const std::string &file)
{
    return got.size() <= file.size() && file.compare(file.size() - got.size(), got.size(), got) == 0;
}

bool StartsWithHeader(const std::string &got)
{
    if (got.size() < 5 || got[4] != ':') return false;
    for (int i = 0; i < 4; i++)
        if (!isxdigit(static_cast<unsigned char>(got[i]))) return false;
    return true;
}

// Reads what the server sends until it closes its end (or, hanging up early,
// after the first read), letting the server's thread take its workers' reports.
std::string Receive(FileServer *server, int fd, bool hangUp)
{
    std::string got;
    char buf[65536];
    for (int idle = 0; idle < 10000;) {
        QCoreApplication::processEvents();
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 1) <= 0) {
            if (server->TransferCount() == 0 && server->PendingCount() == 0) break;
            idle++;
            continue;
        }
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) break;
        got.append(buf, size_t(n));
        if (hangUp) break;
    }
    return got;
}

void CheckServed(const std::string &got)
{
    if (got.empty()) return;
    Check(IsSuffixOf(got, g_small) || IsSuffixOf(got, g_large) || StartsWithHeader(got));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    new QCoreApplication(*argc, *argv);
    g_root = fs::path(fuzzinput::PrivateHome("fileserver-fuzz")) / "share";
    fs::create_directories(g_root / "dir" / "sub");
    g_small = Pattern(3000, 1);
    g_large = Pattern(300 * 1024, 2);
    Write(g_root / "a.txt", g_small);
    Write(g_root / "big.bin", g_large);
    Write(g_root / "dir" / "one.txt", Pattern(100, 3));
    Write(g_root / "dir" / "sub" / "two:three.txt", Pattern(70000, 4));
    Write(g_root / "dir" / "sub" / "empty", "");
    SetReportHandler([](const ReportCall &) { return IDOK; });
    MsgMng::SetDatagramSinkForTest([](uint32_t, int, const char *, int) {});
    g_msg = new MsgMng(0, 2425, MsgMng::SERVICE);
    Check(g_msg->IsAvailable());
    g_cfg = new Cfg(0, 2425);
    g_cfg->Load();
    SetSendWorkerPacing(50, 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzinput::Reader in(data, size);
    uint8_t flags = in.Byte();
    g_cfg->FileTransOpt = (flags >> 1) & 1;
    const int64_t steps[] = {0, 1000, 8000, 30000};
    ManualClock clock;
    ShareMng shares(g_cfg);
    Offer(&shares);
    FileServer server(g_msg, &shares, g_cfg, &clock);
    int peers[kConnections];
    int opened = 0;
    for (; opened < kConnections && !in.Empty(); opened++) {
        std::string request = in.Part();
        int sv[2];
        Check(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0);
        peers[opened] = sv[1];
        ConnInfo info;
        info.sd = sv[0];
        info.addr = htonl(INADDR_LOOPBACK);
        info.server = 1;
        info.complete = 1;
        int before = server.PendingCount();
        server.AdoptForTest(info);
        // Once the receiver has fetched everything offered, the server takes
        // no connection of it any more (fewer than its own bound are open here).
        bool taken = server.PendingCount() > before;
        if (!request.empty() && taken) {
            Check(send(sv[1], request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size()));
            // A receiver closes once it has everything; here it has said all it will.
            shutdown(sv[1], SHUT_WR);
            server.SocketEvent(sv[0], MakeSelectReply(FD_READ, 0));
            std::string got = Receive(&server, sv[1], flags & 1);
            if (flags & 1) {
                close(sv[1]);  // the worker then leaves its wait at once
                peers[opened] = -1;
            } else {
                CheckServed(got);
            }
        }
        clock.Advance(steps[(flags >> 2) & 3]);
    }
    server.Close();
    Check(server.PendingCount() == 0 && server.TransferCount() == 0);
    for (int i = 0; i < opened; i++)
        if (peers[i] >= 0) close(peers[i]);
    QCoreApplication::processEvents();  // reports of workers that ended meanwhile: dropped
    return 0;
}
