// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/fingerprint.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "crypto/keymng.h"
#include "config/cfg.h"
#include "crypto/keyprint.h"
#include "platform/codepage.h"
#include "platform/sysinfo.h"
#include "platform/utils.h"

namespace {

// The password of a stored key, typed without echo (50 bytes, 49 characters).
bool ReadTerminalPassword(void *, char *password)
{
    fputs("密码: ", stderr);  // the terminal takes UTF-8
    // Fails when standard input is a pipe or file; the password is then read as a plain line, with
    // no terminal mode to change or restore.
    termios saved{};
    const bool tty = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (tty) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    char line[256];
    const bool ok = fgets(line, sizeof line, stdin) != nullptr;
    // Restored before the result is looked at, so that end of input does not leave the terminal
    // without echo.
    if (tty) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    fputc('\n', stderr);
    if (!ok) return false;
    // Cuts at the first CR or LF; without either, strcspn gives the length and the NUL is
    // rewritten in place.
    line[strcspn(line, "\r\n")] = 0;
    CopyBounded(password, ToLocal(line).c_str(), MAX_NAMEBUF);
    explicit_bzero(line, sizeof line);
    return true;
}

}  // namespace

int PrintOwnFingerprint(int port, uint32_t nicAddr)
{
    Cfg cfg(nicAddr, port);
    cfg.Load();
    char user[MAX_NAMEBUF];
    if (!GetUserNameLocal(user, MAX_NAMEBUF)) CopyBounded(user, Ui("无名大虾"), MAX_NAMEBUF);
    KeyMngHooks hooks;
    hooks.askPassword = ReadTerminalPassword;
    // The temporary KeyMng is gone after this statement; the keys are reached through cfg until
    // DestroyCryptKeys.
    KeyMng(&cfg, user, nullptr, hooks).InitCrypt();
    char text[FINGERPRINT_TEXT_SIZE];
    OwnFingerprintText(&cfg, text);
    KeyMng::DestroyCryptKeys(&cfg);
    if (!text[0]) {
        fputs("tavok: 没有可用的密钥\n", stderr);
        return 1;
    }
    printf("%s\n", text);
    // printf may only fill the buffer, so a failed write can first show up in fflush.
    return fflush(stdout) == 0 ? 0 : 1;
}
