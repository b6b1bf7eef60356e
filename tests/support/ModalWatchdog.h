#pragma once
// A watchdog for a test that drives a modal window (a chooser, a message box, a modal dialog):
// were a window still in the way when the time is up, the test fails with what was on screen and
// every modal window is closed, so that the test goes on to its end instead of hanging. Should the
// GUI thread not even get back to an event loop, the program is ended with the test's name a
// little later. Header-only: the test support library does not link the widgets.
#include "tests/support/Watchdog.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>

namespace testsupport
{
// The visible top-level windows, one a line: class, name, title, whether modal, and the texts of
// dialogs (a box's message, a chooser's folder and selection, labels and edits).
inline std::string DescribeScreen()
{
    std::string out;
    auto quoted = [](const QString &text) { return "\"" + text.toStdString() + "\""; };
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (!w->isVisible())
            continue;
        out += "\n  ";
        out += w->metaObject()->className();
        if (!w->objectName().isEmpty())
            out += " " + w->objectName().toStdString();
        out += " title " + quoted(w->windowTitle());
        if (w == QApplication::activeModalWidget())
            out += " (modal, on top)";
        else if (w->isModal())
            out += " (modal)";
        if (auto *box = qobject_cast<QMessageBox *>(w))
            out += " text " + quoted(box->text());
        if (auto *chooser = qobject_cast<QFileDialog *>(w))
            out += " folder " + quoted(chooser->directory().absolutePath()) + " selected " +
                   quoted(chooser->selectedFiles().join(", "));
        if (!qobject_cast<QDialog *>(w))
            continue;
        for (QLabel *label : w->findChildren<QLabel *>())
            if (label->isVisible() && !label->text().isEmpty())
                out += " label " + quoted(label->text());
        for (QLineEdit *edit : w->findChildren<QLineEdit *>())
            if (edit->isVisible())
                out += " edit " + quoted(edit->text());
    }
    return out.empty() ? "\n  (no window shown)" : out;
}

class ModalWatchdog
{
public:
    explicit ModalWatchdog(std::chrono::seconds Limit = std::chrono::seconds(10))
        : limit(Limit), test(CurrentTest()),
          backstop(
              Limit + BackstopGrace, [this] { return BackstopMessage(); }, Watchdog::Ending::Abort)
    {
        timer.setSingleShot(false);
        timer.setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(limit));
        QObject::connect(&timer, &QTimer::timeout, [this] { Expire(); });
        timer.start();
    }
    ModalWatchdog(const ModalWatchdog &) = delete;
    ModalWatchdog &operator=(const ModalWatchdog &) = delete;

    bool Fired() const { return fired; }

private:
    // How much longer than the limit the GUI thread may stay away from an event loop.
    static constexpr std::chrono::seconds BackstopGrace{30};

    static std::string CurrentTest()
    {
        const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
        return info ? std::string(info->test_suite_name()) + "." + info->name() : "(no test)";
    }

    std::string BackstopMessage()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return test + ": still held " + std::to_string((limit + BackstopGrace).count()) +
               " s after its modal window's watchdog started, ended" + screen;
    }

    void Expire()
    {
        if (!fired) {
            fired = true;
            const std::string shown = DescribeScreen();
            {
                std::lock_guard<std::mutex> lock(mutex);
                screen = " (when the watchdog fired:" + shown + ")";
            }
            ADD_FAILURE() << "a modal window was still in the way after " << limit.count()
                          << " s; on screen:" << shown;
            // From now on modal windows are closed as soon as they show.
            timer.setInterval(50);
        }
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (!w->isVisible() || w->windowModality() == Qt::NonModal)
                continue;
            if (auto *dialog = qobject_cast<QDialog *>(w))
                dialog->reject();
            else
                w->close();
        }
    }

    std::chrono::seconds limit;
    std::string test;
    QTimer timer;
    bool fired = false;
    std::mutex mutex;
    std::string screen; // guarded by mutex
    // Last, so that it is gone before anything its message reads.
    Watchdog backstop;
};
} // namespace testsupport
