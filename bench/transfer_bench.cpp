// SPDX-License-Identifier: GPL-3.0-or-later
// The two ends of a file transfer as separate processes, and a plain TCP copy
// to compare them with (bench/transfer_bench.sh runs them in two network
// namespaces). The program's ends set up their sockets and buffers as the
// program does (SetTransferBuffer with TcpbufMax, RecvBufferSize with
// TransMax); the environment can change that for measuring:
//   BENCH_TCPBUF   TcpbufMax of both ends (default: the program's default)
//   BENCH_SNDBUF   TcpbufMax of the sender alone
//   BENCH_READ     the receive client's largest read in bytes
//   BENCH_READSEND 1: the server reads a plain file and sends it, as for a
//                  file that cannot go by sendfile
// Modes:
//   serve PORT COUNT             the file server's worker answers COUNT requests
//                                for the paths offered on the command line after
//                                "--" (fileId = position)
//   fetch ADDR PORT ID NAME SIZE KIND SAVEDIR
//                                the receive client fetches one entry
//                                (KIND: file or folder) into SAVEDIR
//   ref-send PORT PATH|-         accepts one connection and copies the file
//                                (or standard input) to it
//   ref-recv ADDR PORT PATH|-    connects and copies everything to the file
//                                (or standard output): 64 KiB recv + write,
//                                socket buffers left to the kernel
//   serve-exec PORT CMD...       accepts one connection and runs CMD with it as
//                                standard input and output (a daemon started
//                                the way inetd starts it)
//   drop PATH...                 drops the cached pages of every file below the
//                                paths (posix_fadvise DONTNEED), for cold runs
// fetch and ref-recv print the milliseconds from connect to the last byte.
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "protocol/msgmng.h"
#include "protocol/packet.h"
#include "transfer/filerecv.h"
#include "transfer/fileserver.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kCopyBlock = 65536;
constexpr int32_t kTransMax = 65536;  // TransMax's default

int EnvInt(const char *name, int fallback)
{
    const char *v = getenv(name);
    return v && *v ? atoi(v) : fallback;
}

int TcpBuf() { return EnvInt("BENCH_TCPBUF", MsgMng::DEFAULT_TCPBUF); }

double MsSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

int Listen(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 5) != 0) {
        perror("listen");
        exit(2);
    }
    return fd;
}

// rcvBuf: the receive buffer set before connecting, as MsgMng::Connect
// does; -1 leaves it alone.
int Dial(const char *addr, int port, int rcvBuf = -1)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, addr, &a.sin_addr);
    for (int tries = 0; tries < 200; tries++) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (rcvBuf >= 0) SetTransferBuffer(fd, SO_RCVBUF, rcvBuf);
        if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) return fd;
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    perror("connect");
    exit(2);
}

// "1:no:user:host:command:share:fileId[:offset]:" -> command, fileId, offset.
bool ParseRequest(char *text, uint32_t *command, int *fileId, int64_t *offset)
{
    char *state = nullptr;
    std::vector<char *> f;
    for (char *tok = NextToken(text, ':', &state); tok; tok = NextToken(nullptr, ':', &state))
        f.push_back(tok);
    if (f.size() < 7) return false;
    *command = uint32_t(strtoul(f[4], nullptr, 10)) & 0xff;
    *fileId = int(strtol(f[6], nullptr, 16));
    *offset = f.size() > 7 ? HexToInt64(f[7]) : 0;
    return true;
}

void ServeOne(int sd, const std::vector<std::string> &paths)
{
    char request[260];
    ssize_t n = recv(sd, request, sizeof request - 1, 0);
    if (n <= 0) return;
    request[n] = 0;
    SendTransfer t;
    int fileId = 0;
    if (!ParseRequest(request, &t.command, &fileId, &t.offset) || fileId < 0 ||
        size_t(fileId) >= paths.size())
        return;
    const char *path = paths[size_t(fileId)].c_str();
    t.conn = new ConnInfo;
    t.conn->sd = sd;
    t.file = std::make_shared<FileInfo>();
    t.file->path = path;
    if (!ReadItemInfo(path, &t.found)) return;
    t.isFolder = t.found.IsFolder();
    t.state = t.isFolder || t.command == CMD_GET_DIR_FILES ? ST_ITEM : ST_SEND_DATA;
    bool ok = true;
    if (t.isFolder)
        t.searches = new DIR *[MAX_SEARCH_DEPTH]();
    else
        ok = OpenSendFile(path, &t);
    if (ok && !t.isFolder) t.readSend = EnvInt("BENCH_READSEND", 0) != 0;
    if (ok && StartSendWorker(&t)) {
        t.thread.join();  // the worker ends by itself
        StopSendWorker(&t);
    }
    CloseSendFile(&t);
    FreeSearches(&t);
    delete t.conn;
}

int Serve(int argc, char **argv)
{
    int port = atoi(argv[2]), count = atoi(argv[3]);
    std::vector<std::string> paths;
    for (int i = 5; i < argc; i++) paths.push_back(argv[i]);
    int lfd = Listen(port);
    for (int i = 0; i < count; i++) {
        int sd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (sd < 0) continue;
        SetTransferBuffer(sd, SO_SNDBUF, EnvInt("BENCH_SNDBUF", TcpBuf()));
        ServeOne(sd, paths);
        close(sd);
    }
    close(lfd);
    return 0;
}

