// SPDX-License-Identifier: GPL-3.0-or-later
// The shared window icon of the dialogs.
#include "dialogs/pickers.h"

#include <QApplication>
#include <QIcon>

namespace {
HICON g_presentIcon = nullptr;
// The icon applied last: its object and its contents, so that an icon
// reloaded into the same object is still noticed.
HICON g_appliedIcon = nullptr;
qint64 g_appliedKey = 0;

// Icon resource 105, for a program whose main window has loaded nothing yet.
HICON ResourcePresentIcon()
{
    static const QIcon icon(QStringLiteral(":/icons/105.png"));
    return icon.isNull() ? nullptr : &icon;
}
}  // namespace

void SetPresentIcon(HICON icon) { g_presentIcon = icon; }

HICON PresentIcon() { return g_presentIcon ? g_presentIcon : ResourcePresentIcon(); }

void ApplyAppIcon(HWND)
{
    HICON icon = PresentIcon();
    if (!icon || icon->isNull()) return;
    if (icon == g_appliedIcon && icon->cacheKey() == g_appliedKey) return;
    // The process-wide default icon stands for the dialog class's icon: every
    // dialog window without an icon of its own shows it.
    QApplication::setWindowIcon(*icon);
    g_appliedIcon = icon;
    g_appliedKey = icon->cacheKey();
}
