// Depth smoothing with B-splines, linear depth along a chain and depth from the best focus.
#include "core/images/Multistacklib.h"
#include "core/tree/Splinelib.h"
#include "core/tree/Treehandlerlib.h"
#include "tests/core/tracing/engine/EngineTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace enginetest;

namespace
{
std::vector<float> Depths(TreeHandler &tree)
{
    std::vector<float> z;
    for (int i = 0; i < tree.NodeCount(); ++i)
        z.push_back(tree.Node(i)->Z());
    return z;
}

// A straight chain along x, 10 apart, with the given depths (the first node is the root).
std::vector<TreeOverlay *> ChainWithDepths(TreeHandler &tree, const std::vector<float> &depths)
{
    std::vector<Point3> points;
    for (size_t i = 0; i < depths.size(); ++i)
        points.push_back({10.0f * i, 0.0f, depths[i]});
    return AddChain(tree, points);
}

void SelectAll(const std::vector<TreeOverlay *> &nodes)
{
    for (TreeOverlay *n : nodes)
        n->State = 2;
}
} // namespace

TEST(BSpline, KnotsAreClampedUniformAndAllocated)
{
    struct Case {
        int points;
        std::vector<float> knots;
    };
    const Case cases[] = {
        {4, {0, 0, 0, 0, 1, 1, 1, 1}},
        {5, {0, 0, 0, 0, 0.5f, 1, 1, 1, 1}},
        {7, {0, 0, 0, 0, 0.25f, 0.5f, 0.75f, 1, 1, 1, 1}},
        {2, {0, 0, 0, 0, 1, 1, 1, 1}}, // never fewer than 8 knots
    };
    for (const Case &c : cases) {
        BSpline spline;
        spline.SetKnotCount(2); // a smaller knot vector from before must not be written past
        spline.SetControlPointCount(c.points);
        spline.BuildKnots();
        EXPECT_EQ(spline.KnotCount, static_cast<int>(c.knots.size())) << c.points;
        EXPECT_EQ(spline.Knots, c.knots) << c.points;
        EXPECT_EQ(spline.Degree(), c.points >= 4 ? 3 : 8 - c.points - 1);
    }
}

// Only the basis functions of the knot span are summed; the result must be the full sum exactly.
TEST(BSpline, PointAtEqualsTheSumOverEveryControlPoint)
{
    BSpline spline;
    const int n = 9;
    spline.SetControlPointCount(n);
    for (int i = 0; i < n; ++i)
        spline.ControlPoints[i] = {i / 8.0f, static_cast<float>((i * 7) % 5) - 2.0f};
    spline.BuildKnots();
    for (int k = 0; k <= 200; ++k) {
        const float t = k / 200.0f - 0.02f;
        SplinePoint full;
        for (int i = 0; i < n; ++i) {
            const float b = spline.Basis(i, spline.Degree(), t);
            full.X += b * spline.ControlPoints[i].X;
            full.Y += b * spline.ControlPoints[i].Y;
        }
        if (t >= 1.0f)
            full = spline.ControlPoints[n - 1];
        const SplinePoint point = spline.PointAt(t);
        EXPECT_EQ(point.X, full.X) << t;
        EXPECT_EQ(point.Y, full.Y) << t;
    }
    EXPECT_EQ(spline.PointAt(0).Y, spline.ControlPoints[0].Y); // clamped: the curve starts on point 0
    EXPECT_EQ(spline.PointAt(1).Y, spline.ControlPoints[n - 1].Y);
}

TEST(BSpline, YForXFollowsAStraightLine)
{
    BSpline spline;
    spline.SetControlPointCount(6);
    for (int i = 0; i < 6; ++i)
        spline.ControlPoints[i] = {i / 5.0f, 10.0f * i};
    spline.BuildKnots();
    // The bisection stops within 0.001 of X: 0.05 in y on a slope of 50.
    for (float x : {0.0f, 0.1f, 0.37f, 0.5f, 0.93f, 1.0f})
        EXPECT_NEAR(spline.YForX(x), 50.0f * x, 0.05f) << x;
}

