#pragma once
// The one path by which the program shows message boxes. The GUI installs a Qt implementation,
// tests install a recorder with scripted answers; core code never includes a widget header.
#include <string>

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation };

// Button sets, combinable with |.
enum TMsgDlgButtons : unsigned {
    mbYes = 1u << 0,
    mbNo = 1u << 1,
    mbOK = 1u << 2,
    mbCancel = 1u << 3,
    mbAbort = 1u << 4,
    mbRetry = 1u << 5,
    mbIgnore = 1u << 6,
};

// Modal results, numbered as the class library numbers them.
enum TModalResult : int {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
};

namespace platform
{
class MessageService
{
public:
    virtual ~MessageService() = default;
    virtual void ShowMessage(const std::string &text) = 0;
    virtual int MessageDlg(const std::string &text, TMsgDlgType type, unsigned buttons) = 0;
};

// Installs the service (not owned); nullptr restores the default, which writes to stderr and
// answers the first offered of Yes, OK, Cancel, No.
void SetMessageService(MessageService *service);
MessageService &Messages();
// Installs a service for the calling thread only (not owned), in front of the one above; nullptr
// removes it. A worker thread uses it to hold its messages for the GUI thread instead of waiting
// on a GUI thread that may be waiting for the worker. Answers the thread's service before.
MessageService *SetThreadMessageService(MessageService *service);
} // namespace platform

void ShowMessage(const std::string &text);
int MessageDlg(const std::string &text, TMsgDlgType type, unsigned buttons);
