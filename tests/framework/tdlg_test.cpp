// SPDX-License-Identifier: GPL-3.0-or-later
// Dialogs from templates: controls at their converted positions, commands by
// id, the default close commands, modal runs, keyboard navigation, the
// standard controls' messages, subclassed controls and dropped files.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QUrl>
#include <cstring>

#include "fwfixture.h"
#include "framework/tdlg.h"
#include "platform/codepage.h"
#include "support/nestedloops.h"

namespace {

// Builds dialogs from in-memory templates, drives them with window messages and with Qt events
// sent straight to the widgets, and checks the result from both sides. SampleDlg, made from
// kSample, logs the commands that reach it, so a test acts and then asks Got() whether an id and
// code arrived; Key() and Text() supply input and read back text. A window handle here is a
// QWidget pointer, which lets tests cast a control to its Qt class and compare it with what a
// message reported. Controls can be fetched only after the dialog is created, while the object
// outlives its window, so the log stays readable after a close. Tests that need other overrides or
// another template derive a local dialog of their own.
enum {
    ID_NAME = 1001,
    ID_MEMO = 1002,
    ID_SEAL = 1004,
    ID_LIST = 1010,
    ID_COMBO = 1011,
    ID_R1 = 1020,
    ID_R2 = 1021,
    ID_R3 = 1022,
    ID_LABEL = 1030,
    ID_END42 = 1040
};

// Order and flags matter here. The label stands directly before the name edit, which makes that
// edit its buddy, and WS_GROUP on the first and third radio splits the three into two groups.
// Moving or inserting entries can break the tests on mnemonics and radio buttons.
const DlgItem kItems[] = {
    {ID_LABEL, CTL_STATIC, "用户名(&N):", {5, 6, 40, 10}},
    {ID_NAME, CTL_EDIT, "", {48, 5, 100, 12}, WS_TABSTOP},
    {ID_MEMO, CTL_EDIT, "", {5, 22, 143, 40}, ES_MULTILINE | ES_WANTRETURN | WS_VSCROLL},
    {ID_SEAL, CTL_CHECKBOX, "封装(&E)", {5, 66, 43, 13}},
    {ID_R1, CTL_RADIO, "一", {5, 82, 30, 10}, WS_GROUP},
    {ID_R2, CTL_RADIO, "二", {40, 82, 30, 10}},
    {ID_R3, CTL_RADIO, "三", {75, 82, 30, 10}, WS_GROUP},
    {ID_LIST, CTL_LISTBOX, "", {5, 95, 70, 40}, LBS_SORT | LBS_EXTENDEDSEL},
    {ID_COMBO, CTL_COMBOBOX, "", {80, 95, 68, 60}, CBS_DROPDOWNLIST},
    {ID_END42, CTL_BUTTON, "结束", {5, 140, 40, 14}},
    {IDOK, CTL_DEFBUTTON, "确定", {60, 140, 40, 14}},
    {IDCANCEL, CTL_BUTTON, "取消", {108, 140, 40, 14}},
};
const DlgTemplate kSample = {
    7001, "示例对话框", 9, "宋体", {0, 0, 155, 160}, WS_CAPTION | WS_SYSMENU, kItems, int(std::size(kItems))};
// Registers the template during static initialization, before any test body runs. It must stay
// below kSample, since objects in one source file are initialized in the order they are declared.
DlgTemplateRegistration regSample(&kSample);

// Records its commands; 1040 ends the dialog with 42.
class SampleDlg : public TDlg {
public:
    // The number has to match the id in kSample; it is the only link between this class and its
    // template.
    explicit SampleDlg(TWin *parent = nullptr) : TDlg(UINT(7001), parent) {}
    struct Cmd {
        WORD id, code;
    };
    std::vector<Cmd> commands;
    bool initSawControls = false;
    std::function<void()> onInit;

    // Runs while the dialog is being created. It notes whether the first edit and the OK button
    // can already be found, then calls the test's hook, which gives a test a way in before a modal
    // run starts its loop.
    BOOL EvCreate(LPARAM) override
    {
        initSawControls = GetDlgItem(ID_NAME) && GetDlgItem(IDOK);
        if (onInit) onInit();
        return TRUE;
    }
    // Logs the command before acting on it, so the entry exists even when the command closes the
    // window. ID_END42 is handled here; other ids go on to the base class, whose default handling
    // of OK, Cancel, Yes and No is what several tests check.
    BOOL EvCommand(WORD code, WORD id, LPARAM ctl) override
    {
        // Cmd holds the id first, while the parameters arrive with the code first.
        commands.push_back({id, code});
        if (id == ID_END42) {
            EndDialog(42);
            return TRUE;
        }
        return TDlg::EvCommand(code, id, ctl);
    }
    // Searches the whole log, so order and repeats do not count. A test that wants to know whether
    // one particular step sent a command must clear commands before that step.
    bool Got(WORD id, WORD code) const
    {
        for (const Cmd &c : commands) {
            if (c.id == id && c.code == code) return true;
        }
        return false;
    }
};

// sendEvent delivers synchronously, so whatever the key sets off directly has been logged by the
// time this returns. The event goes to the given widget whether or not it has the keyboard focus.
void Key(QWidget *target, int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QKeyEvent press(QEvent::KeyPress, key, mods);
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods);
    QCoreApplication::sendEvent(target, &release);
}

