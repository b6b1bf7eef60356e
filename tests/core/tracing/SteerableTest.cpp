/*
 * Checks the chain that finds neurites in an image, from the integer filter kernels, through the
 * one-dimensional convolution that applies them, to the strength, direction and midline mask
 * derived from the second-derivative responses. Kernel values are fixed-point with 256 standing
 * for one, so convolved sums are shifted down by 8 bits. A full run calls InitialiseFilters, then
 * ComputeNeuriteness, then ComputeMaximumMask, and ReleaseFilter may follow because the results
 * outlive the filter. Several tests skip the early stages by writing response or strength images
 * straight into a NeuriteFinder. Failures are checked through recorded message texts and untouched
 * output pixels.
 */
#include "core/tracing/Steerablelib.h"
#include "tests/core/tracing/TracingTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace tracingtest;

namespace
{
// One value per generator call, so that a table row can name its kernel. The number is also what a
// failing tap comparison prints.
enum class Kind {
    SecondDerivative,
    MirroredSecondDerivative,
    Gaussian,
    FirstDerivative,
    MirroredFirstDerivative
};

// Maps a Kind to the generator call and flags it stands for. The bool has two meanings: for
// MakeSecondDerivative it selects the mirrored form, for MakeFirstDerivative it turns on scaling,
// so both first-derivative kinds are compared as scaled taps.
IntegerFilter MakeKernel(Kind kind, int count, float sigma)
{
    IntegerFilter filter;
    switch (kind) {
    case Kind::SecondDerivative:
        filter.MakeSecondDerivative(count, false, sigma);
        break;
    case Kind::MirroredSecondDerivative:
        filter.MakeSecondDerivative(count, true, sigma);
        break;
    case Kind::Gaussian:
        filter.MakeGaussian(count, sigma);
        break;
    case Kind::FirstDerivative:
        filter.MakeFirstDerivative(count, true, sigma);
        break;
    case Kind::MirroredFirstDerivative:
        filter.MakeMirroredFirstDerivative(count, sigma);
        break;
    }
    return filter;
}

// One expected kernel. The size of taps doubles as the expected Count, so a row must list its zero
// end taps too.
struct KernelCase {
    Kind kind;
    float sigma;
    std::vector<int> taps;
};

// Taps worked out independently in double precision from the kernel formulas (each scaled by
// 256 over the absolute sum of the unnormalised first derivative: 962 for Sigma 2, 2352 for 5).
TEST(IntegerFilter, KernelTapsForSigmaTwoAndFive)
{
    // The centre lies between two taps although the counts are odd: with 13 taps the Gaussian has
    // its two 64s at indices 6 and 7, and tap 0 has no partner. Rounding adds 0.5 and truncates
    // toward zero, which makes the odd kernels lopsided: -110 * 256 / 962 = -29.27 becomes -28,
    // while 111 * 256 / 962 = 29.54 becomes 30.
    const KernelCase cases[] = {
        {Kind::SecondDerivative, 2.0f, {0, 1, 4, 15, 28, 5, -50, -50, 5, 28, 15, 4, 1}},
        {Kind::MirroredSecondDerivative, 2.0f, {0, 1, 4, 15, 28, 5, -50, -50, 5, 28, 15, 4, 1}},
        {Kind::Gaussian, 2.0f, {0, 0, 1, 3, 14, 39, 64, 64, 39, 14, 3, 1, 0}},
        {Kind::FirstDerivative, 2.0f, {0, 0, -1, -9, -32, -52, -28, 30, 54, 33, 10, 2, 0}},
        {Kind::MirroredFirstDerivative, 2.0f, {0, 0, 1, 6, 18, 29, 16, -15, -28, -17, -4, 0, 0}},
        {Kind::SecondDerivative, 5.0f, {0,   0,   0,  1, 1, 2,  4,  7, 9, 11, 11, 7, 0, -9, -18, -24,
                                        -24, -18, -9, 0, 7, 11, 11, 9, 7, 4,  2,  1, 1, 0,  0}},
        {Kind::Gaussian, 5.0f, {0,  0,  0,  0,  0,  0, 1, 2, 3, 5, 8, 12, 17, 22, 25, 28,
                                28, 25, 22, 17, 12, 8, 5, 3, 2, 1, 0, 0,  0,  0,  0}},
        {Kind::FirstDerivative, 5.0f, {0, 0,  0,  0,  0,  0,  -2, -4, -7, -11, -16, -19, -21, -19, -13, -4,
                                       5, 14, 20, 22, 21, 17, 12, 8,  5,  3,   1,   1,   0,   0,   0}},
        {Kind::MirroredFirstDerivative, 5.0f, {0,  0,  0,   0,   0,   1,  1,  3,  4,  7, 9, 11, 12, 11, 8, 3,
                                               -2, -7, -10, -11, -10, -8, -6, -3, -2, 0, 0, 0,  0,  0,  0}},
    };
    for (const KernelCase &c : cases) {
        // A count of -1 leaves the length to the filter, which derives it from sigma: 13 taps for
        // 2 and 31 for 5, the same as NeuriteKernelLength gives below.
        const IntegerFilter filter = MakeKernel(c.kind, -1, c.sigma);
        EXPECT_EQ(filter.Count, static_cast<int>(c.taps.size())) << "sigma " << c.sigma;
        EXPECT_EQ(filter.Kernel, c.taps) << "kind " << static_cast<int>(c.kind) << " sigma " << c.sigma;
    }
}

TEST(IntegerFilter, LengthsAndUnnormalisedFirstDerivative)
{
    // The three lengths fit 6 * Sigma + 1, raised to the next odd number when even: 12 + 1 = 13,
    // 30 + 1 = 31, 15 + 1 = 16 and so 17.
    EXPECT_EQ(NeuriteKernelLength(2.0f), 13);
    EXPECT_EQ(NeuriteKernelLength(5.0f), 31);
    EXPECT_EQ(NeuriteKernelLength(2.5f), 17); // 16 made odd
    IntegerFilter raw;
    raw.MakeFirstDerivative(-1, false, 2.0f);
    // Stops the test here on a wrong length, since the next lines index taps 6 and 7 directly.
    ASSERT_EQ(raw.Count, 13);
    EXPECT_EQ(raw.Kernel[6], -110); // t = -0.25: trunc(-110.8 + 0.5) truncates toward zero
    // The mirror tap at t = +0.25: 110.8 + 0.5 = 111.3 truncates to 111, so the pair differs by
    // one in size.
    EXPECT_EQ(raw.Kernel[7], 111);
    raw.SetLength(0);
    raw.Normalise(2.0f); // nothing to scale, no division by zero
    EXPECT_TRUE(raw.Kernel.empty());
}

// Output row W-1-x, column H-1-y = sum >> 8, edge pixels repeated outside the row.
TEST(IntConvX, WritesHalfTurnedTransposeWithEdgeRepeat)
{
    struct Case {
        const char *name;
        std::vector<int> kernel;
        int shift; // the kernel reads the input at x + shift (clamped)
    };
    // Tap 0 of a three-tap kernel weighs the pixel at x - 1 and tap 2 the one at x + 1, so the
    // kernel is applied without being reversed. A mistaken flip would swap the last two cases.
    const Case cases[] = {
        {"identity", {256}, 0}, {"left neighbour", {256, 0, 0}, -1}, {"right neighbour", {0, 0, 256}, 1}};
    const int W = 4, H = 3;
    // Value 10 * y + x differs for every pixel of this 4 by 3 image, so a misplaced output pixel
    // shows up as a wrong number.
    auto input = ArrayImage(W, H, [](int x, int y) { return (10 * y + x) * 256; });
    for (const Case &c : cases) {
        IntegerFilter filter;
        filter.SetLength(static_cast<int>(c.kernel.size()));
        filter.Kernel.assign(c.kernel.begin(), c.kernel.end());
        // Width and height are swapped because an input row becomes an output column.
        TFakeBitmap output(H, W, pfCustom);
        ASSERT_TRUE(intConvX(input.get(), &output, &filter)) << c.name;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                // Repeats the edge pixel: for the left neighbour at x = 0, -1 clamps to 0, and for
                // the right neighbour at x = 3, 4 clamps to 3.
                const int xs = std::clamp(x + c.shift, 0, W - 1);
                // Multiplication binds tighter than the shift, so this is (value * 256) >> 8 and a
                // kernel of 256 returns the input unchanged. With the right neighbour, input (3,
                // 2) lands on output (0, 0) as 23 * 256.
                EXPECT_EQ(IntAt(&output, H - 1 - y, W - 1 - x), (10 * y + xs) * 256 * 256 >> 8)
                    << c.name << " at " << x << "," << y;
            }
    }
}

