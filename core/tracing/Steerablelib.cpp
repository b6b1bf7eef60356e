/*
 * Builds small integer kernels, runs them over an integer image as separable row passes, and
 * combines the three second-derivative responses into a strength, a direction and a midline mask.
 * Each response takes two calls of intConvX, the second undoing the half-turn and transposition of
 * the first. NeuriteFinder needs its calls in order: InitialiseFilters sizes the result images,
 * ComputeNeuriteness fills them from the responses, and ComputeMaximumMask then reads only the
 * strengths. ReleaseFilter may drop the responses once ComputeNeuriteness has run. Pixels are
 * indexed as y * Width + x, so the loops rely on rows without padding.
 */
#include "core/tracing/Steerablelib.h"

#include "core/images/Fakebitmaplib.h"
#include "platform/Messages.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{
// Only a negative count is replaced (Sigma 1 gives 7 taps); zero passes through and makes an empty
// kernel.
int DefaultCount(int Count, float Sigma)
{
    return Count < 0 ? static_cast<int>(std::trunc(6.0f * Sigma + 1.5f)) : Count;
}

// trunc(v + 0.5), truncation toward zero, as the kernel taps are rounded.
std::int32_t Tap(double v)
{
    // 2.6 becomes 3 but -2.6 becomes -2, so taps of equal size and opposite sign can differ by
    // one.
    return static_cast<std::int32_t>(std::trunc(v + 0.5));
}

// Fills the taps of a kernel from the profile f(t), t = (i - 0.5 - h) / Sigma (negated when Mirrored).
template <class Profile> void Fill(IntegerFilter &filter, bool Mirrored, float Sigma, Profile profile)
{
    const int h = filter.Count / 2;
    for (int i = 0; i < filter.Count; ++i) {
        // The half-sample shift puts the centre of the profile between two taps: with Count 7 and
        // Sigma 1, h is 3 and t runs from -3.5 to 2.5, taps 3 and 4 lying at -0.5 and 0.5.
        float t = (static_cast<float>(i) - 0.5f - static_cast<float>(h)) / Sigma;
        if (Mirrored)
            t = -t;
        const double e = std::exp(-static_cast<double>(t) * static_cast<double>(t));
        filter.Kernel[i] = Tap(profile(static_cast<double>(t), e));
    }
}

std::int32_t *Pixels(TFakeBitmap *Image)
{
    return reinterpret_cast<std::int32_t *>(Image->Data);
}

void MakeArray(TFakeBitmap *Image, int Width, int Height)
{
    // An image that already has the right shape and format is left alone, so repeated calls can
    // reuse it.
    if (Image->Width != Width || Image->Height != Height || Image->Format != pfCustom)
        Image->SetSize(Width, Height, pfCustom);
}
} // namespace

IntegerFilter::IntegerFilter() = default;
IntegerFilter::~IntegerFilter() = default;

void IntegerFilter::SetLength(int aCount)
{
    Count = std::max(aCount, 0);
    Kernel.assign(Count, 0);
}

void IntegerFilter::MakeSecondDerivative(int aCount, bool Mirrored, float Sigma)
{
    SetLength(DefaultCount(aCount, Sigma));
    // The profile is negative near the centre and positive further out, so a dark line on a bright
    // ground answers positive and a bright line negative. ComputeNeuriteness relies on that sign.
    Fill(*this, Mirrored, Sigma, [](double t, double e) { return (2.0 * t * t - 1.0) * 0.9213 * e * 256.0; });
    Normalise(Sigma);
}

void IntegerFilter::MakeGaussian(int aCount, float Sigma)
{
    SetLength(DefaultCount(aCount, Sigma));
    Fill(*this, false, Sigma, [](double, double e) { return e * 256.0; });
    Normalise(Sigma);
}

void IntegerFilter::MakeFirstDerivative(int aCount, bool Normalised, float Sigma)
{
    SetLength(DefaultCount(aCount, Sigma));
    Fill(*this, false, Sigma, [](double t, double e) { return 1.843 * t * e * 256.0; });
    // Normalise builds its reference through this method with Normalised false; passing true there
    // would recurse without end.
    if (Normalised)
        Normalise(Sigma);
}

