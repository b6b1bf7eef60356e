// The blitters against plain per-pixel references written from the rules they implement.
#include "core/images/Bitmapscalelib.h"
#include "core/images/Imageproclib.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

namespace
{
using Word = std::uint32_t;

// The same seed gives the same image on each run, so a failure can be repeated. Whole rows of
// RowBytes are filled, including any padding and the fourth byte of 32-bit pixels.
std::unique_ptr<TFakeBitmap> RandomImage(int w, int h, TPixelFormat format, unsigned seed,
                                         bool withZeros = false)
{
    auto b = std::make_unique<TFakeBitmap>(w, h, format);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; y++)
        for (int k = 0; k < b->RowBytes; k++)
            b->Row(y)[k] = static_cast<unsigned char>(rng());
    // The zero pixels form diagonals: columns 0, 3, 6 in row 0 and 1, 4, 7 in row 1. Random bytes
    // alone would hardly ever give a zero word, and the keyed blitters would then have nothing to
    // skip.
    if (withZeros && format == pf32bit) // some keyed (all-zero) pixels
        for (int y = 0; y < h; y++)
            for (int x = (y % 3); x < w; x += 3)
                std::memset(b->Row(y) + 4 * x, 0, 4);
    return b;
}

// A window bitmap of random colours with the usual opaque pad byte.
QImage RandomWindow(int w, int h, unsigned seed)
{
    // The colours are random rather than uniform so that a pixel drawn outside its place, or left
    // undrawn, shows up in the comparison.
    QImage img(w, h, QImage::Format_RGB32);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; y++) {
        auto *row = reinterpret_cast<Word *>(img.scanLine(y));
        for (int x = 0; x < w; x++)
            row[x] = 0xFF000000u | (rng() & 0xFFFFFFu);
    }
    return img;
}

// The non-const scanLine detaches an image that shares its pixels, so a reference obtained here is
// good only until the image is copied or detached again.
Word &At(QImage &img, int x, int y)
{
    return reinterpret_cast<Word *>(img.scanLine(y))[x];
}

// The entries are unordered and may repeat, so applying the table twice, or after interpolation
// instead of before it, gives visibly different results.
std::vector<unsigned char> RandomTable(unsigned seed)
{
    std::vector<unsigned char> t(256);
    std::mt19937 rng(seed);
    for (auto &v : t)
        v = static_cast<unsigned char>(rng());
    return t;
}

Word SourceWord(const TFakeBitmap &s, int x, int y)
{
    Word w;
    std::memcpy(&w, s.Row(y) + 4 * x, 4);
    return w;
}

// What a destination pixel becomes when source pixel (c, r) is drawn into it.
// Plain: grey into bytes 0 to 2, 32-bit words whole; Bytes: 32-bit bytes 0 to 2 only.
enum class Kind { Plain, Bytes, LookUp, Key };
// The table t is read only for Kind::LookUp and may be null otherwise. For 8-bit sources the other
// kinds all behave alike: a grey value of 0 is drawn even under Key, since the key test applies to
// 32-bit words only.
void Put(QImage &dst, int x, int y, const TFakeBitmap &s, int c, int r, Kind kind, const unsigned char *t)
{
    Word &d = At(dst, x, y);
    if (s.Format == pf8bit) {
        unsigned v = s.Row(r)[c];
        if (kind == Kind::LookUp)
            v = t[v];
        // The window's top byte is kept and the grey goes into the other three: 0x5A over an
        // opaque pixel gives 0xFF5A5A5A.
        d = (d & 0xFF000000u) | (v << 16) | (v << 8) | v;
        return;
    }
    const Word w = SourceWord(s, c, r);
    switch (kind) {
    case Kind::Plain:
        d = w;
        break;
    case Kind::Bytes:
        // Unlike Plain, which also copies the source's fourth byte, this leaves the window's top
        // byte as it was.
        d = (d & 0xFF000000u) | (w & 0x00FFFFFFu);
        break;
    case Kind::Key:
        if (w != 0)
            d = w;
        break;
    case Kind::LookUp:
        // Each colour byte goes through the table on its own; the source's fourth byte is dropped
        // and the window's kept.
        d = (d & 0xFF000000u) | (Word(t[(w >> 16) & 0xFF]) << 16) | (Word(t[(w >> 8) & 0xFF]) << 8) |
            Word(t[w & 0xFF]);
        break;
    }
}

