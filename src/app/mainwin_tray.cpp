// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's face: the present and absent icons, the tray icon with its
// tip and blinking, the tray menu with the absence sub-menu, the window mode
// used while no tray host runs, and the hot keys.
#include "app/mainwin.h"

#include <QAction>
#include <QCoreApplication>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <string>

#include "config/cfg.h"
#include "dialogs/logdlg.h"
#include "dialogs/pickers.h"
#include "framework/tmenu.h"
#include "platform/codepage.h"
#include "platform/displaysafe.h"
#include "platform/logcat.h"
#include "desktop/hotkey.h"
#include "desktop/menuexport.h"
#include "desktop/sniitem.h"
#include "transfer/share.h"

// The icons are compiled into the config library; the linker keeps them only
// when something names their initialiser. Registered once per process.
static void InitIconResources()
{
    static bool done = false;
    if (done) return;
    Q_INIT_RESOURCE(tavok);
    done = true;
}

namespace {

QIcon g_presentIcon;
QIcon g_absentIcon;
bool g_presentIconFromFile = false;
int g_blinkCount = 0;

// Menu 107: id and text of each item, 0 for a separator.
struct MenuItem {
    WORD id;
    const char *text;
};
const char kSendMsgItem[] = "发送消息";
const MenuItem kTrayMenu[] = {
    {IDM_CLOSE_NOTICES, "删除所有回执窗口"},
    {IDM_SHOW_ALL, "将窗口置于最前端"},
    {0, nullptr},
    {IDM_SETUP, "服务设置..."},
    {IDM_ABOUT, "关于..."},
    {IDM_OPEN_LOG, "查看通信记录"},
    {0, nullptr},
    {0, nullptr},
    {IDM_EXIT, "退出Bremo"},
};

constexpr int kModeIconSize = 48;

QString ResourceIconPath(int id) { return QString(":/icons/%1.png").arg(id); }

// The first image of a user's icon file, or the built-in icon.
QIcon LoadIconFile(const char *path, int resourceId, bool *fromFile = nullptr)
{
    InitIconResources();
    if (fromFile) *fromFile = false;
    if (path && *path) {
        QPixmap pix(QtFromLocal(path));
        if (fromFile) *fromFile = !pix.isNull();
        if (!pix.isNull()) return QIcon(pix);
    }
    return QIcon(ResourceIconPath(resourceId));
}

// The themed icon of the installed program; its freedesktop name for the
// attention state ("a new message").
const char kThemeIconName[] = "org.bremo.Bremo";
const char kAttentionIconName[] = "mail-message-new";

// The theme's name for an icon we show: only the built-in present icon has
// one (a user's icon file and the absent icon are pixmaps alone).
QString ThemeNameOf(HICON icon)
{
    return icon == &g_presentIcon && !g_presentIconFromFile ? QString::fromLatin1(kThemeIconName) : QString();
}

// Run from the build tree, the theme lacks our icon; the copy beside the
// executable is where a host can find it.
QString UninstalledIconThemePath()
{
    if (QIcon::hasThemeIcon(QString::fromLatin1(kThemeIconName))) return {};
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/icons");
    const QString probe = dir + QStringLiteral("/hicolor/48x48/apps/") + QString::fromLatin1(kThemeIconName) +
        QStringLiteral(".png");
    return QFileInfo::exists(probe) ? dir : QString();
}

// A tray activation as the mouse message the tray callback carries.
UINT MouseMessageOf(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::Trigger: return WM_LBUTTONDOWN;
    case QSystemTrayIcon::DoubleClick: return WM_LBUTTONDBLCLK;
    case QSystemTrayIcon::Context: return WM_RBUTTONUP;
    default: return 0;
    }
}

}  // namespace

HICON GetMainIcon() { return &g_presentIcon; }
HICON GetRevIcon() { return &g_absentIcon; }

void MainWin::LoadIcons()
{
    g_presentIcon = LoadIconFile(cfg->Icon, ICON_PRESENT, &g_presentIconFromFile);
    g_absentIcon = LoadIconFile(cfg->RevIcon, ICON_ABSENT);
    SetPresentIcon(&g_presentIcon);
}

// ---------------------------------------------------------------------------
// Tray icon.

