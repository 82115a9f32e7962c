// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/logmng.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "config/cfg.h"
#include "config/liststring.h"
#include "platform/utils.h"
#include "platform/codepage.h"
#include "platform/fsys.h"
#include "protocol/hostlist.h"
#include "protocol/packet.h"

namespace {

// Builds log records as text pieces and appends each through AppendText, which opens, writes and
// closes the file every time, so no descriptor is held between calls. A record is an opening rule,
// a from or to line, a time line with markers and attachment names, a closing rule, the message
// text and a blank line. For a sent message the caller keeps that order itself: WriteSendStart,
// WriteSendDest, WriteSendBody. WriteRecv writes the whole record and reuses WriteSendBody for its
// second half.
constexpr const char *OPEN_RULE = "=====================================\r\n";
constexpr const char *CLOSE_RULE = "\r\n-------------------------------------\r\n";
constexpr const char *RECORD_END = "\r\n\r\n";
// Attachment names are added only while the header is shorter than this.
constexpr size_t HEADER_NAMES_LIMIT = 1788;

// write may take only part of the bytes, so the loop goes on from where it stopped and repeats a
// call cut short by a signal. A return of 0 counts as failure, since retrying could loop forever.
bool WriteAll(int fd, const std::string &bytes)
{
    const char *p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= n;
    }
    return true;
}

void AppendMarkers(std::string &out, uint32_t command)
{
    if (command & OPT_BROADCAST) out += Ui("(广播)");
    if (command & OPT_AUTORET) out += Ui("(自动)");
    if (command & OPT_MULTICAST) out += Ui("(组播)");
    if (command & OPT_ENCRYPT) out += Ui("(RSA)");
    // The locked marker replaces the sealed one; OPT_LOCKED without OPT_SEALED shows nothing.
    if (command & OPT_SEALED) out += (command & OPT_LOCKED) ? Ui("(上锁)") : Ui("(封装)");
}

void AppendAttachments(std::string &out, const LogAttachNames &names)
{
    out += Ui("\r\n  (文件) ");
    bool first = true;
    for (const std::string &item : names) {
        // Tested before a name is added, so the last one may run past the limit: at 1787 bytes one
        // more goes in whole, at 1788 none does.
        if (out.size() >= HEADER_NAMES_LIMIT) break;
        char shown[MAX_PATH_U];
        PathDisplayName(item.c_str(), shown);
        if (!first) out += ", ";
        out += shown;
        first = false;
    }
}

}  // namespace

LogMng::LogMng(Cfg *cfg) : cfg(cfg) {}

void LogMng::SetFixedTime(const struct tm *t)
{
    fixedTime = t != nullptr;
    if (t) fixedTm = *t;
}

bool LogMng::AppendText(const char *text)
{
    if (!cfg->LogCheck || !*cfg->LogFile) return true;
    // The log holds message texts: only its owner reads it.
    std::string file = ToUtf8(cfg->LogFile);
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // A missing data folder is created and the open tried once more; a missing folder elsewhere is
    // a failure. The added slash keeps a sibling whose name merely begins like the data folder
    // from matching.
    if (fd < 0 && errno == ENOENT && file.rfind(AppDataDir() + "/", 0) == 0 && MakePrivateDirs(AppDataDir()))
        fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, ToUtf8(text));
    if (close(fd) != 0) ok = false;
    return ok;
}

bool LogMng::WriteSendStart() { return AppendText(OPEN_RULE); }

bool LogMng::WriteSendDest(const char *description)
{
    std::string line = std::string(Ui(" 发往: ")) + description + "\r\n";
    return AppendText(line.c_str());
}

std::string LogMng::MakeHeader(uint32_t command, const LogAttachNames *attachments)
{
    std::string header = Ui(" 时间: ");
    header += fixedTime ? TimeText(&fixedTm) : TimeText();
    header += " ";
    AppendMarkers(header, command);
    if ((command & OPT_FILEATTACH) && attachments) AppendAttachments(header, *attachments);
    header += CLOSE_RULE;
    return header;
}

bool LogMng::WriteSendBody(const char *text, uint32_t command, const LogAttachNames *attachments)
{
    bool ok = AppendText(MakeHeader(command, attachments).c_str());
    // The call stands before ok so that a failed piece does not keep the later ones from being
    // written.
    ok = AppendText(text) && ok;
    return AppendText(RECORD_END) && ok;
}

bool LogMng::WriteRecv(const Packet *packet, HostList *hostList, const LogAttachNames *attachments)
{
    if (packet->Command & OPT_NOLOG) return true;
    char desc[LISTSTRING_SIZE];
    MakeListStringFromIdent(cfg, &packet->hostSub, hostList, desc);
    std::string from = std::string(Ui(" 来自: ")) + desc + "\r\n";

    bool ok = AppendText(OPEN_RULE);
    ok = AppendText(from.c_str()) && ok;
    return WriteSendBody(packet->MsgBuf, packet->Command, attachments) && ok;
}

// A bare name lands in the data folder, never in whatever folder the program
// happened to start from.
bool LogMng::MakeLogPathAbsolute(char *path)
{
    char full[MAX_PATH_U];
    if (path[0] == '/') {
        if (!FullPathName(path, full, sizeof(full))) return false;
    } else {
        std::string joined = LogFolder() + "/" + path;
        if (!FullPathName(joined.c_str(), full, sizeof(full))) return false;
    }
    // path must have room for MAX_PATH_U bytes, as the result can be longer than the input.
    std::memcpy(path, full, std::strlen(full) + 1);
    return true;
}

std::string LogMng::LogFolder() { return ToLocal(AppDataDir()); }
