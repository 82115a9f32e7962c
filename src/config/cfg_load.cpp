// SPDX-License-Identifier: GPL-3.0-or-later
// Loading the settings of one instance from its registry key.
#include <cstring>

#include "config/cfg.h"
#include "config/cfg_fields.h"
#include "config/logmng.h"
#include "config/tregist.h"

namespace {

// Fills a Cfg from its registry key and brings stored values into usable ranges. Load picks the
// key, sets defaults, then hands one TRegistry to the group loaders in turn; a loader that enters
// a sub-key closes it again, so the next one starts from the top key. Counts are clamped before
// the allocations and loops that rely on them. Loading can also write: Load saves again when the
// host list needs rebuilding, the version stamp does not match or the settings came from a
// fallback key.
int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// True only for a permutation of 0 to CFG_COLUMNS - 1. The range test comes before the lookup, so
// seen is not indexed out of bounds; in 0, 1, 1 the second 1 finds its flag set and fails.
bool ValidOrder(const int32_t *order)
{
    bool seen[CFG_COLUMNS] = {};
    for (int i = 0; i < CFG_COLUMNS; i++) {
        if (order[i] < 0 || order[i] >= CFG_COLUMNS || seen[order[i]]) return false;
        seen[order[i]] = true;
    }
    return true;
}

// The index-th value name of the top key, else its index-th sub-key name.
bool EnumEntryName(TRegistry &reg, int index, char *buf, int size)
{
    return reg.EnumValueName(index, buf, size) || reg.EnumSubKey(index, buf, size);
}

// Selecting the key is not enough: it must also hold an integer NoPopup to count as saved
// settings. A successful probe leaves that key selected in reg.
bool ProbeKey(TRegistry &reg, const char *name)
{
    int probe;
    return reg.SelectAppKey(CFG_FOLDER, name) && reg.ReadInt("NoPopup", &probe);
}

}  // namespace

// Tries the two instance names, then the common key. The result tells whether the selected key is
// the one Save writes to, whose name is built with the same true argument; a fallback that happens
// to have that name still counts as the own key.
bool Cfg::SelectLoadKey(TRegistry &reg)
{
    char name[100];
    MakeCfgKeyName(name, ServicePort, BindAddr, true);
    if (ProbeKey(reg, name)) return true;
    char shorter[100];
    MakeCfgKeyName(shorter, ServicePort, BindAddr, false);
    if (ProbeKey(reg, shorter)) return strcmp(name, shorter) == 0;
    // No probe here: the last choice is taken even if it holds nothing yet.
    reg.SelectAppKey(CFG_FOLDER, CFG_APPKEY);
    return strcmp(name, CFG_APPKEY) == 0;
}

// Reads this one setting through its own TRegistry and leaves the other loaded groups alone.
// ServicePort and BindAddr must be set, since they name the key.
void Cfg::LoadBroadcastIfSkip()
{
    TRegistry reg(CFG_FOLDER);
    SelectLoadKey(reg);
    reg.ReadString("BroadcastIfSkip", BroadcastIfSkip, int(sizeof BroadcastIfSkip));
}

bool Cfg::Load()
{
    TRegistry reg(CFG_FOLDER);
    // The key name comes from ServicePort and BindAddr, so both must be set before Load is called.
    bool ownKey = SelectLoadKey(reg);

    // Must precede the reads, or the defaults would overwrite what was just loaded.
    SetDefaults();
    LoadGeneral(reg);
    LoadAbsence(reg);
    LoadFindStr(reg);
    ReadFields(reg, this, kGeneralMid1);
    ReadFields(reg, this, kUrlTop);
    ReadFields(reg, this, kGeneralMid2);
    // Any stored value other than 1 becomes 0, so 2 ends up as 0.
    NickNameCheck = NickNameCheck == 1 ? 1 : 0;
    if (reg.CreateSubKey(KEY_HOTKEY)) {
        ReadFields(reg, this, kHotKey);
        reg.CloseSubKey();
    }
    ReadFields(reg, this, kFiles);
    if (LogCheck) LogMng::MakeLogPathAbsolute(LogFile);
    LoadWindowSize(reg);
    LoadFonts(reg);
    LoadBroadcast(reg);
    LoadUrl(reg);
    if (reg.CreateSubKey(KEY_PRIORITY)) {
        ReadFields(reg, this, kPriority);
        reg.CloseSubKey();
    }
    // The records worth keeping are in PriorityHosts by now, so the stored ones can be wiped and
    // written back without the skipped entries. Save opens its own TRegistry on the instance's own
    // key.
    if (LoadHostInfo(reg)) Save(SAVE_HOSTINFO | SAVE_HOSTINFO_WIPE);
    LoadCrypt(reg);

    if (reg.OpenSubKey(KEY_DEBUG)) {
        reg.CloseSubKey();
        reg.RemoveTree(nullptr);
    }
    char stamp[VERSION_BUF] = "";
    // The stamp is the key's unnamed value, as SaveGeneralHead writes it. A missing stamp counts
    // the same as a different one.
    bool stamped = reg.ReadString(nullptr, stamp, sizeof stamp) && strcmp(stamp, CFG_VERSION_STAMP) == 0;
    // Settings found under a fallback key move to the instance's own key at
    // once; otherwise a later save of one group there would hide all the rest.
    if (!stamped || !ownKey) Save(SAVE_ALL);
    return true;
}

