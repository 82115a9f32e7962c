// SPDX-License-Identifier: GPL-3.0-or-later
// The standard controls of dialog templates: the widget made for each kind,
// its control procedure (texts, check state, edit selection, list and combo
// items) and the notifications it sends to its dialog as WM_COMMAND.
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextBlock>
#include <QValidator>

#include "framework/controls.h"
#include "framework/fwinternal.h"
#include "framework/listview.h"
#include "framework/twin.h"
#include "platform/codepage.h"

namespace {

int g_inProc = 0;  // notifications are for the user's doing, not the program's

// Marks the time during which the program, not the user, is changing a control. It counts instead
// of setting a flag because a dialog may send another message while it handles a notification, and
// the end of the inner one must not lift the outer mark. Only NotifyUser looks at the count.
struct ProcGuard {
    ProcGuard() { ++g_inProc; }
    ~ProcGuard() { --g_inProc; }
};

// Sends WM_COMMAND to the direct parent, with the id in the low word and the code in the high
// word: id 1093 with code 1 gives 0x00010445. The dialog's handler has finished when this returns.
// A control without parent or NativeInfo stays silent.
void Notify(QWidget *ctl, UINT code)
{
    QWidget *dlg = ctl->parentWidget();
    NativeInfo *ni = NativeOf(ctl);
    if (!dlg || !ni) return;
    SendMessage(dlg, WM_COMMAND, MAKEWPARAM(unsigned(ni->id), code), LPARAM(intptr_t(ctl)));
}

// For signals that Qt raises for program changes as well as for the user's, such as a list
// selection. Signals that need no such filter go straight to Notify.
void NotifyUser(QWidget *ctl, UINT code)
{
    if (g_inProc == 0) Notify(ctl, code);
}

// Messages carry pointers as integers; the text behind them is in the code page, not in UTF-16.
const char *TextArg(LPARAM l) { return reinterpret_cast<const char *>(intptr_t(l)); }
char *BufArg(LPARAM l) { return reinterpret_cast<char *>(intptr_t(l)); }

QString FromCrLf(QString s) { return s.replace("\r\n", "\n"); }
// Expects bare newlines, as Qt keeps them; text that already had CR LF would end up with CR CR LF.
QString ToCrLf(QString s) { return s.replace("\n", "\r\n"); }

// "&&" is a literal ampersand, a single "&" marks the mnemonic.
QString WithoutMnemonic(const QString &s)
{
    QString out;
    for (int i = 0; i < s.size(); i++) {
        if (s[i] == '&') {
            // Steps over the second ampersand so that it is not taken for a mark of its own: "A&&B
            // &C" becomes "A&B C".
            if (i + 1 < s.size() && s[i + 1] == '&') {
                out += '&';
                i++;
            }
            // A single mark is dropped, also at the very end of the text.
            continue;
        }
        out += s[i];
    }
    return out;
}

// Bytes of one character in the code page (a newline counts as CR LF).
int LocalBytes(const QString &t, int i, bool crlf, int *step)
{
    *step = 1;
    QChar c = t[i];
    // Qt holds a line break as one character while the program sees two bytes, so offsets differ
    // by one for each line before them.
    if (c == '\n') return crlf ? 2 : 1;
    if (c.unicode() < 0x80) return 1;
    if (c.isHighSurrogate() && i + 1 < t.size()) {
        *step = 2;
        // A surrogate pair is one character of four bytes and takes two places in the QString,
        // hence the step of 2.
        return 4;
    }
    // Any other character is measured by converting it alone.
    return int(ToLocalString(QString(c)).size());
}

}  // namespace

// Turns a Qt position into the byte offset the program works with. For "a\nb", position 2 is
// offset 3 with crlf and 2 without. A position past the end gives the length of the whole text.
int LocalOffsetOf(const QString &t, int pos, bool crlf)
{
    int bytes = 0;
    for (int i = 0; i < pos && i < t.size();) {
        int step;
        bytes += LocalBytes(t, i, crlf, &step);
        i += step;
    }
    return bytes;
}

// The reverse of LocalOffsetOf. A negative offset means the end of the text, which the selection
// messages rely on.
int CharPosOf(const QString &t, int offset, bool crlf)
{
    if (offset < 0) return int(t.size());
    int bytes = 0, i = 0;
    while (i < t.size()) {
        int step;
        int n = LocalBytes(t, i, crlf, &step);
        // An offset inside a character falls back to its start: in "a\nb" with crlf, offset 2 lies
        // between CR and LF and gives position 1.
        if (bytes + n > offset) break;
        bytes += n;
        i += step;
    }
    return i;
}

namespace {

// ---------------------------------------------------------------------------
// Common messages of every control.

bool CommonMessage(HWND hwnd, NativeInfo *ni, UINT msg, WPARAM wParam, LPARAM, LRESULT *result)
{
    *result = 0;
    // The return value says whether the message was dealt with, apart from *result, since 0 is
    // also a valid answer. The procedure for the control's kind sees only what is refused here.
    switch (msg) {
    case WM_SETFONT:
        // The handle is kept next to the QFont made from it because WM_GETFONT has to give back
        // the same handle.
        ni->font = reinterpret_cast<HFONT>(uintptr_t(wParam));
        hwnd->setFont(FontOf(ni->font));
        return true;
    case WM_GETFONT: *result = LRESULT(reinterpret_cast<intptr_t>(ni->font)); return true;
    case WM_SETREDRAW: hwnd->setUpdatesEnabled(wParam != 0); return true;
    case WM_ENABLE: hwnd->setEnabled(wParam != 0); return true;
    default: return false;
    }
}

// Answers from the text as it was set, with its ampersands and CR LF, not from what the widget
// shows. Every message but WM_GETTEXT gets the length in bytes, without terminator.
LRESULT RawText(HWND, NativeInfo *ni, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_GETTEXT) return CopyLocal(ni->rawText, BufArg(lParam), int(wParam));
    return LRESULT(ToLocalString(ni->rawText).size());
}

