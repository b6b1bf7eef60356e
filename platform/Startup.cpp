/*
 * Gives SIGXFSZ an empty handler, because its default action ends the process; a write beyond the
 * file-size limit then fails with EFBIG.
 */
#include "platform/Startup.h"

#include <csignal>

namespace platform
{
std::atomic<int> InitialisationStage{0};

namespace
{
void IgnoreSignal(int) {}
} // namespace

void TakeFileSizeLimitAsWriteError()
{
    struct sigaction action {
    };
    action.sa_handler = IgnoreSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGXFSZ, &action, nullptr);
}
} // namespace platform