void IntegerFilter::MakeMirroredFirstDerivative(int aCount, float Sigma)
{
    SetLength(DefaultCount(aCount, Sigma));
    // The factor 1.843 is left out because MakeFirstDerivative, the other half of the XY pair,
    // already carries it, and the product of the two passes must hold it once.
    Fill(*this, true, Sigma, [](double t, double e) { return t * e * 256.0; });
    Normalise(Sigma);
}

void IntegerFilter::Normalise(float Sigma)
{
    // Every kernel of one Count and Sigma is divided by the same reference sum, which keeps the
    // three responses comparable. For Count 7 and Sigma 1 the reference taps add up to 519 in
    // absolute value, so a Gaussian tap of 199 becomes 199 * 256 / 519, rounded to 98.
    IntegerFilter reference;
    reference.MakeFirstDerivative(Count, false, Sigma);
    long long sum = 0;
    for (std::int32_t tap : reference.Kernel)
        sum += std::llabs(tap);
    if (sum == 0)
        return; // a degenerate kernel (no taps, or a Sigma that leaves them all 0) stays as it is
    for (std::int32_t &tap : Kernel)
        tap = Tap(static_cast<double>(tap) * 256.0 / static_cast<double>(sum));
}

bool intConvX(TFakeBitmap *Input, TFakeBitmap *Output, IntegerFilter *IntFilter)
{
    if (!Input || !Output || Input->Format != pfCustom || Output->Format != pfCustom) {
        ShowMessage("void __fastcall intConvX(TFakeBitmap *Input, TFakeBitmap *Output, IntegerFilter "
                    "*IntFilter) - Both input and output bitmaps must be in 32-bit array mode for this "
                    "operation");
        return false;
    }
    const int W = Input->Width, H = Input->Height;
    // Output must already have the swapped size. A mismatch, an empty kernel or missing pixels
    // answers false without a message.
    if (!IntFilter || IntFilter->Count < 1 || W < 1 || H < 1 || !Input->Data || !Output->Data ||
        Output->Width != H || Output->Height != W)
        return false;
    const int count = IntFilter->Count;
    const int h = count / 2;
    // Wrapping unsigned sums: the same bits as 32-bit signed arithmetic, without its overflow.
    std::vector<std::uint32_t> taps(IntFilter->Kernel.begin(), IntFilter->Kernel.end());
    const std::int32_t *in = Pixels(Input);
    std::int32_t *out = Pixels(Output);
    // Columns whose taps all fall inside the row.
    const int middleBegin = std::min(h, W);
    // With W 10 and 7 taps, columns 3 to 6 take the fast loop. In a row too short for the kernel
    // the middle is empty and the clamped loops cover every column.
    const int middleEnd = std::max(middleBegin, W - (count - 1 - h));
    for (int y = 0; y < H; ++y) {
        const std::int32_t *row = in + static_cast<std::ptrdiff_t>(y) * W;
        std::int32_t *column = out + (H - 1 - y); // Output[W-1-x][H-1-y], stepping rows of width H
        auto store = [&](int x, std::uint32_t sum) {
            column[static_cast<std::ptrdiff_t>(W - 1 - x) * H] = static_cast<std::int32_t>(sum) >> 8;
        };
        // Taps beyond either end of the row reuse the edge pixel: for x 0 and 7 taps the columns
        // read are 0, 0, 0, 0, 1, 2, 3.
        auto clamped = [&](int x) {
            std::uint32_t sum = 0;
            for (int k = 0; k < count; ++k) {
                const int xs = std::clamp(x - h + k, 0, W - 1);
                sum += static_cast<std::uint32_t>(row[xs]) * taps[k];
            }
            store(x, sum);
        };
        for (int x = 0; x < middleBegin; ++x)
            clamped(x);
        for (int x = middleBegin; x < middleEnd; ++x) {
            const std::int32_t *src = row + (x - h);
            std::uint32_t sum0 = 0, sum1 = 0;
            int k = 0;
            // Two running sums take alternate taps, and an odd last tap is added afterwards.
            // Wrapping addition gives the same bits in any order, so the result equals that of a
            // single sum.
            for (; k + 1 < count; k += 2) {
                sum0 += static_cast<std::uint32_t>(src[k]) * taps[k];
                sum1 += static_cast<std::uint32_t>(src[k + 1]) * taps[k + 1];
            }
            if (k < count)
                sum0 += static_cast<std::uint32_t>(src[k]) * taps[k];
            store(x, sum0 + sum1);
        }
        for (int x = std::max(middleEnd, middleBegin); x < W; ++x)
            clamped(x);
    }
    return true;
}

