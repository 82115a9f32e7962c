// SPDX-License-Identifier: GPL-3.0-or-later
// Trust on first use between real copies on the LAN. The receiver's
// `tavok --fingerprint` is compared with the key it sends on the wire; the
// sender writes to it encrypted once; then the receiver leaves and a third
// copy comes up under the same user and host names with a key of its own. The
// sender must ask before anything goes out encrypted to it, and after No
// nothing at all may leave for that copy.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <filesystem>
#include <regex>

#include "config/cfg.h"
#include "lan/guidriver.h"
#include "lan/tavokpeer.h"
#include "platform/codepage.h"
#include "platform/regstore.h"
#include "support/testhome.h"

using namespace std::chrono_literals;

namespace {

void WriteSettings(const lan::Host &host, const std::string &nickName, const std::string &logFile)
{
    std::filesystem::create_directories(host.ConfigDir() + "/Varnelo");
    RegStoreSetPathForTest(host.SettingsPath());
    {
        Cfg cfg(0, 2425);
        cfg.Load();
        CopyBounded(cfg.NickNameStr, ToLocal(nickName).c_str(), MAX_NAMEBUF);
        cfg.LogCheck = logFile.empty() ? 0 : 1;
        CopyBounded(cfg.LogFile, ToLocal(logFile).c_str(), MAX_PATH_U);
        cfg.HotKeyCheck = 1;  // Ctrl+Alt+S opens a send window
        EXPECT_TRUE(cfg.Save(SAVE_ALL));
    }
    RegStoreSetPathForTest("");
}

// SHA-256 of the modulus of a key answer ("capa:exponent-<hex, most
// significant first>"), as 16 groups of four digits: worked out here from the
// wire bytes alone.
std::string AnswerFingerprint(const std::string &body)
{
    const size_t dash = body.find('-');
    if (dash == std::string::npos) return "";
    std::string hex = body.substr(dash + 1);
    if (hex.size() % 2) hex.insert(0, "0");
    std::vector<unsigned char> modulus;
    for (size_t i = 0; i < hex.size(); i += 2)
        modulus.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    while (!modulus.empty() && modulus.front() == 0) modulus.erase(modulus.begin());
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(modulus.data(), modulus.size(), digest);
    std::string out;
    char two[3];
    for (int i = 0; i < SHA256_DIGEST_LENGTH; i++) {
        if (i && i % 2 == 0) out += ' ';
        snprintf(two, sizeof two, "%02x", digest[i]);
        out += two;
    }
    return out;
}

std::optional<tavokpeer::Got> WaitSent(gui::WireTap &tap, uint32_t mode, const std::string &dst,
                                       lan::Ms timeout)
{
    auto w = tap.WaitFor(
        [&](const gui::Wire &w) {
            auto g = tavokpeer::Parse(w.AsDatagram());
            return g && g->Mode() == mode && w.dst == dst && w.dstPort == 2425;
        },
        timeout);
    return w ? tavokpeer::Parse(w->AsDatagram()) : std::nullopt;
}

// Every message datagram the tap saw go to dst.
std::vector<tavokpeer::Got> MessagesTo(const gui::WireTap &tap, const std::string &dst)
{
    std::vector<tavokpeer::Got> out;
    for (const gui::Wire &w : tap.Seen()) {
        auto g = tavokpeer::Parse(w.AsDatagram());
        if (g && g->Mode() == CMD_SEND_MSG && w.dst == dst) out.push_back(*g);
    }
    return out;
}

size_t Count(const std::string &text, const std::string &needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) n++;
    return n;
}

// Opens a send window with the hot key, picks the first row, types text and
// sends; the send window's id.
std::optional<std::string> SendToFirstRow(gui::Display &d, const std::string &text)
{
    if (!d.Keys({"ctrl+alt+s"})) return std::nullopt;
    auto win = d.WaitWindow("^Bremo$", 10000ms);
    if (!win) return std::nullopt;
    std::this_thread::sleep_for(300ms);  // the window fills its list
    if (!d.Focus(*win) || !d.Keys({"Home", "space", "Tab", "Tab"}) || !d.Type(text)) return std::nullopt;
    if (!d.Keys({"alt+s"})) return std::nullopt;
    return win;
}

