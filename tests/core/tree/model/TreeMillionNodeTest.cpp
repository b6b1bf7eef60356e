// Depth smoothing, descendant selection and deletion with children joined on a comb of 10^6
// nodes: a chain with a leaf on every node, listed chain first (an order that sorting parent first
// keeps). Each must return well within a CPU watchdog: a walk to the root per section, a climb to
// the first kept ancestor per leaf or a scan of the rest of the list per chain node is some 10^11
// steps.
#include "tests/support/Watchdog.h"

#include "core/tree/Treehandlerlib.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

namespace
{
constexpr int Nodes = 1000000;
constexpr int Spine = Nodes / 2;
// Generous for a sanitizer build on a busy machine (smoothing fits its curves there in about 15 s
// of CPU, selecting and deleting take 2 s); the walks replaced take minutes even in a Release
// build (smoothing over ten).
constexpr std::chrono::seconds SmoothingLimit(120), WalkLimit(30);

float Depth(int i)
{
    return float(i / 3 % 50);
}

// Chain node i at (i, 0, Depth(i)), its leaf at the same point (the last chain node has none).
// The leaves' sections have no length and are walked but not fitted, which halves the spline work
// of a sanitizer build and none of the walking.
void BuildComb(TreeHandler &tree)
{
    for (int i = 0; i < Spine; ++i)
        tree.AddNode(float(i), 0, Depth(i), 1, i ? tree.Node(i - 1) : nullptr);
    for (int i = 0; i + 1 < Spine; ++i)
        tree.AddNode(float(i), 0, Depth(i), 1, tree.Node(i));
}
} // namespace

TEST(TreeMillionNodes, SplineSmoothZOfAComb)
{
    TreeHandler tree;
    BuildComb(tree);
    {
        testsupport::Watchdog watchdog(SmoothingLimit, "SplineSmoothZ on a comb of 10^6 nodes");
        tree.SplineSmoothZ();
    }
    // Every section has two nodes, and both ends keep their depths.
    for (int i : {0, 1, 2, 3, Spine - 1, Spine, Nodes - 2})
        EXPECT_NEAR(tree.Node(i)->Z(), Depth(i < Spine ? i : i - Spine), 0.01f) << i;
}

TEST(TreeMillionNodes, SelectLineageOfACombListedChainFirst)
{
    TreeHandler tree;
    BuildComb(tree);
    {
        testsupport::Watchdog watchdog(WalkLimit, "SelectLineage on a comb of 10^6 nodes");
        tree.SelectLineage(tree.Node(0), 2);
    }
    EXPECT_EQ(tree.CountSelected(), Nodes - 1);
}

TEST(TreeMillionNodes, DeleteSelectedJoinsEveryLeafOfACombToItsRoot)
{
    TreeHandler tree;
    BuildComb(tree);
    for (int i = 1; i < Spine; ++i)
        tree.Node(i)->State = 2;
    {
        testsupport::Watchdog watchdog(WalkLimit, "DeleteSelected on a comb of 10^6 nodes");
        tree.DeleteSelected(true);
    }
    ASSERT_EQ(tree.NodeCount(), Spine);
    EXPECT_EQ(tree.Node(0)->ChildCount, Spine - 1);
    EXPECT_EQ(tree.Node(1)->Parent, tree.Node(0));
    EXPECT_EQ(tree.Node(Spine - 1)->Parent, tree.Node(0));
}