namespace
{
void TwoPasses(TFakeBitmap *Input, TFakeBitmap *Work, TFakeBitmap *Output, IntegerFilter &first,
               IntegerFilter &second)
{
    if (!Input || !Work || !Output)
        return;
    // Work must be a separate image from Input and Output, since a pass writes its output while
    // still reading its input. Its sides are swapped because the first pass transposes.
    MakeArray(Work, Input->Height, Input->Width);
    MakeArray(Output, Input->Width, Input->Height);
    if (intConvX(Input, Work, &first))
        intConvX(Work, Output, &second);
}

int BasisLength(int Length, float Sigma)
{
    // The length is settled here, before either kernel is made, and its default differs from
    // DefaultCount's: Sigma 1.1 gives 7 here and 8 there.
    return Length < 0 ? static_cast<int>(std::trunc(6.0f * Sigma + 1.0f)) : Length;
}
} // namespace

void SecondDerivativeXX(TFakeBitmap *Input, TFakeBitmap *Work, TFakeBitmap *Output, int Length, float Sigma)
{
    Length = BasisLength(Length, Sigma);
    IntegerFilter first, second;
    first.MakeSecondDerivative(Length, false, Sigma);
    second.MakeGaussian(Length, Sigma);
    TwoPasses(Input, Work, Output, first, second);
}

void SecondDerivativeXY(TFakeBitmap *Input, TFakeBitmap *Work, TFakeBitmap *Output, int Length, float Sigma)
{
    Length = BasisLength(Length, Sigma);
    IntegerFilter first, second;
    first.MakeFirstDerivative(Length, true, Sigma);
    // The second pass meets each column from bottom to top because the first one half-turned the
    // image. Mirroring this odd kernel cancels that; without it the XY response would change sign,
    // and the directions with it.
    second.MakeMirroredFirstDerivative(Length, Sigma);
    TwoPasses(Input, Work, Output, first, second);
}

void SecondDerivativeYY(TFakeBitmap *Input, TFakeBitmap *Work, TFakeBitmap *Output, int Length, float Sigma)
{
    Length = BasisLength(Length, Sigma);
    IntegerFilter first, second;
    // Smooths along the rows first, then differentiates along the columns, the reverse of
    // SecondDerivativeXX.
    first.MakeGaussian(Length, Sigma);
    second.MakeSecondDerivative(Length, true, Sigma);
    TwoPasses(Input, Work, Output, first, second);
}

SteerableFilter::SteerableFilter()
    : Work(std::make_unique<TFakeBitmap>()), XX(std::make_unique<TFakeBitmap>()),
      XY(std::make_unique<TFakeBitmap>()), YY(std::make_unique<TFakeBitmap>())
{
}

SteerableFilter::~SteerableFilter() = default;

void SteerableFilter::Compute(TFakeBitmap *Image, int Length, float Sigma)
{
    if (!Image)
        return;
    // The size of XX stands for all four images, so they must be resized together.
    if (Image->Width != XX->Width || Image->Height != XX->Height) {
        XX->SetSize(Image->Width, Image->Height, pfCustom);
        XY->SetSize(Image->Width, Image->Height, pfCustom);
        YY->SetSize(Image->Width, Image->Height, pfCustom);
        Work->SetSize(Image->Height, Image->Width, pfCustom);
    }
    SecondDerivativeXX(Image, Work.get(), XX.get(), Length, Sigma);
    SecondDerivativeXY(Image, Work.get(), XY.get(), Length, Sigma);
    SecondDerivativeYY(Image, Work.get(), YY.get(), Length, Sigma);
}

NeuriteFinder::NeuriteFinder()
    : Filter(std::make_unique<SteerableFilter>()), Strength(std::make_unique<TFakeBitmap>()),
      Direction(std::make_unique<TFakeBitmap>())
{
}

NeuriteFinder::~NeuriteFinder() = default;

