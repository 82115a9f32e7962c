// SPDX-License-Identifier: GPL-3.0-or-later
// Message boxes of the windows: an engine report owned by a window. The Qt
// presenter (msgbox_qt.cpp) shows it once the framework's application runs.
#pragma once
#include "platform/report.h"

class QWidget;

inline int MessageBoxLocal(QWidget *owner, const char *text, const char *caption, unsigned type)
{
    return Report(owner, text, caption, type);
}
