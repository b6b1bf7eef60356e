// The same main as the other widget tests, on a laptop screen of 1024 x 768.
#include "tests/gui/Main.cpp"
