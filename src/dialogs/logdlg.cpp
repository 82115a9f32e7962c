// SPDX-License-Identifier: GPL-3.0-or-later
// The detail dialog: filled from Cfg when it opens, written back on OK or
// Apply, after which the main window reloads its icons and hot keys.
#include "dialogs/logdlg.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <sys/statfs.h>
#include <unistd.h>

#include "config/cfg.h"
#include "dialogs/filepicker.h"
#include "config/logmng.h"
#include "dialogs/passworddlg.h"  // ShiftDialog
#include "dialogs/pickers.h"
#include "framework/usermsg.h"
#include "platform/codepage.h"
#include "platform/fsys.h"
#include "desktop/hotkey.h"

namespace {
using D = LogDlg;

// Binds controls to Cfg members through two tables, which FillControls reads in one direction and
// StoreControls in the other. Apply stores the controls, checks and completes the log path, saves,
// and then tells the main window and registers the hot keys; OK does the same and closes. The
// browse buttons only fill an edit, so their choice reaches Cfg at the next Apply. The functions
// at the end find out whether a folder lies on a network file system, which the log path check
// needs.
const DlgItem kLogItems[] = {
    {-1, CTL_GROUPBOX, "详细功能设置", {7, 4, 286, 88}},
    {D::MINIMIZE_BOX, CTL_CHECKBOX, "自动最小化回执提示窗口", {14, 16, 272, 10}, WS_TABSTOP},
    {D::ONECLICK_BOX, CTL_CHECKBOX, "单击图标打开发送窗口 (不勾选则为双击)", {14, 28, 272, 10}, WS_TABSTOP},
    {D::HOTKEY_BOX, CTL_CHECKBOX, "启用热键 (Ctrl+Alt+S,R)", {14, 40, 110, 10}, WS_TABSTOP},
    {D::HOTKEY_NOTE, CTL_STATIC, "(当前桌面不支持全局热键)", {126, 41, 160, 9}, WS_HIDE},
    {D::ABNORMAL_BOX, CTL_CHECKBOX, "将按钮 [发送/回复] 改称为 [开火/还击]", {14, 52, 272, 10}, WS_TABSTOP},
    {D::NOERASE_BOX, CTL_CHECKBOX, "回复时不自动关闭收到的消息", {14, 64, 272, 10}, WS_TABSTOP},
    {D::ABSENCE_NONPOPUP_BOX, CTL_CHECKBOX, "离开时不自动弹出收到的消息", {14, 76, 272, 10}, WS_TABSTOP},

    {-1, CTL_GROUPBOX, "引文标识", {7, 95, 70, 29}},
    {D::QUOTE_EDIT, CTL_EDIT, "", {14, 106, 56, 13}, ES_AUTOHSCROLL | WS_TABSTOP},
    {D::SOUND_BUTTON, CTL_BUTTON, "提示声音", {84, 105, 50, 14}, WS_TABSTOP},
    {D::SOUND_EDIT, CTL_EDIT, "", {138, 105, 155, 14}, ES_AUTOHSCROLL | WS_TABSTOP},
    {D::ICON_BUTTON, CTL_BUTTON, "在线图标", {7, 130, 50, 14}, WS_TABSTOP},
    {D::ICON_EDIT, CTL_EDIT, "", {61, 130, 232, 14}, ES_AUTOHSCROLL | WS_TABSTOP},
    {D::REVICON_BUTTON, CTL_BUTTON, "离线图标", {7, 148, 50, 14}, WS_TABSTOP},
    {D::REVICON_EDIT, CTL_EDIT, "", {61, 148, 232, 14}, ES_AUTOHSCROLL | WS_TABSTOP},

    {D::LOG_GROUP, CTL_GROUPBOX, "通信记录设置", {7, 168, 286, 60}},
    {D::LOG_BOX, CTL_CHECKBOX, "启用通信记录", {14, 180, 96, 10}, WS_TABSTOP},
    {D::PASSWDLOG_BOX, CTL_CHECKBOX, "上锁信件在被打开之前不得记录", {114, 180, 172, 10}, WS_TABSTOP},
    {D::NICKNAME_LOG_BOX, CTL_CHECKBOX, "记录用户/登录名", {14, 193, 96, 10}, WS_TABSTOP},
    {D::IPADDR_BOX, CTL_CHECKBOX, "记录 IP 地址", {114, 193, 172, 10}, WS_TABSTOP},
    {D::LOGFILE_BUTTON, CTL_BUTTON, "记录文件", {14, 207, 50, 14}, WS_TABSTOP},
    {D::LOGFILE_EDIT, CTL_EDIT, "", {68, 207, 218, 14}, ES_AUTOHSCROLL | WS_TABSTOP},

    {-1, CTL_STATIC, "不广播的网络接口", {7, 237, 66, 9}},
    {D::IFSKIP_EDIT, CTL_EDIT, "", {76, 234, 217, 14}, ES_AUTOHSCROLL | WS_TABSTOP},

    {IDOK, CTL_DEFBUTTON, "确定", {179, 254, 54, 15}, WS_TABSTOP},
    {D::APPLY_BUTTON, CTL_BUTTON, "应用", {239, 254, 54, 15}, WS_TABSTOP},
};
const DlgTemplate kLogDlg = {D::DIALOG_ID,     "详细/记录 设置",        9,         "宋体",
                             {0, 0, 300, 276}, WS_CAPTION | WS_SYSMENU, kLogItems, int(std::size(kLogItems))};
DlgTemplateRegistration g_logReg(&kLogDlg);

constexpr int kOffset = 50;  // right and down from where the system put it

// One row serves both filling and storing. A box whose meaning is the reverse of its member cannot
// be listed here; NICKNAME_LOG_BOX is handled by hand for that reason.
struct CheckBinding {
    int id;
    int32_t Cfg::*member;
};
const CheckBinding kChecks[] = {
    {D::MINIMIZE_BOX, &Cfg::MsgMinimize}, {D::ONECLICK_BOX, &Cfg::OneClickPopup},
    {D::HOTKEY_BOX, &Cfg::HotKeyCheck},   {D::ABNORMAL_BOX, &Cfg::AbnormalButton},
    {D::NOERASE_BOX, &Cfg::NoErase},      {D::ABSENCE_NONPOPUP_BOX, &Cfg::AbsenceNonPopup},
    {D::LOG_BOX, &Cfg::LogCheck},         {D::PASSWDLOG_BOX, &Cfg::PasswdLogCheck},
    {D::IPADDR_BOX, &Cfg::IPAddrCheck},   {D::CONTROL_IME_BOX, &Cfg::ControlIME},
};

// The member is reached through a function because the arrays differ in length and so in type,
// which one pointer-to-member type could not cover. size counts the closing NUL.
struct TextBinding {
    int id;
    char *(*member)(Cfg *);
    int size;
};
const TextBinding kTexts[] = {
    {D::QUOTE_EDIT, [](Cfg *c) { return c->QuoteStr; }, MAX_NAMEBUF},
    {D::SOUND_EDIT, [](Cfg *c) { return c->SoundFile; }, MAX_PATH_U},
    {D::ICON_EDIT, [](Cfg *c) { return c->Icon; }, MAX_PATH_U},
    {D::REVICON_EDIT, [](Cfg *c) { return c->RevIcon; }, MAX_PATH_U},
    {D::LOGFILE_EDIT, [](Cfg *c) { return c->LogFile; }, MAX_PATH_U},
    {D::IFSKIP_EDIT, [](Cfg *c) { return c->BroadcastIfSkip; }, MAX_PATH_U},
};

// Label and pattern pairs, each NUL-terminated, ending with an empty label.
std::string Filter(std::initializer_list<const char *> pieces)
{
    // {"A", "*.a"} becomes "A", NUL, "*.a", NUL, NUL. The NULs are pushed one by one because
    // appending a C string leaves its terminator out.
    std::string out;
    for (const char *p : pieces) {
        out += Ui(p);
        out.push_back('\0');
    }
    out.push_back('\0');
    return out;
}

const std::string &LogFilter()
{
    // Built at the first call and kept, so the pointer that Pick passes on stays valid while the
    // chooser is open.
    static const std::string f = Filter({"文本记录文件(*.txt)", "*.txt", "所有文件(*.*)", "*.*"});
    return f;
}
const std::string &IconFilter()
{
    static const std::string f =
        Filter({"图标文件(*.png,*.svg,*.ico)", "*.png;*.svg;*.ico", "所有文件(*.*)", "*.*"});
    return f;
}
const std::string &SoundFilter()
{
    static const std::string f = Filter({"声音文件(*.wav)", "*.wav", "所有文件(*.*)", "*.*"});
    return f;
}

// While this is empty, WarnIfLogOnNetworkDrive asks IsOnNetworkFileSystem.
LogDlg::NetworkDirCheck g_networkCheck;
}  // namespace

