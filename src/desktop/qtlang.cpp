// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/qtlang.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

bool InstallQtTranslation()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) return false;
    // Sizes, dates and the like in Qt's widgets follow the interface's
    // language, not the system's locale (a C or English session).
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    auto *translator = new QTranslator(app);
    if (!translator->load(QStringLiteral("qtbase_zh_CN"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}