// ---------------------------------------------------------------------------
// Static texts and group boxes.

class StaticCtl : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void mouseReleaseEvent(QMouseEvent *ev) override
    {
        // Without SS_NOTIFY the click takes QLabel's normal way; with it the event ends here as
        // STN_CLICKED, for the left button only.
        if (Notifies() && ev->button() == Qt::LeftButton) {
            Notify(this, STN_CLICKED);
            return;
        }
        QLabel::mouseReleaseEvent(ev);
    }
    void mouseDoubleClickEvent(QMouseEvent *ev) override
    {
        if (Notifies()) {
            Notify(this, STN_DBLCLK);
            return;
        }
        QLabel::mouseDoubleClickEvent(ev);
    }

private:
    // The style is looked up at each click, and a label without NativeInfo counts as not
    // notifying.
    bool Notifies() const
    {
        NativeInfo *ni = NativeOf(this);
        return ni && (ni->style & SS_NOTIFY);
    }
};

void SetStaticText(QWidget *w, NativeInfo *ni, const QString &raw)
{
    // Kept before anything is stripped, so that RawText can return exactly what was set.
    ni->rawText = raw;
    if (auto *box = qobject_cast<QGroupBox *>(w)) {
        box->setTitle(WithoutMnemonic(FromCrLf(raw)));
        return;
    }
    auto *label = static_cast<QLabel *>(w);
    QString shown = FromCrLf(raw);
    // With a buddy the label shows and handles its own mnemonic.
    bool keepMarks = (ni->style & SS_NOPREFIX) || label->buddy();
    // SS_NOPREFIX makes ampersands ordinary text. A QLabel without a buddy would print the marks,
    // so in the remaining case they are removed.
    label->setText(keepMarks ? shown : WithoutMnemonic(shown));
}

LRESULT StaticProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    NativeInfo *ni = NativeOf(hwnd);
    switch (msg) {
    case WM_SETTEXT: SetStaticText(hwnd, ni, FromLocal(TextArg(lParam))); return TRUE;
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH: return RawText(hwnd, ni, msg, wParam, lParam);
    case STM_SETICON: {
        // Group boxes come through here as well; for them the cast gives null and the icon is
        // ignored.
        auto *label = qobject_cast<QLabel *>(hwnd);
        auto icon = reinterpret_cast<HICON>(uintptr_t(wParam));
        // The icon is drawn at the label's size but at most 64 by 64: a label of 100 by 32 asks
        // for 64 by 32.
        if (label && icon) label->setPixmap(icon->pixmap(label->size().boundedTo(QSize(64, 64))));
        return 0;
    }
    default: return 0;
    }
}

// A group box drawn the classic way: the frame's top line runs through the
// middle of the title, so what the template puts just below the title (a
// sender line, say) keeps its distance from the frame.
class GroupBoxCtl : public QGroupBox {
public:
    using QGroupBox::QGroupBox;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const QFontMetrics fm(font());
        // An etched line: dark, and light one pixel in.
        const QRect frame = rect().adjusted(0, fm.height() / 2, -2, -2);
        p.setPen(palette().color(QPalette::Light));
        p.drawRect(frame.translated(1, 1));
        p.setPen(palette().color(QPalette::Mid));
        p.drawRect(frame);
        if (title().isEmpty()) return;
        const int pad = fm.horizontalAdvance(QLatin1Char(' ')) / 2 + 1;
        QRect text(fm.averageCharWidth(), 0, fm.horizontalAdvance(title()) + 2 * pad, fm.height());
        p.fillRect(text, palette().window());
        style()->drawItemText(&p, text, Qt::AlignCenter, palette(), isEnabled(), title(),
                              QPalette::WindowText);
    }
};

QWidget *MakeStatic(QWidget *dlg, const DlgItem &item)
{
    if (item.kind == CTL_GROUPBOX) {
        auto *box = new GroupBoxCtl(dlg);
        box->setAttribute(Qt::WA_TransparentForMouseEvents);
        return box;
    }
    auto *label = new StaticCtl(dlg);
    label->setTextFormat(Qt::PlainText);
    DWORD type = item.style & 0x1F;
    if (type == SS_ETCHEDHORZ) {
        label->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    } else if (type == SS_ICON) {
        label->setAlignment(Qt::AlignCenter);
    } else {
        Qt::Alignment h = type == SS_CENTER ? Qt::AlignHCenter
            : type == SS_RIGHT              ? Qt::AlignRight
                                            : Qt::AlignLeft;
        label->setAlignment(h | ((item.style & SS_CENTERIMAGE) ? Qt::AlignVCenter : Qt::AlignTop));
        label->setWordWrap(true);
    }
    if (item.style & SS_SUNKEN)
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    else if (item.style & WS_BORDER)
        label->setFrameStyle(QFrame::Box | QFrame::Plain);
    label->setFocusPolicy(Qt::NoFocus);
    return label;
}

// ---------------------------------------------------------------------------
// Buttons.

QButtonGroup *GroupOf(QAbstractButton *b) { return b->group(); }

void SetCheck(QAbstractButton *b, int state)
{
    if (auto *cb = qobject_cast<QCheckBox *>(b)) {
        // BST_INDETERMINATE on a box with only two states counts as nonzero and therefore checks
        // it.
        cb->setCheckState(state == BST_INDETERMINATE && cb->isTristate() ? Qt::PartiallyChecked
                              : state                                    ? Qt::Checked
                                                                         : Qt::Unchecked);
        return;
    }
    QButtonGroup *g = GroupOf(b);
    // Only unchecking needs the detour; checking a radio button lets the group clear the one
    // checked before.
    if (g && !state) {
        // An exclusive group refuses to uncheck its last button; the program may.
        g->setExclusive(false);
        b->setChecked(false);
        g->setExclusive(true);
        return;
    }
    b->setChecked(state != 0);
}

