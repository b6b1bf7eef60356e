#include "core/images/Bitmapscalelib.h"

#include "platform/Messages.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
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

inline Word Grey(unsigned v)
{
    return Word(v) * 0x010101u;
}
inline Word KeepPad(Word old, Word rgb)
{
    return (old & PadMask) | rgb;
}
inline Word LookUpWord(Word src, const unsigned char *t)
{
    return Word(t[src & 0xFF]) | Word(t[(src >> 8) & 0xFF]) << 8 | Word(t[(src >> 16) & 0xFF]) << 16;
}
// The grey words of a look-up table (or of the identity): the table is applied once per call.
inline void GreyWords(const unsigned char *LookUp, Word *words)
{
    for (unsigned v = 0; v < 256; v++)
        words[v] = Grey(LookUp ? LookUp[v] : v);
}

// One row of 8-bit pixels through the grey words, Step source bytes apart. A table lookup per
// pixel vectorises badly (the emulated gathers cost more than they save), so the loop is kept
// scalar.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-tree-vectorize")))
#endif
void GreyRow(const unsigned char *In, std::size_t Step, Word *Out, long long Count, const Word *Words)
{
#if defined(__clang__)
#pragma clang loop vectorize(disable)
#endif
    for (long long k = 0; k < Count; k++, In += Step)
        Out[k] = KeepPad(Out[k], Words[*In]);
}

inline Word SourceWord(const unsigned char *row, int x)
{
    Word w;
    std::memcpy(&w, row + 4 * std::size_t(x), 4);
    return w;
}

