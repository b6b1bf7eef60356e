// The same main as the other widget tests, on two screens.
#include "tests/gui/Main.cpp"