int GetCheck(QAbstractButton *b)
{
    if (auto *cb = qobject_cast<QCheckBox *>(b)) {
        return cb->checkState() == Qt::PartiallyChecked ? BST_INDETERMINATE
            : cb->isChecked()                           ? BST_CHECKED
                                                        : BST_UNCHECKED;
    }
    // Push buttons are not checkable and always report BST_UNCHECKED.
    return b->isCheckable() && b->isChecked() ? BST_CHECKED : BST_UNCHECKED;
}

LRESULT ButtonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    NativeInfo *ni = NativeOf(hwnd);
    auto *b = static_cast<QAbstractButton *>(hwnd);
    switch (msg) {
    case WM_SETTEXT:
        ni->rawText = FromLocal(TextArg(lParam));
        // The ampersands stay in, unlike in static texts, because Qt's buttons handle the mnemonic
        // themselves.
        b->setText(FromCrLf(ni->rawText));
        return TRUE;
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH: return RawText(hwnd, ni, msg, wParam, lParam);
    case BM_GETCHECK: return GetCheck(b);
    case BM_SETCHECK: SetCheck(b, int(wParam)); return 0;
    // The check state and the pressed state share one result: a checked box held down gives
    // BST_CHECKED with bit 0x4 added.
    case BM_GETSTATE: return GetCheck(b) | (b->isDown() ? 0x4 : 0);
    // click() raises the clicked signal, so the dialog gets BN_CLICKED just as for a click with
    // the mouse.
    case BM_CLICK:
        if (b->isEnabled()) b->click();
        return 0;
    default: return 0;
    }
}

QWidget *MakeButton(QWidget *dlg, const DlgItem &item, QButtonGroup **radioGroup)
{
    QAbstractButton *b;
    switch (item.kind) {
    case CTL_CHECKBOX: {
        auto *cb = new QCheckBox(dlg);
        DWORD type = item.style & BS_TYPEMASK;
        cb->setTristate(type == BS_3STATE || type == BS_AUTO3STATE);
        b = cb;
        break;
    }
    case CTL_RADIO: {
        auto *rb = new QRadioButton(dlg);
        // By itself Qt makes all radio buttons of one parent exclude each other; turned off, the
        // button group alone decides.
        rb->setAutoExclusive(false);
        // The caller keeps the group between calls: radio buttons join the current one, and a null
        // pointer starts the next.
        if (!*radioGroup) {
            *radioGroup = new QButtonGroup(dlg);
            (*radioGroup)->setExclusive(true);
        }
        (*radioGroup)->addButton(rb);
        b = rb;
        break;
    }
    default: {
        auto *pb = new QPushButton(dlg);
        // With auto-default on, a QDialog lets Enter press whichever push button has the focus.
        // Here the default is the CTL_DEFBUTTON one.
        pb->setAutoDefault(false);
        pb->setDefault(item.kind == CTL_DEFBUTTON);
        b = pb;
        break;
    }
    }
    // clicked is not raised by setChecked, so BM_SETCHECK does not notify the dialog.
    QObject::connect(b, &QAbstractButton::clicked, b, [b] { Notify(b, BN_CLICKED); });
    b->setFocusPolicy(Qt::StrongFocus);
    return b;
}

// ---------------------------------------------------------------------------
// Edits.

// Limits the text to a number of code-page bytes, and to digits for ES_NUMBER.
class LocalLimit : public QValidator {
public:
    LocalLimit(QObject *parent, bool digits) : QValidator(parent), digits(digits) {}
    int limit = 0x7FFFFFFE;
    bool digits;
    State validate(QString &input, int &) const override
    {
        // Only digits pass, so a sign or a space is refused; an empty text is accepted.
        if (digits) {
            for (QChar c : input) {
                if (!c.isDigit()) return Invalid;
            }
        }
        // Invalid makes QLineEdit refuse the keystroke or paste. The limit is compared with the
        // converted text, so a character of two bytes uses up two.
        return int(ToLocalString(input).size()) > limit ? Invalid : Acceptable;
    }
};

// QPlainTextEdit takes no validator, so the limit is kept here and EnforceLimit applies it after
// each insertion. settingText is raised by SetEditText to hold back EN_CHANGE.
class MultiEdit : public QPlainTextEdit {
public:
    explicit MultiEdit(QWidget *parent) : QPlainTextEdit(parent) {}
    int limit = 0x7FFFFFFE;
    bool settingText = false;
};

// MultiEdit has no Q_OBJECT, so dynamic_cast is needed to recognise it. The answer also serves as
// the crlf argument: only multi-line text counts a newline as two bytes.
bool IsMulti(HWND hwnd) { return dynamic_cast<MultiEdit *>(hwnd) != nullptr; }

QString EditText(HWND hwnd)
{
    if (auto *m = dynamic_cast<MultiEdit *>(hwnd)) return m->toPlainText();
    return static_cast<QLineEdit *>(hwnd)->text();
}

void SetEditText(HWND hwnd, const QString &text)
{
    if (auto *m = dynamic_cast<MultiEdit *>(hwnd)) {
        // textChanged is raised inside setPlainText, so the flag must enclose exactly this call.
        // The single-line branch has no such flag and does send EN_CHANGE.
        m->settingText = true;
        m->setPlainText(FromCrLf(text));
        m->settingText = false;
        return;
    }
    static_cast<QLineEdit *>(hwnd)->setText(text);
}

// Gives Qt positions, not byte offsets; EM_GETSEL converts them. Without a selection both are the
// cursor position.
void GetSel(HWND hwnd, int *start, int *end)
{
    if (auto *m = dynamic_cast<MultiEdit *>(hwnd)) {
        QTextCursor c = m->textCursor();
        *start = c.selectionStart();
        *end = c.selectionEnd();
        return;
    }
    auto *e = static_cast<QLineEdit *>(hwnd);
    if (e->hasSelectedText()) {
        *start = e->selectionStart();
        *end = e->selectionEnd();
    } else {
        *start = *end = e->cursorPosition();
    }
}

