/*
 * Draws lines into small 32-bit pictures and compares the touched pixels with those of a plain
 * unclipped walk cut to the picture. On a picture of one fill word, the touched pixels are found
 * as the words that differ from the fill. The XOR test starts from random pixels instead, checks
 * every word against a saved copy and draws the line again to get the copy back. Very long lines,
 * missing or unsuitable pictures and the conversion of float coordinates to int are checked last.
 */
#include "core/images/Drawlib.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <set>
#include <utility>

namespace
{
using Word = std::uint32_t;
using Pixels = std::set<std::pair<int, int>>;

// The pixels of a line by the plain stepping rule: along the major axis from the end with the
// smaller major coordinate, the error growing by the minor difference and the minor coordinate
// moving when twice the error reaches the major difference. No clipping: the caller crops.
Pixels ReferenceLine(int x1, int y1, int x2, int y2)
{
    Pixels out;
    // A tie counts as x-major, so b never has to move by more than one per step of a.
    const bool xMajor = std::abs(x2 - x1) >= std::abs(y2 - y1);
    int a0 = xMajor ? x1 : y1, b0 = xMajor ? y1 : x1, a1 = xMajor ? x2 : y2, b1 = xMajor ? y2 : x2;
    // Walking from the smaller end makes a line and its reverse give the same set. For
    // (15,6)-(1,1) the walk starts at (1,1) with dM 14 and dm 5, and gives (1,1), (2,1), (3,2),
    // (4,2), (5,2).
    if (a1 < a0) {
        std::swap(a0, a1);
        std::swap(b0, b1);
    }
    const int dM = a1 - a0, dm = std::abs(b1 - b0), s = b1 >= b0 ? 1 : -1;
    int e = 0, b = b0;
    for (int a = a0; a <= a1; a++) {
        out.insert(xMajor ? std::make_pair(a, b) : std::make_pair(b, a));
        e += dm;
        // For a single point both differences are 0 and the test holds, but the pixel is already
        // stored and the loop ends, so the set has one entry.
        if (2 * e >= dM) {
            e -= dM;
            b += s;
        }
    }
    return out;
}

QImage Canvas(int w, int h, Word fill)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(fill);
    return img;
}

Word At(const QImage &img, int x, int y)
{
    return reinterpret_cast<const Word *>(img.constScanLine(y))[x];
}

// A pixel drawn in exactly the fill word would be missed, so colours must differ from the fill.
// The tests fill with top byte FF and draw with top byte 00.
Pixels Changed(const QImage &img, Word fill)
{
    Pixels out;
    for (int y = 0; y < img.height(); y++)
        for (int x = 0; x < img.width(); x++)
            if (At(img, x, y) != fill)
                out.insert({x, y});
    return out;
}

Pixels Crop(const Pixels &p, int w, int h)
{
    Pixels out;
    for (auto [x, y] : p)
        if (x >= 0 && y >= 0 && x < w && y < h)
            out.insert({x, y});
    return out;
}

TEST(Lines, MatchTheSteppingRuleInsideAndAcrossTheEdges)
{
    struct Case {
        int x1, y1, x2, y2;
    } cases[] = {
        {1, 1, 15, 6},  {15, 6, 1, 1},   {3, 12, 7, 0},      {0, 0, 19, 13},
        {5, 5, 5, 11},  {2, 9, 14, 9},   {4, 4, 9, 9},       {9, 3, 2, 10},
        {-6, 2, 25, 9}, {10, -8, 3, 30}, {-20, -20, 40, 40}, {18, -3, -4, 15},
        {-1, 5, 30, 6}, {6, 13, 12, -1}, {0, 12, 19, 12},    {-50, 7, 60, 2},
    };
    const int w = 20, h = 14;
    for (const Case &c : cases) {
        QImage img = Canvas(w, h, 0xFF000000u);
        DrawLine(&img, c.x1, c.y1, c.x2, c.y2, 0x00A1B2C3u);
        const Pixels want = Crop(ReferenceLine(c.x1, c.y1, c.x2, c.y2), w, h);
        EXPECT_EQ(Changed(img, 0xFF000000u), want) << c.x1 << "," << c.y1 << " - " << c.x2 << "," << c.y2;
        for (auto [x, y] : want)
            ASSERT_EQ(At(img, x, y), 0x00A1B2C3u); // the raw pixel word
    }
}

