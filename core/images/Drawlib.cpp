#include "core/images/Drawlib.h"

#include <cmath>
#include <cstdlib>

namespace
{
enum class PixelOp { Set, Xor };

// Bresenham from the end with the smaller major coordinate. Lines that leave the bitmap are
// walked only over the part of the major axis that lies inside it, starting with the error
// term the full walk would have there, so the pixels drawn are those of the whole line.
void Line(TBitmap *Bitmap, int X1, int Y1, int X2, int Y2, std::uint32_t Colour, PixelOp Op)
{
    if (!Bitmap || Bitmap->isNull() || Bitmap->depth() != 32)
        return;
    const int w = Bitmap->width();
    const int h = Bitmap->height();
    // Both ends beyond the same edge: nothing to draw.
    if ((X1 < 0 && X2 < 0) || (X1 >= w && X2 >= w) || (Y1 < 0 && Y2 < 0) || (Y1 >= h && Y2 >= h))
        return;

    unsigned char *bits = Bitmap->bits();
    const qsizetype stride = Bitmap->bytesPerLine();
    auto plot = [&](int x, int y) {
        auto *p = reinterpret_cast<std::uint32_t *>(bits + stride * y) + x;
        *p = Op == PixelOp::Set ? Colour : (*p ^ Colour);
    };

    const long long dx = std::llabs((long long)X2 - X1);
    const long long dy = std::llabs((long long)Y2 - Y1);
    const bool xMajor = dx >= dy;
    // Major coordinate a, minor b; start at the end with the smaller major coordinate.
    long long a0, b0, a1, b1;
    if (xMajor) {
        a0 = X1, b0 = Y1, a1 = X2, b1 = Y2;
    } else {
        a0 = Y1, b0 = X1, a1 = Y2, b1 = X2;
    }
    if (a1 < a0) {
        std::swap(a0, a1);
        std::swap(b0, b1);
    }
    const long long dM = a1 - a0;
    const long long dm = std::llabs(b1 - b0);
    const int step = b1 >= b0 ? 1 : -1;
    const long long majorLimit = xMajor ? w : h;
    const long long minorLimit = xMajor ? h : w;

    if (dM == 0) {
        if (a0 >= 0 && a0 < majorLimit && b0 >= 0 && b0 < minorLimit)
            xMajor ? plot(int(a0), int(b0)) : plot(int(b0), int(a0));
        return;
    }
    const long long kLo = std::max(0LL, -a0);
    const long long kHi = std::min(dM, majorLimit - 1 - a0);
    if (kLo > kHi)
        return;
    // Minor offset after kLo steps: the unique m with -dM <= 2(kLo dm - m dM) < dM.
    const __int128 num = __int128(2) * kLo * dm + dM;
    long long m = static_cast<long long>(num / (__int128(2) * dM));
    long long e = static_cast<long long>(__int128(kLo) * dm - __int128(m) * dM);
    long long b = b0 + step * m;
    for (long long k = kLo; k <= kHi; k++) {
        if (b >= 0 && b < minorLimit)
            xMajor ? plot(int(a0 + k), int(b)) : plot(int(b), int(a0 + k));
        e += dm;
        if (2 * e >= dM) {
            e -= dM;
            b += step;
        }
    }
}
} // namespace

void DrawLine(TBitmap *Bitmap, int X1, int Y1, int X2, int Y2, std::uint32_t Colour)
{
    Line(Bitmap, X1, Y1, X2, Y2, Colour, PixelOp::Set);
}

void DrawLineXor(TBitmap *Bitmap, int X1, int Y1, int X2, int Y2, std::uint32_t Colour)
{
    Line(Bitmap, X1, Y1, X2, Y2, Colour, PixelOp::Xor);
}

int TruncCoordinate(float V)
{
    constexpr float limit = 1073741824.0f; // 2^30
    if (std::isnan(V))
        return 0;
    if (V >= limit)
        return 1 << 30;
    if (V <= -limit)
        return -(1 << 30);
    return int(V);
}
