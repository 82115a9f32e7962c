// SPDX-License-Identifier: GPL-3.0-or-later
// The password prompt, the password-setting dialog and the one-way form the
// password is stored in.
//
// Stored form: "$pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>", PBKDF2
// with HMAC-SHA-256 over the typed bytes (code page), a random 16-byte salt
// and a 32-byte result. An empty stored text means that no password is set.
// Anything else is the older per-byte form (every byte inverted, top bit
// cleared); it is still accepted and replaced by the digest form as soon as
// the right password has been typed.
#pragma once
#include "framework/tdlg.h"

class Cfg;

namespace passworddlg {
enum : int {
    PROMPT_DIALOG = 117,
    SET_DIALOG = 118,
    PROMPT_EDIT = 1027,
    OLD_EDIT = 1077,
    NEW_EDIT = 1035,
    CONFIRM_EDIT = 1036,
};
}  // namespace passworddlg

constexpr int PASSWORD_ITERATIONS = 600000;
constexpr int PASSWORD_SALT_BYTES = 16;
constexpr int PASSWORD_HASH_BYTES = 32;
// Room the stored form needs (prefix, a 7-digit count, salt and hash in hex).
constexpr int PASSWORD_DIGEST_BUF = 128;

// Writes the digest form of plain into out (size bytes). False when the
// random salt cannot be drawn or the text does not fit; out is then untouched.
bool MakePasswordDigest(const char *plain, char *out, int size, int iterations = PASSWORD_ITERATIONS);
// True when stored is written in the digest form (and well formed).
bool IsPasswordDigest(const char *stored);
// Whether plain is the password stored: an empty stored text takes only an
// empty entry; a digest is recomputed with its salt; otherwise the older form.
bool CheckPassword(const char *plain, const char *stored);

// Cfg level. VerifyPassword checks against PasswordStr and, when it matched
// the older form, stores the digest instead (saved with SAVE_GENERAL).
bool VerifyPassword(Cfg *cfg, const char *plain);
// Stores the digest of plain (an empty text removes the password); not saved.
// False, with PasswordStr unchanged, when the digest cannot be stored.
bool StorePassword(Cfg *cfg, const char *plain);

// Moves a dialog from where it was placed by (dx, dy); with keepOnScreen the
// move stops where the right or bottom edge would leave the working area.
void ShiftDialog(HWND dlg, int dx, int dy, bool keepOnScreen);

// Dialog 117. Check mode compares the entry with the stored password and
// stays open on a mismatch; prompt mode hands the entry (at most 49
// characters) to the caller's 50-byte buffer. RunModal: 1 OK, 0 cancel.
class PasswordDlg : public TDlg {
public:
    PasswordDlg(Cfg *cfg, TWin *owner = nullptr);
    PasswordDlg(char *buffer, TWin *owner = nullptr);

    BOOL EvCommand(WORD notifyCode, WORD id, LPARAM hwndCtl) override;
    BOOL EvCreate(LPARAM param) override;

private:
    Cfg *cfg = nullptr;
    char *outBuf = nullptr;

    void Accept();
};

// Dialog 118: old password, new password twice.
class PasswordSetDlg : public TDlg {
public:
    PasswordSetDlg(Cfg *cfg, TWin *owner = nullptr);

    BOOL EvCommand(WORD notifyCode, WORD id, LPARAM hwndCtl) override;
    BOOL EvCreate(LPARAM param) override;

private:
    Cfg *cfg;

    void Accept();
};
