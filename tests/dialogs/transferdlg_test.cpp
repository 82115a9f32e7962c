// SPDX-License-Identifier: GPL-3.0-or-later
// The attachment list, the transfer monitor and the save dialog, driven on
// the offscreen platform: their rows and cell texts, deleting rows, drops,
// the pickers, the monitor's check box and placement, and the save dialog's
// information line, moving between entries, "全部" and the overwrite loop.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLineEdit>
#include <QMimeData>
#include <QThread>
#include <QTranslator>
#include <QTreeView>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "config/cfg.h"
#include "framework/listview.h"
#include "framework/tapp.h"
#include "platform/codepage.h"
#include "platform/report.h"
#include "support/nestedloops.h"
#include "transfer/share.h"
#include "dialogs/filecolumns.h"
#include "dialogs/savechooser.h"
#include "dialogs/transferdlg.h"

namespace fs = std::filesystem;

namespace {

// Runs the event loop for at least ms milliseconds, and at least once even for 0. Deferred deletes
// are sent by hand because processEvents() leaves them queued when no event loop is executing, so
// a window closed with deleteLater() would otherwise outlive the call.
void Pump(int ms = 10)
{
    QElapsedTimer t;
    t.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    } while (t.elapsed() < ms);
}

// Makes a new folder under BREMO_TEST_HOME, or /tmp when that is unset, and returns its path. The
// counter is shared by all tags: in process 4321 the first call with "dlg-" gives "dlg-4321-1",
// and a following one with "outside-" gives "outside-4321-2". The process id keeps test runs side
// by side apart.
fs::path TempDir(const char *tag)
{
    static int serial = 0;
    const char *home = getenv("BREMO_TEST_HOME");
    fs::path p = fs::path(home ? home : "/tmp") /
        (std::string(tag) + std::to_string(getpid()) + "-" + std::to_string(++serial));
    fs::create_directories(p);
    return p;
}

// The stream is a temporary, so the file is flushed and closed by the end of the statement, and
// its size can be relied on as soon as this returns.
void WriteFile(const fs::path &p, size_t size)
{
    std::ofstream(p, std::ios::binary) << std::string(size, 'z');
}

// Asks the list for a cell's text by message, with the row in wParam and the column in iSubItem.
// The list answers in the local code page; the conversion lets tests compare with UTF-8 literals.
// The buffer starts zeroed, so a cell that yields nothing reads as "".
std::string Cell(TWin &dlg, int listId, int row, int col)
{
    char buf[1024] = {};
    LVITEM item{};
    item.iSubItem = col;
    item.pszText = buf;
    item.cchTextMax = sizeof buf;
    dlg.SendDlgItemMessage(listId, LVM_GETITEMTEXT, WPARAM(row), LPARAM(intptr_t(&item)));
    return ToUtf8(buf);
}

int Rows(TWin &dlg, int listId) { return int(dlg.SendDlgItemMessage(listId, LVM_GETITEMCOUNT)); }

// Adds the given rows to the selection. The mask covers the selected bit alone, so other state
// bits, and rows not named here, stay as they were.
void SelectRows(TWin &dlg, int listId, std::initializer_list<int> rows)
{
    for (int r : rows) {
        LVITEM item{};
        item.state = LVIS_SELECTED;
        item.stateMask = LVIS_SELECTED;
        dlg.SendDlgItemMessage(listId, LVM_SETITEMSTATE, WPARAM(r), LPARAM(intptr_t(&item)));
    }
}

// Acts as a button press by sending WM_COMMAND straight to the dialog. SendMessage returns after
// the handler has finished, so if the command opens a modal dialog, whatever is to answer that
// dialog must be queued before this call.
void Command(TWin &dlg, int id) { dlg.SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }

// Saves a picture of the widget when BREMO_SHOT_DIR names a folder and does nothing otherwise.
// Checks must not depend on the pumping here, as it is skipped in a run without that variable.
void SaveShot(QWidget *w, const char *name)
{
    const char *dir = getenv("BREMO_SHOT_DIR");
    if (!dir || !*dir) return;
    Pump(30);
    EXPECT_TRUE(w->grab().save(QDir(dir).filePath(name)));
}

// Joins the share's file names in their order, with a space after each one, the last included.
// That is why expected strings such as "图片 d.txt " end in a space.
std::string Names(const ShareInfo *s)
{
    std::string out;
    for (int i = 0; i < s->FileCnt(); i++)
        out += fs::path(ToUtf8(s->files.At(i)->path)).filename().string() + " ";
    return out;
}

// The send window as far as dialog 159 needs it: its drop handling attaches.
class FakeSendWin : public TWin {
public:
    FakeSendWin(ShareMng *sm, ShareInfo *share) : sm(sm), share(share) {}
    // Index 0xFFFFFFFF makes DragQueryFile return the number of paths. The handler owns the drop
    // handle and must release it with DragFinish once the paths are read. The result of AttachPath
    // is ignored, so a path it turns down does not stop the others.
    BOOL EvDropFiles(HDROP drop) override
    {
        char path[MAX_PATH_U];
        for (UINT i = 0; i < DragQueryFile(drop, 0xFFFFFFFFu, nullptr, 0); i++) {
            DragQueryFile(drop, i, path, sizeof path);
            sm->AttachPath(share, path);
        }
        DragFinish(drop);
        return TRUE;
    }
    ShareMng *sm;
    ShareInfo *share;
};

