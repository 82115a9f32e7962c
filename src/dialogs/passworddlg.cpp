// SPDX-License-Identifier: GPL-3.0-or-later
// The password prompt and setting dialogs, and the stored password's
// one-way form.
#include "dialogs/passworddlg.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/cfg.h"
#include "platform/codepage.h"

using namespace passworddlg;

namespace {
// Asks for a password, sets a new one, and turns passwords into a salted digest and checks them
// against it. Both dialogs read their edits into local buffers, pass them to the check and store
// functions, and wipe them afterwards. CheckPassword compares without changing anything, while
// VerifyPassword also replaces an older stored form and saves it. StorePassword changes only the
// Cfg in memory, so its callers must call Save themselves.
const DlgItem kPromptItems[] = {
    {PROMPT_EDIT, CTL_EDIT, "", {8, 8, 110, 13}, ES_PASSWORD | ES_AUTOHSCROLL | WS_TABSTOP},
    {IDOK, CTL_DEFBUTTON, "确定", {8, 28, 50, 14}, WS_TABSTOP},
    {IDCANCEL, CTL_BUTTON, "取消", {68, 28, 50, 14}, WS_TABSTOP},
};
const DlgTemplate kPromptDlg = {PROMPT_DIALOG,
                                "请输入密码",
                                9,
                                "宋体",
                                {0, 0, 126, 50},
                                WS_CAPTION | WS_SYSMENU,
                                kPromptItems,
                                int(std::size(kPromptItems))};
DlgTemplateRegistration g_promptReg(&kPromptDlg);

const DlgItem kSetItems[] = {
    {-1, CTL_STATIC, "旧密码", {8, 10, 48, 10}},
    {OLD_EDIT, CTL_EDIT, "", {60, 8, 90, 13}, ES_PASSWORD | ES_AUTOHSCROLL | WS_TABSTOP},
    {-1, CTL_STATIC, "新密码", {8, 29, 48, 10}},
    {NEW_EDIT, CTL_EDIT, "", {60, 27, 90, 13}, ES_PASSWORD | ES_AUTOHSCROLL | WS_TABSTOP},
    {-1, CTL_STATIC, "确认新密码", {8, 48, 48, 10}},
    {CONFIRM_EDIT, CTL_EDIT, "", {60, 46, 90, 13}, ES_PASSWORD | ES_AUTOHSCROLL | WS_TABSTOP},
    {IDOK, CTL_DEFBUTTON, "确定", {30, 68, 50, 14}, WS_TABSTOP},
    {IDCANCEL, CTL_BUTTON, "取消", {90, 68, 50, 14}, WS_TABSTOP},
};
const DlgTemplate kSetDlg = {SET_DIALOG,
                             "密码设置",
                             9,
                             "宋体",
                             {0, 0, 158, 90},
                             WS_CAPTION | WS_SYSMENU,
                             kSetItems,
                             int(std::size(kSetItems))};
DlgTemplateRegistration g_setReg(&kSetDlg);

constexpr char kDigestPrefix[] = "$pbkdf2-sha256$";
// Leaves out the terminating NUL (15 characters remain), so that strncmp tests the prefix alone
// and parsing starts right behind it.
constexpr int kPrefixLen = int(sizeof kDigestPrefix) - 1;
// A stored count beyond this is not ours; refusing it keeps a damaged
// setting from freezing the prompt.
constexpr long kMaxIterations = 100000000;

constexpr const char *kCaption = "提示";
constexpr const char *kCheckFailed = "密码验证失败!";
constexpr const char *kMismatch = "新密码输入不一致!";
constexpr const char *kNotStored = "密码无法保存!";

// The iteration count is kept beside salt and hash, so a text stored with another count than the
// present default can still be recomputed.
struct Digest {
    long iterations = 0;
    unsigned char salt[PASSWORD_SALT_BYTES];
    unsigned char hash[PASSWORD_HASH_BYTES];
};

bool Derive(const char *plain, const unsigned char *salt, long iterations, unsigned char *hash)
{
    return PKCS5_PBKDF2_HMAC(plain, int(strlen(plain)), salt, PASSWORD_SALT_BYTES, int(iterations),
                             EVP_sha256(), PASSWORD_HASH_BYTES, hash) == 1;
}

// Reads exactly n bytes of hex digits ending at a '$' or the end of the text.
const char *ReadHexField(const char *p, unsigned char *out, int n, char end)
{
    int count = 0;
    // With end 0, strchr returns the terminator itself, so the last field runs to the end of the
    // text.
    const char *stop = strchr(p, end);
    if (!stop) stop = p + strlen(p);
    // Two digits make one byte: the salt field must have 32 characters and the hash field 64. This
    // check also keeps the copy below within its buffer, which is sized for the hash, the longer
    // of the two.
    if (stop - p != 2 * n) return nullptr;
    for (const char *c = p; c < stop; c++)
        if (!isxdigit(uint8_t(*c))) return nullptr;
    char field[2 * PASSWORD_HASH_BYTES + 1];
    memcpy(field, p, size_t(stop - p));
    field[stop - p] = 0;
    if (!HexDecode(field, out, n, &count) || count != n) return nullptr;
    return stop;
}

bool ParseDigest(const char *stored, Digest *d)
{
    if (!stored || strncmp(stored, kDigestPrefix, kPrefixLen) != 0) return false;
    const char *p = stored + kPrefixLen;
    char *end = nullptr;
    // strtol would also take blanks, a sign or leading zeros. Demanding a first digit from 1 to 9
    // rules these out, and with them a count of zero or less.
    if (*p < '1' || *p > '9') return false;
    d->iterations = strtol(p, &end, 10);
    // A number too large for long comes back as LONG_MAX and is refused by the same limit. What
    // passes also fits the int that Derive casts it to.
    if (*end != '$' || d->iterations > kMaxIterations) return false;
    p = ReadHexField(end + 1, d->salt, PASSWORD_SALT_BYTES, '$');
    if (!p || *p != '$') return false;
    p = ReadHexField(p + 1, d->hash, PASSWORD_HASH_BYTES, 0);
    return p && *p == 0;
}

// The older form: each byte inverted with its top bit cleared.
bool MatchesOldForm(const char *plain, const char *stored)
{
    // For example, 'A' (0x41) is inverted to 0xBE and stored as 0x3E. Differences are gathered
    // over the whole length, so the loop does not stop at the first wrong byte.
    size_t n = strlen(plain);
    if (strlen(stored) != n) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < n; i++) diff |= uint8_t(~uint8_t(plain[i]) & 0x7f) ^ uint8_t(stored[i]);
    return diff == 0;
}

