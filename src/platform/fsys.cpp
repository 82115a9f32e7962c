#include "platform/fsys.h"

#include "platform/codepage.h"

#include <cstring>
#include <string_view>
#include <unistd.h>

namespace {

// Appends one component to the absolute path in out (length len), resolving
// "." and ".."; false when the result would not fit.
bool AddComponent(std::string_view comp, char *out, int &len, int size)
{
    if (comp.empty() || comp == ".") return true;
    if (comp == "..") {
        while (len > 1 && out[len - 1] != '/') len--;
        if (len > 1) len--;  // drop the separator, but never the root
        out[len] = 0;
        return true;
    }
    int need = (len > 1 ? 1 : 0) + static_cast<int>(comp.size());
    if (len + need >= size) return false;
    if (len > 1) out[len++] = '/';
    memcpy(out + len, comp.data(), comp.size());
    len += static_cast<int>(comp.size());
    out[len] = 0;
    return true;
}

bool AddPath(std::string_view path, char *out, int &len, int size)
{
    while (!path.empty()) {
        size_t slash = path.find('/');
        std::string_view comp = path.substr(0, slash);
        if (!AddComponent(comp, out, len, size)) return false;
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return true;
}

}  // namespace

bool FullPathName(const char *path, char *out, int size)
{
    if (!path || !*path || !out || size < 2) return false;
    char work[1024];
    strcpy(work, "/");
    int len = 1;
    if (path[0] != '/') {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd)) return false;
        char local[sizeof cwd * 2];
        ToLocalBuf(cwd, local, sizeof local);
        if (!AddPath(local, work, len, sizeof work)) return false;
    }
    if (!AddPath(path, work, len, sizeof work)) return false;
    if (path[strlen(path) - 1] == '/' && len > 1) {
        if (len + 1 >= static_cast<int>(sizeof work)) return false;
        work[len++] = '/';
        work[len] = 0;
    }
    if (len >= size) return false;
    memcpy(out, work, len + 1);
    return true;
}