// Gives each test its own folder, configuration and share manager, so nothing a test writes to cfg
// or attaches to a share reaches the next one.
class TransferDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = TempDir("dlg-");
        cfg = std::make_unique<Cfg>(0, 2425);
        shares = std::make_unique<ShareMng>(cfg.get());
    }
    // The report handler goes first: tests install lambdas that hold references to their own
    // locals, and those are gone by now. The share manager was built on cfg's pointer, so it is
    // released before cfg. The error code keeps remove_all from throwing when something cannot be
    // deleted.
    void TearDown() override
    {
        SetReportHandler({});
        shares.reset();
        cfg.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string Local(const fs::path &p) { return ToLocal(p.string()); }
    // A failed ASSERT in here leaves this helper, not the calling test, which is marked as failed
    // but goes on.
    void Attach(ShareInfo *s, const fs::path &p) { ASSERT_TRUE(shares->AttachPath(s, Local(p).c_str())); }

    fs::path dir;
    std::unique_ptr<Cfg> cfg;
    std::unique_ptr<ShareMng> shares;
};

}  // namespace

// ---------------------------------------------------------------------------
// AttachListDlg

TEST_F(TransferDlgTest, AttachListShowsDeletesFromTheBottomAndTakesDrops)
{
    fs::create_directory(dir / "图片");
    // Each file has 1500 bytes, about 1.5 KB, which the list rounds up to "2 KB". The file new.txt
    // is left out of the share at first and serves for the drop further down.
    for (const char *n : {"a.txt", "b.txt", "c.txt", "d.txt", "new.txt"}) WriteFile(dir / n, 1500);
    ShareInfo *s = shares->NewShare(7);
    for (const char *n : {"a.txt", "图片", "b.txt", "c.txt", "d.txt"}) Attach(s, dir / n);

    FakeSendWin send(shares.get(), s);
    AttachListDlg dlg(&send, shares.get(), s, cfg.get());
    ASSERT_TRUE(dlg.CreateModeless());
    ASSERT_EQ(Rows(dlg, IDC_ATTACH_LIST), 5);
    EXPECT_EQ(Cell(dlg, IDC_ATTACH_LIST, 0, 0), "a.txt");
    EXPECT_EQ(Cell(dlg, IDC_ATTACH_LIST, 0, 1), "2 KB");
    EXPECT_EQ(Cell(dlg, IDC_ATTACH_LIST, 0, 2), dir.string());
    EXPECT_EQ(Cell(dlg, IDC_ATTACH_LIST, 1, 0), "图片");
    EXPECT_EQ(Cell(dlg, IDC_ATTACH_LIST, 1, 1), "(文件夹)");

    // Rows 0, 2 and 3 are a.txt, b.txt and c.txt. The order of removal matters: from the top,
    // removing 0 shifts the rest up, so index 2 would then hit c.txt and index 3 nothing, leaving
    // b.txt behind. From the bottom, the indexes still to come stay valid.
    SelectRows(dlg, IDC_ATTACH_LIST, {0, 2, 3});
    Command(dlg, IDC_DELETE_ROWS);
    EXPECT_EQ(Names(s), "图片 d.txt ");
    ASSERT_EQ(Rows(dlg, IDC_ATTACH_LIST), 2);
    EXPECT_EQ(Cell(dlg, IDC_ATTACH_LIST, 1, 0), "d.txt") << "rows follow the files that are left";

    // A drop goes through the send window; rows come for what is new.
    QMimeData mime;
    // The drop holds one new file and one already attached. The share must grow from two files to
    // three, not four, and d.txt must keep its place.
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString((dir / "new.txt").string())),
                  QUrl::fromLocalFile(QString::fromStdString((dir / "d.txt").string()))});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(dlg.Handle(), &enter);  // Qt delivers a drop to the entered target
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(dlg.Handle(), &drop);
    EXPECT_EQ(Names(s), "图片 d.txt new.txt ");
    ASSERT_EQ(Rows(dlg, IDC_ATTACH_LIST), 3);
    EXPECT_EQ(Cell(dlg, IDC_ATTACH_LIST, 2, 0), "new.txt");
}

