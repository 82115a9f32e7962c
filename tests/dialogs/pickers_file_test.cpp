// SPDX-License-Identifier: GPL-3.0-or-later
// The file and folder choosers on a real X server under a C locale: their
// size, type and date columns speak the interface's language, as the save
// dialog's do, and names typed into the several-files chooser are what it
// gives back. The choosers refuse the offscreen platform, so a child copy of
// this binary opens each on Xvfb through the public picker functions and
// writes the cells its view shows and what it chose; the parent checks them.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QLineEdit>
#include <QWindow>
#include <QLocale>
#include <QTreeView>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <ostream>
#include <utility>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/qtlang.h"
#include "dialogs/filecolumns.h"
#include "dialogs/filepicker.h"
#include "platform/codepage.h"
#include "platform/utils.h"
#include "support/nestedloops.h"
#include "support/selfspawn.h"
#include "support/testhome.h"
#include "support/xserver.h"

namespace {

// What the folder holds: a folder, a plain file and a program.
constexpr const char *kFolder = "照片";
constexpr const char *kPlain = "report.txt";
constexpr const char *kProgram = "tool";
constexpr size_t kFileSize = 100;

// A filter argument: label, pattern, ..., each NUL-terminated, then an empty
// label.
std::string Filter(std::initializer_list<const char *> pieces)
{
    std::string out;
    for (const char *p : pieces) out.append(p).push_back('\0');
    return out + '\0';
}

constexpr int kFolderChooser = -1;

struct Chooser {
    const char *name;
    int mode;  // FilePicker::Mode, or kFolderChooser
    std::string filter;
    bool listsFiles;  // the folder chooser lists folders only
    bool listsPlainFiles;  // the program filter hides what cannot run
    const char *shot;  // the screenshot's file name, or none
};

const std::vector<Chooser> &Choosers()
{
    const std::string all = Filter({"all", "*.*"});
    static const std::vector<Chooser> table{
        {"open one", FilePicker::OPEN_ONE, all, true, true, "file_chooser.png"},
        {"open several", FilePicker::OPEN_MULTI, all, true, true, nullptr},
        {"save", FilePicker::SAVE, all, true, true, nullptr},
        {"open a program", FilePicker::OPEN_ONE, Filter({"programs", EXECUTABLE_FILES, "all", "*.*"}), true,
         false, "program_chooser.png"},
        {"folder", kFolderChooser, "", false, false, "folder_chooser.png"},
    };
    return table;
}

// Opens the chooser on folder (code page) through the public pickers; false
// when it was cancelled.
bool Open(const Chooser &c, const std::string &folder)
{
    char path[FilePicker::MULTI_RESULT_SIZE] = {};
    if (c.mode == kFolderChooser) return PickFolder(nullptr, "chooser", folder.c_str(), path);
    char start[MAX_PATH_U] = {};
    CopyBounded(start, folder.c_str(), MAX_PATH_U);
    return FilePicker(nullptr, c.mode).Pick(path, "chooser", c.filter.c_str(), start);
}

// The cells of one entry of a chooser's view.
struct Cells {
    std::string size, type, date;
    bool operator==(const Cells &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Cells &c)
{
    return os << "size \"" << c.size << "\" type \"" << c.type << "\" date \"" << c.date << "\"";
}

// Waits until the chooser's file model has read folder (on its own thread;
// the end is signalled), then writes a line for each entry in its view:
// chooser, name, size, type and date, separated by tabs.
void WriteCells(QFileDialog *fd, const std::string &chooser, const QString &folder, int entries,
                std::ostream &out)
{
    auto *files = fd->findChild<QFileSystemModel *>();
    auto *tree = fd->findChild<QTreeView *>(QStringLiteral("treeView"));
    if (!files || !tree) {
        ADD_FAILURE() << chooser << ": no view of Qt's own";
        return;
    }
    QEventLoop loaded;
    QObject::connect(files, &QFileSystemModel::directoryLoaded, &loaded, &QEventLoop::quit);
    if (files->rowCount(files->index(folder)) < entries) loaded.exec();
    // What a cell shows: the model's text unless the columns' delegate
    // writes it.
    auto *own = dynamic_cast<const FileColumnsDelegate *>(tree->itemDelegate());
    auto shown = [own](const QModelIndex &cell) { return own ? own->Text(cell) : cell.data().toString(); };
    QAbstractItemModel *view = tree->model();
    const QModelIndex root = tree->rootIndex();
    for (int r = 0; r < view->rowCount(root); r++) {
        out << chooser;
        for (int column = 0; column < 4; column++)
            out << "\t" << shown(view->index(r, column, root)).toStdString();
        out << "\n";
    }
}

// What the child wrote: the cells by chooser and name.
std::map<std::pair<std::string, std::string>, Cells> ReadCells(const std::string &path)
{
    std::map<std::pair<std::string, std::string>, Cells> cells;
    std::istringstream in(ReadFile(path));
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string chooser, name;
        Cells c;
        std::getline(fields, chooser, '\t');
        std::getline(fields, name, '\t');
        std::getline(fields, c.size, '\t');
        std::getline(fields, c.type, '\t');
        std::getline(fields, c.date, '\t');
        cells[{chooser, name}] = c;
    }
    return cells;
}

void SaveShot(QFileDialog *fd, const char *name)
{
    const char *dir = getenv("BREMO_SHOT_DIR");
    if (!dir || !*dir) return;
    QCoreApplication::processEvents();
    EXPECT_TRUE(fd->grab().save(QDir(dir).filePath(QString::fromLatin1(name))));
}

// Gives the chooser's name field the keyboard focus, as a user's click
// would; the window's activation comes from the X server.
bool FocusNameField(QFileDialog *fd, QLineEdit *name)
{
    if (!fd->isActiveWindow()) {
        QEventLoop active;
        QObject::connect(qApp, &QGuiApplication::focusWindowChanged, &active, &QEventLoop::quit);
        fd->activateWindow();
        if (!fd->isActiveWindow()) active.exec();
    }
    name->setFocus();
    return name->hasFocus();
}

// Types two names into the several-files chooser one key at a time, as a
// user does (the chooser selects what is typed as it goes), and accepts:
// the pieces of the result, separated by "|".
std::string TypeSeveralNames(const std::string &folder)
{
    nestedloops::Script loops;
    loops.ThenFile([&](QFileDialog *fd) {
        auto *name = fd->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (!name || !FocusNameField(fd, name)) {
            ADD_FAILURE() << "the name field did not get the focus";
            fd->reject();
            return;
        }
        const QString typed = QStringLiteral("\"%1\" \"%2\"").arg(kPlain, kProgram);
        for (int n = 1; n <= typed.size(); n++) name->setText(typed.left(n));
        static_cast<QDialog *>(fd)->accept();
        if (fd->isVisible()) fd->reject();
    });
    char path[FilePicker::MULTI_RESULT_SIZE] = {};
    char start[MAX_PATH_U] = {};
    CopyBounded(start, folder.c_str(), MAX_PATH_U);
    if (!FilePicker(nullptr, FilePicker::OPEN_MULTI)
             .Pick(path, "chooser", Filter({"all", "*.*"}).c_str(), start))
        return "cancelled";
    std::string pieces;
    for (const char *p = path; *p; p += strlen(p) + 1) pieces += (pieces.empty() ? "" : "|") + ToUtf8(p);
    return pieces;
}

}  // namespace