TEST(LanTrust, ChangedKeyIsAskedAboutAndRefusedKeyGetsNothing)
{
    GUI_LAN_REQUIRE();
    std::string why;
    if (!tavokpeer::TavokBuilt(&why)) GTEST_SKIP() << why;

    lan::Lan net(3);
    ASSERT_TRUE(net.ok()) << net.error();
    const int sender = 0, receiver = 1, impostor = 2;
    const std::string sendLog = net.host(sender).home + "/sent.log";
    WriteSettings(net.host(sender), "zz sender", sendLog);
    WriteSettings(net.host(receiver), "aa receiver", "");
    WriteSettings(net.host(impostor), "aa receiver", "");

    // The fingerprint before the first start makes the key pair, which the
    // program then uses.
    lan::HostProcess *print = net.Start(receiver, TAVOK_BIN, {"--fingerprint"});
    ASSERT_TRUE(print) << net.error();
    ASSERT_TRUE(print->Wait(60000ms));
    EXPECT_EQ(print->ExitCode(), 0) << print->Stderr();
    const std::string printed = print->Stdout();
    ASSERT_TRUE(std::regex_match(printed, std::regex("([0-9a-f]{4} ){15}[0-9a-f]{4}\n"))) << printed;

    gui::Display a(net, sender), b(net, receiver), c(net, impostor);
    ASSERT_TRUE(a.ok() && b.ok() && c.ok()) << a.error() << b.error() << c.error();
    gui::WireTap fromSender(net.ns(sender)), fromReceiver(net.ns(receiver)), fromImpostor(net.ns(impostor));
    ASSERT_TRUE(fromSender.ok() && fromReceiver.ok() && fromImpostor.ok());
    lan::HostProcess *sendProc = a.Start(TAVOK_BIN);
    lan::HostProcess *recvProc = b.Start(TAVOK_BIN);
    ASSERT_TRUE(sendProc && recvProc) << net.error();
    lan::HostProcess *fakeProc = nullptr;
    auto stderrs = [&] {
        return "\nsender: " + sendProc->Stderr() + "\nreceiver: " + recvProc->Stderr() +
            "\nimpostor: " + (fakeProc ? fakeProc->Stderr() : "");
    };
    ASSERT_TRUE(a.WaitWindow("^Bremo \\(2\\)$", 20000ms)) << "the sender never listed both" << stderrs();

    // First contact: the key is asked for, answered, stored, and the
    // message goes out encrypted.
    auto first = SendToFirstRow(a, "first contact");
    ASSERT_TRUE(first) << a.Listing() << stderrs();
    auto answer = WaitSent(fromReceiver, CMD_ANSWER_PUBKEY, net.addr(sender), 10000ms);
    ASSERT_TRUE(answer) << "no key answer; the receiver's link:\n" << fromReceiver.Summary() << stderrs();
    EXPECT_EQ(AnswerFingerprint(answer->body) + "\n", printed)
        << "tavok --fingerprint is not the key it sends";
    auto sealed = WaitSent(fromSender, CMD_SEND_MSG, net.addr(receiver), 10000ms);
    ASSERT_TRUE(sealed) << fromSender.Summary() << stderrs();
    EXPECT_TRUE(sealed->command & OPT_ENCRYPT) << std::hex << sealed->command;
    EXPECT_TRUE(a.WaitGone(*first, 10000ms)) << "the first message was not acknowledged" << stderrs();

    // The receiver leaves; another copy answers for the same names.
    recvProc->Stop();
    ASSERT_TRUE(a.WaitWindow("^Bremo \\(1\\)$", 10000ms))
        << "the sender kept the receiver listed" << stderrs();
    lan::ProcOptions same;
    same.hostname = net.host(receiver).hostname;
    fakeProc = c.Start(TAVOK_BIN, {}, same);
    ASSERT_TRUE(fakeProc) << net.error();
    ASSERT_TRUE(a.WaitWindow("^Bremo \\(2\\)$", 20000ms))
        << "the sender never listed the third copy" << stderrs();

    auto second = SendToFirstRow(a, "second message");
    ASSERT_TRUE(second) << a.Listing() << stderrs();
    auto newKey = WaitSent(fromImpostor, CMD_ANSWER_PUBKEY, net.addr(sender), 10000ms);
    ASSERT_TRUE(newKey) << "the third copy gave no key" << fromImpostor.Summary() << stderrs();
    EXPECT_NE(AnswerFingerprint(newKey->body), AnswerFingerprint(answer->body));
    auto box = a.WaitWindow("^密钥已改变$", 10000ms);
    ASSERT_TRUE(box) << "no question about the changed key; windows:\n" << a.Listing() << stderrs();
    EXPECT_TRUE(MessagesTo(fromSender, net.addr(impostor)).empty()) << "sent before the answer";
    a.Shot("trust_changed_key_box");

    // No (the default button): the window ends without sending to it.
    ASSERT_TRUE(a.Focus(*box));
    ASSERT_TRUE(a.Keys({"Return"}));
    EXPECT_TRUE(a.WaitGone(*second, 15000ms))
        << "the send window stayed after No" << a.Listing() << stderrs();
    EXPECT_TRUE(MessagesTo(fromSender, net.addr(impostor)).empty()) << "a message left for the new key:\n"
                                                                    << fromSender.Summary();
    EXPECT_TRUE(a.Windows("^密钥已改变$").empty());

    // One line in the log and one warning for the change.
    EXPECT_EQ(Count(ReadFile(sendLog), " 密钥已改变: "), 1u) << ReadFile(sendLog);
    EXPECT_EQ(Count(sendProc->Stderr(), "changed; new fingerprint"), 1u) << stderrs();

    // A new send window shows the peer's row with the warning mark.
    ASSERT_TRUE(a.Keys({"ctrl+alt+s"}));
    EXPECT_TRUE(a.WaitWindow("^Bremo$", 10000ms));
    std::this_thread::sleep_for(300ms);  // the window fills its list
    a.Shot("trust_changed_key_row");
}

}  // namespace
