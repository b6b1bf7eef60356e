/*
 * Checks the 256-entry tables that map grey values to grey values or colours, and the search for
 * the darkest and brightest pixel in a square window. Expected entries are worked out from the
 * formulas at the ends and joints of each curve, where rounding and limits matter most. Operations
 * that change a table in place are compared with an untouched copy of it.
 */
#include "core/images/Fakebitmaplib.h"
#include "core/images/Imageproclib.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace
{
TEST(LookUpTables, Contrast)
{
    unsigned char t[256];
    BuildContrastLookUp(t, 50, 100);
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[49], 0);
    EXPECT_EQ(t[50], 0);
    // A quarter of 255 per 12.5 steps puts 75 at 127.5, and the fraction is dropped.
    EXPECT_EQ(t[75], 127);
    EXPECT_EQ(t[100], 255);
    EXPECT_EQ(t[255], 255);
    BuildContrastLookUp(t, 100, 50); // reversed limits: identity
    for (int i = 0; i < 256; i++)
        EXPECT_EQ(t[i], i);
    // Equal limits leave no range to divide by, so this gives the identity as well.
    BuildContrastLookUp(t, 7, 7);
    EXPECT_EQ(t[200], 200);
}

TEST(LookUpTables, QuadraticAndBand)
{
    unsigned char t[256];
    // Entry i is i squared divided by the second argument: 22 gives 484 / 500, which is cut to 0,
    // and 255 gives 65025 / 500, cut to 130.
    BuildQuadraticLookUp(t, 500);
    EXPECT_EQ(t[22], 0);
    EXPECT_EQ(t[255], 130);
    BuildQuadraticLookUp(t, 200);
    EXPECT_EQ(t[255], 255); // 325 capped
    EXPECT_EQ(t[225], 253);
    EXPECT_EQ(t[226], 255);     // 255 is above 254
    BuildQuadraticLookUp(t, 0); // a zero divisor must not fault
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[255], 255);

    // The two fractions are shares of 255: 0.008 gives 2 below the band and 0.1 gives 25 above it.
    // Halfway, at 195, the share is 0.054 and gives 13. Entry 0 stays 0 although it lies below the
    // band.
    BuildBandLookUp(t, 190, 200, 0.008f, 0.1f);
    EXPECT_EQ(t[0], 0);
    for (int i = 1; i < 190; i++)
        ASSERT_EQ(t[i], 2) << i;
    EXPECT_EQ(t[195], 13);
    for (int i = 200; i < 256; i++)
        ASSERT_EQ(t[i], 25) << i;
}

TEST(LookUpTables, InvertReverseCopyCompose)
{
    unsigned char t[256], u[256], inner[256];
    BuildQuadraticLookUp(t, 300);
    CopyLookUp(u, t);
    InvertLookUp(u);
    for (int i = 0; i < 256; i++)
        EXPECT_EQ(u[i], 255 - t[i]);
    // InvertLookUp worked in place, so u has to be filled again.
    CopyLookUp(u, t);
    ReverseLookUp(u);
    for (int i = 0; i < 256; i++)
        EXPECT_EQ(u[i], t[255 - i]);
    for (int i = 0; i < 256; i++)
        inner[i] = static_cast<unsigned char>((i * 7) & 0xFF);
    CopyLookUp(u, t);
    // The inner table is applied first. Old entries are still needed while new ones are written:
    // entry 37 needs t[3], but in a plain upward loop over one array entry 3 would already hold
    // t[21].
    ComposeLookUps(u, inner);
    for (int i = 0; i < 256; i++)
        EXPECT_EQ(u[i], t[inner[i]]);
}

// Packs red into the lowest byte and blue into the third, leaving the top byte 0. Each part must
// lie in 0 to 255, or it spills into its neighbour.
std::uint32_t Rgb(int r, int g, int b)
{
    return std::uint32_t(r) | std::uint32_t(g) << 8 | std::uint32_t(b) << 16;
}