void Grey(QImage &dst, int x, int y, unsigned v)
{
    Word &d = At(dst, x, y);
    d = (d & 0xFF000000u) | (v << 16) | (v << 8) | v;
}

// Reference of pixel replication: destination (x, y) from (DX, DY) on takes source pixel
// (L + (x - DX + PX') div f, T + (y - DY + PY') div f), P' the phase only at a zero start.
void RefScaleUp(const TFakeBitmap &s, QImage &dst, int f, int L, int T, int DX, int DY, int PX, int PY,
                Kind kind, const unsigned char *t)
{
    // A phase says how much of the first source pixel is hidden beyond the window's edge, so it
    // has no meaning once the image starts inside the window. With f = 3 and PX = 2, x = 0 takes
    // column 0 and x = 1 already takes column 1.
    const int pxe = DX == 0 ? PX : 0, pye = DY == 0 ? PY : 0;
    for (int y = DY; y < dst.height(); y++)
        for (int x = DX; x < dst.width(); x++) {
            const int c = L + (x - DX + pxe) / f, r = T + (y - DY + pye) / f;
            // Window pixels past the image's right or bottom edge keep their background.
            if (c < s.Width && r < s.Height)
                Put(dst, x, y, s, c, r, kind, t);
        }
}

// Reference of point-sampled reduction.
void RefScaleDown(const TFakeBitmap &s, QImage &dst, int f, int L, int T, int R, int B, int DX, int DY,
                  Kind kind, const unsigned char *t)
{
    const int n = R - L, h = B - T;
    int cols = n / f;
    // A partial last column is drawn when its remainder is at least a quarter of the factor, but
    // never for keyed drawing. For n = 5 and f = 8 the remainder 5 gives 20 >= 8, so one column; a
    // remainder of 1 gives 4 < 8 and adds none.
    if (kind != Kind::Key && (n % f) * 4 >= f)
        cols++;
    // The table variant rounds rows up and the others round down: a height of 23 at factor 4 gives
    // 6 rows against 5.
    const int rows = kind == Kind::LookUp ? (h + f - 1) / f : h / f;
    for (int i = 0; i < rows; i++)
        for (int j = 0; j < cols; j++) {
            const int x = DX + j, y = DY + i;
            const int c = L + f * j;
            int r = T + f * i;
            // This takes effect only when B lies below the image; while B is at most the height, r
            // stays under it because f * i < h.
            if (kind == Kind::LookUp)
                r = std::min(r, s.Height - 1);
            if (x < dst.width() && y < dst.height() && c < s.Width && r < s.Height)
                Put(dst, x, y, s, c, r, kind, t);
        }
}

void RefScaleNone(const TFakeBitmap &s, QImage &dst, int L, int T, int R, int B, int DX, int DY, Kind kind,
                  const unsigned char *t)
{
    // The rectangle is cut to the image here, while the window's limits are checked for each
    // pixel, so a caller may pass R and B far too large.
    R = std::min(R, s.Width);
    B = std::min(B, s.Height);
    for (int r = T; r < B; r++)
        for (int c = L; c < R; c++)
            if (DX + c - L < dst.width() && DY + r - T < dst.height())
                Put(dst, DX + c - L, DY + r - T, s, c, r, kind, t);
}

// The half-pixel shift of the interpolating blitters on one axis.
void Shift(int f, int &L, int &DX, int &PX)
{
    // Interpolation runs between pixel centres, so the picture moves by half an enlarged pixel.
    // The half is rounded down: 3 for a factor of 7, and 0 for a factor of 1, where nothing moves.
    const int h = f / 2;
    // An image that starts inside the window simply starts further in; its source column and phase
    // stay as they were.
    if (DX != 0) {
        DX += h;
        return;
    }
    PX -= h;
    if (PX < 0) {
        // A negative phase borrows one source pixel if there is one: f = 4, L = 5, PX = 0 becomes
        // L = 4, PX = 2. At the image's first pixel nothing can be borrowed, so drawing starts at
        // DX = 2 with no phase.
        if (L > 0) {
            L--;
            PX += f;
        } else {
            DX = -PX;
            PX = 0;
        }
    }
}