// Only when no StatusNotifierItem host runs is Qt asked: its own answer would
// put a second item into such a tray.
bool MainWin::TrayHostPresent()
{
    return SniItem::HostRegistered() || QSystemTrayIcon::isSystemTrayAvailable();
}

bool MainWin::AddTrayIcon(HICON icon, const char *tip)
{
    if (trayIcon || sniItem) return false;
    if (AddSniItem(icon)) {
        qCInfo(lcDesktop, "tray: StatusNotifierItem, a host runs on the session bus");
    } else {
        if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
        qCInfo(lcDesktop, "tray: X11 system tray (XEmbed)");
        trayIcon = new QSystemTrayIcon;
        if (icon) trayIcon->setIcon(*icon);
        QObject::connect(trayIcon, &QSystemTrayIcon::activated, trayIcon,
                         [this](QSystemTrayIcon::ActivationReason r) { OnTrayActivated(int(r)); });
        trayIcon->show();
    }
    if (tip) ApplyTrayTip(tip);
    return true;
}

bool MainWin::AddSniItem(HICON icon)
{
    if (!SniItem::HostRegistered()) return false;
    // Hosts that draw the menu themselves get the one popped up here, and a
    // choice in it is the same command.
    auto *menu = new MenuExport([this] { return BuildTrayMenu(); },
                                [this](HMENU owner, int pos) {
                                    UINT id = GetMenuItemID(owner, pos);
                                    if (id && id != 0xFFFFFFFFu)
                                        PostMessage(WM_COMMAND, MAKEWPARAM(id, 0), 0);
                                });
    sniItem = SniItem::Create(
        QStringLiteral("Bremo"),
        [this](SniItem::Action action, QPoint at) {
            OnSniAction(int(action), POINT{at.x(), at.y()});
        },
        menu);
    if (!sniItem) return false;
    sniItem->SetIconThemePath(UninstalledIconThemePath());
    if (icon) sniItem->SetIcon(*icon, ThemeNameOf(icon));
    if (blinkTimer) sniItem->SetAttention(true, *GetRevIcon(), QString::fromLatin1(kAttentionIconName));
    return true;
}

void MainWin::DeleteTrayIcon()
{
    delete sniItem;
    sniItem = nullptr;
    if (!trayIcon) return;
    trayIcon->hide();
    delete trayIcon;
    trayIcon = nullptr;
}

void MainWin::OnTrayActivated(int reason)
{
    UINT mouseMsg = MouseMessageOf(QSystemTrayIcon::ActivationReason(reason));
    if (mouseMsg) PostMessage(WM_TRAY_CALLBACK, TRAY_ICON_ID, LPARAM(mouseMsg));
}

// Such a host has no clicks: its activation stands for the click and the
// double click together (a double click is two activations: the second does
// nothing more), and it gives the point for the menu (the pointer's position
// is unknown on Wayland).
void MainWin::OnSniAction(int action, POINT at)
{
    if (terminated) return;
    switch (SniItem::Action(action)) {
    case SniItem::ACTIVATE:
        if (trayGesture.Begins()) TrayActivate();
        break;
    case SniItem::CONTEXT_MENU: PopupTrayMenu(at); break;
    default: break;
    }
}

void MainWin::TrayActivate()
{
    SetForegroundWindow();
    RaiseSendingWindows();
    if (!ShowPendingRecv()) OpenSendDlg();
}

void MainWin::SetTrayIcon(HICON icon)
{
    if (!icon) return;
    shownIcon = icon;
    if (trayIcon) trayIcon->setIcon(*icon);
    if (sniItem) sniItem->SetIcon(*icon, ThemeNameOf(icon));
    if (windowMode && hWnd) {
        hWnd->setWindowIcon(*icon);
        if (modeIcon) modeIcon->setPixmap(icon->pixmap(kModeIconSize, kModeIconSize));
    }
}

// The count changes with every presence datagram: the text is exact at once,
// the icon's tip and the window title follow once per event-loop pass.
void MainWin::SetTrayTip()
{
    snprintf(trayTip, sizeof trayTip, "Bremo (%d)", hosts.HostCnt());
    if (!hWnd) return ApplyTrayTip(trayTip);
    trayTipShown.Request();
}