void Box(TWin *win, const char *text) { win->MessageBox(Ui(text), Ui(kCaption), MB_OK); }

// Reads an edit into a name-sized buffer (at most 49 bytes are kept).
void ReadEntry(TWin *win, int id, char (&buf)[MAX_NAMEBUF])
{
    // Leaves an empty text in the buffer even if the read writes nothing.
    buf[0] = 0;
    win->GetDlgItemText(id, buf, MAX_NAMEBUF);
}

// OPENSSL_cleanse is used because a compiler may drop a plain memset on a buffer that is not read
// again.
void Wipe(void *p, size_t n) { OPENSSL_cleanse(p, n); }
}  // namespace

// ---------------------------------------------------------------------------
// The stored form.

bool MakePasswordDigest(const char *plain, char *out, int size, int iterations)
{
    if (!plain || !out || iterations < 1) return false;
    Digest d;
    d.iterations = iterations;
    if (RAND_bytes(d.salt, PASSWORD_SALT_BYTES) != 1) return false;
    if (!Derive(plain, d.salt, d.iterations, d.hash)) return false;
    char salt[2 * PASSWORD_SALT_BYTES + 1], hash[2 * PASSWORD_HASH_BYTES + 1];
    HexEncode(d.salt, PASSWORD_SALT_BYTES, salt);
    HexEncode(d.hash, PASSWORD_HASH_BYTES, hash);
    // The text is put together here first, so that out stays untouched when it does not fit. At
    // 600000 iterations it takes 15 + 6 + 1 + 32 + 1 + 64 = 119 characters, 120 bytes with the
    // NUL.
    char text[PASSWORD_DIGEST_BUF * 2];
    int len = snprintf(text, sizeof text, "%s%d$%s$%s", kDigestPrefix, iterations, salt, hash);
    Wipe(d.hash, sizeof d.hash);
    if (len < 0 || len >= size) return false;
    memcpy(out, text, size_t(len) + 1);
    return true;
}

