/*
 * Turns an 8-bit source picture into a scaled, rotated copy and draws that copy into other 8-bit
 * bitmaps. Resample sizes the copy through SetSize, fills it by mapping each pixel back into the
 * source, and ends with RebuildMask. DrawToBitmap then sends the mask's runs, or whole rows
 * without a mask, through the Blend pointer. SetSize drops the mask, so code that fills Rotated
 * itself must call RebuildMask afterwards if background pixels are to be left out.
 */
#include "core/tracing/Texturelib.h"

#include "core/images/Fakebitmaplib.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Copying needs no state, so the first argument is ignored. memcpy forbids overlap: source and
// target rows must belong to different images.
void CopyBytes(void *, unsigned char *Target, const unsigned char *Source, int Count)
{
    std::memcpy(Target, Source, static_cast<size_t>(Count));
}

// The largest side a rotated image may get; far beyond any texture of this program.
constexpr double MaxSide = 1 << 20;
} // namespace

TComponentTexture::TComponentTexture()
{
    // Sets Blend, without which DrawToBitmap would return at once.
    SetBlendMode(0);
}

// Defined here, where TFakeBitmap is complete; the header only declares it, and unique_ptr needs
// the full type to delete it.
TComponentTexture::~TComponentTexture() = default;

bool TComponentTexture::DrawAt(TFakeBitmap *Target, int X, int Y)
{
    // The result is true even when clipping or a missing image leaves nothing drawn.
    DrawToBitmap(Target, X, Y);
    return true;
}

void TComponentTexture::SetBlendMode(int Mode)
{
    BlendMode = Mode;
    // Copying is the only blend this program uses; any other mode copies as well.
    Blend = CopyBytes;
    BlendData = nullptr;
}

void TComponentTexture::FreeImages()
{
    Mask.reset();
    Rotated.reset();
    Width = Height = 0;
}

void TComponentTexture::SetSize(int aWidth, int aHeight)
{
    FreeImages();
    Rotated = std::make_unique<TFakeBitmap>(std::max(aWidth, 0), std::max(aHeight, 0), pf8bit);
    if (Rotated->Data)
        std::memset(Rotated->Data, 0, static_cast<size_t>(Rotated->RowBytes) * Rotated->Height);
    // The size is read back from the bitmap, so negative arguments show up as 0.
    Width = Rotated->Width;
    Height = Rotated->Height;
}

void TComponentTexture::RebuildMask()
{
    Mask = Rotated ? std::make_unique<TCookie>(Rotated.get(), Background) : nullptr;
}

void TComponentTexture::Resample(float ScaleX, float ScaleY, float Angle)
{
    FreeImages();
    // The scale tests are negated so that a NaN scale is refused as well.
    if (!Source || !Source->Data || Source->Format != pf8bit || !(ScaleX > 0) || !(ScaleY > 0) ||
        !std::isfinite(Angle))
        return;
    const int W = Source->Width, H = Source->Height;
    const double c = std::cos(static_cast<double>(Angle)), s = std::sin(static_cast<double>(Angle));
    const double sx = ScaleY, sy = ScaleX;
    auto turn = [&](double x, double y, double &u, double &v) {
        u = c * x * sx - s * y * sy;
        v = s * x * sx + c * y * sy;
    };
    // The turned corners give the bounding box. A 4 x 2 source at scale 1 and a quarter turn maps
    // (x, y) to (-y, x), so u spans -2 to 0, v spans 0 to 4, and the image becomes 2 x 4.
    const double corners[4][2] = {{0, 0},
                                  {static_cast<double>(W), 0},
                                  {static_cast<double>(W), static_cast<double>(H)},
                                  {0, static_cast<double>(H)}};
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    for (const auto &corner : corners) {
        double u, v;
        turn(corner[0], corner[1], u, v);
        minX = std::min(minX, u);
        minY = std::min(minY, v);
        maxX = std::max(maxX, u);
        maxY = std::max(maxY, v);
    }
    double px, py;
    // The position goes in as a source point and comes out as a point of the rotated image, so it
    // must be set again before another Resample.
    turn(PositionX, PositionY, px, py);
    PositionX = static_cast<float>(px - minX);
    PositionY = static_cast<float>(py - minY);
    const double w = std::trunc(maxX - minX + 0.5), h = std::trunc(maxY - minY + 0.5);
    // Tested before the casts, since a double beyond the int range has no defined conversion.
    if (!(w <= MaxSide && h <= MaxSide))
        return;
    SetSize(static_cast<int>(w), static_cast<int>(h));
    if (!Rotated->Data)
        return;
    // Each pixel centre is turned back into the source: s along a row changes by (c, -s) / scale.
    const double eps = 1e-6;
    for (int i = 0; i < Height; ++i) {
        unsigned char *row = Rotated->Row(i);
        const double v = i + 0.5 + minY;
        for (int j = 0; j < Width; ++j) {
            const double u = j + 0.5 + minX;
            const double ss = (c * u + s * v) / sx, tt = (-s * u + c * v) / sy;
            unsigned char value = Background;
            // The cast truncates towards zero, so without the lower bound -0.9 would count as
            // column 0 and smear the edge. The tolerance lets a rounding error such as -1e-7 still
            // reach column 0.
            if (ss >= -eps && ss <= W + eps && tt >= -eps && tt <= H + eps) {
                const int p = static_cast<int>(ss), q = static_cast<int>(tt);
                if (p >= 0 && p < W && q >= 0 && q < H)
                    value = Source->Row(q)[p];
            }
            row[j] = value;
        }
    }
    RebuildMask();
}

void TComponentTexture::DrawToBitmap(TFakeBitmap *Target, int X, int Y)
{
    if (!Target || !Target->Data || Target->Format != pf8bit || !Rotated || !Rotated->Data || !Blend)
        return;
    // Copies source columns [x0, x0 + count) of rotated row r to the target, clipped.
    auto span = [&](int r, int x0, int count) {
        // 64-bit sums keep a far-off X or Y from overflowing.
        const long long ty = static_cast<long long>(Y) + r;
        if (ty < 0 || ty >= Target->Height)
            return;
        long long tx = static_cast<long long>(X) + x0;
        long long from = x0, end = static_cast<long long>(x0) + count;
        // With X = -3 and a run of 5 from column 0, from becomes 3 and tx 0, so the last two
        // pixels land at the left edge.
        if (tx < 0) {
            from -= tx;
            tx = 0;
        }
        end = std::min<long long>(end, from + (Target->Width - tx));
        end = std::min<long long>(end, Rotated->Width);
        if (end <= from)
            return;
        Blend(BlendData, Target->Row(static_cast<int>(ty)) + tx, Rotated->Row(r) + from,
              static_cast<int>(end - from));
    };
    if (!Mask) {
        for (int r = 0; r < Rotated->Height; ++r)
            span(r, 0, Rotated->Width);
        return;
    }
    for (const CookieRun &run : Mask->Runs)
        if (run.Row < Rotated->Height)
            span(run.Row, run.X, run.Length);
}
