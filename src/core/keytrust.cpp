// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/keytrust.h"

#include <ctime>
#include <string>

#include "config/cfg.h"
#include "config/logmng.h"
#include "platform/codepage.h"
#include "platform/logcat.h"
#include "protocol/packet.h"

namespace {

// Takes the fingerprint of an arriving key to the store in cfg, which gives the verdict, and
// reports a change; accepting writes the new fingerprint to that same store. Both hand the store
// wall-clock seconds.
int64_t Now() { return int64_t(time(nullptr)); }

void NoteChange(const HostIdent *who, const Fingerprint &fp, LogMng *logMng)
{
    char text[FINGERPRINT_TEXT_SIZE];
    FingerprintText(fp, text);
    const std::string user = ToUtf8(who->UserName), host = ToUtf8(who->HostName);
    qCWarning(lcCrypto, "the key of %s@%s changed; new fingerprint %s", user.c_str(), host.c_str(), text);
    // The journal line is already out, so without a log manager only the log entry is lost.
    if (!logMng) return;
    const std::string line =
        std::string(Ui(" 密钥已改变: ")) + who->UserName + "@" + who->HostName + " " + text + "\r\n";
    logMng->AppendText(line.c_str());
}

}  // namespace

KeyVerdict CheckArrivedKey(Cfg *cfg, LogMng *logMng, const HostIdent *who, const unsigned char *key, int len)
{
    if (!cfg->knownKeys) return KeyVerdict::FirstUse;
    const Fingerprint fp = ModulusFingerprint(key, len);
    bool fresh = false;
    const KeyVerdict verdict = cfg->knownKeys->Check(who->UserName, who->HostName, fp, Now(), &fresh);
    // Kept apart from the verdict: only the store's flag leads to a report, whatever verdict goes
    // back to the caller.
    if (fresh) NoteChange(who, fp, logMng);
    return verdict;
}

void AcceptChangedKey(Cfg *cfg, const HostIdent *who, const Fingerprint &newKey)
{
    if (cfg->knownKeys) cfg->knownKeys->Accept(who->UserName, who->HostName, newKey, Now());
}
