/*
 * Measures the grey range of an image window and fills 256-entry tables that map greys to greys or
 * to colours. Nothing is kept between calls: the functions write into arrays the caller supplies,
 * which must hold 256 entries. Inverting, reversing, composing and applying a look-up to a palette
 * rework what is already there, so the table has to be filled first. Fractional values pass
 * through one truncating clamp on their way to a byte.
 */
#include "core/images/Imageproclib.h"

#include "core/images/Fakebitmaplib.h"

#include <algorithm>
#include <cstring>

std::pair<int, int> GetWindowMinMax(const TFakeBitmap *Bitmap, int X, int Y, int Size)
{
    // Starting from the inverted range lets the first pixel set both ends; passed on to
    // BuildContrastLookUp, an untouched (255, 0) yields the identity.
    int lo = 255;
    int hi = 0;
    if (!Bitmap || !Bitmap->Data || Bitmap->Format != pf8bit || Size <= 0)
        return {lo, hi};
    // Keep the window inside the image; on a small image the window shrinks to it.
    const int w = std::min(Size, Bitmap->Width);
    const int h = std::min(Size, Bitmap->Height);
    // As w never exceeds the width, the upper bound cannot be negative, which std::clamp relies
    // on. With width 100 and Size 32, X = 90 becomes 68.
    X = std::clamp(X, 0, Bitmap->Width - w);
    Y = std::clamp(Y, 0, Bitmap->Height - h);
    for (int y = Y; y < Y + h; y++) {
        const unsigned char *row = Bitmap->Data + std::size_t(y) * Bitmap->RowBytes;
        for (int x = X; x < X + w; x++) {
            lo = std::min<int>(lo, row[x]);
            hi = std::max<int>(hi, row[x]);
        }
    }
    return {lo, hi};
}

namespace
{
// Truncation of a fraction times 255, kept inside a byte.
int TruncByte(float v)
{
    // Written as a negated test so that NaN also gives 0; converting NaN to int is undefined.
    if (!(v > 0.0f))
        return 0;
    if (v >= 255.0f)
        return 255;
    return int(v);
}
} // namespace

void BuildIdentityLookUp(unsigned char *T)
{
    for (int i = 0; i < 256; i++)
        T[i] = static_cast<unsigned char>(i);
}

void BuildContrastLookUp(unsigned char *T, unsigned char Lower, unsigned char Upper)
{
    // Also keeps the divisor below from being zero, as for a window of one uniform grey.
    if (Lower >= Upper) {
        BuildIdentityLookUp(T);
        return;
    }
    for (int i = 0; i < 256; i++) {
        // With limits 50 and 150, grey 100 gives 127.5, stored as 127; greys outside the limits
        // are clamped to 0 or 255.
        const float x = float(i - Lower) * 255.0f / float(Upper - Lower);
        T[i] = static_cast<unsigned char>(TruncByte(x));
    }
}

void InvertLookUp(unsigned char *T)
{
    for (int i = 0; i < 256; i++)
        T[i] = static_cast<unsigned char>(255 - T[i]);
}

// Swaps the entries end for end, where InvertLookUp changes their values; the two agree on the
// identity table but not in general.
void ReverseLookUp(unsigned char *T)
{
    std::reverse(T, T + 256);
}

void CopyLookUp(unsigned char *Destination, const unsigned char *Source)
{
    std::memmove(Destination, Source, 256);
}

void BuildQuadraticLookUp(unsigned char *T, int Divisor)
{
    Divisor = std::max(Divisor, 1);
    for (int i = 0; i < 256; i++) {
        const int v = i * i / Divisor;
        T[i] = static_cast<unsigned char>(v <= 254 ? v : 255);
    }
}

// Inner is applied first, then the old T. The copy is needed because Inner may point to entries
// already overwritten.
void ComposeLookUps(unsigned char *T, const unsigned char *Inner)
{
    unsigned char old[256];
    std::memcpy(old, T, 256);
    for (int i = 0; i < 256; i++)
        T[i] = old[Inner[i]];
}

void BuildBandLookUp(unsigned char *T, unsigned char Lower, unsigned char Upper, float Below, float Above)
{
    // Grey 0 stays black whatever Below is.
    T[0] = 0;
    for (int i = 1; i < 256; i++) {
        float f;
        if (i < Lower)
            f = Below;
        else if (i < Upper)
            f = Below + float(i - Lower) / float(Upper - Lower) * (Above - Below);
        else
            f = Above;
        T[i] = static_cast<unsigned char>(TruncByte(f * 255.0f));
    }
}

std::uint32_t ColourFromFractions(Vector3 C)
{
    // Each channel is clamped before packing, so none can carry into the next: (1, 0.5, 0) gives
    // 255 + 127 * 256 = 32767.
    return std::uint32_t(TruncByte(C.x * 255.0f)) + std::uint32_t(TruncByte(C.y * 255.0f)) * 256u +
           std::uint32_t(TruncByte(C.z * 255.0f)) * 65536u;
}