// Pixel (x, y) goes to (H-1-y, W-1-x) in the first pass, and the same rule with swapped sizes
// brings it back: here (4, 0) moves to (2, 0) and returns to (4, 0). This is what lets a row
// filter be followed by a column filter using one routine.
TEST(IntConvX, TwoPassesRestoreTheOrientation)
{
    // Values go negative, down to -154 at (0, 2), so the shift must keep the sign for the final
    // comparison to hold.
    auto input = ArrayImage(5, 3, [](int x, int y) { return x * 1000 - y * 77; });
    IntegerFilter identity;
    identity.SetLength(1);
    identity.Kernel[0] = 256;
    TFakeBitmap work(3, 5, pfCustom), output(5, 3, pfCustom);
    ASSERT_TRUE(intConvX(input.get(), &work, &identity));
    ASSERT_TRUE(intConvX(&work, &output, &identity));
    EXPECT_EQ(std::memcmp(output.Data, input->Data, 5 * 3 * 4), 0);
}

TEST(IntConvX, RefusesImagesThatAreNotIntegerArrays)
{
    testsupport::RecordingMessages messages;
    TFakeBitmap grey(4, 3, pf8bit), output(3, 4, pfCustom);
    // A recognisable fill that reads 0x5A5A5A5A as an integer in any byte order, so the check
    // below can tell that the refused call left the first pixel alone.
    std::memset(output.Data, 0x5A, 3 * 4 * 4);
    IntegerFilter filter;
    filter.MakeGaussian(3, 1.0f);
    EXPECT_FALSE(intConvX(&grey, &output, &filter));
    ASSERT_EQ(messages.Texts.size(), 1u);
    EXPECT_EQ(messages.Texts[0],
              "void __fastcall intConvX(TFakeBitmap *Input, TFakeBitmap *Output, IntegerFilter "
              "*IntFilter) - Both input and output bitmaps must be in 32-bit array mode for "
              "this operation");
    EXPECT_EQ(IntAt(&output, 0, 0), 0x5A5A5A5A);
    // An output of the wrong shape is refused instead of written past its end.
    auto input = ArrayImage(4, 3, [](int, int) { return 256; });
    // A 4 by 3 input needs a 3 by 4 output. This one has the right format and the same number of
    // pixels, so only the shape can cause the refusal.
    TFakeBitmap wrong(4, 3, pfCustom);
    EXPECT_FALSE(intConvX(input.get(), &wrong, &filter));
}