// Child role: opens every chooser of the table on the X server, as the
// program does after start-up (Qt's texts and locale in Chinese), and writes
// what each view shows to BREMO_CHOOSER_OUT.
TEST(FileChooserChild, OpensEachChooser)
{
    const char *out = getenv("BREMO_CHOOSER_OUT");
    const char *folder = getenv("BREMO_CHOOSER_FOLDER");
    if (!out || !folder)
        GTEST_SKIP()
            << "runs only as the child of FileChoosers.ShowTheirColumnsInChineseAndChooseTheNamesTyped";
    InstallQtTranslation();
    std::ofstream lines(out);
    const QString where = QString::fromUtf8(folder);
    for (const Chooser &c : Choosers()) {
        nestedloops::Script loops;
        loops.ThenFile([&](QFileDialog *fd) {
            WriteCells(fd, c.name, where, c.listsFiles ? 3 : 1, lines);
            if (c.shot) SaveShot(fd, c.shot);
            fd->reject();
        });
        EXPECT_FALSE(Open(c, ToLocal(folder))) << c.name;
    }
    std::ofstream(std::string(out) + ".typed") << TypeSeveralNames(ToLocal(folder));
}

TEST(FileChoosers, ShowTheirColumnsInChineseAndChooseTheNamesTyped)
{
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    const std::string folder = MakeScratchDir("choosers");
    ASSERT_FALSE(folder.empty());
    ASSERT_EQ(mkdir((folder + "/" + kFolder).c_str(), 0755), 0);
    for (const char *name : {kPlain, kProgram})
        std::ofstream(folder + "/" + name) << std::string(kFileSize, 'z');
    ASSERT_EQ(chmod((folder + "/" + kProgram).c_str(), 0755), 0);
    ASSERT_EQ(chmod((folder + "/" + kPlain).c_str(), 0644), 0);

    xserver::XServer x;
    ASSERT_FALSE(x.display().empty());
    const std::string out = TestHome() + "/choosers-" + std::to_string(getpid());
    // A desktop's own chooser has no Qt view to read: the generic theme
    // keeps Qt's, as a session without a desktop environment has it.
    pid_t child = SpawnSelf("FileChooserChild.OpensEachChooser",
                            {"DISPLAY=" + x.display(), "QT_QPA_PLATFORM=xcb", "QT_QPA_PLATFORMTHEME=generic",
                             "LANG=C.UTF-8", "LC_ALL=C.UTF-8", "LANGUAGE=", "BREMO_CHOOSER_OUT=" + out,
                             "BREMO_CHOOSER_FOLDER=" + folder});
    ASSERT_GT(child, 0);
    EXPECT_EQ(WaitExit(child), 0) << "the child's failures are in " << TestHome() << "/children.log";

    // The folder, then both names: nothing typed is lost to the chooser's
    // selection.
    EXPECT_EQ(ReadFile(out + ".typed"), folder + "|" + kPlain + "|" + kProgram);

    const QLocale chinese(QLocale::Chinese, QLocale::China);
    auto date = [&](const char *name) {
        const QString path = QString::fromStdString(folder + "/" + name);
        return chinese.toString(QFileInfo(path).lastModified(), QLocale::ShortFormat).toStdString();
    };
    const auto seen = ReadCells(out);
    for (const Chooser &c : Choosers()) {
        // A file's type is named after its suffix by Qt: that cell is not ours.
        struct Entry {
            const char *name;
            bool listed;
            bool folder;
        };
        for (const Entry &e : {Entry{kFolder, true, true}, Entry{kPlain, c.listsPlainFiles, false},
                               Entry{kProgram, c.listsFiles, false}}) {
            auto it = seen.find({c.name, e.name});
            if (!e.listed) {
                EXPECT_TRUE(it == seen.end()) << c.name << " lists " << e.name;
                continue;
            }
            if (it == seen.end()) {
                ADD_FAILURE() << c.name << " does not list " << e.name;
                continue;
            }
            const Cells wanted{e.folder ? "" : "100 字节", e.folder ? "文件夹" : it->second.type,
                               date(e.name)};
            EXPECT_EQ(it->second, wanted) << c.name << ": " << e.name;
        }
    }
    std::remove(out.c_str());
    std::remove((out + ".typed").c_str());
    RemoveScratchDir(folder);
}