TEST_F(TransferDlgTest, AttachListAddsFromThePickers)
{
    fs::create_directory(dir / "pick");
    fs::create_directory(dir / "pick" / "folder");
    WriteFile(dir / "pick" / "one.txt", 10);
    ShareInfo *s = shares->NewShare(8);
    CopyBounded(cfg->lastOpen, Local(dir / "pick").c_str(), MAX_PATH_U);
    // There is no send window here, which the pickers do not need; drops are not part of this
    // test.
    AttachListDlg dlg(nullptr, shares.get(), s, cfg.get());
    ASSERT_TRUE(dlg.CreateModeless());

    nestedloops::Script loops;
    // Queued before the command, because Command does not return until the picker is closed. The
    // callback runs inside the picker's own event loop and has to close it, or the test would hang
    // there.
    loops.ThenFile([](QFileDialog *fd) { fd->reject(); });
    Command(dlg, IDC_ADD_FILE);
    EXPECT_EQ(s->FileCnt(), 0) << "Cancel adds nothing";

    QString title;
    // The title is copied while the picker is open and checked after Command returns.
    loops.ThenFile([&](QFileDialog *fd) {
        title = fd->windowTitle();
        nestedloops::Choose(fd, (dir / "pick" / "one.txt").string());
    });
    Command(dlg, IDC_ADD_FILE);
    EXPECT_EQ(title, QString::fromUtf8("添加文件"));
    EXPECT_EQ(Names(s), "one.txt ");

    loops.ThenFile([&](QFileDialog *fd) {
        title = fd->windowTitle();
        nestedloops::Choose(fd, (dir / "pick" / "folder").string());
    });
    Command(dlg, IDC_ADD_FOLDER);
    EXPECT_EQ(title, QString::fromUtf8("选择准备传送的文件夹"));
    EXPECT_EQ(Names(s), "one.txt folder ");
    EXPECT_EQ(Rows(dlg, IDC_ATTACH_LIST), 2);
    EXPECT_EQ(Cell(dlg, IDC_ATTACH_LIST, 1, 1), "(文件夹)");
    // After a folder is picked, lastOpen holds that folder itself, not the "pick" folder around
    // it.
    EXPECT_EQ(ToUtf8(cfg->lastOpen), (dir / "pick" / "folder").string());
}

// ---------------------------------------------------------------------------
// TransferMonitorDlg

namespace {

// Returns a Host the caller owns; the test wraps it in a unique_ptr. The strings are copied as
// given, cut to the buffer size, so a nickname outside ASCII must already be in the local code
// page.
Host *NewHost(const char *user, const char *host, const char *nick, uint32_t addr)
{
    auto *h = new Host;
    CopyBounded(h->hostSub.UserName, user, MAX_NAMEBUF);
    CopyBounded(h->hostSub.HostName, host, MAX_NAMEBUF);
    CopyBounded(h->NickName, nick, MAX_NAMEBUF);
    h->hostSub.IPAddr = addr;
    h->hostSub.PortNo = 0x7909;
    return h;
}

}  // namespace