TEST(ColourTables, NamedTablesAtTheirJoints)
{
    std::uint32_t p[256];
    // Colour shares are multiplied by 255 and cut, not rounded: jet 31 is 0.984375 x 255 = 251.02,
    // giving 251, and jet 255 is 0.515625 x 255 = 131.48, giving 131.
    struct Case {
        void (*build)(std::uint32_t *);
        int index;
        std::uint32_t colour;
        const char *name;
    } cases[] = {
        {BuildGreyscalePalette, 0, 0, "grey 0"},
        {BuildGreyscalePalette, 200, Rgb(200, 200, 200), "grey 200"},
        {BuildJetPalette, 0, Rgb(0, 0, 127), "jet 0"},
        {BuildJetPalette, 31, Rgb(0, 0, 251), "jet 31"},   // 0.5 + 31/64 = 0.984375
        {BuildJetPalette, 96, Rgb(0, 255, 255), "jet 96"}, // x = 0
        {BuildJetPalette, 128, Rgb(127, 255, 127), "jet 128"},
        {BuildJetPalette, 224, Rgb(255, 0, 0), "jet 224"},
        {BuildJetPalette, 255, Rgb(131, 0, 0), "jet 255"}, // 1 - 31/64
        {BuildHotMetalPalette, 0, 0, "hot 0"},
        {BuildHotMetalPalette, 85, Rgb(255, 0, 0), "hot 85"},
        {BuildHotMetalPalette, 170, Rgb(255, 252, 0), "hot 170"}, // t = 85/86
        {BuildHotMetalPalette, 171, Rgb(255, 255, 0), "hot 171"},
        {BuildHotMetalPalette, 255, Rgb(255, 255, 249), "hot 255"}, // t = 84/86
        {BuildIcePalette, 85, Rgb(0, 0, 255), "ice 85"},
        {BuildIcePalette, 171, Rgb(0, 255, 255), "ice 171"},
        {BuildArterialPalette, 0, Rgb(76, 0, 0), "arterial 0"},
        {BuildArterialPalette, 128, Rgb(216, 191, 204), "arterial 128"},
        {BuildHSVPalette, 0, Rgb(255, 0, 0), "hsv 0"},
        {BuildHSVPalette, 42, Rgb(255, 249, 0), "hsv 42"},
        {BuildHSVPalette, 43, Rgb(255, 255, 0), "hsv 43"},
        {BuildHSVPalette, 86, Rgb(0, 255, 0), "hsv 86"},
        {BuildHSVPalette, 128, Rgb(0, 255, 255), "hsv 128"},
        {BuildHSVPalette, 171, Rgb(0, 0, 255), "hsv 171"},
        {BuildHSVPalette, 214, Rgb(255, 0, 255), "hsv 214"},
        {BuildHSVPalette, 255, Rgb(255, 0, 6), "hsv 255"}, // 1 - 41/42
    };
    for (const Case &c : cases) {
        c.build(p);
        EXPECT_EQ(p[c.index], c.colour) << c.name;
        for (int i = 0; i < 256; i++)
            ASSERT_EQ(p[i] >> 24, 0u) << c.name << " entry " << i;
    }
}

TEST(ColourTables, RampsCopiesAndLookUps)
{
    std::uint32_t p[256], q[256];
    // Both ramps are divided by 128 and meet at entry 128. The last entry is therefore 127/128 of
    // the way, and the end colour itself is not reached.
    BuildTwoRampPalette(p, MakeVector3(0, 0, 0), MakeVector3(1, 0.5f, 0), MakeVector3(1, 1, 1));
    EXPECT_EQ(p[0], 0u);
    EXPECT_EQ(p[64], Rgb(127, 63, 0)); // halfway up the first ramp
    EXPECT_EQ(p[128], Rgb(255, 127, 0));
    EXPECT_EQ(p[255], Rgb(255, 254, 253)); // t = 127/128 of the second ramp
    unsigned char t[256];
    for (int i = 0; i < 256; i++)
        t[i] = static_cast<unsigned char>(255 - i);
    CopyColourPalette(q, p);
    // Entry i takes the old colour at t[i]. With a reversing table, the upper half needs colours
    // from the lower half, which a plain loop in place would have overwritten.
    ApplyLookUpToPalette(q, t);
    for (int i = 0; i < 256; i++)
        EXPECT_EQ(q[i], p[255 - i]);
}

TEST(WindowMinMax, WindowIsKeptInsideTheImage)
{
    TFakeBitmap img(100, 100, pf8bit);
    for (int y = 0; y < 100; y++)
        for (int x = 0; x < 100; x++)
            img.Row(y)[x] = 50;
    img.Row(0)[0] = 2;     // inside the window from (0, 0)
    img.Row(35)[35] = 1;   // just outside the window from (36, 36)
    img.Row(64)[64] = 251; // outside the window from (0, 0)
    img.Row(36)[36] = 10;
    img.Row(99)[99] = 240;
    // A start of -10 moves to 0 and the window covers 0 to 63, so the 251 at (64, 64) stays out.
    EXPECT_EQ(GetWindowMinMax(&img, -10, -10, 64), std::make_pair(1, 50)); // (35, 35) is inside it
    // A start of 90 moves back to 100 - 64 = 36, which gives the same window as the next call.
    EXPECT_EQ(GetWindowMinMax(&img, 90, 90, 64), std::make_pair(10, 251));
    EXPECT_EQ(GetWindowMinMax(&img, 36, 36, 64), std::make_pair(10, 251));
}

TEST(WindowMinMax, ImageSmallerThanTheWindowShrinksTheWindow)
{
    TFakeBitmap img(20, 10, pf8bit);
    for (int y = 0; y < 10; y++)
        for (int x = 0; x < 20; x++)
            img.Row(y)[x] = 60;
    img.Row(0)[0] = 3;
    img.Row(9)[19] = 200;
    // The window shrinks to the whole 20 x 10 image, so the start no longer matters and both
    // corner values are found.
    for (int start : {-30, 0, 5, 50})
        EXPECT_EQ(GetWindowMinMax(&img, start, start, 64), std::make_pair(3, 200)) << start;
    TFakeBitmap empty;
    // With no pixel to look at, the minimum stays at 255 and the maximum at 0. A minimum above the
    // maximum thus marks an empty window.
    EXPECT_EQ(GetWindowMinMax(&empty, 0, 0, 64), std::make_pair(255, 0));
    EXPECT_EQ(GetWindowMinMax(&img, 0, 0, 0), std::make_pair(255, 0));
}
} // namespace
