#include "core/images/Bitmapscalelib.h"

#include "platform/Messages.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {
using Word = std::uint32_t;
constexpr Word PadMask = 0xFF000000u;

struct Dest {
    unsigned char *bits = nullptr;
    qsizetype stride = 0;
    int width = 0;
    int height = 0;
    Word *Row(int y) const { return reinterpret_cast<Word *>(bits + stride * y); }
};

// The destination as rows of 32-bit words; false for anything but a non-empty 32-bit bitmap.
bool OpenDest(TBitmap *Bitmap, Dest &d)
{
    if (!Bitmap || Bitmap->isNull() || Bitmap->depth() != 32)
        return false;
    d.bits = Bitmap->bits();
    d.stride = Bitmap->bytesPerLine();
    d.width = Bitmap->width();
    d.height = Bitmap->height();
    return true;
}

bool HasPixels(const TFakeBitmap &s)
{
    return s.Data && s.Width > 0 && s.Height > 0 && (s.Format == pf8bit || s.Format == pf32bit);
}

inline Word Grey(unsigned v) { return Word(v) * 0x010101u; }
inline Word KeepPad(Word old, Word rgb) { return (old & PadMask) | rgb; }
inline Word LookUpWord(Word src, const unsigned char *t)
{
    return Word(t[src & 0xFF]) | Word(t[(src >> 8) & 0xFF]) << 8 | Word(t[(src >> 16) & 0xFF]) << 16;
}
inline Word SourceWord(const unsigned char *row, int x)
{
    Word w;
    std::memcpy(&w, row + 4 * std::size_t(x), 4);
    return w;
}

// Truncating division by a fixed positive divisor through a multiply and a shift; exact for
// numerators of magnitude below 2^31 (checked by the callers' ranges).
class Divider {
public:
    explicit Divider(std::int64_t d) : divisor(d)
    {
        int bits = 0;
        while ((std::int64_t(1) << bits) < d)
            bits++;
        shift = 32 + bits;
        fast = d <= (std::int64_t(1) << 31);
        if (fast)
            multiplier = ((std::uint64_t(1) << shift) + std::uint64_t(d) - 1) / std::uint64_t(d);
    }
    std::int64_t operator()(std::int64_t n) const
    {
        if (!fast || n >= (std::int64_t(1) << 31) || n <= -(std::int64_t(1) << 31))
            return n / divisor;
        if (n >= 0)
            return std::int64_t((std::uint64_t(n) * multiplier) >> shift);
        return -std::int64_t((std::uint64_t(-n) * multiplier) >> shift);
    }

private:
    std::int64_t divisor;
    std::uint64_t multiplier = 0;
    int shift = 0;
    bool fast = false;
};

// One axis of an enlargement after clipping: destination pixels [start, start + count) with
// the first one showing source pixel first at phase phase (0 .. f - 1).
struct Span {
    int start = 0;
    int count = 0;
    int first = 0;
    int phase = 0;
};

// The destination pixels p >= D take source pixel S + (p - D + P') div f, P' = P when D is 0;
// drawing stops at the destination's edge (limit) and after the image's last pixel (size).
Span EnlargeSpan(int S, int D, int P, int f, int size, int limit)
{
    Span s;
    long long offset = D == 0 ? std::max(P, 0) : 0; // destination pixels before D within source pixel S
    long long d = D;
    if (d < 0) { // the destination starts off the bitmap: skip those pixels
        offset += -d;
        d = 0;
    }
    long long src = S + offset / f;
    offset %= f;
    if (src < 0) { // pixels of the rectangle before the image start further right
        d += (-src) * f - offset;
        src = 0;
        offset = 0;
    }
    if (src >= size || d >= limit)
        return s;
    const long long available = (long long)(size - src) * f - offset;
    s.start = int(d);
    s.count = int(std::min<long long>(available, limit - d));
    s.first = int(src);
    s.phase = int(offset);
    return s;
}

// The half-pixel shift of the interpolating blitters on one axis.
void HalfPixelShift(int f, int &S, int &D, int &P)
{
    const int h = f / 2;
    if (D == 0) {
        P -= h;
        if (P < 0) {
            if (S > 0) {
                S -= 1;
                P += f;
            } else {
                D = -P;
                P = 0;
            }
        }
    } else {
        D += h;
    }
}

// Walks the destination columns of a span source pixel by source pixel:
// fn(source column, first destination column, first phase, pixel count).
template <class Fn> void ForEachSourceColumn(const Span &sx, int f, Fn fn)
{
    int x = sx.start;
    int c = sx.first;
    int i = sx.phase;
    int left = sx.count;
    while (left > 0) {
        const int n = std::min(f - i, left);
        fn(c, x, i, n);
        x += n;
        left -= n;
        c++;
        i = 0;
    }
}
} // namespace