TEST_F(TransferDlgTest, MonitorRowsDeletionCheckBoxAndPlace)
{
    fs::create_directory(dir / "pics");
    WriteFile(dir / "a.txt", 3000);
    WriteFile(dir / "report.doc", 2 << 20);
    WriteFile(dir / "x.bin", 10);
    // Bob has an empty nickname, so the monitor has to fall back to his user name: "bob(PC2)"
    // beside "小王(PC1)".
    std::unique_ptr<Host> alice(NewHost("alice", "PC1", ToLocal("小王").c_str(), 1)),
        bob(NewHost("bob", "PC2", "", 2));

    ShareInfo *busy = shares->NewShare(100);
    Attach(busy, dir / "a.txt");
    Attach(busy, dir / "pics");
    Attach(busy, dir / "report.doc");
    Host *to[] = {alice.get()};
    shares->BindReceivers(busy, to, 1);
    // A cell belongs to one receiver and one file, in that argument order, so the receivers are
    // bound first. Share 100 has 1 receiver and 3 files, hence 3 cells; with one done and one busy
    // its row reads "3 / 1/ 1". Share 200 has 2 receivers and 1 file and reads "2 / 0/ 0".
    busy->SetCell(0, 0, CELL_DONE);
    busy->SetCell(0, 2, CELL_BUSY);
    ShareInfo *idle = shares->NewShare(200);
    Attach(idle, dir / "x.bin");
    Host *both[] = {alice.get(), bob.get()};
    shares->BindReceivers(idle, both, 2);
    ShareInfo *empty = shares->NewShare(300);  // never sent: no row
    Attach(empty, dir / "x.bin");

    cfg->FileTransOpt = 0;
    TransferMonitorDlg mon(shares.get(), cfg.get());
    EXPECT_FALSE(mon.Refresh()) << "no window, nothing to refill";
    ASSERT_TRUE(mon.CreateModeless());
    ASSERT_EQ(Rows(mon, IDC_MONITOR_LIST), 2);
    EXPECT_EQ(Cell(mon, IDC_MONITOR_LIST, 0, 0), "0");
    EXPECT_EQ(Cell(mon, IDC_MONITOR_LIST, 1, 0), "1");
    EXPECT_EQ(Cell(mon, IDC_MONITOR_LIST, 0, 1), "a.txt pics report.doc ");
    // The plain files add up to 3000 + 2097152 = 2100152 bytes, shown as 2.0 MB; the folder is
    // counted apart and adds no size.
    EXPECT_EQ(Cell(mon, IDC_MONITOR_LIST, 0, 2), "2.0 MB/1文件夹");
    EXPECT_EQ(Cell(mon, IDC_MONITOR_LIST, 0, 3), "3 / 1/ 1");
    EXPECT_EQ(Cell(mon, IDC_MONITOR_LIST, 0, 4), "小王(PC1) ");
    EXPECT_EQ(Cell(mon, IDC_MONITOR_LIST, 1, 2), "1 KB");
    EXPECT_EQ(Cell(mon, IDC_MONITOR_LIST, 1, 3), "2 / 0/ 0");
    EXPECT_EQ(Cell(mon, IDC_MONITOR_LIST, 1, 4), "小王(PC1) bob(PC2) ");
    EXPECT_FALSE(mon.IsDlgButtonChecked(IDC_REFUSE_CHANGED));
    SaveShot(mon.Handle(), "transfer_monitor.png");

    // Changes of the shares refill the open list.
    shares->DropShare(empty);
    // Settling bob takes him out of share 200 while alice is still open, so the row stays with one
    // name less. The test does not call Refresh itself: the new text shows that the change reached
    // the window.
    HostIdent bobId = bob->hostSub;
    shares->SettleReceiver(200, &bobId, nullptr, true);
    EXPECT_EQ(Cell(mon, IDC_MONITOR_LIST, 1, 4), "小王(PC1) ");

    // Deleting both rows keeps the share with a running transfer.
    SelectRows(mon, IDC_MONITOR_LIST, {0, 1});
    Command(mon, IDC_DELETE_ROWS);
    // Share 100 still has the cell set to CELL_BUSY above and must survive; share 200 has none and
    // goes.
    EXPECT_NE(shares->FindShare(100), nullptr);
    EXPECT_EQ(shares->FindShare(200), nullptr);
    ASSERT_EQ(Rows(mon, IDC_MONITOR_LIST), 1);
    EXPECT_EQ(Cell(mon, IDC_MONITOR_LIST, 0, 1), "a.txt pics report.doc ");

    // The check box is the whole of FileTransOpt.
    cfg->FileTransOpt = 6;
    qobject_cast<QAbstractButton *>(mon.GetDlgItem(IDC_REFUSE_CHANGED))->click();
    EXPECT_EQ(cfg->FileTransOpt, 1);
    qobject_cast<QAbstractButton *>(mon.GetDlgItem(IDC_REFUSE_CHANGED))->click();
    EXPECT_EQ(cfg->FileTransOpt, 0);

    // Closed and opened again, it comes back where it was.
    mon.MoveWindow(37, 41, 700, 330, TRUE);
    // Lets the move take effect before the rectangle is read, since it is the measure for the
    // reopened window.
    Pump();
    RECT before;
    mon.GetWindowRect(&before);
    Command(mon, IDOK);
    Pump();
    EXPECT_EQ(mon.Handle(), nullptr);
    EXPECT_FALSE(mon.Refresh());
    // The same object is created a second time, so closing must leave it fit for reuse. Position
    // and row count are compared afterwards, the window's size is not.
    ASSERT_TRUE(mon.CreateModeless());
    Pump();
    RECT after;
    mon.GetWindowRect(&after);
    EXPECT_EQ(after.left, before.left);
    EXPECT_EQ(after.top, before.top);
    EXPECT_EQ(Rows(mon, IDC_MONITOR_LIST), 1);
}

// ---------------------------------------------------------------------------
// SaveFileDlg

namespace {

// Builds a list as a sender would offer it: bare names in the local code page, ids equal to
// positions. The default folderAt of -1 matches no index, so all entries are plain files. Entries
// start out chosen, which lets a test see that building a SaveFileDlg clears the flag.
FileList Offered(std::initializer_list<std::pair<const char *, uint64_t>> entries, int folderAt = -1)
{
    FileList list;
    int i = 0;
    for (auto &[name, size] : entries) {
        auto f = std::make_shared<FileInfo>();
        f->fileId = i;
        f->path = ToLocal(name);
        f->size = size;
        f->attrs = i == folderAt ? KIND_DIR : KIND_FILE;
        f->chosen = true;
        list.Append(f);
        i++;
    }
    return list;
}

// Works while the dialog is open, so it is called from inside a queued callback; after RunModal
// the hook window and its controls are gone.
std::string InfoLine(SaveFileDlg &dlg)
{
    char buf[512];
    dlg.GetDlgItemText(IDC_SAVE_INFO, buf, sizeof buf);
    return ToUtf8(buf);
}

// Finds the line edit by the object name Qt gives it, so it needs Qt's own widget dialog; a native
// one has no such child.
std::string NameField(QFileDialog *fd)
{
    return fd->findChild<QLineEdit *>("fileNameEdit")->text().toStdString();
}

// Goes through the real button, unlike Command: a disabled button ignores the click, and a check
// box toggles.
void Click(SaveFileDlg &dlg, int id) { qobject_cast<QAbstractButton *>(dlg.GetDlgItem(id))->click(); }

}  // namespace

