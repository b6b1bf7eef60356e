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

// Gives Window (shown) the keyboard, with Focus (a widget of it) focused.
void GiveKeyboard(QWidget *Window, QWidget *Focus)
{
    if (!Window)
        return;
    Window = Window->window();
    if (Focus && Focus->window() == Window && Focus->isVisible() && Focus->isEnabled())
        Focus->setFocus(Qt::ActiveWindowFocusReason);
    if (QApplication::activeWindow() != Window)
        Window->activateWindow();
}

void GiveKeyboardTo(QWidget *Window)
{
    GiveKeyboard(Window, Window->focusWidget());
}

// The windows of the program in the order they last had the keyboard, the latest last. A box
// raised just after a window went (a file chooser, say) comes while no window has the keyboard
// yet: it then belongs to the window that had it before. A window that has gone never keeps the
// keyboard: the window system's word that it has it may come after it went (a progress window
// shown and hidden within a moment, say), and the keys would then go nowhere until a click; the
// keyboard then goes back to the window that had it before.
class KeyboardHistory : public QObject
{
public:
    using QObject::QObject;

    QWidget *Latest() const
    {
        for (auto it = windows.rbegin(); it != windows.rend(); ++it)
            if (*it && (*it)->isVisible())
                return *it;
        return nullptr;
    }

protected:
    bool eventFilter(QObject *Watched, QEvent *Event) override
    {
        if (Event->type() == QEvent::WindowActivate && Watched->isWidgetType()) {
            auto *window = static_cast<QWidget *>(Watched);
            if (window->isWindow() && !window->isVisible()) {
                // Once the activation is through: the window system may be mid-way.
                QMetaObject::invokeMethod(
                    this,
                    [this] {
                        QWidget *active = QApplication::activeWindow();
                        if (active && !active->isVisible())
                            if (QWidget *latest = Latest())
                                GiveKeyboardTo(latest);
                    },
                    Qt::QueuedConnection);
            } else if (window->isWindow()) {
                windows.removeAll(window);
                windows.removeAll(nullptr);
                windows.append(window);
                if (windows.size() > 16)
                    windows.removeFirst();
            }
        }
        return false;
    }

private:
    QList<QPointer<QWidget>> windows;
};

KeyboardHistory *History()
{
    static QPointer<KeyboardHistory> history;
    if (!history && qApp) {
        history = new KeyboardHistory(qApp);
        qApp->installEventFilter(history);
    }
    return history;
}

// The window that has the keyboard, or had it last while none has.
QWidget *KeyboardWindow()
{
    if (QWidget *active = QApplication::activeWindow(); active && active->isVisible())
        return active;
    return History() ? History()->Latest() : nullptr;
}

// The window a box is made over: the modal window on top (a progress dialog of a running
// operation, say) when there is one, so that the box, transient for it, comes above it; else the
// window with the keyboard.
QWidget *BoxParent()
{
    if (QWidget *modal = QApplication::activeModalWidget())
        return modal;
    return KeyboardWindow();
}

// A box takes the keyboard; once it is answered the keys go where they went before it: to the
// window that had them and, in it, to the widget that had the focus (the window manager may hand
// the focus to another window, or to none, when the box goes).
class KeyboardReturn
{
public:
    KeyboardReturn() : window(KeyboardWindow()), focus(window ? window->focusWidget() : nullptr) {}
    KeyboardReturn(const KeyboardReturn &) = delete;
    KeyboardReturn &operator=(const KeyboardReturn &) = delete;
    ~KeyboardReturn()
    {
        if (window && window->isVisible())
            GiveKeyboard(window, focus);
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

QtMessageService::QtMessageService()
{
    History();
}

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
