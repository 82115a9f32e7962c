// SPDX-License-Identifier: GPL-3.0-or-later
// Writing the selected groups of settings under the instance's own key.
#include <cstdio>
#include <cstring>

#include "config/cfg.h"
#include "config/cfg_fields.h"
#include "config/tregist.h"

// Writes the groups chosen by flags under the key named from ServicePort and BindAddr, even if
// Load found the settings under a fallback key. One TRegistry on that key passes through a method
// per group; those that enter a sub-key close it again, so the next group starts from the top key.
// The layout mirrors the loaders, which share the same field tables, and a change to one side
// needs the same change on the other.
bool Cfg::Save(uint32_t flags)
{
    char keyName[100];
    MakeCfgKeyName(keyName, ServicePort, BindAddr, true);
    TRegistry reg(CFG_FOLDER, keyName);
    if (reg.OpenCount() == 0) return true;

    if (flags & SAVE_GENERAL) SaveGeneralHead(reg);
    if (flags & SAVE_ABSENCE) SaveAbsence(reg);
    if (flags & SAVE_GENERAL) SaveGeneralRest(reg);
    if (flags & SAVE_WINSIZE) SaveWindowSize(reg);
    if (flags & SAVE_FONT) SaveFonts(reg);
    if (flags & SAVE_BROADCAST) SaveBroadcast(reg);
    if (flags & SAVE_URL) SaveUrl(reg);
    if ((flags & SAVE_PRIORITY) && reg.CreateSubKey(KEY_PRIORITY)) {
        WriteFields(reg, this, kPriority);
        reg.CloseSubKey();
    }
    if (flags & SAVE_HOSTINFO) SaveHostInfo(reg, flags);
    if (flags & SAVE_FINDHIST) SaveFindStr(reg);
    if (flags & SAVE_CRYPT) SaveCrypt(reg);
    return true;
}

// The stamp goes into the unnamed value that Load compares. A save without SAVE_GENERAL leaves the
// old stamp in place.
void Cfg::SaveGeneralHead(TRegistry &reg)
{
    reg.WriteString(nullptr, CFG_VERSION_STAMP);
    WriteFields(reg, this, kGeneralHead);
    WriteFields(reg, this, kGeneralTail);
}

void Cfg::SaveAbsence(TRegistry &reg)
{
    reg.WriteInt("AbsenceSave", AbsenceSave);
    reg.WriteInt("AbsenceCheck", AbsenceCheck);
    reg.WriteInt("AbsenceMax", AbsenceMax);
    // The three values above belong to the top key, where LoadGeneral reads them, and are written
    // even when no slots are allocated. The loop below relies on both arrays holding AbsenceMax
    // entries.
    if (!AbsenceStr || !reg.CreateSubKey(KEY_ABSENCE)) return;
    char name[MAX_NAMEBUF];
    for (int i = 0; i < AbsenceMax; i++) {
        IndexedName(name, sizeof name, "AbsenceStr", i);
        reg.WriteString(name, AbsenceStr[i]);
        IndexedName(name, sizeof name, "AbsenceHead", i);
        reg.WriteString(name, AbsenceHead[i]);
    }
    reg.CloseSubKey();
}

// kUrlTop is not written here although Load reads it between these two tables; it belongs to
// SaveUrl and thus to SAVE_URL.
void Cfg::SaveGeneralRest(TRegistry &reg)
{
    WriteFields(reg, this, kGeneralMid1);
    WriteFields(reg, this, kGeneralMid2);
    if (reg.CreateSubKey(KEY_HOTKEY)) {
        WriteFields(reg, this, kHotKey);
        reg.CloseSubKey();
    }
    WriteFields(reg, this, kFiles);
    reg.WriteInt("UpdateTime", UpdateTime);
}

void Cfg::SaveWindowSize(TRegistry &reg)
{
    if (!reg.CreateSubKey(KEY_WINSIZE)) return;
    WriteFields(reg, this, kWidths);
    // Nested inside the window size key as LoadWindowSize expects, and closed before kGeometry
    // goes to the outer key.
    if (reg.CreateSubKey(KEY_SENDORDER)) {
        char name[MAX_NAMEBUF];
        for (int i = 0; i < CFG_COLUMNS; i++) {
            IndexedName(name, sizeof name, nullptr, i);
            reg.WriteInt(name, SendOrder[i]);
        }
        reg.CloseSubKey();
    }
    WriteFields(reg, this, kGeometry);
    reg.CloseSubKey();
}

void Cfg::SaveFonts(TRegistry &reg)
{
    if (!reg.CreateSubKey(KEY_FONTS)) return;
    for (const FontRecord &r : kFontRecords) {
        if (!reg.CreateSubKey(r.name)) continue;
        const CfgFont &font = this->*r.font;
        for (const FontField &f : kFontFields) reg.WriteInt(f.name, f.num ? font.*f.num : font.*f.byte);
        reg.WriteString("FaceName", font.lfFaceName);
        reg.CloseSubKey();
    }
    reg.CloseSubKey();
}