void LogDlg::SetNetworkDirCheckForTest(NetworkDirCheck check) { g_networkCheck = std::move(check); }

LogDlg::LogDlg(Cfg *cfg, TWin *owner, TWin *mainWin) : TDlg(DIALOG_ID, owner), cfg(cfg), mainWin(mainWin) {}

BOOL LogDlg::EvCreate(LPARAM)
{
    ApplyAppIcon(hWnd);
    ShiftDialog(hWnd, kOffset, kOffset, true);  // kept inside the working area
    // Done before the controls are filled, so that the edit shows the completed path.
    if (cfg->LogCheck) LogMng::MakeLogPathAbsolute(cfg->LogFile);
    FillControls();
    return TRUE;
}

void LogDlg::FillControls()
{
    for (const CheckBinding &b : kChecks) CheckDlgButton(b.id, cfg->*b.member ? BST_CHECKED : BST_UNCHECKED);
    // The box is the reverse of the member: a NickNameCheck of 0 shows as ticked.
    CheckDlgButton(NICKNAME_LOG_BOX, cfg->NickNameCheck ? BST_UNCHECKED : BST_CHECKED);
    for (const TextBinding &t : kTexts) {
        // The limit leaves room for the NUL, so that whatever can be typed also fits the Cfg array
        // when it is stored.
        SendDlgItemMessage(t.id, EM_LIMITTEXT, WPARAM(t.size - 1));
        SetDlgItemText(t.id, t.member(cfg));
    }
    ShowDlgItem(HOTKEY_NOTE, HotKeysAvailable() ? SW_HIDE : SW_SHOW);
}