TEST(SplineSmoothZ, SectionsKeepTheirEndsAndFlatOnesStay)
{
    struct Case {
        const char *name;
        std::vector<float> depths; // root first
    };
    const Case cases[] = {
        {"flat section", {3, 3, 3, 3, 3, 3}},
        {"root with one child", {0, 4}},
        {"lone node", {7}},
        {"three steps of three nodes", {0, 0, 0, 1, 1, 1, 2, 2, 2}},
        {"steps up and down", {2, 2, 5, 5, 5, 1, 1, 4, 4}},
    };
    for (const Case &c : cases) {
        TreeHandler tree;
        ChainWithDepths(tree, c.depths);
        tree.SplineSmoothZ();
        const std::vector<float> z = Depths(tree);
        EXPECT_NEAR(z.front(), c.depths.front(), 0.01f) << c.name;
        EXPECT_NEAR(z.back(), c.depths.back(), 0.01f) << c.name;
        for (size_t i = 0; i < z.size(); ++i) {
            EXPECT_TRUE(std::isfinite(z[i])) << c.name;
            const auto [lo, hi] = std::minmax_element(c.depths.begin(), c.depths.end());
            EXPECT_GE(z[i], *lo - 0.01f) << c.name;
            EXPECT_LE(z[i], *hi + 0.01f) << c.name;
        }
        if (std::string(c.name) == "flat section") {
            for (float v : z)
                EXPECT_NEAR(v, 3.0f, 0.001f);
        }
    }
}

TEST(SplineSmoothZ, StaircaseBecomesASmoothMonotoneCurve)
{
    TreeHandler tree;
    const std::vector<float> depths = {0, 0, 0, 1, 1, 1, 2, 2, 2};
    std::vector<TreeOverlay *> nodes = ChainWithDepths(tree, depths);
    BSpline spline;
    float length = 0;
    int count = 0;
    TreeOverlay *top = nodes.back()->WalkToBranchPoint(&length, &count);
    ASSERT_EQ(top, nodes.front());
    tree.FitSectionSpline(&spline, top, count, length, nodes.back());
    ASSERT_EQ(spline.ControlPointCount, 5); // three runs: doubled ends
    EXPECT_EQ(spline.ControlPoints[0].X, 0.0f);
    EXPECT_EQ(spline.ControlPoints[1].X, 0.0f);
    EXPECT_NEAR(spline.ControlPoints[2].X, 0.5f, 1e-6f); // the middle run's mean position
    EXPECT_EQ(spline.ControlPoints[2].Y, 1.0f);
    EXPECT_EQ(spline.ControlPoints[4].X, 1.0f);

    tree.SplineSmoothZ();
    const std::vector<float> z = Depths(tree);
    for (size_t i = 1; i < z.size(); ++i)
        EXPECT_GT(z[i], z[i - 1]) << i; // no more flat steps
    EXPECT_NEAR(z[4], 1.0f, 0.01f);     // symmetric staircase: the middle node stays on the middle step
}

// Stored segment lengths of 0 (never refreshed) must not turn the depths into NaN.
TEST(SplineSmoothZ, StaleSegmentLengthsAreRefreshedFirst)
{
    TreeHandler fresh, stale;
    const std::vector<float> depths = {0, 0, 1, 1, 2, 2, 2, 3};
    ChainWithDepths(fresh, depths);
    for (TreeOverlay *n : ChainWithDepths(stale, depths))
        n->SegmentLength = 0;
    fresh.SplineSmoothZ();
    stale.SplineSmoothZ();
    EXPECT_EQ(Depths(stale), Depths(fresh));
}

TEST(SplineSmoothZ, SectionOnOnePointIsLeftAlone)
{
    TreeHandler tree;
    AddChain(tree, {{5, 5, 2}, {5, 5, 2}, {5, 5, 2}});
    tree.SplineSmoothZ();
    EXPECT_EQ(Depths(tree), (std::vector<float>{2, 2, 2}));
}

