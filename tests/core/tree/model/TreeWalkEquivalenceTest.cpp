// The walks of depth smoothing, of deleting with children joined and of selecting descendants
// give what the plain walks they replace gave (written out here as they were: a section walk
// bounded by a walk to the root, a climb per kept child, a scan of the rest of the list per
// node), on many small trees of every shape: chains, combs in both list orders, lone roots,
// binary trees listed level by level and depth first, random trees in any list order, cycles,
// miscounted children and odd selection states.
#include "TreeTestSupport.h"

#include "core/tree/Splinelib.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace treetest;

namespace
{
// ---------------------------------------------------------------------------------------------
// The walks as they were.

long long PlainDistinctOnParentWalk(TreeOverlay *Start)
{
    TreeOverlay *tortoise = Start, *hare = Start->Parent;
    long long power = 1, lambda = 1, steps = 1;
    while (hare && hare != tortoise) {
        if (power == lambda) {
            tortoise = hare;
            power *= 2;
            lambda = 0;
        }
        hare = hare->Parent;
        ++lambda;
        ++steps;
    }
    if (!hare)
        return steps;
    TreeOverlay *a = Start, *b = Start;
    for (long long i = 0; i < lambda; ++i)
        b = b->Parent;
    long long mu = 0;
    while (a != b) {
        a = a->Parent;
        b = b->Parent;
        ++mu;
    }
    return mu + lambda;
}

TreeOverlay *PlainWalkToBranchPoint(TreeOverlay *Start, float *PathLength, int *Count)
{
    const long long limit = PlainDistinctOnParentWalk(Start);
    float length = 0;
    int count = 1;
    TreeOverlay *node = Start;
    for (long long i = 0; i < limit && node->Parent; ++i) {
        length += node->SegmentLength;
        ++count;
        node = node->Parent;
        if (node->ChildCount > 1) {
            ++count;
            break;
        }
    }
    *PathLength = length;
    *Count = count;
    return node;
}

void PlainSplineSmoothZ(TreeHandler &tree)
{
    BSpline spline;
    const int n = tree.NodeCount();
    for (int i = 0; i < n; ++i) {
        tree.Node(i)->Scratch = 0;
        tree.Node(i)->UpdateLength();
    }
    for (int i = 0; i < n; ++i) {
        TreeOverlay *bottom = tree.Node(i);
        if (bottom->ChildCount == 1 || bottom->Scratch != 0)
            continue;
        float length = 0;
        int count = 0;
        TreeOverlay *top = PlainWalkToBranchPoint(bottom, &length, &count);
        if (!top || count <= 1 || !(length > 0) || !std::isfinite(length))
            continue;
        tree.FitSectionSpline(&spline, top, count, length, bottom);
        spline.BuildKnots();
        tree.ApplySectionSpline(&spline, top, length, bottom);
        bottom->Scratch = 1;
    }
}

// The relinking of DeleteSelected: the parents the nodes that stay are left with.
void PlainRelinkBeforeDelete(TreeHandler &tree, bool JoinChildren)
{
    const int n = tree.NodeCount();
    for (int i = 0; i < n; ++i) {
        TreeOverlay *node = tree.Node(i);
        if (node->State == 2 || !node->Parent || node->Parent->State != 2)
            continue;
        TreeOverlay *old = node->Parent;
        node->Parent = nullptr;
        if (JoinChildren) {
            TreeOverlay *a = old;
            for (int steps = 0; a && a->State != 0 && steps <= n; ++steps)
                a = a->Parent;
            node->Parent = (a && a->State == 0) ? a : nullptr;
        }
    }
}

void PlainSelectDescendants(TreeHandler &tree, TreeOverlay *Node, int Start)
{
    if (!Node || Start < 0)
        return;
    struct Frame {
        TreeOverlay *Node;
        int Index;
        int Count;
    };
    std::vector<Frame> stack{{Node, Start, 0}};
    const int n = tree.NodeCount();
    while (!stack.empty()) {
        Frame &f = stack.back();
        if (f.Index >= n) {
            stack.pop_back();
            continue;
        }
        TreeOverlay *p = tree.Node(f.Index);
        int index = f.Index++;
        bool found = p->Parent == f.Node && p->State == 0;
        if (found) {
            p->State = 2;
            ++f.Count;
        }
        bool done = f.Count == f.Node->ChildCount;
        if (done)
            stack.pop_back();
        if (found)
            stack.push_back({p, index + 1, 0});
    }
}

// ---------------------------------------------------------------------------------------------
// Small trees of every shape.

enum class Kind {
    Chain,
    CombInterleaved,
    CombChainFirst,
    Roots,
    BinaryLevels,
    BinaryDepthFirst,
    Random,
    Shuffled,
    Any
};
const Kind AllKinds[] = {Kind::Chain,  Kind::CombInterleaved, Kind::CombChainFirst,
                         Kind::Roots,  Kind::BinaryLevels,    Kind::BinaryDepthFirst,
                         Kind::Random, Kind::Shuffled,        Kind::Any};

// Parent list indices of a tree of Count nodes of the kind (-1 for a root).
std::vector<int> ParentsOf(Kind kind, int count, std::mt19937 &rng)
{
    std::vector<int> parents(static_cast<size_t>(count), -1);
    auto below = [&rng](int n) { return int(rng() % unsigned(n)); };
    switch (kind) {
    case Kind::Chain:
        for (int i = 1; i < count; ++i)
            parents[size_t(i)] = i - 1;
        break;
    case Kind::CombInterleaved: // c0 l0 c1 l1 ...
        for (int i = 1; i < count; ++i)
            parents[size_t(i)] = i % 2 ? i - 1 : i - 2;
        break;
    case Kind::CombChainFirst: { // c0 .. cm, then a leaf on each chain node but the tip
        const int spine = (count + 1) / 2;
        for (int i = 1; i < spine; ++i)
            parents[size_t(i)] = i - 1;
        for (int i = spine; i < count; ++i)
            parents[size_t(i)] = i - spine;
        break;
    }
    case Kind::Roots:
        break;
    case Kind::BinaryLevels:
        for (int i = 1; i < count; ++i)
            parents[size_t(i)] = (i - 1) / 2;
        break;
    case Kind::BinaryDepthFirst: {
        // Preorder numbering of a complete binary tree.
        std::vector<std::pair<int, int>> stack{{0, -1}}; // level-order index, parent's list index
        int next = 0;
        while (!stack.empty() && next < count) {
            auto [k, p] = stack.back();
            stack.pop_back();
            if (k >= count)
                continue;
            const int me = next++;
            parents[size_t(me)] = p;
            stack.push_back({2 * k + 2, me});
            stack.push_back({2 * k + 1, me});
        }
        break;
    }
    case Kind::Random: // parents before children
        for (int i = 1; i < count; ++i)
            parents[size_t(i)] = below(5) == 0 ? -1 : below(i);
        break;
    case Kind::Shuffled: { // a random tree in a random list order
        std::vector<int> order(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
            order[size_t(i)] = i;
        std::shuffle(order.begin(), order.end(), rng);
        for (int i = 1; i < count; ++i)
            parents[size_t(order[size_t(i)])] = below(5) == 0 ? -1 : order[size_t(below(i))];
        break;
    }
    case Kind::Any: // any links at all: cycles and self-links included
        for (int i = 0; i < count; ++i)
            parents[size_t(i)] = below(4) == 0 ? -1 : below(count);
        break;
    }
    return parents;
}

// A tree of the kind with staircase depths, random selection states (now and then a state other
// than 0 and 2) and, when Miscount, child counts off by one here and there.
void MakeTree(TreeHandler &tree, Kind kind, int count, std::mt19937 &rng, bool Miscount)
{
    const std::vector<int> parents = ParentsOf(kind, count, rng);
    std::vector<NodeSpec> specs;
    for (int i = 0; i < count; ++i) {
        const int r = int(rng() % 20);
        const int state = r < 9 ? 0 : r < 19 ? 2 : 1;
        specs.push_back(
            {float(rng() % 5), float(rng() % 3), float(rng() % 4), 1, parents[size_t(i)], 3, state});
    }
    Build(tree, specs);
    if (Miscount)
        for (int i = 0; i < count; ++i)
            if (rng() % 6 == 0)
                tree.Node(i)->ChildCount += int(rng() % 3) - 1;
}

struct Trial {
    Kind K;
    int Count;
    unsigned Seed;
    bool Miscount;
    std::string Text() const
    {
        return "kind " + std::to_string(int(K)) + ", " + std::to_string(Count) + " nodes, seed " +
               std::to_string(Seed) + (Miscount ? ", miscounted" : "");
    }
};

std::vector<Trial> Trials()
{
    std::vector<Trial> trials;
    for (Kind k : AllKinds)
        for (int count : {1, 2, 3, 4, 5, 7, 8, 12, 15, 16, 31, 40})
            for (unsigned seed = 1; seed <= 12; ++seed)
                for (bool miscount : {false, true})
                    trials.push_back({k, count, seed * 7919u + unsigned(count), miscount});
    return trials;
}

void MakeTrees(const Trial &t, TreeHandler &a, TreeHandler &b)
{
    std::mt19937 rng(t.Seed);
    MakeTree(a, t.K, t.Count, rng, t.Miscount);
    b.CopyFrom(&a);
}

std::vector<std::uint32_t> DepthBits(const TreeHandler &tree)
{
    std::vector<std::uint32_t> out;
    for (int i = 0; i < tree.NodeCount(); ++i) {
        const float z = tree.Node(i)->Z();
        std::uint32_t bits;
        std::memcpy(&bits, &z, sizeof bits);
        out.push_back(bits);
    }
    return out;
}

std::vector<int> States(const TreeHandler &tree)
{
    std::vector<int> out;
    for (int i = 0; i < tree.NodeCount(); ++i)
        out.push_back(tree.Node(i)->State);
    return out;
}

std::vector<int> Scratches(const TreeHandler &tree)
{
    std::vector<int> out;
    for (int i = 0; i < tree.NodeCount(); ++i)
        out.push_back(tree.Node(i)->Scratch);
    return out;
}
} // namespace

TEST(TreeWalkEquivalence, WalkToBranchPointFromEveryNode)
{
    for (const Trial &t : Trials()) {
        TreeHandler tree, unused;
        MakeTrees(t, tree, unused);
        for (int i = 0; i < tree.NodeCount(); ++i) {
            float plainLength = -1, length = -2;
            int plainCount = -1, count = -2;
            TreeOverlay *plain = PlainWalkToBranchPoint(tree.Node(i), &plainLength, &plainCount);
            TreeOverlay *top = tree.Node(i)->WalkToBranchPoint(&length, &count);
            ASSERT_EQ(top, plain) << t.Text() << ", node " << i;
            ASSERT_EQ(count, plainCount) << t.Text() << ", node " << i;
            ASSERT_EQ(length, plainLength) << t.Text() << ", node " << i;
        }
    }
}

TEST(TreeWalkEquivalence, SplineSmoothZGivesTheSameDepthsBitForBit)
{
    testsupport::RecordingMessages messages;
    for (const Trial &t : Trials()) {
        TreeHandler plain, tree;
        MakeTrees(t, plain, tree);
        PlainSplineSmoothZ(plain);
        tree.SplineSmoothZ();
        ASSERT_EQ(DepthBits(tree), DepthBits(plain)) << t.Text();
        ASSERT_EQ(Scratches(tree), Scratches(plain)) << t.Text();
    }
    EXPECT_TRUE(messages.Texts.empty());
}

TEST(TreeWalkEquivalence, DeleteSelectedLeavesTheSameLinks)
{
    for (bool join : {true, false})
        for (const Trial &t : Trials()) {
            TreeHandler plain, tree;
            MakeTrees(t, plain, tree);
            // What stays of the plain relinking, as list indices among the nodes that stay.
            PlainRelinkBeforeDelete(plain, join);
            std::vector<int> keptIndex(static_cast<size_t>(plain.NodeCount()), -1);
            int kept = 0;
            for (int i = 0; i < plain.NodeCount(); ++i)
                if (plain.Node(i)->State != 2)
                    keptIndex[size_t(i)] = kept++;
            std::vector<int> expected, expectedCounts(static_cast<size_t>(kept), 0);
            for (int i = 0; i < plain.NodeCount(); ++i) {
                TreeOverlay *node = plain.Node(i);
                if (node->State == 2)
                    continue;
                const int p = node->Parent ? keptIndex[size_t(plain.IndexOf(node->Parent))] : -1;
                ASSERT_TRUE(!node->Parent || p >= 0) << t.Text() << ": a kept node links to a deleted one";
                expected.push_back(p);
                if (p >= 0)
                    ++expectedCounts[size_t(p)];
            }
            tree.DeleteSelected(join);
            ASSERT_EQ(Parents(tree), expected) << t.Text() << (join ? ", joined" : ", disconnected");
            ASSERT_EQ(ChildCounts(tree), expectedCounts) << t.Text();
        }
}

TEST(TreeWalkEquivalence, SelectDescendantsSelectsTheSameNodes)
{
    for (const Trial &t : Trials()) {
        TreeHandler plain, tree;
        MakeTrees(t, plain, tree);
        const std::vector<int> scratch = Scratches(tree);
        // From every node, with the start at its own index and at a few others (SelectLineage
        // passes the node's index; other starts miss children listed earlier).
        const std::vector<int> states = States(tree);
        auto restore = [&states](TreeHandler &t) {
            for (int k = 0; k < t.NodeCount(); ++k)
                t.Node(k)->State = states[size_t(k)];
        };
        for (int i = 0; i < tree.NodeCount(); ++i)
            for (int start : {i, 0, i + 1, tree.NodeCount(), -1}) {
                restore(plain);
                restore(tree);
                PlainSelectDescendants(plain, plain.Node(i), start);
                tree.SelectDescendants(tree.Node(i), start);
                ASSERT_EQ(States(tree), States(plain)) << t.Text() << ", node " << i << ", start " << start;
            }
        tree.SelectLineage(tree.Node(0), 1);
        EXPECT_EQ(Scratches(tree), scratch) << t.Text() << ": the scratch words are restored";
    }
}

TEST(TreeWalkEquivalence, SelectDescendantsOfANodeOutsideTheList)
{
    // A node of another tree still finds the nodes that name it as parent, as the scan did.
    TreeHandler tree, other;
    Chain(tree, 4);
    TreeOverlay *stranger = other.AddNode(0, 0, 0, 1, nullptr);
    stranger->ChildCount = 2;
    tree.Node(1)->Parent = stranger;
    tree.Node(3)->Parent = stranger;
    tree.SelectDescendants(stranger, 0);
    EXPECT_EQ(Selected(tree), (std::vector<int>{1, 2, 3}));
}
