// After a message box the keys go back where they were, under a window manager that hands the
// keyboard from window to window: the user may have gone to another program while the box was
// up, and the box's going leaves the keyboard where the window manager puts it.
#include "platform/ui/QtPlatform.h"
#include "tests/gui/wm/WindowManager.h"
#include "tests/support/HangLimit.h"
#include "tests/support/ModalWatchdog.h"
#include "tests/support/TwoButtons.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace
{
std::string ActiveName()
{
    QWidget *active = QApplication::activeWindow();
    return active ? active->windowTitle().toStdString() : std::string("none");
}

TEST(KeyboardUnderAWindowManager, GoesBackToTheWindowAndWidgetThatHadItAfterABox)
{
    platform::QtMessageService service;
    testsupport::ForeignWindow other;
    const struct {
        const char *Name;
        std::function<void()> Show;
        QMessageBox::StandardButton Answer;
    } calls[] = {
        {"ShowMessage", [&] { service.ShowMessage("Read on first use"); }, QMessageBox::Ok},
        {"MessageDlg", [&] { service.MessageDlg("Go on?", TMsgDlgType::mtConfirmation, mbYes | mbNo); },
         QMessageBox::No},
    };
    for (const auto &call : calls) {
        SCOPED_TRACE(call.Name);
        QWidget window;
        window.setWindowTitle("Starting window");
        QPushButton *second = testsupport::ShowWithSecondOfTwoButtonsFocused(window);
        ASSERT_NE(second, nullptr) << "the window did not become active";
        ASSERT_EQ(QApplication::focusWidget(), second);

        // While the box is up the user goes to another program; then answers the box.
        bool otherHadTheKeys = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || !QTest::qWaitForWindowExposed(box, testsupport::EventWaitMs))
                return;
            poll.stop();
            otherHadTheKeys = other.Activate();
            QTest::qWait(100); // the window system's word of it reaches the program
            box->button(call.Answer)->click();
        });
        poll.start(10);
        {
            testsupport::ModalWatchdog watchdog;
            call.Show();
        }
        ASSERT_TRUE(otherHadTheKeys) << "the window manager did not give the other program the keyboard";
        EXPECT_TRUE(testsupport::SpinUntil([&] { return QApplication::activeWindow() == &window; }))
            << "active: " << ActiveName();
        EXPECT_EQ(QApplication::focusWidget(), second);
        EXPECT_TRUE(testsupport::SpinUntil([&] { return testsupport::KeyboardOnServer() == window.winId(); }))
            << "the X server gives the keys to window " << testsupport::KeyboardOnServer() << ", not to "
            << window.winId();
    }
}
} // namespace
