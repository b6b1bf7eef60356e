#pragma once
// Qt implementations of the platform services for the running program.
#include "platform/Dialogs.h"
#include "platform/Messages.h"

namespace platform
{
// Shows message boxes on the GUI thread; a call from another thread waits for the GUI thread
// to show the box and answer, so no box is ever created off the GUI thread.
class QtMessageService : public MessageService
{
public:
    // Follows which of the program's windows have the keyboard, so that the keys go back where
    // they were after a box.
    QtMessageService();
    void ShowMessage(const std::string &text) override;
    int MessageDlg(const std::string &text, TMsgDlgType type, unsigned buttons) override;
};

// Qt's file chooser as the program installs it (tests drive it as a user would).
FileChooser QtFileChooser();

// Installs the Qt message service, input box, file chooser and shell opener. Call after
// QApplication exists.
void InstallQtPlatformServices();
} // namespace platform