TEST(Lines, NothingBeyondOneEdgeAndSinglePoints)
{
    QImage img = Canvas(10, 10, 0xFF000000u);
    DrawLine(&img, -5, 3, -1, 8, 0xFFFFFF);
    // The x values 10 to 12 begin at the first column outside a width of 10, which tests the right
    // edge exactly.
    DrawLine(&img, 12, 3, 10, 8, 0xFFFFFF);
    DrawLine(&img, 2, -3, 8, -1, 0xFFFFFF);
    DrawLine(&img, 2, 30, 8, 10, 0xFFFFFF);
    DrawLine(&img, -3, -3, -3, -3, 0xFFFFFF);
    EXPECT_TRUE(Changed(img, 0xFF000000u).empty());
    DrawLine(&img, 2, 2, 2, 2, 0x123456);
    EXPECT_EQ(Changed(img, 0xFF000000u), Pixels({{2, 2}}));
    EXPECT_EQ(At(img, 2, 2), 0x123456u);
    DrawLineXor(&img, 4, 7, 4, 7, 0x0000FF);
    EXPECT_EQ(At(img, 4, 7), 0xFF0000FFu); // inverted once
}

TEST(Lines, XorTwiceRestoresTheBitmap)
{
    // The fixed seed repeats the same pixels and lines on every run.
    std::mt19937 rng(5);
    QImage img(23, 17, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); y++)
        for (int x = 0; x < img.width(); x++)
            reinterpret_cast<Word *>(img.scanLine(y))[x] = rng();
    const QImage before = img.copy();
    // The range reaches past all four sides of the 23 x 17 picture, so many of the lines need
    // clipping.
    std::uniform_int_distribution<int> coord(-10, 32);
    for (int n = 0; n < 60; n++) {
        const int x1 = coord(rng), y1 = coord(rng), x2 = coord(rng), y2 = coord(rng);
        // The mask keeps the top byte of the colour zero, so XOR leaves the top byte of each pixel
        // as it was.
        const Word colour = rng() & 0xFFFFFF;
        DrawLineXor(&img, x1, y1, x2, y2, colour);
        const Pixels want = Crop(ReferenceLine(x1, y1, x2, y2), img.width(), img.height());
        for (auto [x, y] : want) // each pixel inverted exactly once
            ASSERT_EQ(At(img, x, y), At(before, x, y) ^ colour);
        DrawLineXor(&img, x1, y1, x2, y2, colour);
        ASSERT_EQ(img, before) << x1 << "," << y1 << " - " << x2 << "," << y2;
    }
}

TEST(Lines, FarAwayEndsAreClippedWithoutWalkingTheWholeLine)
{
    QImage img = Canvas(16, 12, 0xFF000000u);
    // The x difference of 2,000,000,000 still fits a 32-bit int, but twice that does not, so the
    // doubled error of the plain rule would overflow here.
    DrawLine(&img, -1000000000, 5, 1000000000, 5, 0xFF);
    Pixels row;
    for (int x = 0; x < 16; x++)
        row.insert({x, 5});
    EXPECT_EQ(Changed(img, 0xFF000000u), row);

    img = Canvas(16, 12, 0xFF000000u);
    DrawLine(&img, -1000000, -1000000, 1000000, 1000000, 0xFF);
    Pixels diagonal;
    // The height of 12 ends the diagonal before the width of 16 does.
    for (int k = 0; k < 12; k++)
        diagonal.insert({k, k});
    EXPECT_EQ(Changed(img, 0xFF000000u), diagonal);

    // A shallow line: the pixels inside are those of the whole line.
    img = Canvas(16, 12, 0xFF000000u);
    // The slope is 27 rows in 700 columns. The error built up before x = 0 decides where the rows
    // change, so restarting the walk at the edge with error 0 could move the steps.
    DrawLine(&img, -300, -7, 400, 20, 0xFF);
    EXPECT_EQ(Changed(img, 0xFF000000u), Crop(ReferenceLine(-300, -7, 400, 20), 16, 12));

    DrawLine(nullptr, 0, 0, 3, 3, 0xFF); // no bitmap: nothing
    QImage grey(5, 5, QImage::Format_Grayscale8);
    grey.fill(0);
    DrawLine(&grey, 0, 0, 4, 4, 0xFF); // not a 32-bit bitmap: nothing
    EXPECT_EQ(grey.pixelColor(2, 2).red(), 0);
}

TEST(Lines, TruncCoordinate)
{
    EXPECT_EQ(TruncCoordinate(2.9f), 2);
    EXPECT_EQ(TruncCoordinate(-2.9f), -2);
    // A float of 1e20 has no int value and a plain cast would be undefined, so the result is held
    // to 2 to the power 30 on either side, and NaN gives 0.
    EXPECT_EQ(TruncCoordinate(1e20f), 1 << 30);
    EXPECT_EQ(TruncCoordinate(-1e20f), -(1 << 30));
    EXPECT_EQ(TruncCoordinate(std::numeric_limits<float>::quiet_NaN()), 0);
}
} // namespace
