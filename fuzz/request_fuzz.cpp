// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the file server's request line: AcceptRequest on a share of one
// file and one folder offered to one receiver, against a plain reading of the
// request rules. A request is at most 259 bytes, as the server reads it.
#include "transfer/share.h"

#include "config/cfg.h"
#include "platform/utils.h"
#include "protocol/packet.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

namespace {

void Check(bool ok)
{
    if (!ok) abort();
}

constexpr int32_t kShareNo = 0x1a2b;
constexpr int32_t kPort = 0x7909;

struct World {
    Cfg cfg{0, 2425};
    ShareMng shares{&cfg};
    ShareInfo *share = nullptr;
    World()
    {
        share = shares.NewShare(kShareNo);
        for (int kind : {KIND_FILE, KIND_DIR}) {
            auto f = std::make_shared<FileInfo>();
            f->path = kind == KIND_FILE ? "/srv/a.txt" : "/srv/pics";
            f->attrs = uint32_t(kind);
            f->size = kind == KIND_FILE ? 100 : 0;
            share->files.Append(f);
        }
        Host bob;
        CopyBounded(bob.hostSub.UserName, "Bob", MAX_NAMEBUF);
        CopyBounded(bob.hostSub.HostName, "PC9", MAX_NAMEBUF);
        bob.hostSub.IPAddr = htonl(INADDR_LOOPBACK);
        bob.hostSub.PortNo = kPort;
        Host *to[] = {&bob};
        shares.BindReceivers(share, to, 1);
        char desc[DESCRIPTOR_CAPACITY];
        ShareMng::BuildDescriptor(share, desc, sizeof desc);  // fileId 0 and 1
    }
};

// Fields at ':' with empty ones skipped, as NextToken gives them.
std::vector<std::string> Fields(const char *text)
{
    std::vector<std::string> out;
    std::string cur;
    for (const char *p = text; *p; p++) {
        if (*p != ':') {
            cur += *p;
        } else if (!cur.empty()) {
            out.push_back(cur);
            cur.clear();
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

uint32_t Low32(const std::string &s, int base) { return uint32_t(strtoull(s.c_str(), nullptr, base)); }

// Whether the request must be accepted, and with which file and offset.
bool Reference(const char *text, int *fileIndex, int64_t *offset, uint32_t *command)
{
    std::vector<std::string> f = Fields(text);
    if (f.size() < 7 || int32_t(Low32(f[0], 10)) != PROTOCOL_VERSION) return false;
    *command = GET_MODE(Low32(f[4], 10));
    *offset = 0;
    if (*command == CMD_GET_FILE_DATA) {
        if (f.size() < 8) return false;
        // Hex digits alone, and no offset that reads negative.
        *offset = HexToInt64(f[7].c_str());
        if (!IsHexSize(f[7].c_str()) || *offset < 0) return false;
    } else if (*command != CMD_GET_DIR_FILES) {
        return false;
    }
    // Names are kept to 49 bytes before they are compared.
    std::string user = f[2].substr(0, MAX_NAMEBUF - 1), host = f[3].substr(0, MAX_NAMEBUF - 1);
    if (strcasecmp(user.c_str(), "Bob") != 0 || strcasecmp(host.c_str(), "PC9") != 0) return false;
    if (int32_t(Low32(f[5], 16)) != kShareNo) return false;
    int32_t id = int32_t(Low32(f[6], 16));
    if (id != 0 && id != 1) return false;
    if (*command == CMD_GET_FILE_DATA && id == 1) return false;  // a folder as file data
    *fileIndex = id;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static World *world = new World;
    ShareInfo *share = world->share;

    char request[260];
    size_t n = size < 259 ? size : 259;
    memcpy(request, data, n);
    request[n] = 0;
    int fileIndex = -1;
    int64_t offset = 0;
    uint32_t command = 0;
    bool expected = Reference(request, &fileIndex, &offset, &command);

    // Once from the receiver's address and port, once from a stranger's.
    AcceptedRequest out;
    bool accepted = world->shares.AcceptRequest(request, htonl(INADDR_LOOPBACK), kPort, &out);
    Check(accepted == expected);
    if (accepted) {
        Check(out.file.get() == share->files.At(fileIndex));
        Check(out.offset == offset && out.command == command && out.packetNo == kShareNo);
        Check(share->Cell(0, fileIndex) == CELL_BUSY);
        // While it runs, the same request is refused.
        memcpy(request, data, n);
        request[n] = 0;
        AcceptedRequest again;
        Check(!world->shares.AcceptRequest(request, htonl(INADDR_LOOPBACK), kPort, &again));
        share->SetCell(0, fileIndex, CELL_IDLE);
    }
    memcpy(request, data, n);
    request[n] = 0;
    Check(!world->shares.AcceptRequest(request, htonl(INADDR_LOOPBACK) + 1, kPort, &out));
    for (int f = 0; f < share->FileCnt(); f++) Check(share->Cell(0, f) == CELL_IDLE);
    return 0;
}