void SetSel(HWND hwnd, int startByte, int endByte)
{
    QString text = EditText(hwnd);
    bool crlf = IsMulti(hwnd);
    int end = CharPosOf(text, endByte, crlf);
    // A negative start collapses the selection at its end. Start 0 with end -1 selects everything,
    // since CharPosOf turns -1 into the text length.
    int start = startByte < 0 ? end : CharPosOf(text, startByte, crlf);
    if (auto *m = dynamic_cast<MultiEdit *>(hwnd)) {
        QTextCursor c = m->textCursor();
        // The first call places the anchor and the second drags the cursor, so the caret ends up
        // at the end of the selection.
        c.setPosition(start);
        c.setPosition(end, QTextCursor::KeepAnchor);
        m->setTextCursor(c);
        return;
    }
    auto *e = static_cast<QLineEdit *>(hwnd);
    // An empty range only moves the caret.
    if (start == end)
        e->setCursorPosition(end);
    else
        e->setSelection(start, end - start);
}

void ReplaceSel(HWND hwnd, const QString &text)
{
    if (auto *m = dynamic_cast<MultiEdit *>(hwnd)) {
        // textCursor() returns a copy, but an insertion through it changes the document itself and
        // replaces the selection, if there is one. settingText is not raised, so EN_CHANGE
        // follows.
        m->textCursor().insertText(FromCrLf(text));
        return;
    }
    static_cast<QLineEdit *>(hwnd)->insert(text);
}

void SetLimit(HWND hwnd, int limit)
{
    // Zero or less lifts the limit; the value used is the one EnforceLimit treats as unlimited.
    // Text already in the control is not shortened.
    if (limit <= 0) limit = 0x7FFFFFFE;
    if (auto *m = dynamic_cast<MultiEdit *>(hwnd)) {
        m->limit = limit;
        return;
    }
    auto *e = static_cast<QLineEdit *>(hwnd);
    // Qt hands out its validator as const, though this one was made by MakeEdit and its limit may
    // change.
    if (auto *v = dynamic_cast<LocalLimit *>(const_cast<QValidator *>(e->validator()))) v->limit = limit;
}

int GetLimit(HWND hwnd)
{
    if (auto *m = dynamic_cast<MultiEdit *>(hwnd)) return m->limit;
    auto *v = dynamic_cast<const LocalLimit *>(static_cast<QLineEdit *>(hwnd)->validator());
    return v ? v->limit : 0x7FFFFFFE;
}

LRESULT EditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    bool crlf = IsMulti(hwnd);
    switch (msg) {
    case WM_SETTEXT: SetEditText(hwnd, FromLocal(TextArg(lParam))); return TRUE;
    case WM_GETTEXT: {
        QString t = EditText(hwnd);
        // wParam is the size of the caller's buffer, and the line breaks are turned back into CR
        // LF before the copy.
        return CopyLocal(crlf ? ToCrLf(t) : t, BufArg(lParam), int(wParam));
    }
    // Must agree with WM_GETTEXT, as callers size their buffer by it: "a\nb" in a multi-line edit
    // counts 4 bytes, for "a\r\nb".
    case WM_GETTEXTLENGTH: return LocalOffsetOf(EditText(hwnd), int(EditText(hwnd).size()), crlf);
    case EM_GETSEL: {
        int s, e;
        GetSel(hwnd, &s, &e);
        QString t = EditText(hwnd);
        DWORD bs = DWORD(LocalOffsetOf(t, s, crlf)), be = DWORD(LocalOffsetOf(t, e, crlf));
        // Either pointer may be null. The packed return value has only 16 bits for each offset, so
        // offsets above 65535 can be had only through the pointers.
        if (wParam) *reinterpret_cast<DWORD *>(uintptr_t(wParam)) = bs;
        if (lParam) *reinterpret_cast<DWORD *>(intptr_t(lParam)) = be;
        return MAKELONG(bs, be);
    }
    // The narrowing to 32 bits restores the sign, so a wParam of 0xFFFFFFFF becomes -1 again.
    case EM_SETSEL: SetSel(hwnd, int(int32_t(wParam)), int(int32_t(lParam))); return 0;
    case EM_REPLACESEL: ReplaceSel(hwnd, FromLocal(TextArg(lParam))); return 0;
    case EM_LIMITTEXT: SetLimit(hwnd, int(wParam)); return 0;
    case EM_GETLIMITTEXT: return GetLimit(hwnd);
    case EM_SETREADONLY:
        if (auto *m = dynamic_cast<MultiEdit *>(hwnd))
            m->setReadOnly(wParam != 0);
        else
            static_cast<QLineEdit *>(hwnd)->setReadOnly(wParam != 0);
        return TRUE;
    case EM_GETMODIFY:
        if (auto *m = dynamic_cast<MultiEdit *>(hwnd)) return m->document()->isModified();
        return static_cast<QLineEdit *>(hwnd)->isModified();
    case EM_SETMODIFY:
        if (auto *m = dynamic_cast<MultiEdit *>(hwnd))
            m->document()->setModified(wParam != 0);
        else
            static_cast<QLineEdit *>(hwnd)->setModified(wParam != 0);
        return 0;
    case EM_GETLINECOUNT:
        if (auto *m = dynamic_cast<MultiEdit *>(hwnd)) return m->document()->blockCount();
        return 1;
    case EM_SCROLLCARET:
        if (auto *m = dynamic_cast<MultiEdit *>(hwnd)) m->ensureCursorVisible();
        return TRUE;
    default: return 0;
    }
}

