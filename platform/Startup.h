#pragma once
// Start-up bookkeeping shared by the windows built at start-up.
#include <atomic>

namespace platform
{
// How far the construction of the big windows got: 0 before the main window, raised after each
// step of the main window's and the 3D window's constructors; shown if start-up fails.
extern std::atomic<int> InitialisationStage;
} // namespace platform