void RefBilinear(const TFakeBitmap &s, QImage &dst, int f, int L, int T, int DX, int DY, int PX, int PY,
                 const unsigned char *t)
{
    // The shift has to come before the phases are read, because it can turn a zero DX or DY into a
    // nonzero one, and the phase then no longer counts.
    Shift(f, L, DX, PX);
    Shift(f, T, DY, PY);
    const int pxe = DX == 0 ? PX : 0, pye = DY == 0 ? PY : 0;
    // The table is applied before interpolating, so the blend is of looked-up values. Neighbours
    // past the right or bottom edge repeat the last pixel.
    auto P = [&](int c, int r) -> long long {
        return t[s.Row(std::min(r, s.Height - 1))[std::min(c, s.Width - 1)]];
    };
    for (int y = DY; y < dst.height(); y++)
        for (int x = DX; x < dst.width(); x++) {
            const int c = L + (x - DX + pxe) / f, r = T + (y - DY + pye) / f;
            const long long i = (x - DX + pxe) % f, u = (y - DY + pye) % f;
            if (c >= s.Width || r >= s.Height)
                continue;
            long long v;
            // On a source row the blend needs no scaling by 256. The division truncates towards
            // zero, so from 10 to 5 at i = 1, f = 2 the result is 10 - 2 = 8, not 7.
            if (u == 0) {
                v = P(c, r) + ((P(c + 1, r) - P(c, r)) * i) / f;
            } else {
                // E is the left edge blended downwards and D the change per window column, both
                // times 256. With f = 2, u = 1 and corners 10, 20 above 30, 40, E = 5120 and D =
                // 1280, so i = 1 gives 6400 >> 8 = 25. Both divisions truncate, so reordering them
                // could alter the last digit.
                const long long E = (((f - u) * P(c, r) + u * P(c, r + 1)) * 256) / f;
                const long long D =
                    (((f - u) * (P(c + 1, r) - P(c, r)) + u * (P(c + 1, r + 1) - P(c, r + 1))) * 256) /
                    (f * f);
                v = ((E + i * D) >> 8) & 0xFF;
            }
            Grey(dst, x, y, unsigned(v));
        }
}

void RefBicubic(const TFakeBitmap &s, QImage &dst, int f, int L, int T, int DX, int DY, int PX, int PY,
                const unsigned char *t)
{
    // The four tables weight the source pixels at -1, 0, 1 and 2, in 256ths, for each position k
    // within an enlarged pixel. At k = 0 they are 0, 256, 0, 0; halfway they are -16, 144, 144,
    // -16. Truncation means they need not add up to 256: f = 3, k = 1 gives -18 + 199 + 85 - 9 =
    // 257. Keep float and the truncation, since rounding otherwise would change pixels.
    const float a = -0.5f;
    std::vector<int> w[4];
    for (int k = 0; k < f; k++) {
        const float x = float(k) / float(f);
        w[0].push_back(int(256.0f * (a * x * x * x - 2.0f * a * x * x + a * x)));
        w[1].push_back(int(256.0f * ((a + 2.0f) * x * x * x - (a + 3.0f) * x * x + 1.0f)));
        w[2].push_back(int(256.0f * (-(a + 2.0f) * x * x * x + (2.0f * a + 3.0f) * x * x - a * x)));
        w[3].push_back(int(256.0f * (-a * x * x * x + a * x * x)));
    }
    Shift(f, L, DX, PX);
    Shift(f, T, DY, PY);
    const int pxe = DX == 0 ? PX : 0, pye = DY == 0 ? PY : 0;
    // Taken after the shift, which may have lowered L by one.
    const int firstColumn = L; // the source column of the first drawn destination column
    for (int y = DY; y < dst.height(); y++)
        for (int x = DX; x < dst.width(); x++) {
            const int c = L + (x - DX + pxe) / f, r = T + (y - DY + pye) / f;
            const int i = (x - DX + pxe) % f, u = (y - DY + pye) % f;
            if (c >= s.Width || r >= s.Height)
                continue;
            // On the left the limit is the first drawn column, not the image's own edge, so
            // scrolled pictures repeat that column even though the image has pixels before it.
            auto column = [&](int k) { return k < firstColumn ? firstColumn : std::min(k, s.Width - 1); };
            // A row outside the image is replaced by the centre row r, not by the nearest edge
            // row: in an image 11 high with r = 9, the missing row 11 becomes row 9 rather than
            // 10.
            auto row = [&](int k) { return (k < 0 || k >= s.Height) ? r : k; };
            auto P = [&](int cc, int rr) { return int(t[s.Row(rr)[cc]]); };
            long long sum = 0;
            unsigned v;
            if (u == 0) {
                for (int k = -1; k <= 2; k++)
                    sum += w[k + 1][i] * P(column(c + k), r);
                // Negative weights can push the sum below black or above white, so it is limited
                // first. One set of weights scales by 256, hence the limit 255 * 256 = 65280 and
                // the shift by 8.
                v = unsigned(std::clamp<long long>(sum, 0, 65280)) >> 8;
            } else {
                for (int k = -1; k <= 2; k++) {
                    long long S = 0;
                    for (int m = -1; m <= 2; m++)
                        S += w[m + 1][u] * P(column(c + k), row(r + m));
                    sum += w[k + 1][i] * S;
                }
                // Weights in both directions scale by 65536, so the limit is 255 * 65536 =
                // 0xFF0000 and the shift is 16.
                v = unsigned(std::clamp<long long>(sum, 0, 0xFF0000)) >> 16;
            }
            Grey(dst, x, y, v);
        }
}

