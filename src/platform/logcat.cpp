// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/logcat.h"

Q_LOGGING_CATEGORY(lcNet, "bremo.net", QtWarningMsg)
Q_LOGGING_CATEGORY(lcCrypto, "bremo.crypto", QtWarningMsg)
Q_LOGGING_CATEGORY(lcTransfer, "bremo.transfer", QtWarningMsg)
Q_LOGGING_CATEGORY(lcDesktop, "bremo.desktop", QtWarningMsg)
Q_LOGGING_CATEGORY(lcWire, "bremo.wire", QtWarningMsg)
Q_LOGGING_CATEGORY(lcDiscovery, "bremo.discovery", QtWarningMsg)

namespace {

QLoggingCategory::CategoryFilter g_previousFilter = nullptr;

// Debug lines asked for a bremo category ("bremo.*.debug=true") bring its
// info lines too: one rule shows everything below the warnings.
void InfoWithDebug(QLoggingCategory *category)
{
    if (g_previousFilter) g_previousFilter(category);
    if (qstrncmp(category->categoryName(), "bremo.", 6) == 0 && category->isDebugEnabled())
        category->setEnabled(QtInfoMsg, true);
}

const bool g_filterInstalled = [] {
    g_previousFilter = QLoggingCategory::installFilter(InfoWithDebug);
    return true;
}();

}  // namespace

void SetDebugLogging(bool on)
{
    // QT_LOGGING_RULES, when set, still has the last word.
    QLoggingCategory::setFilterRules(on ? QStringLiteral("bremo.*.debug=true\nbremo.*.info=true")
                                        : QString());
}