void MainWin::ShowTrayTip()
{
    char tip[sizeof trayTip];
    snprintf(tip, sizeof tip, "Bremo (%d)", hosts.HostCnt());
    ApplyTrayTip(tip);
}

// The tip is ASCII or code page; the window-mode title carries it instead.
void MainWin::ApplyTrayTip(const char *tip)
{
    std::string utf8 = ToUtf8(tip);
    snprintf(trayTip, sizeof trayTip, "%s", utf8.c_str());
    QString shown = DisplaySafe(QString::fromStdString(utf8), PeerText::OneLine);
    if (trayIcon) trayIcon->setToolTip(shown);
    if (sniItem) sniItem->SetToolTip(shown);
    if (windowMode) SetWindowText(tip);
    // A compositor that draws the title itself may show it late (Wayland's
    // client-side decoration): the window's own content says it too.
    if (modeCount) modeCount->setText(shown);
}

void MainWin::StartBlink()
{
    if (blinkTimer) return;
    g_blinkCount = 0;
    BlinkStep();
    if (SetTimer(TIMER_BLINK, 500)) blinkTimer = 1;
    if (sniItem) sniItem->SetAttention(true, *GetRevIcon(), QString::fromLatin1(kAttentionIconName));
}

// A StatusNotifierItem host shows the attention state its own way: the icon
// stays, the timer only checks whether anything still waits.
void MainWin::BlinkStep()
{
    if (sniItem) return;
    SetTrayIcon(g_blinkCount++ % 2 == 0 ? GetRevIcon() : GetMainIcon());
}

// A tray host may come after the start (the icon then moves into it), go
// (window mode until one comes back), or be replaced (the icon goes into the
// new one). Runs when the tray watch reports a change.
void MainWin::TrayHostChanged()
{
    if (terminated) return;  // a report queued before the shut-down
    bool sni = SniItem::HostRegistered();
    bool available = sni || QSystemTrayIcon::isSystemTrayAvailable();
    if (available && windowMode) {
        if (AddTrayIcon(StateIcon(), nullptr)) {
            LeaveWindowMode();
            SetTrayTip();
        }
    } else if (!available && InTrayMode()) {
        DeleteTrayIcon();
        EnterWindowMode();
        SetTrayTip();
    } else if (available && ((sniItem && !sniItem->RegisteredWithCurrentWatcher()) || (trayIcon && sni))) {
        DeleteTrayIcon();
        AddTrayIcon(StateIcon(), nullptr);
        SetTrayTip();
    }
}

// ---------------------------------------------------------------------------
// Window mode: a small window titled like the tip, showing the icon; its
// menu opens the tray menu, and clicks on it act as clicks on the icon.

void MainWin::EnterWindowMode()
{
    if (windowMode || !hWnd) return;
    windowMode = true;
    qCInfo(lcDesktop, "tray: no tray host, the small window stands in");
    auto *layout = new QVBoxLayout(hWnd);
    layout->setContentsMargins(8, 4, 8, 8);
    modeMenuBar = new QMenuBar(hWnd);
    QAction *menuAction = modeMenuBar->addAction(UiQ("菜单(&M)"));
    QObject::connect(menuAction, &QAction::triggered, modeMenuBar, [this] {
        QPoint at = modeMenuBar->mapToGlobal(QPoint(0, modeMenuBar->height()));
        PopupTrayMenu(POINT{at.x(), at.y()}, true);
    });
    layout->setMenuBar(modeMenuBar);
    modeIcon = new QLabel(hWnd);
    modeIcon->setAlignment(Qt::AlignCenter);
    modeIcon->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(modeIcon);
    modeCount = new QLabel(hWnd);
    modeCount->setAlignment(Qt::AlignCenter);
    modeCount->setAttribute(Qt::WA_TransparentForMouseEvents);
    modeCount->setText(DisplaySafe(QString::fromUtf8(trayTip), PeerText::OneLine));
    layout->addWidget(modeCount);
    hWnd->resize(220, 130);
    SetTrayIcon(StateIcon());
    Show(SW_SHOWNORMAL);
}

std::string MainWin::ModeCountForTest() const
{
    return modeCount ? modeCount->text().toStdString() : std::string();
}

