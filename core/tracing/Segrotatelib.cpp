#include "core/tracing/Segrotatelib.h"

#include "core/images/Fakebitmaplib.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace
{
// Fills Dest (8-bit, already sized) with the Width x Height window of Image whose top-left is
// (X, Y) (the whole of Dest when the size is not given); pixels of Dest outside the window or
// outside Image get 0.
void CopyWindow(TFakeBitmap *Dest, TFakeBitmap *Image, long long X, long long Y, int Width = -1,
                int Height = -1)
{
    std::memset(Dest->Data, 0, static_cast<size_t>(Dest->RowBytes) * Dest->Height);
    Width = Width < 0 ? Dest->Width : std::min(Width, Dest->Width);
    Height = Height < 0 ? Dest->Height : std::min(Height, Dest->Height);
    const long long x0 = std::max<long long>(X, 0), x1 = std::min<long long>(X + Width, Image->Width);
    if (x1 <= x0)
        return;
    for (int r = 0; r < Height; ++r) {
        const long long y = Y + r;
        if (y < 0 || y >= Image->Height)
            continue;
        unsigned char *out = Dest->Row(r) + (x0 - X);
        if (Image->Format == pf8bit) {
            std::memcpy(out, Image->Row(static_cast<int>(y)) + x0, static_cast<size_t>(x1 - x0));
        } else {
            for (long long x = x0; x < x1; ++x)
                out[x - x0] =
                    static_cast<unsigned char>(Image->GreyAt(static_cast<int>(x), static_cast<int>(y)));
        }
    }
}
} // namespace

TNormalisedSeg::TNormalisedSeg()
{
    SetBlendMode(0);
}

TNormalisedSeg::~TNormalisedSeg() = default;

bool TNormalisedSeg::Extract(TFakeBitmap *Image, int X, int Y, float Length, float Angle, float Width)
{
    FreeImages();
    if (!Image || !Image->Data || !std::isfinite(Angle) || !(Length >= 1.0f && Length <= MaxStripLength) ||
        !(Width >= 1.0f && Width <= MaxStripLength))
        return false;
    const double c = std::cos(static_cast<double>(Angle)), s = std::sin(static_cast<double>(Angle));
    const double e = s * Width / 2, f = c * Width / 2;
    const double xs[4] = {X + e, X - e, X + c * Length + e, X + c * Length - e};
    const double ys[4] = {Y + f, Y - f, Y + s * Length + f, Y + s * Length - f};
    const double minX = *std::min_element(xs, xs + 4), maxX = *std::max_element(xs, xs + 4);
    const double minY = *std::min_element(ys, ys + 4), maxY = *std::max_element(ys, ys + 4);
    // The box image is the rounded size; the window copied into it the truncated one. The fixed
    // offset of the strip inside the turned box below assumes exactly this size.
    const int w = static_cast<int>(maxX - minX), h = static_cast<int>(maxY - minY);
    if (w < 1 || h < 1)
        return false;
    const int boxW = static_cast<int>(maxX - minX + 0.5), boxH = static_cast<int>(maxY - minY + 0.5);

    // The bounding box of the strip, turned so the segment runs along +x.
    TFakeBitmap box(boxW, boxH, pf8bit);
    if (!box.Data)
        return false;
    CopyWindow(&box, Image, static_cast<long long>(std::trunc(minX)),
               static_cast<long long>(std::trunc(minY)), w, h);
    Source = &box;
    Resample(1.0f, 1.0f, -Angle);
    Source = nullptr;
    Mask.reset();
    if (!Rotated || !Rotated->Data)
        return false;
    TFakeBitmap turned(Rotated->Width, Rotated->Height, pf8bit);
    if (!turned.Data)
        return false;
    std::memset(turned.Data, 0, static_cast<size_t>(turned.RowBytes) * turned.Height);
    DrawToBitmap(&turned, 0, 0);

    // The strip itself lies at a fixed offset inside the turned box.
    const double sc = std::fabs(s * c);
    const int ox = static_cast<int>(std::fabs(Width * sc) + 0.5),
              oy = static_cast<int>(std::fabs(Length * sc) + 0.5);
    SetSize(static_cast<int>(Length), static_cast<int>(Width));
    if (!Rotated->Data) {
        FreeImages();
        return false;
    }
    CopyWindow(Rotated.get(), &turned, ox, oy);
    return true;
}
