#include "platform/Startup.h"

namespace platform
{
std::atomic<int> InitialisationStage{0};
} // namespace platform