// Fills the finder's responses directly (a, b and c are the Hessian values after the division by 16).
void SetResponses(NeuriteFinder &finder, const std::vector<std::array<int, 3>> &abc)
{
    const int w = static_cast<int>(abc.size());
    for (TFakeBitmap *image : {finder.Filter->XX.get(), finder.Filter->XY.get(), finder.Filter->YY.get()})
        image->SetSize(w, 1, pfCustom);
    for (int x = 0; x < w; ++x) {
        // Multiplying by 16 makes the finder's division exact, so the tests can reason in the
        // plain values of abc.
        IntAt(finder.Filter->XX.get(), x, 0) = abc[x][0] * 16;
        IntAt(finder.Filter->XY.get(), x, 0) = abc[x][1] * 16;
        IntAt(finder.Filter->YY.get(), x, 0) = abc[x][2] * 16;
    }
    // InitialiseFilters is bypassed, so the state it would leave is set by hand. With Margin 0 and
    // equal sizes, column x of the results belongs to triple x.
    finder.Margin = 0;
    finder.Strength->SetSize(w, 1, pfCustom);
    finder.Direction->SetSize(w, 1, pfCustom);
}

TEST(NeuriteFinder, StrengthAndDirectionFromTheHessian)
{
    struct Case {
        std::array<int, 3> abc;
        int light, dark; // strength for light and for dark neurites
        int dx, dy;
    };
    // The strengths fit 16 * |major - minor / 3| with integer division, where major is the
    // eigenvalue of larger size; a negative difference counts as light, a positive one as dark.
    // The diagonal ridge has eigenvalues -1500 and -500, giving -1500 + 166 = -1334 and 21344.
    // Directions follow the minor eigenvector, scaled so that its larger component is 256: in the
    // fifth case dx = 10 * 256 / 2000 = 1.28, cut to 1.
    const Case cases[] = {
        {{0, 0, 0}, 0, 0, 256, 0},                   // flat
        {{100, 0, 100}, 0, 1072, 256, 0},            // equal values: the first counts as major
        {{-300, 0, -100}, 4272, 0, 0, 256},          // minor value along y
        {{-1000, -500, -1000}, 21344, 0, 256, -256}, // a diagonal ridge
        {{-2000, 10, 0}, 32000, 0, 1, 256},          // nearly along y: (a - ln) dx + b dy = 0
        {{-2000, -10, 0}, 32000, 0, -1, 256},
    };
    for (bool dark : {false, true}) {
        NeuriteFinder finder;
        std::vector<std::array<int, 3>> abc;
        for (const Case &c : cases)
            abc.push_back(c.abc);
        SetResponses(finder, abc);
        finder.ComputeNeuriteness(dark);
        for (size_t i = 0; i < abc.size(); ++i) {
            const Case &c = cases[i];
            const int x = static_cast<int>(i);
            EXPECT_EQ(IntAt(finder.Strength.get(), x, 0), dark ? c.dark : c.light)
                << "case " << i << " dark " << dark;
            // The direction is expected to be the same for both polarities, even where the
            // strength is 0.
            EXPECT_EQ(DirectionX(finder.Direction.get(), x, 0), c.dx) << "case " << i;
            EXPECT_EQ(DirectionY(finder.Direction.get(), x, 0), c.dy) << "case " << i;
        }
    }
}

