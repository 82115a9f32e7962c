// SPDX-License-Identifier: GPL-3.0-or-later
// The stored password's digest form, the older per-byte form and its
// replacement, and the prompt and setting dialogs driven while they run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/cfg.h"
#include "dialogs/passworddlg.h"
#include "platform/codepage.h"
#include "platform/report.h"
#include "platform/regstore.h"
#include "support/nestedloops.h"
#include "support/testhome.h"

using namespace passworddlg;

namespace {

// The older stored form of "abc": each byte inverted, top bit cleared.
const char kOldAbc[] = "\x1e\x1d\x1c";

TEST(PasswordDigest, FormAndCheck)
{
    char a[PASSWORD_DIGEST_BUF], b[PASSWORD_DIGEST_BUF];
    ASSERT_TRUE(MakePasswordDigest("secret", a, sizeof a));
    ASSERT_TRUE(MakePasswordDigest("secret", b, sizeof b));
    EXPECT_EQ(strncmp(a, "$pbkdf2-sha256$600000$", 22), 0) << a;
    // "$pbkdf2-sha256$" + count + "$" + 32 salt digits + "$" + 64 hash digits.
    EXPECT_EQ(strlen(a), 15 + 6 + 1 + 32 + 1 + 64);
    EXPECT_STRNE(a, b) << "every digest has its own salt";
    EXPECT_TRUE(IsPasswordDigest(a));
    EXPECT_TRUE(CheckPassword("secret", a));
    EXPECT_TRUE(CheckPassword("secret", b));
    EXPECT_FALSE(CheckPassword("Secret", a));
    EXPECT_FALSE(CheckPassword("", a));
    EXPECT_FALSE(CheckPassword("secret ", a));

    // Too small a buffer: refused, nothing written.
    char small[50];
    memset(small, 'x', sizeof small);
    EXPECT_FALSE(MakePasswordDigest("secret", small, sizeof small));
    EXPECT_EQ(small[0], 'x');
}

// A digest written elsewhere with the standard function (PBKDF2-HMAC-SHA256
// of "password", salt 00..0f, 1000 iterations) checks here; one changed digit
// of salt or hash breaks it.
TEST(PasswordDigest, StandardVectorChecks)
{
    const std::string salt = "000102030405060708090a0b0c0d0e0f";
    const std::string hash = "25eb86acc76e43018f18b9a8f90c2fed462d1c799e83d48ae3d7c69046a60b67";
    const std::string stored = "$pbkdf2-sha256$1000$" + salt + "$" + hash;
    EXPECT_TRUE(IsPasswordDigest(stored.c_str()));
    EXPECT_TRUE(CheckPassword("password", stored.c_str()));
    EXPECT_FALSE(CheckPassword("passwore", stored.c_str()));
    std::string badSalt = "$pbkdf2-sha256$1000$" + std::string("1") + salt.substr(1) + "$" + hash;
    std::string badHash = "$pbkdf2-sha256$1000$" + salt + "$" + hash.substr(0, 63) + "6";
    std::string badCount = "$pbkdf2-sha256$1001$" + salt + "$" + hash;
    EXPECT_FALSE(CheckPassword("password", badSalt.c_str()));
    EXPECT_FALSE(CheckPassword("password", badHash.c_str()));
    EXPECT_FALSE(CheckPassword("password", badCount.c_str()));
}

TEST(PasswordDigest, StoredFormsTable)
{
    struct Case {
        const char *stored;
        const char *typed;
        bool passes;
    };
    const Case cases[] = {
        {"", "", true},  // no password: only an empty entry
        {"", "abc", false},
        {kOldAbc, "abc", true},  // the older form
        {kOldAbc, "abd", false},
        {kOldAbc, "ab", false},
        {kOldAbc, "abcd", false},
        {kOldAbc, "", false},
        // Damaged digests open nothing, not even through the older form.
        {"$pbkdf2-sha256$x$00$00", "abc", false},
        {"$pbkdf2-sha256$1$0001$00", "", false},
        {"$pbkdf2-sha256$", "", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(CheckPassword(c.typed, c.stored), c.passes) << "typed '" << c.typed << "'";
    }
    EXPECT_FALSE(IsPasswordDigest(kOldAbc));
    EXPECT_FALSE(IsPasswordDigest("$pbkdf2-sha256$0$"
                                  "00000000000000000000000000000000"
                                  "$"
                                  "0000000000000000000000000000000000000000000000000000000000000000"));
}

// ---------------------------------------------------------------------------
// With the configuration.

class PasswordCfgTest : public ::testing::Test {
protected:
    std::string store;
    std::unique_ptr<Cfg> cfg;
    std::vector<ReportCall> boxes;

    void SetUp() override
    {
        store = TestHome() + "/password-" + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
            ".ini";
        std::remove(store.c_str());
        RegStoreSetPathForTest(store);
        cfg = Reload();
        SetReportHandler([this](const ReportCall &c) {
            boxes.push_back(c);
            return IDOK;
        });
    }
    void TearDown() override
    {
        SetReportHandler({});
        cfg.reset();
        RegStoreSetPathForTest("");
        std::remove(store.c_str());
    }
    static std::unique_ptr<Cfg> Reload()
    {
        auto c = std::make_unique<Cfg>(0, 2425);
        EXPECT_TRUE(c->Load());
        return c;
    }
    void SetStored(const char *text)
    {
        CopyBounded(cfg->PasswordStr, text, int(sizeof cfg->PasswordStr));
        cfg->Save(SAVE_GENERAL);
    }
    bool SawBox(const char *utf8) const
    {
        for (const ReportCall &c : boxes)
            if (c.text == utf8) return true;
        return false;
    }
};

// The digest does not fit the stored setting unless it was widened for it.
TEST_F(PasswordCfgTest, SettingHoldsTheDigest)
{
    ASSERT_GE(sizeof(Cfg::PasswordStr), size_t(PASSWORD_DIGEST_BUF))
        << "Cfg::PasswordStr must hold PASSWORD_DIGEST_BUF bytes";
    ASSERT_TRUE(StorePassword(cfg.get(), "secret"));
    cfg->Save(SAVE_GENERAL);
    auto again = Reload();
    EXPECT_TRUE(CheckPassword("secret", again->PasswordStr));
}

TEST_F(PasswordCfgTest, OldFormIsReplacedOnceTheRightPasswordIsTyped)
{
    SetStored(kOldAbc);
    EXPECT_FALSE(VerifyPassword(cfg.get(), "abd"));
    EXPECT_STREQ(cfg->PasswordStr, kOldAbc) << "a wrong entry changes nothing";
    EXPECT_TRUE(VerifyPassword(cfg.get(), "abc"));
    if (sizeof(Cfg::PasswordStr) < size_t(PASSWORD_DIGEST_BUF)) {
        // Kept as it was when the digest cannot be stored; never lost.
        EXPECT_STREQ(cfg->PasswordStr, kOldAbc);
        return;
    }
    EXPECT_TRUE(IsPasswordDigest(cfg->PasswordStr));
    auto again = Reload();
    EXPECT_TRUE(IsPasswordDigest(again->PasswordStr)) << "the replacement is saved";
    EXPECT_TRUE(CheckPassword("abc", again->PasswordStr));
    EXPECT_FALSE(CheckPassword("abd", again->PasswordStr));
}

// Runs dlg modally while script drives it from inside its loop; a dialog
// the script left open is cancelled (and reported) so the test cannot hang.
int RunScripted(TDlg &dlg, const std::function<void(TDlg &)> &script)
{
    nestedloops::Script loops;
    loops.Then([&](QWidget *) {
        script(dlg);
        if (dlg.Handle() && IsWindowVisible(dlg.Handle())) {
            ADD_FAILURE() << "the dialog was still open after the script";
            dlg.SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        }
    });
    return dlg.RunModal();
}

void Type(TDlg &dlg, int id, const char *text) { dlg.SetDlgItemText(id, text); }
void Press(TDlg &dlg, int id) { dlg.SendMessage(WM_COMMAND, MAKEWPARAM(unsigned(id), BN_CLICKED), 0); }
std::string TextOf(TDlg &dlg, int id)
{
    char buf[200] = {};
    dlg.GetDlgItemText(id, buf, sizeof buf);
    return buf;
}

TEST_F(PasswordCfgTest, PromptChecksAndStaysOpenOnAMismatch)
{
    SetStored(kOldAbc);
    PasswordDlg dlg(cfg.get());
    bool stayedOpen = false;
    std::string leftInEdit = "?";
    int result = RunScripted(dlg, [&](TDlg &d) {
        Type(d, PROMPT_EDIT, "wrong");
        Press(d, IDOK);
        stayedOpen = IsWindowVisible(d.Handle());
        leftInEdit = TextOf(d, PROMPT_EDIT);
        Type(d, PROMPT_EDIT, "abc");
        Press(d, IDOK);
    });
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(leftInEdit, "");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "密码验证失败!");
    EXPECT_EQ(boxes[0].caption, "提示");

    PasswordDlg cancelled(cfg.get());
    EXPECT_EQ(RunScripted(cancelled, [](TDlg &d) { Press(d, IDCANCEL); }), 0);
}

TEST_F(PasswordCfgTest, PromptWithoutPasswordTakesOnlyAnEmptyEntry)
{
    SetStored("");
    PasswordDlg dlg(cfg.get());
    int result = RunScripted(dlg, [&](TDlg &d) {
        Type(d, PROMPT_EDIT, "x");
        Press(d, IDOK);
        Press(d, IDOK);  // the edit was emptied by the failure
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(PasswordCfgTest, PromptModeHandsBackAtMost49Bytes)
{
    char buffer[MAX_NAMEBUF];
    memset(buffer, 'z', sizeof buffer);
    std::string typed(60, 'k');
    PasswordDlg dlg(buffer);
    EXPECT_EQ(RunScripted(dlg,
                          [&](TDlg &d) {
                              Type(d, PROMPT_EDIT, typed.c_str());
                              Press(d, IDOK);
                          }),
              1);
    EXPECT_EQ(std::string(buffer), std::string(49, 'k'));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(PasswordCfgTest, SettingDialogFlow)
{
    // No password yet: the old-password box is disabled and the empty entry passes.
    SetStored("");
    bool oldDisabled = false;
    PasswordSetDlg first(cfg.get());
    int r = RunScripted(first, [&](TDlg &d) {
        oldDisabled = !IsWindowEnabled(d.GetDlgItem(OLD_EDIT));
        Type(d, NEW_EDIT, "one");
        Type(d, CONFIRM_EDIT, "two");
        Press(d, IDOK);  // differ: stays open
        Type(d, CONFIRM_EDIT, "one");
        Press(d, IDOK);
    });
    EXPECT_TRUE(oldDisabled);
    EXPECT_TRUE(SawBox("新密码输入不一致!"));
    ASSERT_EQ(r, 1) << "the digest must fit Cfg::PasswordStr";
    EXPECT_TRUE(CheckPassword("one", Reload()->PasswordStr)) << "stored and saved";

    // A wrong old password empties its box; the same empty text twice removes it.
    boxes.clear();
    std::string oldAfterFailure = "?";
    PasswordSetDlg second(cfg.get());
    r = RunScripted(second, [&](TDlg &d) {
        EXPECT_TRUE(IsWindowEnabled(d.GetDlgItem(OLD_EDIT)));
        Type(d, OLD_EDIT, "two");
        Press(d, IDOK);
        oldAfterFailure = TextOf(d, OLD_EDIT);
        Type(d, OLD_EDIT, "one");
        Press(d, IDOK);
    });
    EXPECT_EQ(r, 1);
    EXPECT_EQ(oldAfterFailure, "");
    EXPECT_TRUE(SawBox("密码验证失败!"));
    EXPECT_STREQ(Reload()->PasswordStr, "");
}

}  // namespace
