// SPDX-License-Identifier: GPL-3.0-or-later
// Tables of the settings that load and save treat alike: each entry ties a
// registry value name to its Cfg member. The macros take the name from the
// member itself, so the two can never drift apart.
#pragma once
#include "config/cfg.h"
#include "platform/sysinfo.h"

class TRegistry;

struct CfgField {
    const char *name;
    int32_t Cfg::*num;  // numeric member, or null
    char *(*text)(Cfg *);  // text member, or null
    int size;  // text buffer size in bytes
};

#define CFG_NUM(m)                                                                                           \
    CfgField { #m, &Cfg::m, nullptr, 0 }
#define CFG_TEXT(m)                                                                                          \
    CfgField                                                                                                 \
    {                                                                                                        \
#m, nullptr, [](Cfg * c) { return c->m; }, int(sizeof(Cfg::m))                                       \
    }

// The value name of RecvMax follows the system family.
constexpr const char *RECVMAX_NAME = SystemMajorVersion() < 4 ? "RecvMax95" : "RecvMaxNT";

template <int N> struct CfgTable {
    CfgField f[N];
    constexpr const CfgField *begin() const { return f; }
    constexpr const CfgField *end() const { return f + N; }
};
template <typename... T> CfgTable(T...) -> CfgTable<sizeof...(T)>;

// Top level, in load order: head, the absence values, tail.
inline const CfgTable kGeneralHead{CFG_NUM(NoBeep),      CFG_NUM(ListGet),
                                   CFG_NUM(ListGetMSec), CFG_NUM(RetryMSec2),
                                   CFG_NUM(RetryMax),    CfgField{RECVMAX_NAME, &Cfg::RecvMax, nullptr, 0},
                                   CFG_NUM(NoErase),     CFG_NUM(Debug),
                                   CFG_NUM(NoPopup),     CFG_NUM(OpenCheck)};
inline const CfgTable kGeneralTail{CFG_NUM(AllowSendList), CFG_NUM(FileTransOpt), CFG_NUM(ResolveOpt),
                                   CFG_NUM(EncryptNum),    CFG_NUM(ViewMax),      CFG_NUM(TransMax),
                                   CFG_NUM(TcpbufMax)};
// PasswordStr to QuoteStr, around the two values of the link group.
inline const CfgTable kGeneralMid1{CFG_TEXT(PasswordStr),  CFG_NUM(PasswdLogCheck),  CFG_NUM(DelayTime),
                                   CFG_NUM(QuoteCheck),    CFG_NUM(SecretCheck),     CFG_NUM(IPAddrCheck),
                                   CFG_NUM(OneClickPopup), CFG_NUM(AbnormalButton),  CFG_NUM(DialUpCheck),
                                   CFG_NUM(NickNameCheck), CFG_NUM(AbsenceNonPopup), CFG_TEXT(NickNameStr),
                                   CFG_TEXT(GroupNameStr), CFG_TEXT(Lang),           CFG_NUM(Sort),
                                   CFG_NUM(KeepHostTime),  CFG_NUM(MsgMinimize)};
inline const CfgTable kUrlTop{CFG_NUM(DefaultUrl), CFG_NUM(ShellExec)};
inline const CfgTable kGeneralMid2{CFG_NUM(ExtendEntry), CFG_NUM(ControlIME), CFG_NUM(GlidLine),
                                   CFG_NUM(ColumnItems), CFG_TEXT(QuoteStr),  CFG_TEXT(BroadcastIfSkip)};
inline const CfgTable kHotKey{CFG_NUM(HotKeyCheck), CFG_NUM(HotKeyModify), CFG_NUM(HotKeySend),
                              CFG_NUM(HotKeyRecv), CFG_NUM(HotKeyMisc)};
inline const CfgTable kFiles{CFG_NUM(LogCheck), CFG_TEXT(LogFile),  CFG_TEXT(SoundFile), CFG_TEXT(Icon),
                             CFG_TEXT(RevIcon), CFG_TEXT(lastOpen), CFG_TEXT(lastSave)};
inline const CfgTable kWidths{CFG_NUM(SendNickName), CFG_NUM(SendAbsence), CFG_NUM(SendGroupName),
                              CFG_NUM(SendHostName), CFG_NUM(SendIPAddr),  CFG_NUM(SendUserName),
                              CFG_NUM(SendPriority)};
inline const CfgTable kGeometry{CFG_NUM(SendXdiff),   CFG_NUM(SendYdiff), CFG_NUM(SendMidYdiff),
                                CFG_NUM(SendSavePos), CFG_NUM(SendXpos),  CFG_NUM(SendYpos),
                                CFG_NUM(RecvXdiff),   CFG_NUM(RecvYdiff), CFG_NUM(RecvSavePos),
                                CFG_NUM(RecvXpos),    CFG_NUM(RecvYpos)};
inline const CfgTable kPriority{CFG_NUM(PriorityMax), CFG_NUM(PriorityReject)};

// Font records and their values: five numbers, then eight bytes.
struct FontField {
    const char *name;
    int32_t CfgFont::*num;
    uint8_t CfgFont::*byte;
};
inline const FontField kFontFields[] = {
    {"Height", &CfgFont::lfHeight, nullptr},
    {"Width", &CfgFont::lfWidth, nullptr},
    {"Escapement", &CfgFont::lfEscapement, nullptr},
    {"Orientation", &CfgFont::lfOrientation, nullptr},
    {"Weight", &CfgFont::lfWeight, nullptr},
    {"Italic", nullptr, &CfgFont::lfItalic},
    {"UnderLine", nullptr, &CfgFont::lfUnderline},
    {"StrikeOut", nullptr, &CfgFont::lfStrikeOut},
    {"CharSet", nullptr, &CfgFont::lfCharSet},
    {"OutPrecision", nullptr, &CfgFont::lfOutPrecision},
    {"ClipPrecision", nullptr, &CfgFont::lfClipPrecision},
    {"Quality", nullptr, &CfgFont::lfQuality},
    {"PitchAndFamily", nullptr, &CfgFont::lfPitchAndFamily},
};
struct FontRecord {
    const char *name;
    CfgFont Cfg::*font;
};
inline const FontRecord kFontRecords[] = {
    {"SendEdit", &Cfg::SendEdit},
    {"SendListView", &Cfg::SendListView},
    {"RecvHead", &Cfg::RecvHead},
    {"RecvEdit", &Cfg::RecvEdit},
};

// Reads every entry present (absent ones keep their value) / writes them all.
void ReadField(TRegistry &reg, Cfg *cfg, const CfgField &f);
void WriteField(TRegistry &reg, Cfg *cfg, const CfgField &f);

template <typename Table> void ReadFields(TRegistry &reg, Cfg *cfg, const Table &table)
{
    for (const CfgField &f : table) ReadField(reg, cfg, f);
}
template <typename Table> void WriteFields(TRegistry &reg, Cfg *cfg, const Table &table)
{
    for (const CfgField &f : table) WriteField(reg, cfg, f);
}

// Removes every record from a list, freeing those that were in no other list.
void ClearHostList(HostList *list);

// The five default protocols, each with no program.
void ResetUrlList(std::vector<UrlEntry> &list);

// Value names "<prefix><index>" and "<index>".
void IndexedName(char *out, int size, const char *prefix, int index);

constexpr const char *KEY_ABSENCE = "AbsenceStr";
constexpr const char *KEY_FINDSTR = "FindStr";
constexpr const char *KEY_HOTKEY = "HotKey";
constexpr const char *KEY_WINSIZE = "WindowSize";
constexpr const char *KEY_SENDORDER = "SendOrder";
constexpr const char *KEY_FONTS = "Fonts";
constexpr const char *KEY_BROADCAST = "BroadCast";
constexpr const char *KEY_URL = "ClickableUrl";
constexpr const char *KEY_PRIORITY = "Priority";
constexpr const char *KEY_HOSTINFO = "HostInfo";
constexpr const char *KEY_CRYPT = "Crypt";
constexpr const char *KEY_DEBUG = "Debug";
constexpr int MAX_BROADCAST_NAME = 200;  // 199 characters
constexpr int MAX_ENUMNAME = 200;
constexpr int MAX_HOSTINFO_NAME = MAX_NAMEBUF * 2 + 1;
constexpr int VERSION_BUF = 200;
// The array sizes taken from AbsenceMax and FindMax2 stay in this range.
constexpr int CFG_MIN_SLOTS = 1;
constexpr int CFG_MAX_SLOTS = 100;