void NeuriteFinder::InitialiseFilters(TFakeBitmap *Image, float Sigma, int Length)
{
    if (!Filter) {
        ShowMessage("void __fastcall NeuriteFinder::InitialiseFilters(Graphics::TBitmap *Image, float Sigma, "
                    "int Length) - NULL Filter");
        return;
    }
    Filter->Compute(Image, Length, Sigma);
    // Margin is the kernel's reach, and cutting it from each side drops the pixels that were
    // computed from repeated edge values. It is taken from Length as passed, so Length must be the
    // actual kernel length: a 100 x 80 image with Length 7 leaves 94 x 74.
    Margin = Length / 2;
    const int w = std::max(Filter->XX->Width - 2 * Margin, 0);
    const int h = std::max(Filter->XX->Height - 2 * Margin, 0);
    Strength->SetSize(w, h, pfCustom);
    Direction->SetSize(w, h, pfCustom);
}

void NeuriteFinder::ComputeNeuriteness(bool DarkDendrites)
{
    // This start value remains in StrengthMaximum when the responses or result images are missing,
    // while StrengthMinimum becomes 0.
    StrengthMaximum = -100000;
    int minimum = 10000;
    const int w = Strength->Width, h = Strength->Height;
    const bool haveResponses = Filter && Filter->XX->Data && Filter->XY->Data && Filter->YY->Data &&
                               Filter->XX->Width >= w + 2 * Margin && Filter->XX->Height >= h + 2 * Margin;
    if (!haveResponses || !Strength->Data || !Direction->Data) {
        StrengthMinimum = 0;
        return;
    }
    const int rw = Filter->XX->Width;
    const std::int32_t *xx = Pixels(Filter->XX.get());
    const std::int32_t *xy = Pixels(Filter->XY.get());
    const std::int32_t *yy = Pixels(Filter->YY.get());
    std::int32_t *strength = Pixels(Strength.get());
    std::int16_t *direction = reinterpret_cast<std::int16_t *>(Direction->Data);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::ptrdiff_t r = static_cast<std::ptrdiff_t>(y + Margin) * rw + (x + Margin);
            const std::ptrdiff_t p = static_cast<std::ptrdiff_t>(y) * w + x;
            // Dividing by 16 keeps the squares and products below within 64 bits even for extreme
            // 32-bit responses; the strength is multiplied by 16 again at the end.
            const std::int64_t a = xx[r] / 16, b = xy[r] / 16, c = yy[r] / 16;
            const std::int64_t T = a + c;
            // D is the discriminant of the 2 x 2 matrix (a, b; b, c) and equals (a - c)^2 + 4 b^2;
            // the eigenvalues are (T - root) / 2 and (T + root) / 2.
            const std::int64_t D = T * T - 4 * (a * c - b * b);
            std::int64_t s = 0, dx = 0, dy = 0;
            if (D >= 0) {
                const std::int64_t root = static_cast<std::int64_t>(std::sqrt(static_cast<double>(D)));
                const std::int64_t l1 = (T - root) / 2, l2 = (T + root) / 2;
                const bool firstMajor = std::llabs(l1) >= std::llabs(l2);
                const std::int64_t lm = firstMajor ? l1 : l2, ln = firstMajor ? l2 : l1;
                // Subtracting a third of the minor value favours tubes over blobs: 900 with a
                // minor value of 0 stays 900, while 900 with 900 drops to 600. A minor value of
                // opposite sign raises the result.
                const std::int64_t raw = lm - ln / 3;
                if (DarkDendrites)
                    s = raw > 0 ? raw * 16 : 0;
                else
                    s = raw < 0 ? -raw * 16 : 0;
                // The eigenvector of the minor value: (a - ln) vx + b vy = 0.
                if (b != 0) {
                    // The slope vy / vx is (ln - a) / b. One component is fixed at 256 and the
                    // other scaled to it, so the vector is not of unit length: ln - a = 50 with b
                    // = 100 gives (256, 128). From a slope of 128 on, dy would no longer fit 16
                    // bits, so the roles swap.
                    const std::int64_t q = (ln - a) / b;
                    if (std::llabs(q) < 128) {
                        dx = 256;
                        dy = (ln - a) * 256 / b;
                    } else {
                        dx = b * 256 / (ln - a);
                        dy = 256;
                    }
                } else if (a != ln) {
                    // With b 0 the axes are the eigenvectors. For a = 300 and c = 0 the minor
                    // value is 0, so the tube runs along y.
                    dx = 0;
                    dy = 256;
                } else {
                    dx = 256;
                    dy = 0;
                }
            }
            const std::int32_t value = static_cast<std::int32_t>(std::clamp<std::int64_t>(s, 0, INT32_MAX));
            strength[p] = value;
            direction[2 * p] = static_cast<std::int16_t>(std::clamp<std::int64_t>(dx, INT16_MIN, INT16_MAX));
            direction[2 * p + 1] =
                static_cast<std::int16_t>(std::clamp<std::int64_t>(dy, INT16_MIN, INT16_MAX));
            StrengthMaximum = std::max(StrengthMaximum, value);
            if (value > 0 && value < minimum)
                minimum = value;
        }
    }
    // The minimum covers positive strengths below 10000 only; when there are none it is reported
    // as 0.
    StrengthMinimum = minimum == 10000 ? 0 : minimum;
}