void MainWin::LeaveWindowMode()
{
    if (!windowMode) return;
    windowMode = false;
    Show(SW_HIDE);
    delete modeMenuBar;
    delete modeIcon;
    delete modeCount;
    delete hWnd->layout();
    modeMenuBar = nullptr;
    modeIcon = nullptr;
    modeCount = nullptr;
    // The item was made while the small window's entry was still in the menu.
    if (sniItem) sniItem->MenuChanged();
}

// ---------------------------------------------------------------------------
// Tray menu.

HMENU MainWin::BuildTrayMenu()
{
    HMENU menu = CreatePopupMenu();
    for (const MenuItem &item : kTrayMenu) {
        if (item.id)
            AppendMenu(menu, MF_STRING, item.id, Ui(item.text));
        else
            AppendMenu(menu, MF_SEPARATOR, 0, nullptr);
    }
    std::string monitor = Ui("文件传送监视器 ");
    ShareCounts counts = shareMng->CountShares();
    if (counts.shareCnt >= 1) {
        char numbers[32];
        snprintf(numbers, sizeof numbers, "(%u/%u)", counts.cellCnt, counts.busyCnt);
        monitor += numbers;
    }
    InsertMenu(menu, 0, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr);
    InsertMenu(menu, 0, MF_BYPOSITION | MF_STRING, IDM_FILE_MONITOR, monitor.c_str());
    AddAbsenceMenu(menu, 2);
    // Below the absence entries, above the last separator and the exit.
    InsertMenu(menu, UINT(GetMenuItemCount(menu) - 2), MF_BYPOSITION | MF_STRING, IDM_NET_DIAG,
               Ui("网络诊断"));
    // The small window has no icon to double-click: its menu says it.
    if (windowMode) {
        InsertMenu(menu, 0, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr);
        InsertMenu(menu, 0, MF_BYPOSITION | MF_STRING, IDM_SEND_MSG, Ui(kSendMsgItem));
    }
    return menu;
}

void MainWin::AddAbsenceMenu(HMENU menu, int offset)
{
    HMENU sub = CreatePopupMenu();
    // One radio group: the entry in force is marked while absent.
    const int current = cfg->AbsenceCheck ? cfg->AbsenceChoice : -1;
    for (int i = cfg->AbsenceMax - 1; i >= 0; i--) {
        UINT flags = MF_STRING | MFT_RADIOCHECK | (i == current ? MF_CHECKED : 0);
        AppendMenu(sub, flags, IDM_ABSENCE_ENTRY + i, cfg->AbsenceHead[i]);
    }
    AppendMenu(sub, MF_SEPARATOR, 0, nullptr);
    AppendMenu(sub, MF_STRING, IDM_ABSENCE_TEXTS, Ui("自定义..."));

    int pos = GetMenuItemCount(menu) - offset;
    InsertMenu(menu, UINT(pos), MF_BYPOSITION | MF_POPUP, uintptr_t(sub), Ui("离开"));
    if (cfg->AbsenceCheck) {
        int choice = cfg->AbsenceChoice >= 0 && cfg->AbsenceChoice < cfg->AbsenceMax ? cfg->AbsenceChoice : 0;
        char text[MAX_NAMEBUF * 2];
        snprintf(text, sizeof text, "%s(%s)", Ui("上线  "), cfg->AbsenceHead[choice]);
        InsertMenu(menu, UINT(pos + 1), MF_BYPOSITION | MF_STRING, CMD_ABSENCE_TOGGLE, text);
    }
}

// From the small window's menu bar (Alt+M as well) the first entry is
// highlighted once the menu shows, so the arrow keys and Enter work at once.
void MainWin::PopupTrayMenu(POINT pos, bool highlightFirst)
{
    HMENU menu = BuildTrayMenu();
    if (highlightFirst) {
        QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] {
            QTimer::singleShot(0, menu, [menu] {
                for (QAction *a : menu->actions()) {
                    if (a->isSeparator() || !a->isEnabled()) continue;
                    menu->setActiveAction(a);
                    return;
                }
            });
        });
    }
    SetForegroundWindow();
    TrackPopupMenu(menu, TPM_RIGHTBUTTON, pos.x, pos.y, 0, hWnd);
    DestroyMenu(menu);
}

// ---------------------------------------------------------------------------
// Hot keys.

void MainWin::RegisterHotKeys() { ApplyHotKeys(cfg, hWnd); }
