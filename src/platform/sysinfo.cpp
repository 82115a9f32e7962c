// SPDX-License-Identifier: GPL-3.0-or-later
// Computer and login names from the system, in the program's code page.
#include "platform/sysinfo.h"

#include "platform/codepage.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace {
// Both name lookups take the same path: a test switch is checked first, then the system is asked,
// and StoreName passes the result to ToLocalBuf for the caller's buffer. The switches are
// process-wide and stay set until SysInfoFailForTest changes them.
std::atomic<bool> g_failComputerName{false};
std::atomic<bool> g_failUserName{false};

bool StoreName(const char *utf8, char *out, int size)
{
    if (!out || size <= 0) {
        errno = EINVAL;
        return false;
    }
    ToLocalBuf(utf8, out, size);
    return true;
}
}  // namespace

bool GetComputerNameLocal(char *out, int size)
{
    if (g_failComputerName) {
        errno = EIO;
        return false;
    }
    // gethostname need not terminate a name it cuts, so it is offered one byte less than the
    // zero-filled array holds.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) return false;
    return StoreName(name, out, size);
}

bool GetUserNameLocal(char *out, int size)
{
    if (g_failUserName) {
        errno = ENOENT;
        return false;
    }
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 4096);
    passwd pw{};
    passwd *found = nullptr;
    int rc;
    // ERANGE means the entry did not fit, so the buffer doubles (4096, then 8192). The strings of
    // pw live in buf, which must outlast them.
    while ((rc = getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found)) == ERANGE)
        buf.resize(buf.size() * 2);
    if (rc != 0 || !found || !found->pw_name) {
        // A uid without an entry gives rc 0 and a null result, so errno needs a value of its own.
        errno = rc ? rc : ENOENT;
        return false;
    }
    return StoreName(found->pw_name, out, size);
}

void SysInfoFailForTest(bool computerName, bool userName)
{
    g_failComputerName = computerName;
    g_failUserName = userName;
}