TEST(NeuriteFinder, StrengthMinimumIgnoresValuesOfTenThousandAndMore)
{
    struct Case {
        std::vector<std::array<int, 3>> abc;
        int maximum, minimum;
    };
    // Zero strengths do not lower the minimum either: the second row yields 32000, 4272 and 0, and
    // 4272 is expected. When no nonzero strength below ten thousand exists, as in the first and
    // third rows, the minimum is 0.
    const Case cases[] = {
        {{{0, 0, 0}, {-2000, 10, 0}}, 32000, 0},
        {{{-2000, 10, 0}, {-300, 0, -100}, {0, 0, 0}}, 32000, 4272},
        {{{0, 0, 0}, {0, 0, 0}}, 0, 0},
    };
    for (const Case &c : cases) {
        NeuriteFinder finder;
        SetResponses(finder, c.abc);
        finder.ComputeNeuriteness(false);
        EXPECT_EQ(finder.StrengthMaximum, c.maximum);
        EXPECT_EQ(finder.StrengthMinimum, c.minimum);
    }
}

TEST(NeuriteFinder, FlatBlackPatchGivesNothing)
{
    const int L = NeuriteKernelLength(2.0f);
    // Filtering uses up L - 1 = 12 pixels in each dimension, so a 44 by 44 image leaves a 32 by 32
    // result.
    auto image = ArrayImage(32 + L - 1, 32 + L - 1, [](int, int) { return 0; });
    NeuriteFinder finder;
    finder.InitialiseFilters(image.get(), 2.0f, L);
    finder.ComputeNeuriteness(true);
    finder.ComputeMaximumMask();
    // Released before the checks on purpose: strength, direction, mask and the two extremes must
    // stay readable once Filter is null.
    finder.ReleaseFilter();
    ASSERT_EQ(finder.Strength->Width, 32);
    ASSERT_EQ(finder.Strength->Height, 32);
    EXPECT_EQ(finder.Filter, nullptr);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            EXPECT_EQ(IntAt(finder.Strength.get(), x, y), 0);
            // With no gradient there is no preferred axis, and the direction falls back to (256,
            // 0) instead of a zero vector.
            EXPECT_EQ(DirectionX(finder.Direction.get(), x, y), 256);
            EXPECT_EQ(DirectionY(finder.Direction.get(), x, y), 0);
            EXPECT_EQ(finder.MaximumMask->Data[y * 32 + x], 0);
        }
    EXPECT_EQ(finder.StrengthMaximum, 0);
    EXPECT_EQ(finder.StrengthMinimum, 0);
}