void Cfg::LoadGeneral(TRegistry &reg)
{
    ReadFields(reg, this, kGeneralHead);
    reg.ReadInt("AbsenceSave", &AbsenceSave);
    // With AbsenceSave off the stored AbsenceCheck is ignored and the value from SetDefaults
    // stays.
    if (AbsenceSave) reg.ReadInt("AbsenceCheck", &AbsenceCheck);
    reg.ReadInt("AbsenceMax", &AbsenceMax);
    ReadFields(reg, this, kGeneralTail);
    // A value under the floor is replaced, not raised to the floor: 1048575 becomes 8388608, while
    // 1048576 stays.
    if (ViewMax < 1048576) ViewMax = 8388608;
    if (TransMax < 8192) TransMax = 65536;
    if (TcpbufMax < 8192) TcpbufMax = 262144;
    // Has to happen before LoadAbsence, which allocates the slots and loops up to this count.
    AbsenceMax = Clamp(AbsenceMax, CFG_MIN_SLOTS, CFG_MAX_SLOTS);
}

void Cfg::LoadAbsence(TRegistry &reg)
{
    AllocAbsence();
    reg.ReadString("AbsenceStr", AbsenceStr[0], MAX_PATH_U);
    if (!reg.CreateSubKey(KEY_ABSENCE)) return;
    char name[MAX_NAMEBUF];
    // Text and head are looked up separately, so a slot can pair a stored text with a default
    // head. The null argument marks the half that is not wanted.
    for (int i = 0; i < AbsenceMax; i++) {
        IndexedName(name, sizeof name, "AbsenceStr", i);
        if (!reg.ReadString(name, AbsenceStr[i], MAX_PATH_U)) GetDefaultAbsence(i, nullptr, AbsenceStr[i]);
        IndexedName(name, sizeof name, "AbsenceHead", i);
        if (!reg.ReadString(name, AbsenceHead[i], MAX_NAMEBUF)) GetDefaultAbsence(i, AbsenceHead[i], nullptr);
    }
    reg.CloseSubKey();
}

void Cfg::LoadFindStr(TRegistry &reg)
{
    bool open = reg.CreateSubKey(KEY_FINDSTR);
    if (open) {
        reg.ReadInt("FindMax2", &FindMax2);
        reg.ReadInt("FindAll", &FindAll);
    }
    FindMax2 = Clamp(FindMax2, CFG_MIN_SLOTS, CFG_MAX_SLOTS);
    // Allocated even when the sub-key did not open; the clamped FindMax2 must be final here
    // because it bounds the loop below.
    AllocFindStr();
    if (!open) return;
    char name[MAX_NAMEBUF];
    for (int i = 0; i < FindMax2; i++) {
        IndexedName(name, sizeof name, nullptr, i);
        reg.ReadString(name, FindStr[i], MAX_NAMEBUF);
    }
    reg.CloseSubKey();
}

void Cfg::LoadWindowSize(TRegistry &reg)
{
    if (!reg.CreateSubKey(KEY_WINSIZE)) return;
    ReadFields(reg, this, kWidths);
    // This sub-key is nested in the window size one and must be closed before kGeometry is read
    // from the outer key.
    if (reg.CreateSubKey(KEY_SENDORDER)) {
        char name[MAX_NAMEBUF];
        for (int i = 0; i < CFG_COLUMNS; i++) {
            IndexedName(name, sizeof name, nullptr, i);
            reg.ReadInt(name, &SendOrder[i]);
        }
        reg.CloseSubKey();
    }
    ReadFields(reg, this, kGeometry);
    reg.CloseSubKey();
    // One bad or repeated entry resets the whole order to 0, 1, 2 and so on.
    if (!ValidOrder(SendOrder))
        for (int i = 0; i < CFG_COLUMNS; i++) SendOrder[i] = i;
}

// A value that is missing repeats the one read before it.
void Cfg::LoadFonts(TRegistry &reg)
{
    if (!reg.CreateSubKey(KEY_FONTS)) return;
    for (const FontRecord &r : kFontRecords) {
        if (!reg.OpenSubKey(r.name)) continue;
        CfgFont &font = this->*r.font;
        int scratch = 0;
        for (const FontField &f : kFontFields) {
            reg.ReadInt(f.name, &scratch);
            if (f.num)
                font.*f.num = scratch;
            else
                font.*f.byte = uint8_t(scratch);
        }
        reg.ReadString("FaceName", font.lfFaceName, sizeof font.lfFaceName);
        reg.CloseSubKey();
    }
    reg.CloseSubKey();
}

