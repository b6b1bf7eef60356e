// The Qt message service must only ever build its boxes on the GUI thread, also when the tracing
// worker reports, and must hand back the button the user pressed.
#include "platform/ui/QtPlatform.h"
#include "tests/support/ModalWatchdog.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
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
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
