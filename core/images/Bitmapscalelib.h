#pragma once
// The blitters that copy a rectangle of a TFakeBitmap into a 32-bit window bitmap at 1:1,
// reduced or enlarged by an integer factor, through a grey look-up table, with bilinear or
// bicubic enlargement, or with a colour key. They are members of TFakeBitmap (declared in
// Fakebitmaplib.h, defined in Bitmapscalelib.cpp).
//
// Common arguments: the destination bitmap (32 bits per pixel); the factor f >= 1; the source
// rectangle (L, T, R, B) in image pixels, R and B exclusive; the destination point (DX, DY) of
// the rectangle's first pixel; for enlargement the phases (PX, PY): how many destination pixels
// of the first image pixel lie left of and above the destination's edge (used only when DX,
// respectively DY, is 0). Bytes 0 to 2 of a destination pixel are written and byte 3 is left
// as it was, except where whole 32-bit words are copied (32-bit sources without a table).
// Every access is clipped to the source image and to the destination bitmap.
#include "core/images/Fakebitmaplib.h"

// Bicubic enlargement tabulates its weights in fixed arrays of this many phases.
constexpr int MaxBicubicFactor = 256;
