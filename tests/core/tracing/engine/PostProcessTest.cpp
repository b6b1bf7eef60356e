// Post-processing records and their steps, the strip cut along a segment, the run mask and the
// tree's own radius command.
#include "core/images/Fakebitmaplib.h"
#include "core/images/Multistacklib.h"
#include "core/tracing/Cookielib.h"
#include "core/tracing/Postprocesslib.h"
#include "core/tracing/Segrotatelib.h"
#include "core/tree/Treehandlerlib.h"
#include "tests/core/tracing/engine/EngineTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace enginetest;

namespace
{
constexpr double Pi = 3.14159265358979323846;

std::unique_ptr<TFakeBitmap> Image8(int width, int height, const std::function<int(int, int)> &grey)
{
    auto image = std::make_unique<TFakeBitmap>(width, height, pf8bit);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image->Data[y * width + x] = static_cast<unsigned char>(grey(x, y));
    return image;
}

int At(const TFakeBitmap *image, int x, int y)
{
    return image->Data[y * image->Width + x];
}

// A strip whose row r has grey rows[r] throughout.
std::unique_ptr<TNormalisedSeg> StripOfRows(const std::vector<int> &rows)
{
    auto strip = std::make_unique<TNormalisedSeg>();
    strip->SetSize(12, static_cast<int>(rows.size()));
    for (int r = 0; r < strip->Height; ++r)
        std::memset(strip->Rotated->Row(r), rows[r], 12);
    return strip;
}

// A straight line of grey `line` and half-width 2.5 through (60, 60) at `degrees`, on `background`.
GreyFunction LineThroughCentre(double degrees, int line, int background)
{
    const double a = degrees * Pi / 180.0;
    return [=](int x, int y, int) {
        const double across = -(x + 0.5 - 60.0) * std::sin(a) + (y + 0.5 - 60.0) * std::cos(a);
        return std::fabs(across) < 2.5 ? line : background;
    };
}

// The radius measured for a node at (60.5, 60.5) whose parent lies 15 pixels back along `degrees`.
float MeasuredRadius(MultiStack &stacks, double degrees, bool darkDendrites, float *angle = nullptr)
{
    const double a = degrees * Pi / 180.0;
    TreeHandler tree;
    TreeOverlay *parent = tree.AddNode(static_cast<float>(60.5 - 15 * std::cos(a)),
                                       static_cast<float>(60.5 - 15 * std::sin(a)), 0, 1, nullptr);
    TreeOverlay *node = tree.AddNode(60.5f, 60.5f, 0, 1, parent);
    PostProcessingRecord record;
    record.Assign(node);
    record.ExtractStrip(&stacks, 0, darkDendrites);
    record.EstimateRadius(0);
    if (angle)
        *angle = record.Angle;
    return record.Radius[1];
}
} // namespace

TEST(TCookie, RunsOfPixelsOtherThanTheKey)
{
    auto image = Image8(6, 3, [](int x, int y) {
        static const int rows[3][6] = {{0, 5, 5, 0, 0, 7}, {0, 0, 0, 0, 0, 0}, {9, 9, 9, 9, 9, 9}};
        return rows[y][x];
    });
    TCookie cookie(image.get(), 0);
    ASSERT_EQ(cookie.Count(), 3);
    const int expected[3][3] = {{1, 0, 2}, {5, 0, 1}, {0, 2, 6}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(cookie.Runs[i].X, expected[i][0]);
        EXPECT_EQ(cookie.Runs[i].Row, expected[i][1]);
        EXPECT_EQ(cookie.Runs[i].Length, expected[i][2]);
    }
    EXPECT_EQ(TCookie(image.get(), 9).Count(), 2); // key 9: rows 0 and 1 whole, row 2 nothing
    EXPECT_EQ(TCookie(nullptr, 0).Count(), 0);
}

TEST(TComponentTexture, ResampleTurnsTheSource)
{
    auto source = Image8(3, 2, [](int x, int y) { return 10 * y + x + 1; });
    TComponentTexture texture;
    texture.Source = source.get();
    texture.Resample(1, 1, 0);
    ASSERT_EQ(texture.GetWidth(), 3);
    ASSERT_EQ(texture.GetHeight(), 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(At(texture.Rotated.get(), x, y), At(source.get(), x, y));
    // A quarter turn: (x, y) -> (-y, x), moved back into view; pixel (j, i) shows source (i, 1 - j).
    texture.Resample(1, 1, static_cast<float>(Pi / 2));
    ASSERT_EQ(texture.GetWidth(), 2);
    ASSERT_EQ(texture.GetHeight(), 3);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 2; ++j)
            EXPECT_EQ(At(texture.Rotated.get(), j, i), At(source.get(), i, 1 - j)) << j << "," << i;
    ASSERT_NE(texture.Mask, nullptr);
    EXPECT_EQ(texture.Mask->Count(), 3); // one run per row, nothing is background
}

