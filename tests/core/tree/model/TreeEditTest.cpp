// The node model, editing operations, transforms and measures of the reconstruction tree.
#include "TreeTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

using namespace treetest;

namespace
{
// Builds small node trees in memory, runs one operation on each and compares the resulting list
// with values worked out by hand. A tree is a flat list of nodes joined by parent pointers, so
// most checks read it back as x values, parent indices and child counts in list order. Editing may
// shorten or reorder that list, which is why nodes are looked up again by index or by x
// afterwards. Several cases set parent links that form a cycle, or a very long chain, to hold the
// upward walks to ending without deep recursion. Three table-driven groups share one body each:
// joining, sorting and point transforms.
constexpr double Pi = 3.141592653589793;

TEST(TreeModel, NewAndClearedTreeHoldTheDefaultHeaderOnly)
{
    TreeHandler tree;
    EXPECT_EQ(tree.NodeCount(), 0);
    ASSERT_EQ(tree.HeaderLines->Count(), 4);
    EXPECT_EQ((*tree.HeaderLines)[0], "# Original neuron tracing performed in Arbolyx");
    // With a start position of 0, rfind can match only at the very beginning, so a result of 0
    // means the line starts with that prefix. The rest of the text is left open for these two
    // lines.
    EXPECT_EQ((*tree.HeaderLines)[1].rfind("# ", 0), 0u);
    EXPECT_EQ((*tree.HeaderLines)[2].rfind("# ", 0), 0u);
    EXPECT_EQ((*tree.HeaderLines)[3], "#");
    EXPECT_EQ(tree.DepthMinimum, 0);
    EXPECT_EQ(tree.DepthMaximum, 0);
    // Taken before any change, so that Clear is compared with the header a new tree really had:
    // the line added below must go and the four defaults must come back.
    std::vector<AnsiString> defaults = tree.HeaderLines->Lines;

    Chain(tree, 3);
    tree.HeaderLines->Add("# something else");
    tree.Clear();
    EXPECT_EQ(tree.NodeCount(), 0);
    EXPECT_EQ(tree.HeaderLines->Lines, defaults);
}

TEST(TreeModel, AddNodeTakesDepthScaleFromTheLastNodeNotTheParent)
{
    TreeHandler tree;
    TreeOverlay *a = tree.AddNode(1, 2, 3, 4, nullptr);
    // With no earlier node to copy from, the first node falls back to depth scale 1 and minimum 3D
    // radius 0.
    EXPECT_EQ(a->DepthScale(), 1.0f);
    EXPECT_EQ(a->MinRadius3D(), 0.0f);
    EXPECT_EQ(a->Type, 3);
    EXPECT_EQ(a->ReferenceIndex, -1);
    EXPECT_EQ(a->SegmentLength, 0);
    // Parent and last node get different scales, 2 and 5, so the value found on the third node
    // tells which of them it was copied from.
    a->DepthScale() = 2;
    TreeOverlay *b = tree.AddNode(0, 0, 0, 1, nullptr);
    b->DepthScale() = 5;
    b->MinRadius3D() = 0.5f;
    TreeOverlay *c = tree.AddNode(4, 6, 3, 1, a);
    EXPECT_EQ(c->DepthScale(), 5.0f);
    EXPECT_EQ(c->MinRadius3D(), 0.5f);
    EXPECT_EQ(c->Parent, a);
    EXPECT_EQ(a->ChildCount, 1);
    // From (1, 2, 3) to (4, 6, 3) the offsets are 3, 4 and 0, which gives length 5. AddNode has
    // already cached it, with no separate update call.
    EXPECT_FLOAT_EQ(c->SegmentLength, 5.0f);
    EXPECT_EQ(c->Owner, &tree);
}

// The tree of the join cases:  0 - 1 - 2 - 4
//                                    \- 3
const std::vector<NodeSpec> JoinTree = {
    {0, 0, 0, 1, -1}, {1, 0, 0, 1, 0}, {2, 0, 0, 1, 1}, {1, 1, 0, 1, 1}, {3, 0, 0, 1, 2},
};

// Expected values are listed in the order of the shortened list, and Parents holds indices into
// that list, not into JoinTree. Nodes 1 and 3 both have x = 1, so a remaining 1 has to be told
// apart by its place: in {0, 2, 1, 3} it is node 3.
struct JoinCase {
    const char *Name;
    bool ByNode;             // DeleteNode of the first selected node, else DeleteSelected
    std::vector<int> States; // per node of JoinTree
    bool Join;
    std::vector<float> RemainingX;
    std::vector<int> Parents;
    std::vector<int> Counts;
};

class JoinCases : public ::testing::TestWithParam<JoinCase>
{
};

// Runs once for each row of the table below. Both deletion routes go through the same checks, so a
// single selected node has to give the same tree whichever way it is removed.
TEST_P(JoinCases, RelinkAndRecount)
{
    const JoinCase &c = GetParam();
    TreeHandler tree;
    Build(tree, JoinTree);
    for (int i = 0; i < tree.NodeCount(); ++i)
        tree.Node(i)->State = c.States[size_t(i)];
    // DeleteNode takes its victim as a pointer, and the table marks it by state, so FirstSelected
    // turns the mark into the node. The ByNode rows therefore select exactly one node.
    if (c.ByNode)
        tree.DeleteNode(tree.FirstSelected(), c.Join);
    else
        tree.DeleteSelected(c.Join);
    EXPECT_EQ(Xs(tree), c.RemainingX);
    EXPECT_EQ(Parents(tree), c.Parents);
    EXPECT_EQ(ChildCounts(tree), c.Counts);
}

// Take node 1 as the deleted one. Joined, its children 2 and 3 move up to node 0, which then
// counts two children. Not joined, both become roots, while node 4 keeps node 2 as parent, now at
// index 1. If nodes 1 and 2 both go, node 4 has to climb past both to reach node 0.
INSTANTIATE_TEST_SUITE_P(
    TreeEdit, JoinCases,
    ::testing::Values(
        JoinCase{"NodeJoined", true, {0, 2, 0, 0, 0}, true, {0, 2, 1, 3}, {-1, 0, 0, 1}, {2, 1, 0, 0}},
        JoinCase{"NodeNotJoined", true, {0, 2, 0, 0, 0}, false, {0, 2, 1, 3}, {-1, -1, -1, 1}, {0, 1, 0, 0}},
        JoinCase{
            "RootJoinedLeavesRoots", true, {2, 0, 0, 0, 0}, true, {1, 2, 1, 3}, {-1, 0, 0, 1}, {2, 1, 0, 0}},
        JoinCase{"TipJoined", true, {0, 0, 0, 0, 2}, true, {0, 1, 2, 1}, {-1, 0, 1, 1}, {1, 2, 0, 0}},
        JoinCase{"SelectedJoined", false, {0, 2, 0, 0, 0}, true, {0, 2, 1, 3}, {-1, 0, 0, 1}, {2, 1, 0, 0}},
        JoinCase{
            "SelectedNotJoined", false, {0, 2, 0, 0, 0}, false, {0, 2, 1, 3}, {-1, -1, -1, 1}, {0, 1, 0, 0}},
        JoinCase{
            "AllAncestorsSelectedGivesRoot", false, {2, 2, 0, 0, 0}, true, {2, 1, 3}, {-1, -1, 0}, {1, 0, 0}},
        JoinCase{
            "JoinSkipsSelectedAncestors", false, {0, 2, 2, 0, 0}, true, {0, 1, 3}, {-1, 0, 0}, {2, 0, 0}},
        // An unselected child of an unselected parent keeps its link under a deleted root.
        JoinCase{"GrandchildKeepsItsParent",
                 false,
                 {2, 0, 0, 0, 0},
                 true,
                 {1, 2, 1, 3},
                 {-1, 0, 0, 1},
                 {2, 1, 0, 0}},
        // A node in another non-zero state stays and must not keep a link to a deleted parent.
        JoinCase{
            "OtherStateIsRelinked", false, {0, 2, 1, 0, 0}, true, {0, 2, 1, 3}, {-1, 0, 0, 1}, {2, 1, 0, 0}},
        JoinCase{"OtherStateNotJoined",
                 false,
                 {0, 2, 1, 0, 0},
                 false,
                 {0, 2, 1, 3},
                 {-1, -1, -1, 1},
                 {0, 1, 0, 0}}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST(TreeEdit, DeleteNodeRefreshesTheLengthsOfJoinedChildren)
{
    TreeHandler tree;
    Build(tree, JoinTree);
    tree.DeleteNode(tree.Node(1), true);
    // After the deletion, index 1 is the node at (2, 0) and index 2 the one at (1, 1). Both now
    // hang from (0, 0), so their cached lengths grow from 1 to 2 and to the square root of 2; a
    // stale cache would still say 1.
    EXPECT_FLOAT_EQ(tree.Node(1)->SegmentLength, 2.0f);
    EXPECT_FLOAT_EQ(tree.Node(2)->SegmentLength, std::sqrt(2.0f));
}

// Nodes 0 and 1 are selected and are each other's parent, and node 2 hangs from node 0. The search
// for a surviving ancestor of node 2 meets nothing but deleted nodes, so it has to notice the loop
// and leave node 2 as a root.
TEST(TreeEdit, DeleteSelectedEndsOnASelectedCycle)
{
    TreeHandler tree;
    Build(tree, {{0, 0, 0, 1, 1, 3, 2}, {1, 0, 0, 1, 0, 3, 2}, {2, 0, 0, 1, 0}});
    tree.DeleteSelected(true);
    ASSERT_EQ(tree.NodeCount(), 1);
    EXPECT_EQ(tree.Node(0)->Parent, nullptr);
}

TEST(TreeEdit, DisconnectSelectedCutsOnlyLinksBetweenSelectedNodes)
{
    TreeHandler tree;
    Build(tree, JoinTree);
    Select(tree, {1, 2, 4});
    tree.DisconnectSelected();
    // Links 2 to 1 and 4 to 2 have both ends selected and are cut. Node 1 keeps its link to the
    // unselected node 0, and the unselected node 3 keeps its link to node 1.
    EXPECT_EQ(Parents(tree), (std::vector<int>{-1, 0, -1, 1, -1}));
    EXPECT_EQ(ChildCounts(tree), (std::vector<int>{1, 1, 0, 0, 0}));
}

// The parent of every node, told by x (each test tree has distinct x), -1 for a root.
std::vector<std::pair<float, float>> ParentByX(const TreeHandler &tree)
{
    std::vector<std::pair<float, float>> out;
    for (int i = 0; i < tree.NodeCount(); ++i) {
        TreeOverlay *n = tree.Node(i);
        out.emplace_back(n->X(), n->Parent ? n->Parent->X() : -1.0f);
    }
    // Reversing reorders the list, so indices cannot be compared before and after. Sorting the
    // pairs by x gives a result that does not depend on list order.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(TreeEdit, ReverseSectionOfOneTipMakesItTheRootOfItsFormerParent)
{
    TreeHandler tree;
    Chain(tree, 4);
    Select(tree, {3});
    EXPECT_TRUE(tree.ReverseSection());
    // A node has one parent link, so pointing node 2 at node 3 replaces its link to node 1. The
    // chain ends as two trees: 0 - 1, and 3 with child 2.
    EXPECT_EQ(ParentByX(tree), (std::vector<std::pair<float, float>>{{0, -1}, {1, 0}, {2, 3}, {3, -1}}));
    EXPECT_EQ(tree.Node(0)->Parent, nullptr); // parents first again
}

TEST(TreeEdit, ReverseSectionTurnsAChainAndHangsTheFormerParentBelowItsTop)
{
    TreeHandler tree;
    Chain(tree, 5);
    Select(tree, {1, 2, 3});
    EXPECT_TRUE(tree.ReverseSection());
    // Nodes 1, 2 and 3 turn round so that 3 becomes the root. The former parent 0 now hangs from
    // 1, and the unselected child 4 stays on 3.
    EXPECT_EQ(ParentByX(tree),
              (std::vector<std::pair<float, float>>{{0, 1}, {1, 2}, {2, 3}, {3, -1}, {4, 3}}));
    // Node 0 was listed first and is now the deepest of its branch, so the list must have been
    // sorted again for each parent to come before its children.
    for (int i = 0; i < tree.NodeCount(); ++i) {
        if (tree.Node(i)->Parent) {
            EXPECT_LT(tree.IndexOf(tree.Node(i)->Parent), i);
        }
    }
}

TEST(TreeEdit, ReverseSectionRefusesASelectionThatIsNoChain)
{
    TreeHandler tree;
    Build(tree, JoinTree);
    // Both hang from node 1 and neither is an ancestor of the other, so there is no single line to
    // turn. A refusal must leave the links as they were, and an empty selection is refused too.
    Select(tree, {2, 3}); // siblings
    auto before = Parents(tree);
    EXPECT_FALSE(tree.ReverseSection());
    EXPECT_EQ(Parents(tree), before);
    tree.DeselectAll();
    EXPECT_FALSE(tree.ReverseSection());
}

TEST(TreeEdit, SubdivideSegmentInsertsEvenlySpacedNodesWithTheParentsType)
{
    TreeHandler tree;
    Build(tree, {{0, 0, 0, 1, -1, 1}, {3, 6, 9, 4, 0, 3}});
    TreeOverlay *node = tree.Node(1);
    // Set away from the default of 1 so that the inserted nodes can be seen to take it over.
    node->DepthScale() = 2.5f;
    tree.SubdivideSegment(node, 3);
    // The expected table is in order from the root, so the list is sorted before nodes are read by
    // index.
    tree.SortParentFirst();
    ASSERT_EQ(tree.NodeCount(), 4);
    // Three parts need two new nodes, at one third and two thirds of the way. Radius is
    // interpolated like the position: from 1 to 4 in steps of 1, giving 2 and 3.
    const float expected[4][4] = {{0, 0, 0, 1}, {1, 2, 3, 2}, {2, 4, 6, 3}, {3, 6, 9, 4}};
    for (int i = 0; i < 4; ++i) {
        TreeOverlay *n = tree.Node(i);
        EXPECT_FLOAT_EQ(n->X(), expected[i][0]);
        EXPECT_FLOAT_EQ(n->Y(), expected[i][1]);
        EXPECT_FLOAT_EQ(n->Z(), expected[i][2]);
        EXPECT_FLOAT_EQ(n->Radius(), expected[i][3]);
        EXPECT_EQ(n->Parent, i ? tree.Node(i - 1) : nullptr);
    }
    EXPECT_EQ(tree.Node(1)->Type, 1);
    EXPECT_EQ(tree.Node(2)->Type, 1);
    EXPECT_EQ(tree.Node(1)->DepthScale(), 2.5f);
    EXPECT_EQ(ChildCounts(tree), (std::vector<int>{1, 1, 1, 0}));
}

// A root has no segment to divide, and a part count of 1 or below asks for no new nodes. Each of
// these calls must leave the list at two nodes.
TEST(TreeEdit, SubdivideSegmentOfARootOrIntoOnePartDoesNothing)
{
    TreeHandler tree;
    Chain(tree, 2);
    tree.SubdivideSegment(tree.Node(0), 2);
    tree.SubdivideSegment(tree.Node(1), 1);
    tree.SubdivideSegment(tree.Node(1), -4);
    EXPECT_EQ(tree.NodeCount(), 2);
}

TEST(TreeEdit, SortParentFirstKeepsAnOrderedChainAndOrdersAReversedOne)
{
    TreeHandler tree;
    Chain(tree, 5);
    EXPECT_TRUE(tree.SortParentFirst());
    EXPECT_EQ(Xs(tree), (std::vector<float>{0, 1, 2, 3, 4}));

    // The same chain listed tip first.
    Build(tree, {{4, 0, 0, 1, 1}, {3, 0, 0, 1, 2}, {2, 0, 0, 1, 3}, {1, 0, 0, 1, 4}, {0, 0, 0, 1, -1}});
    tree.SortParentFirst();
    EXPECT_EQ(Xs(tree), (std::vector<float>{0, 1, 2, 3, 4}));
    EXPECT_EQ(Parents(tree), (std::vector<int>{-1, 0, 1, 2, 3}));
}

// In a pure cycle each member has a child, so none is a tip and no walk starts there or reaches
// it. Such nodes keep the order key -1, which sorts ahead of the numbered ones.
TEST(TreeEdit, SortParentFirstEndsOnACycleAndPutsItsMembersFirst)
{
    TreeHandler tree;
    // 0 <-> 1 form a cycle without tips; 2 - 3 is a plain chain.
    Build(tree, {{0, 0, 0, 1, 1}, {1, 0, 0, 1, 0}, {2, 0, 0, 1, -1}, {3, 0, 0, 1, 2}});
    tree.SortParentFirst();
    ASSERT_EQ(tree.NodeCount(), 4);
    EXPECT_EQ(tree.Node(0)->OrderKey, -1);
    EXPECT_EQ(tree.Node(1)->OrderKey, -1);
    EXPECT_EQ(tree.Node(2)->X(), 2);
    EXPECT_EQ(tree.Node(3)->X(), 3);
}

// Sorting by walks: tips in list order, each walking up to a node an earlier walk numbered.
struct SortCase {
    const char *Name;
    std::vector<NodeSpec> Nodes; // x names the node
    std::vector<float> Order;    // x in list order after the sort
    std::vector<int> Counts;     // child counts in that order
};

class SortCases : public ::testing::TestWithParam<SortCase>
{
};

// Child counts decide which nodes are tips, and so where walks start. With the stale 7 left in
// place there would be no tip at all, so the sort has to recount before it walks.
TEST_P(SortCases, OrderAndChildCounts)
{
    const SortCase &c = GetParam();
    TreeHandler tree;
    Build(tree, c.Nodes);
    for (int i = 0; i < tree.NodeCount(); ++i)
        tree.Node(i)->ChildCount = 7; // stale counts are recounted
    tree.SortParentFirst();
    EXPECT_EQ(Xs(tree), c.Order);
    EXPECT_EQ(ChildCounts(tree), c.Counts);
}

// Each walk's new nodes are listed from the top down. In Forest the tips in list order are 11, 1
// and 2, giving 10, 11, then 0, 1, then 2. In CycleEnteredByATip the walk from 3 passes 1 and 2
// and stops on meeting 1 again, so the order is 2, 1, 3; node 1 counts two children, 2 and 3.
INSTANTIATE_TEST_SUITE_P(
    TreeEdit, SortCases,
    ::testing::Values(
        // Root 0 with branches 1 - 2 and 3 - {4, 5}; the first tip listed is 4, so its branch
        // comes first, then 2's walk up to 1, then 5 alone.
        SortCase{"BranchOfTheFirstTipFirst",
                 {{4, 0, 0, 1, 4},
                  {1, 0, 0, 1, 2},
                  {0, 0, 0, 1, -1},
                  {2, 0, 0, 1, 1},
                  {3, 0, 0, 1, 2},
                  {5, 0, 0, 1, 4}},
                 {0, 3, 4, 1, 2, 5},
                 {2, 2, 0, 1, 0, 0}},
        // The first case's result, which a second sort leaves as it stands.
        SortCase{"AlreadyInWalkOrder",
                 {{0, 0, 0, 1, -1},
                  {3, 0, 0, 1, 0},
                  {4, 0, 0, 1, 1},
                  {1, 0, 0, 1, 0},
                  {2, 0, 0, 1, 3},
                  {5, 0, 0, 1, 1}},
                 {0, 3, 4, 1, 2, 5},
                 {2, 2, 0, 1, 0, 0}},
        // Parent first, yet not in walk order: the root's second child, a tip, is listed before
        // the first branch's tip, so its walk comes first.
        SortCase{"ParentFirstButNotInWalkOrder",
                 {{0, 0, 0, 1, -1}, {1, 0, 0, 1, 0}, {3, 0, 0, 1, 0}, {2, 0, 0, 1, 1}},
                 {0, 3, 1, 2},
                 {2, 0, 1, 0}},
        // Two trees listed interleaved, each keeping its walks together.
        SortCase{"Forest",
                 {{11, 0, 0, 1, 3}, {1, 0, 0, 1, 2}, {0, 0, 0, 1, -1}, {10, 0, 0, 1, -1}, {2, 0, 0, 1, 2}},
                 {10, 11, 0, 1, 2},
                 {1, 0, 2, 0, 0}},
        // A tip hanging into a cycle: its walk goes round the cycle once and numbers it.
        SortCase{
            "CycleEnteredByATip", {{1, 0, 0, 1, 1}, {2, 0, 0, 1, 0}, {3, 0, 0, 1, 0}}, {2, 1, 3}, {1, 2, 0}}),
    [](const ::testing::TestParamInfo<SortCase> &info) { return std::string(info.param.Name); });

TEST(TreeEdit, LongChainsNeedNoDeepRecursion)
{
    // Listed tip first, so that every walk and the sort see the worst order.
    const int n = 300000;
    TreeHandler tree;
    std::vector<TreeOverlay *> nodes;
    for (int i = 0; i < n; ++i)
        nodes.push_back(tree.AddNode(float(n - 1 - i), 0, 0, 1, nullptr));
    // Assigning Parent directly skips the bookkeeping that AddNode does for a linked node, so
    // child counts and segment lengths are brought up to date below before anything relies on
    // them.
    for (int i = 0; i + 1 < n; ++i)
        nodes[size_t(i)]->Parent = nodes[size_t(i + 1)];
    tree.RecountChildren();
    for (TreeOverlay *node : nodes)
        node->UpdateLength();
    // The first node listed is the tip, and each of the n - 1 segments has length 1. The sum
    // 299999 is still a whole number that a float holds exactly.
    EXPECT_FLOAT_EQ(nodes[0]->PathLengthToRoot(), float(n - 1));
    tree.SortParentFirst();
    EXPECT_EQ(tree.Node(0)->X(), 0);
    EXPECT_EQ(tree.Node(n - 1)->X(), float(n - 1));
    tree.SelectLineage(tree.Node(0), 2);
    EXPECT_EQ(tree.CountSelected(), n);
    // With the root alone unselected, the delete removes the other 299999 nodes, whose chains of
    // selected ancestors are up to 299998 long.
    tree.Node(0)->State = 0;
    tree.DeleteSelected(true);
    EXPECT_EQ(tree.NodeCount(), 1);
}

// The first two nodes have parent index 2, a node that comes after them. A copy that looked up
// each parent while adding the nodes one by one would not find it yet, so the links have to be
// restored by position in the list.
TEST(TreeEdit, CopyFromKeepsShapeStatesAndHeader)
{
    TreeHandler source, copy;
    // Parent links point forward in the list.
    Build(source, {{0, 0, 0, 1, 2, 3, 2}, {1, 0, 0, 1, 2}, {2, 0, 0, 1, -1, 1}});
    source.Node(1)->ReferenceIndex = 7;
    source.HeaderLines->Add("# extra");
    source.DepthMinimum = -3;
    source.DepthMaximum = 9;
    copy.CopyFrom(&source);
    ASSERT_EQ(copy.NodeCount(), 3);
    EXPECT_EQ(Parents(copy), Parents(source));
    EXPECT_EQ(ChildCounts(copy), ChildCounts(source));
    EXPECT_EQ(copy.Node(0)->State, 2);
    EXPECT_EQ(copy.Node(1)->ReferenceIndex, 7);
    EXPECT_EQ(copy.Node(2)->Type, 1);
    EXPECT_EQ(copy.Node(1)->Owner, &copy);
    EXPECT_EQ(copy.HeaderLines->Lines, source.HeaderLines->Lines);
    EXPECT_EQ(copy.DepthMinimum, -3);
    EXPECT_EQ(copy.DepthMaximum, 9);
    // The copies must be nodes of their own; shared ones would tie the two trees together.
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(copy.Node(i), source.Node(i));

    // Copying from a tree without nodes must still remove the old nodes and replace the header,
    // not append to it.
    TreeHandler empty;
    empty.HeaderLines->Clear();
    empty.HeaderLines->Add("# only this");
    copy.CopyFrom(&empty);
    EXPECT_EQ(copy.NodeCount(), 0);
    EXPECT_EQ(copy.HeaderLines->Lines, empty.HeaderLines->Lines);

    copy.CopyFrom(&copy); // copying onto itself changes nothing
    EXPECT_EQ(copy.HeaderLines->Lines, empty.HeaderLines->Lines);
}

// Apply is a plain function pointer, which the lambdas in the table can convert to because they
// capture nothing.
struct TransformCase {
    const char *Name;
    void (*Apply)(TreeHandler &);
    float X, Y, Z, Radius;
};

class Transforms : public ::testing::TestWithParam<TransformCase>
{
};

TEST_P(Transforms, MapThePoint)
{
    const TransformCase &c = GetParam();
    TreeHandler tree;
    // Three different coordinates make a swapped axis or a wrong sign visible. RotateZ90, for
    // example, maps (x, y) to (-y, x), so (1, 2) becomes (-2, 1).
    tree.AddNode(1, 2, 3, 1, nullptr);
    c.Apply(tree);
    TreeOverlay *n = tree.Node(0);
    EXPECT_FLOAT_EQ(n->X(), c.X);
    EXPECT_FLOAT_EQ(n->Y(), c.Y);
    EXPECT_FLOAT_EQ(n->Z(), c.Z);
    EXPECT_FLOAT_EQ(n->Radius(), c.Radius);
}

// The scaling calls multiply first and then add: ScaleX(2, 5) takes 1 to 1 * 2 + 5 = 7, and
// ScaleRadius(3, 1) takes radius 1 to 1 * 3 + 1 = 4.
INSTANTIATE_TEST_SUITE_P(
    TreeEdit, Transforms,
    ::testing::Values(
        TransformCase{"FlipVertically", [](TreeHandler &t) { t.FlipVertically(); }, 1, -2, 3, 1},
        TransformCase{"FlipHorizontally", [](TreeHandler &t) { t.FlipHorizontally(); }, -1, 2, 3, 1},
        TransformCase{"RotateX90", [](TreeHandler &t) { t.RotateX90(); }, 1, -3, 2, 1},
        TransformCase{"RotateY90", [](TreeHandler &t) { t.RotateY90(); }, 3, 2, -1, 1},
        TransformCase{"RotateZ90", [](TreeHandler &t) { t.RotateZ90(); }, -2, 1, 3, 1},
        TransformCase{"ScaleX", [](TreeHandler &t) { t.ScaleX(2, 5); }, 7, 2, 3, 1},
        TransformCase{"ScaleY", [](TreeHandler &t) { t.ScaleY(2, 5); }, 1, 9, 3, 1},
        TransformCase{"ScaleZLowersOneSlice", [](TreeHandler &t) { t.ScaleZ(1, -1); }, 1, 2, 2, 1},
        TransformCase{"ScaleRadius", [](TreeHandler &t) { t.ScaleRadius(3, 1); }, 1, 2, 3, 4}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST(TreeEdit, MoveSelectedStartsFromTheSavedPositions)
{
    TreeHandler tree;
    Chain(tree, 3);
    Select(tree, {1});
    tree.Node(2)->State = 1; // any non-zero state moves
    // Has to come before the moves, since they add their offset to the saved position and not to
    // the current one. Node 1 thus ends at x = 1 + 1 = 2 after both calls, where adding up would
    // give 3.
    tree.SavePositions();
    tree.MoveSelected(1, 2, 3);
    tree.MoveSelected(1, 2, 3); // a second move from the same start lands on the same spot
    EXPECT_EQ(tree.Node(1)->X(), 2);
    EXPECT_EQ(tree.Node(1)->Y(), 2);
    EXPECT_EQ(tree.Node(1)->Z(), 3);
    EXPECT_EQ(tree.Node(2)->X(), 3);
    EXPECT_EQ(tree.Node(0)->X(), 0);
    tree.SetSelectedZ(7);
    EXPECT_EQ(tree.Node(1)->Z(), 7);
    EXPECT_EQ(tree.Node(2)->Z(), 7);
    EXPECT_EQ(tree.Node(0)->Z(), 0);
}

TEST(TreeMeasures, TwoNodeTree)
{
    TreeHandler tree;
    TreeOverlay *root = tree.AddNode(0, 0, 0, 10, nullptr); // a root never contributes
    TreeOverlay *child = tree.AddNode(0, 0, 0, 2, root);
    // The child was added on top of its root, so its cached length is 0. Moved to (3, 4) it should
    // measure 5, and totals taken from the old cache would be 0.
    child->X() = 3; // moved after adding: the measures refresh the cached length
    child->Y() = 4;
    EXPECT_FLOAT_EQ(tree.TotalPathLength(), 5);
    // A segment counts as a cylinder with the radius of its lower node: volume Pi * 2 * 2 * 5 and
    // side area 2 * Pi * 2 * 5, without end faces. The root's radius of 10 must not show up in
    // either.
    EXPECT_FLOAT_EQ(tree.TotalVolume(), float(Pi * 4 * 5));
    EXPECT_FLOAT_EQ(tree.TotalSurfaceArea(), float(2 * Pi * 2 * 5));
    EXPECT_EQ(tree.SomaVolume(), 0);
    EXPECT_EQ(tree.SomaSurfaceArea(), 0);
    EXPECT_EQ(tree.SelectedPathLength(), 0);
    child->State = 2;
    EXPECT_FLOAT_EQ(tree.SelectedPathLength(), 5);
    // The soma totals count segments whose node has type 1, so the same segment moves them from 0
    // to the full values.
    child->Type = 1;
    EXPECT_FLOAT_EQ(tree.SomaVolume(), float(Pi * 4 * 5));
    EXPECT_FLOAT_EQ(tree.SomaSurfaceArea(), float(2 * Pi * 2 * 5));
}

TEST(TreeModel, PathLengthToRootAndWalkToBranchPoint)
{
    TreeHandler tree;
    // 0 - 1 - 2 - 3 - 4, with a side branch 5 on node 2.
    Build(tree, {{0, 0, 0, 1, -1},
                 {1, 0, 0, 1, 0},
                 {2, 0, 0, 1, 1},
                 {4, 0, 0, 1, 2},
                 {7, 0, 0, 1, 3},
                 {2, 5, 0, 1, 2}});
    EXPECT_FLOAT_EQ(tree.Node(4)->PathLengthToRoot(), 7);
    EXPECT_EQ(tree.Node(0)->PathLengthToRoot(), 0);
    float length = -1;
    int count = -1;
    // The walk stops at node 2, the first ancestor with two children: 3 from node 4 to node 3 plus
    // 2 from there make 5.
    EXPECT_EQ(tree.Node(4)->WalkToBranchPoint(&length, &count), tree.Node(2));
    EXPECT_FLOAT_EQ(length, 5);
    EXPECT_EQ(count, 4);
    // With no branch point on the way, the walk ends at the root. Either output pointer may be
    // null, as here for the count and in the cycle test for the length.
    EXPECT_EQ(tree.Node(1)->WalkToBranchPoint(&length, nullptr), tree.Node(0));
    EXPECT_FLOAT_EQ(length, 1);
}

TEST(TreeModel, WalksUpEndOnACycle)
{
    TreeHandler tree;
    // 3 hangs below the cycle 0 -> 1 -> 2 -> 0.
    Build(tree, {{0, 0, 0, 1, 2}, {1, 0, 0, 1, 0}, {1, 1, 0, 1, 1}, {5, 0, 0, 1, 1}});
    // Powers of two make the sum show which nodes were added: 15 is reached only if each of the
    // four counts exactly once.
    for (int i = 0; i < 4; ++i)
        tree.Node(i)->SegmentLength = float(1 << i);
    // Every node of the walk counts once: 8 + 2 + 1 + 4.
    EXPECT_FLOAT_EQ(tree.Node(3)->PathLengthToRoot(), 15);
    int count = 0;
    tree.Node(2)->WalkToBranchPoint(nullptr, &count);
    EXPECT_GT(count, 0);
    tree.Node(3)->State = 2;
    tree.SelectAncestors(tree.Node(3), false);
    // Node 3 was selected by hand and its ancestors 1, 0 and 2 are added, after which the walk has
    // to stop although no root exists.
    EXPECT_EQ(tree.CountSelected(), 4);
}

TEST(TreeModel, PlanarDistanceAndSamePosition)
{
    TreeHandler tree;
    TreeOverlay *a = tree.AddNode(0, 0, 0, 1, nullptr);
    TreeOverlay *b = tree.AddNode(3, 4, 100, 1, nullptr);
    // The depth difference of 100 is ignored: only the offsets 3 and 4 in x and y count.
    EXPECT_FLOAT_EQ(a->PlanarDistance(b), 5);
    EXPECT_EQ(a->PlanarDistance(nullptr), 0);
    // The tolerance is bracketed: differences of 0.000009 on all three axes still count as the
    // same position, while 0.00002 in z alone does not.
    b->X() = 0.000009f;
    b->Y() = -0.000009f;
    b->Z() = 0.000009f;
    EXPECT_TRUE(a->SamePosition(b));
    b->Z() = 0.00002f;
    EXPECT_FALSE(a->SamePosition(b));
}

struct DepthCase {
    float A, B;
    int Expected;
};

TEST(TreeModel, CompareNodeDepthIsDefinedForEveryDepth)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // The result is B minus A cut to a whole number, so 1 and 1.9 compare as 0. Converting a float
    // outside the int range is undefined in C++, so huge differences must be clamped to INT_MAX or
    // INT_MIN, and NaN, which infinity minus infinity also yields, must give 0. The last row is
    // the largest float below 2 to the power 31 and must pass unclamped.
    const DepthCase cases[] = {
        {1, 3, 2},
        {3, 1, -2},
        {1, 1.9f, 0},
        {0, nan, 0},
        {nan, nan, 0},
        {-1e30f, 1e30f, INT_MAX},
        {1e30f, -1e30f, INT_MIN},
        {inf, inf, 0},
        {0, 2147483520.0f, 2147483520},
    };
    TreeHandler tree;
    TreeOverlay *a = tree.AddNode(0, 0, 0, 1, nullptr);
    TreeOverlay *b = tree.AddNode(0, 0, 0, 1, nullptr);
    for (const DepthCase &c : cases) {
        a->Z() = c.A;
        b->Z() = c.B;
        EXPECT_EQ(CompareNodeDepth(a, b), c.Expected) << c.A << " " << c.B;
    }
}
} // namespace
