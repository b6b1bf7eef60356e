#pragma once
// Drives Qt's own file chooser (the one the program installs, platform::QtFileChooser) from a
// timer, as a user would: each chooser that shows is given a path and accepted; any question box
// that the chooser raises itself is recorded and answered Yes. Header-only: the test support
// library does not link the widgets.
#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <string>
#include <vector>

namespace testsupport
{
class FileDialogDriver
{
public:
    explicit FileDialogDriver(std::string Path) : path(std::move(Path))
    {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] { Poll(); });
        timer.start();
    }

    int Choosers = 0;                   // choosers given the path and accepted
    std::vector<std::string> Questions; // boxes the choosers asked themselves

private:
    void Poll()
    {
        // Accepting runs from the chooser's own loop (queued), so a box it raises meanwhile is
        // seen by the next tick of this timer.
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (!w->isVisible() || Handled(w))
                continue;
            if (auto *box = qobject_cast<QMessageBox *>(w)) {
                handled.push_back(box);
                Questions.push_back(box->text().toStdString());
                QAbstractButton *yes = box->button(QMessageBox::Yes);
                QMetaObject::invokeMethod(
                    box, [box, yes] { yes ? yes->click() : box->accept(); }, Qt::QueuedConnection);
            } else if (auto *chooser = qobject_cast<QFileDialog *>(w)) {
                handled.push_back(chooser);
                ++Choosers;
                chooser->selectFile(QString::fromStdString(path));
                QMetaObject::invokeMethod(chooser, "accept", Qt::QueuedConnection);
            }
        }
    }
    bool Handled(QWidget *w) const
    {
        for (const QPointer<QWidget> &h : handled)
            if (h == w)
                return true;
        return false;
    }

    std::string path;
    QTimer timer;
    std::vector<QPointer<QWidget>> handled;
};
} // namespace testsupport