TEST(TComponentTexture, DrawsOnlyTheMaskedPixelsAndClipsAtTheTarget)
{
    TComponentTexture texture;
    texture.SetSize(3, 3);
    for (int i = 0; i < 9; ++i)
        texture.Rotated->Data[i] = i % 2 ? static_cast<unsigned char>(50 + i) : 0;
    texture.RebuildMask();
    auto target = Image8(4, 4, [](int, int) { return 99; });
    // Rows 0 51 0 / 53 0 55 / 0 57 0. Partly outside: columns 0 .. 1 of rows 1 .. 2 land at x 2 .. 3.
    texture.DrawToBitmap(target.get(), 2, -1);
    const int expected[4][4] = {{99, 99, 53, 99}, {99, 99, 99, 57}, {99, 99, 99, 99}, {99, 99, 99, 99}};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(At(target.get(), x, y), expected[y][x]) << x << "," << y;
    texture.Mask.reset(); // without a mask whole rows are copied, background included
    texture.DrawToBitmap(target.get(), 0, 0);
    EXPECT_EQ(At(target.get(), 0, 0), 0);
    EXPECT_EQ(At(target.get(), 1, 0), 51);
    texture.DrawToBitmap(target.get(), 1000, -1000); // wholly outside: nothing
}

// At angle 0 the strip is the window from (X, Y - 25), one column per pixel along the segment.
TEST(TNormalisedSeg, StripAtAngleZeroIsTheWindowBesideTheSegment)
{
    auto image = Image8(100, 100, [](int x, int y) { return (x * 7 + y * 3) % 251 + 1; });
    TNormalisedSeg strip;
    ASSERT_TRUE(strip.Extract(image.get(), 30, 40, 20.7f, 0.0f, 50));
    ASSERT_EQ(strip.GetWidth(), 20);
    ASSERT_EQ(strip.GetHeight(), 50);
    for (int r = 0; r < 50; ++r)
        for (int j = 0; j < 20; ++j)
            ASSERT_EQ(At(strip.Rotated.get(), j, r), At(image.get(), 30 + j, 15 + r)) << j << "," << r;
}

// Near the image's edge the window reaches outside: those pixels read 0, nothing outside is read.
TEST(TNormalisedSeg, WindowOutsideTheImageReadsZero)
{
    auto image = Image8(100, 100, [](int x, int y) { return (x * 7 + y * 3) % 251 + 1; });
    TNormalisedSeg strip;
    ASSERT_TRUE(strip.Extract(image.get(), 90, 10, 20, 0.0f, 50));
    for (int r = 0; r < 50; ++r)
        for (int j = 0; j < 20; ++j) {
            const int x = 90 + j, y = -15 + r;
            const int expected = x < 100 && y >= 0 ? At(image.get(), x, y) : 0;
            ASSERT_EQ(At(strip.Rotated.get(), j, r), expected) << j << "," << r;
        }
    ASSERT_TRUE(strip.Extract(image.get(), -500, -500, 30, 0.7f, 50)); // nowhere near: all 0
    for (int i = 0; i < strip.GetWidth() * strip.GetHeight(); ++i)
        ASSERT_EQ(strip.Rotated->Data[i], 0);
}

