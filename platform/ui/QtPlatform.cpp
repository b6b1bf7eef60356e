#include "platform/ui/QtPlatform.h"
#include "platform/Dialogs.h"
#include "platform/InputBox.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <QUrl>

namespace platform
{
namespace
{
template <typename F> auto OnGuiThread(F f) -> decltype(f())
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        return f();
    decltype(f()) result{};
    QMetaObject::invokeMethod(
        app, [&] { result = f(); }, Qt::BlockingQueuedConnection);
    return result;
}

QMessageBox::StandardButtons ToQt(unsigned buttons)
{
    QMessageBox::StandardButtons b;
    if (buttons & mbYes)
        b |= QMessageBox::Yes;
    if (buttons & mbNo)
        b |= QMessageBox::No;
    if (buttons & mbOK)
        b |= QMessageBox::Ok;
    if (buttons & mbCancel)
        b |= QMessageBox::Cancel;
    if (buttons & mbAbort)
        b |= QMessageBox::Abort;
    if (buttons & mbRetry)
        b |= QMessageBox::Retry;
    if (buttons & mbIgnore)
        b |= QMessageBox::Ignore;
    return b ? b : QMessageBox::StandardButtons(QMessageBox::Ok);
}

// The window a box is made over: the modal window on top (a progress dialog of a running
// operation, say) when there is one, so that the box, transient for it, comes above it; else the
// active window.
QWidget *BoxParent()
{
    if (QWidget *modal = QApplication::activeModalWidget())
        return modal;
    return QApplication::activeWindow();
}

// A box takes the keyboard; once it is answered the keys go where they went before it: to the
// window then active and, in it, to the widget that had the focus (the window manager may hand the
// focus to another window, or to none, when the box goes).
class KeyboardReturn
{
public:
    KeyboardReturn() : window(QApplication::activeWindow()), focus(QApplication::focusWidget()) {}
    KeyboardReturn(const KeyboardReturn &) = delete;
    KeyboardReturn &operator=(const KeyboardReturn &) = delete;
    ~KeyboardReturn()
    {
        if (!window || !window->isVisible())
            return;
        if (focus && focus->window() == window && focus->isVisible() && focus->isEnabled())
            focus->setFocus(Qt::ActiveWindowFocusReason);
        if (QApplication::activeWindow() != window)
            window->activateWindow();
    }

private:
    QPointer<QWidget> window;
    QPointer<QWidget> focus;
};

int FromQt(int button)
{
    switch (button) {
    case QMessageBox::Yes:
        return mrYes;
    case QMessageBox::No:
        return mrNo;
    case QMessageBox::Ok:
        return mrOk;
    case QMessageBox::Cancel:
        return mrCancel;
    case QMessageBox::Abort:
        return mrAbort;
    case QMessageBox::Retry:
        return mrRetry;
    case QMessageBox::Ignore:
        return mrIgnore;
    default:
        return mrCancel;
    }
}
} // namespace

void QtMessageService::ShowMessage(const std::string &text)
{
    OnGuiThread([&] {
        KeyboardReturn keys;
        QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(),
                        QString::fromLocal8Bit(text.c_str()), QMessageBox::Ok, BoxParent());
        return box.exec();
    });
}

int QtMessageService::MessageDlg(const std::string &text, TMsgDlgType type, unsigned buttons)
{
    return OnGuiThread([&] {
        QMessageBox::Icon icon = QMessageBox::Information;
        QString title;
        switch (type) {
        case TMsgDlgType::mtWarning:
            icon = QMessageBox::Warning;
            title = "Warning";
            break;
        case TMsgDlgType::mtError:
            icon = QMessageBox::Critical;
            title = "Error";
            break;
        case TMsgDlgType::mtInformation:
            icon = QMessageBox::Information;
            title = "Information";
            break;
        case TMsgDlgType::mtConfirmation:
            icon = QMessageBox::Question;
            title = "Confirm";
            break;
        }
        KeyboardReturn keys;
        QMessageBox box(icon, title, QString::fromLocal8Bit(text.c_str()), ToQt(buttons), BoxParent());
        return FromQt(box.exec());
    });
}

FileChooser QtFileChooser()
{
    return [](const FileDialogRequest &r) {
        QFileDialog dialog(QApplication::activeWindow(), QString::fromStdString(r.Title),
                           QString::fromStdString(r.InitialDir), QString::fromStdString(r.Filter));
        dialog.setAcceptMode(r.Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dialog.setFileMode(r.Save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        if (r.Save) {
            // One question per save: the chooser's only where the save has none of its own.
            dialog.setOption(QFileDialog::DontConfirmOverwrite, !r.ConfirmOverwrite);
            dialog.setDefaultSuffix(QString::fromStdString(r.DefaultExtension));
        }
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::string();
        return dialog.selectedFiles().constFirst().toStdString();
    };
}

void InstallQtPlatformServices()
{
    static QtMessageService service;
    SetMessageService(&service);
    SetFileChooser(QtFileChooser());
    SetInputAsker([](const InputRequest &r, std::string &text) {
        return OnGuiThread([&] {
            bool ok = false;
            QString answer = QInputDialog::getText(
                QApplication::activeWindow(), QString::fromStdString(r.Caption),
                QString::fromStdString(r.Prompt), QLineEdit::Normal, QString::fromStdString(r.Default), &ok);
            if (ok)
                text = answer.toStdString();
            return ok;
        });
    });
    SetMultiFileChooser([](const FileDialogRequest &r) {
        QStringList names = QFileDialog::getOpenFileNames(
            QApplication::activeWindow(), QString::fromStdString(r.Title),
            QString::fromStdString(r.InitialDir), QString::fromStdString(r.Filter));
        std::vector<std::string> chosen;
        for (const QString &name : names)
            chosen.push_back(name.toStdString());
        return chosen;
    });
    SetUrlOpener([](const std::string &target) {
        QUrl url = QUrl::fromUserInput(QString::fromStdString(target));
        return QDesktopServices::openUrl(url);
    });
}
} // namespace platform