// Cuts what was just inserted so the text stays within the byte limit.
void EnforceLimit(MultiEdit *m, int pos, int added)
{
    // Deletions cannot exceed the limit, and an unlimited edit is spared the measuring of its
    // whole text.
    if (added <= 0 || m->limit >= 0x7FFFFFFE) return;
    QString text = m->toPlainText();
    int excess = LocalOffsetOf(text, int(text.size()), true) - m->limit;
    if (excess <= 0) return;
    int cut = pos + added;
    // Takes characters off the end of the insertion and never goes before pos, so older text is
    // kept. With limit 5 and "xyz" added to "abcd", the excess is 2, cut goes from 7 to 5, and
    // "abcdx" remains.
    while (cut > pos && excess > 0) {
        int step;
        excess -= LocalBytes(text, cut - 1, true, &step);
        cut--;
    }
    QTextCursor c(m->document());
    c.setPosition(cut);
    c.setPosition(pos + added, QTextCursor::KeepAnchor);
    // The removal raises contentsChange again; with the text back within the limit, the nested
    // call ends at the excess test.
    c.removeSelectedText();
}

QWidget *MakeEdit(QWidget *dlg, const DlgItem &item)
{
    if (item.style & ES_MULTILINE) {
        auto *m = new MultiEdit(dlg);
        // Tab moves on to the next control instead of being typed into the text.
        m->setTabChangesFocus(true);
        m->setReadOnly(item.style & ES_READONLY);
        // Lines wrap only if the template asks for no horizontal scrolling of either kind.
        bool wrap = !(item.style & (WS_HSCROLL | ES_AUTOHSCROLL));
        m->setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
        m->setVerticalScrollBarPolicy((item.style & WS_VSCROLL) ? Qt::ScrollBarAsNeeded
                                                                : Qt::ScrollBarAlwaysOff);
        m->setHorizontalScrollBarPolicy((item.style & WS_HSCROLL) ? Qt::ScrollBarAsNeeded
                                                                  : Qt::ScrollBarAlwaysOff);
        m->setAcceptDrops(false);
        QObject::connect(m->document(), &QTextDocument::contentsChange, m,
                         [m](int pos, int, int added) { EnforceLimit(m, pos, added); });
        QObject::connect(m, &QPlainTextEdit::textChanged, m, [m] {
            if (!m->settingText) Notify(m, EN_CHANGE);
        });
        return m;
    }
    auto *e = new QLineEdit(dlg);
    // The edit is the validator's parent and deletes it. It is always installed, even without a
    // limit, because SetLimit looks for it later.
    e->setValidator(new LocalLimit(e, item.style & ES_NUMBER));
    e->setReadOnly(item.style & ES_READONLY);
    if (item.style & ES_PASSWORD) e->setEchoMode(QLineEdit::Password);
    // The alignment is a number in the low two bits, not a set of flags.
    DWORD align = item.style & 0x3;
    e->setAlignment(align == ES_CENTER      ? Qt::AlignCenter
                        : align == ES_RIGHT ? Qt::AlignRight | Qt::AlignVCenter
                                            : Qt::AlignLeft | Qt::AlignVCenter);
    e->setAcceptDrops(false);
    // textChanged, unlike textEdited, also reports text set by the program, so WM_SETTEXT leads to
    // EN_CHANGE when the text differs.
    QObject::connect(e, &QLineEdit::textChanged, e, [e] { Notify(e, EN_CHANGE); });
    return e;
}

// ---------------------------------------------------------------------------
// List boxes and combo boxes share their item operations.

bool SortedStyle(NativeInfo *ni)
{
    // The sort flag is a different one for each kind, so the kind has to be asked first.
    return ni->kind == CTL_LISTBOX ? (ni->style & LBS_SORT) : (ni->style & CBS_SORT);
}

// Lets ItemMessage serve list boxes and combo boxes alike. Implementations do not check the index;
// the caller has to keep it within 0 to Count() - 1, or Count() for Insert.
struct ItemOps {
    virtual ~ItemOps() = default;
    virtual int Count() const = 0;
    virtual QString Text(int i) const = 0;
    virtual void Insert(int i, const QString &t) = 0;
    virtual void Remove(int i) = 0;
    virtual void Clear() = 0;
    virtual intptr_t Data(int i) const = 0;
    virtual void SetData(int i, intptr_t v) = 0;
};

// Made on the stack for a single message; it borrows the widget and does not own it.
struct ListOps : ItemOps {
    QListWidget *w;
    explicit ListOps(QListWidget *w) : w(w) {}
    int Count() const override { return w->count(); }
    QString Text(int i) const override { return w->item(i)->text(); }
    void Insert(int i, const QString &t) override { w->insertItem(i, t); }
    // takeItem only detaches the item and leaves it to the caller, so it has to be deleted here.
    void Remove(int i) override { delete w->takeItem(i); }
    void Clear() override { w->clear(); }
    // The program's value is stored with the item and moves with it when others are inserted or
    // removed; an item without one gives 0.
    intptr_t Data(int i) const override { return intptr_t(w->item(i)->data(Qt::UserRole).toLongLong()); }
    void SetData(int i, intptr_t v) override { w->item(i)->setData(Qt::UserRole, qlonglong(v)); }
};

struct ComboOps : ItemOps {
    QComboBox *w;
    explicit ComboOps(QComboBox *w) : w(w) {}
    int Count() const override { return w->count(); }
    QString Text(int i) const override { return w->itemText(i); }
    void Insert(int i, const QString &t) override { w->insertItem(i, t); }
    void Remove(int i) override { w->removeItem(i); }
    void Clear() override { w->clear(); }
    intptr_t Data(int i) const override { return intptr_t(w->itemData(i).toLongLong()); }
    void SetData(int i, intptr_t v) override { w->setItemData(i, qlonglong(v)); }
};