::testing::AssertionResult SameWindow(const QImage &expected, const QImage &actual)
{
    // Whole words are compared, so a changed top byte counts as a difference. The size comes from
    // the expected image, and both must have the same one. Only the first differing pixel is
    // reported.
    for (int y = 0; y < expected.height(); y++)
        for (int x = 0; x < expected.width(); x++) {
            const Word e = reinterpret_cast<const Word *>(expected.constScanLine(y))[x];
            const Word g = reinterpret_cast<const Word *>(actual.constScanLine(y))[x];
            if (e != g)
                return ::testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << "): expected " << std::hex << e << ", got " << g;
        }
    return ::testing::AssertionSuccess();
}

// L and T are the first source pixel, DX and DY its place in the window, PX and PY the phases. A
// phase may reach the factor: PY = 2 at factor 2 skips one whole source row.
struct EnlargeCase {
    int L, T, DX, DY, PX, PY;
};

const EnlargeCase enlargeCases[] = {
    {0, 0, 0, 0, 0, 0},   // from the image's corner
    {3, 2, 0, 0, 1, 2},   // scrolled into the image, with phases
    {5, 4, 0, 0, 0, 0},   // scrolled, no phase
    {0, 0, 5, 3, 1, 1},   // the image starts inside the window: phases unused
    {2, 1, 0, 7, 1, 1},   // mixed
    {11, 9, 0, 0, 1, 0},  // near the image's right and bottom edges
    {12, 10, 2, 0, 0, 0}, // last pixel
};
// The odd factors check that half a pixel is rounded down, which the even ones cannot show.
const int factors[] = {2, 3, 4, 7, 8};

class Enlarge : public ::testing::TestWithParam<TPixelFormat>
{
};

TEST_P(Enlarge, MatchesReferenceForEveryModeFactorAndPlacement)
{
    const TPixelFormat format = GetParam();
    auto src = RandomImage(13, 11, format, 7, true);
    const auto table = RandomTable(3);
    for (int f : factors)
        for (const EnlargeCase &k : enlargeCases) {
            SCOPED_TRACE("factor " + std::to_string(f) + " L " + std::to_string(k.L) + " T " +
                         std::to_string(k.T) + " DX " + std::to_string(k.DX) + " DY " + std::to_string(k.DY));
            // The window is larger than the 13 x 11 image at factors up to 4 and smaller at 7 and
            // 8, so both the image's edge and the window's edge end the drawing. Each mode below
            // starts from its own deep copies of this background.
            const QImage start = RandomWindow(61, 53, 11u * f + k.L);
            const int R = src->Width, B = src->Height;
            {
                QImage want = start.copy(), got = start.copy();
                RefScaleUp(*src, want, f, k.L, k.T, k.DX, k.DY, k.PX, k.PY, Kind::Plain, nullptr);
                src->ScaleUp(&got, f, k.L, k.T, R, B, k.DX, k.DY, k.PX, k.PY);
                EXPECT_TRUE(SameWindow(want, got)) << "ScaleUp";
            }
            {
                QImage want = start.copy(), got = start.copy();
                RefScaleUp(*src, want, f, k.L, k.T, k.DX, k.DY, k.PX, k.PY, Kind::LookUp, table.data());
                src->ScaleUpLookUp(&got, f, k.L, k.T, R, B, k.DX, k.DY, k.PX, k.PY, table.data());
                EXPECT_TRUE(SameWindow(want, got)) << "ScaleUpLookUp";
            }
            {
                QImage want = start.copy(), got = start.copy();
                // Only grey sources are interpolated; the table is still applied to 32-bit ones.
                if (format == pf8bit)
                    RefBilinear(*src, want, f, k.L, k.T, k.DX, k.DY, k.PX, k.PY, table.data());
                else // 32-bit sources are not interpolated
                    RefScaleUp(*src, want, f, k.L, k.T, k.DX, k.DY, k.PX, k.PY, Kind::LookUp, table.data());
                src->ScaleUpBilinear(&got, f, k.L, k.T, R, B, k.DX, k.DY, k.PX, k.PY, table.data());
                EXPECT_TRUE(SameWindow(want, got)) << "ScaleUpBilinear";
            }
            {
                QImage want = start.copy(), got = start.copy();
                if (format == pf8bit)
                    RefBicubic(*src, want, f, k.L, k.T, k.DX, k.DY, k.PX, k.PY, table.data());
                else
                    RefScaleUp(*src, want, f, k.L, k.T, k.DX, k.DY, k.PX, k.PY, Kind::LookUp, table.data());
                src->ScaleUpBicubic(&got, f, k.L, k.T, R, B, k.DX, k.DY, k.PX, k.PY, table.data());
                EXPECT_TRUE(SameWindow(want, got)) << "ScaleUpBicubic";
            }
            if (format == pf32bit) {
                QImage want = start.copy(), got = start.copy();
                RefScaleUp(*src, want, f, k.L, k.T, k.DX, k.DY, k.PX, k.PY, Kind::Key, nullptr);
                src->ScaleUpTransparent(&got, f, k.L, k.T, R, B, k.DX, k.DY, k.PX, k.PY, 0);
                EXPECT_TRUE(SameWindow(want, got)) << "ScaleUpTransparent";
            }
        }
}