void NeuriteFinder::ComputeMaximumMask()
{
    const int w = Strength->Width, h = Strength->Height;
    if (!MaximumMask)
        MaximumMask = std::make_unique<TFakeBitmap>();
    MaximumMask->SetSize(w, h, pf8bit);
    if (!MaximumMask->Data)
        return;
    std::memset(MaximumMask->Data, 0, static_cast<size_t>(w) * h);
    if (!Strength->Data)
        return;
    const std::int32_t *s = Pixels(Strength.get());
    for (int y = 1; y < h - 1; ++y) {
        for (int x = 1; x < w - 1; ++x) {
            const std::int32_t v = s[y * w + x];
            int lower = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if ((dx || dy) && s[(y + dy) * w + (x + dx)] < v)
                        ++lower;
            // A pixel on a straight one-pixel ridge has six lower neighbours and is marked; on an
            // edge or a line two equal pixels wide it has three and is not. The outermost pixels
            // stay 0 because they lack neighbours.
            MaximumMask->Data[y * w + x] = lower >= 5 ? 255 : 0;
        }
    }
}

void NeuriteFinder::ReleaseFilter()
{
    // Strength, Direction and the mask survive this, but InitialiseFilters then only shows its
    // message, and ComputeNeuriteness returns early after resetting the extremes.
    Filter.reset();
}

void ConvertInt32ToRGB(TFakeBitmap *Bitmap)
{
    if (!Bitmap || Bitmap->Format != pf32bit) {
        ShowMessage("void __fastcall ConvertInt32ToRGB(TFakeBitmap *Bitmap) - Non-32 bit bitmap passed!");
        return;
    }
    if (!Bitmap->Data)
        return;
    const std::int64_t n = static_cast<std::int64_t>(Bitmap->Width) * Bitmap->Height;
    std::int32_t *pixels = Pixels(Bitmap);
    std::int64_t maximum = -2000000000, minimum = 2000000000;
    for (std::int64_t i = 0; i < n; ++i) {
        maximum = std::max<std::int64_t>(maximum, pixels[i]);
        minimum = std::min<std::int64_t>(minimum, pixels[i]);
    }
    const std::int64_t range = maximum - minimum;
    for (std::int64_t i = 0; i < n; ++i) {
        unsigned char *bytes = Bitmap->Data + 4 * i;
        if (range <= 0) {
            pixels[i] = 0;
            continue;
        }
        // The whole integer is read before its bytes are overwritten, and byte 3 keeps its old
        // content. The 64-bit product cannot overflow: in a range of -100 to 100 the value 0
        // becomes 100 * 255 / 200 = 127.
        const auto grey = static_cast<unsigned char>((pixels[i] - minimum) * 255 / range);
        bytes[0] = bytes[1] = bytes[2] = grey;
    }
}

int NeuriteKernelLength(float Sigma)
{
    int length = static_cast<int>(std::trunc(6.0f * Sigma + 1.5f));
    // An odd length reaches equally far on both sides of the pixel, matching the margin of Length
    // / 2: Sigma 1 gives 7, and Sigma 1.1 gives 8, raised to 9.
    if (length % 2 == 0)
        ++length;
    return length;
}
