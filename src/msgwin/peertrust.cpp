// SPDX-License-Identifier: GPL-3.0-or-later
#include "msgwin/peertrust.h"

#include <cstdio>
#include <string>

#include "config/cfg.h"
#include "config/liststring.h"
#include "framework/twin.h"
#include "msgwin/msgwinutil.h"
#include "platform/codepage.h"
#include "platform/logcat.h"
#include "protocol/hostlist.h"

namespace {

// Two lines of eight groups: a whole fingerprint is too wide for a box.
std::string TwoLines(const char *text)
{
    std::string out(text);
    // Eight groups of four characters with seven separators fill offsets 0 to 38, so offset 39 is
    // the separator between the halves and gives way to the line break. A short text such as "?"
    // passes unchanged.
    if (out.size() > 40) out.replace(39, 1, "\r\n");
    return out;
}

}  // namespace

PeerTrust TrustOf(const Cfg *cfg, const HostIdent *who)
{
    const KnownKey *rec = cfg->knownKeys ? cfg->knownKeys->Find(who->UserName, who->HostName) : nullptr;
    if (!rec) return PeerTrust::Unknown;
    // Tested before verified, so that a key the user once compared still reports Changed after
    // another key has answered.
    if (rec->changed) return PeerTrust::Changed;
    return rec->verified ? PeerTrust::Verified : PeerTrust::Trusted;
}

bool ConfirmChangedKey(TWin *owner, const Cfg *cfg, const Host *host, const Fingerprint &newKey)
{
    const KnownKey *rec =
        cfg->knownKeys ? cfg->knownKeys->Find(host->hostSub.UserName, host->hostSub.HostName) : nullptr;
    // The "?" is what the box shows as the old fingerprint when there is no stored record.
    char oldText[FINGERPRINT_TEXT_SIZE] = "?", newText[FINGERPRINT_TEXT_SIZE];
    if (rec) FingerprintText(rec->key, oldText);
    FingerprintText(newKey, newText);
    char desc[LISTSTRING_SIZE];
    msgwin::ShownListString(cfg, host, desc);
    const std::string text = std::string(Ui("此用户的密钥已改变:\r\n")) + desc + "\r\n\r\n" +
        Ui("原来的指纹:\r\n") + TwoLines(oldText) + "\r\n" + Ui("现在的指纹:\r\n") + TwoLines(newText) +
        "\r\n\r\n" + Ui("可能有人在冒充此用户. 请通过电话或当面向对方核对指纹.\r\n") +
        Ui("仍然加密发送给此用户吗?\r\n(是: 发送并记下新密钥; 否: 不发给此用户)");
    // No is the default button, and any result other than IDYES counts as a refusal, so sending
    // needs a deliberate choice.
    return owner->MessageBox(text.c_str(), Ui("密钥已改变"), MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) ==
        IDYES;
}

void ReportKnownKeysLoad(TWin *owner, KnownKeys::LoadResult result, const std::string &aside)
{
    if (result == KnownKeys::LoadResult::Ok) return;
    std::string text;
    if (result == KnownKeys::LoadResult::Corrupt) {
        text = std::string(Ui("已知密钥文件已损坏, 其中的密钥都不再被信任.\r\n原文件已另存为:\r\n")) +
            ToLocal(aside) + "\r\n" + Ui("以后收到的密钥将重新作为首次见到的密钥记下, 请重新核对指纹.");
    } else {
        // Every result other than Ok and Corrupt ends here; aside is used for Corrupt alone.
        text = Ui("无法读取已知密钥文件, 其中的密钥都不被信任, 本次运行也不会覆盖它.");
    }
    // The box takes the text in the local code page, the log takes it as UTF-8.
    qCWarning(lcCrypto, "known-keys file not used: %s", ToUtf8(text).c_str());
    owner->MessageBox(text.c_str(), Ui("已知密钥"), MB_OK | MB_ICONWARNING);
}
