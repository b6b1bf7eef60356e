#pragma once
// The leak check's child run (LeakCheckTest.cpp): the test starts this program again with the flag
// first on its command line, and main() hands such a run over before any test runs.

// The flag, followed by "lose" (the block is lost inside the paint) or "free" (given back).
inline constexpr const char *LeakCheckChildFlag = "--leak-check-child=";

// Where argv asks for the child run, runs it (the QApplication exists) and answers its exit code;
// otherwise answers -1.
int RunLeakCheckChild(int argc, char **argv);
