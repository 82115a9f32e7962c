// SPDX-License-Identifier: GPL-3.0-or-later
// The application object and loop: binding on the first message, the window
// table, posted and sent messages (across threads too), timers, WaitPumping
// and quitting.
#include <gtest/gtest.h>

#include <QWidget>
#include <thread>
#include <vector>

#include "fwfixture.h"
#include "framework/tapp.h"
#include "framework/twin.h"

namespace {

// Records every message it is given, and what it knew at that moment.
class Recorder : public TWin {
public:
    // Whether the window was bound and which thread ran are taken on arrival, because both can
    // differ by the time a test looks.
    struct Seen {
        UINT msg;
        WPARAM wParam;
        LPARAM lParam;
        bool bound;
        bool mainThread;
    };
    std::vector<Seen> seen;
    // Optional hooks that let a test act from inside a handler, for instance by starting a wait or
    // destroying the window there. Left empty, messages and timers are only recorded.
    std::function<void(UINT, WPARAM)> onUser;
    std::function<void(WPARAM)> onTimer;

    // Records first and dispatches afterwards, so messages sent from within a handler appear after
    // the one that caused them.
    LRESULT HandleMessage(UINT m, WPARAM w, LPARAM l) override
    {
        seen.push_back({m, w, l, hWnd != nullptr, OnMain()});
        return TWin::HandleMessage(m, w, l);
    }
    BOOL EvUserMessage(UINT m, WPARAM w, LPARAM) override
    {
        if (onUser) onUser(m, w);
        // This TRUE is also what a caller of SendMessage gets back.
        return TRUE;
    }
    BOOL EvTimer(WPARAM id, TIMERPROC) override
    {
        if (onTimer) onTimer(id);
        return TRUE;
    }
    int Count(UINT m) const
    {
        int n = 0;
        for (const Seen &s : seen) n += s.msg == m;
        return n;
    }
    // Keeps the order of arrival and only the private range from WM_USER up to 0x7FFF, so
    // creation, timer and registered messages don't disturb the comparison.
    std::vector<WPARAM> UserParams() const
    {
        std::vector<WPARAM> out;
        for (const Seen &s : seen) {
            if (s.msg >= WM_USER && s.msg < 0x8000) out.push_back(s.wParam);
        }
        return out;
    }
};

class AttachOnly : public TAttachWin {};

}  // namespace

TEST(WindowBinding, FirstMessageAlreadyReachesTheObject)
{
    Recorder w;
    ASSERT_TRUE(w.Create(nullptr, "first", WS_OVERLAPPED));
    ASSERT_FALSE(w.seen.empty());
    // The size query comes before WM_CREATE, so binding at WM_CREATE would be too late for it.
    EXPECT_EQ(w.seen.front().msg, WM_GETMINMAXINFO);
    EXPECT_TRUE(w.seen.front().bound) << "bound before its first message is handled";
    EXPECT_EQ(w.Count(WM_CREATE), 1);
    EXPECT_EQ(FindWindowObject(w.Handle()), &w);
    w.Destroy();
}

// A caption may carry a peer's name: the title shows its controls escaped,
// the window's own text keeps them.
TEST(WindowText, TitleShowsControlsEscapedAndTheTextKeepsThem)
{
    Recorder w;
    ASSERT_TRUE(w.Create(nullptr, "a\x1b]0;x\x07", WS_OVERLAPPED));
    // Each control byte becomes a backslash, an x and two hex digits: 0x1b turns into the four
    // characters \x1b. Printable characters such as ] pass unchanged.
    EXPECT_EQ(w.Handle()->windowTitle().toStdString(), "a\\x1b]0;x\\x07");
    ASSERT_TRUE(w.SetWindowText("bob\r\x1b[2J"));
    EXPECT_EQ(w.Handle()->windowTitle().toStdString(), "bob\\x0d\\x1b[2J");
    char text[64] = {};
    ::GetWindowText(w.Handle(), text, sizeof text);
    EXPECT_STREQ(text, "bob\r\x1b[2J");
    w.Destroy();
}

