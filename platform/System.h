#pragma once
// Clock, program folder and locale: injectable so tests control them.
#include <cstdint>
#include <functional>
#include <string>

namespace platform {
// Milliseconds from a steady clock; a test may install its own source (nullptr restores).
std::uint64_t GetTickCount();
void SetTickSource(std::function<std::uint64_t()> source);

// The folder of the running program, with a trailing '/'. Tests set their own.
std::string ProgramDir();
void SetProgramDir(const std::string &dir);

// Makes the C library format and parse numbers with "." whatever the user's locale; called at
// start-up after Qt has applied the environment's locale. Only this process is affected.
void ForceCNumericLocale();
} // namespace platform
