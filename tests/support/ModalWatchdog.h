#pragma once
// A watchdog for a test that drives a modal window (a chooser, a message box, a modal dialog):
// should a modal window stay on screen while the GUI thread sits idle for the time given (nothing
// answers it), the test fails with what was on screen and every modal window is closed, so that
// the test goes on to its end instead of hanging. Only the GUI thread's idle time counts, not the
// time it runs or waits for a CPU: a progress window over work that goes on, or a busy machine,
// is no failure; nor is time alone, a test that takes longer with no window in the way. Should
// the GUI thread not even get back to an event loop, the program is ended with the test's name by
// a CPU watchdog of the time given and half a minute more (or its wall-clock backstop).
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
#include <cstdio>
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

// The time the calling thread has spent running or runnable (waiting for a CPU), from the
// scheduler's own figures; zero where the system does not give them.
inline std::chrono::nanoseconds ThreadBusyTime()
{
    unsigned long long ran = 0, waited = 0;
    if (std::FILE *f = std::fopen("/proc/thread-self/schedstat", "r")) {
        if (std::fscanf(f, "%llu %llu", &ran, &waited) != 2)
            ran = waited = 0;
        std::fclose(f);
    }
    return std::chrono::nanoseconds(ran + waited);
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
    // When a window was first seen: the clock, and the GUI thread's busy time.
    struct Since {
        Clock::time_point At;
        std::chrono::nanoseconds Busy;
    };
    // How much more CPU time than the limit the process may spend with the GUI thread away from an
    // event loop.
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
        return test + ": still in the scope of its modal window's watchdog" +
               (!screen.empty() ? screen
                                : " (no modal window had stayed on screen for " +
                                      std::to_string(limit.count()) + " s of idle time when last looked)");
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
        // Each modal window on screen with when it was first seen; one that went is forgotten. A
        // window has stayed once the GUI thread has been idle for the limit since: the time
        // passed less what the thread ran or waited for a CPU meanwhile.
        const Since now{Clock::now(), ThreadBusyTime()};
        std::vector<std::pair<QPointer<QWidget>, Since>> stillShown;
        bool stayed = false;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (!ModalOnScreen(w))
                continue;
            Since since = now;
            for (const auto &[seen, at] : shown)
                if (seen == w)
                    since = at;
            stillShown.emplace_back(w, since);
            const auto idle = (now.At - since.At) - (now.Busy - since.Busy);
            if (idle >= limit) {
                stayed = true;
                wall = now.At - since.At;
            }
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
        ADD_FAILURE() << "a modal window stayed on screen, the GUI thread idle, for " << limit.count()
                      << " s (" << SecondsText(wall) << " wall); on screen:" << onScreen;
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
    std::vector<std::pair<QPointer<QWidget>, Since>> shown;
    Clock::duration wall{}; // how long the window that stayed had been on screen
    bool fired = false;
    std::mutex mutex;
    std::string screen; // guarded by mutex
    // Last, so that it is gone before anything its message reads.
    Watchdog backstop;
};
} // namespace testsupport
