// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the settings file as the program finds it on disk: the store reads
// the file and the settings load from it. Whatever was loaded must survive a
// save and a fresh load unchanged (in the store's memory: the file is read
// once per input, never written).
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "config/cfg.h"
#include "platform/report.h"
#include "platform/regstore.h"

#include "fuzzinput.h"

namespace {

using fuzzinput::Check;

std::string g_path;

void WriteFile(const uint8_t *data, size_t size)
{
    int fd = open(g_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Check(fd >= 0);
    Check(write(fd, data, size) == ssize_t(size));
    close(fd);
}

void CheckSame(const Cfg &a, const Cfg &b)
{
    Check(strcmp(a.NickNameStr, b.NickNameStr) == 0);
    Check(strcmp(a.GroupNameStr, b.GroupNameStr) == 0);
    Check(strcmp(a.lastSave, b.lastSave) == 0);
    Check(strcmp(a.lastOpen, b.lastOpen) == 0);
    Check(a.DialUpCheck == b.DialUpCheck && a.ListGet == b.ListGet);
    Check(a.ListGetMSec == b.ListGetMSec && a.AllowSendList == b.AllowSendList);
    Check(a.BroadcastList.size() == b.BroadcastList.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_path = fuzzinput::PrivateHome("settings-fuzz") + "/registry.ini";
    SetReportHandler([](const ReportCall &) { return IDOK; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    WriteFile(data, size);
    RegStoreSetPathForTest(g_path);  // forget what was read before
    Cfg loaded(0, 2425);
    loaded.Load();
    Check(loaded.Save(SAVE_ALL));
    Cfg again(0, 2425);
    again.Load();
    CheckSame(loaded, again);
    return 0;
}