// The source rectangle runs from L, T up to but not including R, B; DX, DY is where its first
// pixel goes.
struct ReduceCase {
    int L, T, R, B, DX, DY;
};

const ReduceCase reduceCases[] = {
    {0, 0, 29, 23, 0, 0},  // the whole image
    {1, 2, 29, 23, 3, 1},  // scrolled, placed inside the window
    {3, 1, 8, 9, 0, 0},    // a 5-pixel-wide rectangle
    {0, 0, 29, 23, 20, 18} // runs past the window's right and bottom edges
};

class Reduce : public ::testing::TestWithParam<TPixelFormat>
{
};

TEST_P(Reduce, MatchesReferenceForEveryModeFactorAndPlacement)
{
    const TPixelFormat format = GetParam();
    auto src = RandomImage(29, 23, format, 5, true);
    const auto table = RandomTable(9);
    for (int f : {2, 3, 4, 8})
        for (const ReduceCase &k : reduceCases) {
            SCOPED_TRACE("factor " + std::to_string(f) + " rect " + std::to_string(k.L) + "," +
                         std::to_string(k.T) + "-" + std::to_string(k.R) + "," + std::to_string(k.B));
            const QImage start = RandomWindow(24, 21, 3u * f + k.L);
            {
                QImage want = start.copy(), got = start.copy();
                // Reduction leaves the window's top byte alone, hence Bytes here where plain
                // enlargement expects Plain.
                RefScaleDown(*src, want, f, k.L, k.T, k.R, k.B, k.DX, k.DY, Kind::Bytes, nullptr);
                src->ScaleDown(&got, f, k.L, k.T, k.R, k.B, k.DX, k.DY);
                EXPECT_TRUE(SameWindow(want, got)) << "ScaleDown";
            }
            {
                QImage want = start.copy(), got = start.copy();
                RefScaleDown(*src, want, f, k.L, k.T, k.R, k.B, k.DX, k.DY, Kind::LookUp, table.data());
                src->ScaleDownLookUp(&got, f, k.L, k.T, k.R, k.B, k.DX, k.DY, table.data());
                EXPECT_TRUE(SameWindow(want, got)) << "ScaleDownLookUp";
            }
            if (format == pf32bit) {
                QImage want = start.copy(), got = start.copy();
                RefScaleDown(*src, want, f, k.L, k.T, k.R, k.B, k.DX, k.DY, Kind::Key, nullptr);
                // The last argument is the key, 0, matching the zero pixels that RandomImage
                // planted and that Kind::Key skips.
                src->ScaleDownTransparent(&got, f, k.L, k.T, k.R, k.B, k.DX, k.DY, 0);
                EXPECT_TRUE(SameWindow(want, got)) << "ScaleDownTransparent";
            }
        }
}

