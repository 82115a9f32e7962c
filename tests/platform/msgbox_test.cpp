// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/msgbox.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// Checks how a message box call finds its answer. MessageBoxLocal converts its code page texts to
// UTF-8 and asks the handler if one is set, otherwise the presenter; with neither it prints to
// stderr and returns what dismissing the box would give. Both hooks are shared by the whole
// process, so the fixture empties them before and after each test.
class MsgBox : public ::testing::Test {
protected:
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }
    // The tests install lambdas that refer to their local variables. Left in place, they would be
    // called after those variables are gone.
    static void Clear()
    {
        SetMsgBoxHandler({});
        SetMsgBoxPresenter({});
    }
};

TEST_F(MsgBox, HandlerReceivesUtf8TextsAndAnswers)
{
    std::vector<MsgBoxCall> calls;
    SetMsgBoxHandler([&](const MsgBoxCall &c) {
        calls.push_back(c);
        return IDYES;
    });
    SetMsgBoxPresenter([](const MsgBoxCall &) {
        ADD_FAILURE() << "presenter used";
        return IDOK;
    });
    // A made-up address that is only passed along and compared; nothing may dereference it.
    auto *owner = reinterpret_cast<QWidget *>(0x1234);
    EXPECT_EQ(MessageBoxLocal(owner, "\xD6\xD0 1", "\xCC\xE1\xCA\xBE", MB_YESNO | MB_ICONQUESTION), IDYES);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].owner, owner);
    EXPECT_EQ(calls[0].text, "\xE4\xB8\xAD 1");
    EXPECT_EQ(calls[0].caption, "\xE6\x8F\x90\xE7\xA4\xBA");  // 提示
    EXPECT_EQ(calls[0].type, unsigned(MB_YESNO | MB_ICONQUESTION));
}

TEST_F(MsgBox, PresenterIsUsedWithoutHandler)
{
    int shown = 0;
    SetMsgBoxPresenter([&](const MsgBoxCall &c) {
        // The 0 for any other text makes the IDRETRY check below fail if the wrong text arrives.
        shown++;
        return c.text == "t" ? IDRETRY : 0;
    });
    EXPECT_EQ(MessageBoxLocal(nullptr, "t", "c", MB_RETRYCANCEL), IDRETRY);
    EXPECT_EQ(shown, 1);
}

TEST_F(MsgBox, WithoutGuiPrintsToStderrAndReturnsDismissAnswer)
{
    ::testing::internal::CaptureStderr();
    int answer = MessageBoxLocal(nullptr, "line1\r\nline2", "\xCC\xE1\xCA\xBE", MB_OKCANCEL);
    std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, IDCANCEL);
    EXPECT_EQ(printed, "\xE6\x8F\x90\xE7\xA4\xBA: line1\nline2\n");
}

TEST_F(MsgBox, DismissAnswers)
{
    struct Case {
        unsigned type;
        int answer;
    };
    // Icon and default-button flags must not affect the answer: MB_DEFBUTTON2 on a yes/no/cancel
    // box still gives IDCANCEL. Without a cancel button the answer is IDNO or IDABORT, and a lone
    // OK gives IDOK.
    const Case cases[] = {
        {MB_OK, IDOK},
        {MB_OK | MB_ICONERROR, IDOK},
        {MB_OKCANCEL, IDCANCEL},
        {MB_YESNOCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {MB_RETRYCANCEL, IDCANCEL},
        {MB_YESNO, IDNO},
        {MB_ABORTRETRYIGNORE, IDABORT},
    };
    for (const Case &c : cases) EXPECT_EQ(DismissAnswer(c.type), c.answer) << c.type;
}

}  // namespace