// Returns code-page bytes, not UTF-8, so callers convert one side before comparing Chinese text.
// The buffer holds at most 255 bytes plus the terminator; longer texts would come back cut.
std::string Text(TWin &w, int id)
{
    char buf[256];
    w.GetDlgItemText(id, buf, sizeof(buf));
    return buf;
}

}  // namespace

TEST(TemplateDialog, ControlsSitAtTheirConvertedPositions)
{
    SampleDlg dlg;
    ASSERT_TRUE(dlg.CreateModeless());
    EXPECT_TRUE(dlg.initSawControls) << "WM_INITDIALOG comes after the controls exist";
    HWND h = dlg.Handle();
    // Expected positions are computed from the font the dialog really uses, not from fixed pixel
    // values, so the test holds on machines with different fonts and resolutions.
    DialogUnits du = DialogUnitsFor(h->font());
    ASSERT_GT(du.baseX, 2);
    ASSERT_GT(du.baseY, 6);
    for (const DlgItem &item : kItems) {
        SCOPED_TRACE(item.id);
        HWND c = dlg.GetDlgItem(item.id);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(GetDlgCtrlID(c), item.id);
        EXPECT_EQ(c->x(), du.X(item.rect.x));
        EXPECT_EQ(c->y(), du.Y(item.rect.y));
        EXPECT_EQ(c->width(), du.X(item.rect.cx));
        // In a Win32 template the height of a drop-down combo box covers its opened list, so the
        // closed control is not expected to be that tall.
        if (item.kind != CTL_COMBOBOX) {
            EXPECT_EQ(c->height(), du.Y(item.rect.cy));
        }
    }
    EXPECT_EQ(h->width(), du.X(155));
    EXPECT_EQ(h->height(), du.Y(160));
    // Horizontal and vertical units convert separately: left is checked against the X conversion
    // of 10 and bottom against the Y conversion of 30.
    RECT r{10, 20, 50, 30};
    ASSERT_TRUE(MapDialogRect(h, &r));
    EXPECT_EQ(r.left, du.X(10));
    EXPECT_EQ(r.bottom, du.Y(30));

    // The template texts arrive as code-page text; the caption is the template's.
    EXPECT_EQ(ToUtf8(Text(dlg, ID_SEAL)), "封装(&E)");
    char caption[64];
    GetWindowText(dlg.Handle(), caption, sizeof(caption));
    EXPECT_EQ(ToUtf8(caption), "示例对话框");
    // The label shows its mnemonic for the edit after it.
    auto *label = qobject_cast<QLabel *>(dlg.GetDlgItem(ID_LABEL));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->buddy(), dlg.GetDlgItem(ID_NAME));
    dlg.Destroy();
}

// The template face stands for the desktop's font: its family first, at the
// desktop's size when that is larger than the template's, and the dialog
// grows with it (its layout is in dialog units).
TEST(TemplateDialog, FollowsTheDesktopFontFamilyAndALargerSize)
{
    // The application font is shared by the whole test process, so it is saved here and put back
    // once the three dialogs have been measured.
    const QFont saved = QGuiApplication::font();
    auto build = [](const QFont &desktop, int *width, QFont *font) {
        QGuiApplication::setFont(desktop);
        SampleDlg dlg;
        // A failed ASSERT leaves only this lambda. The test itself goes on with the outputs at
        // their initial values, and the saved font is still restored.
        ASSERT_TRUE(dlg.CreateModeless());
        *width = dlg.Handle()->width();
        *font = dlg.GetDlgItem(ID_NAME)->font();
        dlg.Destroy();
    };
    int small = 0, large = 0, tiny = 0;
    QFont atSmall, atLarge, atTiny;
    build(QFont(QStringLiteral("DejaVu Serif"), 9), &small, &atSmall);
    build(QFont(QStringLiteral("DejaVu Serif"), 12), &large, &atLarge);
    build(QFont(QStringLiteral("DejaVu Serif"), 7), &tiny, &atTiny);
    // Has to come before the skip below, because GTEST_SKIP returns from the test and would leave
    // the changed font in place for the tests that follow.
    QGuiApplication::setFont(saved);
    if (!QFontDatabase::hasFamily(QStringLiteral("DejaVu Serif")))
        GTEST_SKIP() << "DejaVu Serif is not installed";
    EXPECT_EQ(atSmall.families().value(0), "DejaVu Serif");
    EXPECT_GT(atLarge.pixelSize(), atSmall.pixelSize());
    // Going from 9 to 12 points is a growth of about a third. Asking for only a tenth leaves room
    // for rounding: a width of 300 must become more than 330.
    EXPECT_GT(large, small * 11 / 10) << "the dialog grows with its font";
    EXPECT_EQ(atTiny.pixelSize(), atSmall.pixelSize()) << "never below the template's 9 pt";
    EXPECT_EQ(tiny, small);
}