int AddString(ItemOps &ops, bool sorted, const QString &t)
{
    int i = ops.Count();
    // Searches by halves for the first item greater than the text, ignoring case, so equal texts
    // keep their order of arrival. Adding "b" to "A", "B", "c" gives index 2. This needs a list
    // that is sorted already, and LB_INSERTSTRING does not see to that.
    if (sorted) {
        int lo = 0, hi = ops.Count();
        while (lo < hi) {
            int mid = (lo + hi) / 2;
            if (QString::compare(ops.Text(mid), t, Qt::CaseInsensitive) <= 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        i = lo;
    }
    // Unsorted, i is still the old count and the text goes to the end.
    ops.Insert(i, t);
    return i;
}

int FindString(const ItemOps &ops, int start, const QString &t, bool exact)
{
    int n = ops.Count();
    for (int k = 1; k <= n; k++) {
        // The search begins after start, wraps round and tries start itself last: with 4 items and
        // start 2 the order is 3, 0, 1, 2. A negative start, handled next, searches from the top.
        int i = (start + k) % n;
        if (start < 0) i = k - 1;
        const QString s = ops.Text(i);
        // Case is ignored both ways; without exact, a matching beginning is enough.
        bool hit = exact ? s.compare(t, Qt::CaseInsensitive) == 0 : s.startsWith(t, Qt::CaseInsensitive);
        if (hit) return i;
    }
    return -1;
}

// The item messages, in list-box numbering; combo messages are mapped first.
bool ItemMessage(ItemOps &ops, bool sorted, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT *r)
{
    // Taken before the change, so the results below count from the old number: a deletion returns
    // n - 1, the items left.
    int n = ops.Count();
    int idx = int(int32_t(wParam));
    switch (msg) {
    case LB_ADDSTRING: *r = AddString(ops, sorted, FromLocal(TextArg(lParam))); return true;
    case LB_INSERTSTRING:
        // -1 appends, as n does; anything else outside the list is refused.
        if (idx < -1 || idx > n) {
            *r = LB_ERR;
            return true;
        }
        ops.Insert(idx < 0 ? n : idx, FromLocal(TextArg(lParam)));
        *r = idx < 0 ? n : idx;
        return true;
    case LB_DELETESTRING:
        if (idx < 0 || idx >= n) {
            *r = LB_ERR;
            return true;
        }
        ops.Remove(idx);
        *r = n - 1;
        return true;
    case LB_RESETCONTENT:
        ops.Clear();
        *r = 0;
        return true;
    case LB_GETCOUNT: *r = n; return true;
    // The message brings no buffer size, so the copy is in effect unlimited. Callers must make
    // room by LB_GETTEXTLEN, which leaves out the terminator.
    case LB_GETTEXT:
        *r = idx < 0 || idx >= n ? LB_ERR : CopyLocal(ops.Text(idx), BufArg(lParam), 0x7FFFFFFF);
        return true;
    case LB_GETTEXTLEN:
        *r = idx < 0 || idx >= n ? LB_ERR : LRESULT(ToLocalString(ops.Text(idx)).size());
        return true;
    case LB_GETITEMDATA: *r = idx < 0 || idx >= n ? LB_ERR : LRESULT(ops.Data(idx)); return true;
    case LB_SETITEMDATA:
        if (idx < 0 || idx >= n) {
            *r = LB_ERR;
            return true;
        }
        ops.SetData(idx, intptr_t(lParam));
        *r = TRUE;
        return true;
    case LB_FINDSTRING:
    // wParam is the item before the first one tried; -1 searches the whole list from the top.
    case LB_FINDSTRINGEXACT:
        *r = FindString(ops, idx, FromLocal(TextArg(lParam)), msg == LB_FINDSTRINGEXACT);
        return true;
    default: return false;
    }
}

// ---------------------------------------------------------------------------
// List boxes.

LRESULT ListBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    auto *w = static_cast<QListWidget *>(hwnd);
    NativeInfo *ni = NativeOf(hwnd);
    ListOps ops(w);
    LRESULT r = 0;
    // The item messages are dealt with first; what remains concerns the selection and the window
    // text.
    if (ItemMessage(ops, SortedStyle(ni), msg, wParam, lParam, &r)) return r;
    int idx = int(int32_t(wParam));
    bool multi = w->selectionMode() != QAbstractItemView::SingleSelection;
    switch (msg) {
    case LB_GETCURSEL:
        // With multiple selection the answer is the row with the focus, selected or not. Otherwise
        // only a selected row counts, since Qt can have a current row that is not selected.
        if (multi) return w->currentRow();
        return w->selectedItems().isEmpty() ? LB_ERR : w->row(w->selectedItems().first());
    case LB_SETCURSEL:
        // Passing -1 is the way to clear the selection, and it returns LB_ERR like any index
        // outside the list.
        if (idx < 0 || idx >= w->count()) {
            w->clearSelection();
            w->setCurrentRow(-1);
            return LB_ERR;
        }
        // Qt raises its selection signal here, but the guard in StandardControlProc keeps
        // LBN_SELCHANGE from being sent.
        w->setCurrentRow(idx);
        return idx;
    case LB_GETSEL: {
        int i = int(int32_t(wParam));
        return i < 0 || i >= w->count() ? LB_ERR : w->item(i)->isSelected();
    }
    case LB_SETSEL: {
        // The arguments are the other way round than in the other messages: the index is in lParam
        // and the new state in wParam. Index -1 stands for all items.
        int i = int(int32_t(lParam));
        if (i == -1) {
            for (int k = 0; k < w->count(); k++) w->item(k)->setSelected(wParam != 0);
            return 0;
        }
        if (i < 0 || i >= w->count()) return LB_ERR;
        w->item(i)->setSelected(wParam != 0);
        return 0;
    }
    case LB_GETSELCOUNT: return multi ? LRESULT(w->selectedItems().size()) : LB_ERR;
    case LB_GETSELITEMS: {
        int max = int(wParam), got = 0;
        auto *out = reinterpret_cast<int *>(intptr_t(lParam));
        // Writes the selected rows in rising order and stops when the caller's array of max
        // entries is full.
        for (int k = 0; k < w->count() && got < max; k++) {
            if (w->item(k)->isSelected()) out[got++] = k;
        }
        return got;
    }
    case LB_SELECTSTRING: {
        int i = FindString(ops, idx, FromLocal(TextArg(lParam)), false);
        if (i >= 0) w->setCurrentRow(i);
        return i;
    }
    // A list box shows no caption; the text is only kept for reading back.
    case WM_SETTEXT: ni->rawText = FromLocal(TextArg(lParam)); return TRUE;
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH: return RawText(hwnd, ni, msg, wParam, lParam);
    default: return 0;
    }
}

QWidget *MakeListBox(QWidget *dlg, const DlgItem &item)
{
    auto *w = new QListWidget(dlg);
    // LBS_EXTENDEDSEL takes precedence when both multiple-selection styles are set.
    w->setSelectionMode((item.style & LBS_EXTENDEDSEL)       ? QAbstractItemView::ExtendedSelection
                            : (item.style & LBS_MULTIPLESEL) ? QAbstractItemView::MultiSelection
                                                             : QAbstractItemView::SingleSelection);
    // Lets Qt measure one item for all, which holds as long as every item has the same height.
    w->setUniformItemSizes(true);
    // The signal comes for program changes too, hence NotifyUser. A double click can only be the
    // user's and goes through Notify.
    QObject::connect(w, &QListWidget::itemSelectionChanged, w, [w] { NotifyUser(w, LBN_SELCHANGE); });
    QObject::connect(w, &QListWidget::itemDoubleClicked, w, [w] { Notify(w, LBN_DBLCLK); });
    return w;
}

// ---------------------------------------------------------------------------
// Combo boxes.

class ComboCtl : public QComboBox {
public:
    using QComboBox::QComboBox;
    void showPopup() override
    {
        // Sent before the list opens, so a dialog that fills the combo box at this point still
        // gets its items shown.
        Notify(this, CBN_DROPDOWN);
        QComboBox::showPopup();
    }
    void hidePopup() override
    {
        QComboBox::hidePopup();
        // Sent only once the list is closed.
        Notify(this, CBN_CLOSEUP);
    }
};

// Returns 0 for messages that are not about items; ComboProc tests for that before it calls
// ItemMessage.
UINT ComboToList(UINT msg)
{
    switch (msg) {
    case CB_ADDSTRING: return LB_ADDSTRING;
    case CB_INSERTSTRING: return LB_INSERTSTRING;
    case CB_DELETESTRING: return LB_DELETESTRING;
    case CB_RESETCONTENT: return LB_RESETCONTENT;
    case CB_GETCOUNT: return LB_GETCOUNT;
    case CB_GETLBTEXT: return LB_GETTEXT;
    case CB_GETLBTEXTLEN: return LB_GETTEXTLEN;
    case CB_GETITEMDATA: return LB_GETITEMDATA;
    case CB_SETITEMDATA: return LB_SETITEMDATA;
    case CB_FINDSTRING: return LB_FINDSTRING;
    case CB_FINDSTRINGEXACT: return LB_FINDSTRINGEXACT;
    default: return 0;
    }
}

LRESULT ComboProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    auto *w = static_cast<QComboBox *>(hwnd);
    NativeInfo *ni = NativeOf(hwnd);
    ComboOps ops(w);
    LRESULT r = 0;
    // Results need no mapping back, since LB_ERR and CB_ERR are both -1.
    if (UINT lb = ComboToList(msg); lb && ItemMessage(ops, SortedStyle(ni), lb, wParam, lParam, &r)) return r;
    int idx = int(int32_t(wParam));
    switch (msg) {
    case CB_GETCURSEL: return w->currentIndex();
    case CB_SETCURSEL:
        if (idx < 0 || idx >= w->count()) {
            w->setCurrentIndex(-1);
            // An editable combo box has text of its own besides the chosen item, so it is emptied
            // as well.
            if (w->isEditable()) w->setEditText(QString());
            return CB_ERR;
        }
        w->setCurrentIndex(idx);
        return idx;
    case CB_SELECTSTRING: {
        int i = FindString(ops, idx, FromLocal(TextArg(lParam)), false);
        if (i >= 0) w->setCurrentIndex(i);
        return i;
    }
    case CB_LIMITTEXT:
        // setMaxLength counts characters, not bytes as EM_LIMITTEXT does here; 0 stands for 32767.
        if (w->lineEdit()) w->lineEdit()->setMaxLength(wParam ? int(wParam) : 32767);
        return TRUE;
    case CB_SHOWDROPDOWN:
        if (wParam)
            w->showPopup();
        else
            w->hidePopup();
        return TRUE;
    case CB_GETEDITSEL: {
        QLineEdit *e = w->lineEdit();
        if (!e) return CB_ERR;
        // Without a selection both offsets are the cursor position.
        int s = e->hasSelectedText() ? e->selectionStart() : e->cursorPosition();
        int en = e->hasSelectedText() ? e->selectionEnd() : s;
        return MAKELONG(unsigned(LocalOffsetOf(e->text(), s, false)),
                        unsigned(LocalOffsetOf(e->text(), en, false)));
    }
    case CB_SETEDITSEL: {
        QLineEdit *e = w->lineEdit();
        if (!e) return CB_ERR;
        // Both ends are packed as signed 16-bit halves. An lParam of 0xFFFF0000 is start 0 and end
        // -1, which selects the whole text.
        int s = int16_t(LOWORD(uint64_t(lParam))), en = int16_t(HIWORD(uint64_t(lParam)));
        int cs = s < 0 ? 0 : CharPosOf(e->text(), s, false), ce = CharPosOf(e->text(), en, false);
        if (s < 0)
            e->deselect();
        else
            e->setSelection(cs, ce - cs);
        return TRUE;
    }
    case WM_SETTEXT: {
        QString t = FromLocal(TextArg(lParam));
        if (w->isEditable()) {
            w->setEditText(t);
            return TRUE;
        }
        // A fixed list can only show one of its items, so the text must equal one, apart from
        // case; otherwise nothing changes.
        int i = w->findText(t, Qt::MatchFixedString);
        if (i < 0) return CB_ERR;
        w->setCurrentIndex(i);
        return TRUE;
    }
    case WM_GETTEXT: return CopyLocal(w->currentText(), BufArg(lParam), int(wParam));
    case WM_GETTEXTLENGTH: return LRESULT(ToLocalString(w->currentText()).size());
    default: return 0;
    }
}

