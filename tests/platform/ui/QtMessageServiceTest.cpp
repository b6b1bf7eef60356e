// The Qt message service must only ever build its boxes on the GUI thread, also when the tracing
// worker reports, must hand back the button the user pressed, and must give the keyboard back to
// where it was once a box is answered.
#include "platform/ui/QtPlatform.h"
#include "tests/support/HangLimit.h"
#include "tests/support/ModalWatchdog.h"
#include "tests/support/TwoButtons.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

namespace
{
// Presses `button` on the first message box that appears, noting the thread it lives on.
void PressWhenShown(QMessageBox::StandardButton button, std::atomic<bool> &onGuiThread)
{
    auto *timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [timer, button, &onGuiThread] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (box && box->isVisible()) {
                onGuiThread = box->thread() == qApp->thread();
                box->button(button)->click();
                timer->deleteLater();
                return;
            }
        }
    });
    timer->start(10);
}

TEST(QtMessageService, AnswersOnTheGuiThread)
{
    platform::QtMessageService service;
    std::atomic<bool> onGuiThread{false};
    testsupport::ModalWatchdog watchdog;
    PressWhenShown(QMessageBox::No, onGuiThread);
    EXPECT_EQ(service.MessageDlg("Delete?", TMsgDlgType::mtConfirmation, mbYes | mbNo), mrNo);
    EXPECT_TRUE(onGuiThread);
}

TEST(QtMessageService, CallsFromAWorkerAreMarshalled)
{
    platform::QtMessageService service;
    std::atomic<bool> onGuiThread{false};
    std::atomic<int> answer{-1};
    testsupport::ModalWatchdog watchdog;
    PressWhenShown(QMessageBox::Yes, onGuiThread);
    std::thread worker([&] {
        answer = service.MessageDlg("From the worker", TMsgDlgType::mtWarning, mbYes | mbNo);
        QMetaObject::invokeMethod(
            qApp, [] { qApp->exit(0); }, Qt::QueuedConnection);
    });
    QApplication::exec();
    worker.join();
    EXPECT_EQ(answer.load(), mrYes);
    EXPECT_TRUE(onGuiThread);
}
// After a box, the keys go where they went before it: the window that was active is active again
// and the widget that had the focus (not the first of its window) has it, though nothing else made
// the window active again when the box went.
TEST(QtMessageService, TheKeyboardGoesBackWhereItWasAfterABox)
{
    platform::QtMessageService service;
    const struct {
        const char *Name;
        std::function<void()> Show;
    } calls[] = {
        {"ShowMessage", [&] { service.ShowMessage("Read on first use"); }},
        {"MessageDlg", [&] { service.MessageDlg("Go on?", TMsgDlgType::mtConfirmation, mbYes | mbNo); }},
    };
    for (const auto &call : calls) {
        SCOPED_TRACE(call.Name);
        QWidget other;
        other.show();
        QWidget window;
        QPushButton *second = testsupport::ShowWithSecondOfTwoButtonsFocused(window);
        ASSERT_NE(second, nullptr) << "the window did not become active";
        ASSERT_EQ(QApplication::focusWidget(), second);
        {
            testsupport::ModalWatchdog watchdog;
            std::atomic<bool> onGuiThread{false};
            PressWhenShown(call.Name == std::string("ShowMessage") ? QMessageBox::Ok : QMessageBox::No,
                           onGuiThread);
            call.Show();
        }
        EXPECT_TRUE(testsupport::SpinUntil([&] { return QApplication::activeWindow() == &window; }))
            << "active: " << (QApplication::activeWindow() ? "another window" : "none");
        EXPECT_EQ(QApplication::focusWidget(), second);
    }
}

// A window that has gone never keeps the keyboard: the window system's word that it has the
// keyboard may come after it went (a progress window shown and hidden within a moment); the keys
// then go back to the window that had them before, to the widget that had the focus there.
TEST(QtMessageService, AWindowThatHasGoneNeverKeepsTheKeyboard)
{
    platform::QtMessageService service;
    QWidget window;
    QPushButton *second = testsupport::ShowWithSecondOfTwoButtonsFocused(window);
    ASSERT_NE(second, nullptr) << "the window did not become active";
    QWidget gone;
    gone.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&gone, testsupport::EventWaitMs));
    gone.hide();
    QApplication::setActiveWindow(&gone); // the word that comes late
    EXPECT_TRUE(testsupport::SpinUntil([&] { return QApplication::activeWindow() == &window; }))
        << "active: " << (QApplication::activeWindow() == &gone ? "the window that went" : "another or none");
    EXPECT_EQ(QApplication::focusWidget(), second);
}
// A box that comes while no window has the keyboard (the user gone to another program, a
// chooser just closed) hands the keys, once answered, to the window that had them last and to the
// widget that had the focus there. In a process of its own, whose message service is its first:
// the service keeps the history of where the keyboard was from its start.
TEST(QtMessageServiceDeathTest, ABoxWhileNoWindowIsActiveHandsTheKeysToTheWindowThatHadThemLast)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            platform::QtMessageService service;
            QWidget window;
            QPushButton *second = testsupport::ShowWithSecondOfTwoButtonsFocused(window);
            if (!second) {
                std::fprintf(stderr, "the window did not become active\n");
                std::_Exit(2);
            }
            QApplication::setActiveWindow(nullptr); // the keys are elsewhere
            {
                testsupport::ModalWatchdog watchdog;
                std::atomic<bool> onGuiThread{false};
                PressWhenShown(QMessageBox::Ok, onGuiThread);
                service.ShowMessage("Read on first use");
            }
            const testing::AssertionResult back =
                testsupport::SpinUntil([&] { return QApplication::activeWindow() == &window; });
            const bool focused = QApplication::focusWidget() == second;
            std::fprintf(stderr, "the window %s active (%s); the second button %s the focus\n",
                         back ? "is" : "is not", back.message(), focused ? "has" : "has not");
            std::_Exit(back && focused ? 0 : 1);
        },
        testing::ExitedWithCode(0), "the window is active");
}
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