TEST(TemplateDialog, ControlsReportCommandsById)
{
    SampleDlg dlg;
    ASSERT_TRUE(dlg.CreateModeless());
    // click() acts like a user's click, toggling the box and announcing it, so the command and the
    // new check state can both be tested at once.
    static_cast<QAbstractButton *>(dlg.GetDlgItem(ID_SEAL))->click();
    EXPECT_TRUE(dlg.Got(ID_SEAL, BN_CLICKED));
    EXPECT_EQ(dlg.IsDlgButtonChecked(ID_SEAL), UINT(BST_CHECKED));

    static_cast<QLineEdit *>(dlg.GetDlgItem(ID_NAME))->insert("x");
    EXPECT_TRUE(dlg.Got(ID_NAME, EN_CHANGE));

    dlg.SendDlgItemMessage(ID_COMBO, CB_ADDSTRING, 0, LPARAM(intptr_t("a")));
    dlg.SendDlgItemMessage(ID_COMBO, CB_ADDSTRING, 0, LPARAM(intptr_t("b")));
    auto *combo = static_cast<QComboBox *>(dlg.GetDlgItem(ID_COMBO));
    dlg.commands.clear();
    dlg.SendDlgItemMessage(ID_COMBO, CB_SETCURSEL, 1, 0);
    EXPECT_FALSE(dlg.Got(ID_COMBO, CBN_SELCHANGE)) << "the program's own change is not announced";
    emit combo->activated(0);  // what a user's pick emits
    EXPECT_TRUE(dlg.Got(ID_COMBO, CBN_SELCHANGE));

    dlg.SendDlgItemMessage(ID_LIST, LB_ADDSTRING, 0, LPARAM(intptr_t("b")));
    dlg.commands.clear();
    // LB_SETSEL takes the on/off flag first and the index second. Selecting item 0 also prepares
    // the next step: clearing a selection that is already empty would change nothing and so
    // announce nothing.
    dlg.SendDlgItemMessage(ID_LIST, LB_SETSEL, TRUE, 0);
    EXPECT_FALSE(dlg.Got(ID_LIST, LBN_SELCHANGE));
    auto *list = static_cast<QListWidget *>(dlg.GetDlgItem(ID_LIST));
    list->clearSelection();  // as a user's click would
    EXPECT_TRUE(dlg.Got(ID_LIST, LBN_SELCHANGE));
    dlg.Destroy();
}

TEST(TemplateDialog, DefaultCommandsCloseWithTheirResults)
{
    struct Case {
        WORD id;
        int result;
    };
    // Each id is tried twice. The modeless dialog gets the command by a direct send and only has
    // to lose its window; the modal one must also return the result, 1 for OK and Yes and 0 for
    // Cancel and No.
    for (Case c : {Case{IDOK, TRUE}, Case{IDYES, TRUE}, Case{IDCANCEL, FALSE}, Case{IDNO, FALSE}}) {
        SCOPED_TRACE(c.id);
        SampleDlg modeless;
        ASSERT_TRUE(modeless.CreateModeless());
        modeless.SendMessage(WM_COMMAND, MAKEWPARAM(c.id, BN_CLICKED), 0);
        EXPECT_EQ(modeless.Handle(), nullptr) << "a modeless dialog is destroyed";

        SampleDlg modal;
        // The command is posted, not sent, because this hook runs while the dialog is still being
        // created. It waits in the queue until the modal loop picks it up.
        modal.onInit = [&] { modal.PostMessage(WM_COMMAND, MAKEWPARAM(c.id, BN_CLICKED)); };
        EXPECT_EQ(modal.RunModal(), c.result);
        EXPECT_EQ(modal.Handle(), nullptr);
        EXPECT_FALSE(modal.IsModal());
    }
    SampleDlg other;
    ASSERT_TRUE(other.CreateModeless());
    other.SendMessage(WM_COMMAND, MAKEWPARAM(ID_SEAL, BN_CLICKED), 0);
    EXPECT_NE(other.Handle(), nullptr) << "other ids leave the dialog open";
    // The return value tells whether there was a dialog to end and is not the result passed in:
    // ending with 0 still returns TRUE, while the second call finds no window and returns 0.
    EXPECT_EQ(other.EndDialog(0), TRUE);
    EXPECT_EQ(other.EndDialog(5), 0) << "ending a dialog whose window is gone does nothing";
}

