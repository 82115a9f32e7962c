// SPDX-License-Identifier: GPL-3.0-or-later
// The file, folder and font choosers over Qt's dialogs.
#include "dialogs/filepicker.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QSortFilterProxyModel>
#include <QFontDialog>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>
#include <climits>
#include <cstring>
#include <unistd.h>

#include "dialogs/filecolumns.h"
#include "platform/utils.h"
#include "framework/tapp.h"
#include "framework/twin.h"
#include "platform/codepage.h"
#include "desktop/modal.h"

namespace {

// Lets the user choose files, a folder or a font through Qt's dialogs and returns the result in
// Windows-style buffers. A file request passes from Pick through StartOf and NameFilters to
// RunFileChooser, and the chosen paths are then copied out as one path or as a multi-file list. A
// test hook, when set, answers in place of the dialog; without one, the offscreen platform counts
// as a cancel. Dialogs are held by QPointer because they can be destroyed along with their owner
// while open.
PickerHook g_pickerHook;
FontHook g_fontHook;

bool Offscreen() { return QGuiApplication::platformName() == QLatin1String("offscreen"); }

// The chooser may wander; the process's current directory must not.
class CwdKeeper {
public:
    // If the current directory cannot be read, ok is false and the destructor leaves the directory
    // as it is.
    CwdKeeper() { ok = getcwd(saved, sizeof saved) != nullptr; }
    ~CwdKeeper()
    {
        if (ok && chdir(saved) != 0) {}
    }

private:
    char saved[PATH_MAX];
    bool ok;
};

// "label" NUL "pattern" NUL ... NUL as Qt name filters. Windows' "*.*" also
// means names without a dot. *executable gets the index of the filter that
// lists programs, or stays -1.
QStringList NameFilters(const char *filter, int *executable)
{
    // For example, "Sounds" NUL "*.wav;*.mp3" NUL NUL becomes the single filter "Sounds (*.wav
    // *.mp3)".
    QStringList out;
    *executable = -1;
    // An empty label, which is the second NUL in a row, ends the list.
    for (const char *p = filter; p && *p;) {
        const char *label = p;
        p += strlen(p) + 1;
        if (!*p) break;
        QStringList patterns = QtFromLocal(p).split(QLatin1Char(';'), Qt::SkipEmptyParts);
        // The marker is compared in its raw form and replaced by "*", since it is no pattern that
        // Qt could match; ExecutableFilter does the selecting instead. The index is the size of
        // out before this filter is added.
        if (strcmp(p, EXECUTABLE_FILES) == 0) {
            *executable = int(out.size());
            patterns = QStringList{QStringLiteral("*")};
        }
        p += strlen(p) + 1;
        for (QString &pat : patterns) {
            pat = pat.trimmed();
            if (pat == QLatin1String("*.*")) pat = QStringLiteral("*");
        }
        out << QtFromLocal(label) + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return out;
}

// Hides the files that cannot be run while the program filter is chosen.
class ExecutableFilter : public QSortFilterProxyModel {
public:
    bool active = false;
    void SetActive(bool on)
    {
        active = on;
        // Makes the view test its rows again; without it a change of filter would not alter the
        // rows already listed.
        invalidateFilter();
    }

protected:
    bool filterAcceptsRow(int row, const QModelIndex &parent) const override
    {
        auto *files = qobject_cast<QFileSystemModel *>(sourceModel());
        // Without a file system model as source there is nothing to judge a row by, so every row
        // is shown.
        if (!active || !files) return true;
        QFileInfo info = files->fileInfo(files->index(row, 0, parent));
        // Folders stay visible, or the user could not browse to programs deeper down.
        return info.isDir() || info.isExecutable();
    }
};

// Where a file chooser starts: the folder of path with its name preset when
// path names a file, else folder.
void StartOf(const char *path, const char *folder, std::string *dir, std::string *name)
{
    char d[MAX_PATH_U], n[MAX_PATH_U];
    // Both parts must be found; a bare folder or an empty edit falls through to the given folder
    // with no name preset.
    if (path && *path && FileNamePart(path, n) && DirectoryPart(path, d)) {
        *dir = d;
        *name = n;
        return;
    }
    *dir = folder ? folder : "";
    name->clear();
}

// One choice: the full paths picked, or false on cancel.
bool RunFileChooser(HWND owner, int mode, WNDPROC hook, PickerCall call, const char *filter,
                    std::vector<std::string> *chosen)
{
    int executable;
    QStringList filters = NameFilters(filter, &executable);
    for (const QString &f : filters) call.filters.push_back(f.toStdString());
    // The hook comes before the offscreen test so that tests get their answer without a display.
    // It sees the filters already converted.
    if (g_pickerHook) return g_pickerHook(call, chosen);
    if (Offscreen()) return false;
    QWidget *parent = IsWindow(owner) ? owner : nullptr;
    // On the heap: the owner, and the dialog with it, may go while it is open.
    QPointer<QWidget> ownerAlive(parent);
    QPointer<QFileDialog> guard =
        new QFileDialog(parent, QtFromLocal(call.title.c_str()), QtFromLocal(call.startFolder.c_str()));
    QFileDialog &dlg = *guard;
    bool save = mode == FilePicker::SAVE || mode == FilePicker::SAVE_NOLINKS;
    dlg.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dlg.setFileMode(mode == FilePicker::OPEN_MULTI ? QFileDialog::ExistingFiles
                        : save                     ? QFileDialog::AnyFile
                                                   : QFileDialog::ExistingFile);
    QFileDialog::Options opts = QFileDialog::HideNameFilterDetails;
    // The link itself is then returned, not the file it points to.
    if (mode == FilePicker::SAVE_NOLINKS) opts |= QFileDialog::DontResolveSymlinks;
    // The hook and the program filter need Qt's own chooser.
    if (hook || executable >= 0) opts |= QFileDialog::DontUseNativeDialog;
    dlg.setOptions(opts);
    if (!filters.isEmpty()) {
        dlg.setNameFilters(filters);
        dlg.selectNameFilter(filters.first());
    }
    if (executable >= 0) {
        auto *proxy = new ExecutableFilter;
        dlg.setProxyModel(proxy);  // the chooser owns it
        // The first filter was selected above, before the signal is connected, so the starting
        // state must be set by hand: active when the program filter is the first one.
        proxy->SetActive(executable == 0);
        QObject::connect(
            &dlg, &QFileDialog::filterSelected, proxy,
            [proxy, filters, executable](const QString &f) { proxy->SetActive(f == filters[executable]); });
    }
    FitFileColumns(&dlg);
    if (!call.startName.empty()) dlg.selectFile(QtFromLocal(call.startName.c_str()));
    // Called before the dialog is shown, so that the hook can still alter it.
    if (hook) hook(&dlg, WM_INITDIALOG, 0, 0);
    // The modal loop can outlive the dialog or its owner, so both are checked after it returns and
    // before guard is used again. Losing either counts as a cancel.
    bool accepted = ExecModal(guard) == QDialog::Accepted && guard && (!parent || ownerAlive);
    if (accepted) {
        for (const QString &f : guard->selectedFiles()) chosen->push_back(ToLocal(f.toStdString()));
    }
    // If the dialog has already gone, guard is null and the delete does nothing.
    delete guard.data();
    return accepted && !chosen->empty();
}

// The OPEN_MULTI result: one file as its path; several as the folder and the
// names. Pieces that do not fit into size bytes are left out.
void WriteMultiResult(const std::vector<std::string> &chosen, char *out, int size)
{
    // The zero fill supplies the NULs between the pieces and the closing one. For x and y in one
    // folder the result is the folder, NUL, "x", NUL, "y", NUL, NUL. chosen must not be empty.
    memset(out, 0, size_t(size));
    if (chosen.size() == 1) {
        // One byte less than the buffer, so that a cut path is still followed by the second NUL
        // that ends the list.
        CopyBounded(out, chosen[0].c_str(), size - 1);
        return;
    }
    char dir[MAX_PATH_U];
    DirectoryPart(chosen[0].c_str(), dir);
    int used = 0;
    auto add = [&](const char *piece) {
        int len = int(strlen(piece));
        // With size 10 and 5 bytes used, a piece of 3 characters still fits (5 + 3 + 2 = 10) and
        // one of 4 does not.
        if (used + len + 2 > size) return false;  // room for this NUL and the final one
        memcpy(out + used, piece, size_t(len));
        used += len + 1;
        return true;
    };
    if (!add(dir)) return;
    char name[MAX_PATH_U];
    for (const std::string &path : chosen) {
        // Stops at the first name that does not fit, so the list is a leading part of the
        // selection with no gaps.
        if (FileNamePart(path.c_str(), name) && !add(name)) break;
    }
}

}  // namespace

// An empty hook brings the real dialogs back.
void SetPickerHookForTest(PickerHook hook) { g_pickerHook = std::move(hook); }
void SetFontHookForTest(FontHook hook) { g_fontHook = std::move(hook); }

FilePicker::FilePicker(HWND owner, int mode, WNDPROC hook) : owner(owner), mode(mode), hook(hook) {}

// path is both input and output: it sets the starting place, ahead of folder, and takes the
// result. It must hold MULTI_RESULT_SIZE bytes in mode OPEN_MULTI and MAX_PATH_U otherwise.
// folder, if given, receives the folder of the first choice, so that passing it again starts
// there. On cancel both keep their contents.
bool FilePicker::Pick(char *path, const char *title, const char *filter, char *folder)
{
    CwdKeeper keep;
    PickerCall call{PickerCall::FILE_CHOOSER, mode, title ? title : "", {}, {}, {}};
    StartOf(path, folder, &call.startFolder, &call.startName);
    std::vector<std::string> chosen;
    if (!RunFileChooser(owner, mode, hook, call, filter, &chosen) || chosen.empty()) return false;

    if (mode == OPEN_MULTI)
        WriteMultiResult(chosen, path, MULTI_RESULT_SIZE);
    else
        CopyBounded(path, chosen[0].c_str(), MAX_PATH_U);
    if (folder) DirectoryPart(chosen[0].c_str(), folder);
    return true;
}

bool FilePicker::PickInto(HWND dlg, int ctlId, const char *title, const char *filter, char *folder)
{
    // Sized for the largest result Pick may write, although at most MAX_PATH_U bytes are read from
    // the control.
    char path[MULTI_RESULT_SIZE] = {};
    ::GetDlgItemText(dlg, ctlId, path, MAX_PATH_U);
    if (!Pick(path, title, filter, folder)) return false;
    ::SetDlgItemText(dlg, ctlId, path);
    return true;
}

// out needs MAX_PATH_U bytes and is written only after a choice, so a cancel keeps its old
// contents.
bool PickFolder(HWND owner, const char *title, const char *startFolder, char *out)
{
    CwdKeeper keep;
    PickerCall call{PickerCall::FOLDER_CHOOSER,     0,  title ? title : "",
                    startFolder ? startFolder : "", {}, {}};
    std::vector<std::string> chosen;
    if (g_pickerHook) {
        if (!g_pickerHook(call, &chosen) || chosen.empty()) return false;
    } else {
        if (Offscreen()) return false;
        QWidget *parent = IsWindow(owner) ? owner : nullptr;
        QPointer<QWidget> ownerAlive(parent);
        QPointer<QFileDialog> dlg =
            new QFileDialog(parent, QtFromLocal(call.title.c_str()), QtFromLocal(call.startFolder.c_str()));
        dlg->setFileMode(QFileDialog::Directory);
        dlg->setOption(QFileDialog::ShowDirsOnly);
        FitFileColumns(dlg);
        bool accepted = ExecModal(dlg) == QDialog::Accepted && dlg && (!parent || ownerAlive) &&
            !dlg->selectedFiles().isEmpty();
        // The path is copied before the dialog is deleted, as the selection belongs to it.
        if (accepted) chosen.push_back(ToLocal(dlg->selectedFiles().front().toStdString()));
        delete dlg.data();
        if (!accepted) return false;
    }
    CopyBounded(out, chosen[0].c_str(), MAX_PATH_U);
    return true;
}

// lf gives the font selected at the start and receives the new one; a cancelled dialog leaves it
// unchanged.
bool ChooseLogFont(HWND owner, LOGFONT *lf)
{
    if (g_fontHook) return g_fontHook(lf);
    if (Offscreen()) return false;
    QWidget *parent = IsWindow(owner) ? owner : nullptr;
    QPointer<QWidget> ownerAlive(parent);
    QPointer<QFontDialog> dlg = new QFontDialog(LogFontToQFont(*lf), parent);
    bool accepted = ExecModal(dlg) == QDialog::Accepted && dlg && (!parent || ownerAlive);
    if (accepted) QFontToLogFont(dlg->selectedFont(), lf);
    delete dlg.data();
    return accepted;
}