class OneToOne : public ::testing::TestWithParam<TPixelFormat>
{
};

TEST_P(OneToOne, MatchesReferenceAndEveryFactorOneBlitterIsTheSame)
{
    const TPixelFormat format = GetParam();
    auto src = RandomImage(17, 12, format, 21, true);
    const auto table = RandomTable(4);
    const ReduceCase cases[] = {
        {0, 0, 17, 12, 0, 0},
        {2, 3, 40, 40, 4, 1}, // rectangle beyond the image: limited to it
        {0, 0, 17, 12, 9, 6}, // past the window's edges
    };
    for (const ReduceCase &k : cases) {
        const QImage start = RandomWindow(20, 15, 77u + k.DX);
        QImage plain = start.copy(), looked = start.copy(), keyed = start.copy();
        RefScaleNone(*src, plain, k.L, k.T, k.R, k.B, k.DX, k.DY, Kind::Plain, nullptr);
        RefScaleNone(*src, looked, k.L, k.T, k.R, k.B, k.DX, k.DY, Kind::LookUp, table.data());
        RefScaleNone(*src, keyed, k.L, k.T, k.R, k.B, k.DX, k.DY, Kind::Key, nullptr);

        // Each blitter draws on a fresh copy of the same background, so one result cannot hide an
        // error in the next.
        auto check = [&](const QImage &want, auto blit, const char *name) {
            QImage got = start.copy();
            blit(got);
            EXPECT_TRUE(SameWindow(want, got)) << name;
        };
        const unsigned char *t = table.data();
        check(
            plain, [&](QImage &g) { src->ScaleNone(&g, k.L, k.T, k.R, k.B, k.DX, k.DY); }, "ScaleNone");
        check(
            plain, [&](QImage &g) { src->ScaleUp(&g, 1, k.L, k.T, k.R, k.B, k.DX, k.DY, 0, 0); },
            "ScaleUp 1");
        // At factor 1 whole words are expected, including the source's fourth byte, although
        // larger factors of the same method keep the window's.
        check(
            plain, [&](QImage &g) { src->ScaleDown(&g, 1, k.L, k.T, k.R, k.B, k.DX, k.DY); }, "ScaleDown 1");
        check(
            looked, [&](QImage &g) { src->ScaleNoneLookUp(&g, k.L, k.T, k.R, k.B, k.DX, k.DY, t); },
            "NoneLookUp");
        check(
            looked, [&](QImage &g) { src->ScaleUpLookUp(&g, 1, k.L, k.T, k.R, k.B, k.DX, k.DY, 0, 0, t); },
            "ScaleUpLookUp 1");
        // The interpolating blitters must fall back to plain table drawing here: half of 1 is 0,
        // so there is no shift and nothing to blend.
        check(
            looked, [&](QImage &g) { src->ScaleUpBilinear(&g, 1, k.L, k.T, k.R, k.B, k.DX, k.DY, 0, 0, t); },
            "Bilinear 1");
        check(
            looked, [&](QImage &g) { src->ScaleUpBicubic(&g, 1, k.L, k.T, k.R, k.B, k.DX, k.DY, 0, 0, t); },
            "Bicubic 1");
        check(
            looked, [&](QImage &g) { src->ScaleDownLookUp(&g, 1, k.L, k.T, k.R, k.B, k.DX, k.DY, t); },
            "ScaleDownLookUp 1");
        if (format == pf32bit) {
            check(
                keyed, [&](QImage &g) { src->ScaleNoneTransparent(&g, k.L, k.T, k.R, k.B, k.DX, k.DY, 0); },
                "NoneTransparent");
            check(
                keyed,
                [&](QImage &g) { src->ScaleUpTransparent(&g, 1, k.L, k.T, k.R, k.B, k.DX, k.DY, 0, 0, 0); },
                "UpTransparent 1");
            check(
                keyed,
                [&](QImage &g) { src->ScaleDownTransparent(&g, 1, k.L, k.T, k.R, k.B, k.DX, k.DY, 0); },
                "DownTransparent 1");
        }
    }
}

// Each suite runs once per format; the keyed blitters are checked only in the 32-bit run.
INSTANTIATE_TEST_SUITE_P(Formats, Enlarge, ::testing::Values(pf8bit, pf32bit));
INSTANTIATE_TEST_SUITE_P(Formats, Reduce, ::testing::Values(pf8bit, pf32bit));
INSTANTIATE_TEST_SUITE_P(Formats, OneToOne, ::testing::Values(pf8bit, pf32bit));