TEST(TemplateDialog, ModalRunEndsOnAPostedCommandFromOutside)
{
    SampleDlg owner;
    ASSERT_TRUE(owner.CreateModeless());
    SampleDlg dlg(&owner);
    bool wasModalInside = false;
    nestedloops::Script loops;
    // The script must be set up before RunModal, which does not return until the dialog ends. The
    // step runs inside the modal loop, notes the state there, and posts the command that SampleDlg
    // turns into the result 42.
    loops.Then([&](QWidget *) {
        wasModalInside = dlg.IsModal() && IsWindowVisible(dlg.Handle());
        PostMessage(dlg.Handle(), WM_COMMAND, MAKEWPARAM(ID_END42, BN_CLICKED), 0);
    });
    EXPECT_EQ(dlg.RunModal(), 42);
    EXPECT_TRUE(wasModalInside);
    EXPECT_EQ(dlg.Handle(), nullptr);
    owner.Destroy();
}

TEST(TemplateDialog, CloseBoxMeansCancel)
{
    SampleDlg dlg;
    ASSERT_TRUE(dlg.CreateModeless());
    dlg.Show(SW_SHOW);
    dlg.Handle()->close();
    // The close may take effect only once queued events run, so the test pumps until the window is
    // gone. The log can still be read afterwards because it belongs to the object.
    PumpUntil([&] { return dlg.Handle() == nullptr; });
    EXPECT_TRUE(dlg.Got(IDCANCEL, BN_CLICKED));
    EXPECT_EQ(dlg.Handle(), nullptr);

    // With Cancel disabled, the close box does nothing.
    SampleDlg locked;
    ASSERT_TRUE(locked.CreateModeless());
    locked.EnableDlgItem(IDCANCEL, FALSE);
    locked.Handle()->close();
    // Gives a queued cancel the chance to arrive. Without this the check below could pass merely
    // because nothing had been processed yet.
    PumpPending();
    EXPECT_NE(locked.Handle(), nullptr);
    locked.Destroy();
}

TEST(TemplateDialog, KeysNavigateTheDialog)
{
    static const TAccel kAccel[] = {{FVIRTKEY | FCONTROL, 'D', 10021}};
    static const TAccelTable kTable = {9124, kAccel, 1};
    RegisterAccelTable(&kTable);
    struct Accel : SampleDlg {
        Accel() { accel = LoadAccelerators(nullptr, 9124); }
    } dlg;
    ASSERT_TRUE(dlg.CreateModeless());
    HWND edit = dlg.GetDlgItem(ID_NAME), memo = dlg.GetDlgItem(ID_MEMO);

    Key(edit, Qt::Key_D, Qt::ControlModifier);
    EXPECT_TRUE(dlg.Got(10021, 1)) << "accelerator ids arrive as commands from code 1";

    // This and the accelerator check must come before Enter is sent to the name edit, since that
    // presses OK and destroys the dialog. The memo keeps the key because its template entry has
    // ES_WANTRETURN.
    Key(memo, Qt::Key_Return);
    EXPECT_FALSE(dlg.Got(IDOK, BN_CLICKED)) << "a want-return edit keeps its Enter";

    Key(edit, Qt::Key_Return);
    EXPECT_TRUE(dlg.Got(IDOK, BN_CLICKED)) << "Enter elsewhere presses the default button";
    EXPECT_EQ(dlg.Handle(), nullptr);

    SampleDlg button;
    ASSERT_TRUE(button.CreateModeless());
    // The button ends the dialog through SampleDlg's own handler, so the absence of IDOK in the
    // log shows that the focused button took the key in place of the default one.
    Key(button.GetDlgItem(ID_END42), Qt::Key_Return);
    EXPECT_TRUE(button.Got(ID_END42, BN_CLICKED)) << "Enter on a focused button presses it";
    EXPECT_FALSE(button.Got(IDOK, BN_CLICKED));

    SampleDlg esc;
    ASSERT_TRUE(esc.CreateModeless());
    Key(esc.GetDlgItem(ID_NAME), Qt::Key_Escape);
    EXPECT_TRUE(esc.Got(IDCANCEL, BN_CLICKED));
    EXPECT_EQ(esc.Handle(), nullptr);
}

