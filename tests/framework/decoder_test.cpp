// SPDX-License-Identifier: GPL-3.0-or-later
// The message decoders of windows and dialogs: which handler a message
// reaches, with which arguments, and what the procedure returns when the
// handler answers zero or non-zero.
#include <gtest/gtest.h>

#include <string>

#include "fwfixture.h"
#include "framework/tdlg.h"
#include "framework/twin.h"

namespace {

// Has to differ from 0, 1, 3 and kStored, the other results Expected can give, because Check takes
// a result equal to kDefault as the sign that default processing ran.
constexpr LRESULT kDefault = 0x5A5A;  // what DefaultHandler answers
constexpr LRESULT kStored = 77;  // what result-out handlers store

// Every handler records its name and answers `ret`.
template <class Base> class Probe : public Base {
public:
    // Passes its arguments on to Base, so one template serves TWin, built with none, and TDlg,
    // built with an id.
    template <class... A> explicit Probe(A... a) : Base(a...) {}
    BOOL ret = 0;
    // Stays empty when no handler runs, which is what the "" in the NOT_DECODED rows is compared
    // with.
    std::string called;
    bool defaulted = false;

    // Appends instead of assigning, so a message that reached two handlers would leave both names
    // joined and fail the comparison with the single name in the table.
    BOOL Hit(const char *name)
    {
        called += name;
        return ret;
    }
    // Does not call Base, so no real default processing runs on a window that was never created;
    // only the fact of the call is recorded.
    LRESULT DefaultHandler(UINT, WPARAM, LPARAM) override
    {
        defaulted = true;
        return kDefault;
    }
    // The overrides from here on leave their arguments unnamed and unread. Check sends zero for
    // both message parameters, so a pointer decoded from them must not be followed.
    BOOL EvCommand(WORD, WORD, LPARAM) override { return Hit("Command"); }
    BOOL EvSysCommand(WPARAM, POINT) override { return Hit("SysCommand"); }
    BOOL EvCreate(LPARAM) override { return Hit("Create"); }
    BOOL EvClose() override { return Hit("Close"); }
    BOOL EvQueryEndSession(BOOL, BOOL) override { return Hit("QueryEndSession"); }
    BOOL EvEndSession(BOOL, BOOL) override { return Hit("EndSession"); }
    BOOL EvQueryOpen() override { return Hit("QueryOpen"); }
    BOOL EvPaint() override { return Hit("Paint"); }
    BOOL EvNcPaint(HRGN) override { return Hit("NcPaint"); }
    BOOL EvSize(UINT, WORD, WORD) override { return Hit("Size"); }
    BOOL EvGetMinMaxInfo(MINMAXINFO *) override { return Hit("GetMinMaxInfo"); }
    BOOL EvTimer(WPARAM, TIMERPROC) override { return Hit("Timer"); }
    BOOL EvSetCursor(HWND, WORD, WORD) override { return Hit("SetCursor"); }
    BOOL EvMouseMove(UINT, POINT) override { return Hit("MouseMove"); }
    // Stores the result before answering, even when `ret` is 0. That lets the tables show that a
    // stored value counts only with a non-zero answer: with 0 a window must still give kDefault
    // and a dialog FALSE, not 77.
    BOOL EvNcHitTest(POINT, LRESULT *r) override
    {
        *r = kStored;
        return Hit("NcHitTest");
    }
    BOOL EvMeasureItem(UINT, MEASUREITEMSTRUCT *) override { return Hit("MeasureItem"); }
    BOOL EvDrawItem(UINT, DRAWITEMSTRUCT *) override { return Hit("DrawItem"); }
    BOOL EvMenuSelect(UINT, UINT, HMENU) override { return Hit("MenuSelect"); }
    BOOL EvDropFiles(HDROP) override { return Hit("DropFiles"); }
    BOOL EvNotify(UINT, NMHDR *) override { return Hit("Notify"); }
    BOOL EvContextMenu(HWND, POINT) override { return Hit("ContextMenu"); }
    BOOL EvHotKey(int) override { return Hit("HotKey"); }
    BOOL EvScroll(UINT, int, int, HWND) override { return Hit("Scroll"); }
    BOOL EvMouseButton(UINT, UINT, POINT) override { return Hit("MouseButton"); }
    BOOL EvInitMenu(UINT, HMENU, UINT, UINT) override { return Hit("InitMenu"); }
    // Writes through `r` whatever the answer, so the decoder has to supply a place for the result
    // even though both message parameters are zero.
    BOOL EvCtlColor(UINT, HDC, HWND, LRESULT *r) override
    {
        *r = kStored;
        return Hit("CtlColor");
    }
    BOOL EvFocus(UINT, HWND) override { return Hit("Focus"); }
    BOOL EvUserMessage(UINT, WPARAM, LPARAM) override { return Hit("UserMessage"); }
};

// How the procedure result follows from the handler's answer.
enum Rule {
    HANDLED,  // non-zero: 0 (or the stored result), zero: default processing
    HANDLED_OUT,  // as HANDLED, the stored result when non-zero
    VALUE_OR_DEF,  // non-zero: that value, zero: default processing
    VALUE,  // the handler's value, never default
    FALSE_ALWAYS,  // dialog: handler runs, FALSE returned
    NEGATED,  // dialog: TRUE when the handler said 0
    RESULT_OUT,  // dialog: the stored result when the handler said non-zero, else FALSE
    NOT_DECODED,  // no handler; window: default processing, dialog: FALSE
};

// One row of a table: the message sent, the one name `called` must then hold, and the rule that
// turns the handler's answer into the procedure's result.
struct Case {
    UINT msg;
    const char *handler;
    Rule rule;
};

// `dialog` matters only for NOT_DECODED; the other rules settle the result by themselves. With an
// answer of 3, HANDLED gives 0, VALUE gives 3 and NEGATED gives FALSE; with 0 they give kDefault,
// 0 and TRUE.
LRESULT Expected(Rule rule, BOOL ret, bool dialog)
{
    switch (rule) {
    case HANDLED: return ret ? 0 : kDefault;
    case HANDLED_OUT: return ret ? kStored : kDefault;
    case VALUE_OR_DEF: return ret ? ret : kDefault;
    case VALUE: return ret;
    case FALSE_ALWAYS: return FALSE;
    case NEGATED: return ret ? FALSE : TRUE;
    case RESULT_OUT: return ret ? kStored : FALSE;
    case NOT_DECODED: return dialog ? FALSE : kDefault;
    }
    // No enumerator gets here; -1 is a result none of the rules produce, so a Rule added without a
    // case of its own would show up as a mismatch.
    return -1;
}

// Runs every row twice, once per answer, by calling HandleMessage directly. No window is created,
// so neither a message queue nor a handle is involved.
template <class W> void Check(const std::vector<Case> &cases, bool dialog)
{
    for (const Case &c : cases) {
        // 3 is used instead of TRUE so that a value passed through can be told from one reduced to
        // a boolean: under VALUE a decoder returning TRUE would give 1 and fail.
        for (BOOL ret : {0, 3}) {
            // A new object for each answer, since `called` and `defaulted` accumulate and would
            // carry over from the previous message.
            W w;
            w.ret = ret;
            LRESULT r = w.HandleMessage(c.msg, 0, 0);
            SCOPED_TRACE(testing::Message() << "message " << c.msg << " handler answers " << ret);
            EXPECT_EQ(w.called, c.handler);
            EXPECT_EQ(r, Expected(c.rule, ret, dialog));
            // Derived from the actual result: a window must have called DefaultHandler exactly
            // when it returned kDefault, so calling it and dropping its answer fails as well. A
            // dialog must not call it at all.
            bool wantDefault = !dialog && r == kDefault;
            EXPECT_EQ(w.defaulted, wantDefault);
        }
    }
}

using WinProbe = Probe<TWin>;
// Check declares its object without arguments, so the id that TDlg is built with is supplied here.
struct DlgProbe : Probe<TDlg> {
    DlgProbe() : Probe<TDlg>(UINT(9999)) {}
};

}  // namespace