// Each depth is found with a handful of knot-span evaluations, so a long section smooths at once.
TEST(SplineSmoothZ, LongSectionSmoothsMonotonically)
{
    TreeHandler tree;
    std::vector<float> depths;
    for (int i = 0; i < 5000; ++i)
        depths.push_back(static_cast<float>(i / 50));
    ChainWithDepths(tree, depths);
    tree.SplineSmoothZ();
    const std::vector<float> z = Depths(tree);
    EXPECT_NEAR(z.front(), 0.0f, 0.1f); // a slope of 99 over the section: 0.001 in x is 0.1 in depth
    EXPECT_NEAR(z.back(), 99.0f, 0.1f);
    for (size_t i = 1; i < z.size(); ++i)
        ASSERT_GE(z[i], z[i - 1] - 0.01f) << i;
}

TEST(InterpolateZ, ChainDepthsBecomeLinearInPathLength)
{
    TreeHandler tree;
    // Five nodes 10 apart in 3D, end depths 0 and 8.
    std::vector<TreeOverlay *> nodes =
        AddChain(tree, {{0, 0, 0}, {10, 0, 0}, {20, 0, 0}, {30, 0, 0}, {36, 0, 8}});
    SelectAll(nodes);
    EXPECT_TRUE(tree.InterpolateZ());
    EXPECT_EQ(Depths(tree), (std::vector<float>{0, 2, 4, 6, 8}));
}

TEST(InterpolateZ, OnlyWholeChainsAreInterpolated)
{
    struct Case {
        const char *name;
        std::vector<int> selected;
        bool result;
    };
    // Root 0 with children 1 and 2; 3 below 2.
    const Case cases[] = {
        {"two siblings", {1, 2}, false},
        {"nothing selected", {}, false},
        {"single node", {2}, true},
    };
    for (const Case &c : cases) {
        TreeHandler tree;
        TreeOverlay *root = tree.AddNode(0, 0, 0, 1, nullptr);
        tree.AddNode(10, 0, 5, 1, root);
        TreeOverlay *b = tree.AddNode(0, 10, 1, 1, root);
        tree.AddNode(0, 20, 9, 1, b);
        for (int i : c.selected)
            tree.Node(i)->State = 2;
        const std::vector<float> before = Depths(tree);
        EXPECT_EQ(tree.InterpolateZ(), c.result) << c.name;
        EXPECT_EQ(Depths(tree), before) << c.name;
    }
}

TEST(InterpolateZ, ChainOnOnePointKeepsItsDepths)
{
    TreeHandler tree;
    std::vector<TreeOverlay *> nodes = AddChain(tree, {{1, 1, 4}, {1, 1, 4}, {1, 1, 4}});
    SelectAll(nodes);
    EXPECT_TRUE(tree.InterpolateZ());
    EXPECT_EQ(Depths(tree), (std::vector<float>{4, 4, 4}));
}

TEST(ReestimateZ, SelectedNodesMoveToTheSharpestSlice)
{
    MultiStack stacks;
    AddStack(stacks, 64, 64, 7, SharpAt(3));
    TreeHandler tree;
    TreeOverlay *root = tree.AddNode(32.7f, 30.2f, 1.0f, 1, nullptr);
    TreeOverlay *child = tree.AddNode(42, 31, 0.0f, 1, root);
    TreeOverlay *unselected = tree.AddNode(20, 20, 6.0f, 1, root);
    TreeOverlay *outside = tree.AddNode(500, 500, 2.0f, 1, root);
    TreeOverlay *far = tree.AddNode(32, 32, 6.0f, 1, root); // slices 3 .. 6 are searched from 6
    for (TreeOverlay *n : {root, child, outside, far})
        n->State = 2;
    tree.ReestimateZ(&stacks);
    EXPECT_EQ(root->Z(), 3.0f);
    EXPECT_EQ(child->Z(), 3.0f); // along its segment from the root
    EXPECT_EQ(unselected->Z(), 6.0f);
    EXPECT_EQ(outside->Z(), 2.0f);
    EXPECT_EQ(far->Z(), 3.0f);
    tree.ReestimateZ(nullptr); // no stacks: nothing happens
    EXPECT_EQ(root->Z(), 3.0f);
}