// The strip of an angled segment, pixel by pixel, from the construction written out here: the
// bounding box of the rectangle (an image of the rounded size holding the truncated window), that
// box turned back by the angle (each pixel centre mapped into the box), and the strip's window in
// the turned box at the rounded offset. Length 23 at 30 degrees makes both the box size and the
// offsets round up, so a truncated box or offset moves the strip.
TEST(TNormalisedSeg, AngledStripPixelsFollowTheRoundedBoxAndOffset)
{
    auto image = Image8(120, 120, [](int x, int y) { return (x * 7 + y * 13) % 251 + 1; });
    const int X = 40, Y = 50;
    const double L = 23, W = 50, A = 30 * Pi / 180;
    const double c = std::cos(A), s = std::sin(A), e = s * W / 2, f = c * W / 2;
    const double xs[4] = {X + e, X - e, X + c * L + e, X + c * L - e};
    const double ys[4] = {Y + f, Y - f, Y + s * L + f, Y + s * L - f};
    const double minX = *std::min_element(xs, xs + 4), minY = *std::min_element(ys, ys + 4);
    const double w = *std::max_element(xs, xs + 4) - minX, h = *std::max_element(ys, ys + 4) - minY;
    ASSERT_GE(w - std::trunc(w), 0.5); // the fixture's point: rounding and truncation differ
    ASSERT_GE(h - std::trunc(h), 0.5);
    const int boxW = int(w + 0.5), boxH = int(h + 0.5);
    auto box = [&](int p, int q) {
        const int x = int(std::trunc(minX)) + p, y = int(std::trunc(minY)) + q;
        if (p >= int(w) || q >= int(h) || x < 0 || y < 0 || x >= 120 || y >= 120)
            return 0;
        return At(image.get(), x, y);
    };
    // The box turned by -A: corners, size, and the source point under each pixel centre.
    const double tc = std::cos(-A), ts = std::sin(-A);
    double cu[4], cv[4];
    const double corner[4][2] = {{0, 0}, {double(boxW), 0}, {double(boxW), double(boxH)}, {0, double(boxH)}};
    for (int k = 0; k < 4; ++k) {
        cu[k] = tc * corner[k][0] - ts * corner[k][1];
        cv[k] = ts * corner[k][0] + tc * corner[k][1];
    }
    const double mu = *std::min_element(cu, cu + 4), mv = *std::min_element(cv, cv + 4);
    const int turnedW = int(*std::max_element(cu, cu + 4) - mu + 0.5);
    const int turnedH = int(*std::max_element(cv, cv + 4) - mv + 0.5);
    auto turned = [&](int j, int i) {
        if (j < 0 || i < 0 || j >= turnedW || i >= turnedH)
            return 0;
        const double u = j + 0.5 + mu, v = i + 0.5 + mv;
        const double sx = tc * u + ts * v, sy = -ts * u + tc * v;
        if (sx < -1e-6 || sx > boxW + 1e-6 || sy < -1e-6 || sy > boxH + 1e-6)
            return 0;
        const int p = int(sx), q = int(sy);
        return p < boxW && q < boxH ? box(p, q) : 0;
    };
    const int ox = int(std::fabs(W * s * c) + 0.5), oy = int(std::fabs(L * s * c) + 0.5);
    ASSERT_NE(ox, int(std::fabs(W * s * c)));
    ASSERT_NE(oy, int(std::fabs(L * s * c)));

    TNormalisedSeg strip;
    ASSERT_TRUE(strip.Extract(image.get(), X, Y, float(L), float(A), float(W)));
    ASSERT_EQ(strip.GetWidth(), 23);
    ASSERT_EQ(strip.GetHeight(), 50);
    int differing = 0;
    for (int r = 0; r < 50; ++r)
        for (int j = 0; j < 23; ++j)
            differing += At(strip.Rotated.get(), j, r) != turned(ox + j, oy + r);
    EXPECT_EQ(differing, 0);
    // A few pixels pinned outright: the strip's first column runs across the segment's start.
    EXPECT_EQ(At(strip.Rotated.get(), 0, 25), turned(ox, oy + 25));
    EXPECT_NE(At(strip.Rotated.get(), 11, 25), 0);
}

TEST(TNormalisedSeg, NoStripWithoutAWholePixelOfLength)
{
    auto image = Image8(20, 20, [](int, int) { return 100; });
    TNormalisedSeg strip;
    for (float length : {0.0f, 0.6f, -3.0f, NAN, 5000.0f}) {
        EXPECT_FALSE(strip.Extract(image.get(), 10, 10, length, 0.3f, 50)) << length;
        EXPECT_EQ(strip.Rotated, nullptr);
    }
    EXPECT_FALSE(strip.Extract(nullptr, 10, 10, 10, 0, 50));
}