// A 1 x n 8-bit image whose pixel x is Values[x].
std::unique_ptr<TFakeBitmap> Strip(std::initializer_list<int> values)
{
    auto b = std::make_unique<TFakeBitmap>(int(values.size()), 1, pf8bit);
    int x = 0;
    for (int v : values)
        b->Row(0)[x++] = static_cast<unsigned char>(v);
    return b;
}

// The low byte is enough for grey drawing, where all three colour bytes are equal.
int Blue(QImage &img, int x, int y)
{
    return At(img, x, y) & 0xFF;
}

TEST(Blitters, ReductionColumnCounts)
{
    auto src = RandomImage(16, 8, pf32bit, 1);
    struct Case {
        // The plain count adds a column for a remainder of at least a quarter factor, the keyed
        // count never does: width 5 at factor 2 gives 3 and 2, width 4 at factor 3 gives 2 and 1,
        // and width 8 at factor 4 leaves no remainder, so both give 2.
        int f, width, plain, keyed;
    } cases[] = {{2, 5, 3, 2}, {8, 5, 1, 0}, {3, 4, 2, 1}, {4, 8, 2, 2}};
    for (const Case &c : cases) {
        // Setting the lowest bit also keeps every drawn pixel different from the black background,
        // which the counting below relies on.
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 16; x++)
                src->Row(y)[4 * x] |= 1; // no pixel equals the key
        QImage plain(10, 1, QImage::Format_RGB32), keyed(10, 1, QImage::Format_RGB32);
        plain.fill(0xFF000000u);
        keyed.fill(0xFF000000u);
        // The source height equals the factor, so exactly one row is drawn.
        src->ScaleDown(&plain, c.f, 0, 0, c.width, c.f, 0, 0);
        src->ScaleDownTransparent(&keyed, c.f, 0, 0, c.width, c.f, 0, 0, 0);
        auto drawn = [](QImage &img) {
            int n = 0;
            for (int x = 0; x < img.width(); x++)
                n += At(img, x, 0) != 0xFF000000u;
            return n;
        };
        EXPECT_EQ(drawn(plain), c.plain) << "f " << c.f << " width " << c.width;
        EXPECT_EQ(drawn(keyed), c.keyed) << "f " << c.f << " width " << c.width;
    }
}

TEST(Blitters, ReplicationPhaseAtTheWindowEdge)
{
    auto src = Strip({10, 20, 30, 40});
    QImage dst(8, 1, QImage::Format_RGB32);
    dst.fill(0xFF000000u);
    // With phase 2 the source column is (x + 2) / 3: x = 0 shows the last third of 10, x = 1 to 3
    // show 20 and x = 4 begins 30.
    src->ScaleUp(&dst, 3, 0, 0, 4, 1, 0, 0, 2, 0);
    EXPECT_EQ(Blue(dst, 0, 0), 10);
    for (int x = 1; x <= 3; x++)
        EXPECT_EQ(Blue(dst, x, 0), 20);
    EXPECT_EQ(Blue(dst, 4, 0), 30);
}

TEST(Blitters, BilinearShiftsByHalfAPixel)
{
    unsigned char identity[256];
    BuildIdentityLookUp(identity);
    auto src = RandomImage(10, 3, pf8bit, 8);
    // From the image's corner: drawing starts two pixels into the window, across and down.
    QImage dst(12, 6, QImage::Format_RGB32);
    // A colour with three different bytes cannot come from grey drawing, so finding it later
    // proves the pixel was not touched.
    dst.fill(0xFF123456u);
    src->ScaleUpBilinear(&dst, 4, 0, 0, 10, 3, 0, 0, 0, 0, identity);
    for (int k = 0; k < 2; k++) {
        EXPECT_EQ(At(dst, k, 2), 0xFF123456u);
        EXPECT_EQ(At(dst, 2, k), 0xFF123456u);
    }
    EXPECT_EQ(Blue(dst, 2, 2), src->Row(0)[0]);
    // From column 5: column 4 is taken as well and the window edge shows its third quarter.
    dst.fill(0xFF123456u);
    // The shift turns L = 5 with phase 0 into L = 4 with phase 2, so x = 0 lies halfway from
    // column 4 to 5 and x = 2 falls exactly on column 5. Row 2 is read because T = 0 moves the
    // start down by two.
    src->ScaleUpBilinear(&dst, 4, 5, 0, 10, 3, 0, 0, 0, 0, identity);
    const int p4 = src->Row(0)[4], p5 = src->Row(0)[5];
    EXPECT_EQ(Blue(dst, 0, 2), p4 + ((p5 - p4) * 2) / 4);
    EXPECT_EQ(Blue(dst, 2, 2), p5);
}