TEST(WindowBinding, UnknownWidgetGetsDefaultProcessingAndBindsNothing)
{
    QWidget plain;
    int before = WindowTableCount();
    // No object was ever attached to this widget, so the call must neither find one nor enter one
    // into the table.
    EXPECT_EQ(FrameworkWndProc(&plain, WM_USER + 5, 1, 2), 0);
    EXPECT_EQ(FindWindowObject(&plain), nullptr);
    EXPECT_EQ(WindowTableCount(), before);
}

TEST(WindowTable, GrowsInStepsOfHundredAndKeepsOrderOnRemoval)
{
    const int base = WindowTableCount();
    // The capacity steps below are counted from an empty table, so this test depends on the others
    // having destroyed their windows.
    ASSERT_EQ(base, 0) << "another test left windows bound";
    // Declared before the objects attached to them, so the widgets are destroyed after those
    // objects.
    std::vector<std::unique_ptr<QWidget>> widgets;
    std::vector<std::unique_ptr<AttachOnly>> objs;
    for (int i = 0; i < 250; i++) {
        widgets.push_back(std::make_unique<QWidget>());
        objs.push_back(std::make_unique<AttachOnly>());
        ASSERT_TRUE(objs.back()->Attach(widgets.back().get()));
        // Capacity grows only when a full table gets another entry: the 100th still fits in 100,
        // the 101st makes it 200 and the 201st makes it 300.
        int want = i < 100 ? 100 : i < 200 ? 200 : 300;
        ASSERT_EQ(WindowTableCapacity(), want) << "after " << i + 1 << " entries";
    }
    // A second attach of the same handle does not enter it twice.
    AttachOnly dup;
    dup.Attach(widgets[3].get());
    EXPECT_EQ(WindowTableCount(), 250);
    EXPECT_EQ(FindWindowObject(widgets[3].get()), objs[3].get());

    objs[120]->Detach();
    objs[0]->Detach();
    ASSERT_EQ(WindowTableCount(), 248);
    std::vector<TWin *> expect;
    for (int i = 1; i < 250; i++) {
        // The rest must close up in insertion order: entry 0 is object 1, and entry 119 is object
        // 121, as 120 is gone too. Moving the last entry into a gap would fail here.
        if (i != 120) expect.push_back(objs[size_t(i)].get());
    }
    for (int i = 0; i < 248; i++) ASSERT_EQ(WindowTableAt(i), expect[size_t(i)]) << "entry " << i;
    EXPECT_EQ(WindowTableCapacity(), 300) << "the table never shrinks";
    // Empties the table for the tests that follow. Objects 0 and 120 are detached a second time
    // here.
    for (auto &o : objs) o->Detach();
}

TEST(Messages, SendHandlesAtOncePostLaterInOrder)
{
    Recorder w;
    ASSERT_TRUE(w.Create());
    w.PostMessage(WM_USER + 1, 1);
    w.PostMessage(WM_USER + 1, 2);
    EXPECT_EQ(w.SendMessage(WM_USER + 1, 3), TRUE);
    // Only the sent message has run, although two were posted before it. Those wait for the loop,
    // which gives the final order 3, 1, 2.
    EXPECT_EQ(w.UserParams(), (std::vector<WPARAM>{3}));
    PumpUntil([&] { return w.UserParams().size() == 3; });
    EXPECT_EQ(w.UserParams(), (std::vector<WPARAM>{3, 1, 2}));
    w.Destroy();
}

TEST(Messages, PostToDestroyedWindowIsDropped)
{
    auto w = std::make_unique<Recorder>();
    ASSERT_TRUE(w->Create());
    HWND h = w->Handle();
    int got = 0;
    w->onUser = [&](UINT, WPARAM) { got++; };
    EXPECT_TRUE(PostMessage(h, WM_USER + 2, 0, 0));
    w->Destroy();
    EXPECT_FALSE(PostMessage(h, WM_USER + 2, 0, 0)) << "a gone window refuses posts";
    // Flushes the queue, so a count of 0 means the message was dropped and not merely still
    // waiting.
    PumpPending();
    EXPECT_EQ(got, 0);

    // The object itself gone as well: the queued message must not reach freed memory.
    auto w2 = std::make_unique<Recorder>();
    ASSERT_TRUE(w2->Create());
    EXPECT_TRUE(w2->PostMessage(WM_USER + 3));
    // Kept only as a key for the lookups after the object and its window are gone.
    HWND h2 = w2->Handle();
    w2.reset();
    PumpPending();
    EXPECT_FALSE(IsWindow(h2));
    EXPECT_EQ(FindWindowObject(h2), nullptr);
}