// Truncating division by a fixed positive divisor through a multiply and a shift; exact for
// numerators of magnitude below 2^31 (checked by the callers' ranges).
class Divider
{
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

namespace
{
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
    Word words[256];
    GreyWords(LookUp, words);
    for (int y = T; y < B; y++) {
        Word *out = d.Row(DY + y - T) + DX;
        const unsigned char *in = Row(y);
        if (Format == pf8bit) {
            GreyRow(in + L, 1, out, n, words);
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

namespace
{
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
    Word words[256];
    GreyWords(kind == DownKind::LookUp ? LookUp : nullptr, words);
    for (long long i = i0; i < i1; i++) {
        const long long srcRow = std::min<long long>((long long)T + (long long)f * i, s.Height - 1);
        const unsigned char *in = s.Row(int(srcRow));
        Word *out = d.Row(int(DY + i)) + DX;
        const unsigned char *px = in + std::size_t(L + f * j0) * std::size_t(s.BytesPerPixel);
        const std::size_t stepBytes = std::size_t(f) * std::size_t(s.BytesPerPixel);
        if (s.Format == pf8bit) {
            if (kind != DownKind::Transparent)
                GreyRow(px, stepBytes, out + j0, j1 - j0, words);
            continue;
        }
        for (long long j = j0; j < j1; j++, px += stepBytes) {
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

void TFakeBitmap::ScaleDownTransparent(TBitmap *Bitmap, int Factor, int L, int T, int R, int B, int DX,
                                       int DY, std::uint32_t Key) const
{
    if (Factor == 1)
        return ScaleNoneTransparent(Bitmap, L, T, R, B, DX, DY, Key);
    if (Factor < 1 || Format != pf32bit)
        return;
    ScaleDownAny(*this, Bitmap, Factor, L, T, R, B, DX, DY, DownKind::Transparent, nullptr, Key);
}

// ---- nearest-neighbour enlargement ----

namespace
{
// Walks the destination columns of a span source pixel by source pixel. partial(j, i0, i1, out)
// draws phases i0 .. i1 - 1 of source column first + j; full(j, out) draws all f phases of a
// column that lies wholly inside the span (f is a compile-time constant for the common zooms,
// so that loop unrolls).
template <class Partial, class Full>
void WalkColumns(Word *out, const Span &sx, int f, Partial partial, Full full)
{
    int left = sx.count;
    int j = 0;
    Word *o = out + sx.start;
    if (sx.phase > 0 || left < f) {
        const int n = std::min(f - sx.phase, left);
        partial(j, sx.phase, sx.phase + n, o);
        o += n;
        left -= n;
        j++;
    }
    for (; left >= f; left -= f, o += f, j++)
        full(j, o);
    if (left > 0)
        partial(j, 0, left, o);
}

// Division by the factor (and by its square) with truncation toward zero: by a constant for the
// common factors, through a multiply-and-shift divider otherwise.
template <int F> struct FixedFactor {
    static constexpr int f = F;
    std::int64_t DivF(std::int64_t n) const { return std::int32_t(n) / F; }
    std::int64_t DivFF(std::int64_t n) const { return std::int32_t(n) / (F * F); }
};

struct AnyFactor {
    explicit AnyFactor(int factor) : f(factor), byF(factor), byFF(std::int64_t(factor) * factor) {}
    std::int64_t DivF(std::int64_t n) const { return byF(n); }
    std::int64_t DivFF(std::int64_t n) const { return byFF(n); }
    int f;
    Divider byF;
    Divider byFF;
};

// Calls fn with the factor policy: a constant for factors 2 to 4 (and a few larger common
// ones), the general divider otherwise.
template <class Fn> void WithFactor(int f, Fn fn)
{
    switch (f) {
    case 2:
        return fn(FixedFactor<2>());
    case 3:
        return fn(FixedFactor<3>());
    case 4:
        return fn(FixedFactor<4>());
    case 6:
        return fn(FixedFactor<6>());
    case 8:
        return fn(FixedFactor<8>());
    default:
        return fn(AnyFactor(f));
    }
}

// Scratch rows of the interpolating blitters, per thread; they only grow, so redrawing the same
// window allocates nothing.
int *Scratch(std::size_t n)
{
    thread_local std::vector<int> buffer;
    if (buffer.size() < n)
        buffer.resize(n);
    return buffer.data();
}

// Replicates the source pixels: each source row is converted once into its first destination
// row, which is then copied whole into the following destination rows of the same source row.
// With a colour key every destination row is drawn from the source instead.
void ScaleUpNearest(const TFakeBitmap &s, TBitmap *Bitmap, int f, int L, int T, int DX, int DY, int PX,
                    int PY, const unsigned char *LookUp, bool keyed, Word Key)
{
    Dest d;
    if (!HasPixels(s) || !OpenDest(Bitmap, d))
        return;
    const Span sx = EnlargeSpan(L, DX, PX, f, s.Width, d.width);
    const Span sy = EnlargeSpan(T, DY, PY, f, s.Height, d.height);
    if (sx.count <= 0 || sy.count <= 0)
        return;
    const bool eight = s.Format == pf8bit;
    Word words[256];
    GreyWords(LookUp, words);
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
        auto value = [&](int c) -> Word {
            if (eight)
                return words[in[c]];
            const Word w = SourceWord(in, c);
            return LookUp ? LookUpWord(w, LookUp) : w;
        };
        const bool keepPad = eight || LookUp;
        auto partial = [&](int j, int i0, int i1, Word *o) {
            const int c = sx.first + j;
            const Word w = value(c);
            if (keyed) {
                if (w != Key)
                    for (int q = 0; q < i1 - i0; q++)
                        o[q] = w;
            } else if (keepPad) {
                for (int q = 0; q < i1 - i0; q++)
                    o[q] = KeepPad(o[q], w);
            } else {
                for (int q = 0; q < i1 - i0; q++)
                    o[q] = w;
            }
        };
        WithFactor(f, [&](auto div) {
            constexpr bool fixed = !std::is_same_v<decltype(div), AnyFactor>;
            if constexpr (fixed) {
                constexpr int F = decltype(div)::f;
                if (eight && !keyed) {
                    WalkColumns(out, sx, f, partial, [&](int j, Word *o) {
                        const Word w = words[in[sx.first + j]];
                        for (int q = 0; q < F; q++)
                            o[q] = KeepPad(o[q], w);
                    });
                    return;
                }
            }
            WalkColumns(out, sx, f, partial, [&](int j, Word *o) { partial(j, 0, f, o); });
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

void TFakeBitmap::ScaleUpLookUp(TBitmap *Bitmap, int Factor, int L, int T, int R, int B, int DX, int DY,
                                int PX, int PY, const unsigned char *LookUp) const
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

namespace
{
// A library that returns with the upper halves of the AVX registers still in use makes every
// later legacy SSE instruction pay a state penalty on many x86 cores, enough to make the
// vectorised row loops below slower than scalar ones. Qt's own painting can leave that state
// behind, so the interpolating blitters clear it first (a no-op without AVX).
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
__attribute__((target("avx"))) void ClearUpperVectorStateAvx()
{
    __builtin_ia32_vzeroupper();
}

void ClearUpperVectorState()
{
    static const bool avx = __builtin_cpu_supports("avx");
    if (avx)
        ClearUpperVectorStateAvx();
}
#else
void ClearUpperVectorState() {}
#endif

// The table values of source row r over the columns first .. first + n - 1, the columns right
// of the image repeating its last one.
void TableRow(const TFakeBitmap &s, int r, int first, int n, const unsigned char *t, int *out)
{
    const unsigned char *in = s.Row(r);
    const int inside = std::clamp(s.Width - first, 0, n);
    for (int j = 0; j < inside; j++)
        out[j] = t[in[first + j]];
    const int last = t[in[s.Width - 1]];
    for (int j = inside; j < n; j++)
        out[j] = last;
}

// The table rows an interpolating blitter reads, N per source row, kept across source rows: the
// next source row reuses the rows it shares with the last one and loads only the new ones.
template <int N> class RowCache
{
public:
    RowCache(int *storage, int cols)
    {
        for (int b = 0; b < N; b++) {
            pool[b] = storage + std::size_t(b) * std::size_t(cols);
            held[b] = -1;
        }
    }
    // rows[q] := the buffer holding image row want[q]; load(row, buffer) fills a missing one.
    template <class Load> void Fetch(const int (&want)[N], int *(&rows)[N], Load load)
    {
        bool used[N] = {};
        bool found[N] = {};
        for (int q = 0; q < N; q++)
            for (int b = 0; b < N; b++)
                if (held[b] == want[q]) {
                    rows[q] = pool[b];
                    used[b] = found[q] = true;
                    break;
                }
        for (int q = 0; q < N; q++) {
            if (found[q])
                continue;
            int b = -1;
            for (int c = 0; c < N; c++) // a row wanted twice is loaded once
                if (used[c] && held[c] == want[q])
                    b = c;
            if (b < 0) {
                b = 0;
                while (used[b])
                    b++;
                load(want[q], pool[b]);
                held[b] = want[q];
                used[b] = true;
            }
            rows[q] = pool[b];
        }
    }

private:
    int *pool[N];
    int held[N];
};

// The destination columns of a span split into a partial first cell (source column 0 of the
// span, phases phase .. phase + head - 1), `full` whole cells and a partial last cell of `tail`
// pixels, as WalkColumns walks them.
struct Cells {
    int head = 0, full = 0, tail = 0;
};

Cells SplitCells(const Span &sx, int f)
{
    Cells c;
    int left = sx.count;
    if (sx.phase > 0 || left < f) {
        c.head = std::min(f - sx.phase, left);
        left -= c.head;
    }
    c.full = left / f;
    c.tail = left % f;
    return c;
}

inline Word GreyBits(Word v)
{
    return v | v << 8 | v << 16;
}

// Vertical blend V = (f - u) P(c, r) + u P(c, r + 1) of two table rows; then E = 256 V / f and
// the step D = 256 (V(c + 1) - V(c)) / f^2, both truncating.
template <class Div>
void BlendRows(const int *__restrict top, const int *__restrict bottom, int cols, int u, int *__restrict E,
               int *__restrict D, const Div &div)
{
    const int f = div.f;
    for (int j = 0; j < cols; j++)
        E[j] = (f - u) * top[j] + u * bottom[j];
    for (int j = 0; j + 1 < cols; j++)
        D[j] = int(div.DivFF(std::int64_t(E[j + 1] - E[j]) * 256));
    for (int j = 0; j < cols; j++)
        E[j] = int(div.DivF(std::int64_t(E[j]) * 256));
}

// Whole cells of a blended row: pixel i of cell j is bits 8 .. 15 of E[j] + i D[j]. With the
// factor a compile-time constant the loop vectorises across cells.
template <int F> void LinearCells(const int *__restrict E, const int *__restrict D, int n, Word *__restrict o)
{
    for (int j = 0; j < n; j++)
        for (int i = 0; i < F; i++)
            o[F * j + i] = KeepPad(o[F * j + i], GreyBits((Word(E[j] + i * D[j]) >> 8) & 0xFF));
}

void LinearCells(const int *__restrict E, const int *__restrict D, int n, int f, Word *__restrict o)
{
    for (int j = 0; j < n; j++, o += f) {
        const int e = E[j], step = D[j];
        for (int i = 0; i < f; i++)
            o[i] = KeepPad(o[i], GreyBits((Word(e + i * step) >> 8) & 0xFF));
    }
}

// Whole cells of a row on a source row (no vertical blend): pixel i of cell j is
// P[j] + (P[j + 1] - P[j]) i / f, the division truncating toward zero.
template <int F> void FlatCells(const int *__restrict P, int n, Word *__restrict o)
{
    for (int j = 0; j < n; j++)
        for (int i = 0; i < F; i++)
            o[F * j + i] = KeepPad(o[F * j + i], GreyBits(Word(P[j] + (P[j + 1] - P[j]) * i / F) & 0xFF));
}

// The same for any factor: the quotient (P[j + 1] - P[j]) i / f is stepped by whole and
// fractional parts instead of divided per pixel.
void FlatCells(const int *__restrict P, int n, int f, Word *__restrict o)
{
    for (int j = 0; j < n; j++, o += f) {
        const int p = P[j], diff = P[j + 1] - p;
        const int sign = diff < 0 ? -1 : 1, mag = diff < 0 ? -diff : diff;
        const int whole = mag / f, part = mag % f;
        int q = 0, rest = 0; // q = floor(mag i / f), rest = mag i mod f
        for (int i = 0; i < f; i++) {
            o[i] = KeepPad(o[i], GreyBits(Word(p + sign * q) & 0xFF));
            q += whole;
            rest += part;
            if (rest >= f) {
                rest -= f;
                q++;
            }
        }
    }
}

template <class Div>
void BilinearRows(const TFakeBitmap &s, const Dest &d, const Span &sx, const Span &sy, const unsigned char *t,
                  const Div &div)
{
    constexpr bool fixed = !std::is_same_v<Div, AnyFactor>;
    const int f = div.f;
    const int cols = (sx.phase + sx.count - 1) / f + 2; // drawn source columns and the right neighbour
    int *storage = Scratch(4 * std::size_t(cols));
    RowCache<2> cache(storage, cols);
    int *E = storage + 2 * std::size_t(cols), *D = E + cols;
    const Cells cells = SplitCells(sx, f);
    int *rows[2] = {nullptr, nullptr};
    int loaded = -1;
    for (int k = 0; k < sy.count; k++) {
        const int r = sy.first + (sy.phase + k) / f;
        const int u = (sy.phase + k) % f;
        if (r != loaded) {
            const int want[2] = {r, std::min(r + 1, s.Height - 1)};
            cache.Fetch(want, rows,
                        [&](int row, int *buffer) { TableRow(s, row, sx.first, cols, t, buffer); });
            loaded = r;
        }
        const int *top = rows[0];
        Word *o = d.Row(sy.start + k) + sx.start;
        int j = 0;
        if (u == 0) {
            auto partial = [&](int c, int i0, int i1, Word *p) {
                const int v = top[c], diff = top[c + 1] - v;
                for (int i = i0; i < i1; i++)
                    p[i - i0] = KeepPad(p[i - i0], Grey(unsigned(v + int(div.DivF(diff * i))) & 0xFF));
            };
            if (cells.head > 0) {
                partial(0, sx.phase, sx.phase + cells.head, o);
                o += cells.head;
                j = 1;
            }
            if constexpr (fixed)
                FlatCells<Div::f>(top + j, cells.full, o);
            else
                FlatCells(top + j, cells.full, f, o);
            o += std::size_t(cells.full) * f;
            j += cells.full;
            if (cells.tail > 0)
                partial(j, 0, cells.tail, o);
            continue;
        }
        BlendRows(top, rows[1], cols, u, E, D, div);
        auto partial = [&](int c, int i0, int i1, Word *p) {
            std::int64_t acc = E[c] + std::int64_t(i0) * D[c];
            for (int i = i0; i < i1; i++, acc += D[c])
                p[i - i0] = KeepPad(p[i - i0], Grey(unsigned(acc >> 8) & 0xFF));
        };
        if (cells.head > 0) {
            partial(0, sx.phase, sx.phase + cells.head, o);
            o += cells.head;
            j = 1;
        }
        if constexpr (fixed)
            LinearCells<Div::f>(E + j, D + j, cells.full, o);
        else
            LinearCells(E + j, D + j, cells.full, f, o);
        o += std::size_t(cells.full) * f;
        j += cells.full;
        if (cells.tail > 0)
            partial(j, 0, cells.tail, o);
    }
}
} // namespace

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
    ClearUpperVectorState();
    WithFactor(f, [&](auto div) { BilinearRows(*this, d, sx, sy, LookUp, div); });
}

// ---- bicubic enlargement ----

namespace
{
// Column sums of the four table rows with the weights of one phase.
void WeightedRows(int *const *rows, int cols, int v0, int v1, int v2, int v3, int *__restrict sums)
{
    const int *r0 = rows[0], *r1 = rows[1], *r2 = rows[2], *r3 = rows[3];
    for (int j = 0; j < cols; j++)
        sums[j] = v0 * r0[j] + v1 * r1[j] + v2 * r2[j] + v3 * r3[j];
}

// Whole cells of a bicubic row: pixel i of cell j weighs a[j .. j + 3] with the weights of
// phase i, clamps the sum to 0 .. 255 << Shift and keeps its top byte. With the factor a
// compile-time constant the loop vectorises across cells.
template <int F, int Shift>
void CubicCells(const int *__restrict a, int n, const int (*weights)[MaxBicubicFactor], Word *__restrict o)
{
    int w0[F], w1[F], w2[F], w3[F];
    for (int i = 0; i < F; i++) {
        w0[i] = weights[0][i];
        w1[i] = weights[1][i];
        w2[i] = weights[2][i];
        w3[i] = weights[3][i];
    }
    for (int j = 0; j < n; j++)
        for (int i = 0; i < F; i++) {
            const int sum = w0[i] * a[j] + w1[i] * a[j + 1] + w2[i] * a[j + 2] + w3[i] * a[j + 3];
            o[F * j + i] = KeepPad(o[F * j + i], GreyBits(Word(std::clamp(sum, 0, 255 << Shift)) >> Shift));
        }
}

template <int Shift>
void CubicCells(const int *__restrict a, int n, int f, const int (*weights)[MaxBicubicFactor],
                Word *__restrict o)
{
    const int *w0 = weights[0], *w1 = weights[1], *w2 = weights[2], *w3 = weights[3];
    for (int j = 0; j < n; j++, o += f) {
        const int a0 = a[j], a1 = a[j + 1], a2 = a[j + 2], a3 = a[j + 3];
        for (int i = 0; i < f; i++) {
            const int sum = w0[i] * a0 + w1[i] * a1 + w2[i] * a2 + w3[i] * a3;
            o[i] = KeepPad(o[i], GreyBits(Word(std::clamp(sum, 0, 255 << Shift)) >> Shift));
        }
    }
}

#if defined(__SSE2__)
// The bicubic sums in 16-bit multiply-adds. A column value a (a table value, or a vertical sum
// of up to about 18 bits) is held as the int16 pair (a & 63, a >> 6); multiplied and added with
// the pair (w, 64 w) of a weight (|64 w| <= 16384) it gives w a exactly, so every sum below
// equals the scalar one bit for bit.
constexpr int MaxSimdBicubicFactor = 16;

inline __m128i SplitColumns(__m128i a)
{
    return _mm_or_si128(_mm_and_si128(a, _mm_set1_epi32(63)), _mm_slli_epi32(_mm_srai_epi32(a, 6), 16));
}

inline std::int32_t SplitColumn(int a)
{
    return std::int32_t(Word(a & 63) | Word(a >> 6) << 16);
}

// split[j] := the pair of a[j] for the cols entries.
void SplitRow(const int *a, int cols, std::int32_t *split)
{
    int j = 0;
    for (; j + 4 <= cols; j += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(split + j),
                         SplitColumns(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a + j))));
    for (; j < cols; j++)
        split[j] = SplitColumn(a[j]);
}

// The column sums of WeightedRows, and their pairs. Table values are bytes, so two rows make
// one int16 pair per column and each pair of weights one multiply-add.
void WeightedRowsSplit(int *const *rows, int cols, int v0, int v1, int v2, int v3, int *sums,
                       std::int32_t *split)
{
    const int *r0 = rows[0], *r1 = rows[1], *r2 = rows[2], *r3 = rows[3];
    const __m128i v01 = _mm_set1_epi32(int(Word(std::uint16_t(v0)) | Word(std::uint16_t(v1)) << 16));
    const __m128i v23 = _mm_set1_epi32(int(Word(std::uint16_t(v2)) | Word(std::uint16_t(v3)) << 16));
    auto load = [](const int *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); };
    int j = 0;
    for (; j + 4 <= cols; j += 4) {
        const __m128i p01 = _mm_or_si128(load(r0 + j), _mm_slli_epi32(load(r1 + j), 16));
        const __m128i p23 = _mm_or_si128(load(r2 + j), _mm_slli_epi32(load(r3 + j), 16));
        const __m128i sum = _mm_add_epi32(_mm_madd_epi16(p01, v01), _mm_madd_epi16(p23, v23));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(sums + j), sum);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(split + j), SplitColumns(sum));
    }
    for (; j < cols; j++) {
        sums[j] = v0 * r0[j] + v1 * r1[j] + v2 * r2[j] + v3 * r3[j];
        split[j] = SplitColumn(sums[j]);
    }
}

// Whole cells are drawn in blocks of four: 4 F destination pixels, F vectors of four. Lane l of
// vector v is pixel 4 v + l of the block, in cell (4 v + l) / F at phase (4 v + l) % F.
template <int F> struct CubicBlock {
    static constexpr int C = 4;
    static constexpr int L = C * F;
    static constexpr int V = F;
    // The shuffle that puts each lane's cell's column pair into the lane.
    static constexpr int Cells(int v)
    {
        int imm = 0;
        for (int l = 0; l < 4; l++)
            imm |= ((4 * v + l) / F) << (2 * l);
        return imm;
    }
};

// The weight pairs of a block: entry 4 v + k is tap k for the four lanes of vector v.
template <int F> void CubicBlockWeights(const int (*weights)[MaxBicubicFactor], __m128i *W)
{
    for (int v = 0; v < CubicBlock<F>::V; v++)
        for (int k = 0; k < 4; k++) {
            alignas(16) std::int16_t lanes[8];
            for (int l = 0; l < 4; l++) {
                const int w = weights[k][(4 * v + l) % F];
                lanes[2 * l] = std::int16_t(w);
                lanes[2 * l + 1] = std::int16_t(64 * w);
            }
            W[4 * v + k] = _mm_load_si128(reinterpret_cast<const __m128i *>(lanes));
        }
}

// Sums shifted right, clamped to 0 .. 255 by the saturating packs (the same as clamping before
// the shift), written as grey over the destination's pad bytes: eight pixels, or four.
inline void StoreGrey(const __m128i (&grey)[2], int vectors, Word *o)
{
    for (int q = 0; q < vectors; q++) {
        auto *p = reinterpret_cast<__m128i *>(o + 4 * q);
        _mm_storeu_si128(
            p, _mm_or_si128(_mm_and_si128(_mm_loadu_si128(p), _mm_set1_epi32(int(PadMask))), grey[q]));
    }
}

inline void StoreGrey(__m128i sum0, __m128i sum1, __m128i shift, int vectors, Word *o)
{
    const __m128i half = _mm_packs_epi32(_mm_sra_epi32(sum0, shift), _mm_sra_epi32(sum1, shift));
    const __m128i bytes = _mm_packus_epi16(half, half);
    const __m128i twice = _mm_unpacklo_epi8(bytes, bytes),
                  once = _mm_unpacklo_epi8(bytes, _mm_setzero_si128());
    const __m128i grey[2] = {_mm_unpacklo_epi16(twice, once), _mm_unpackhi_epi16(twice, once)};
    StoreGrey(grey, vectors, o);
}

// Draws the whole blocks of n cells from the column pairs split[0 ..]; answers the cells drawn.
template <int F, int... v>
int CubicBlocks(const std::int32_t *split, int n, const __m128i *W, __m128i shift, Word *o,
                std::integer_sequence<int, v...>)
{
    using B = CubicBlock<F>;
    const int blocks = n / B::C;
    for (int b = 0; b < blocks; b++, split += B::C, o += B::L) {
        auto load = [&](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(split + k)); };
        const __m128i x0 = load(0), x1 = load(1), x2 = load(2), x3 = load(3);
        __m128i sums[B::V + 1];
        auto vector = [&](auto index) {
            constexpr int vi = decltype(index)::value;
            constexpr int imm = B::Cells(vi);
            const __m128i *w = W + 4 * vi;
            const __m128i s01 = _mm_add_epi32(_mm_madd_epi16(_mm_shuffle_epi32(x0, imm), w[0]),
                                              _mm_madd_epi16(_mm_shuffle_epi32(x1, imm), w[1]));
            const __m128i s23 = _mm_add_epi32(_mm_madd_epi16(_mm_shuffle_epi32(x2, imm), w[2]),
                                              _mm_madd_epi16(_mm_shuffle_epi32(x3, imm), w[3]));
            sums[vi] = _mm_add_epi32(s01, s23);
        };
        (vector(std::integral_constant<int, v>()), ...);
        sums[B::V] = sums[0];
        for (int q = 0; q < B::V; q += 2)
            StoreGrey(sums[q], sums[q + 1], shift, std::min(2, B::V - q), o + 4 * q);
    }
    return blocks * B::C;
}

// The block drawer of one factor with its weights.
struct CubicKernel {
    int (*draw)(const std::int32_t *, int, const __m128i *, __m128i, Word *) = nullptr;
    __m128i W[4 * MaxSimdBicubicFactor];
};

template <int F> int CubicBlocksOf(const std::int32_t *split, int n, const __m128i *W, __m128i shift, Word *o)
{
    return CubicBlocks<F>(split, n, W, shift, o, std::make_integer_sequence<int, CubicBlock<F>::V>());
}

template <int... F>
bool MakeCubicKernel(int f, const int (*weights)[MaxBicubicFactor], CubicKernel &kernel,
                     std::integer_sequence<int, F...>)
{
    auto one = [&](auto factor) {
        constexpr int G = decltype(factor)::value + 2;
        if (f != G)
            return false;
        kernel.draw = &CubicBlocksOf<G>;
        CubicBlockWeights<G>(weights, kernel.W);
        return true;
    };
    return (one(std::integral_constant<int, F>()) || ...);
}

// The kernel for factors 2 .. MaxSimdBicubicFactor; false for larger ones (drawn scalar).
bool MakeCubicKernel(int f, const int (*weights)[MaxBicubicFactor], CubicKernel &kernel)
{
    return MakeCubicKernel(f, weights, kernel, std::make_integer_sequence<int, MaxSimdBicubicFactor - 1>());
}
#endif

template <class Div>
void BicubicRows(const TFakeBitmap &s, const Dest &d, const Span &sx, const Span &sy, const unsigned char *t,
                 const int (*weights)[MaxBicubicFactor], const Div &div)
{
    constexpr bool fixed = !std::is_same_v<Div, AnyFactor>;
    const int f = div.f;
    // Columns c - 1 .. c + 2 of every drawn source column c: entry 0 is the column left of the
    // first drawn one, taken equal to it; entry j >= 1 is column first + j - 1, columns right
    // of the image repeating the last one.
    const int drawn = (sx.phase + sx.count - 1) / f + 1;
    const int cols = drawn + 3;
    // Four table rows, the column sums and (with SSE2) their 16-bit pairs, which the block
    // loads read up to 7 entries past a cell's first column.
    int *storage = Scratch(6 * std::size_t(cols) + 8);
    RowCache<4> cache(storage, cols);
    int *sums = storage + 4 * std::size_t(cols);
#if defined(__SSE2__)
    auto *split = reinterpret_cast<std::int32_t *>(sums + cols);
    static_assert(sizeof(int) == sizeof(std::int32_t));
    CubicKernel kernel;
    const bool simd = MakeCubicKernel(f, weights, kernel);
#endif
    const int *w0 = weights[0], *w1 = weights[1], *w2 = weights[2], *w3 = weights[3];
    const Cells cells = SplitCells(sx, f);
    int *rows[4] = {nullptr, nullptr, nullptr, nullptr};
    int loaded = -1;
    for (int k = 0; k < sy.count; k++) {
        const int r = sy.first + (sy.phase + k) / f;
        const int u = (sy.phase + k) % f;
        if (r != loaded) {
            int want[4];
            for (int q = 0; q < 4; q++) {
                const int rr = r - 1 + q;
                want[q] = rr < 0 || rr >= s.Height ? r : rr;
            }
            cache.Fetch(want, rows, [&](int row, int *buffer) {
                TableRow(s, row, sx.first, cols - 1, t, buffer + 1);
                buffer[0] = buffer[1];
            });
            loaded = r;
        }
        const int *a = rows[1];
#if defined(__SSE2__)
        if (simd) {
            if (u != 0) {
                WeightedRowsSplit(rows, cols, w0[u], w1[u], w2[u], w3[u], sums, split);
                a = sums;
            } else {
                SplitRow(a, cols, split);
            }
        } else
#endif
            if (u != 0) {
            WeightedRows(rows, cols, w0[u], w1[u], w2[u], w3[u], sums);
            a = sums;
        }
        auto draw = [&](auto shiftConstant) {
            constexpr int Shift = decltype(shiftConstant)::value;
            auto partial = [&](int j, int i0, int i1, Word *p) {
                const int *win = a + j;
                for (int i = i0; i < i1; i++) {
                    const int sum = w0[i] * win[0] + w1[i] * win[1] + w2[i] * win[2] + w3[i] * win[3];
                    p[i - i0] = KeepPad(p[i - i0], Grey(unsigned(std::clamp(sum, 0, 255 << Shift)) >> Shift));
                }
            };
            Word *o = d.Row(sy.start + k) + sx.start;
            int j = 0;
            if (cells.head > 0) {
                partial(0, sx.phase, sx.phase + cells.head, o);
                o += cells.head;
                j = 1;
            }
            int full = cells.full;
#if defined(__SSE2__)
            if (simd) {
                const int done = kernel.draw(split + j, full, kernel.W, _mm_cvtsi32_si128(Shift), o);
                o += std::size_t(done) * f;
                j += done;
                full -= done;
            }
#endif
            if constexpr (fixed)
                CubicCells<Div::f, Shift>(a + j, full, weights, o);
            else
                CubicCells<Shift>(a + j, full, f, weights, o);
            o += std::size_t(full) * f;
            j += full;
            if (cells.tail > 0)
                partial(j, 0, cells.tail, o);
        };
        if (u == 0)
            draw(std::integral_constant<int, 8>());
        else
            draw(std::integral_constant<int, 16>());
    }
}
} // namespace

void TFakeBitmap::ScaleUpBicubic(TBitmap *Bitmap, int Factor, int L, int T, int R, int B, int DX, int DY,
                                 int PX, int PY, const unsigned char *LookUp) const
{
    if (Factor == 1)
        return ScaleNoneLookUp(Bitmap, L, T, R, B, DX, DY, LookUp);
    if (Factor > MaxBicubicFactor) {
        ShowMessage("Error: bicubic interpolation routines not designed to work at " +
                    IntToStr(MaxBicubicFactor) + "x+.  Static array sizes will need increasing.");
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
    ClearUpperVectorState();
    WithFactor(f, [&](auto div) { BicubicRows(*this, d, sx, sy, LookUp, weights, div); });
}