void CopyColourPalette(std::uint32_t *Destination, const std::uint32_t *Source)
{
    std::memmove(Destination, Source, 256 * sizeof(std::uint32_t));
}

void ApplyLookUpToPalette(std::uint32_t *P, const unsigned char *T)
{
    std::uint32_t old[256];
    std::memcpy(old, P, sizeof old);
    for (int i = 0; i < 256; i++)
        P[i] = old[T[i]];
}

void BuildGreyscalePalette(std::uint32_t *P)
{
    for (int i = 0; i < 256; i++)
        P[i] = std::uint32_t(i) * 0x010101u;
}

namespace
{
Vector3 Blend(Vector3 a, Vector3 b, float t)
{
    return MakeVector3(a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z));
}
} // namespace

void BuildTwoRampPalette(std::uint32_t *P, Vector3 C0, Vector3 C1, Vector3 C2)
{
    for (int i = 0; i < 128; i++)
        P[i] = ColourFromFractions(Blend(C0, C1, float(i) / 128.0f));
    // C1 falls exactly on entry 128, but C2 is only approached: the last fraction is 127/128.
    for (int i = 128; i < 256; i++)
        P[i] = ColourFromFractions(Blend(C1, C2, float(i - 128) / 128.0f));
}

void BuildThreeRampPalette(std::uint32_t *P, Vector3 C0, Vector3 C1, Vector3 C2, Vector3 C3)
{
    for (int i = 0; i < 85; i++)
        P[i] = ColourFromFractions(Blend(C0, C1, float(i) / 85.0f));
    // The middle ramp has 86 entries and the outer ones 85, making 256. C1 lands on entry 85 and
    // C2 on 171; entry 255 stops at 84/86 of the way to C3.
    for (int i = 85; i < 171; i++)
        P[i] = ColourFromFractions(Blend(C1, C2, float(i - 85) / 86.0f));
    for (int i = 171; i < 256; i++)
        P[i] = ColourFromFractions(Blend(C2, C3, float(i - 171) / 86.0f));
}

void BuildJetPalette(std::uint32_t *P)
{
    // Neighbouring pieces meet at the same colour: blue at 32, cyan at 96, yellow at 160, red at
    // 224. The ends are darker, with blue 127 at entry 0 and red 131 at entry 255.
    for (int i = 0; i < 256; i++) {
        Vector3 c;
        if (i < 32) {
            c = MakeVector3(0, 0, 0.5f + float(i) / 64.0f);
        } else if (i < 96) {
            c = MakeVector3(0, float(i - 32) / 64.0f, 1);
        } else if (i < 160) {
            const float x = float(i - 96) / 64.0f;
            c = MakeVector3(x, 1, 1 - x);
        } else if (i < 224) {
            c = MakeVector3(1, 1 - float(i - 160) / 64.0f, 0);
        } else {
            c = MakeVector3(1 - float(i - 224) / 64.0f, 0, 0);
        }
        P[i] = ColourFromFractions(c);
    }
}

void BuildHotMetalPalette(std::uint32_t *P)
{
    BuildThreeRampPalette(P, MakeVector3(0, 0, 0), MakeVector3(1, 0, 0), MakeVector3(1, 1, 0),
                          MakeVector3(1, 1, 1));
}

void BuildIcePalette(std::uint32_t *P)
{
    BuildThreeRampPalette(P, MakeVector3(0, 0, 0), MakeVector3(0, 0, 1), MakeVector3(0, 1, 1),
                          MakeVector3(1, 1, 1));
}

void BuildArterialPalette(std::uint32_t *P)
{
    BuildTwoRampPalette(P, MakeVector3(0.3f, 0, 0), MakeVector3(0.85f, 0.75f, 0.8f),
                        MakeVector3(1, 0.9f, 0.9f));
}

void BuildHSVPalette(std::uint32_t *P)
{
    // Six pieces of 43, 43, 42, 43, 43 and 42 entries go round the hues; entry 255 is (255, 0, 6),
    // so the table wraps almost seamlessly to the red of entry 0.
    for (int i = 0; i < 256; i++) {
        Vector3 c;
        if (i <= 42)
            c = MakeVector3(1, float(i) / 43.0f, 0);
        else if (i <= 85)
            c = MakeVector3(1 - float(i - 43) / 43.0f, 1, 0);
        else if (i < 128)
            c = MakeVector3(0, 1, float(i - 86) / 42.0f);
        else if (i <= 170)
            c = MakeVector3(0, 1 - float(i - 128) / 43.0f, 1);
        else if (i <= 213)
            c = MakeVector3(float(i - 171) / 43.0f, 0, 1);
        else
            c = MakeVector3(1, 0, 1 - float(i - 214) / 42.0f);
        P[i] = ColourFromFractions(c);
    }
}