TEST(Blitters, BicubicRefusesHugeFactors)
{
    testsupport::RecordingMessages messages;
    unsigned char identity[256];
    BuildIdentityLookUp(identity);
    auto src = RandomImage(4, 4, pf8bit, 2);
    QImage dst(8, 8, QImage::Format_RGB32);
    dst.fill(0xFF010203u);
    src->ScaleUpBicubic(&dst, 300, 0, 0, 4, 4, 0, 0, 0, 0, identity);
    ASSERT_EQ(messages.Texts.size(), 1u);
    EXPECT_EQ(messages.Texts[0],
              "Error: bicubic interpolation routines not designed to work at 256x+.  Static "
              "array sizes will need increasing.");
    // The refusal has to come before any drawing, so the whole window keeps its background.
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            EXPECT_EQ(At(dst, x, y), 0xFF010203u);
    // The largest factor still works.
    src->ScaleUpBicubic(&dst, 256, 0, 0, 4, 4, 0, 0, 0, 0, identity);
    // The count is still one, left from the refused call, so factor 256 raised no message.
    EXPECT_EQ(messages.Texts.size(), 1u);
}

TEST(Blitters, TwentyFourBitReductionIsRefused)
{
    testsupport::RecordingMessages messages;
    unsigned char identity[256];
    BuildIdentityLookUp(identity);
    TFakeBitmap src(6, 6, pf24bit);
    // The source is filled with a non-black value so that any drawing at (0, 0) would show against
    // the black window.
    std::memset(src.Data, 7, std::size_t(src.RowBytes) * 6);
    QImage dst(4, 4, QImage::Format_RGB32);
    dst.fill(0xFF000000u);
    src.ScaleDownLookUp(&dst, 2, 0, 0, 6, 6, 0, 0, identity);
    ASSERT_EQ(messages.Texts.size(), 1u);
    EXPECT_EQ(messages.Texts[0], "ScaleDownLookUp error: 24 bit images not supported");
    EXPECT_EQ(At(dst, 0, 0), 0xFF000000u);
}

TEST(Blitters, HostileArgumentsStayInsideBothImages)
{
    unsigned char identity[256];
    BuildIdentityLookUp(identity);
    auto src = RandomImage(5, 4, pf8bit, 2);
    TFakeBitmap empty;
    QImage dst(6, 5, QImage::Format_RGB32);
    // An 8-bit window has one byte per pixel, so writing 32-bit words to it would run past its
    // rows.
    QImage wrongDepth(6, 5, QImage::Format_Grayscale8);
    dst.fill(0xFF000000u);
    // Rectangles and destinations outside everything, zero and negative factors, empty images:
    // nothing may be read or written outside the two images (the sanitizer watches).
    for (int f : {-3, 0, 2, 5}) {
        // The results are not compared; returning from every call without a crash or a sanitizer
        // report is the whole test. Factor 0 would divide by zero if it reached the column
        // arithmetic.
        src->ScaleUpLookUp(&dst, f, -7, -9, 50, 50, -20, -30, 3, 3, identity);
        src->ScaleUpBilinear(&dst, f, 4, 3, 50, 50, 5, 4, 9, 9, identity);
        src->ScaleUpBicubic(&dst, f, 40, 30, 50, 50, 0, 0, 0, 0, identity);
        src->ScaleDownLookUp(&dst, f, -4, -4, 90, 90, -3, -2, identity);
        src->ScaleDown(&dst, f, 0, 0, 90, 90, 4, 4);
        src->ScaleNone(&dst, -3, -3, 90, 90, -1, -1);
        empty.ScaleUpLookUp(&dst, f, 0, 0, 5, 5, 0, 0, 0, 0, identity);
        src->ScaleUpLookUp(&wrongDepth, f, 0, 0, 5, 5, 0, 0, 0, 0, identity);
        src->ScaleUpLookUp(nullptr, f, 0, 0, 5, 5, 0, 0, 0, 0, identity);
    }
    SUCCEED();
}
} // namespace
