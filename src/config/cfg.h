// SPDX-License-Identifier: GPL-3.0-or-later
// The settings object of one instance. Every persisted member bears the name
// of its registry value; texts are code-page (GB18030) bytes in fixed buffers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/utils.h"
#include "protocol/hostlist.h"

class TRegistry;

// Folder and instance key names under "software\".
constexpr const char *CFG_FOLDER = "Varnelo";
constexpr const char *CFG_APPKEY = "TavokEng";
constexpr const char *CFG_VERSION_STAMP = "Ver2.05";

constexpr uint32_t SAVE_GENERAL = 0x0001;
constexpr uint32_t SAVE_ABSENCE = 0x0002;
constexpr uint32_t SAVE_WINSIZE = 0x0004;
constexpr uint32_t SAVE_FONT = 0x0008;
constexpr uint32_t SAVE_BROADCAST = 0x0010;
constexpr uint32_t SAVE_URL = 0x0020;
constexpr uint32_t SAVE_PRIORITY = 0x0040;
constexpr uint32_t SAVE_FINDHIST = 0x0080;
constexpr uint32_t SAVE_HOSTINFO = 0x1000;
constexpr uint32_t SAVE_HOSTINFO_WIPE = 0x2000;
constexpr uint32_t SAVE_HOSTINFO_PRUNE = 0x4000;
constexpr uint32_t SAVE_CRYPT = 0x8000;
constexpr uint32_t SAVE_ALL = 0xffffffff;

constexpr int CFG_COLUMNS = 7;  // addressee-list column kinds
constexpr int CFG_DEFAULT_ABSENCE = 8;  // entries of the default absence table
constexpr int CFG_MAX_PRIVBLOB = 1024;
constexpr int CFG_DEFAULT_PRIORITY = 10;  // never stored in HostInfo
constexpr int CFG_FONT_FACESIZE = 32;

// Column kinds (SendOrder, ColumnItems, widths).
enum {
    COL_NICKNAME = 0,
    COL_ABSENCE,
    COL_GROUP,
    COL_HOST,
    COL_IPADDR,
    COL_USER,
    COL_PRIORITY
};

// A stored font (SendEdit ...): the fields of the 8-bit form of a font
// description, as the settings keep them and the windows' font record has
// them; all zero = keep the window's own font. Negative lfHeight is the pixel
// size; the face name is code-page bytes.
struct CfgFont {
    int32_t lfHeight, lfWidth, lfEscapement, lfOrientation, lfWeight;
    uint8_t lfItalic, lfUnderline, lfStrikeOut, lfCharSet, lfOutPrecision, lfClipPrecision, lfQuality,
        lfPitchAndFamily;
    char lfFaceName[CFG_FONT_FACESIZE];
};

struct UrlEntry {
    char protocol[MAX_NAMEBUF];  // e.g. "HTTP"
    char program[MAX_PATH_U];  // empty = none
};

struct BroadcastDest {
    std::string name;  // host name or dotted address as typed
    uint32_t addr = 0;  // network byte order, 0 = not resolved
};

// A peer on a dial-up link: gets presence packets directly.
struct DialUpHost {
    uint32_t addr;  // network byte order
    int32_t port;  // network byte order
};

class Cfg {
public:
    Cfg(uint32_t nicAddr, int portNo);
    ~Cfg();
    Cfg(const Cfg &) = delete;
    Cfg &operator=(const Cfg &) = delete;

    bool Load();
    // Reads BroadcastIfSkip alone (the diagnosis of a program that is not
    // running needs no other setting).
    void LoadBroadcastIfSkip();
    bool Save(uint32_t flags);

    // Width member of a column kind (0..6), e.g. SendNickName for kind 0.
    int32_t &ColumnWidth(int kind);
    // False while every column width is still the default: the user has not
    // stored widths of their own.
    bool ColumnWidthsStored();
    // Replaces PrivBlob / PrivEncryptSeed with a copy of data (null/0 clears).
    void SetPrivBlob(const unsigned char *data, int len);
    void SetPrivEncryptSeed(const unsigned char *data, int len);

    // Not persisted.
    int32_t ServicePort;
    uint32_t BindAddr;  // network byte order, 0 = any interface
    int32_t AbsenceChoice;
    HostList PriorityHosts;
    HostList FileHosts;
    std::vector<DialUpHost> DialUpHosts;
    std::vector<UrlEntry> UrlList;
    std::vector<BroadcastDest> BroadcastList;