TEST_F(TransferDlgTest, SaveDialogMovesBetweenEntriesAndChoosesAll)
{
    nestedloops::Script loops;
    FileList files = Offered({{"a.txt", 5}, {"照片", 0}, {"b.bin", 3 << 20}}, 1);
    // lastSave climbs from a folder that is gone to one that exists.
    CopyBounded(cfg->lastSave, Local(dir / "gone" / "deeper").c_str(), MAX_PATH_U);
    TWin owner;
    SaveFileDlg dlg(&owner, &files, cfg.get());
    for (int i = 0; i < files.Count(); i++) EXPECT_FALSE(files.At(i)->chosen);

    std::vector<std::string> seen;
    // Runs inside RunModal and collects seven texts in a fixed order; the indexes checked after
    // the run depend on it.
    loops.ThenFile([&](QFileDialog *fd) {
        seen.push_back(fd->windowTitle().toStdString());
        seen.push_back(NameField(fd));
        seen.push_back(InfoLine(dlg));
        EXPECT_TRUE(dlg.GetDlgItem(IDC_SAVE_PREV)->isEnabled());
        // isVisibleTo tells whether the combo box itself is hidden, whatever the state of the
        // dialog around it.
        EXPECT_FALSE(fd->findChild<QWidget *>("fileTypeCombo")->isVisibleTo(fd));
        SaveShot(fd, "save_dialog.png");
        Click(dlg, IDC_SAVE_NEXT);
        seen.push_back(NameField(fd));
        seen.push_back(InfoLine(dlg));
        Click(dlg, IDC_SAVE_NEXT);
        Click(dlg, IDC_SAVE_NEXT);  // stays at the last
        // One step back and one forward again must land on b.bin, which shows that the extra Next
        // did not lose the position.
        Click(dlg, IDC_SAVE_PREV);
        Click(dlg, IDC_SAVE_NEXT);
        seen.push_back(NameField(fd));
        char all[128];
        dlg.GetDlgItemText(IDC_SAVE_ALL, all, sizeof all);
        seen.push_back(ToUtf8(all));
        Click(dlg, IDC_SAVE_ALL);
        // The typed name belongs to the entry shown, the last one, so files.At(2) takes it even
        // though "全部" saves all three.
        fd->findChild<QLineEdit *>("fileNameEdit")->setText("renamed.bin");
        // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so it
        // still runs the file dialog's own handling.
        static_cast<QDialog *>(fd)->accept();
    });
    ASSERT_EQ(dlg.RunModal(), TRUE);
    ASSERT_EQ(seen.size(), 7u);
    EXPECT_EQ(seen[0], "保存文件");
    EXPECT_EQ(seen[1], "a.txt");
    EXPECT_EQ(seen[2], "No.: 1 / 3  文件名: \"a.txt\"  大小: 1KB");
    EXPECT_EQ(seen[3], "照片");
    EXPECT_EQ(seen[4], "No.: 2 / 3  文件名: \"照片\"  大小: 文件夹 (不能覆盖)");
    EXPECT_EQ(seen[5], "b.bin");
    // 5 + 0 + 3145728 bytes come to 3.0MB, and the folder counts as one of the 3.
    EXPECT_EQ(seen[6], "全部 (3.0MB / 3 个文件)");
    EXPECT_EQ(dlg.Current(), 2);
    EXPECT_EQ(ToUtf8(cfg->lastSave), dir.string());
    EXPECT_EQ(files.At(2)->path, "renamed.bin");
    for (int i = 0; i < files.Count(); i++) EXPECT_TRUE(files.At(i)->chosen) << i;
    EXPECT_EQ(dlg.Handle(), nullptr) << "the hook window lives only while the dialog is open";

    // Without "全部" only the entry shown is saved; Cancel saves nothing.
    SaveFileDlg again(&owner, &files, cfg.get());
    loops.ThenFile([&](QFileDialog *fd) {
        // Two clicks switch "全部" on and off again. Next then leads to index 1, so 照片 alone may be
        // chosen, although all three entries were chosen by the run before.
        Click(again, IDC_SAVE_ALL);
        Click(again, IDC_SAVE_ALL);
        Click(again, IDC_SAVE_NEXT);
        static_cast<QDialog *>(fd)->accept();
    });
    ASSERT_EQ(again.RunModal(), TRUE);
    EXPECT_FALSE(files.At(0)->chosen);
    EXPECT_TRUE(files.At(1)->chosen);
    EXPECT_FALSE(files.At(2)->chosen);

    SaveFileDlg cancelled(&owner, &files, cfg.get());
    loops.ThenFile([](QFileDialog *fd) { fd->reject(); });
    EXPECT_EQ(cancelled.RunModal(), FALSE);
    for (int i = 0; i < files.Count(); i++) EXPECT_FALSE(files.At(i)->chosen);
}