TEST(Messages, WorkerPostsArriveOnTheMainThreadInOrder)
{
    Recorder w;
    ASSERT_TRUE(w.Create());
    HWND h = w.Handle();
    // The worker captures the handle by value and does not use the Recorder, which belongs to the
    // main thread.
    std::thread worker([h] {
        for (WPARAM i = 0; i < 200; i++) PostMessage(h, WM_USER + 131, i, 0);
    });
    PumpUntil([&] { return w.UserParams().size() == 200; }, 5000);
    worker.join();
    std::vector<WPARAM> want(200);
    for (WPARAM i = 0; i < 200; i++) want[i] = i;
    EXPECT_EQ(w.UserParams(), want);
    for (const auto &s : w.seen) EXPECT_TRUE(s.mainThread);
    w.Destroy();
}

TEST(Messages, WorkerSendWaitsForTheMainThreadAnswer)
{
    class Answer : public TWin {
    public:
        // Adds 1 only on the main thread, so sending 20 gives 41 there and 40 anywhere else.
        BOOL EvUserMessage(UINT, WPARAM w, LPARAM) override { return BOOL(w * 2) + (OnMain() ? 1 : 0); }
    } w;
    ASSERT_TRUE(w.Create());
    LRESULT r = 0;
    bool done = false;
    std::thread worker([&] {
        r = SendMessage(w.Handle(), WM_USER + 9, 20, 0);
        done = true;
    });
    // The loop has to run before the join: the worker is blocked in SendMessage until this thread
    // handles the message, so joining first would deadlock.
    PumpUntil([&] { return done; });
    worker.join();
    EXPECT_EQ(r, 41);
    w.Destroy();
}

TEST(Timers, FireWithTheirIdsAndStopWhenKilled)
{
    Recorder w;
    ASSERT_TRUE(w.Create());
    std::vector<WPARAM> fired;
    // Timer 258 kills itself in its first tick. Waiting for three ticks of 264, which has the same
    // interval, gives it time to fire again if the kill had failed.
    w.onTimer = [&](WPARAM id) {
        fired.push_back(id);
        if (id == 258) w.KillTimer(258);
    };
    ASSERT_TRUE(w.SetTimer(258, 5));
    ASSERT_TRUE(w.SetTimer(264, 5));
    PumpUntil([&] { return std::count(fired.begin(), fired.end(), WPARAM(264)) >= 3; });
    EXPECT_EQ(std::count(fired.begin(), fired.end(), WPARAM(258)), 1);
    EXPECT_FALSE(w.KillTimer(258)) << "already gone";
    EXPECT_TRUE(w.KillTimer(264));
    HWND h = w.Handle();
    // Left running on purpose, so that destroying the window is what ends it.
    ASSERT_TRUE(w.SetTimer(265, 1));
    w.Destroy();
    EXPECT_FALSE(KillTimer(h, 265)) << "timers die with their window";
}

TEST(WaitPumping, OtherMessagesRunDuringTheWaitAndZeroReturnsAtOnce)
{
    Recorder w;
    ASSERT_TRUE(w.Create());
    int handled = 0;
    w.onUser = [&](UINT, WPARAM) { handled++; };

    w.PostMessage(WM_USER + 1);
    EXPECT_TRUE(w.WaitPumping(0));
    EXPECT_EQ(handled, 0) << "a zero wait pumps nothing";

    // The message still queued from before the zero wait is handled here.
    EXPECT_TRUE(w.WaitPumping(30));
    EXPECT_EQ(handled, 1) << "the posted message ran during the wait";
    EXPECT_FALSE(w.IsWaiting());
    EXPECT_FALSE(KillTimer(w.Handle(), 32000)) << "the wait removed its timer";
    w.Destroy();
}