// Values past the end of the list are deleted, up to the first gap.
void Cfg::SaveBroadcast(TRegistry &reg)
{
    if (!reg.CreateSubKey(KEY_BROADCAST)) return;
    char name[MAX_NAMEBUF];
    // Runs on through both loops. With two destinations in the list and values 0 to 4 stored, 0
    // and 1 are rewritten, 2 to 4 are removed and the failed removal of 5 ends the loop. Without
    // that LoadBroadcast would read the old tail back.
    int n = 0;
    for (const BroadcastDest &d : BroadcastList) {
        IndexedName(name, sizeof name, nullptr, n++);
        reg.WriteString(name, d.name.c_str());
    }
    for (;; n++) {
        IndexedName(name, sizeof name, nullptr, n);
        if (!reg.RemoveValue(name)) break;
    }
    reg.CloseSubKey();
}

void Cfg::SaveUrl(TRegistry &reg)
{
    WriteFields(reg, this, kUrlTop);
    if (!reg.CreateSubKey(KEY_URL)) return;
    // An entry with an empty program is written too, so LoadUrl still finds its protocol name.
    for (const UrlEntry &e : UrlList) reg.WriteString(e.protocol, e.program);
    reg.CloseSubKey();
}

// A peer is stale when its last sighting is older than KeepHostTime or it
// has the default priority; stale peers are not written (and with PRUNE
// removed).
void Cfg::SaveHostInfo(TRegistry &reg, uint32_t flags)
{
    if (!reg.CreateSubKey(KEY_HOSTINFO)) return;
    // With WIPE the old records go first, leaving just the peers written below.
    if (flags & SAVE_HOSTINFO_WIPE) reg.RemoveTree(nullptr);
    int32_t now = int32_t(NowSeconds());
    char name[MAX_HOSTINFO_NAME];
    for (int i = 0; Host *h = PriorityHosts.GetHost(i); i++) {
        // User and host together name the record, for writing as well as for pruning. LoadHostInfo
        // does not parse this name but reads the two values stored inside.
        snprintf(name, sizeof name, "%s:%s", h->hostSub.UserName, h->hostSub.HostName);
        // Added as unsigned because signed overflow is undefined. With KeepHostTime 100 and
        // UpdateTime 900 the sum is 1000: the peer is kept while now is at most 1000 and is stale
        // from 1001.
        int32_t keepUntil = int32_t(uint32_t(KeepHostTime) + uint32_t(h->UpdateTime));
        if (keepUntil < now || h->Priority == CFG_DEFAULT_PRIORITY) {
            if (flags & SAVE_HOSTINFO_PRUNE) reg.RemoveTree(name);
            continue;
        }
        if (!reg.CreateSubKey(name)) continue;
        int addr;
        // Takes the four address bytes as they lie in memory; LoadHostInfo copies them back the
        // same way.
        memcpy(&addr, &h->hostSub.IPAddr, 4);
        reg.WriteString("UserName", h->hostSub.UserName);
        reg.WriteString("HostName", h->hostSub.HostName);
        reg.WriteInt("IPAddr", addr);
        reg.WriteInt("PortNo", h->hostSub.PortNo);
        reg.WriteString("NickName", h->NickName);
        reg.WriteString("GroupName", h->GroupName);
        reg.WriteInt("Priority", h->Priority);
        reg.WriteInt("UpdateTime", h->UpdateTime);
        reg.CloseSubKey();
    }
    reg.CloseSubKey();
}

void Cfg::SaveFindStr(TRegistry &reg)
{
    // Without an allocated history nothing is written, not even the two counters.
    if (!FindStr || !reg.CreateSubKey(KEY_FINDSTR)) return;
    reg.WriteInt("FindMax2", FindMax2);
    reg.WriteInt("FindAll", FindAll);
    char name[MAX_NAMEBUF];
    for (int i = 0; i < FindMax2; i++) {
        IndexedName(name, sizeof name, nullptr, i);
        reg.WriteString(name, FindStr[i]);
    }
    reg.CloseSubKey();
}

void Cfg::SaveCrypt(TRegistry &reg)
{
    // Without a private blob the group is skipped and whatever is stored stays untouched.
    if (!PrivBlob || !reg.CreateSubKey(KEY_CRYPT)) return;
    reg.WriteBytes("PrivBlob", PrivBlob, PrivBlobLen);
    // The seed is optional, while PrivEncryptType is written either way.
    if (PrivEncryptSeed) reg.WriteBytes("PrivEncryptSeed", PrivEncryptSeed, PrivEncryptSeedLen);
    reg.WriteInt("PrivEncryptType", PrivEncryptType);
    reg.CloseSubKey();
}
