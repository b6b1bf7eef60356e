/*
 * Routes each message to one service, chosen anew at every call: the calling thread's own if set,
 * otherwise the shared one, which starts as the stderr service. Both are plain pointers, so an
 * installed service must outlive its use.
 */
#include "platform/Messages.h"

#include <atomic>
#include <cstdio>

namespace platform
{
namespace
{
class StderrMessageService : public MessageService
{
public:
    void ShowMessage(const std::string &text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
    int MessageDlg(const std::string &text, TMsgDlgType, unsigned buttons) override
    {
        std::fprintf(stderr, "%s\n", text.c_str());
        // The order of these tests decides, not the order of the bits: mbNo | mbCancel answers
        // mrCancel. A set of only mbAbort, mbRetry or mbIgnore answers mrNone.
        if (buttons & mbYes)
            return mrYes;
        if (buttons & mbOK)
            return mrOk;
        if (buttons & mbCancel)
            return mrCancel;
        return (buttons & mbNo) ? mrNo : mrNone;
    }
};

StderrMessageService defaultService;
std::atomic<MessageService *> current{&defaultService};
thread_local MessageService *threadService = nullptr;
} // namespace

MessageService *SetThreadMessageService(MessageService *service)
{
    // The previous pointer is handed back so that a nested user can reinstall it afterwards.
    MessageService *before = threadService;
    threadService = service;
    return before;
}

void SetMessageService(MessageService *service)
{
    current.store(service ? service : &defaultService);
}

MessageService &Messages()
{
    if (threadService)
        return *threadService;
    return *current.load();
}
} // namespace platform

void ShowMessage(const std::string &text)
{
    platform::Messages().ShowMessage(text);
}

int MessageDlg(const std::string &text, TMsgDlgType type, unsigned buttons)
{
    return platform::Messages().MessageDlg(text, type, buttons);
}
