// SPDX-License-Identifier: GPL-3.0-or-later
// The settings object: defaults, ownership and the helpers over its lists.
#include "config/cfg.h"
#include "platform/netif.h"

#include <cstdio>
#include <cstring>

#include "config/cfg_fields.h"
#include "config/tregist.h"
#include "platform/codepage.h"

namespace {

// Gives a settings object its starting values and manages the memory it owns. Construction nulls
// the owned pointers and then sets the plain values; the absence and find arrays stay null until
// their Alloc methods run, sized by AbsenceMax and FindMax2 at that moment. Blobs are replaced and
// cleared through one routine, which the destructor also uses. Fields described by member pointers
// let one pair of functions move either a number or a text between the object and the registry.
struct AbsenceDefault {
    const char *head;
    const char *text;
};

const AbsenceDefault kAbsenceDefaults[CFG_DEFAULT_ABSENCE] = {
    {"事", "有事不在\r\n"}, {"餐", "吃饭去了\r\n"}, {"会", "正在开会\r\n"}, {"客", "正在会客\r\n"},
    {"外", "外出办事\r\n"}, {"家", "回家去了\r\n"}, {"嘘", "去厕所了\r\n"}, {"静", "请勿打扰\r\n"},
};

const char *const kDefaultProtocols[] = {"HTTP", "HTTPS", "FTP", "FILE", "TELNET"};

// Byte-wise, ASCII letters only, whatever the locale.
bool SameIgnoringCase(const char *a, const char *b)
{
    for (;; a++, b++) {
        // Unsigned, so bytes above 0x7F, such as code-page characters, stay outside the A to Z
        // test and must match exactly.
        unsigned char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z') x += 32;
        if (y >= 'A' && y <= 'Z') y += 32;
        if (x != y) return false;
        if (!x) return true;
    }
}

void ClearFont(CfgFont *font) { memset(font, 0, sizeof *font); }

}  // namespace

void ReadField(TRegistry &reg, Cfg *cfg, const CfgField &f)
{
    // A field with a member pointer in num is a number; otherwise text yields its buffer inside
    // cfg, and size bounds what is read into it.
    if (f.num)
        reg.ReadInt(f.name, &(cfg->*f.num));
    else
        reg.ReadString(f.name, f.text(cfg), f.size);
}

void WriteField(TRegistry &reg, Cfg *cfg, const CfgField &f)
{
    if (f.num)
        reg.WriteInt(f.name, cfg->*f.num);
    else
        reg.WriteString(f.name, f.text(cfg));
}

void IndexedName(char *out, int size, const char *prefix, int index)
{
    snprintf(out, size, "%s%d", prefix ? prefix : "", index);
}

void GetDefaultAbsence(int index, char *head, char *text)
{
    // An index outside the table, negative ones included, falls back to entry 0. Either output may
    // be null when the caller wants just the other.
    const AbsenceDefault &d = kAbsenceDefaults[index >= 0 && index < CFG_DEFAULT_ABSENCE ? index : 0];
    if (head) CopyBounded(head, Ui(d.head), MAX_NAMEBUF);
    if (text) CopyBounded(text, Ui(d.text), MAX_PATH_U);
}