TEST_F(TransferDlgTest, SaveDialogAsksBeforeOverwritingAndCancelShowsItAgain)
{
    nestedloops::Script loops;
    FileList files = Offered({{"a.txt", 5}});
    WriteFile(dir / "a.txt", 1);
    CopyBounded(cfg->lastSave, Local(dir).c_str(), MAX_PATH_U);
    std::vector<ReportCall> boxes;
    // The handler holds this by reference, so changing it during the second showing changes the
    // reply to the second box.
    int answer = IDCANCEL;
    SetReportHandler([&](const ReportCall &c) {
        boxes.push_back(c);
        return answer;
    });
    TWin owner;
    SaveFileDlg dlg(&owner, &files, cfg.get());
    int shown = 0;
    std::vector<bool> chosenWhenShown;
    // A std::function, so that the callback can queue itself by name. The first showing queues the
    // second before accepting, because the Cancel reply brings the dialog back within the same
    // RunModal. That makes two showings and two boxes, with TRUE returned after the second.
    std::function<void(QFileDialog *)> drive = [&](QFileDialog *fd) {
        shown++;
        chosenWhenShown.push_back(files.At(0)->chosen);
        EXPECT_FALSE(dlg.GetDlgItem(IDC_SAVE_PREV)->isEnabled()) << "one entry: nowhere to move";
        EXPECT_FALSE(dlg.GetDlgItem(IDC_SAVE_NEXT)->isEnabled());
        if (shown == 1)
            loops.ThenFile(drive);  // the next showing
        else
            answer = IDOK;
        static_cast<QDialog *>(fd)->accept();
    };
    loops.ThenFile(drive);
    boxes.clear();
    ASSERT_EQ(dlg.RunModal(), TRUE);
    EXPECT_EQ(shown, 2);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "文件已经存在!\r\n是否覆盖?");
    EXPECT_EQ(boxes[0].caption, "提示");
    EXPECT_EQ(boxes[0].type, unsigned(MB_OKCANCEL | MB_ICONEXCLAMATION));
    EXPECT_EQ(chosenWhenShown, (std::vector<bool>{false, false})) << "Cancel leaves nothing chosen";
    EXPECT_TRUE(files.At(0)->chosen);
}

// The sender proposes the name: it is a literal name in the chosen folder,
// and nothing that leaves that folder (through links too) is ever taken.
TEST_F(TransferDlgTest, SaveDialogTakesTheProposedNameLiterallyAndStaysInTheChosenFolder)
{
    nestedloops::Script loops;
    WriteFile(dir / "a", 1);  // a file the quoted name would select
    // These names mean something to a Qt file dialog: ~root stands for a home folder, and quoted
    // names separated by a space for several files. Here each must come back unchanged as one file
    // name in dir.
    for (const char *name : {"~nobody", "\"a\" \"b\"", "~root"}) {
        FileList files = Offered({{name, 5}});
        CopyBounded(cfg->lastSave, Local(dir).c_str(), MAX_PATH_U);
        TWin owner;
        SaveFileDlg dlg(&owner, &files, cfg.get());
        std::string shown;
        loops.ThenFile([&](QFileDialog *fd) {
            shown = NameField(fd);
            static_cast<QDialog *>(fd)->accept();
            if (fd->isVisible()) fd->reject();  // the dialog went elsewhere instead
        });
        EXPECT_EQ(dlg.RunModal(), TRUE) << name;
        EXPECT_EQ(shown, name);
        EXPECT_EQ(files.At(0)->path, ToLocal(name));
        EXPECT_EQ(ToUtf8(cfg->lastSave), dir.string()) << name;
    }

    // A second folder beside dir, with three links leading to it: to the folder itself, to a file
    // that exists, and to one that does not, where writing through the link would create it.
    fs::path outside = TempDir("outside-");
    fs::create_directory_symlink(outside, dir / "link");
    WriteFile(outside / "victim", 1);
    fs::create_symlink(outside / "victim", dir / "evil");
    fs::create_symlink(outside / "nothing", dir / "dangling");
    std::vector<ReportCall> boxes;
    // The reply is always OK, so a refused path cannot pass as a confirmed overwrite: the dialog
    // must come back whatever the answer.
    SetReportHandler([&](const ReportCall &c) {
        boxes.push_back(c);
        return IDOK;
    });
    // Ways out of dir: through a linked folder, a linked file and a link without a target, by
    // climbing with "..", and by an absolute path.
    for (const char *typed : {"link/x", "evil", "dangling", "../x", "/proc/no-such-file"}) {
        FileList files = Offered({{"fine.txt", 5}});
        CopyBounded(cfg->lastSave, Local(dir).c_str(), MAX_PATH_U);
        TWin owner;
        SaveFileDlg dlg(&owner, &files, cfg.get());
        int shown = 0;
        std::function<void(QFileDialog *)> drive = [&](QFileDialog *fd) {
            if (++shown == 1) {
                fd->findChild<QLineEdit *>("fileNameEdit")->setText(typed);
                loops.ThenFile(drive);
            } else {
                EXPECT_EQ(NameField(fd), "fine.txt") << "asked again with the proposed name";
            }
            static_cast<QDialog *>(fd)->accept();
            // Closes a dialog that accept() left open; otherwise RunModal would wait for input
            // that never comes. The FALSE it then returns fails the check below.
            if (fd->isVisible()) fd->reject();
        };
        loops.ThenFile(drive);
        boxes.clear();
        EXPECT_EQ(dlg.RunModal(), TRUE) << typed;
        EXPECT_EQ(shown, 2) << typed;
        ASSERT_EQ(boxes.size(), 1u) << typed;
        // rfind with position 0 tests for a prefix, so the message may go on after this sentence.
        EXPECT_EQ(boxes[0].text.rfind("不能保存到所选文件夹以外!", 0), 0u) << boxes[0].text;
        EXPECT_EQ(files.At(0)->path, "fine.txt");
        EXPECT_EQ(ToUtf8(cfg->lastSave), dir.string()) << typed;
    }

    // Inside by its letters, in a folder that does not exist: said so.
    {
        FileList files = Offered({{"fine.txt", 5}});
        CopyBounded(cfg->lastSave, Local(dir).c_str(), MAX_PATH_U);
        TWin owner;
        SaveFileDlg dlg(&owner, &files, cfg.get());
        int shown = 0;
        std::function<void(QFileDialog *)> drive = [&](QFileDialog *fd) {
            if (++shown == 1) {
                // The tilde is taken as a folder name, not as the home folder. The path is
                // therefore dir/~/x, which stays inside dir but has no folder to go into, and the
                // message must name dir/~.
                fd->findChild<QLineEdit *>("fileNameEdit")->setText("~/x");
                loops.ThenFile(drive);
            }
            static_cast<QDialog *>(fd)->accept();
            if (fd->isVisible()) fd->reject();
        };
        loops.ThenFile(drive);
        boxes.clear();
        EXPECT_EQ(dlg.RunModal(), TRUE);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "文件夹不存在!\r\n" + (dir / "~").string());
    }
    SetReportHandler({});
    // TearDown removes dir alone, so this folder is deleted here.
    fs::remove_all(outside);
}