TEST(PostProcessingRecord, RadiusFromTheDarkBand)
{
    struct Case {
        const char *name;
        std::vector<int> rows;
        float radius;
    };
    std::vector<int> flat(50, 120), band7 = std::vector<int>(50, 200), band3 = band7, slope(50);
    for (int r = 24; r <= 30; ++r) // seven rows centred two below the middle row 25
        band7[r] = 30;
    for (int r = 24; r <= 26; ++r)
        band3[r] = 30;
    for (int r = 0; r < 50; ++r) // a valley at row 40: the descent walks down to it
        slope[r] = r < 20 ? 185 : r <= 40 ? 40 + 7 * (40 - r) : 40 + 20 * (r - 40);
    const Case cases[] = {
        {"all rows equal: no profile, the radius stays", flat, 7.0f},
        {"seven dark rows centred below the middle", band7, 4.0f},
        {"three dark rows on the middle", band3, 2.0f},
        {"descent to a valley off the middle", slope, 2.0f}, // threshold 54.5: rows 38 .. 40 and 40
    };
    for (const Case &c : cases) {
        PostProcessingRecord record;
        record.Strip = StripOfRows(c.rows);
        record.Radius[0] = 7.0f;
        record.EstimateRadius(0);
        EXPECT_EQ(record.Radius[1], c.radius) << c.name;
    }
}

TEST(PostProcessingRecord, StripAlongTheSegmentAtAnyAngle)
{
    for (double degrees : {0.0, 30.0, 90.0, 135.0, 180.0, -60.0}) {
        MultiStack dark, light;
        AddStack(dark, 120, 120, 1, LineThroughCentre(degrees, 20, 200));
        AddStack(light, 120, 120, 1, LineThroughCentre(degrees, 235, 55));
        float angle = 0;
        const float radius = MeasuredRadius(dark, degrees, true, &angle);
        EXPECT_NEAR(angle, degrees * Pi / 180.0, 1e-4) << degrees;
        // A band five pixels wide: four to six rows of the strip, the bottom row counted twice.
        EXPECT_GE(radius, 2.5f) << degrees;
        EXPECT_LE(radius, 3.5f) << degrees;
        // Light neurites are measured on the inverted strip: the same band.
        EXPECT_EQ(MeasuredRadius(light, degrees, false), radius) << degrees;
    }
}

// Without a strip (no parent, on the parent's point, shorter than a pixel, outside every stack)
// the radius stays as it was.
TEST(PostProcessingRecord, NoStripKeepsTheRadius)
{
    MultiStack stacks;
    AddStack(stacks, 64, 64, 1, Flat(100));
    TreeHandler tree;
    TreeOverlay *root = tree.AddNode(10, 10, 0, 2.5f, nullptr);
    TreeOverlay *onParent = tree.AddNode(10, 10, 0, 1.0f, root);
    TreeOverlay *tooShort = tree.AddNode(10.6f, 10.3f, 0, 1.5f, root);
    TreeOverlay *outside = tree.AddNode(300, 300, 0, 3.0f, root);
    for (TreeOverlay *node : {root, onParent, tooShort, outside}) {
        PostProcessingRecord record;
        record.Assign(node);
        record.ExtractStrip(&stacks, 0, true);
        EXPECT_FALSE(record.HasStrip());
        record.EstimateRadius(0);
        EXPECT_EQ(record.Radius[1], node->Radius());
        if (node == onParent) {
            EXPECT_EQ(record.Angle, 0.0f);
        }
    }
}

TEST(PostProcessingArray, MedianOfNeighbouringRadii)
{
    struct Case {
        std::vector<float> radii, expected;
    };
    const Case cases[] = {
        {{1, 5, 2, 8, 3}, {1, 2, 5, 3, 3}}, // reads the current radii, not its own output
        {{4, 7}, {4, 7}},
        {{6}, {6}},
    };
    for (const Case &c : cases) {
        TreeHandler tree;
        PostProcessingArray array;
        array.Allocate(static_cast<int>(c.radii.size()));
        for (float r : c.radii)
            array.Add(tree.AddNode(0, 0, 0, r, nullptr));
        array.ResetVersions(0);
        ASSERT_TRUE(array.PushVersion());
        array.MedianRadius();
        array.CommitVersion(array.NewestVersion);
        for (size_t i = 0; i < c.radii.size(); ++i)
            EXPECT_EQ(tree.Node(static_cast<int>(i))->Radius(), c.expected[i]) << i;
    }
}

