// SPDX-License-Identifier: GPL-3.0-or-later
// Key management: start-up with fresh and stored keys, the three stored forms
// of the private key, the password prompt, the retries and the renewal
// question, and the public-key exchange.
#include <gtest/gtest.h>

#include <filesystem>

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "crypto/keymng.h"
#include "support/peer.h"
#include "config/cfg.h"
#include "platform/capi.h"
#include "platform/codepage.h"
#include "platform/report.h"
#include "support/vectors.h"
#include "protocol/msgmng.h"

namespace {

// XDG_DATA_HOME must be set before the tests run, and so must XDG_CONFIG_HOME for SettingsText():
// a null result from getenv() cannot become a std::string.
std::string DataHome() { return getenv("XDG_DATA_HOME"); }
std::string KeyFolder() { return DataHome() + "/Varnelo/keys"; }

// The copy outlives Restart(), which throws away the Cfg holding the key. An unset key gives an
// empty vector, so Key() is not read for it.
std::vector<unsigned char> Bytes(const PubKey &k)
{
    return k.IsSet() ? std::vector<unsigned char>(k.Key(), k.Key() + k.KeyLen())
                     : std::vector<unsigned char>{};
}

// Keys lie in memory with the least significant byte first, while the exchange writes the number
// with its highest digit first; the true asks ToHex for that reversed order.
std::string LowHexReversed(const std::vector<unsigned char> &b) { return ToHex(b.data(), b.size(), true); }

// The registry file's way of writing a byte block: "0a,ff,...".
std::string CommaHex(const unsigned char *p, int n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < n; i++) {
        if (i) s += ',';
        // High half first: 0xa4 gives index 10, 'a', then index 4, '4'.
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// Reads the file as raw text rather than through Cfg, so a test can search it for bytes that must
// not be there. A file that cannot be opened gives an empty string, in which a search for absent
// bytes proves nothing; callers first look for something that must be present.
std::string SettingsText()
{
    std::ifstream in(std::string(getenv("XDG_CONFIG_HOME")) + "/Varnelo/registry.ini");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Fixture that plays one user on one machine. The keys live in cfg, their containers on disk under
// a name built from user, and the hooks and report handler turn prompts, pauses, exits and message
// boxes into recorded values.
class KeyMngTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The counter separates tests within one process and the process id separates parallel
        // runs, so no test meets another's containers. The port follows it: the first test gets
        // 31001.
        static int serial = 0;
        serial++;
        user = "keys" + std::to_string(getpid()) + "u" + std::to_string(serial);
        port = 31000 + serial;
        // Boxes are answered with cancel unless a test sets onBox, so the renewal question is
        // declined by default. The handler captures this and has to be removed in TearDown().
        SetReportHandler([this](const ReportCall &c) {
            boxes.push_back(c);
            return onBox ? onBox(c) : IDCANCEL;
        });
        // Comes after port is set, since NewCfg() passes it on.
        cfg = NewCfg();
    }
    void TearDown() override
    {
        SetReportHandler({});
        // cfg is still null when a derived SetUp() skipped before calling this class's SetUp();
        // GoogleTest runs TearDown() even then.
        if (!cfg) return;
        // The key handles are given up before the containers they came from are deleted.
        KeyMng::DestroyCryptKeys(cfg.get());
        for (int bits : {512, 1024}) DeleteContainer(bits);
    }

    // Loads a separate Cfg from the saved settings with the same port. Tests use it to see what
    // was really stored, as opposed to what cfg holds in memory.
    std::unique_ptr<Cfg> NewCfg()
    {
        auto c = std::make_unique<Cfg>(0, port);
        c->Load();
        return c;
    }
    KeyMngHooks Hooks()
    {
        KeyMngHooks h;
        // Answers come from the front of passwords, one per prompt. A nullopt entry and an
        // exhausted list both mean cancel, while an empty string is a real, empty answer.
        // Cancelled prompts are counted too.
        h.askPassword = [this](void *, char *out) {
            prompts++;
            if (passwords.empty()) return false;
            std::optional<std::string> next = passwords.front();
            passwords.erase(passwords.begin());
            if (!next) return false;
            CopyBounded(out, next->c_str(), MAX_NAMEBUF);
            return true;
        };
        // Only records the pause, so tests of the retries do not wait for them.
        h.sleep = [this](int ms) { sleptMs.push_back(ms); };
        h.beforeExit = [this] { beforeExit++; };
        // Returns to the caller, unlike a real exit. InitCrypt() therefore runs on after a
        // cancelled password, and its result then means nothing.
        h.exitProcess = [this](int code) { exitCode = code; };
        return h;
    }
    // The KeyMng is a temporary; the keys outlast it because they are kept in cfg.
    bool Init() { return KeyMng(cfg.get(), user.c_str(), nullptr, Hooks()).InitCrypt(); }
    // The program ends and starts again with the settings it saved.
    void Restart()
    {
        // The handles sit in the old Cfg, so they are destroyed before it is replaced. Containers
        // on disk stay; a test that wants the stored blob alone to supply the key must also call
        // DeleteContainer().
        KeyMng::DestroyCryptKeys(cfg.get());
        cfg = NewCfg();
    }
    std::string ContainerName(int bits)
    {
        char name[MAX_PATH_U];
        MakeKeyContainerName(name, sizeof name, bits, user.c_str());
        return name;
    }
    std::string ContainerPath(int bits) { return KeyFolder() + "/" + ContainerName(bits) + ".container"; }
    // Failure is ignored, because a test may never have made this container. With
    // CRYPT_DELETEKEYSET the call yields no usable handle, so nothing is released afterwards.
    void DeleteContainer(int bits)
    {
        HCRYPTPROV p = 0;
        CryptAcquireContext(&p, ContainerName(bits).c_str(), bits == 1024 ? MS_ENHANCED_PROV : MS_DEF_PROV,
                            PROV_RSA_FULL, CRYPT_DELETEKEYSET);
        // Clears what BlockContainer() left; rmdir() does nothing to a regular file.
        rmdir(ContainerPath(bits).c_str());
    }
    // A container that can be neither opened nor made.
    void BlockContainer(int bits)
    {
        std::filesystem::create_directories(KeyFolder());
        chmod(KeyFolder().c_str(), 0700);
        // A directory takes the place of the container's file. mkdir() fails if the name exists,
        // so this has to run before the first Init(). The ASSERT leaves only this helper, not the
        // test that calls it.
        ASSERT_EQ(mkdir(ContainerPath(bits).c_str(), 0700), 0) << ContainerPath(bits);
    }
    std::vector<std::string> BoxTexts() const
    {
        std::vector<std::string> t;
        for (const ReportCall &b : boxes) t.push_back(b.text);
        return t;
    }

    std::string user;
    int port = 0;
    std::unique_ptr<Cfg> cfg;
    std::vector<ReportCall> boxes;
    std::function<int(const ReportCall &)> onBox;
    // One entry per expected prompt, in order; nullopt stands for cancel.
    std::vector<std::optional<std::string>> passwords;
    int prompts = 0;
    std::vector<int> sleptMs;
    int beforeExit = 0;
    // Stays 0 unless the exit hook runs, so a 0 is read as "the program went on" next to the -1 of
    // a cancelled prompt.
    int exitCode = 0;
};

// Compared byte for byte, and the retry test also uses it to tell the question from error boxes,
// so it has to change together with the message in the program.
const char kRenew[] = "RSA 失效! 是否建立新的 RSA 键?";

TEST_F(KeyMngTest, FirstStartMakesBothPairsAndStoresTheLargeKeyProtected)
{
    ASSERT_TRUE(Init());
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(sleptMs.empty());
    EXPECT_EQ(cfg->pubKey1024.KeyLen(), 128);
    EXPECT_EQ(cfg->pubKey1024.Exponent(), 65537);
    EXPECT_EQ(cfg->pubKey1024.Capa(), 0x20002);
    EXPECT_EQ(cfg->pubKey512.KeyLen(), 64);
    EXPECT_EQ(cfg->pubKey512.Capa(), 0x1001);
    // The two pairs' words combined: 0x20002 | 0x1001 = 0x21003.
    EXPECT_EQ(OwnCapability(cfg.get()), 0x21003u);
    EXPECT_NE(cfg->privKey1024, nullptr);
    EXPECT_NE(cfg->privKey512, nullptr);

    // Stored: type 2 (data protection), a sealed seed, a Blowfish-sized blob.
    auto saved = NewCfg();
    EXPECT_EQ(saved->PrivEncryptType, PRIV_BY_PROTECT);
    ASSERT_NE(saved->PrivBlob, nullptr);
    ASSERT_NE(saved->PrivEncryptSeed, nullptr);
    // Blowfish works on 8-byte blocks, so a padded result is a multiple of 8.
    EXPECT_EQ(saved->PrivBlobLen % 8, 0);

    // The private key never reaches the settings in the clear.
    unsigned char plain[1024];
    uint32_t len = sizeof plain;
    ASSERT_TRUE(CryptExportKey(static_cast<HCRYPTKEY>(cfg->privKey1024), 0, PRIVATEKEYBLOB, 0, plain, &len));
    const std::string text = SettingsText();
    // Guards the loop below: finding 16 bytes of the sealed blob shows that the file was read and
    // that CommaHex() matches its format. Without this, the searches for clear bytes would succeed
    // on an empty string.
    EXPECT_NE(text.find(CommaHex(saved->PrivBlob + 40, 16)), std::string::npos)
        << "the stored blob is not where the settings keep it";
    // Offsets into the exported 1024-bit blob: 20 starts the modulus after the header, 148 = 20 +
    // 128 starts the first prime, 300 falls in the first CRT exponent (276 to 339) and 500 in the
    // private exponent, which starts at 468.
    for (int at : {20, 148, 300, 500})
        EXPECT_EQ(text.find(CommaHex(plain + at, 16)), std::string::npos) << "clear bytes at " << at;

    // Key folder and files are the user's alone.
    struct stat st {};
    ASSERT_EQ(stat(KeyFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (const std::string &f : {ContainerPath(512), ContainerPath(1024), KeyFolder() + "/protect.key"}) {
        ASSERT_EQ(stat(f.c_str(), &st), 0) << f;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
    }
}

TEST_F(KeyMngTest, ProtectedKeySurvivesRestartWithoutItsContainer)
{
    ASSERT_TRUE(Init());
    const auto first = Bytes(cfg->pubKey1024);
    const auto firstSmall = Bytes(cfg->pubKey512);
    Restart();
    // With the container gone, the blob in the settings is the only source left for the same key.
    DeleteContainer(1024);
    ASSERT_TRUE(Init());
    EXPECT_EQ(Bytes(cfg->pubKey1024), first);
    EXPECT_EQ(Bytes(cfg->pubKey512), firstSmall);  // still in its container
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(prompts, 0);

    // A seed the data protection cannot open: the blob is dropped, the
    // container's pair is used and stored anew, and that copy works.
    Restart();
    // Damages only the loaded copy, after Load() and before Init() uses it; the file is not
    // touched here.
    cfg->PrivEncryptSeed[5] ^= 0xff;
    ASSERT_TRUE(Init());
    // The container was deleted further up, so this holds only if the Init() that read the blob
    // also put the pair back into a container.
    EXPECT_EQ(Bytes(cfg->pubKey1024), first);
    Restart();
    DeleteContainer(1024);
    ASSERT_TRUE(Init());
    EXPECT_EQ(Bytes(cfg->pubKey1024), first);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(KeyMngTest, PlainBlobWrittenByHandIsReadAndThenKeptProtected)
{
    const auto blob = FromHex(Vector("rsa1024.privblob"));
    const auto pub = FromHex(Vector("rsa1024.pubblob"));
    ASSERT_EQ(pub.size(), 148u) << "reference vectors missing";
    cfg->PrivEncryptType = PRIV_PLAIN;
    cfg->SetPrivBlob(blob.data(), int(blob.size()));
    // Saving and loading again sends the blob through the settings file, so reading it from there
    // is tested as well.
    cfg->Save(SAVE_CRYPT);
    cfg = NewCfg();
    ASSERT_EQ(cfg->PrivEncryptType, PRIV_PLAIN);

    ASSERT_TRUE(Init());
    // The first 20 bytes of the public blob are header; the other 128 of its 148 are the modulus,
    // in the byte order PubKey uses.
    EXPECT_EQ(Bytes(cfg->pubKey1024), std::vector<unsigned char>(pub.begin() + 20, pub.end()));
    auto saved = NewCfg();
    EXPECT_EQ(saved->PrivEncryptType, PRIV_BY_PROTECT);
    ASSERT_NE(saved->PrivBlob, nullptr);
    EXPECT_NE(std::vector<unsigned char>(saved->PrivBlob, saved->PrivBlob + saved->PrivBlobLen), blob);

    // A second start without the container shows that the protected copy written by the first one
    // opens to the same key.
    Restart();
    DeleteContainer(1024);
    ASSERT_TRUE(Init());
    EXPECT_EQ(Bytes(cfg->pubKey1024), std::vector<unsigned char>(pub.begin() + 20, pub.end()));
}

TEST_F(KeyMngTest, PasswordFormAsksAgainUntilRightAndCancelEndsTheProgram)
{
    // Set before any key exists, so the new pair is stored under the password. That single store
    // accounts for the one prompt.
    cfg->PrivEncryptType = PRIV_BY_PASSWORD;
    passwords = {std::string("s3cret")};
    ASSERT_TRUE(Init());
    EXPECT_EQ(prompts, 1);
    const auto first = Bytes(cfg->pubKey1024);
    ASSERT_EQ(NewCfg()->PrivEncryptSeedLen, 24);

    Restart();
    DeleteContainer(1024);
    prompts = 0;
    // The empty string counts as a wrong password and leads to another prompt, not to a cancel,
    // hence three prompts.
    passwords = {std::string("wrong"), std::string(""), std::string("s3cret")};
    ASSERT_TRUE(Init());
    EXPECT_EQ(prompts, 3);
    EXPECT_EQ(Bytes(cfg->pubKey1024), first);
    EXPECT_EQ(exitCode, 0);

    Restart();
    prompts = 0;
    passwords = {std::string("wrong"), std::nullopt};
    // The result is not checked, because the recorded exit returns here where the real one would
    // end the program.
    Init();
    EXPECT_EQ(prompts, 2);
    EXPECT_EQ(beforeExit, 1);
    EXPECT_EQ(exitCode, -1);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(KeyMngTest, CancelWhileStoringWithPasswordStoresNothing)
{
    cfg->PrivEncryptType = PRIV_BY_PASSWORD;
    passwords = {std::nullopt};
    ASSERT_TRUE(Init());  // the pair works; only its stored copy is missing
    EXPECT_EQ(cfg->PrivBlob, nullptr);
    EXPECT_EQ(NewCfg()->PrivBlob, nullptr);
    // Cancelling while storing does not end the program, unlike cancelling while the stored key is
    // being opened.
    EXPECT_EQ(exitCode, 0);
}

TEST_F(KeyMngTest, NoContainerAtAllAsksToMakeNewKeys)
{
    BlockContainer(512);
    BlockContainer(1024);
    EXPECT_FALSE(Init());
    EXPECT_TRUE(sleptMs.empty());  // nothing was acquired, so no attempt failed
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, kRenew);
    EXPECT_EQ(boxes[0].caption, "提示");
    // The mask strips icon and default-button bits, leaving the set of buttons.
    EXPECT_EQ(boxes[0].type & MB_TYPEMASK, unsigned(MB_OKCANCEL));

    // Agreeing reports what fails: only the small pair names its container.
    boxes.clear();
    // The cause is still in place when the user agrees, so renewal fails as well.
    onBox = [](const ReportCall &) { return IDOK; };
    EXPECT_FALSE(Init());
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kRenew, "CryptAcquireContext 错误 = 8009000f"}));
    EXPECT_FALSE(cfg->pubKey512.IsSet());
    EXPECT_FALSE(cfg->pubKey1024.IsSet());
}

TEST_F(KeyMngTest, OnlySmallContainerUsableStillStarts)
{
    BlockContainer(1024);
    ASSERT_TRUE(Init());
    EXPECT_TRUE(boxes.empty());
    // The 1024-bit pair is optional: without it the capability word drops to the small pair's bits
    // and no box appears.
    EXPECT_EQ(OwnCapability(cfg.get()), 0x1001u);
    EXPECT_EQ(cfg->csp1024, nullptr);
}

// Keys that cannot be stored in their containers: four attempts with a
// second's pause between them, the last one reporting, then the question;
// agreeing after the cause went away makes new keys.
TEST_F(KeyMngTest, FailingAttemptsAreRetriedReportedAndRenewed)
{
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ kills the process when a write passes the size limit. Ignored, the write
    // fails with an error that the key code can report.
    auto previous = signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = saved;
    tight.rlim_cur = 64;  // an empty container fits, a key does not
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    auto lift = [&] { setrlimit(RLIMIT_FSIZE, &saved); };
    // Lifts the limit at the moment the question appears, so all attempts before it fail and the
    // renewal after it succeeds.
    onBox = [&](const ReportCall &c) {
        if (c.text != kRenew) return IDOK;
        lift();
        return IDOK;
    };
    const bool ok = Init();
    // Repeated in case the question never came. It precedes the signal's restoration, since an
    // oversized write would otherwise be fatal, and the checks, whose output may go to a file.
    lift();
    signal(SIGXFSZ, previous);

    EXPECT_TRUE(ok);
    // Four attempts have three gaps; there is no pause after the last.
    EXPECT_EQ(sleptMs, (std::vector<int>{1000, 1000, 1000}));
    // One report for each key size from the last attempt; the earlier three stay silent.
    EXPECT_EQ(
        BoxTexts(),
        (std::vector<std::string>{"CryptGenKey 错误 = 80090020", "CryptGenKey 错误 = 80090020", kRenew}));
    EXPECT_EQ(OwnCapability(cfg.get()), 0x21003u);
    EXPECT_NE(NewCfg()->PrivBlob, nullptr);
}

TEST_F(KeyMngTest, PublicKeyBlobLayout)
{
    PubKey k;
    const unsigned char modulus[4] = {0x11, 0x22, 0x33, 0x44};
    ASSERT_TRUE(k.Set(modulus, 4, 65537, 0x1001));
    unsigned char buf[64];
    int len = 0;
    ASSERT_TRUE(MakePublicKeyBlob(&k, buf, 24, &len));
    EXPECT_EQ(len, 24);
    // Numbers are little-endian: 32 is the modulus length in bits (4 bytes * 8) and 1, 0, 1, 0 is
    // 65537. With the 4 modulus bytes the blob is 20 + 4 = 24 long, so a buffer of 23 must be
    // refused.
    const unsigned char head[20] = {6, 2, 0, 0, 0, 0xa4, 0, 0, 'R', 'S', 'A', '1', 32, 0, 0, 0, 1, 0, 1, 0};
    EXPECT_EQ(memcmp(buf, head, 20), 0);
    EXPECT_EQ(memcmp(buf + 20, modulus, 4), 0);
    EXPECT_FALSE(MakePublicKeyBlob(&k, buf, 23, &len));
    PubKey empty;
    EXPECT_FALSE(MakePublicKeyBlob(&empty, buf, sizeof buf, &len));
}

// ---------------------------------------------------------------------------
// The exchange.

TEST_F(KeyMngTest, AnswerPubKeyBodies)
{
    // ReadAnswerPubKey() ignores answers while there is no own key, as the end of this test shows.
    ASSERT_TRUE(Init());
    const std::string key256(256, 'a');
    // keyLen is half the digit count, rounded down: 252 + 4 digits give 128 bytes and "abc" gives
    // 1. 2048 digits fill 1024 bytes, the longest key accepted here; 2050 would need 1025.
    struct Case {
        std::string body;
        bool ok;
        uint32_t capa;
        int exponent;
        int keyLen;
    } cases[] = {
        {"21003:10001-" + std::string(252, '0') + "0102", true, 0x21003, 0x10001, 128},
        {"1001:3-ab", true, 0x1001, 3, 1},
        {"::20002:10001-abc", true, 0x20002, 0x10001, 1},  // odd count: first digit ignored
        {"21003:10001" + key256, false, 0, 0, 0},  // no "-"
        {"21003:10001-", false, 0, 0, 0},
        {"21003", false, 0, 0, 0},
        {"", false, 0, 0, 0},
        {"20002:10001-" + std::string(2048, 'f'), true, 0x20002, 0x10001, 1024},
        {"20002:10001-" + std::string(2050, 'f'), false, 0, 0, 0},  // would not fit
    };
    for (const Case &c : cases) {
        PeerKeyAnswer a{};
        EXPECT_EQ(ReadAnswerPubKey(cfg.get(), c.body.c_str(), &a), c.ok) << c.body.substr(0, 40);
        if (!c.ok || !a.keyLen) continue;
        EXPECT_EQ(a.capa, c.capa) << c.body.substr(0, 40);
        EXPECT_EQ(a.exponent, c.exponent);
        EXPECT_EQ(a.keyLen, c.keyLen);
    }
    PeerKeyAnswer a{};
    ASSERT_TRUE(
        ReadAnswerPubKey(cfg.get(), ("21003:10001-" + std::string(252, '0') + "a1b2c3d4").c_str(), &a));
    // The last digit pair of the text lands in byte 0 and "a1", four pairs from the end, in byte
    // 3. The leading zeros fill the top of the key, up to byte 127.
    EXPECT_EQ(a.key[0], 0xd4);
    EXPECT_EQ(a.key[3], 0xa1);
    EXPECT_EQ(a.key[127], 0);

    // Without an own key the answer is ignored.
    KeyMng::DestroyCryptKeys(cfg.get());
    cfg->pubKey512.UnSet();
    cfg->pubKey1024.UnSet();
    EXPECT_FALSE(ReadAnswerPubKey(cfg.get(), "21003:10001-abcd", &a));
}

// Leading blanks and a 0x are skipped and reading stops at the first character that is no hex
// digit. No digits, or a sign, gives 0; a value beyond 32 bits is held at the maximum instead of
// wrapping.
TEST(KeyHexWord, ReadsLikeThePeers)
{
    EXPECT_EQ(HexWord("21003"), 0x21003u);
    EXPECT_EQ(HexWord("  0x20002:"), 0x20002u);
    EXPECT_EQ(HexWord("1001-"), 0x1001u);
    EXPECT_EQ(HexWord("zz"), 0u);
    EXPECT_EQ(HexWord("-1"), 0u);
    EXPECT_EQ(HexWord("123456789"), 0xFFFFFFFFu);
}

// CMD_GET_PUBKEY answered through a real socket on loopback.
class GetPubKeyTest : public KeyMngTest {
protected:
    void SetUp() override
    {
        // Skips before the base SetUp(), so cfg stays null and TearDown() has nothing to undo.
        if (!peertest::OnlyLoopback()) GTEST_SKIP() << "needs a network namespace with lo alone";
        KeyMngTest::SetUp();
        ASSERT_TRUE(Init());
        mng = std::make_unique<MsgMng>(0, 2425, MsgMng::SEND_ONLY);
        ASSERT_TRUE(mng->IsAvailable());
    }
    // The answer the peer gets to a request with this body, if any.
    std::optional<peertest::Got> Ask(const std::string &body)
    {
        peertest::Peer peer;
        Packet packet{};
        // The request carries the peer's own address, so the answer goes back to its socket.
        packet.hostSub = peer.Ident();
        packet.Version = 1;
        packet.PacketNo = 77;
        packet.Command = CMD_GET_PUBKEY;
        CopyBounded(packet.MsgBuf, body.c_str(), MAX_UDPBUF);
        AnswerGetPubKey(cfg.get(), mng.get(), &packet);
        // An empty result means no answer came within the wait, which the test reads as a refusal.
        return peer.WaitMode(CMD_ANSWER_PUBKEY, 300);
    }
    std::unique_ptr<MsgMng> mng;
};

TEST_F(GetPubKeyTest, AnswersWithTheKeyTheAskerCanUse)
{
    const std::string large = LowHexReversed(Bytes(cfg->pubKey1024));
    const std::string small = LowHexReversed(Bytes(cfg->pubKey512));
    ASSERT_EQ(large.size(), 256u);

    // Both pairs held.
    auto a = Ask("1001");
    ASSERT_TRUE(a);
    // The key follows the asker's word, but the word sent back is this side's full capability,
    // whichever key goes with it.
    EXPECT_EQ(a->body, "21003:10001-" + small);
    a = Ask("21003");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->body, "21003:10001-" + large);
    EXPECT_FALSE(Ask("10"));
    EXPECT_FALSE(Ask(""));

    // Only the 1024-bit pair.
    cfg->pubKey512.UnSet();
    EXPECT_FALSE(Ask("1001"));
    a = Ask("21003");
    ASSERT_TRUE(a);
    // With the small key unset, the announced word shrinks to 20002 as well.
    EXPECT_EQ(a->body, "20002:10001-" + large);
    EXPECT_FALSE(Ask("20000"));  // cipher bit alone: no key of a size this side has
}

}  // namespace