// ---- 1:1 ----

namespace {
// The 1:1 rectangle clipped to the image and the destination; false when nothing is left.
bool ClipNone(const TFakeBitmap &s, const Dest &d, int &L, int &T, int &R, int &B, int &DX, int &DY)
{
    R = std::min(R, s.Width);
    B = std::min(B, s.Height);
    if (L < 0) {
        DX -= L;
        L = 0;
    }
    if (T < 0) {
        DY -= T;
        T = 0;
    }
    if (DX < 0) {
        L -= DX;
        DX = 0;
    }
    if (DY < 0) {
        T -= DY;
        DY = 0;
    }
    R = std::min<long long>(R, (long long)L + d.width - DX);
    B = std::min<long long>(B, (long long)T + d.height - DY);
    return L < R && T < B;
}
} // namespace

void TFakeBitmap::ScaleNone(TBitmap *Bitmap, int L, int T, int R, int B, int DX, int DY) const
{
    Dest d;
    if (!HasPixels(*this) || !OpenDest(Bitmap, d) || !ClipNone(*this, d, L, T, R, B, DX, DY))
        return;
    const int n = R - L;
    for (int y = T; y < B; y++) {
        Word *out = d.Row(DY + y - T) + DX;
        const unsigned char *in = Row(y);
        if (Format == pf8bit) {
            for (int k = 0; k < n; k++)
                out[k] = KeepPad(out[k], Grey(in[L + k]));
        } else {
            std::memcpy(out, in + 4 * std::size_t(L), 4 * std::size_t(n));
        }
    }
}

void TFakeBitmap::ScaleNoneLookUp(TBitmap *Bitmap, int L, int T, int R, int B, int DX, int DY,
                                  const unsigned char *LookUp) const
{
    Dest d;
    if (!HasPixels(*this) || !OpenDest(Bitmap, d) || !ClipNone(*this, d, L, T, R, B, DX, DY))
        return;
    const int n = R - L;
    for (int y = T; y < B; y++) {
        Word *out = d.Row(DY + y - T) + DX;
        const unsigned char *in = Row(y);
        if (Format == pf8bit) {
            for (int k = 0; k < n; k++)
                out[k] = KeepPad(out[k], Grey(LookUp[in[L + k]]));
        } else {
            for (int k = 0; k < n; k++)
                out[k] = KeepPad(out[k], LookUpWord(SourceWord(in, L + k), LookUp));
        }
    }
}

void TFakeBitmap::ScaleNoneTransparent(TBitmap *Bitmap, int L, int T, int R, int B, int DX, int DY,
                                       std::uint32_t Key) const
{
    Dest d;
    if (!HasPixels(*this) || Format != pf32bit || !OpenDest(Bitmap, d) ||
        !ClipNone(*this, d, L, T, R, B, DX, DY))
        return;
    const int n = R - L;
    for (int y = T; y < B; y++) {
        Word *out = d.Row(DY + y - T) + DX;
        const unsigned char *in = Row(y);
        for (int k = 0; k < n; k++) {
            const Word w = SourceWord(in, L + k);
            if (w != Key)
                out[k] = w;
        }
    }
}

// ---- reduction ----

