#pragma once
// Solid and inverting lines into a 32-bit window bitmap, written as raw pixel words.
#include "platform/Graphics.h"

#include <cstdint>

// Writes Colour as the pixel word of every pixel of the line, both ends included.
void DrawLine(TBitmap *Bitmap, int X1, int Y1, int X2, int Y2, std::uint32_t Colour);
// Replaces every pixel word w of the line by w XOR Colour, each pixel once.
void DrawLineXor(TBitmap *Bitmap, int X1, int Y1, int X2, int Y2, std::uint32_t Colour);

// A float screen coordinate truncated toward zero, kept far enough inside the int range that
// line arithmetic cannot overflow (NaN counts as 0).
int TruncCoordinate(float V);