TEST(WaitPumping, SecondWaitOnTheSameObjectReturnsAtOnce)
{
    Recorder w;
    ASSERT_TRUE(w.Create());
    int handled = 0;
    bool nestedReturned = false;
    // Starts at -1 so that a nested call that never ran is not mistaken for one that returned with
    // 0 handled.
    int handledWhenNestedReturned = -1;
    w.onUser = [&](UINT m, WPARAM) {
        if (m == WM_USER + 10) {
            // Posted before the nested wait, so pumping there would raise handled to 1 before it
            // is read. The outer wait delivers it later.
            w.PostMessage(WM_USER + 11);
            nestedReturned = w.WaitPumping(50);
            handledWhenNestedReturned = handled;
        } else {
            handled++;
        }
    };
    w.PostMessage(WM_USER + 10);
    EXPECT_TRUE(w.WaitPumping(40));
    EXPECT_TRUE(nestedReturned);
    EXPECT_EQ(handledWhenNestedReturned, 0) << "the nested call did not pump";
    EXPECT_EQ(handled, 1);
    w.Destroy();
}

TEST(WaitPumping, OuterTimerFiringInsideAnotherWaitIsAPlainTimer)
{
    Recorder a, b;
    ASSERT_TRUE(a.Create());
    ASSERT_TRUE(b.Create());
    int outerTicksSeen = 0;
    a.onTimer = [&](WPARAM id) { outerTicksSeen += id == 32000; };
    // Runs inside a's 10 ms wait and holds it up for 80 ms, so a's wait timer fires while b's loop
    // is the one pumping.
    a.onUser = [&](UINT, WPARAM) { b.WaitPumping(80); };
    a.PostMessage(WM_USER + 1);
    EXPECT_TRUE(a.WaitPumping(10));
    EXPECT_GE(outerTicksSeen, 1) << "a's wait timer reached EvTimer while b waited";
    a.Destroy();
    b.Destroy();
}

TEST(WaitPumping, EndsWhenItsWindowIsDestroyed)
{
    Recorder w;
    ASSERT_TRUE(w.Create());
    // Destroys the window from within its own wait. The 60000 ms below are far longer than the
    // test should take, so only an early end lets it finish promptly.
    w.onUser = [&](UINT, WPARAM) { DestroyWindow(w.Handle()); };
    w.PostMessage(WM_USER + 1);
    EXPECT_TRUE(w.WaitPumping(60000));
    EXPECT_EQ(w.Handle(), nullptr);
}

TEST(Quit, EndsRunAndEveryNestedLoopWithItsCode)
{
    class App : public TApp {
    public:
        App() : TApp(nullptr, "", 0) {}
        Recorder *win = nullptr;
        bool waitReturned = false;
        void CreateMainWindow() override
        {
            mainWnd = win = new Recorder;
            win->Create();
            // The quit is requested before the wait begins, so the wait has to notice a pending
            // quit and not only one that arrives while it pumps.
            win->onUser = [this](UINT, WPARAM) {
                PostQuitMessage(7);
                waitReturned = win->WaitPumping(60000);
            };
            // Posted rather than sent, so the handler runs once Run is pumping and the quit has a
            // loop to end.
            win->PostMessage(WM_USER + 1);
        }
    };
    int code;
    {
        App app;
        code = app.Run();
        EXPECT_TRUE(app.waitReturned);
    }
    EXPECT_EQ(code, 7);
    // The request outlives the application object, which is already destroyed here. It has to be
    // cleared, or it would still stand for later tests in this process.
    EXPECT_TRUE(QuitRequested());
    ClearQuitForTest();
}

TEST(Messages, RegisteredMessagesAreStableAndInTheirRange)
{
    UINT a = RegisterWindowMessage("TaskbarCreated");
    // Registered messages lie in 0xC000 to 0xFFFF, apart from the private range that starts at
    // WM_USER. The same name gives the same number again.
    EXPECT_GE(a, 0xC000u);
    EXPECT_LE(a, 0xFFFFu);
    EXPECT_EQ(RegisterWindowMessage("TaskbarCreated"), a);
    EXPECT_NE(RegisterWindowMessage("Other"), a);
}