namespace {
enum class DownKind { Plain, LookUp, Transparent };

void ScaleDownAny(const TFakeBitmap &s, TBitmap *Bitmap, int f, int L, int T, int R, int B, int DX, int DY,
                  DownKind kind, const unsigned char *LookUp, Word Key)
{
    Dest d;
    if (!HasPixels(s) || !OpenDest(Bitmap, d) || R <= L || B <= T)
        return;
    const long long w = (long long)R - L;
    const long long h = (long long)B - T;
    // Columns: the run counts floor(4 w / f) bytes of 4-byte pixels, so a partial pixel counts
    // when the remainder is at least f / 4; the colour-key kind counts whole pixels only.
    const long long cols = kind == DownKind::Transparent ? w / f : (4 * w / f + 3) / 4;
    const long long rows = kind == DownKind::LookUp ? (h + f - 1) / f : h / f;
    // Skip destination pixels left of or above the bitmap and source pixels before the image.
    long long j0 = std::max<long long>(0, -(long long)DX);
    if (L < 0)
        j0 = std::max<long long>(j0, ((long long)-L + f - 1) / f);
    long long i0 = std::max<long long>(0, -(long long)DY);
    if (T < 0)
        i0 = std::max<long long>(i0, ((long long)-T + f - 1) / f);
    long long j1 = std::min<long long>(cols, (long long)d.width - DX);
    j1 = std::min<long long>(j1, ((long long)s.Width - 1 - L) / f + 1);
    long long i1 = std::min<long long>(rows, (long long)d.height - DY);
    if (kind != DownKind::LookUp)
        i1 = std::min<long long>(i1, ((long long)s.Height - 1 - T) / f + 1);
    if (j0 >= j1 || i0 >= i1 || (long long)s.Width - 1 - L < 0)
        return;
    for (long long i = i0; i < i1; i++) {
        const long long srcRow = std::min<long long>((long long)T + (long long)f * i, s.Height - 1);
        const unsigned char *in = s.Row(int(srcRow));
        Word *out = d.Row(int(DY + i)) + DX;
        const unsigned char *px = in + std::size_t(L + f * j0) * std::size_t(s.BytesPerPixel);
        const std::size_t stepBytes = std::size_t(f) * std::size_t(s.BytesPerPixel);
        for (long long j = j0; j < j1; j++, px += stepBytes) {
            if (s.Format == pf8bit) {
                if (kind == DownKind::Transparent)
                    continue;
                const unsigned v = kind == DownKind::LookUp ? LookUp[*px] : *px;
                out[j] = KeepPad(out[j], Grey(v));
            } else {
                Word w32;
                std::memcpy(&w32, px, 4);
                if (kind == DownKind::Transparent) {
                    if (w32 != Key)
                        out[j] = w32;
                } else if (kind == DownKind::LookUp) {
                    out[j] = KeepPad(out[j], LookUpWord(w32, LookUp));
                } else {
                    out[j] = KeepPad(out[j], w32 & 0x00FFFFFFu);
                }
            }
        }
    }
}
} // namespace

void TFakeBitmap::ScaleDown(TBitmap *Bitmap, int Factor, int L, int T, int R, int B, int DX, int DY) const
{
    if (Factor == 1)
        return ScaleNone(Bitmap, L, T, R, B, DX, DY);
    if (Factor < 1)
        return;
    ScaleDownAny(*this, Bitmap, Factor, L, T, R, B, DX, DY, DownKind::Plain, nullptr, 0);
}

void TFakeBitmap::ScaleDownLookUp(TBitmap *Bitmap, int Factor, int L, int T, int R, int B, int DX, int DY,
                                  const unsigned char *LookUp) const
{
    if (Factor == 1)
        return ScaleNoneLookUp(Bitmap, L, T, R, B, DX, DY, LookUp);
    if (Format == pf24bit) {
        ShowMessage("ScaleDownLookUp error: 24 bit images not supported");
        return;
    }
    if (Factor < 1)
        return;
    ScaleDownAny(*this, Bitmap, Factor, L, T, R, B, DX, DY, DownKind::LookUp, LookUp, 0);
}

void TFakeBitmap::ScaleDownTransparent(TBitmap *Bitmap, int Factor, int L, int T, int R, int B, int DX, int DY,
                                       std::uint32_t Key) const
{
    if (Factor == 1)
        return ScaleNoneTransparent(Bitmap, L, T, R, B, DX, DY, Key);
    if (Factor < 1 || Format != pf32bit)
        return;
    ScaleDownAny(*this, Bitmap, Factor, L, T, R, B, DX, DY, DownKind::Transparent, nullptr, Key);
}

// ---- nearest-neighbour enlargement ----

namespace {
// Replicates the source pixels: each source row is converted once into its first destination
// row, which is then copied whole into the following destination rows of the same source row.
// With a colour key every destination row is drawn from the source instead.
void ScaleUpNearest(const TFakeBitmap &s, TBitmap *Bitmap, int f, int L, int T, int DX, int DY, int PX, int PY,
                    const unsigned char *LookUp, bool keyed, Word Key)
{
    Dest d;
    if (!HasPixels(s) || !OpenDest(Bitmap, d))
        return;
    const Span sx = EnlargeSpan(L, DX, PX, f, s.Width, d.width);
    const Span sy = EnlargeSpan(T, DY, PY, f, s.Height, d.height);
    if (sx.count <= 0 || sy.count <= 0)
        return;
    const bool eight = s.Format == pf8bit;
    Word *convertedRow = nullptr;
    int convertedSource = -1;
    for (int k = 0; k < sy.count; k++) {
        const int y = sy.start + k;
        const int r = sy.first + (sy.phase + k) / f;
        Word *out = d.Row(y);
        if (!keyed && r == convertedSource) {
            std::memcpy(out + sx.start, convertedRow + sx.start, 4 * std::size_t(sx.count));
            continue;
        }
        const unsigned char *in = s.Row(r);
        ForEachSourceColumn(sx, f, [&](int c, int x, int, int n) {
            Word *o = out + x;
            if (eight) {
                const Word g = Grey(LookUp ? LookUp[in[c]] : in[c]);
                for (int q = 0; q < n; q++)
                    o[q] = KeepPad(o[q], g);
            } else {
                const Word w = SourceWord(in, c);
                if (keyed) {
                    if (w != Key)
                        for (int q = 0; q < n; q++)
                            o[q] = w;
                } else if (LookUp) {
                    const Word v = LookUpWord(w, LookUp);
                    for (int q = 0; q < n; q++)
                        o[q] = KeepPad(o[q], v);
                } else {
                    for (int q = 0; q < n; q++)
                        o[q] = w;
                }
            }
        });
        convertedRow = out;
        convertedSource = r;
    }
}
} // namespace

