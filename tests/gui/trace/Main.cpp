// The same main as the other widget tests: one QApplication on the offscreen platform, settings
// in a folder of the build tree.
#include "tests/gui/Main.cpp"