// A folder typed into the name field is entered and the proposed name comes
// back into the field, to be saved there.
TEST_F(TransferDlgTest, SaveDialogEntersATypedFolderAndKeepsTheName)
{
    nestedloops::Script loops;
    fs::create_directory(dir / "sub");
    FileList files = Offered({{"fine.txt", 5}});
    CopyBounded(cfg->lastSave, Local(dir).c_str(), MAX_PATH_U);
    TWin owner;
    SaveFileDlg dlg(&owner, &files, cfg.get());
    std::string afterEntering;
    loops.ThenFile([&](QFileDialog *fd) {
        // The first accept() enters "sub" and keeps the dialog open. The name must be back in the
        // field by the time the call returns, as it is read without pumping; the second accept()
        // then saves.
        fd->findChild<QLineEdit *>("fileNameEdit")->setText("sub");
        static_cast<QDialog *>(fd)->accept();
        afterEntering = NameField(fd);
        static_cast<QDialog *>(fd)->accept();
        if (fd->isVisible()) fd->reject();
    });
    EXPECT_EQ(dlg.RunModal(), TRUE);
    EXPECT_EQ(afterEntering, "fine.txt");
    EXPECT_TRUE(files.At(0)->chosen);
    EXPECT_EQ(ToUtf8(cfg->lastSave), (dir / "sub").string());
}