bool IsPasswordDigest(const char *stored)
{
    Digest d;
    return ParseDigest(stored, &d);
}

bool CheckPassword(const char *plain, const char *stored)
{
    if (!plain) plain = "";
    // With no password set, an empty or null entry matches and any other entry fails.
    if (!stored || !*stored) return *plain == 0;
    Digest d;
    if (ParseDigest(stored, &d)) {
        unsigned char hash[PASSWORD_HASH_BYTES];
        // CRYPTO_memcmp takes the same time wherever the first difference lies. A failed
        // derivation counts as a mismatch.
        bool ok = Derive(plain, d.salt, d.iterations, hash) && CRYPTO_memcmp(hash, d.hash, sizeof hash) == 0;
        Wipe(hash, sizeof hash);
        return ok;
    }
    // A text that claims the digest form but does not parse is damaged:
    // nothing matches it.
    if (strncmp(stored, kDigestPrefix, kPrefixLen) == 0) return false;
    return MatchesOldForm(plain, stored);
}

// Null and empty both remove the password. The digest is written straight into PasswordStr, which
// MakePasswordDigest leaves alone on failure, so the previous password then stays in force.
bool StorePassword(Cfg *cfg, const char *plain)
{
    if (!plain || !*plain) {
        cfg->PasswordStr[0] = 0;
        return true;
    }
    return MakePasswordDigest(plain, cfg->PasswordStr, int(sizeof cfg->PasswordStr));
}

bool VerifyPassword(Cfg *cfg, const char *plain)
{
    if (!CheckPassword(plain, cfg->PasswordStr)) return false;
    // The older form can be read back; replace it now that the text is known.
    if (cfg->PasswordStr[0] && !IsPasswordDigest(cfg->PasswordStr) && StorePassword(cfg, plain))
        cfg->Save(SAVE_GENERAL);
    return true;
}

void ShiftDialog(HWND dlg, int dx, int dy, bool keepOnScreen)
{
    RECT rc, area;
    if (!GetWindowRect(dlg, &rc)) return;
    int x = rc.left + dx, y = rc.top + dy;
    if (keepOnScreen && GetWorkArea(&area)) {
        int w = rc.right - rc.left, h = rc.bottom - rc.top;
        // The limit never pulls the dialog back beyond where it stood. With a right edge of 1920,
        // width 300 and dx 100, a left of 1550 ends at 1620, while a left of 1700 stays at 1700
        // although 1620 would fit.
        if (x + w > area.right) x = std::max(int(rc.left), int(area.right) - w);
        if (y + h > area.bottom) y = std::max(int(rc.top), int(area.bottom) - h);
    }
    MoveWindow(dlg, x, y, rc.right - rc.left, rc.bottom - rc.top, FALSE);
}

// ---------------------------------------------------------------------------
// Password prompt.

PasswordDlg::PasswordDlg(Cfg *cfg, TWin *owner) : TDlg(PROMPT_DIALOG, owner), cfg(cfg) {}

// A non-null outBuf selects prompt mode in Accept; cfg then stays null and must not be used.
PasswordDlg::PasswordDlg(char *buffer, TWin *owner) : TDlg(PROMPT_DIALOG, owner), outBuf(buffer) {}

