// SPDX-License-Identifier: GPL-3.0-or-later
// Framework internals: the standard template controls (controls.cpp).
#pragma once
#include <QString>

#include "framework/dlgtemplate.h"

class QButtonGroup;

// Makes the widget of a standard kind (not list views or custom controls);
// radios of one group share *radioGroup (made on the first radio).
QWidget *MakeStandardControl(QWidget *dlg, const DlgItem &item, QButtonGroup **radioGroup);
// The control procedure of every standard kind.
LRESULT StandardControlProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// The template text of a freshly made control (no notifications).
void SetControlText(QWidget *ctl, const QString &text);
// Code-page byte offsets and character positions in a control text (a
// newline counts as the two bytes of CR LF in multi-line edits).
int LocalOffsetOf(const QString &text, int pos, bool crlf);
int CharPosOf(const QString &text, int offset, bool crlf);
