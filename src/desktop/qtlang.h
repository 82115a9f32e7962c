// SPDX-License-Identifier: GPL-3.0-or-later
// Qt's own texts (standard buttons, file dialogs, the edit menus of text
// boxes) in the interface's language.
#pragma once

// Installs Qt's Chinese translation from the system's translations folder
// and makes Chinese the default locale of Qt's widgets (sizes, dates);
// false when the file is not there (the texts then stay as they are). Only
// Qt's texts change: nothing that reaches peers, the settings or the log.
bool InstallQtTranslation();