BOOL PasswordDlg::EvCreate(LPARAM)
{
    // An owned prompt is shifted from its given place; without an owner window it is centred in
    // the working area.
    if (parent && parent->Handle()) {
        ShiftDialog(hWnd, 100, 100, false);
    } else {
        RECT area, rc;
        if (GetWorkArea(&area) && GetWindowRect(&rc)) {
            int w = rc.right - rc.left, h = rc.bottom - rc.top;
            MoveWindow((area.left + area.right - w) / 2, (area.top + area.bottom - h) / 2, w, h, FALSE);
        }
    }
    return TRUE;
}

void PasswordDlg::Accept()
{
    char entry[MAX_NAMEBUF];
    ReadEntry(this, PROMPT_EDIT, entry);
    if (outBuf) {
        // The caller's buffer must hold MAX_NAMEBUF bytes, and nothing is checked against the
        // configuration in this mode.
        CopyBounded(outBuf, entry, MAX_NAMEBUF);
        Wipe(entry, sizeof entry);
        EndDialog(TRUE);
        return;
    }
    bool ok = VerifyPassword(cfg, entry);
    Wipe(entry, sizeof entry);
    if (ok) {
        EndDialog(TRUE);
        return;
    }
    // The dialog stays open with an emptied edit, so the user can try again or cancel.
    SetDlgItemText(PROMPT_EDIT, "");
    Box(this, kCheckFailed);
}

BOOL PasswordDlg::EvCommand(WORD, WORD id, LPARAM)
{
    switch (id) {
    case IDOK: Accept(); return TRUE;
    case IDCANCEL: EndDialog(FALSE); return TRUE;
    default: return FALSE;
    }
}

// ---------------------------------------------------------------------------
// Password setting.

PasswordSetDlg::PasswordSetDlg(Cfg *cfg, TWin *owner) : TDlg(SET_DIALOG, owner), cfg(cfg) {}

BOOL PasswordSetDlg::EvCreate(LPARAM)
{
    ShiftDialog(hWnd, 50, 100, false);
    // The disabled edit stays empty, and CheckPassword takes an empty entry when nothing is
    // stored, so Accept needs no separate case for a first password.
    if (!cfg->PasswordStr[0]) EnableDlgItem(OLD_EDIT, FALSE);
    return TRUE;
}

void PasswordSetDlg::Accept()
{
    char oldEntry[MAX_NAMEBUF], newEntry[MAX_NAMEBUF], confirm[MAX_NAMEBUF];
    ReadEntry(this, OLD_EDIT, oldEntry);
    // CheckPassword rather than VerifyPassword: converting an older stored form would be wasted
    // work, as the new password replaces it below.
    bool known = CheckPassword(oldEntry, cfg->PasswordStr);
    Wipe(oldEntry, sizeof oldEntry);
    if (!known) {
        SetDlgItemText(OLD_EDIT, "");
        Box(this, kCheckFailed);
        return;
    }
    ReadEntry(this, NEW_EDIT, newEntry);
    ReadEntry(this, CONFIRM_EDIT, confirm);
    // Both results must be taken before the buffers are wiped. Two empty entries count as equal
    // and remove the password.
    bool same = strcmp(newEntry, confirm) == 0;
    bool stored = same && StorePassword(cfg, newEntry);
    Wipe(newEntry, sizeof newEntry);
    Wipe(confirm, sizeof confirm);
    if (!same) {
        Box(this, kMismatch);
        return;
    }
    if (!stored) {
        Box(this, kNotStored);
        return;
    }
    // Reached only once the new form is in cfg, so a wrong old password, a mismatch or a failed
    // store saves nothing and leaves the dialog open.
    cfg->Save(SAVE_GENERAL);
    EndDialog(TRUE);
}

BOOL PasswordSetDlg::EvCommand(WORD, WORD id, LPARAM)
{
    switch (id) {
    case IDOK: Accept(); return TRUE;
    case IDCANCEL: EndDialog(FALSE); return TRUE;
    default: return FALSE;
    }
}