// The last rows probe the edges of the ranges that reach EvUserMessage: WM_USER to 0x7FFF and
// 0xC000 to 0xFFFF, with WM_APP + 0x100 (0x8100) in the gap between them. WM_SIZE and
// WM_INITDIALOG are listed as not decoded because only dialogs decode them.
TEST(WindowDecoder, ResultRulesOfTheTable)
{
    Check<WinProbe>(
        {
            {WM_CREATE, "Create", HANDLED},
            {WM_SETFOCUS, "Focus", HANDLED},
            {WM_KILLFOCUS, "Focus", HANDLED},
            {WM_PAINT, "Paint", HANDLED},
            {WM_CLOSE, "Close", HANDLED},
            {WM_QUERYENDSESSION, "QueryEndSession", VALUE},
            {WM_QUERYOPEN, "QueryOpen", VALUE},
            {WM_ENDSESSION, "EndSession", HANDLED},
            {WM_SETCURSOR, "SetCursor", VALUE_OR_DEF},
            {WM_GETMINMAXINFO, "GetMinMaxInfo", HANDLED},
            {WM_DRAWITEM, "DrawItem", VALUE_OR_DEF},
            {WM_MEASUREITEM, "MeasureItem", VALUE_OR_DEF},
            {WM_NOTIFY, "Notify", VALUE_OR_DEF},
            {WM_CONTEXTMENU, "ContextMenu", VALUE_OR_DEF},
            {WM_NCHITTEST, "NcHitTest", HANDLED_OUT},
            {WM_NCPAINT, "NcPaint", HANDLED},
            {WM_NCLBUTTONDOWN, "MouseButton", HANDLED},
            {WM_NCRBUTTONDBLCLK, "MouseButton", HANDLED},
            {WM_LBUTTONDOWN, "MouseButton", HANDLED},
            {WM_RBUTTONDBLCLK, "MouseButton", HANDLED},
            {WM_COMMAND, "Command", HANDLED},
            {WM_SYSCOMMAND, "SysCommand", HANDLED},
            {WM_TIMER, "Timer", HANDLED},
            {WM_HSCROLL, "Scroll", HANDLED},
            {WM_VSCROLL, "Scroll", HANDLED},
            {WM_INITMENU, "InitMenu", HANDLED},
            {WM_INITMENUPOPUP, "InitMenu", HANDLED},
            {WM_MENUSELECT, "MenuSelect", HANDLED},
            {WM_CTLCOLORMSGBOX, "CtlColor", HANDLED_OUT},
            {WM_CTLCOLORSTATIC, "CtlColor", HANDLED_OUT},
            {WM_MOUSEMOVE, "MouseMove", HANDLED},
            {WM_DROPFILES, "DropFiles", HANDLED},
            {WM_HOTKEY, "HotKey", VALUE_OR_DEF},
            {WM_USER, "UserMessage", VALUE_OR_DEF},
            {0x7FFF, "UserMessage", VALUE_OR_DEF},
            {0xC000, "UserMessage", VALUE_OR_DEF},
            {0xFFFF, "UserMessage", VALUE_OR_DEF},
            {WM_APP + 0x100, "", NOT_DECODED},
            {WM_SIZE, "", NOT_DECODED},
            {WM_INITDIALOG, "", NOT_DECODED},
            {WM_MBUTTONDOWN, "", NOT_DECODED},
        },
        false);
}

