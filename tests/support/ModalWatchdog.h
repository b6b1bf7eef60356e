#pragma once
// A watchdog for a test that drives a modal window (a chooser, a message box, a modal dialog):
// should a modal window stay on screen for the time given, the test fails with what was on screen
// and every modal window is closed, so that the test goes on to its end instead of hanging. Time
// alone is no failure: a test that takes longer with no window in the way is not failed. Should
// the GUI thread not even get back to an event loop, the program is ended with the test's name
// once the time given and half a minute more have passed since the watchdog was made.
// Header-only: the test support library does not link the widgets.
#include "tests/support/Watchdog.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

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
        timer.setInterval(PollMs);
        QObject::connect(&timer, &QTimer::timeout, [this] { Poll(); });
        timer.start();
    }
    ModalWatchdog(const ModalWatchdog &) = delete;
    ModalWatchdog &operator=(const ModalWatchdog &) = delete;

    bool Fired() const { return fired; }

private:
    using Clock = std::chrono::steady_clock;
    // How much longer than the limit the GUI thread may stay away from an event loop.
    static constexpr std::chrono::seconds BackstopGrace{30};
    // How often the modal windows on screen are looked at; once fired, how soon a new one closes.
    static constexpr int PollMs = 50;

    static std::string CurrentTest()
    {
        const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
        return info ? std::string(info->test_suite_name()) + "." + info->name() : "(no test)";
    }

    std::string BackstopMessage()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return test + ": still in the scope of its modal window's watchdog " +
               std::to_string((limit + BackstopGrace).count()) + " s after it started, ended" +
               (!screen.empty() ? screen
                                : " (no modal window had stayed on screen for " +
                                      std::to_string(limit.count()) + " s when last looked)");
    }

    static bool ModalOnScreen(const QWidget *w)
    {
        return w->isVisible() && w->windowModality() != Qt::NonModal;
    }

    void Poll()
    {
        if (fired) {
            CloseModalWindows();
            return;
        }
        // Each modal window on screen with the time it was first seen; one that went is forgotten.
        const Clock::time_point now = Clock::now();
        std::vector<std::pair<QPointer<QWidget>, Clock::time_point>> stillShown;
        bool stayed = false;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (!ModalOnScreen(w))
                continue;
            Clock::time_point since = now;
            for (const auto &[seen, at] : shown)
                if (seen == w)
                    since = at;
            stillShown.emplace_back(w, since);
            stayed = stayed || now - since >= limit;
        }
        shown = std::move(stillShown);
        if (!stayed)
            return;
        fired = true;
        const std::string onScreen = DescribeScreen();
        {
            std::lock_guard<std::mutex> lock(mutex);
            screen = " (when the watchdog fired:" + onScreen + ")";
        }
        ADD_FAILURE() << "a modal window stayed on screen for " << limit.count()
                      << " s; on screen:" << onScreen;
        // From now on modal windows are closed as soon as they show.
        CloseModalWindows();
    }

    static void CloseModalWindows()
    {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (!ModalOnScreen(w))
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
    std::vector<std::pair<QPointer<QWidget>, Clock::time_point>> shown;
    bool fired = false;
    std::mutex mutex;
    std::string screen; // guarded by mutex
    // Last, so that it is gone before anything its message reads.
    Watchdog backstop;
};
} // namespace testsupport