void MakeCfgKeyName(char *out, int portNo, uint32_t nicAddr, bool withAddr)
{
    int len = snprintf(out, 100, "%s", CFG_APPKEY);
    if (portNo != DEFAULT_PORT) len += snprintf(out + len, 100 - len, "%d", portNo);
    if (withAddr && nicAddr) {
        // The address is in network byte order, so reading its bytes as they lie in memory gives
        // the dotted order on any machine.
        const unsigned char *b = reinterpret_cast<const unsigned char *>(&nicAddr);
        snprintf(out + len, 100 - len, "_%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    }
}

// Column widths in kind order: nickname, "*", group, host, address, user, priority.
static constexpr int32_t kDefaultColumnWidths[CFG_COLUMNS] = {97, 16, 88, 58, 110, 90, 21};

Cfg::Cfg(uint32_t nicAddr, int portNo)
    : ServicePort(portNo),
      BindAddr(nicAddr),
      AbsenceChoice(0),
      PriorityHosts(true, false, false),
      FileHosts(false, false, true),
      AbsenceStr(nullptr),
      AbsenceHead(nullptr),
      FindStr(nullptr),
      PrivBlob(nullptr),
      PrivBlobLen(0),
      PrivEncryptSeed(nullptr),
      PrivEncryptSeedLen(0)
{
    SetDefaults();
}

Cfg::~Cfg()
{
    FreeArrays();
    SetPrivBlob(nullptr, 0);
    SetPrivEncryptSeed(nullptr, 0);
    FreeHosts();
}

void ClearHostList(HostList *list)
{
    // Takes the head again after each removal, so no index shifts under the loop. If DelHost
    // refuses, the same host would come back forever, hence the break.
    while (Host *host = list->GetHost(0)) {
        if (!list->DelHost(host)) break;
        // A host with a count left is still held elsewhere and must outlive this list.
        if (host->RefCnt == 0) delete host;
    }
}

void Cfg::FreeHosts()
{
    ClearHostList(&PriorityHosts);
    ClearHostList(&FileHosts);
}

void Cfg::FreeArrays()
{
    delete[] AbsenceStr;
    delete[] AbsenceHead;
    delete[] FindStr;
    // Nulled so that a later Alloc call or a second FreeArrays deletes null, which does nothing.
    AbsenceStr = nullptr;
    AbsenceHead = nullptr;
    FindStr = nullptr;
}

void Cfg::AllocAbsence()
{
    // The old entries are dropped, not carried over, and the new ones start zeroed, that is, as
    // empty strings. AbsenceMax must hold its final value before this call, since it is the bound
    // for indexing both arrays.
    delete[] AbsenceStr;
    delete[] AbsenceHead;
    AbsenceStr = new char[AbsenceMax][MAX_PATH_U]();
    AbsenceHead = new char[AbsenceMax][MAX_NAMEBUF]();
}

void Cfg::AllocFindStr()
{
    delete[] FindStr;
    FindStr = new char[FindMax2][MAX_NAMEBUF]();
}

void Cfg::SetDefaults()
{
    NoBeep = 0;
    ListGet = 0;
    ListGetMSec = 3000;
    RetryMSec2 = 1500;
    RetryMax = 3;
    RecvMax = SystemMajorVersion() < 4 ? 30 : 100;
    NoErase = 0;
    Debug = 0;
    NoPopup = 0;
    OpenCheck = 1;
    AbsenceSave = 0;
    AbsenceCheck = 0;
    // Matches the built-in table, but sets the count alone; no array is allocated here.
    AbsenceMax = CFG_DEFAULT_ABSENCE;
    AllowSendList = 1;
    FileTransOpt = 0;
    ResolveOpt = 0;
    EncryptNum = 20;
    ViewMax = 8388608;
    TransMax = 65536;
    TcpbufMax = 262144;
    PasswordStr[0] = 0;
    PasswdLogCheck = 0;
    DelayTime = 500;
    QuoteCheck = 1;
    SecretCheck = 0;
    IPAddrCheck = 0;
    OneClickPopup = 0;
    AbnormalButton = 0;
    DialUpCheck = 0;
    NickNameCheck = 1;
    AbsenceNonPopup = 1;
    NickNameStr[0] = 0;
    GroupNameStr[0] = 0;
    Lang[0] = 0;
    Sort = 0;
    KeepHostTime = 15552000;
    MsgMinimize = 0;
    DefaultUrl = 1;
    ShellExec = 0;
    ExtendEntry = 1;
    ControlIME = 0;
    GlidLine = 1;
    ColumnItems = 13;
    CopyBounded(QuoteStr, ">", sizeof QuoteStr);
    CopyBounded(BroadcastIfSkip, DEFAULT_BROADCAST_SKIP, sizeof BroadcastIfSkip);
    LogCheck = 0;
    CopyBounded(LogFile, "TavokLog.txt", sizeof LogFile);
    SoundFile[0] = Icon[0] = RevIcon[0] = lastOpen[0] = lastSave[0] = 0;
    UpdateTime = 10;

    FindMax2 = 12;
    FindAll = 0;

    HotKeyCheck = 0;
    HotKeyModify = 3;  // Ctrl+Alt
    HotKeySend = 'S';
    HotKeyRecv = 'R';
    HotKeyMisc = 'D';

    // Assigns through the returned reference: kind 0 sets SendNickName to 97, kind 1 sets
    // SendAbsence to 16.
    for (int kind = 0; kind < CFG_COLUMNS; kind++) ColumnWidth(kind) = kDefaultColumnWidths[kind];
    SendXdiff = SendYdiff = SendMidYdiff = SendSavePos = SendXpos = SendYpos = 0;
    RecvXdiff = RecvYdiff = RecvSavePos = RecvXpos = RecvYpos = 0;
    // Identity order: position i shows column kind i.
    for (int i = 0; i < CFG_COLUMNS; i++) SendOrder[i] = i;

    for (auto &r : kFontRecords) ClearFont(&(this->*r.font));

    PriorityMax = 5;
    PriorityReject = 0;

    PrivEncryptType = SystemMajorVersion() >= 5 ? 2 : 3;
}

int32_t &Cfg::ColumnWidth(int kind)
{
    // Ties the table's length to CFG_COLUMNS, so the range check below also keeps the lookup
    // inside the table. A kind out of range yields the width of kind 0.
    static_assert(sizeof kWidths.f / sizeof kWidths.f[0] == CFG_COLUMNS);
    return this->*kWidths.f[kind >= 0 && kind < CFG_COLUMNS ? kind : 0].num;
}

bool Cfg::ColumnWidthsStored()
{
    for (int kind = 0; kind < CFG_COLUMNS; kind++) {
        // Compares values, so a single differing width, such as 98 for the nickname column, is
        // enough.
        if (ColumnWidth(kind) != kDefaultColumnWidths[kind]) return true;
    }
    return false;
}

static void ReplaceBlob(unsigned char **blob, int32_t *len, const unsigned char *data, int n)
{
    // Frees before copying, so data must not point into the blob being replaced. Pointer and
    // length are reset together first, so the early return leaves a consistent null/0 pair.
    delete[] * blob;
    *blob = nullptr;
    *len = 0;
    if (!data || n <= 0) return;
    *blob = new unsigned char[n];
    memcpy(*blob, data, n);
    *len = n;
}

void Cfg::SetPrivBlob(const unsigned char *data, int len) { ReplaceBlob(&PrivBlob, &PrivBlobLen, data, len); }

void Cfg::SetPrivEncryptSeed(const unsigned char *data, int len)
{
    ReplaceBlob(&PrivEncryptSeed, &PrivEncryptSeedLen, data, len);
}

UrlEntry *FindUrlEntry(std::vector<UrlEntry> &list, const char *protocol)
{
    // The result points into the vector and is invalid once the list grows or is cleared. The
    // first match wins.
    for (UrlEntry &e : list)
        if (SameIgnoringCase(e.protocol, protocol)) return &e;
    return nullptr;
}

void ResetUrlList(std::vector<UrlEntry> &list)
{
    list.clear();
    for (const char *proto : kDefaultProtocols) {
        // Zeroed, so program is empty and the protocol starts with no program assigned.
        UrlEntry e{};
        CopyBounded(e.protocol, proto, sizeof e.protocol);
        list.push_back(e);
    }
}

int CountPriorityHosts(const Cfg *cfg, int from, int count)
{
    int n = 0;
    // The range is half-open: from 10 with count 5 takes priorities 10 to 14 and leaves out 15.
    for (int i = 0; Host *h = cfg->PriorityHosts.GetHost(i); i++)
        if (h->Priority >= from && h->Priority < from + count) n++;
    return n;
}

void ClearBroadcastList(Cfg *cfg) { cfg->BroadcastList.clear(); }
