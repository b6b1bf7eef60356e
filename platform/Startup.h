#pragma once
// Start-up bookkeeping shared by the windows built at start-up.
#include <atomic>

namespace platform
{
// How far the construction of the big windows got: 0 before the main window, raised after each
// step of the main window's and the 3D window's constructors; shown if start-up fails.
extern std::atomic<int> InitialisationStage;

// Makes a write beyond the process's file-size limit (ulimit -f) fail with EFBIG, as a full disk
// does, instead of ending the program by SIGXFSZ with every unsaved change: the save reports the
// failure and keeps the old file. The signal is caught, not ignored, so that programs started
// from here (the desktop's opener) get the system's default again.
void TakeFileSizeLimitAsWriteError();
} // namespace platform
