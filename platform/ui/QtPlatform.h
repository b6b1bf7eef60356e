#pragma once
// Qt implementations of the platform services for the running program.
#include "platform/Dialogs.h"
#include "platform/Messages.h"

class QWidget;

namespace platform
{
// Shows message boxes on the GUI thread; a call from another thread waits for the GUI thread
// to show the box and answer, so no box is ever created off the GUI thread.
class QtMessageService : public MessageService
{
public:
    QtMessageService();
    void ShowMessage(const std::string &text) override;
    int MessageDlg(const std::string &text, TMsgDlgType type, unsigned buttons) override;
};

// Gives Window (shown) the keyboard, with Focus (a widget of it) focused: what a window that
// started a box or an operation gets back once that is over.
void GiveKeyboard(QWidget *Window, QWidget *Focus = nullptr);

// Qt's file chooser as the program installs it (tests drive it as a user would).
FileChooser QtFileChooser();

// Installs the Qt message service, input box, file chooser and shell opener. Call after
// QApplication exists.
void InstallQtPlatformServices();
} // namespace platform