void LogDlg::StoreControls()
{
    // CONTROL_IME_BOX is not a control of this dialog: it reads unticked.
    for (const CheckBinding &b : kChecks) cfg->*b.member = IsDlgButtonChecked(b.id) ? 1 : 0;
    cfg->NickNameCheck = IsDlgButtonChecked(NICKNAME_LOG_BOX) ? 0 : 1;
    for (const TextBinding &t : kTexts) GetDlgItemText(t.id, t.member(cfg), t.size);
}

// A bare log file name would be made absolute against a folder on another
// machine; the user is told, and the setting stays as entered.
void LogDlg::WarnIfLogOnNetworkDrive()
{
    // Only a bare name depends on the data folder; a path with a slash in it is not checked.
    if (!cfg->LogCheck || strchr(cfg->LogFile, '/')) return;
    std::string folder = AppDataDir();
    bool remote = g_networkCheck ? g_networkCheck(folder.c_str()) : IsOnNetworkFileSystem(folder.c_str());
    if (!remote) return;
    MessageBox(Ui("你可能选择了远程驱动器存放记录文件! (请重新选择存放记录文件的路径)"), Ui("提示"), MB_OK);
}

// The order matters. The controls must be in Cfg before the path check reads it, and the check
// must come before the path is made absolute, because an absolute path contains a slash and would
// never be warned about. Saving comes after that, so the completed path is what gets stored.
void LogDlg::Apply()
{
    StoreControls();
    WarnIfLogOnNetworkDrive();
    if (cfg->LogCheck) LogMng::MakeLogPathAbsolute(cfg->LogFile);
    cfg->Save(SAVE_GENERAL);
    if (mainWin) mainWin->SendMessage(WM_ICONS_CHANGED);
    ApplyAppIcon(hWnd);
    if (mainWin) ApplyHotKeys(cfg, mainWin->Handle());
}