QWidget *MakeCombo(QWidget *dlg, const DlgItem &item)
{
    auto *w = new ComboCtl(dlg);
    DWORD type = item.style & 0x3;
    w->setEditable(type == CBS_DROPDOWN || type == CBS_SIMPLE);
    // Without this, Enter in the edit part would add the typed text to the list.
    w->setInsertPolicy(QComboBox::NoInsert);
    // activated is raised only when the user picks an item, also the same one again, so
    // CB_SETCURSEL does not come back to the dialog as a notification.
    QObject::connect(w, QOverload<int>::of(&QComboBox::activated), w, [w] {
        Notify(w, CBN_SELCHANGE);
        Notify(w, CBN_SELENDOK);
    });
    // Only an editable combo box has a line edit.
    if (QLineEdit *e = w->lineEdit()) {
        e->setAcceptDrops(false);
        // textEdited leaves out text set by the program, so WM_SETTEXT sends no CBN_EDITCHANGE.
        QObject::connect(e, &QLineEdit::textEdited, w, [w] { Notify(w, CBN_EDITCHANGE); });
    }
    return w;
}

// ---------------------------------------------------------------------------
// Focus notifications of edits, list boxes and combo boxes.

class FocusNotifier : public QObject {
public:
    // Only watches: false is returned in every case, so the control still receives its focus
    // event.
    bool eventFilter(QObject *o, QEvent *ev) override
    {
        if (ev->type() != QEvent::FocusIn && ev->type() != QEvent::FocusOut) return false;
        auto *w = static_cast<QWidget *>(o);
        NativeInfo *ni = NativeOf(w);
        if (!ni) return false;
        bool in = ev->type() == QEvent::FocusIn;
        // The codes differ for each kind of control, so the kind picks the pair.
        switch (ni->kind) {
        case CTL_EDIT: Notify(w, in ? EN_SETFOCUS : EN_KILLFOCUS); break;
        case CTL_LISTBOX: Notify(w, in ? LBN_SETFOCUS : LBN_KILLFOCUS); break;
        case CTL_COMBOBOX: Notify(w, in ? CBN_SETFOCUS : CBN_KILLFOCUS); break;
        default: break;
        }
        return false;
    }
};