int Fetch(char **argv)
{
    const char *addr = argv[2];
    int port = atoi(argv[3]), fileId = atoi(argv[4]);
    bool folder = strcmp(argv[7], "folder") == 0;
    auto entry = std::make_shared<FileInfo>();
    entry->fileId = fileId;
    entry->path = argv[5];
    entry->size = strtoull(argv[6], nullptr, 10);
    entry->attrs = folder ? KIND_DIR : KIND_FILE;

    RecvTransfer t;
    t.file = entry;
    t.isFolder = folder;
    t.state = folder ? ST_ITEM : ST_SEND_DATA;
    CopyBounded(t.saveDir, argv[8], MAX_PATH_U);
    CopyBounded(t.curDir, argv[8], MAX_PATH_U);
    t.cur = *entry;
    t.bufferSize = RecvBufferSize(kTransMax);
    t.buffer = std::make_unique<char[]>(t.bufferSize);
    SetRecvReadMax(uint32_t(EnvInt("BENCH_READ", 0)));

    Clock::time_point t0 = Clock::now();
    ConnInfo conn;
    conn.sd = Dial(addr, port, TcpBuf());
    conn.startTick = GetTickCountMs();
    t.conn = &conn;
    char body[64], packet[MAX_UDPBUF];
    if (folder)
        snprintf(body, sizeof body, "%x:%x:", 1u, unsigned(fileId));
    else
        snprintf(body, sizeof body, "%x:%x:%x:", 1u, unsigned(fileId), 0u);
    int len = BuildPacket(packet, 1, folder ? CMD_GET_DIR_FILES : CMD_GET_FILE_DATA, "bench", "bench", body,
                          nullptr);
    (void)len;
    if (send(conn.sd, packet, strlen(packet), MSG_NOSIGNAL) != ssize_t(strlen(packet))) return 2;
    if (!StartRecvWorker(&t)) return 2;
    t.thread.join();  // the worker ends by itself
    StopRecvWorker(&t, false);
    double ms = MsSince(t0);
    close(conn.sd);
    t.conn = nullptr;
    if (t.state != ST_DONE) {
        fprintf(stderr, "fetch failed\n");
        return 1;
    }
    printf("%.1f\n", ms);
    return 0;
}

// From a socket by recv, else by read.
bool CopyAll(int from, int to, bool fromSocket)
{
    std::vector<char> buf(kCopyBlock);
    for (;;) {
        ssize_t n = fromSocket ? recv(from, buf.data(), buf.size(), 0) : read(from, buf.data(), buf.size());
        if (n == 0) return true;
        if (n < 0) return false;
        for (ssize_t off = 0; off < n;) {
            ssize_t w = write(to, buf.data() + off, size_t(n - off));
            if (w <= 0) return false;
            off += w;
        }
    }
}

int RefSend(char **argv)
{
    int lfd = Listen(atoi(argv[2]));
    int sd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    int in = strcmp(argv[3], "-") == 0 ? 0 : open(argv[3], O_RDONLY | O_CLOEXEC);
    bool ok = sd >= 0 && in >= 0 && CopyAll(in, sd, false);
    close(sd);
    close(lfd);
    return ok ? 0 : 1;
}

int RefRecv(char **argv)
{
    Clock::time_point t0 = Clock::now();
    int sd = Dial(argv[2], atoi(argv[3]));
    int out = strcmp(argv[4], "-") == 0 ? 1 : open(argv[4], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = out >= 0 && CopyAll(sd, out, true);
    if (out != 1) close(out);
    close(sd);
    fprintf(stderr, "%.1f\n", MsSince(t0));
    return ok ? 0 : 1;
}

int ServeExec(int argc, char **argv)
{
    int lfd = Listen(atoi(argv[2]));
    int sd = accept4(lfd, nullptr, nullptr, 0);
    close(lfd);
    if (sd < 0 || dup2(sd, 0) < 0 || dup2(sd, 1) < 0) return 1;
    close(sd);
    std::vector<char *> args(argv + 3, argv + argc);
    args.push_back(nullptr);
    execvp(args[0], args.data());
    perror("exec");
    return 1;
}

int DropOne(const char *path, const struct stat *, int type, FTW *)
{
    if (type != FTW_F) return 0;
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return 0;
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
    return 0;
}

int Drop(int argc, char **argv)
{
    for (int i = 2; i < argc; i++)
        if (nftw(argv[i], DropOne, 64, FTW_PHYS) != 0) return 1;
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "serve" && argc >= 5) return Serve(argc, argv);
    if (mode == "fetch" && argc == 9) return Fetch(argv);
    if (mode == "ref-send" && argc == 4) return RefSend(argv);
    if (mode == "ref-recv" && argc == 5) return RefRecv(argv);
    if (mode == "serve-exec" && argc >= 4) return ServeExec(argc, argv);
    if (mode == "drop" && argc >= 3) return Drop(argc, argv);
    fprintf(stderr, "usage: see the head of bench/transfer_bench.cpp\n");
    return 2;
}
