#pragma once
// Drives Qt's own file chooser (the one the program installs, platform::QtFileChooser) from a
// timer, as a user would: the path is typed into each chooser that shows and the chooser accepted,
// again until it has closed (an OK that comes too early is taken as "open this folder"); any
// question box that the chooser raises itself is recorded and answered, Yes, or No
// and the chooser then cancelled. A watchdog fails the test with what is on screen should a window
// stay. Header-only: the test support library does not link the widgets.
#include "tests/support/ModalWatchdog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

namespace testsupport
{
class FileDialogDriver
{
public:
    enum class Answer { Yes, NoThenCancel };

    explicit FileDialogDriver(std::string Path, Answer Questions = Answer::Yes)
        : path(std::move(Path)), answer(Questions)
    {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] { Poll(); });
        timer.start();
    }

    int Choosers = 0;                   // choosers that showed
    std::vector<std::string> Questions; // boxes the choosers asked themselves

private:
    void Poll()
    {
        // Only the window on top takes input; the steps run from its own loop (queued), so a box
        // an accept raises meanwhile is seen by a later tick of this timer.
        QWidget *top = QApplication::activeModalWidget();
        if (!top || !top->isVisible())
            return;
        auto *box = qobject_cast<QMessageBox *>(top);
        if (box && qobject_cast<QFileDialog *>(box->parentWidget())) { // a chooser's own question
            if (FirstSight(box))
                Questions.push_back(box->text().toStdString());
            Retry(box, [this, box] {
                const bool yes = answer == Answer::Yes;
                declined = !yes;
                if (QAbstractButton *button = box->button(yes ? QMessageBox::Yes : QMessageBox::No))
                    button->click();
                else
                    box->reject();
            });
        } else if (auto *chooser = qobject_cast<QFileDialog *>(top)) {
            if (FirstSight(chooser))
                ++Choosers;
            Retry(chooser, [this, chooser] {
                if (declined) {
                    declined = false;
                    chooser->reject();
                    return;
                }
                // Typed into the name field, as a user does: selectFile leaves a field that has
                // the focus as it is.
                const QString typed = QString::fromStdString(path);
                if (auto *name = chooser->findChild<QLineEdit *>("fileNameEdit"))
                    name->setText(typed);
                else
                    chooser->selectFile(typed);
                static_cast<QDialog *>(chooser)->accept(); // QFileDialog's own, protected there
            });
        }
    }
    bool FirstSight(QWidget *w)
    {
        for (const QPointer<QWidget> &s : seen)
            if (s == w)
                return false;
        seen.push_back(w);
        return true;
    }
    // Runs Step on Target from the event loop, once now and again every RetryMs while Target is
    // still the window on top; never when another window has come above it meanwhile.
    void Retry(QWidget *target, std::function<void()> step)
    {
        constexpr int RetryMs = 150;
        if (target == last && since.isValid() && since.elapsed() < RetryMs)
            return;
        last = target;
        since.start();
        QPointer<QWidget> guarded(target);
        QMetaObject::invokeMethod(
            target,
            [guarded, step] {
                if (guarded && guarded->isVisible() && QApplication::activeModalWidget() == guarded)
                    step();
            },
            Qt::QueuedConnection);
    }

    std::string path;
    Answer answer;
    bool declined = false; // a question was answered No: the chooser is cancelled next
    ModalWatchdog watchdog;
    QTimer timer;
    std::vector<QPointer<QWidget>> seen;
    QPointer<QWidget> last;
    QElapsedTimer since;
};
} // namespace testsupport
