// SPDX-License-Identifier: GPL-3.0-or-later
// The Qt message-box presenter: a worker's box is shown by the main thread
// with the type's buttons, icon and default; the clicked button becomes the
// answer; offscreen without anyone to answer it is printed and dismissed.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>
#include <thread>

#include "fwfixture.h"
#include "framework/tapp.h"
#include "platform/codepage.h"
#include "desktop/msgbox.h"

namespace {
struct Seen {
    bool mainThread = false;
    QString title, text;
    QMessageBox::StandardButtons buttons;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

class PresenterTest : public testing::Test {
protected:
    void SetUp() override
    {
        SetReportHandler({});
        InstallMsgBoxPresenter();
    }
    void TearDown() override { SetMsgBoxExecForTest({}); }

    // Runs the box on a worker while the main thread keeps its loop going.
    int FromWorker(const std::string &text, const std::string &caption, unsigned type)
    {
        int answer = -1;
        bool done = false;
        std::thread worker([&] {
            answer = MessageBoxLocal(nullptr, text.c_str(), caption.c_str(), type);
            done = true;
        });
        PumpUntil([&] { return done; }, 5000);
        worker.join();
        return answer;
    }
};
}  // namespace

TEST_F(PresenterTest, WorkerBoxIsShownByTheMainThread)
{
    Seen seen;
    int click = QMessageBox::No;
    SetMsgBoxExecForTest([&](QMessageBox &box) {
        seen.mainThread = OnMain();
        seen.title = box.windowTitle();
        seen.text = box.text();
        seen.buttons = box.standardButtons();
        seen.icon = box.icon();
        seen.defaultButton = box.standardButton(box.defaultButton());
        return click;
    });
    int answer = FromWorker(ToLocal("文件传送失败\r\n重试吗?"), ToLocal("提示"),
                            MB_YESNOCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2);
    EXPECT_TRUE(seen.mainThread);
    EXPECT_EQ(seen.title, QString::fromUtf8("提示"));
    EXPECT_EQ(seen.text, QString::fromUtf8("文件传送失败\n重试吗?"));
    EXPECT_EQ(seen.buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    EXPECT_EQ(seen.icon, QMessageBox::Question);
    EXPECT_EQ(seen.defaultButton, QMessageBox::No);
    EXPECT_EQ(answer, IDNO);
}

TEST_F(PresenterTest, ButtonsIconsAndAnswersByType)
{
    struct Case {
        unsigned type;
        QMessageBox::StandardButtons buttons;
        QMessageBox::Icon icon;
        int click;
        int answer;
    };
    const Case cases[] = {
        {MB_OK, QMessageBox::Ok, QMessageBox::NoIcon, QMessageBox::Ok, IDOK},
        {MB_OKCANCEL | MB_ICONEXCLAMATION, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Warning,
         QMessageBox::Cancel, IDCANCEL},
        {MB_ABORTRETRYIGNORE | MB_ICONHAND, QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore,
         QMessageBox::Critical, QMessageBox::Ignore, IDIGNORE},
        {MB_YESNO | MB_ICONASTERISK, QMessageBox::Yes | QMessageBox::No, QMessageBox::Information,
         QMessageBox::Yes, IDYES},
        {MB_RETRYCANCEL, QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::NoIcon, QMessageBox::Retry,
         IDRETRY},
        // Closed without a button: the answer of a user who dismisses it.
        {MB_YESNOCANCEL, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::NoIcon,
         QMessageBox::NoButton, IDCANCEL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        QMessageBox::StandardButtons buttons;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        SetMsgBoxExecForTest([&](QMessageBox &box) {
            buttons = box.standardButtons();
            icon = box.icon();
            return c.click;
        });
        EXPECT_EQ(MessageBoxLocal(nullptr, "t", "c", c.type), c.answer);
        EXPECT_EQ(buttons, c.buttons);
        EXPECT_EQ(icon, c.icon);
    }
}

TEST_F(PresenterTest, OffscreenWithoutAnAnswererPrintsAndDismisses)
{
    testing::internal::CaptureStderr();
    int okCancel = FromWorker(ToLocal("无法连接"), ToLocal("提示"), MB_OKCANCEL);
    int ok = MessageBoxLocal(nullptr, "only", "box", MB_OK);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(okCancel, IDCANCEL);
    EXPECT_EQ(ok, IDOK);
    EXPECT_NE(err.find("提示"), std::string::npos);
    EXPECT_NE(err.find("无法连接"), std::string::npos);
    EXPECT_NE(err.find("only"), std::string::npos);
}

TEST_F(PresenterTest, OwnerDeletedWhileTheBoxIsOpen)
{
    // The owner goes away while its box is up (a window deleted at shut-down):
    // the box goes with it and the call still returns its answer.
    auto *owner = new QWidget;
    bool boxGone = false;
    SetMsgBoxExecForTest([&](QMessageBox &box) {
        QObject::connect(&box, &QObject::destroyed, [&] { boxGone = true; });
        delete owner;
        return int(QMessageBox::Ok);
    });
    EXPECT_EQ(MessageBoxLocal(owner, "x", "y", MB_OK), IDOK);
    EXPECT_TRUE(boxGone);
}
