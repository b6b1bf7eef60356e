#pragma once
// Grey range of an image window, the 256-entry display look-up tables and the 256-colour tables.
#include "core/images/Matlib.h"

#include <cstdint>
#include <utility>

class TFakeBitmap;

// The lowest and highest byte of the 8-bit image in the Size x Size window from (X, Y). The
// window is moved inside the image and, on an image smaller than Size, shrunk to the image.
// An empty window (or an image that is not 8-bit) answers (255, 0).
std::pair<int, int> GetWindowMinMax(const TFakeBitmap *Bitmap, int X, int Y, int Size);

// Look-up tables: 256 bytes, entry v is the shown grey for grey v.
void BuildIdentityLookUp(unsigned char *T);
// The linear window [Lower, Upper] stretched over 0 .. 255; the identity when Lower >= Upper.
void BuildContrastLookUp(unsigned char *T, unsigned char Lower, unsigned char Upper);
void InvertLookUp(unsigned char *T);
void ReverseLookUp(unsigned char *T);
void CopyLookUp(unsigned char *Destination, const unsigned char *Source);
// T[i] = i * i / Divisor, or 255 above 254. A divisor below 1 counts as 1.
void BuildQuadraticLookUp(unsigned char *T, int Divisor);
// T[i] := T[Inner[i]].
void ComposeLookUps(unsigned char *T, const unsigned char *Inner);
void BuildBandLookUp(unsigned char *T, unsigned char Lower, unsigned char Upper, float Below, float Above);

// Colour tables: 256 words red + green * 256 + blue * 65536.
std::uint32_t ColourFromFractions(Vector3 C);
void CopyColourPalette(std::uint32_t *Destination, const std::uint32_t *Source);
// P[i] := P[T[i]].
void ApplyLookUpToPalette(std::uint32_t *P, const unsigned char *T);
void BuildGreyscalePalette(std::uint32_t *P);
void BuildTwoRampPalette(std::uint32_t *P, Vector3 C0, Vector3 C1, Vector3 C2);
void BuildThreeRampPalette(std::uint32_t *P, Vector3 C0, Vector3 C1, Vector3 C2, Vector3 C3);
void BuildJetPalette(std::uint32_t *P);
void BuildHotMetalPalette(std::uint32_t *P);
void BuildIcePalette(std::uint32_t *P);
void BuildArterialPalette(std::uint32_t *P);
void BuildHSVPalette(std::uint32_t *P);