void TFakeBitmap::ScaleUp(TBitmap *Bitmap, int Factor, int L, int T, int R, int B, int DX, int DY, int PX,
                          int PY) const
{
    if (Factor == 1)
        return ScaleNone(Bitmap, L, T, R, B, DX, DY);
    if (Factor < 1)
        return;
    ScaleUpNearest(*this, Bitmap, Factor, L, T, DX, DY, PX, PY, nullptr, false, 0);
}

void TFakeBitmap::ScaleUpLookUp(TBitmap *Bitmap, int Factor, int L, int T, int R, int B, int DX, int DY, int PX,
                                int PY, const unsigned char *LookUp) const
{
    if (Factor == 1)
        return ScaleNoneLookUp(Bitmap, L, T, R, B, DX, DY, LookUp);
    if (Factor < 1)
        return;
    ScaleUpNearest(*this, Bitmap, Factor, L, T, DX, DY, PX, PY, LookUp, false, 0);
}

void TFakeBitmap::ScaleUpTransparent(TBitmap *Bitmap, int Factor, int L, int T, int R, int B, int DX, int DY,
                                     int PX, int PY, std::uint32_t Key) const
{
    if (Factor == 1)
        return ScaleNoneTransparent(Bitmap, L, T, R, B, DX, DY, Key);
    if (Factor < 1 || Format != pf32bit)
        return;
    ScaleUpNearest(*this, Bitmap, Factor, L, T, DX, DY, PX, PY, nullptr, true, Key);
}

// ---- bilinear enlargement ----

void TFakeBitmap::ScaleUpBilinear(TBitmap *Bitmap, int Factor, int L, int T, int R, int B, int DX, int DY,
                                  int PX, int PY, const unsigned char *LookUp) const
{
    if (Factor == 1)
        return ScaleNoneLookUp(Bitmap, L, T, R, B, DX, DY, LookUp);
    if (Factor < 1)
        return;
    if (Format != pf8bit)
        return ScaleUpLookUp(Bitmap, Factor, L, T, R, B, DX, DY, PX, PY, LookUp);
    Dest d;
    if (!HasPixels(*this) || !OpenDest(Bitmap, d))
        return;
    const int f = Factor;
    HalfPixelShift(f, L, DX, PX);
    HalfPixelShift(f, T, DY, PY);
    const Span sx = EnlargeSpan(L, DX, PX, f, Width, d.width);
    const Span sy = EnlargeSpan(T, DY, PY, f, Height, d.height);
    if (sx.count <= 0 || sy.count <= 0)
        return;
    const Divider byF(f);
    const Divider byFF((std::int64_t)f * f);
    const int lastColumn = Width - 1;
    for (int k = 0; k < sy.count; k++) {
        const int y = sy.start + k;
        const int r = sy.first + (sy.phase + k) / f;
        const int u = (sy.phase + k) % f;
        const unsigned char *top = Row(r);
        const unsigned char *bottom = Row(std::min(r + 1, Height - 1));
        Word *out = d.Row(y);
        if (u == 0) {
            ForEachSourceColumn(sx, f, [&](int c, int x, int i, int n) {
                const int p0 = LookUp[top[c]];
                const int diff = LookUp[top[std::min(c + 1, lastColumn)]] - p0;
                for (int q = 0; q < n; q++, i++)
                    out[x + q] = KeepPad(out[x + q], Grey(unsigned(p0 + byF((std::int64_t)diff * i)) & 0xFF));
            });
        } else {
            ForEachSourceColumn(sx, f, [&](int c, int x, int i, int n) {
                const int c1 = std::min(c + 1, lastColumn);
                const std::int64_t a = LookUp[top[c]], b = LookUp[top[c1]];
                const std::int64_t e = LookUp[bottom[c]], g = LookUp[bottom[c1]];
                const std::int64_t E = byF(((f - u) * a + u * e) * 256);
                const std::int64_t D = byFF(((f - u) * (b - a) + u * (g - e)) * 256);
                std::int64_t acc = E + i * D;
                for (int q = 0; q < n; q++, acc += D)
                    out[x + q] = KeepPad(out[x + q], Grey(unsigned(acc >> 8) & 0xFF));
            });
        }
    }
}