TEST(PostProcessingArray, VersionsStopAtSixteen)
{
    TreeHandler tree;
    PostProcessingArray array;
    array.Allocate(2);
    EXPECT_TRUE(array.Add(tree.AddNode(1, 2, 3, 4, nullptr)));
    EXPECT_TRUE(array.Add(tree.AddNode(5, 6, 7, 8, tree.Node(0))));
    EXPECT_FALSE(array.Add(tree.AddNode(9, 9, 9, 9, nullptr))); // full
    EXPECT_EQ(array.Count, 2);
    const PostProcessingRecord &r = array.Record(1);
    EXPECT_EQ(r.X[0], 5.0f);
    EXPECT_EQ(r.Radius[0], 8.0f);
    EXPECT_EQ(r.X[1], -1.0f);

    array.ResetVersions(0);
    for (int step = 1; step <= 15; ++step) {
        ASSERT_TRUE(array.PushVersion()) << step;
        EXPECT_EQ(array.CurrentVersion, step - 1);
        EXPECT_EQ(array.NewestVersion, step);
        array.Record(1).Z[step] += 1.0f;
    }
    EXPECT_FALSE(array.PushVersion()); // a 17th version would lie outside the record
    EXPECT_EQ(array.NewestVersion, 15);
    array.CommitVersion(15);
    EXPECT_EQ(tree.Node(1)->Z(), 22.0f);
    array.CommitVersion(16); // no such version: nothing
    array.CommitVersion(0);
    EXPECT_EQ(tree.Node(1)->Z(), 7.0f);
}

TEST(PostProcessingArray, PieceRootTakesItsNeighboursRadius)
{
    MultiStack stacks;
    AddStack(stacks, 120, 120, 1, LineThroughCentre(0, 20, 200));
    TreeHandler tree;
    TreeOverlay *root = tree.AddNode(45.5f, 60.5f, 0, 1, nullptr);
    TreeOverlay *tip = tree.AddNode(60.5f, 60.5f, 0, 1, root);
    PostProcessingArray array;
    array.Allocate(2);
    array.Add(root);
    array.Add(tip);
    array.ResetVersions(0);
    ASSERT_TRUE(array.PushVersion());
    array.ExtractStrips(&stacks, true);
    array.EstimateRadii();
    array.CommitVersion(array.NewestVersion);
    EXPECT_EQ(tip->Radius(), 2.5f); // rows 23 .. 26 dark, the middle row 25 counted twice
    EXPECT_EQ(root->Radius(), 2.5f);
}

TEST(ReestimateRadius, SelectedNodesWithAParent)
{
    struct Case {
        const char *name;
        bool rootSelected, childSelected;
        float root, child; // radii afterwards (both start at 1.25)
    };
    const Case cases[] = {
        {"root alone", true, false, 1.25f, 1.25f},
        {"child of a selected root", true, true, 2.5f, 2.5f},
        {"child of an unselected root", false, true, 1.25f, 2.5f},
    };
    MultiStack stacks;
    AddStack(stacks, 120, 120, 1, LineThroughCentre(0, 20, 200));
    for (const Case &c : cases) {
        TreeHandler tree;
        TreeOverlay *root = tree.AddNode(45.5f, 60.5f, 0, 1.25f, nullptr);
        TreeOverlay *child = tree.AddNode(60.5f, 60.5f, 0, 1.25f, root);
        root->State = c.rootSelected ? 2 : 0;
        child->State = c.childSelected ? 2 : 0;
        tree.ReestimateRadius(&stacks, true);
        EXPECT_EQ(root->Radius(), c.root) << c.name;
        EXPECT_EQ(child->Radius(), c.child) << c.name;
    }
}

// A child less than a pixel from its root, or outside every stack, has no strip: both keep their radii.
TEST(ReestimateRadius, WithoutAStripBothRadiiStay)
{
    MultiStack stacks;
    AddStack(stacks, 120, 120, 1, LineThroughCentre(0, 20, 200));
    for (float dx : {0.5f, 500.0f}) {
        TreeHandler tree;
        TreeOverlay *root = tree.AddNode(60.5f, 60.5f, 0, 1.25f, nullptr);
        TreeOverlay *child = tree.AddNode(60.5f + dx, 60.5f, 0, 2.5f, root);
        root->State = child->State = 2;
        tree.ReestimateRadius(&stacks, true);
        EXPECT_EQ(root->Radius(), 1.25f) << dx;
        EXPECT_EQ(child->Radius(), 2.5f) << dx;
    }
    // A strip without a profile (flat background) measures nothing either.
    MultiStack flat;
    AddStack(flat, 120, 120, 1, Flat(90));
    TreeHandler tree;
    TreeOverlay *root = tree.AddNode(40.5f, 60.5f, 0, 1.25f, nullptr);
    TreeOverlay *child = tree.AddNode(60.5f, 60.5f, 0, 2.5f, root);
    root->State = child->State = 2;
    tree.ReestimateRadius(&flat, true);
    EXPECT_EQ(root->Radius(), 1.25f);
    EXPECT_EQ(child->Radius(), 2.5f);
}