// Differs from the window table in more than the rules: EvCreate is reached by WM_INITDIALOG
// instead of WM_CREATE, and WM_SIZE has a handler. For WM_QUERYENDSESSION an answer of 3 must come
// back as FALSE and 0 as TRUE.
TEST(DialogDecoder, ResultRulesOfTheTable)
{
    Check<DlgProbe>(
        {
            {WM_INITDIALOG, "Create", VALUE},
            {WM_SIZE, "Size", FALSE_ALWAYS},
            {WM_SETFOCUS, "Focus", FALSE_ALWAYS},
            {WM_PAINT, "Paint", FALSE_ALWAYS},
            {WM_CLOSE, "Close", FALSE_ALWAYS},
            {WM_QUERYENDSESSION, "QueryEndSession", NEGATED},
            {WM_QUERYOPEN, "QueryOpen", VALUE},
            {WM_ENDSESSION, "EndSession", FALSE_ALWAYS},
            {WM_SETCURSOR, "SetCursor", VALUE},
            {WM_GETMINMAXINFO, "GetMinMaxInfo", FALSE_ALWAYS},
            {WM_DRAWITEM, "DrawItem", VALUE},
            {WM_MEASUREITEM, "MeasureItem", VALUE},
            {WM_NOTIFY, "Notify", VALUE},
            {WM_CONTEXTMENU, "ContextMenu", VALUE},
            {WM_NCHITTEST, "NcHitTest", RESULT_OUT},
            {WM_NCPAINT, "NcPaint", FALSE_ALWAYS},
            {WM_NCLBUTTONUP, "MouseButton", FALSE_ALWAYS},
            {WM_RBUTTONUP, "MouseButton", FALSE_ALWAYS},
            {WM_COMMAND, "Command", FALSE_ALWAYS},
            {WM_SYSCOMMAND, "SysCommand", FALSE_ALWAYS},
            {WM_TIMER, "Timer", FALSE_ALWAYS},
            {WM_VSCROLL, "Scroll", FALSE_ALWAYS},
            {WM_INITMENUPOPUP, "InitMenu", FALSE_ALWAYS},
            {WM_MENUSELECT, "MenuSelect", FALSE_ALWAYS},
            {WM_CTLCOLOREDIT, "CtlColor", RESULT_OUT},
            {WM_MOUSEMOVE, "MouseMove", VALUE},
            {WM_DROPFILES, "DropFiles", FALSE_ALWAYS},
            {WM_HOTKEY, "HotKey", VALUE},
            {WM_USER + 130, "UserMessage", VALUE},
            {0xC010, "UserMessage", VALUE},
            {WM_CREATE, "", NOT_DECODED},
            {WM_KEYDOWN, "", NOT_DECODED},
        },
        true);
}