void Cfg::LoadBroadcast(TRegistry &reg)
{
    ClearBroadcastList(this);
    if (!reg.CreateSubKey(KEY_BROADCAST)) return;
    char name[MAX_NAMEBUF], dest[MAX_BROADCAST_NAME];
    for (int i = 0;; i++) {
        IndexedName(name, sizeof name, nullptr, i);
        // The first missing index ends the list, so entries behind a gap are not read;
        // SaveBroadcast numbers them without gaps.
        if (!reg.ReadString(name, dest, sizeof dest)) break;
        // With bit 0 of ResolveOpt set the name is not resolved here and the address stays 0.
        BroadcastList.push_back({dest, (ResolveOpt & 1) ? 0 : ResolveHost(dest)});
    }
    reg.CloseSubKey();
}

void Cfg::LoadUrl(TRegistry &reg)
{
    ResetUrlList(UrlList);
    if (!reg.CreateSubKey(KEY_URL)) return;
    char name[MAX_ENUMNAME];
    for (int i = 0; EnumEntryName(reg, i, name, sizeof name); i++) {
        // A stored protocol that is already in the reset list updates that entry; others are
        // appended.
        UrlEntry *entry = FindUrlEntry(UrlList, name);
        if (!entry) {
            UrlList.push_back(UrlEntry{});
            entry = &UrlList.back();
        }
        CopyBounded(entry->protocol, name, sizeof entry->protocol);
        // Cleared first, so a failed read leaves no program, which ResolveLink takes as none set.
        entry->program[0] = 0;
        reg.ReadString(name, entry->program, sizeof entry->program);
    }
    reg.CloseSubKey();
}

// Entries without a stored priority (or the default one) are skipped and
// make the caller rebuild HostInfo.
bool Cfg::LoadHostInfo(TRegistry &reg)
{
    ClearHostList(&PriorityHosts);
    if (!reg.CreateSubKey(KEY_HOSTINFO)) return false;
    // A record without UpdateTime counts as seen half the keep time ago. With KeepHostTime 100 and
    // now 1000 it gets 950, and SaveHostInfo keeps it until 1050.
    int32_t fallbackTime = int32_t(NowSeconds() - KeepHostTime / 2);
    bool rebuild = false;
    char name[MAX_ENUMNAME];
    for (int i = 0; EnumEntryName(reg, i, name, sizeof name) && reg.OpenSubKey(name); i++) {
        int priority = CFG_DEFAULT_PRIORITY;
        if (!reg.ReadInt("Priority", &priority) || priority == CFG_DEFAULT_PRIORITY) {
            rebuild = true;
            reg.CloseSubKey();
            continue;
        }
        Host *host = new Host;
        host->Priority = priority;
        reg.ReadString("UserName", host->hostSub.UserName, MAX_NAMEBUF);
        reg.ReadString("HostName", host->hostSub.HostName, MAX_NAMEBUF);
        int addr = 0;
        // Copied byte for byte, as SaveHostInfo does in the other direction, so the address keeps
        // its byte layout.
        if (reg.ReadInt("IPAddr", &addr)) memcpy(&host->hostSub.IPAddr, &addr, 4);
        reg.ReadInt("PortNo", &host->hostSub.PortNo);
        reg.ReadString("NickName", host->NickName, MAX_NAMEBUF);
        reg.ReadString("GroupName", host->GroupName, MAX_NAMEBUF);
        host->UpdateTime = fallbackTime;
        reg.ReadInt("UpdateTime", &host->UpdateTime);
        // A record the list refuses still belongs to this method and is freed here.
        if (!PriorityHosts.AddHost(host)) delete host;
        reg.CloseSubKey();
    }
    reg.CloseSubKey();
    return rebuild;
}

void Cfg::LoadCrypt(TRegistry &reg)
{
    if (!reg.CreateSubKey(KEY_CRYPT)) return;
    unsigned char buf[CFG_MAX_PRIVBLOB];
    int len = sizeof buf;
    if (reg.ReadBytes("PrivBlob", buf, &len)) SetPrivBlob(buf, len);
    // len goes in as the buffer size and comes back as the bytes read, so it must be reset;
    // otherwise the blob's length would limit the seed.
    len = sizeof buf;
    if (reg.ReadBytes("PrivEncryptSeed", buf, &len)) SetPrivEncryptSeed(buf, len);
    reg.ReadInt("PrivEncryptType", &PrivEncryptType);
    reg.CloseSubKey();
}
