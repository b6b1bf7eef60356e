// Selecting nodes by kind, the selection queries and the coordinate extremes.
#include "TreeTestSupport.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

using namespace treetest;

namespace
{
// 0 (soma, type 1)
// +- 1 - 2 - 3 - 4          (type 3; 2 is a branch point with the side branch 5 - 6)
// |          \- 5 - 6
// +- 7 (type 5, one child 8)
// 9 lone root (type 2); 10 root with one child 11 at the same spot as 10 (zero length)
const std::vector<NodeSpec> Shape = {
    {0, 0, 0, 1, -1, 1}, {1, 0, 0, 1, 0},     {2, 0, 0, 1, 1},   {3, 0, 0, 1, 2},
    {4, 0, 0, 1, 3},     {2, 1, 0, 1, 2},     {2, 2, 0, 1, 5},   {0, -1, 0, 1, 0, 5},
    {0, -2, 0, 1, 7, 5}, {9, 9, 0, 1, -1, 2}, {20, 0, 0, 1, -1}, {20, 0, 0, 1, 10},
};

// One row of the table below. After lists every node selected at the end, not just the ones the
// command added, so a node from Before that stays selected must appear in it as well. The indices
// must ascend, because the test compares them with a list gathered in list order.
struct SelectionCase {
    const char *Name;
    std::vector<int> Before; // selected before the command
    // Gets the tree after Before is selected and may change it first (add nodes, retype or move
    // them) or check a return value of its own.
    std::function<void(TreeHandler &)> Command;
    std::vector<int> After;
};

class Selections : public ::testing::TestWithParam<SelectionCase>
{
};

// The order matters: Build empties the tree and sets every state afresh, Select clears the
// selection before it marks Before, and only then may the command run. Each row has its own tree,
// so edits made by one command can't reach another row.
TEST_P(Selections, SelectTheExpectedNodes)
{
    const SelectionCase &c = GetParam();
    TreeHandler tree;
    Build(tree, Shape);
    Select(tree, c.Before);
    c.Command(tree);
    EXPECT_EQ(Selected(tree), c.After);
}

// Each row's Name becomes part of the test's name, so it must be unique and hold only letters,
// digits or underscores. Indices refer to the drawing of Shape. In LineageAllAncestors, node 3
// brings in its ancestors 2, 1 and 0 and its descendant 4, while the side branch 5 - 6 stays out.
// In AncestorsStopAtASelectedOne, the climb from 4 takes 3 and 2 and ends at 1, so 0 is not
// reached.
INSTANTIATE_TEST_SUITE_P(
    TreeSelection, Selections,
    ::
        testing::Values(SelectionCase{"LineageAllAncestors",
                                      {},
                                      [](TreeHandler &t) { t.SelectLineage(t.Node(3), 0); },
                                      {0, 1, 2, 3, 4}},
                        // Mode 1 stops below the branch point above and takes the whole subtree below.
                        SelectionCase{"LineageToBranchPoint",
                                      {},
                                      [](TreeHandler &t) { t.SelectLineage(t.Node(4), 1); },
                                      {3, 4}},
                        SelectionCase{"LineageSubtreeOnly",
                                      {},
                                      [](TreeHandler &t) { t.SelectLineage(t.Node(2), 2); },
                                      {2, 3, 4, 5, 6}},
                        SelectionCase{"AncestorsStopAtASelectedOne",
                                      {1},
                                      [](TreeHandler &t) { t.SelectAncestors(t.Node(4), false); },
                                      {1, 2, 3}},
                        SelectionCase{"DescendantsNegativeStart",
                                      {},
                                      [](TreeHandler &t) { t.SelectDescendants(t.Node(0), -1); },
                                      {}},
                        SelectionCase{
                            "SameType", {}, [](TreeHandler &t) { t.SelectSameType(t.Node(7)); }, {7, 8}},
                        SelectionCase{"Invert",
                                      {0, 4},
                                      [](TreeHandler &t) { t.InvertSelection(); },
                                      {1, 2, 3, 5, 6, 7, 8, 9, 10, 11}},
                        SelectionCase{
                            "Parentless", {4}, [](TreeHandler &t) { t.SelectParentless(); }, {0, 9, 10}},
                        SelectionCase{
                            "LoneNodes", {4}, [](TreeHandler &t) { EXPECT_EQ(t.SelectLoneNodes(), 1); }, {9}},
                        SelectionCase{"Tips",
                                      {},
                                      [](TreeHandler &t) { t.SelectByChildCount(0, false); },
                                      {4, 6, 8, 9, 11}},
                        SelectionCase{"BranchPoints",
                                      {},
                                      [](TreeHandler &t) { t.SelectByChildCount(2, false); },
                                      {0, 2}},
                        SelectionCase{
                            "TwoOrMore", {}, [](TreeHandler &t) { t.SelectByChildCount(2, true); }, {0, 2}},
                        // Five children and four children: both have four or more.
                        SelectionCase{"FourOrMore",
                                      {},
                                      [](TreeHandler &t) {
                                          // Node 0 already has the children 1 and 7, so three more
                                          // make five.
                                          for (int i = 0; i < 3; ++i)
                                              t.AddNode(-1, float(i), 0, 1, t.Node(0));
                                          // Node 2 already has 3 and 5, so two more make four,
                                          // exactly the limit. The new nodes are listed from index
                                          // 12 on and have no children, so none of them belongs in
                                          // the result.
                                          for (int i = 0; i < 2; ++i)
                                              t.AddNode(3, float(i), 0, 1, t.Node(2));
                                          // The selection goes by child counts, so these must
                                          // match the new parent links before it runs.
                                          t.RecountChildren();
                                          t.SelectByChildCount(4, true);
                                      },
                                      {0, 2}},
                        SelectionCase{"IncompleteBranchPoints",
                                      {},
                                      [](TreeHandler &t) { t.SelectIncompleteBranchPoints(5); },
                                      {7, 8}},
                        // A node of the branch-point type with two children is complete.
                        SelectionCase{"IncompleteBranchPointsSkipTwoChildren",
                                      {},
                                      [](TreeHandler &t) {
                                          // Node 2 has the children 3 and 5. With the type asked
                                          // for it would be selected if the type alone decided; 7
                                          // has one child and 8 none, so they still are.
                                          t.Node(2)->Type = 5;
                                          t.SelectIncompleteBranchPoints(5);
                                      },
                                      {7, 8}},
                        SelectionCase{
                            "ShorterThan", {}, [](TreeHandler &t) { t.SelectShorterThan(0.5f); }, {11}},
                        // Segments exactly as long as the limit are selected; roots never.
                        SelectionCase{"ShorterThanTakesTheLimit",
                                      {},
                                      [](TreeHandler &t) { t.SelectShorterThan(1); },
                                      {1, 2, 3, 4, 5, 6, 7, 8, 11}},
                        SelectionCase{"ZeroLength", {}, [](TreeHandler &t) { t.SelectZeroLength(); }, {11}},
                        // Three nodes at one spot: the first two are selected, the last is not.
                        SelectionCase{
                            "Overlapping",
                            {},
                            [](TreeHandler &t) {
                                // Moves the lone node 9 to the spot of 10 and 11, with a y offset
                                // small enough to count as the same place. Node 9 then has 10
                                // after it and 10 has 11, but nothing follows 11, which is why it
                                // stays out.
                                t.Node(9)->X() = 20;
                                t.Node(9)->Y() = 0.000005f;
                                t.SelectOverlapping();
                            },
                            {9, 10}},
                        // A later node selected beforehand does not count as an overlap.
                        SelectionCase{"OverlappingSkipsSelectedLaterNodes",
                                      {11},
                                      [](TreeHandler &t) { t.SelectOverlapping(); },
                                      {11}}),
    [](const auto &info) { return std::string(info.param.Name); });

// Node 1 is the root and both others are its children. The search for descendants starts at the
// root's own index and runs forward, so it finds 2 but not 0. Callers that need whole subtrees
// must have parents listed before their children.
TEST(TreeSelection, SelectDescendantsMissesAChildListedBeforeItsParent)
{
    TreeHandler tree;
    Build(tree, {{1, 0, 0, 1, 1}, {0, 0, 0, 1, -1}, {2, 0, 0, 1, 1}});
    tree.SelectLineage(tree.Node(1), 2);
    EXPECT_EQ(Selected(tree), (std::vector<int>{1, 2}));
}

TEST(TreeSelection, ShortCompartmentsUseTheMeanLength)
{
    TreeHandler tree;
    // Segment lengths 1, 1, 1 and 100: mean 25.75, threshold 2.575.
    Build(tree, {{0, 0, 0, 1, -1}, {1, 0, 0, 1, 0}, {2, 0, 0, 1, 1}, {3, 0, 0, 1, 2}, {103, 0, 0, 1, 3}});
    // The argument is a fraction of the mean length. The mean is taken over the four segments, 103
    // / 4, without the root, which has no segment and is not selected either.
    tree.SelectShortCompartments(0.1f);
    EXPECT_EQ(Selected(tree), (std::vector<int>{1, 2, 3}));
    // A tree without nodes has no segments to average; the call must still return and select
    // nothing.
    TreeHandler empty;
    empty.SelectShortCompartments(0.1f);
    EXPECT_EQ(empty.CountSelected(), 0);
}

// What SelectOverlapping must select, by the direct search: the nodes selected before and every
// node that a later node overlaps.
std::vector<int> DirectOverlapSelection(TreeHandler &tree)
{
    std::vector<int> expected;
    // The search starts at i + 1, so a node never matches itself and the last node of a group is
    // not reported for the earlier ones. The states are read here, so this must run before
    // SelectOverlapping changes them.
    for (int i = 0; i < tree.NodeCount(); ++i)
        if (tree.Node(i)->State == 2 || tree.FindOverlapping(tree.Node(i), i + 1))
            expected.push_back(i);
    return expected;
}

TEST(TreeSelection, OverlappingAgreesWithTheDirectSearch)
{
    // Points on a coarse lattice with repeats and tiny offsets either side of the tolerance.
    TreeHandler tree;
    const float offsets[] = {0, 0.000004f, 0.000009f, 0.000011f, -0.000006f};
    // The lattice repeats every 105 nodes (7 * 5 * 3), so each point is used three or four times.
    // Nodes 105 apart share their x offset but take the next z offset: nodes 0 and 105 both lie at
    // the origin, with z 0 and -0.000004, and node 315 has z -0.000011.
    for (int i = 0; i < 400; ++i) {
        TreeOverlay *n = tree.AddNode(float(i % 7), float(i % 5), float(i % 3), 1, nullptr);
        n->X() += offsets[i % 5];
        n->Z() -= offsets[(i / 5) % 5];
        // Selecting every eleventh node beforehand also tests that earlier selections are kept and
        // how they affect the overlaps of other nodes.
        n->State = i % 11 == 0 ? 2 : 0;
    }
    const std::vector<int> expected = DirectOverlapSelection(tree);
    tree.SelectOverlapping();
    EXPECT_EQ(Selected(tree), expected);
}

TEST(TreeSelection, OverlappingAgreesWithTheDirectSearchOnAFineLattice)
{
    // Coordinates 0.7e-5 apart round 0.5: pairs just inside and just outside the tolerance,
    // on both sides of the grid's cell edges.
    TreeHandler tree;
    // The fixed seed keeps the points the same from run to run with a given compiler and library.
    std::mt19937 rng(5);
    // There are 25 positions per axis, the whole span being 24 * 0.7e-5 = 0.000168, so 1500 nodes
    // crowd into a tiny cube and many have close neighbours.
    std::uniform_int_distribution<int> step(0, 24);
    for (int i = 0; i < 1500; ++i) {
        // The compiler may evaluate the three draws in any order, so the axes can swap values
        // between compilers. The test doesn't depend on it, as the expected list is computed from
        // the same tree.
        tree.AddNode(0.5f + step(rng) * 0.7e-5f, -0.25f + step(rng) * 0.7e-5f, 3 + step(rng) * 0.7e-5f, 1,
                     nullptr)
            ->State = i % 13 == 0 ? 2 : 0;
    }
    const std::vector<int> expected = DirectOverlapSelection(tree);
    tree.SelectOverlapping();
    EXPECT_EQ(Selected(tree), expected);
}

TEST(TreeSelection, FirstCountAndNextSelected)
{
    TreeHandler tree;
    Chain(tree, 10);
    EXPECT_EQ(tree.FirstSelected(), nullptr);
    // With nothing selected the search has to end with -1 instead of going round for ever.
    EXPECT_EQ(tree.NextSelectedIndex(5), -1);
    Select(tree, {2});
    EXPECT_EQ(tree.FirstSelected(), tree.Node(2));
    EXPECT_EQ(tree.CountSelected(), 1);
    // Only node 2 is selected, so the search from 5 passes the end of the list and comes round to
    // it. Starts outside the ten nodes, 12 and -3, must also find it.
    EXPECT_EQ(tree.NextSelectedIndex(5), 2);
    EXPECT_EQ(tree.NextSelectedIndex(12), 2);
    EXPECT_EQ(tree.NextSelectedIndex(-3), 2);
    Select(tree, {2, 7});
    // From 3 the next selected node is 7; from 8 none is left before the end, so the search wraps
    // to 2.
    EXPECT_EQ(tree.NextSelectedIndex(3), 7);
    EXPECT_EQ(tree.NextSelectedIndex(8), 2);
}

struct ChainCase {
    const char *Name;
    std::vector<int> Selection;
    bool IsChain;
};

TEST(TreeSelection, SelectionIsChain)
{
    // A selection is a chain when its nodes form one unbroken parent-to-child line. Nodes 3 and 5
    // share the parent 2, but neither is the other's parent. In {1, 2, 5, 6} each node is the
    // parent of the next, and the unselected child 3 of node 2 does not matter.
    const ChainCase cases[] = {
        {"none", {}, false},
        {"single node", {4}, true},
        {"section", {2, 3, 4}, true},
        {"two siblings", {3, 5}, false},
        {"node with two selected children", {2, 3, 5}, false},
        {"two separate chains", {3, 4, 7, 8}, false},
        {"section through a branch point", {1, 2, 5, 6}, true},
    };
    TreeHandler tree;
    Build(tree, Shape);
    for (const ChainCase &c : cases) {
        // Select clears the previous row's selection first, so one tree serves all rows.
        Select(tree, c.Selection);
        EXPECT_EQ(tree.SelectionIsChain(), c.IsChain) << c.Name;
    }
    Select(tree, {2, 3, 4});
    // Called for the marks it leaves in Scratch, not for its result: the lowest node of the chain
    // gets 2 and the nodes above it get 1.
    tree.SelectionIsChain();
    EXPECT_EQ(tree.Node(4)->Scratch, 2);
    EXPECT_EQ(tree.Node(3)->Scratch, 1);
    EXPECT_EQ(tree.Node(2)->Scratch, 1);
}

TEST(TreeSelection, Extremum)
{
    // Must exist before the calls below, so that the error message is recorded in Texts and can be
    // counted.
    testsupport::RecordingMessages messages;
    TreeHandler tree;
    // Without nodes the result is the starting value of the search, lower than any real coordinate
    // for a maximum and higher for a minimum.
    EXPECT_EQ(tree.Extremum(true, 0, false), -1e20f);
    EXPECT_EQ(tree.Extremum(false, 1, false), 1e20f);
    TreeOverlay *a = tree.AddNode(-4, 7, 10, 1, nullptr);
    a->DepthScale() = 2;
    TreeOverlay *b = tree.AddNode(3, -2, 1, 1, nullptr);
    TreeOverlay *marker = tree.AddNode(100, 100, 100, 1, nullptr);
    // At 100 on every axis the marker would win each maximum below if it were counted.
    marker->Type = 10; // positional markers do not count
    (void)b;
    EXPECT_EQ(tree.Extremum(true, 0, false), 3);
    EXPECT_EQ(tree.Extremum(false, 0, false), -4);
    EXPECT_EQ(tree.Extremum(true, 1, false), 7);
    EXPECT_EQ(tree.Extremum(true, 2, false), 10);
    // With the last argument true, depths are multiplied by the node's depth scale: 10 * 2 = 20,
    // against the plain 10 above.
    EXPECT_EQ(tree.Extremum(true, 2, true), 20);
    // Checked before the bad axis is passed, so the single message expected afterwards can only
    // come from that call.
    EXPECT_TRUE(messages.Texts.empty());
    // Axes run from 0 to 2; any other value here gives 0 and one message, whose text is compared
    // word for word.
    EXPECT_EQ(tree.Extremum(true, 3, true), 0);
    ASSERT_EQ(messages.Texts.size(), 1u);
    EXPECT_EQ(messages.Texts[0],
              "Error: float __fastcall TreeHandler::Extremum(bool ReturnMax, int Axis).  Axis passed was 3");
}
} // namespace
