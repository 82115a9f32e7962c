// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/logcat.h"

Q_LOGGING_CATEGORY(lcNet, "bremo.net", QtWarningMsg)
Q_LOGGING_CATEGORY(lcCrypto, "bremo.crypto", QtWarningMsg)
Q_LOGGING_CATEGORY(lcTransfer, "bremo.transfer", QtWarningMsg)
Q_LOGGING_CATEGORY(lcDesktop, "bremo.desktop", QtWarningMsg)

void SetDebugLogging(bool on)
{
    // QT_LOGGING_RULES, when set, still has the last word.
    QLoggingCategory::setFilterRules(on ? QStringLiteral("bremo.*.debug=true\nbremo.*.info=true")
                                        : QString());
}