// ---- bicubic enlargement ----

void TFakeBitmap::ScaleUpBicubic(TBitmap *Bitmap, int Factor, int L, int T, int R, int B, int DX, int DY,
                                 int PX, int PY, const unsigned char *LookUp) const
{
    if (Factor == 1)
        return ScaleNoneLookUp(Bitmap, L, T, R, B, DX, DY, LookUp);
    if (Factor > MaxBicubicFactor) {
        ShowMessage("Error: bicubic interpolation routines not designed to work at " + IntToStr(MaxBicubicFactor) +
                    "x+.  Static array sizes will need increasing.");
        return;
    }
    if (Factor < 1)
        return;
    if (Format != pf8bit)
        return ScaleUpLookUp(Bitmap, Factor, L, T, R, B, DX, DY, PX, PY, LookUp);
    Dest d;
    if (!HasPixels(*this) || !OpenDest(Bitmap, d))
        return;
    const int f = Factor;
    // Cubic convolution weights (a = -0.5) times 256 for the f phases: weights[k + 1][phase].
    int weights[4][MaxBicubicFactor];
    const float a = -0.5f;
    for (int k = 0; k < f; k++) {
        const float t = float(k) / float(f);
        const float t2 = t * t;
        const float t3 = t2 * t;
        weights[0][k] = int(256.0f * (a * t3 - 2.0f * a * t2 + a * t));
        weights[1][k] = int(256.0f * ((a + 2.0f) * t3 - (a + 3.0f) * t2 + 1.0f));
        weights[2][k] = int(256.0f * (-(a + 2.0f) * t3 + (2.0f * a + 3.0f) * t2 - a * t));
        weights[3][k] = int(256.0f * (-a * t3 + a * t2));
    }
    HalfPixelShift(f, L, DX, PX);
    HalfPixelShift(f, T, DY, PY);
    const Span sx = EnlargeSpan(L, DX, PX, f, Width, d.width);
    const Span sy = EnlargeSpan(T, DY, PY, f, Height, d.height);
    if (sx.count <= 0 || sy.count <= 0)
        return;
    const int lastColumn = Width - 1;
    for (int k = 0; k < sy.count; k++) {
        const int y = sy.start + k;
        const int r = sy.first + (sy.phase + k) / f;
        const int u = (sy.phase + k) % f;
        // Rows r - 1 .. r + 2; a row outside the image is replaced by row r.
        const unsigned char *rows[4];
        for (int q = 0; q < 4; q++) {
            const int rr = r - 1 + q;
            rows[q] = Row(rr < 0 || rr >= Height ? r : rr);
        }
        Word *out = d.Row(y);
        // The value of a column (its table value, or its vertical sum for u > 0).
        auto column = [&](int c) -> int {
            if (u == 0)
                return LookUp[rows[1][c]];
            return weights[0][u] * LookUp[rows[0][c]] + weights[1][u] * LookUp[rows[1][c]] +
                   weights[2][u] * LookUp[rows[2][c]] + weights[3][u] * LookUp[rows[3][c]];
        };
        // Sliding window of the columns c - 1 .. c + 2; the column left of the first drawn one is
        // taken equal to it, columns right of the image repeat the last one.
        int window[4];
        window[1] = column(sx.first);
        window[0] = window[1];
        window[2] = column(std::min(sx.first + 1, lastColumn));
        window[3] = column(std::min(sx.first + 2, lastColumn));
        bool firstColumn = true;
        ForEachSourceColumn(sx, f, [&](int c, int x, int i, int n) {
            if (!firstColumn) {
                window[0] = window[1];
                window[1] = window[2];
                window[2] = window[3];
                window[3] = column(std::min(c + 2, lastColumn));
            }
            firstColumn = false;
            for (int q = 0; q < n; q++, i++) {
                const int sum = weights[0][i] * window[0] + weights[1][i] * window[1] + weights[2][i] * window[2] +
                                weights[3][i] * window[3];
                const unsigned v = u == 0 ? unsigned(std::clamp(sum, 0, 65280)) >> 8
                                          : unsigned(std::clamp(sum, 0, 0xFF0000)) >> 16;
                out[x + q] = KeepPad(out[x + q], Grey(v));
            }
        });
    }
}