// Whatever the system's locale, the save dialog's columns speak the
// interface's language and are wide enough for what they show.
TEST_F(TransferDlgTest, SaveDialogColumnsFollowTheInterfaceLocaleAndShowWhole)
{
    // A default-built QLocale is a copy of the current default. It is put back at the end, because
    // the default is shared by the whole process.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    // Qt's catalogue as the program loads it, for a screenshot in Chinese.
    QTranslator qtTexts;
    // If the catalogue is not installed, load() fails and the test goes on without it; the texts
    // expected below must hold either way.
    if (qtTexts.load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&qtTexts);
    WriteFile(dir / "placement-agreement-document.txt", 100);
    WriteFile(dir / "b.bin", 3 << 20);
    fs::create_directory(dir / "照片");
    CopyBounded(cfg->lastSave, Local(dir).c_str(), MAX_PATH_U);
    FileList offered = Offered({{"placement-agreement-document-2.txt", 5}, {"c.bin", 9}});
    TWin owner;
    SaveFileDlg dlg(&owner, &offered, cfg.get());
    nestedloops::Script loops;
    loops.ThenFile([&](QFileDialog *fd) {
        auto *tree = fd->findChild<QTreeView *>(QStringLiteral("treeView"));
        ASSERT_TRUE(tree);
        auto *files = fd->findChild<QFileSystemModel *>();
        ASSERT_TRUE(files);
        auto *own = dynamic_cast<const FileColumnsDelegate *>(tree->itemDelegate());
        ASSERT_TRUE(own) << "the columns' delegate draws the cells";
        // The folder is read on the model's own thread; its end is signalled.
        QEventLoop loaded;
        QObject::connect(files, &QFileSystemModel::directoryLoaded, &loaded, &QEventLoop::quit);
        const QModelIndex folder = files->index(QString::fromStdString(dir.string()));
        // The three entries made above may already be listed, and then the signal may have passed
        // and waiting for it could block for good. The connection is made before the count is
        // taken, so a signal that is still to come ends the loop.
        if (files->rowCount(folder) < 3) loaded.exec();

        // The view's model need not be the file system model itself, so rows are looked up through
        // the view's own model and root index, not through the folder index above.
        QAbstractItemModel *shown = tree->model();
        const QModelIndex root = tree->rootIndex();
        auto row = [&](const char *name) {
            for (int r = 0; r < shown->rowCount(root); r++)
                if (shown->index(r, 0, root).data().toString() == QString::fromUtf8(name)) return r;
            return -1;
        };
        // The text is taken from the delegate, as that is what the view draws; the model's own
        // data may be worded differently.
        auto cell = [&](const char *name, int column) {
            return own->Text(shown->index(row(name), column, root));
        };
        ASSERT_GE(row("照片"), 0);
        ASSERT_GE(row("placement-agreement-document.txt"), 0);
        EXPECT_EQ(cell("placement-agreement-document.txt", 1), QStringLiteral("100 字节"));
        EXPECT_EQ(cell("照片", 2), QStringLiteral("文件夹"));
        const QDateTime when = QFileInfo(QString::fromStdString((dir / "b.bin").string())).lastModified();
        EXPECT_EQ(cell("b.bin", 3), QLocale().toString(when, QLocale::ShortFormat));

        // Every cell fits its column; the name column has room for a long name.
        const QFontMetrics fm(tree->font());
        QHeaderView *header = tree->header();
        // Columns 1 to 3 must leave more than one font height to spare: with a text 100 pixels
        // wide and a font 16 high, the column has to be wider than 116.
        for (const char *name : {"placement-agreement-document.txt", "b.bin", "照片"})
            for (int column = 1; column < 4; column++)
                EXPECT_LT(fm.horizontalAdvance(cell(name, column)), header->sectionSize(column) - fm.height())
                    << name << " column " << column << ": " << cell(name, column).toStdString();
        EXPECT_GT(header->sectionSize(0),
                  fm.horizontalAdvance(QStringLiteral("placement-agreement-document.txt")));
        EXPECT_LE(header->length(), tree->viewport()->width()) << "no column beyond the view";
        SaveShot(fd, "save_dialog_columns.png");
        fd->reject();
    });
    EXPECT_EQ(dlg.RunModal(), FALSE);
    QCoreApplication::removeTranslator(&qtTexts);
    QLocale::setDefault(before);
}

// With "全部" checked the entries go to the folder shown, whatever the name
// field holds: an entry named as a folder there neither turns the button
// into 打开 nor leads into that folder.
TEST_F(TransferDlgTest, SaveAllSavesIntoTheFolderShownEvenWhenAnEntryIsNamedAsAFolderThere)
{
    nestedloops::Script loops;
    fs::create_directory(dir / "照片");
    FileList files = Offered({{"照片", 0}, {"b.txt", 7}}, 0);
    CopyBounded(cfg->lastSave, Local(dir).c_str(), MAX_PATH_U);
    std::vector<ReportCall> boxes;
    SetReportHandler([&](const ReportCall &c) {
        boxes.push_back(c);
        return IDOK;
    });
    TWin owner;
    SaveFileDlg dlg(&owner, &files, cfg.get());
    QString before, after;
    bool enabled = false;
    loops.ThenFile([&](QFileDialog *fd) {
        QAbstractButton *accept = fd->findChild<QDialogButtonBox *>("buttonBox")->buttons().first();
        before = accept->text();
        Click(dlg, IDC_SAVE_ALL);
        after = accept->text();
        enabled = accept->isEnabled();
        // The real button is clicked instead of calling accept(), so a disabled button would do
        // nothing; the dialog would then be rejected and RunModal return FALSE.
        accept->click();
        if (fd->isVisible()) fd->reject();
    });
    ASSERT_EQ(dlg.RunModal(), TRUE);
    // A plain save dialog, never shown, supplies the button's usual text in whatever language Qt
    // is using. Without the native dialog option set this way, its widgets might not be there to
    // search.
    QFileDialog plain;
    plain.setOption(QFileDialog::DontUseNativeDialog);
    plain.setAcceptMode(QFileDialog::AcceptSave);
    const QString save = plain.findChild<QDialogButtonBox *>("buttonBox")->buttons().first()->text();
    EXPECT_NE(before, save) << "a folder's name alone: the button opens it";
    EXPECT_EQ(after, save);
    EXPECT_TRUE(enabled);
    EXPECT_EQ(ToUtf8(cfg->lastSave), dir.string()) << "saved where the dialog was, not inside 照片";
    for (int i = 0; i < files.Count(); i++) EXPECT_TRUE(files.At(i)->chosen) << i;
    // 照片 exists in dir and b.txt does not, so there is one question for the two entries.
    ASSERT_EQ(boxes.size(), 1u) << "the folder there is asked about, as any existing target";
    EXPECT_EQ(boxes[0].text, "文件已经存在!\r\n是否覆盖?");
}