TEST(StandardControls, TextsAreCodePageBytesWithCrLfInMultiLineEdits)
{
    SampleDlg dlg;
    ASSERT_TRUE(dlg.CreateModeless());
    std::string name = ToLocal("张三 abc");
    ASSERT_TRUE(dlg.SetDlgItemText(ID_NAME, name.c_str()));
    EXPECT_EQ(Text(dlg, ID_NAME), name);
    EXPECT_EQ(static_cast<QLineEdit *>(dlg.GetDlgItem(ID_NAME))->text(), QString::fromUtf8("张三 abc"));

    std::string memo = ToLocal("第一行\r\n第二行");
    dlg.SetDlgItemText(ID_MEMO, memo.c_str());
    EXPECT_EQ(static_cast<QPlainTextEdit *>(dlg.GetDlgItem(ID_MEMO))->toPlainText(),
              QString::fromUtf8("第一行\n第二行"));
    EXPECT_EQ(Text(dlg, ID_MEMO), memo);
    // The length is in code-page bytes with each line break as two: 6 bytes per line of three
    // characters plus 2 for CR LF gives 14, although the Qt widget holds a single newline there.
    EXPECT_EQ(GetWindowTextLength(dlg.GetDlgItem(ID_MEMO)), int(memo.size()));

    // Selections count code-page bytes; CR LF is two.
    dlg.SendDlgItemMessage(ID_MEMO, EM_SETSEL, 8, 14);  // "第二行"
    DWORD s = 0, e = 0;
    dlg.SendDlgItemMessage(ID_MEMO, EM_GETSEL, WPARAM(uintptr_t(&s)), LPARAM(intptr_t(&e)));
    EXPECT_EQ(s, 8u);
    EXPECT_EQ(e, 14u);
    // The temporary string lives until the end of the full statement, so the pointer stays valid
    // for the length of this synchronous call.
    dlg.SendDlgItemMessage(ID_MEMO, EM_REPLACESEL, 0, LPARAM(intptr_t(ToLocal("末行").c_str())));
    EXPECT_EQ(ToUtf8(Text(dlg, ID_MEMO)), "第一行\r\n末行");
    // 0 to -1 selects everything. Called without pointers, EM_GETSEL packs start and end into one
    // value, here 0 and 12: 6 bytes, CR LF, and 4 bytes for the replaced line.
    dlg.SendDlgItemMessage(ID_MEMO, EM_SETSEL, 0, -1);
    EXPECT_EQ(LOWORD(uint64_t(dlg.SendDlgItemMessage(ID_MEMO, EM_GETSEL))), 0);
    EXPECT_EQ(HIWORD(uint64_t(dlg.SendDlgItemMessage(ID_MEMO, EM_GETSEL))), 12);

    // A byte limit holds against typing in both kinds of edit.
    dlg.SendDlgItemMessage(ID_NAME, EM_LIMITTEXT, 5, 0);
    dlg.SetDlgItemText(ID_NAME, "");
    auto *line = static_cast<QLineEdit *>(dlg.GetDlgItem(ID_NAME));
    line->insert(QString::fromUtf8("张三李"));
    // Two of the characters take 4 bytes and a third would make 6, past the limit of 5. The check
    // is an upper bound, so it does not fix how much of the insertion is kept.
    EXPECT_LE(Text(dlg, ID_NAME).size(), 5u);
    dlg.SendDlgItemMessage(ID_MEMO, EM_LIMITTEXT, 6, 0);
    dlg.SetDlgItemText(ID_MEMO, "");
    static_cast<QPlainTextEdit *>(dlg.GetDlgItem(ID_MEMO))->insertPlainText(QString::fromUtf8("一二三四"));
    // Six bytes hold exactly three two-byte characters, so the fourth is dropped and the first
    // three stay.
    EXPECT_EQ(ToUtf8(Text(dlg, ID_MEMO)), "一二三");

    // Reading into a short buffer cuts and terminates.
    char small[4];
    dlg.SetDlgItemText(ID_NAME, "abcdef");
    // The returned count leaves out the terminator: a 4-byte buffer takes three characters and the
    // closing zero.
    EXPECT_EQ(dlg.GetDlgItemText(ID_NAME, small, sizeof(small)), 3u);
    EXPECT_STREQ(small, "abc");

    // The cast carries -12 as its unsigned bit pattern, and the cast back to int on reading
    // recovers the sign.
    EXPECT_TRUE(dlg.SetDlgItemInt(ID_NAME, UINT(-12)));
    BOOL ok = FALSE;
    EXPECT_EQ(int(dlg.GetDlgItemInt(ID_NAME, &ok)), -12);
    EXPECT_TRUE(ok);
    dlg.SetDlgItemText(ID_NAME, "x1");
    // ok is still TRUE from the read before, so this also shows that a failed conversion actively
    // sets it to FALSE.
    dlg.GetDlgItemInt(ID_NAME, &ok);
    EXPECT_FALSE(ok);
    dlg.Destroy();
}