TEST(NeuriteFinder, LineIsFoundOnlyWithTheRightPolarity)
{
    struct Case {
        int background, line;
        bool darkDendrites;
        bool found;
    };
    // Both brightness orders are paired with both settings of darkDendrites, so a detector that
    // ignored the setting would fail two of the four rows.
    const Case cases[] = {
        {30, 220, false, true}, {30, 220, true, false}, {220, 30, true, true}, {220, 30, false, false}};
    const int L = NeuriteKernelLength(2.0f), size = 32, P = size + L - 1;
    for (const Case &c : cases) {
        auto image = ArrayImage(P, P, [&](int x, int y) {
            return RidgeGrey(x, y, P / 2.0 + 0.5, 0, 90, c.background, c.line) * 256;
        });
        NeuriteFinder finder;
        finder.InitialiseFilters(image.get(), 2.0f, L);
        finder.ComputeNeuriteness(c.darkDendrites);
        // The ridge's strength peaks on one column of the strength image; compare it with the background.
        int peak = 0;
        for (int x = 0; x < size; ++x)
            peak = std::max(peak, IntAt(finder.Strength.get(), x, size / 2));
        // Half the kernel is lost on the left, so image column 22 becomes strength column 22 - 6 =
        // 16.
        const int onLine = IntAt(finder.Strength.get(), P / 2 - L / 2, size / 2);
        if (c.found) {
            EXPECT_GT(onLine, 1000) << c.background << " " << c.line;
            EXPECT_EQ(onLine, peak);
        } else {
            // The wrong polarity must give exactly 0, not merely a weak response.
            EXPECT_EQ(onLine, 0) << c.background << " " << c.line;
        }
    }
}

TEST(NeuriteFinder, MaximumMaskCountsStrictlyLowerNeighbours)
{
    struct Case {
        const char *name;
        int width;     // ridge width in pixels
        int widensAt;  // first row where the ridge is one pixel wider (7: never)
        int midlineTo; // last row on the midline in the ridge's first column (-1: none)
    };
    // Where the ridge widens, the last row above has 5 of its 8 neighbours lower (on the midline),
    // the first row of the wider part 4.
    const Case cases[] = {
        {"one pixel wide", 1, 7, 6}, {"two pixels wide", 2, 7, -1}, {"widening below row 3", 1, 4, 3}};
    for (const Case &c : cases) {
        NeuriteFinder finder;
        // Replaces the strength image outright, since ComputeMaximumMask needs no filter run
        // before it. On a ridge one pixel wide an inner pixel has 6 lower neighbours, on one two
        // pixels wide only 3, and equal neighbours do not count.
        finder.Strength = ArrayImage(9, 7, [&](int x, int y) {
            const int width = c.width + (y >= c.widensAt);
            return x >= 4 && x < 4 + width ? 500 : 100;
        });
        finder.ComputeMaximumMask();
        ASSERT_EQ(finder.MaximumMask->Format, pf8bit);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 9; ++x) {
                // Border pixels lack some of their 8 neighbours and stay 0, so a midline running
                // to row 6 is expected only in rows 1 to 5.
                const bool border = x == 0 || y == 0 || x == 8 || y == 6;
                const bool expected = !border && x == 4 && y <= c.midlineTo;
                EXPECT_EQ(finder.MaximumMask->Data[y * 9 + x], expected ? 255 : 0)
                    << c.name << " " << x << "," << y;
            }
    }
}