TEST(WindowDecoder, ArgumentsAreUnpacked)
{
    // Keeps the unpacked arguments for comparison; the handlers answer TRUE, so by the table's
    // rules no default processing follows.
    struct Args : TWin {
        WORD code = 0, id = 0;
        LPARAM ctl = 0;
        POINT menuAt{}, cursorWords{};
        UINT sizeType = 0;
        WORD cx = 0, cy = 0;
        BOOL EvCommand(WORD c, WORD i, LPARAM h) override
        {
            code = c, id = i, ctl = h;
            return TRUE;
        }
        BOOL EvContextMenu(HWND, POINT p) override
        {
            menuAt = p;
            return TRUE;
        }
        BOOL EvSetCursor(HWND, WORD hit, WORD mouse) override
        {
            cursorWords = POINT{hit, mouse};
            return TRUE;
        }
    } w;
    // The control id travels in the low word and the notification code in the high word, while the
    // handler takes the code first. BN_CLICKED is 0, so the code is 5; swapped words would give id
    // 5 and code 1064. The lParam is only stored and compared, never used as a window.
    w.HandleMessage(WM_COMMAND, MAKEWPARAM(1064, BN_CLICKED + 5), 0x1234);
    EXPECT_EQ(w.id, 1064);
    EXPECT_EQ(w.code, 5);
    EXPECT_EQ(w.ctl, 0x1234);
    // The low word holds 0xFFFB. It has to be sign-extended to give -5; read as an unsigned word
    // it would give 65531.
    w.HandleMessage(WM_CONTEXTMENU, 0, MAKELPARAM(unsigned(-5) & 0xffff, 300));
    EXPECT_EQ(w.menuAt.x, -5) << "screen positions left of the primary screen are negative";
    EXPECT_EQ(w.menuAt.y, 300);
    // The hit-test code is the low word and the mouse message the high word.
    w.HandleMessage(WM_SETCURSOR, 0, MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN));
    EXPECT_EQ(w.cursorWords.x, HTCLIENT);
    EXPECT_EQ(w.cursorWords.y, LONG(WM_LBUTTONDOWN));

    // A dialog is needed here because a plain window leaves WM_SIZE to default processing, as the
    // window table shows.
    struct Sized : TDlg {
        Sized() : TDlg(UINT(9999)) {}
        // Starts at a value other than SIZE_MAXIMIZED, so the check below fails if EvSize is not
        // called.
        UINT type = 9;
        WORD cx = 0, cy = 0;
        BOOL EvSize(UINT t, WORD w, WORD h) override
        {
            type = t, cx = w, cy = h;
            return TRUE;
        }
    } d;
    d.HandleMessage(WM_SIZE, SIZE_MAXIMIZED, MAKELPARAM(640, 480));
    EXPECT_EQ(d.type, SIZE_MAXIMIZED);
    EXPECT_EQ(d.cx, 640);
    EXPECT_EQ(d.cy, 480);
}

