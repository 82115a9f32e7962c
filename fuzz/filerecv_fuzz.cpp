// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the receiving side of a plain file: the announced size and name,
// a part left by an earlier try that the request goes on from, and the bytes
// the sender writes, read from a socketpair through a buffer of the chosen
// size. Nothing may appear outside the chosen folder; a file received in full
// holds the earlier part and then exactly the announced number of bytes sent.
// Input: flags (bit 0: an earlier part, bit 1: a small buffer, bit 2: small
// reads), size (4 bytes, little-endian), then parts: the name, the earlier
// part; the rest is what the sender writes.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/codepage.h"
#include "platform/report.h"
#include "transfer/filerecv.h"

#include "fuzzinput.h"

namespace fs = std::filesystem;

namespace {

using fuzzinput::Check;

constexpr size_t kMaxStream = 64 * 1024;

fs::path g_root, g_save;

std::string Contents(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Names are in the code page; the disk has them in UTF-8.
std::string OnDisk(const std::string &name) { return ToUtf8((g_save / name).c_str()); }

// The chosen folder alone, holding at most one plain file.
int FilesSaved()
{
    for (auto &e : fs::directory_iterator(g_root)) Check(e.path().filename() == "save");
    int n = 0;
    for (auto &e : fs::directory_iterator(g_save)) {
        Check(e.is_regular_file() && !e.is_symlink());
        n++;
    }
    Check(n <= 1);
    return n;
}

void Clear()
{
    std::error_code ec;
    for (auto &e : fs::directory_iterator(g_save, ec)) {
        fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(e.path(), ec);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_root = fuzzinput::PrivateHome("filerecv-fuzz");
    g_save = g_root / "save";
    fs::create_directories(g_save);
    SetReportHandler([](const ReportCall &) { return IDOK; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzinput::Reader in(data, size);
    uint8_t flags = in.Byte();
    uint64_t announced = 0;
    for (int i = 0; i < 4; i++) announced |= uint64_t(in.Byte()) << (8 * i);
    std::string name = in.Part(), earlier = in.Part(), sent = in.Rest();
    if (sent.size() > kMaxStream || name.empty() || name.find('\0') != std::string::npos) return 0;

    auto entry = std::make_shared<FileInfo>();
    entry->path = name;
    entry->size = announced;
    entry->attrs = KIND_FILE;
    RecvTransfer t;
    t.file = entry;
    t.cur = *entry;
    t.state = ST_SEND_DATA;
    CopyBounded(t.saveDir, g_save.c_str(), MAX_PATH_U);
    bool resumable = false;
    bool plainName = name.find('/') == std::string::npos && name != "." && name != "..";
    if ((flags & 1) && !earlier.empty() && plainName) {
        std::ofstream(OnDisk(name), std::ios::binary).write(earlier.data(), std::streamsize(earlier.size()));
        t.partial.entry = entry.get();
        CopyBounded(t.partial.path, (g_save / name).c_str(), MAX_PATH_U);
        t.partial.size = earlier.size();
        t.offset = PartialOffset(&t);
        t.recvBytes = t.offset;
        t.writtenBytes = t.offset;
        resumable = t.offset == earlier.size();
    }
    SetRecvReadMax(flags & 4 ? 7 : 0);

    int sv[2];
    Check(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0);
    int room = int(kMaxStream * 2);
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    Check(sent.empty() || send(sv[1], sent.data(), sent.size(), MSG_NOSIGNAL) == ssize_t(sent.size()));
    shutdown(sv[1], SHUT_WR);
    ConnInfo conn;
    conn.sd = sv[0];
    t.conn = &conn;
    t.bufferSize = flags & 2 ? 4096 : RECV_BUFFER_MIN;
    t.buffer = std::make_unique<char[]>(t.bufferSize);
    // Every step reads what is there or the end: nothing blocks.
    bool ok = true;
    while (ok && t.state != ST_DONE) ok = RecvFileData(&t);
    bool done = t.state == ST_DONE;
    CloseRecvFile(&t, done);
    t.conn = nullptr;
    close(sv[0]);
    close(sv[1]);

    int saved = FilesSaved();
    if (done) {
        Check(saved == 1);
        uint64_t from = resumable ? earlier.size() : 0;
        std::string want = (resumable ? earlier : std::string()) + sent.substr(0, announced - from);
        Check(Contents(OnDisk(name)) == want);
    }
    Clear();
    return 0;
}