TEST(StandardControls, ListAndComboItemsAndRadioGroups)
{
    SampleDlg dlg;
    ASSERT_TRUE(dlg.CreateModeless());
    for (const char *s : {"delta", "Alpha", "charlie", "bravo"})
        dlg.SendDlgItemMessage(ID_LIST, LB_ADDSTRING, 0, LPARAM(intptr_t(s)));
    char buf[32];
    std::vector<std::string> order;
    for (int i = 0; i < dlg.SendDlgItemMessage(ID_LIST, LB_GETCOUNT); i++) {
        dlg.SendDlgItemMessage(ID_LIST, LB_GETTEXT, i, LPARAM(intptr_t(buf)));
        order.push_back(buf);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"Alpha", "bravo", "charlie", "delta"}))
        << "sorted without case";
    dlg.SendDlgItemMessage(ID_LIST, LB_SETITEMDATA, 2, 0x7777);
    EXPECT_EQ(dlg.SendDlgItemMessage(ID_LIST, LB_GETITEMDATA, 2), 0x7777);
    // A start index of -1 searches from the top. The text is matched as a prefix without regard to
    // case, so "CH" finds "charlie" at sorted position 2.
    EXPECT_EQ(dlg.SendDlgItemMessage(ID_LIST, LB_FINDSTRING, WPARAM(-1), LPARAM(intptr_t("CH"))), 2);
    dlg.SendDlgItemMessage(ID_LIST, LB_SETSEL, TRUE, 1);
    dlg.SendDlgItemMessage(ID_LIST, LB_SETSEL, TRUE, 3);
    int sel[4] = {};
    // The 4 is the room in the array, and the return value is the number of indexes written. Two
    // selected items are possible because the template gives the list LBS_EXTENDEDSEL.
    EXPECT_EQ(dlg.SendDlgItemMessage(ID_LIST, LB_GETSELITEMS, 4, LPARAM(intptr_t(sel))), 2);
    EXPECT_EQ(sel[0], 1);
    EXPECT_EQ(sel[1], 3);
    EXPECT_EQ(dlg.SendDlgItemMessage(ID_LIST, LB_DELETESTRING, 9), LB_ERR);

    dlg.SendDlgItemMessage(ID_COMBO, CB_ADDSTRING, 0, LPARAM(intptr_t(ToLocal("甲").c_str())));
    dlg.SendDlgItemMessage(ID_COMBO, CB_ADDSTRING, 0, LPARAM(intptr_t(ToLocal("乙").c_str())));
    EXPECT_EQ(dlg.SendDlgItemMessage(ID_COMBO, CB_SETCURSEL, 1), 1);
    EXPECT_EQ(ToUtf8(Text(dlg, ID_COMBO)), "乙");
    EXPECT_EQ(dlg.SendDlgItemMessage(ID_COMBO, CB_GETLBTEXTLEN, 0), 2);
    // Only indexes 0 and 1 exist. An index out of range returns CB_ERR and also drops the current
    // selection, which the next line confirms.
    EXPECT_EQ(dlg.SendDlgItemMessage(ID_COMBO, CB_SETCURSEL, 5), CB_ERR);
    EXPECT_EQ(dlg.SendDlgItemMessage(ID_COMBO, CB_GETCURSEL), -1);

    // Radios 1020 and 1021 form a group; 1022 starts its own.
    dlg.CheckDlgButton(ID_R1, BST_CHECKED);
    dlg.CheckDlgButton(ID_R3, BST_CHECKED);
    static_cast<QAbstractButton *>(dlg.GetDlgItem(ID_R2))->click();
    EXPECT_EQ(dlg.IsDlgButtonChecked(ID_R1), UINT(BST_UNCHECKED));
    EXPECT_EQ(dlg.IsDlgButtonChecked(ID_R2), UINT(BST_CHECKED));
    EXPECT_EQ(dlg.IsDlgButtonChecked(ID_R3), UINT(BST_CHECKED));
    // Qt normally keeps one button of an exclusive group checked and ignores an attempt to uncheck
    // it, so clearing by message needs to get past that rule.
    dlg.CheckDlgButton(ID_R2, BST_UNCHECKED);
    EXPECT_EQ(dlg.IsDlgButtonChecked(ID_R2), UINT(BST_UNCHECKED)) << "the program may clear a whole group";
    dlg.Destroy();
}

TEST(AttachedControl, TakesMessagesFirstAndKeepsDrivingItsDialog)
{
    class EditSubProbe : public TAttachCtl {
    public:
        using TAttachCtl::TAttachCtl;
        int rightDowns = 0, focusIns = 0;
        BOOL EvMouseButton(UINT m, UINT, POINT) override
        {
            // Returning FALSE passes the message on to the control's own handling; only the right
            // button press is counted and kept from it.
            if (m != WM_RBUTTONDOWN) return FALSE;
            rightDowns++;
            return TRUE;  // swallowed
        }
        BOOL EvFocus(UINT m, HWND) override
        {
            // Adds 1 for gaining the focus and 0 for any other focus message, so losing it does
            // not disturb the count.
            focusIns += m == WM_SETFOCUS;
            return FALSE;
        }
    };
    SampleDlg dlg;
    ASSERT_TRUE(dlg.CreateModeless());
    EditSubProbe sub(&dlg);
    HWND edit = dlg.GetDlgItem(ID_NAME);
    ASSERT_TRUE(sub.Attach(edit));

    // Control messages pass through the object to the control's own procedure.
    dlg.SetDlgItemText(ID_NAME, "via sub");
    EXPECT_EQ(Text(dlg, ID_NAME), "via sub");

    QMouseEvent press(QEvent::MouseButtonPress, QPointF(3, 3), QPointF(3, 3), Qt::RightButton,
                      Qt::RightButton, Qt::NoModifier);
    QCoreApplication::sendEvent(edit, &press);
    EXPECT_EQ(sub.rightDowns, 1);
    EXPECT_TRUE(press.isAccepted());

    // Sending the event directly avoids depending on a window system that really grants the focus,
    // which a test run may not have.
    QFocusEvent in(QEvent::FocusIn);
    QCoreApplication::sendEvent(edit, &in);
    EXPECT_EQ(sub.focusIns, 1);

    Key(edit, Qt::Key_Escape);
    EXPECT_TRUE(dlg.Got(IDCANCEL, BN_CLICKED)) << "keys in the subclassed control still reach the dialog";
    EXPECT_EQ(sub.Handle(), nullptr) << "destroying the dialog unbinds its subclassed control";
}

