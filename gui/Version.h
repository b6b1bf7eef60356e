#pragma once
// The program's version, shown in the main window's caption and in the about box.
#include "platform/Strings.h"

constexpr int ArbolyxVersionMajor = 1;
constexpr int ArbolyxVersionMinor = 6;
constexpr int ArbolyxVersionRelease = 3;

inline AnsiString ArbolyxVersionText()
{
    return IntToStr(ArbolyxVersionMajor) + "." + IntToStr(ArbolyxVersionMinor) + "." +
           IntToStr(ArbolyxVersionRelease);
}

inline AnsiString ArbolyxCaption()
{
    return "Arbolyx V" + ArbolyxVersionText();
}