// Brings the registered hot keys in line with cfg: all three are registered for win, or all three
// removed when HotKeyCheck is off.
void ApplyHotKeys(const Cfg *cfg, HWND win)
{
    static const int kIds[] = {HOTKEY_SEND, HOTKEY_RECV, HOTKEY_MISC};
    // A pressed key arrives at the target window as a posted WM_HOTKEY with the key's id in
    // wParam.
    SetHotKeySink([](QWidget *target, int id) { ::PostMessage(target, WM_HOTKEY, WPARAM(id), 0); });
    if (!cfg->HotKeyCheck) {
        for (int id : kIds) UnregisterHotKey(win, id);
        return;
    }
    // Must stay in the order of kIds, since the loop pairs the two arrays by index.
    const int keys[] = {cfg->HotKeySend, cfg->HotKeyRecv, cfg->HotKeyMisc};
    for (int i = 0; i < 3; i++) RegisterHotKey(win, kIds[i], unsigned(cfg->HotKeyModify), unsigned(keys[i]));
}

void LogDlg::Pick(int editId, int mode, const char *titleUtf8, std::string_view filter,
                  const char *startFolder)
{
    // A private copy, because the picker writes the chosen folder back into this buffer. That
    // result is dropped here.
    char folder[MAX_PATH_U] = "";
    if (startFolder) CopyBounded(folder, startFolder, sizeof(folder));
    FilePicker picker(hWnd, mode);
    // Only the start of the filter is passed, not its length, so the text must carry its own
    // closing empty label, as the strings made by Filter do.
    picker.PickInto(hWnd, editId, Ui(titleUtf8), filter.data(), startFolder ? folder : nullptr);
}

BOOL LogDlg::EvCommand(WORD, WORD id, LPARAM)
{
    switch (id) {
    case IDOK:
        Apply();
        EndDialog(TRUE);
        return TRUE;
    case APPLY_BUTTON: Apply(); return TRUE;
    // Drops what was entered since the last Apply; what Apply has saved stays.
    case IDCANCEL: EndDialog(FALSE); return TRUE;
    case LOGFILE_BUTTON:
        Pick(LOGFILE_EDIT, FilePicker::SAVE, "选择文本记录文件", LogFilter(), nullptr);
        return TRUE;
    case ICON_BUTTON:
        Pick(ICON_EDIT, FilePicker::OPEN_ONE, "选择图标文件", IconFilter(), nullptr);
        return TRUE;
    case REVICON_BUTTON:
        Pick(REVICON_EDIT, FilePicker::OPEN_ONE, "选择图标文件", IconFilter(), nullptr);
        return TRUE;
    case SOUND_BUTTON:
        Pick(SOUND_EDIT, FilePicker::OPEN_ONE, "选择声音文件", SoundFilter(), SOUND_FOLDER);
        return TRUE;
    default: return FALSE;
    }
}

// ---------------------------------------------------------------------------
// Network file systems.