TEST(WindowDecoder, NcDestroyKeepsTheLastRectangleAndUnbinds)
{
    struct W : TWin {
        int ncDestroyed = 0;
        bool sawDefault = false;
        BOOL EvNcDestroy() override
        {
            ncDestroyed++;
            return FALSE;
        }
        // Unlike Probe, this passes the message on to TWin, because a real window is created and
        // destroyed here and needs its default processing.
        LRESULT DefaultHandler(UINT m, WPARAM w, LPARAM l) override
        {
            if (m == WM_NCDESTROY) sawDefault = true;
            return TWin::DefaultHandler(m, w, l);
        }
    };
    auto w = std::make_unique<W>();
    w->rect = RECT{10, 20, 300, 200};  // x, y, width, height before creation
    ASSERT_TRUE(w->Create(nullptr, "r", WS_OVERLAPPED));
    // Saved now because Handle() is null once the window is destroyed, and the lookups at the end
    // still need the old value.
    HWND h = w->Handle();
    w->MoveWindow(30, 40, 200, 100);
    RECT live;
    // Read while the window exists; this is the rectangle the object must still hold after
    // destruction.
    w->GetWindowRect(&live);
    // The checks that follow run without pumping events, so the handler, the unbinding and the
    // saving of the rectangle must all be done when DestroyWindow returns.
    ASSERT_TRUE(DestroyWindow(h));
    EXPECT_EQ(w->Handle(), nullptr);
    EXPECT_EQ(w->ncDestroyed, 1);
    EXPECT_TRUE(w->sawDefault) << "a window's EvNcDestroy answering 0 lets default processing run";
    EXPECT_EQ(w->rect.left, live.left);
    EXPECT_EQ(w->rect.top, live.top);
    EXPECT_EQ(w->rect.right, live.right);
    EXPECT_EQ(w->rect.bottom, live.bottom);
    // `rect` has changed meaning: before creation `right` held the width 300, now it is an edge,
    // so the width of 200 set by MoveWindow is right minus left.
    EXPECT_EQ(w->rect.right - w->rect.left, 200);
    EXPECT_EQ(w->rect.bottom - w->rect.top, 100);
    EXPECT_EQ(FindWindowObject(h), nullptr);
    w.reset();  // nothing left to destroy
    // Flushes posted events and deferred deletions first, so the handle is tested only after any
    // delayed clean-up has run.
    PumpPending();
    EXPECT_FALSE(IsWindow(h));
}