// A straight ridge at any angle gives about the same peak strength, and the direction along it.
TEST(NeuriteFinder, RidgesAtAnyAngleGiveEqualPeaksAndTheirDirection)
{
    for (float sigma : {2.0f, 5.0f}) {
        const int L = NeuriteKernelLength(sigma), size = 64, P = size + L - 1;
        int firstPeak = 0;
        // 0.0 must stay first, because its peak is the reference for the other angles at the same
        // sigma.
        for (double degrees : {0.0, 30.0, 45.0, 90.0}) {
            auto image = ArrayImage(P, P, [&](int x, int y) {
                return RidgeGrey(x, y, P / 2.0, P / 2.0, degrees, 40, 200) * 256;
            });
            NeuriteFinder finder;
            finder.InitialiseFilters(image.get(), sigma, L);
            finder.ComputeNeuriteness(false);
            finder.ComputeMaximumMask();
            int peak = 0, midline = 0;
            // Looks only at the central 32 by 32 pixels, away from the image edges.
            for (int y = 16; y < size - 16; ++y)
                for (int x = 16; x < size - 16; ++x) {
                    peak = std::max(peak, IntAt(finder.Strength.get(), x, y));
                    if (!finder.MaximumMask->Data[y * size + x])
                        continue;
                    ++midline;
                    const double along = std::atan2(DirectionY(finder.Direction.get(), x, y),
                                                    DirectionX(finder.Direction.get(), x, y)) *
                                         180.0 / std::acos(-1.0);
                    // A direction and its opposite describe the same line, so angles are compared
                    // modulo 180. Adding 720 keeps the fmod argument positive: -150 against 30
                    // gives 540 and an error of 0. The next line folds the far end back, so 179
                    // against 0 counts as 1 degree.
                    double error = std::fmod(along - degrees + 720.0, 180.0);
                    error = std::min(error, 180.0 - error);
                    EXPECT_LT(error, 3.0)
                        << "sigma " << sigma << " angle " << degrees << " at " << x << "," << y;
                }
            // Guards against an empty mask, with which the direction check above would never run.
            // A ridge crossing the 32-pixel window may miss about two midline pixels.
            EXPECT_GE(midline, 30) << "sigma " << sigma << " angle " << degrees;
            if (degrees == 0.0)
                firstPeak = peak;
            EXPECT_NEAR(peak, firstPeak, firstPeak * 0.1) << "sigma " << sigma << " angle " << degrees;
        }
    }
}

TEST(ConvertInt32ToRGB, StretchesToGreyOrRefuses)
{
    TFakeBitmap image(3, 1, pf32bit);
    // The range is exactly 255 wide, so stretching only shifts the values: -100 becomes 0, 0
    // becomes 100 and 155 becomes 255.
    const std::int32_t values[] = {-100, 0, 155};
    std::memcpy(image.Data, values, sizeof values);
    ConvertInt32ToRGB(&image);
    const int expected[] = {0, 100 * 255 / 255, 255};
    // The integers are replaced in place by grey pixels. Three equal colour bytes are checked per
    // pixel; the fourth is left open.
    for (int x = 0; x < 3; ++x)
        for (int b = 0; b < 3; ++b)
            EXPECT_EQ(image.Data[4 * x + b], expected[x]);

    TFakeBitmap flat(2, 1, pf32bit);
    // Equal values have a range of zero, which must give black rather than a division by zero.
    const std::int32_t same[] = {77, 77};
    std::memcpy(flat.Data, same, sizeof same);
    ConvertInt32ToRGB(&flat);
    EXPECT_EQ(IntAt(&flat, 0, 0), 0);
    EXPECT_EQ(IntAt(&flat, 1, 0), 0);

    testsupport::RecordingMessages messages;
    // The array format is refused although its pixels are also 32 bits wide, and the stored 77
    // must survive.
    TFakeBitmap array(2, 1, pfCustom);
    std::memcpy(array.Data, same, sizeof same);
    ConvertInt32ToRGB(&array);
    ASSERT_EQ(messages.Texts.size(), 1u);
    EXPECT_EQ(messages.Texts[0],
              "void __fastcall ConvertInt32ToRGB(TFakeBitmap *Bitmap) - Non-32 bit bitmap passed!");
    EXPECT_EQ(IntAt(&array, 0, 0), 77);
}

TEST(NeuriteFinder, InitialiseWithoutFilterReports)
{
    testsupport::RecordingMessages messages;
    NeuriteFinder finder;
    // A new finder owns a filter, so it has to be released first to reach the null case.
    finder.ReleaseFilter();
    auto image = ArrayImage(20, 20, [](int, int) { return 0; });
    finder.InitialiseFilters(image.get(), 2.0f, 13);
    finder.ComputeNeuriteness(true); // nothing to compute from: no crash
    // One message for two calls: InitialiseFilters reports the missing filter and
    // ComputeNeuriteness returns silently.
    ASSERT_EQ(messages.Texts.size(), 1u);
    EXPECT_EQ(messages.Texts[0],
              "void __fastcall NeuriteFinder::InitialiseFilters(Graphics::TBitmap *Image, float "
              "Sigma, int Length) - NULL Filter");
}
} // namespace