namespace {
// FUSE file systems share this one number, so the type alone cannot tell a network one from a
// local one; the subtype name has to decide.
constexpr int64_t kFuseMagic = 0x65735546;

// Octal escapes of mountinfo fields ("\040" is a blank).
std::string Unescape(std::string_view field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); i++) {
        // Three more characters must follow the backslash. "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a
        // blank; a backslash without three octal digits is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const char *p = field.data() + i + 1;
            if (p[0] >= '0' && p[0] <= '7' && p[1] >= '0' && p[1] <= '7' && p[2] >= '0' && p[2] <= '7') {
                out.push_back(char((p[0] - '0') * 64 + (p[1] - '0') * 8 + (p[2] - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

// Compares whole path components: "/mnt/a" holds "/mnt/a" and "/mnt/a/b" but not "/mnt/ab". The
// root needs its own test because it already ends in the slash that is looked for behind other
// mount points.
bool PathIsUnder(std::string_view path, std::string_view mount)
{
    if (mount == "/") return !path.empty() && path[0] == '/';
    if (path.substr(0, mount.size()) != mount) return false;
    return path.size() == mount.size() || path[mount.size()] == '/';
}
}  // namespace

bool IsNetworkFsType(int64_t type, std::string_view fuseSubtype)
{
    static const int64_t kNetwork[] = {
        0x6969,  // NFS
        0x517B,  // SMB
        0xFF534D42,  // CIFS
        0xFE534D42,  // SMB2
        0x564C,  // NCP
        0x73757245,  // Coda
        0x5346414F,  // AFS
        0x6B414653,  // kAFS
        0x01021997,  // 9P
        0x00C36400,  // Ceph
    };
    static const char *const kNetworkFuse[] = {"sshfs",  "smbnetfs", "curlftpfs",
                                               "rclone", "s3fs",     "glusterfs"};
    // 0xFF534D42 held in a signed 32-bit field is negative and widens to 64 bits with its upper
    // half set; the mask restores the value listed above.
    type &= 0xFFFFFFFF;  // f_type is signed on some ABIs
    for (int64_t t : kNetwork) {
        if (type == t) return true;
    }
    if (type != kFuseMagic) return false;
    for (const char *s : kNetworkFuse) {
        if (fuseSubtype == s) return true;
    }
    return false;
}

// Line: id parent major:minor root mount-point options [optional...] - type source super-options
std::string MountFsType(std::string_view mountinfo, std::string_view path)
{
    // Both stay empty when no line matches, so the caller then gets an empty type.
    std::string best, bestType;
    std::istringstream in{std::string(mountinfo)};
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string f, mount, type;
        for (int i = 0; i < 5 && fields >> f; i++) {
            if (i == 4) mount = Unescape(f);
        }
        // The number of optional fields varies, so the type is found by the lone "-" before it and
        // not by position. A line without the dash, a type or a mount point is skipped.
        while (fields >> f && f != "-") {}
        if (f != "-" || !(fields >> type) || mount.empty()) continue;
        // The longest mount point holding the path; a later mount on the same
        // point covers an earlier one.
        if (PathIsUnder(path, mount) && mount.size() >= best.size()) {
            // For "/home/u/remote/x" the mounts "/", "/home" and "/home/u/remote" have lengths 1,
            // 5 and 14, so the last one gives the type.
            best = mount;
            bestType = type;
        }
    }
    return bestType;
}

bool IsOnNetworkFileSystem(const char *dir)
{
    struct statfs st {};
    // A null or unreadable folder counts as local, so no warning comes from it.
    if (!dir || statfs(dir, &st) != 0) return false;
    std::string subtype;
    if ((int64_t(st.f_type) & 0xFFFFFFFF) == kFuseMagic) {
        char real[PATH_MAX];
        std::ifstream info("/proc/self/mountinfo");
        // Mount points are listed with symbolic links resolved, so the folder has to be resolved
        // before it is compared with them.
        if (realpath(dir, real) && info) {
            std::stringstream text;
            text << info.rdbuf();
            std::string type = MountFsType(text.str(), real);
            // "fuse.sshfs" yields "sshfs". A plain "fuse" leaves the subtype empty, which matches
            // no network name, and the folder counts as local.
            if (type.rfind("fuse.", 0) == 0) subtype = type.substr(5);
        }
    }
    return IsNetworkFsType(int64_t(st.f_type), subtype);
}
