// SPDX-License-Identifier: GPL-3.0-or-later
// Qt's own texts in Chinese once its translation is installed: standard
// buttons, the file dialog and a text box's edit menu. With BREMO_SHOT_DIR
// naming a folder the three are saved there for a person to look at.
#include <gtest/gtest.h>

#include <QAction>
#include <QDate>
#include <QLocale>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <cstdlib>
#include <memory>

#include "desktop/qtlang.h"

namespace {

// Compares Qt's widgets before and after InstallQtTranslation. The English button read first shows
// that the Chinese found later comes from the installation. HasChinese judges each text by its
// characters instead of by exact wording, so the test does not hang on one release of the
// translation. Shot draws the widgets without showing them and does nothing unless its folder is
// set.
void Shot(QWidget *w, const char *name)
{
    const char *dir = getenv("BREMO_SHOT_DIR");
    if (!dir || !*dir) return;
    w->adjustSize();
    w->grab().save(QString::fromUtf8(dir) + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
}

// One ideograph between U+4E00 and U+9FFF is enough, since translated texts may also hold Latin
// letters for mnemonics. "取消" passes on its first character, U+53D6.
bool HasChinese(const QString &s)
{
    for (QChar c : s)
        if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF) return true;
    return false;
}

TEST(QtTranslation, ButtonsDialogsAndEditMenusSpeakChinese)
{
    if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) +
                       QStringLiteral("/qtbase_zh_CN.qm")))
        GTEST_SKIP() << "qtbase_zh_CN.qm is not installed";
    QMessageBox before(QMessageBox::Question, QStringLiteral("提示"), QStringLiteral("退出 Bremo?"),
                       QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(before.button(QMessageBox::Yes)->text(), QStringLiteral("&Yes"));

    ASSERT_TRUE(InstallQtTranslation());
    QMessageBox box(QMessageBox::Question, QStringLiteral("提示"), QStringLiteral("退出 Bremo?"),
                    QMessageBox::Yes | QMessageBox::No);
    EXPECT_TRUE(HasChinese(box.button(QMessageBox::Yes)->text()))
        << box.button(QMessageBox::Yes)->text().toStdString();
    EXPECT_TRUE(HasChinese(box.button(QMessageBox::No)->text()));
    Shot(&box, "qt-yes-no-box");

    QLineEdit edit(QStringLiteral("文本"));
    // The caller owns the returned menu. Being declared after edit, it is deleted before the
    // widget it acts on.
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    int chinese = 0, named = 0;
    for (QAction *a : menu->actions()) {
        // Separators have no text and would make the two counts differ.
        if (a->isSeparator()) continue;
        named++;
        chinese += HasChinese(a->text());
    }
    // Without this an empty menu would pass the comparison below as 0 == 0.
    EXPECT_GT(named, 0);
    EXPECT_EQ(chinese, named);
    Shot(menu.get(), "qt-edit-menu");

    QFileDialog files(nullptr, QStringLiteral("添加文件"), QStringLiteral("/"));
    // Must come before the search below: a native dialog would not give Qt's own button box to
    // find.
    files.setOption(QFileDialog::DontUseNativeDialog);
    auto *buttons = files.findChild<QDialogButtonBox *>();
    ASSERT_TRUE(buttons);
    EXPECT_TRUE(HasChinese(buttons->button(QDialogButtonBox::Cancel)->text()));
    files.resize(640, 420);
    Shot(&files, "qt-file-dialog");

    // Whatever the system's locale: sizes and dates in Qt's widgets too.
    EXPECT_TRUE(HasChinese(QLocale().formattedDataSize(100)))
        << QLocale().formattedDataSize(100).toStdString();
    // A default-constructed QLocale is the application's default locale, so this checks that the
    // default was changed as well as the translator installed. The long form of this date holds
    // characters such as 年 and 月.
    EXPECT_TRUE(HasChinese(QLocale().toString(QDate(2027, 1, 3), QLocale::LongFormat)));
}

}  // namespace
