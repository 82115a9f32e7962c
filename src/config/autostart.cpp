// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/autostart.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>
#include <vector>
#include <filesystem>

namespace fs = std::filesystem;

namespace {
// Switches start at login on or off by writing or deleting one desktop entry in the user's
// autostart folder, and reads the state back from that same entry. The text is taken from an
// installed menu entry if one is found, else a minimal entry is built around the running
// executable. Nothing is cached, so a change made by a desktop settings tool shows at the next
// query.
constexpr char kEntryName[] = "org.bremo.Bremo.desktop";
constexpr std::string_view kEnabledKey = "X-GNOME-Autostart-enabled=";
constexpr std::string_view kHiddenKey = "Hidden=";

std::string EnvDir(const char *name, const char *fallbackBelowHome)
{
    const char *v = getenv(name);
    // An unset, empty or relative value is passed over in favour of the folder below HOME.
    if (v && v[0] == '/') return v;
    const char *home = getenv("HOME");
    return std::string(home ? home : "") + fallbackBelowHome;
}

fs::path SelfExe()
{
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe;
}

// The menu entry installed with this executable first (prefix/bin/tavok and
// prefix/share/applications), then the one the desktop would find.
fs::path InstalledEntry()
{
    std::vector<fs::path> candidates;
    fs::path exe = SelfExe();
    if (!exe.empty())
        candidates.push_back(exe.parent_path().parent_path() / "share/applications" / kEntryName);
    const char *dirs = getenv("XDG_DATA_DIRS");
    // An empty XDG_DATA_DIRS counts as unset.
    std::stringstream list(dirs && *dirs ? dirs : "/usr/local/share:/usr/share");
    for (std::string dir; std::getline(list, dir, ':');) {
        // An empty element, as in "/a::/b", would otherwise become the relative path
        // "applications/...".
        if (!dir.empty()) candidates.push_back(fs::path(dir) / "applications" / kEntryName);
    }
    std::error_code ec;
    for (const fs::path &p : candidates) {
        if (fs::is_regular_file(p, ec)) return p;
    }
    return {};
}

std::vector<std::string> ReadLines(const fs::path &path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool IsGroupHeader(const std::string &line) { return !line.empty() && line[0] == '['; }

// The installed entry with the autostart keys of its main group replaced;
// a built copy gets an entry that starts it by its full path.
std::string EntryText()
{
    fs::path installed = InstalledEntry();
    std::vector<std::string> lines;
    if (!installed.empty()) {
        lines = ReadLines(installed);
    } else {
        lines = {"[Desktop Entry]",      "Type=Application", "Name=Bremo", "Exec=" + SelfExe().string(),
                 "Icon=org.bremo.Bremo", "Terminal=false"};
    }
    std::string out;
    bool inMain = false, added = false;
    // Ends the main group with the enabled key; it runs at each group header and once after the
    // last line. At "[Desktop Entry]" inMain is still false and nothing is written; at a following
    // "[Desktop Action x]" the key goes out just before that header. The added flag prevents a
    // second key if the main group appears twice.
    auto addKey = [&] {
        if (inMain && !added) out += std::string(kEnabledKey) + "true\n";
        added = added || inMain;
    };
    for (const std::string &line : lines) {
        if (IsGroupHeader(line)) {
            addKey();
            inMain = line == "[Desktop Entry]";
        } else if (inMain && (line.rfind(kEnabledKey, 0) == 0 || line.rfind(kHiddenKey, 0) == 0)) {
            // Old values are dropped, since a leftover Hidden=true would keep the new entry
            // switched off.
            continue;
        }
        out += line + "\n";
    }
    addKey();
    return out;
}
}  // namespace

std::string AutostartPath() { return EnvDir("XDG_CONFIG_HOME", "/.config") + "/autostart/" + kEntryName; }

bool AutostartEnabled()
{
    std::error_code ec;
    const fs::path path = AutostartPath();
    if (!fs::is_regular_file(path, ec)) return false;
    bool inMain = false;
    // The two keys count only inside the main group; an entry with neither of them is on.
    for (const std::string &line : ReadLines(path)) {
        if (IsGroupHeader(line))
            inMain = line == "[Desktop Entry]";
        else if (inMain && line == std::string(kHiddenKey) + "true")
            return false;
        else if (inMain && line == std::string(kEnabledKey) + "false")
            return false;
    }
    return true;
}

bool SetAutostart(bool enabled)
{
    const fs::path path = AutostartPath();
    std::error_code ec;
    // Removing a file that does not exist returns false without an error, which counts as success
    // here.
    if (!enabled) return fs::remove(path, ec) || !ec;

    fs::create_directories(path.parent_path(), ec);
    if (ec) return false;
    // Written beside and renamed over, so a session starting now never reads
    // half an entry.
    fs::path tmp = path;
    // The temporary file sits in the same folder, so the rename stays within one file system.
    tmp += ".new";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << EntryText();
        // Buffered write errors such as a full disk surface at the flush, before the old entry is
        // replaced.
        if (!out.flush()) {
            fs::remove(tmp, ec);
            return false;
        }
    }
    fs::rename(tmp, path, ec);
    if (!ec) return true;
    fs::remove(tmp, ec);
    return false;
}