    // Top-level values.
    int32_t NoBeep;
    int32_t ListGet;
    int32_t ListGetMSec;
    int32_t RetryMSec2;
    int32_t RetryMax;
    int32_t RecvMax;  // stored as RecvMax95 or RecvMaxNT
    int32_t NoErase;
    int32_t Debug;
    int32_t NoPopup;
    int32_t OpenCheck;
    int32_t AbsenceSave;
    int32_t AbsenceCheck;
    int32_t AbsenceMax;
    int32_t AllowSendList;
    int32_t FileTransOpt;
    int32_t ResolveOpt;
    int32_t EncryptNum;
    int32_t ViewMax;
    int32_t TransMax;
    int32_t TcpbufMax;
    char PasswordStr[128];  // salted digest text (see passworddlg.h)
    int32_t PasswdLogCheck;
    int32_t DelayTime;
    int32_t QuoteCheck;
    int32_t SecretCheck;
    int32_t IPAddrCheck;
    int32_t OneClickPopup;
    int32_t AbnormalButton;
    int32_t DialUpCheck;
    int32_t NickNameCheck;
    int32_t AbsenceNonPopup;
    char NickNameStr[MAX_NAMEBUF];
    char GroupNameStr[MAX_NAMEBUF];
    char Lang[10];
    int32_t Sort;
    int32_t KeepHostTime;
    int32_t MsgMinimize;
    int32_t DefaultUrl;
    int32_t ShellExec;
    int32_t ExtendEntry;
    int32_t ControlIME;
    int32_t GlidLine;
    int32_t ColumnItems;
    char QuoteStr[MAX_NAMEBUF];
    // Interfaces the broadcasts leave out: blank-separated shell patterns.
    char BroadcastIfSkip[MAX_PATH_U];
    int32_t LogCheck;
    char LogFile[MAX_PATH_U];
    char SoundFile[MAX_PATH_U];
    char Icon[MAX_PATH_U];
    char RevIcon[MAX_PATH_U];
    char lastOpen[MAX_PATH_U];
    char lastSave[MAX_PATH_U];
    int32_t UpdateTime;  // always 10 at start

    // AbsenceStr sub-key: AbsenceMax entries each.
    char (*AbsenceStr)[MAX_PATH_U];
    char (*AbsenceHead)[MAX_NAMEBUF];

    // FindStr sub-key: FindMax2 slots, most recent first.
    int32_t FindMax2;
    int32_t FindAll;
    char (*FindStr)[MAX_NAMEBUF];

    // HotKey sub-key.
    int32_t HotKeyCheck;
    int32_t HotKeyModify;
    int32_t HotKeySend;
    int32_t HotKeyRecv;
    int32_t HotKeyMisc;

    // WindowSize sub-key: column widths in column-kind order, then geometry.
    int32_t SendNickName;
    int32_t SendAbsence;
    int32_t SendGroupName;
    int32_t SendHostName;
    int32_t SendIPAddr;
    int32_t SendUserName;
    int32_t SendPriority;
    int32_t SendXdiff;
    int32_t SendYdiff;
    int32_t SendMidYdiff;
    int32_t SendSavePos;
    int32_t SendXpos;
    int32_t SendYpos;
    int32_t RecvXdiff;
    int32_t RecvYdiff;
    int32_t RecvSavePos;
    int32_t RecvXpos;
    int32_t RecvYpos;
    int32_t SendOrder[CFG_COLUMNS];

    // Fonts sub-key.
    CfgFont SendEdit;
    CfgFont SendListView;
    CfgFont RecvHead;
    CfgFont RecvEdit;

    // Priority sub-key.
    int32_t PriorityMax;
    int32_t PriorityReject;

    // Crypt sub-key: the protected private key (owned; null/0 when absent).
    unsigned char *PrivBlob;
    int32_t PrivBlobLen;
    unsigned char *PrivEncryptSeed;
    int32_t PrivEncryptSeedLen;
    int32_t PrivEncryptType;

    // Run-time key material, filled by key management and never stored here.
    void *csp512 = nullptr;
    void *csp1024 = nullptr;
    PubKey pubKey512{};
    PubKey pubKey1024{};
    void *privKey512 = nullptr;
    void *privKey1024 = nullptr;

private:
    void SetDefaults();
    void FreeArrays();
    void FreeHosts();
    void AllocAbsence();
    void AllocFindStr();
    // Load steps; reg has the instance key open.
    bool SelectLoadKey(TRegistry &reg);  // true: the full instance key
    void LoadGeneral(TRegistry &reg);
    void LoadAbsence(TRegistry &reg);
    void LoadFindStr(TRegistry &reg);
    void LoadWindowSize(TRegistry &reg);
    void LoadFonts(TRegistry &reg);
    void LoadBroadcast(TRegistry &reg);
    void LoadUrl(TRegistry &reg);
    bool LoadHostInfo(TRegistry &reg);  // true: HostInfo needs a rebuild
    void LoadCrypt(TRegistry &reg);
    // Save groups.
    void SaveGeneralHead(TRegistry &reg);
    void SaveAbsence(TRegistry &reg);
    void SaveGeneralRest(TRegistry &reg);
    void SaveWindowSize(TRegistry &reg);
    void SaveFonts(TRegistry &reg);
    void SaveBroadcast(TRegistry &reg);
    void SaveUrl(TRegistry &reg);
    void SaveHostInfo(TRegistry &reg, uint32_t flags);
    void SaveFindStr(TRegistry &reg);
    void SaveCrypt(TRegistry &reg);
};

// The default absence heading and text of index i (index 8 and up use 0),
// as code-page bytes: heading into head (MAX_NAMEBUF), text into text (MAX_PATH_U).
void GetDefaultAbsence(int index, char *head, char *text);
// The instance key name: "TavokEng", then the port when not 2425, then
// "_<address>" when bound to an interface. out holds at least 100 bytes.
void MakeCfgKeyName(char *out, int portNo, uint32_t nicAddr, bool withAddr = true);

UrlEntry *FindUrlEntry(std::vector<UrlEntry> &list, const char *protocol);
int CountPriorityHosts(const Cfg *cfg, int from, int count);
void ClearBroadcastList(Cfg *cfg);
