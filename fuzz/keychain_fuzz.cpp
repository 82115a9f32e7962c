// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the stored key chain at start-up: the two key container files, the
// data-protection key file, and the settings' PrivBlob, PrivEncryptSeed and
// PrivEncryptType, all as a damaged or hostile disk might hold them. The
// sanitizers watch the reading; the start-up's own self-tests refuse a pair
// that does not match.
// Input: type byte, then parts: 1024-bit container, 512-bit container,
// protect.key, PrivBlob, seed, the password typed at the prompt.
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "crypto/keymng.h"
#include "config/cfg.h"
#include "platform/capi.h"
#include "platform/report.h"

#include "fuzzinput.h"

namespace {

using fuzzinput::Check;

std::string g_keys;
const char kUser[] = "fuzz";

void WriteOrRemove(const std::string &path, const std::string &bytes, bool present)
{
    unlink(path.c_str());
    if (!present) return;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Check(fd >= 0);
    Check(write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()));
    close(fd);
}

std::string ContainerFile(int bits)
{
    char name[MAX_PATH_U];
    MakeKeyContainerName(name, sizeof name, bits, kUser);
    return g_keys + "/" + name + ".container";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    std::string home = fuzzinput::PrivateHome("keychain-fuzz");
    g_keys = home + "/Varnelo/keys";
    mkdir((home + "/Varnelo").c_str(), 0700);
    mkdir(g_keys.c_str(), 0700);
    // A missing or refused pair is made anew: always the same one, cheaply.
    CapiReuseRsaPairsForTest(true);
    // The offer to make new keys is refused: only what is stored counts.
    SetReportHandler([](const ReportCall &) { return IDCANCEL; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzinput::Reader in(data, size);
    uint8_t type = in.Byte(), present = in.Byte();
    std::string c1024 = in.Part(), c512 = in.Part(), protect = in.Part();
    std::string blob = in.Part(), seed = in.Part(), password = in.Part();
    WriteOrRemove(ContainerFile(1024), c1024, present & 1);
    WriteOrRemove(ContainerFile(512), c512, present & 2);
    WriteOrRemove(g_keys + "/protect.key", protect, present & 4);

    Cfg cfg(0, 2425);
    cfg.PrivEncryptType = type & 3;
    cfg.SetPrivBlob(reinterpret_cast<const unsigned char *>(blob.data()), int(blob.size()));
    cfg.SetPrivEncryptSeed(reinterpret_cast<const unsigned char *>(seed.data()), int(seed.size()));
    int prompts = 0;
    KeyMngHooks hooks;
    hooks.askPassword = [&](void *, char *out) {
        if (prompts++ > 0 || password.empty()) return false;  // one try, then cancel
        CopyBounded(out, password.c_str(), MAX_NAMEBUF);
        return true;
    };
    hooks.sleep = [](int) {};
    hooks.beforeExit = [] {};
    hooks.exitProcess = [](int) {};
    KeyMng(&cfg, kUser, nullptr, hooks).InitCrypt();
    KeyMng::DestroyCryptKeys(&cfg);
    return 0;
}
