// SPDX-License-Identifier: GPL-3.0-or-later
// The folder-stream reader on arbitrary bytes from a sender: the header
// parser alone, then the whole reader rebuilding a tree below a sandbox
// folder. Whatever the bytes, nothing may appear outside the folder the
// stream is saved as, and nothing may touch the chosen folder itself.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/report.h"
#include "transfer/filerecv.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxStream = 64 * 1024;

void Writable(const fs::path &p)
{
    std::error_code ec;
    fs::permissions(p, fs::perms::owner_all, fs::perm_options::add, ec);
    if (fs::is_directory(p, ec) && !fs::is_symlink(p, ec))
        for (auto &e : fs::directory_iterator(p, ec)) Writable(e.path());
}

struct Sandbox {
    fs::path root, save;
    Sandbox()
    {
        root = fs::temp_directory_path() / ("bremo-stream-fuzz-" + std::to_string(getpid()));
        save = root / "save";
        fs::remove_all(root);
        fs::create_directories(save);
        SetReportHandler([](const ReportCall &) { return IDOK; });
    }
    ~Sandbox()
    {
        Writable(root);
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Sandbox &Box()
{
    static Sandbox box;
    return box;
}

// Only the chosen folder, and in it at most the entry's folder.
void CheckContained(const Sandbox &box, const struct stat &before)
{
    for (auto &e : fs::directory_iterator(box.root))
        if (e.path().filename() != "save") __builtin_trap();
    for (auto &e : fs::directory_iterator(box.save))
        if (e.path().filename() != "dl") __builtin_trap();
    struct stat after {};
    if (stat(box.save.c_str(), &after) != 0 || (after.st_mode & 0777) != (before.st_mode & 0777))
        __builtin_trap();
}

void RunReader(const uint8_t *data, size_t size)
{
    Sandbox &box = Box();
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
    int buf = int(kMaxStream * 2);
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
    setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
    if (size > 0 && send(sv[1], data, size, MSG_NOSIGNAL | MSG_DONTWAIT) != ssize_t(size)) {
        close(sv[0]);
        close(sv[1]);
        return;
    }
    shutdown(sv[1], SHUT_WR);

    struct stat before {};
    stat(box.save.c_str(), &before);
    {
        RecvTransfer t;
        auto entry = std::make_shared<FileInfo>();
        entry->path = "dl";
        entry->attrs = KIND_DIR;
        t.file = entry;
        t.isFolder = true;
        t.state = ST_ITEM;
        ConnInfo conn;
        conn.sd = sv[0];
        t.conn = &conn;
        CopyBounded(t.saveDir, box.save.c_str(), MAX_PATH_U);
        CopyBounded(t.curDir, box.save.c_str(), MAX_PATH_U);
        t.bufferSize = 4096;
        t.buffer = std::make_unique<char[]>(t.bufferSize);
        // Every step reads what is there or the end: nothing blocks.
        while (RecvFolderStep(&t) && t.state != ST_DONE) {}
        CloseRecvFile(&t, false);
        t.conn = nullptr;
    }
    close(sv[0]);
    close(sv[1]);
    CheckContained(box, before);
    Writable(box.save / "dl");
    std::error_code ec;
    fs::remove_all(box.save / "dl", ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > kMaxStream) return 0;
    char header[STREAM_HEADER_MAX];
    size_t n = std::min(size, sizeof header - 1);
    memcpy(header, data, n);
    header[n] = 0;
    FileInfo cur;
    if (ParseStreamHeader(header, &cur) && cur.entryName) {
        size_t len = strlen(cur.entryName);
        if (len >= size_t(MAX_PATH_U) || cur.entryName < header || cur.entryName + len > header + n)
            __builtin_trap();
    }
    RunReader(data, size);
    return 0;
}