FocusNotifier *Notifier()
{
    // One filter without state serves all controls. It is never deleted, so no control can outlive
    // it.
    static auto *n = new FocusNotifier;
    return n;
}

}  // namespace

// ---------------------------------------------------------------------------

LRESULT StandardControlProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (ConsumeQtDefault(hwnd, msg)) return 0;
    NativeInfo *ni = NativeOf(hwnd);
    if (!ni) return 0;
    LRESULT r;
    // Common messages are finished before the guard is set.
    if (CommonMessage(hwnd, ni, msg, wParam, lParam, &r)) return r;
    // From here on, a list selection changed by the message does not reach the dialog as
    // LBN_SELCHANGE.
    ProcGuard guard;
    switch (ni->kind) {
    case CTL_STATIC:
    case CTL_GROUPBOX: return StaticProc(hwnd, msg, wParam, lParam);
    case CTL_EDIT: {
        // EN_CHANGE of a single-line edit follows WM_SETTEXT, as the program expects.
        return EditProc(hwnd, msg, wParam, lParam);
    }
    case CTL_BUTTON:
    case CTL_DEFBUTTON:
    case CTL_CHECKBOX:
    case CTL_RADIO: return ButtonProc(hwnd, msg, wParam, lParam);
    case CTL_LISTBOX: return ListBoxProc(hwnd, msg, wParam, lParam);
    case CTL_COMBOBOX: return ComboProc(hwnd, msg, wParam, lParam);
    default: return 0;
    }
}

// Makes the bare widget as a child of dlg, which thereby owns it; an unknown kind gives null.
// NativeInfo is not attached here, and until it is, Notify sends nothing for the control.
QWidget *MakeStandardControl(QWidget *dlg, const DlgItem &item, QButtonGroup **radioGroup)
{
    QWidget *w = nullptr;
    switch (item.kind) {
    case CTL_STATIC:
    case CTL_GROUPBOX: w = MakeStatic(dlg, item); break;
    case CTL_EDIT: w = MakeEdit(dlg, item); break;
    case CTL_BUTTON:
    case CTL_DEFBUTTON:
    case CTL_CHECKBOX:
    case CTL_RADIO: w = MakeButton(dlg, item, radioGroup); break;
    case CTL_LISTBOX: w = MakeListBox(dlg, item); break;
    case CTL_COMBOBOX: w = MakeCombo(dlg, item); break;
    default: return nullptr;
    }
    // The kinds whose focus changes are reported; FocusNotifier has a pair of codes for exactly
    // these three.
    if (item.kind == CTL_EDIT || item.kind == CTL_LISTBOX || item.kind == CTL_COMBOBOX) {
        w->installEventFilter(Notifier());
        w->setFocusPolicy(Qt::StrongFocus);
    }
    return w;
}

// Does the work of WM_SETTEXT for text that is already a QString, without the trip through the
// code page.
void SetControlText(QWidget *ctl, const QString &text)
{
    NativeInfo *ni = NativeOf(ctl);
    if (!ni) return;
    ProcGuard guard;
    switch (ni->kind) {
    case CTL_STATIC:
    case CTL_GROUPBOX: SetStaticText(ctl, ni, text); break;
    case CTL_EDIT: SetEditText(ctl, text); break;
    case CTL_BUTTON:
    case CTL_DEFBUTTON:
    case CTL_CHECKBOX:
    case CTL_RADIO:
        ni->rawText = text;
        static_cast<QAbstractButton *>(ctl)->setText(FromCrLf(text));
        break;
    // List boxes and combo boxes only remember the text; their items and selection are not
    // touched.
    default: ni->rawText = text; break;
    }
}
