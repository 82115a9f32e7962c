// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/report.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// Checks where Report sends a message: to the handler if one is set, else to the presenter, else
// to stderr. Both hooks are global to the process, so the fixture empties them before and after
// each test; one left behind would capture the next test's reports and refer to locals that are
// gone.
class ReportTest : public ::testing::Test {
protected:
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }
    static void Clear()
    {
        SetReportHandler({});
        SetReportPresenter({});
    }
};

TEST_F(ReportTest, HandlerReceivesUtf8TextsAndAnswers)
{
    std::vector<ReportCall> calls;
    SetReportHandler([&](const ReportCall &c) {
        calls.push_back(c);
        return IDYES;
    });
    SetReportPresenter([](const ReportCall &) {
        ADD_FAILURE() << "presenter used";
        return IDOK;
    });
    // Only the pointer's value is compared, so it need not point at an object.
    auto *owner = reinterpret_cast<void *>(0x1234);
    EXPECT_EQ(Report(owner, "\xD6\xD0 1", "\xCC\xE1\xCA\xBE", MB_YESNO | MB_ICONQUESTION), IDYES);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].owner, owner);
    EXPECT_EQ(calls[0].text, "\xE4\xB8\xAD 1");
    EXPECT_EQ(calls[0].caption, "\xE6\x8F\x90\xE7\xA4\xBA");  // 提示
    EXPECT_EQ(calls[0].type, unsigned(MB_YESNO | MB_ICONQUESTION));
}

TEST_F(ReportTest, PresenterIsUsedWithoutHandler)
{
    int shown = 0;
    SetReportPresenter([&](const ReportCall &c) {
        shown++;
        // Answers 0 for another text, so the IDRETRY check covers the text as well.
        return c.text == "t" ? IDRETRY : 0;
    });
    EXPECT_EQ(Report(nullptr, "t", "c", MB_RETRYCANCEL), IDRETRY);
    EXPECT_EQ(shown, 1);
}

TEST_F(ReportTest, WithoutGuiPrintsToStderrAndReturnsDismissAnswer)
{
    ::testing::internal::CaptureStderr();
    // The expected output is caption, colon, text and a final newline, with "\r\n" reduced to
    // "\n".
    int answer = Report(nullptr, "line1\r\nline2", "\xCC\xE1\xCA\xBE", MB_OKCANCEL);
    std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, IDCANCEL);
    EXPECT_EQ(printed, "\xE6\x8F\x90\xE7\xA4\xBA: line1\nline2\n");
}

TEST_F(ReportTest, DismissAnswers)
{
    struct Case {
        unsigned type;
        int answer;
    };
    // Icon and default-button bits leave the answer unchanged. Sets with a cancel button give
    // IDCANCEL, and MB_YESNO, which has none, gives IDNO.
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