TEST(DroppedFiles, ArriveAsADropObjectWithCodePagePaths)
{
    struct Drop : SampleDlg {
        std::vector<std::string> paths;
        POINT at{};
        BOOL EvDropFiles(HDROP drop) override
        {
            // The index 0xFFFFFFFF asks for the number of files instead of a path; the loop then
            // fetches them one by one.
            UINT n = DragQueryFile(drop, 0xFFFFFFFFu, nullptr, 0);
            for (UINT i = 0; i < n; i++) {
                char buf[260];
                DragQueryFile(drop, i, buf, sizeof(buf));
                paths.push_back(buf);
            }
            DragQueryPoint(drop, &at);
            // Releases the drop object, so the paths and the point have to be read out before it.
            DragFinish(drop);
            return TRUE;
        }
    } dlg;
    ASSERT_TRUE(dlg.CreateModeless());
    DragAcceptFiles(dlg.Handle(), TRUE);
    QMimeData mime;
    QString dir = QDir::tempPath();
    mime.setUrls(
        {QUrl::fromLocalFile(dir + QString::fromUtf8("/报告.txt")), QUrl::fromLocalFile(dir + "/b.bin")});
    // Qt delivers a drop to the widget that accepted the drag's entry.
    QDragEnterEvent enter(QPoint(12, 14), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(dlg.Handle(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(12, 14), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(dlg.Handle(), &drop);
    ASSERT_EQ(dlg.paths.size(), 2u);
    EXPECT_EQ(dlg.paths[0], ToLocal((dir + QString::fromUtf8("/报告.txt")).toStdString()));
    EXPECT_EQ(dlg.at.x, 12);
    EXPECT_EQ(dlg.at.y, 14);

    // A remote link is not a file drop.
    QMimeData web;
    web.setUrls({QUrl("http://example.invalid/x")});
    QDragEnterEvent webEnter(QPoint(1, 1), Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(dlg.Handle(), &webEnter);
    EXPECT_FALSE(webEnter.isAccepted());
    // The drop is sent although the drag was refused, so the handler itself is tested too: the
    // path count must stay at the 2 from before.
    QDropEvent webDrop(QPointF(1, 1), Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(dlg.Handle(), &webDrop);
    EXPECT_EQ(dlg.paths.size(), 2u);
    dlg.Destroy();
}

TEST(DialogLifetime, DeletingTheObjectClosesItsWindowAndOwnedDialogs)
{
    auto owner = std::make_unique<SampleDlg>();
    ASSERT_TRUE(owner->CreateModeless());
    SampleDlg child(owner.get());
    ASSERT_TRUE(child.CreateModeless());
    // Kept in a local because the owner object can no longer be asked for its handle after the
    // reset.
    HWND ownerWnd = owner->Handle();
    owner.reset();
    EXPECT_FALSE(IsWindow(ownerWnd));
    EXPECT_EQ(child.Handle(), nullptr) << "an owned dialog goes with its owner";
    PumpPending();
}

TEST(TemplateDialog, ChineseTextRendersWithACjkFont)
{
    SampleDlg dlg;
    ASSERT_TRUE(dlg.CreateModeless());
    dlg.SetDlgItemText(ID_MEMO, ToLocal("你好，世界！\r\n消息内容").c_str());
    dlg.SendDlgItemMessage(ID_LIST, LB_ADDSTRING, 0, LPARAM(intptr_t(ToLocal("在线用户").c_str())));
    dlg.Show(SW_SHOW);
    // The template asks for a face that is not installed; the font in use has the glyphs.
    QFontMetrics fm(dlg.GetDlgItem(ID_SEAL)->font());
    for (char32_t c : U"封装你好消息用户确定取消") EXPECT_TRUE(fm.inFontUcs4(c)) << uint32_t(c);
    LOGFONT lf;
    ASSERT_TRUE(GetFontLogFont(reinterpret_cast<HFONT>(dlg.SendMessage(WM_GETFONT)), &lf));
    EXPECT_EQ(ToUtf8(lf.lfFaceName), "宋体") << "the dialog font keeps the face it was asked for";
    QImage shot = dlg.Handle()->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    if (const char *dir = getenv("BREMO_SHOT_DIR"))
        shot.save(QString::fromUtf8(dir) + "/template_dialog.png");
    dlg.Destroy();
}

TEST(QtEvents, BecomeTheirMessages)
{
    static const DlgItem items[] = {{1051, CTL_STATIC, "在线用户\r\n1000", {10, 10, 60, 20}, SS_CENTER}};
    static const DlgTemplate sizable = {
        7002, "s", 9, "宋体", {0, 0, 120, 80}, WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, items, 1};
    // Registered here and not at namespace scope, so it has to run before the dialog is built from
    // template 7002.
    RegisterDlgTemplate(&sizable);
    struct Events : TDlg {
        Events() : TDlg(UINT(7002)) {}
        HWND menuFrom = nullptr;
        POINT menuAt{};
        WORD cx = 0, cy = 0;
        BOOL EvContextMenu(HWND child, POINT p) override
        {
            menuFrom = child;
            menuAt = p;
            return TRUE;
        }
        BOOL EvSize(UINT, WORD w, WORD h) override
        {
            cx = w, cy = h;
            return TRUE;
        }
        BOOL EvGetMinMaxInfo(MINMAXINFO *mmi) override
        {
            mmi->ptMinTrackSize = POINT{150, 90};
            return TRUE;
        }
    } dlg;
    ASSERT_TRUE(dlg.CreateModeless());
    dlg.Show(SW_SHOW);
    // The 150 asked for is the width of the whole window, while Qt's minimum applies to the part
    // inside the frame. With a frame adding 8 pixels, for example, the widget's minimum must be at
    // least 142.
    EXPECT_GE(dlg.Handle()->minimumWidth(),
              150 - (dlg.Handle()->frameGeometry().width() - dlg.Handle()->width()));
    EXPECT_GT(dlg.Handle()->minimumHeight(), 0) << "the minimum track size of WM_GETMINMAXINFO holds";

    dlg.Handle()->resize(300, 200);
    PumpPending();
    EXPECT_EQ(dlg.cx, 300);
    EXPECT_EQ(dlg.cy, 200);

    // A right click on a static is the dialog's context menu, naming the static.
    HWND label = dlg.GetDlgItem(1051);
    QPoint local(5, 5), global = label->mapToGlobal(local);
    QContextMenuEvent ev(QContextMenuEvent::Mouse, local, global);
    QCoreApplication::sendEvent(label, &ev);
    EXPECT_EQ(dlg.menuFrom, label);
    EXPECT_EQ(dlg.menuAt.x, global.x());
    EXPECT_EQ(dlg.menuAt.y, global.y());
    char text[32];
    dlg.GetDlgItemText(1051, text, sizeof(text));
    EXPECT_EQ(ToUtf8(text), "在线用户\r\n1000") << "a static gives back its text as set";
    dlg.Destroy();
}

// Limits that change while the window is on screen take effect only when
// the window asks for them again; a window below the new minimum grows.
TEST(QtEvents, MinMaxInfoIsAskedAgainOnRequest)
{
    static const DlgItem items[] = {{1051, CTL_STATIC, "x", {10, 10, 60, 20}, SS_CENTER}};
    static const DlgTemplate sizable = {
        7003, "s", 9, "宋体", {0, 0, 120, 80}, WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, items, 1};
    RegisterDlgTemplate(&sizable);
    struct Limits : TDlg {
        Limits() : TDlg(UINT(7003)) {}
        LONG minHeight = 60;
        // Reads minHeight afresh at each request, so a changed value has no effect until the
        // window asks again.
        BOOL EvGetMinMaxInfo(MINMAXINFO *mmi) override
        {
            mmi->ptMinTrackSize = POINT{100, minHeight};
            return TRUE;
        }
    } dlg;
    ASSERT_TRUE(dlg.CreateModeless());
    dlg.Show(SW_SHOW);
    QWidget *w = dlg.Handle();
    PumpPending();
    // The limits are window sizes; the widget's minimum is the client part.
    auto frameH = [&] { return w->frameGeometry().height() - w->height(); };
    const int shown = w->minimumHeight();
    // Qt raises the impossible height of 1 to the widget's minimum. That leaves the window exactly
    // at its limit, so the later raise to 95 has to make it grow.
    w->resize(w->width(), 1);
    PumpPending();
    ASSERT_EQ(w->height(), shown);

    dlg.minHeight = 95;
    EXPECT_EQ(w->minimumHeight(), shown) << "nothing asks by itself";
    EXPECT_TRUE(UpdateMinMaxInfo(w));
    PumpPending();
    // The limit counts the frame, the widget's height does not: with a 25-pixel frame, 95 becomes
    // 70. The frame is measured again at each use.
    EXPECT_EQ(w->minimumHeight(), 95 - frameH());
    EXPECT_EQ(w->height(), 95 - frameH());

    dlg.minHeight = 70;
    EXPECT_TRUE(UpdateMinMaxInfo(w));
    EXPECT_EQ(w->minimumHeight(), 70 - frameH()) << "a smaller minimum lets the window shrink again";
    dlg.Destroy();
    EXPECT_FALSE(UpdateMinMaxInfo(w));
}
