// SPDX-License-Identifier: GPL-3.0-or-later
// The message log: a readable record of every message sent and received,
// appended piece by piece (open, append, close) so the file stays readable,
// movable and deletable by other programs while we run. Texts come in as
// code-page bytes; the file is written in UTF-8.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

class Cfg;
class HostList;
struct Packet;

// An attachment set as the log needs it: for each offered file or folder, in
// order, its full path when it has one, else its name (code-page bytes).
using LogAttachNames = std::vector<std::string>;

class LogMng {
public:
    explicit LogMng(Cfg *cfg);

    // Every write returns true when all its pieces were written or logging
    // is off, false when the file could not be opened or written.
    bool WriteSendStart();
    bool WriteSendDest(const char *description);
    bool WriteSendBody(const char *text, uint32_t command, const LogAttachNames *attachments);
    // Nothing at all for a packet with OPT_NOLOG.
    bool WriteRecv(const Packet *packet, HostList *hostList, const LogAttachNames *attachments);
    bool AppendText(const char *text);

    // Makes a relative log path absolute against LogFolder(), in place, and
    // collapses "." and ".."; leaves it unchanged when that cannot be done
    // within 259 bytes.
    static bool MakeLogPathAbsolute(char *path);
    // Where a relative log path lives: the data folder (code page).
    static std::string LogFolder();

    // Uses t instead of the clock for the time line (null: the clock again).
    void SetFixedTime(const struct tm *t);

private:
    Cfg *cfg;
    bool fixedTime = false;
    struct tm fixedTm {};

    std::string MakeHeader(uint32_t command, const LogAttachNames *attachments);
};
