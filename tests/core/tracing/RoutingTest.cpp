#include "core/tracing/Patchworkstack.h"
#include "core/tracing/Routinglib.h"
#include "core/tree/Overlaylib.h"
#include "core/tree/Treehandlerlib.h"
#include "tests/core/tracing/TracingTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace tracingtest;

namespace {
struct Direction {
    int dx, dy;
};

struct StepCase {
    const char *name;
    int type;
    int toX, toY, toZ; // the step goes from cell (1, 1) of plane 0
    Direction from, to;
    bool improvedMidline;
    float expected;
};

// Two chained planes of 5 x 5 cells: strength 500 everywhere except 1000 at (0, 1) of each plane,
// so E is 0.5 (or 0 at (0, 1)); each plane has one direction; every cell is on the midline.
struct TwoPlanes {
    PatchworkStack patchwork{nullptr};
    RouteFinder finder;
    TwoPlanes(Direction plane0, Direction plane1)
    {
        auto strength = [](int x, int y) { return x == 0 && y == 1 ? 1000 : 500; };
        auto onMidline = [](int, int) { return 1; };
        DynamicPatch *below = Append(patchwork, SyntheticPatch(0, 0, 0.0f, 5, strength, Constant(plane0.dx),
                                                               Constant(plane0.dy), onMidline));
        Append(patchwork,
               SyntheticPatch(0, 0, 1.0f, 5, strength, Constant(plane1.dx), Constant(plane1.dy), onMidline),
               below);
        finder.Patchwork = &patchwork;
    }
    RouteCell *Cell(int x, int y, int z) { return patchwork.CellAt(x, y, z); }
};

TEST(RouteFinder, StepCosts)
{
    const Direction X{256, 0}, Y{0, 256}, Diagonal{256, 256}, AntiDiagonal{256, -256}, None{0, 0};
    const StepCase cases[] = {
        {"straight along the neurite", 8, 2, 1, 0, X, X, false, 0.150625f},
        {"straight across the neurite", 8, 2, 1, 0, Y, Y, false, 0.240625f},
        {"half along, half across", 8, 2, 1, 0, X, Y, false, 0.195625f},
        {"diagonal along the neurite", 8, 2, 2, 0, Diagonal, Diagonal, false, 0.150625f * 1.4142135f},
        {"diagonal across the neurite", 8, 2, 2, 0, AntiDiagonal, AntiDiagonal, false, 0.240625f * 1.4142135f},
        {"change of plane", 8, 1, 1, 1, X, X, false, 0.240625f * 1.3f},
        {"diagonal change of plane", 8, 2, 2, 1, AntiDiagonal, AntiDiagonal, false, 0.240625f * 1.4142135f * 1.3f},
        {"onto the midline", 8, 2, 1, 0, X, X, true, 0.150625f * 0.4f},
        {"no midline factor across planes", 8, 1, 1, 1, X, X, true, 0.240625f * 1.3f},
        {"into the strongest cell", 8, 0, 1, 0, X, X, false, 0.1f},
        {"type 0: neuriteness only", 0, 2, 1, 0, Y, X, false, 0.505f},
        {"type 0 diagonal", 0, 2, 2, 0, X, X, false, 0.505f * 1.4142135f},
        {"type 0 into the strongest cell", 0, 0, 1, 0, Y, Y, false, 0.1f},
        {"a zero direction counts as across", 8, 2, 1, 0, None, X, false, 0.195625f},
        {"type 4: N^2 + V^2", 4, 2, 1, 0, X, Y, false, (0.9f * 0.25f + 0.1f * 0.25f) * 0.9f + 0.1f},
    };
    for (const StepCase &c : cases) {
        TwoPlanes planes(c.from, c.to);
        // The second plane carries the "to" direction; for in-plane steps give plane 0 both.
        if (c.toZ == 0) {
            planes.patchwork.Patch(0)->Finder->Direction = nullptr;
            auto direction = std::make_unique<TFakeBitmap>(5, 5, pfCustom);
            for (int y = 0; y < 5; ++y)
                for (int x = 0; x < 5; ++x) {
                    const Direction d = x == c.toX && y == c.toY ? c.to : c.from;
                    auto *p = reinterpret_cast<std::int16_t *>(direction->Data) + 2 * (y * 5 + x);
                    p[0] = static_cast<std::int16_t>(d.dx);
                    p[1] = static_cast<std::int16_t>(d.dy);
                }
            planes.patchwork.Patch(0)->Finder->Direction = std::move(direction);
        }
        planes.finder.SetCostFunction(c.type, 1.3f);
        planes.finder.ImprovedMidline = c.improvedMidline;
        const float cost = planes.finder.StepCost(planes.Cell(1, 1, 0), planes.Cell(c.toX, c.toY, c.toZ));
        EXPECT_NEAR(cost, c.expected, 2e-6f) << c.name;
        EXPECT_EQ(planes.finder.CostCalls, 1) << c.name;
    }
}

TEST(RouteFinder, DiagonalAndPlaneFactorsAreExact)
{
    TwoPlanes planes({256, 256}, {256, 256});
    RouteFinder &finder = planes.finder;
    const float straight = finder.StepCost(planes.Cell(1, 1, 0), planes.Cell(1, 2, 0));
    const float acrossPlanes = finder.StepCost(planes.Cell(1, 1, 0), planes.Cell(1, 1, 1));
    TwoPlanes aligned({256, 0}, {256, 0});
    const float along = aligned.finder.StepCost(aligned.Cell(1, 1, 0), aligned.Cell(2, 1, 0));
    const float diagonal = finder.StepCost(planes.Cell(1, 1, 0), planes.Cell(2, 2, 0));
    EXPECT_FLOAT_EQ(diagonal, along * 1.4142135f);
    EXPECT_FLOAT_EQ(acrossPlanes, finder.StepCost(planes.Cell(1, 1, 0), planes.Cell(2, 0, 0)) / 1.4142135f * 1.3f);
    EXPECT_GT(straight, along);
}

TEST(RouteFinder, DefaultsAndCostTypes)
{
    RouteFinder finder;
    EXPECT_EQ(finder.Threshold, 768);
    EXPECT_EQ(finder.NodeSpacing, 10);
    EXPECT_EQ(finder.ZPenalty, 1.3f);
    EXPECT_FALSE(finder.ImprovedMidline);
    const int expected[9][2] = {{1, 0}, {1, 1}, {2, 1}, {1, 2}, {2, 2}, {3, 1}, {1, 3}, {3, 3}, {4, 1}};
    EXPECT_EQ(finder.ExponentN, 4);
    EXPECT_EQ(finder.ExponentV, 1);
    for (int type = 0; type < 9; ++type) {
        finder.SetCostFunction(type, 2.0f);
        EXPECT_EQ(finder.ExponentN, expected[type][0]);
        EXPECT_EQ(finder.ExponentV, expected[type][1]);
    }
    finder.SetCostFunction(9, 1.5f); // unknown type: exponents stay
    EXPECT_EQ(finder.ExponentN, 4);
    EXPECT_EQ(finder.ExponentV, 1);
    EXPECT_EQ(finder.ZPenalty, 1.5f);
}

TEST(RouteFinder, StepCostStaysFiniteOnDegeneratePatches)
{
    PatchworkStack patchwork(nullptr);
    Append(patchwork, SyntheticPatch(0, 0, 0.0f, 3, Constant(0), Constant(0), Constant(0))); // flat, no direction
    RouteFinder finder;
    finder.Patchwork = &patchwork;
    const float cost = finder.StepCost(patchwork.CellAt(0, 0, 0), patchwork.CellAt(1, 1, 0));
    EXPECT_TRUE(std::isfinite(cost));
    EXPECT_NEAR(cost, (0.9f + 0.1f) * 0.9f * 1.4142135f + 0.1f * 1.4142135f, 1e-6f);

    testsupport::RecordingMessages messages;
    finder.StepCost(nullptr, patchwork.CellAt(0, 0, 0));
    finder.ExpandCell(nullptr);
    EXPECT_EQ(messages.Texts, std::vector<std::string>(2, "Going for coordinates of NULL cell"));
}

TEST(RouteFinder, ThresholdGate)
{
    struct Case {
        int threshold;
        bool flat;
        std::set<int> entered; // strengths (x of the cell, 100 x (x + 1)) that may be entered
    };
    const Case cases[] = {
        {0, false, {100, 200, 300, 400, 500}},
        {256, false, {500}},
        {128, false, {300, 400, 500}},
        {768, false, {}},
        {768, true, {100, 200, 300, 400, 500}},
        {2000000000, false, {}}, // a threshold read from a file: no overflow in the comparison
    };
    for (const Case &c : cases) {
        PatchworkStack patchwork(nullptr);
        auto strength = [&](int x, int) { return c.flat ? 300 : 100 * (x + 1); };
        Append(patchwork, SyntheticPatch(0, 0, 0.0f, 5, strength, Constant(256), Constant(0)));
        RouteFinder finder;
        finder.Threshold = c.threshold;
        finder.InitialiseMap(&patchwork, 0, 2, 0);
        RouteCell *start = patchwork.CellAt(0, 2, 0);
        for (int x = 1; x < 5; ++x) {
            RouteCell *cell = patchwork.CellAt(x, 0, 0);
            finder.RelaxCell(cell, start);
            const int s = c.flat ? 300 : 100 * (x + 1);
            EXPECT_EQ(cell->Parent == start, c.entered.count(s) == 1) << "threshold " << c.threshold << " x " << x;
        }
    }
}

// A whole patch with the gate off: every cell is pushed on first reach only, so expanding until
// the queue is empty expands each cell once.
TEST(RouteFinder, ExpandsEveryCellOnceAndInBatches)
{
    PatchworkStack patchwork(nullptr);
    Append(patchwork, SyntheticPatch(0, 0, 0.0f, 20, [](int x, int y) { return (x * 7 + y * 3) % 50; },
                                     Constant(256), Constant(0)));
    RouteFinder finder;
    finder.Threshold = 0;
    finder.InitialiseMap(&patchwork, 10, 10, 0);
    EXPECT_EQ(finder.Expand(150), 150);
    EXPECT_EQ(finder.Expand(0), 400 - 150);
    EXPECT_EQ(finder.CellsExpanded, 400);
    EXPECT_EQ(finder.Expand(10), 0);
    EXPECT_TRUE(patchwork.Patch(0)->Expanded);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            if (x != 10 || y != 10) {
                EXPECT_TRUE(IsReached(patchwork.CellAt(x, y, 0))) << x << "," << y;
            }
    finder.Reset();
    EXPECT_EQ(finder.CellsExpanded, 0);
    EXPECT_EQ(finder.CostCalls, 0);
    EXPECT_EQ(finder.Queue.ItemCount, 0);
}

// An L-shaped bright path on a dim patch: the route from the corner's far end comes back along it.
TEST(RouteFinder, RouteFollowsTheBrightPath)
{
    auto onPath = [](int x, int y) { return (y == 5 && x >= 5 && x <= 30) || (x == 30 && y >= 5 && y <= 35); };
    PatchworkStack patchwork(nullptr);
    Append(patchwork, SyntheticPatch(0, 0, 0.0f, 40, [&](int x, int y) { return onPath(x, y) ? 1000 : 50; },
                                     [](int, int y) { return y == 5 ? 256 : 0; },
                                     [](int, int y) { return y == 5 ? 0 : 256; }));
    RouteFinder finder;
    finder.Threshold = 0;
    finder.InitialiseMap(&patchwork, 5, 5, 0);
    EXPECT_FALSE(finder.RouteTo(30, 35, 0, 10));
    int batches = 0;
    while (!finder.RouteTo(30, 35, 0, 500) && batches < 10)
        ++batches;
    ASSERT_TRUE(finder.RouteTo(30, 35, 0, 500));
    int length = 0;
    for (RouteCell *cell = patchwork.CellAt(30, 35, 0); cell->Parent; cell = cell->Parent, ++length) {
        const CellPosition at = GetCellPosition(cell);
        EXPECT_TRUE(onPath(at.X, at.Y)) << at.X << "," << at.Y;
        ASSERT_LT(length, 1600);
    }
    // 25 cells along the row and 30 down the column, or one fewer when the corner is cut.
    EXPECT_GE(length, 54);
    EXPECT_LE(length, 55);
    EXPECT_TRUE(finder.RouteTo(5, 5, 0, 1)); // the start answers at once
}

TEST(RouteFinder, StartOutsideThePatchworkIsReported)
{
    testsupport::RecordingMessages messages;
    PatchworkStack patchwork(nullptr);
    Append(patchwork, SyntheticPatch(0, 0, 0.0f, 4, Constant(10), Constant(256), Constant(0)));
    RouteFinder finder;
    finder.InitialiseMap(&patchwork, 50, 50, 0);
    ASSERT_EQ(messages.Texts.size(), 1u);
    EXPECT_EQ(messages.Texts[0], "RouteFinder::InitialiseMap(PatchworkStack *Stack, int X, int Y, int Z) - No "
                                 "dynamic patch is currently covering the desired coordinates");
    EXPECT_EQ(finder.Expand(100), 0);
    EXPECT_FALSE(finder.RouteTo(1, 1, 0, 100));
}

// Three chained planes: the search moves through the chained patches above and below.
TEST(RouteFinder, SearchCrossesChainedPlanes)
{
    PatchworkStack patchwork(nullptr);
    DynamicPatch *below = nullptr;
    for (int z = 0; z < 3; ++z)
        below = Append(patchwork, SyntheticPatch(0, 0, static_cast<float>(z), 6, Constant(100), Constant(256), Constant(0)),
                       below);
    RouteFinder finder;
    finder.Threshold = 0;
    finder.InitialiseMap(&patchwork, 3, 3, 1);
    EXPECT_EQ(finder.Expand(0), 3 * 36);
    EXPECT_EQ(patchwork.CellAt(3, 3, 0)->Parent, patchwork.CellAt(3, 3, 1));
    EXPECT_EQ(patchwork.CellAt(3, 3, 2)->Parent, patchwork.CellAt(3, 3, 1));
}

// A chained patch of another square and size: its cells are found by their global position, and
// neighbours outside it are looked up in the patchwork instead of read past its array.
TEST(RouteFinder, ChainedPatchOfAnotherSquare)
{
    PatchworkStack patchwork(nullptr);
    DynamicPatch *small = Append(patchwork, SyntheticPatch(3, 3, 0.0f, 4, Constant(100), Constant(256), Constant(0)));
    DynamicPatch *wide = Append(patchwork, SyntheticPatch(0, 0, 1.0f, 10, Constant(100), Constant(256), Constant(0)), small);
    // A patch of plane 0 that is not chained: reached through lookup only.
    DynamicPatch *side = Append(patchwork, SyntheticPatch(7, 0, 0.0f, 3, Constant(100), Constant(256), Constant(0)));
    RouteFinder finder;
    finder.Threshold = 0;
    finder.InitialiseMap(&patchwork, 5, 5, 1);
    EXPECT_EQ(finder.Expand(1), 1);
    RouteCell *start = wide->CellInSquare(5, 5);
    for (int y = 4; y <= 6; ++y)
        for (int x = 4; x <= 6; ++x)
            EXPECT_EQ(small->CellInSquare(x, y)->Parent, start) << x << "," << y;
    finder.InitialiseMap(&patchwork, 8, 1, 1);
    finder.Expand(1);
    RouteCell *corner = wide->CellInSquare(8, 1);
    EXPECT_EQ(side->CellInSquare(8, 1)->Parent, corner);
    EXPECT_EQ(side->CellInSquare(9, 2)->Parent, corner);
}

// Cells of a newer patch that an older one covers are masked; the search reaches the older cells.
TEST(RouteFinder, MaskedCellsLeadToTheOlderPatch)
{
    PatchworkStack patchwork(nullptr);
    DynamicPatch *older = Append(patchwork, SyntheticPatch(0, 0, 0.0f, 6, Constant(100), Constant(256), Constant(0)));
    DynamicPatch *newer = Append(patchwork, SyntheticPatch(4, 0, 0.0f, 6, Constant(100), Constant(256), Constant(0)));
    ASSERT_TRUE(newer->Touches(older));
    newer->MaskOverlap(older);
    RouteFinder finder;
    finder.Threshold = 0;
    finder.InitialiseMap(&patchwork, 8, 2, 0);
    EXPECT_EQ(finder.Expand(0), 36 + 36 - 12);
    EXPECT_TRUE(IsReached(older->CellInSquare(0, 0)));
    EXPECT_TRUE(IsMasked(newer->CellInSquare(5, 2)));
    EXPECT_EQ(patchwork.CellAt(5, 2, 0), older->CellInSquare(5, 2));
}

// A straight route along x from the start at (2, 0): each cell's parent is its left neighbour.
struct StraightRoute {
    PatchworkStack patchwork{nullptr};
    RouteFinder finder;
    explicit StraightRoute(int end, int planeChange = -1)
    {
        // Cells at x < planeChange lie in plane 1, the others in plane 0.
        Append(patchwork, SyntheticPatch(0, 0, 0.0f, 40, Constant(100), Constant(256), Constant(0)));
        Append(patchwork, SyntheticPatch(0, 0, 1.0f, 40, Constant(100), Constant(256), Constant(0)));
        finder.Patchwork = &patchwork;
        for (int x = 2; x <= end; ++x) {
            RouteCell *cell = CellOf(x, planeChange);
            cell->Cost = static_cast<float>(x - 2);
            cell->Parent = x == 2 ? nullptr : CellOf(x - 1, planeChange);
        }
    }
    RouteCell *CellOf(int x, int planeChange) { return patchwork.CellAt(x, 0, x < planeChange ? 1 : 0); }
};

struct NodeAt {
    float x, z;
};

std::vector<NodeAt> NodesFromTip(TreeHandler &tree)
{
    std::vector<NodeAt> nodes;
    for (int i = 0; i < tree.Count(); ++i) {
        auto *node = static_cast<TreeOverlay *>(tree.Items(i));
        nodes.push_back({node->Params.Value[0], node->Params.Value[2]});
        EXPECT_EQ(node->Params.Value[1], 0.5f);
        EXPECT_EQ(node->Params.Value[3], 1.0f);
    }
    return nodes;
}

TEST(RouteFinder, RouteToTreeNodesEveryNodeSpacing)
{
    StraightRoute route(26);
    TreeHandler tree;
    TreeOverlay *root = route.finder.CellRouteToTree(route.patchwork.CellAt(26, 0, 0), &tree);
    ASSERT_EQ(tree.Count(), 3);
    const std::vector<NodeAt> nodes = NodesFromTip(tree);
    EXPECT_EQ(nodes[0].x, 26.5f);
    EXPECT_EQ(nodes[1].x, 16.5f);
    EXPECT_EQ(nodes[2].x, 6.5f); // the start (x = 2) is only 4 away: no node there
    auto *tip = static_cast<TreeOverlay *>(tree.Items(0));
    auto *middle = static_cast<TreeOverlay *>(tree.Items(1));
    EXPECT_EQ(root, tree.Items(2));
    EXPECT_EQ(tip->Parent, middle);
    EXPECT_EQ(middle->Parent, root);
    EXPECT_EQ(root->Parent, nullptr);
    EXPECT_EQ(root->ChildCount, 1);
    EXPECT_EQ(middle->ChildCount, 1);
    EXPECT_EQ(tip->ChildCount, 0);
    EXPECT_FLOAT_EQ(tip->SegmentLength, 10.0f);
}

// Depth counts half (going deeper shortens the distance) and each node takes the mean depth of
// the cells walked since the previous node.
TEST(RouteFinder, RouteToTreeAveragesDepth)
{
    StraightRoute route(26, 20);
    TreeHandler tree;
    route.finder.CellRouteToTree(route.patchwork.CellAt(26, 0, 0), &tree);
    const std::vector<NodeAt> nodes = NodesFromTip(tree);
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0].x, 26.5f);
    EXPECT_EQ(nodes[0].z, 0.0f);
    EXPECT_EQ(nodes[1].x, 15.5f); // 11 apart: 10.5 needed once the depth grows by 1
    EXPECT_FLOAT_EQ(nodes[1].z, 5.0f / 11.0f);
    EXPECT_EQ(nodes[2].x, 4.5f);
    EXPECT_FLOAT_EQ(nodes[2].z, 1.0f);
}

TEST(RouteFinder, RouteToTreeEdgeCases)
{
    StraightRoute route(8);
    TreeHandler tree;
    TreeOverlay *single = route.finder.CellRouteToTree(route.patchwork.CellAt(8, 0, 0), &tree);
    ASSERT_EQ(tree.Count(), 1); // shorter than the spacing: one node at the end
    EXPECT_EQ(single->Params.Value[0], 8.5f);
    EXPECT_EQ(route.finder.CellRouteToTree(route.patchwork.CellAt(2, 0, 0), &tree), nullptr); // the start
    EXPECT_EQ(route.finder.CellRouteToTree(route.patchwork.CellAt(20, 0, 0), &tree), nullptr); // unreached
    EXPECT_EQ(route.finder.CellRouteToTree(route.patchwork.CellAt(8, 0, 0), nullptr), nullptr);
    RouteCell masked;
    masked.Parent = MaskedParent;
    EXPECT_EQ(route.finder.CellRouteToTree(&masked, &tree), nullptr);
    EXPECT_EQ(route.finder.RouteToTree(8, 0, 0.0f, &tree)->Params.Value[0], 8.5f);
    EXPECT_EQ(route.finder.RouteToTree(80, 0, 0.0f, &tree), nullptr); // no patch there
    EXPECT_EQ(tree.Count(), 2);
}

// A parent cycle (which only degenerate cost settings could make) must not hang the walks.
TEST(RouteFinder, WalksEndOnAParentCycle)
{
    StraightRoute route(8);
    route.patchwork.CellAt(3, 0, 0)->Parent = route.patchwork.CellAt(8, 0, 0);
    TreeHandler tree;
    route.finder.CellRouteToTree(route.patchwork.CellAt(8, 0, 0), &tree);
    OverlayHandler lines;
    route.finder.AddRouteLines(8, 0, 0.0f, &lines);
    EXPECT_LE(lines.Count(), route.patchwork.TotalCells());
}

TEST(RouteFinder, RouteLinesFromPointBackToStart)
{
    StraightRoute route(6);
    OverlayHandler handler;
    route.finder.AddRouteLines(6, 0, 0.0f, &handler);
    ASSERT_EQ(handler.Count(), 3); // vertices at 6, 5, 4, 3; the start has none
    for (int i = 0; i < 3; ++i) {
        auto *line = static_cast<OverlayLine *>(handler.Items(i));
        EXPECT_EQ(line->Params.Value[0], 5.5f - i);
        EXPECT_EQ(line->Params.Value[2], 6.5f - i);
        EXPECT_EQ(line->Params.Value[1], 0.5f);
        EXPECT_EQ(line->Colour, 0xFF0000u);
    }
    route.finder.AddRouteLines(30, 0, 0.0f, &handler); // unreached: nothing
    EXPECT_EQ(handler.Count(), 3);
}

TEST(RouteFinder, FindLowestCostCell)
{
    StraightRoute route(8);
    RouteFinder &finder = route.finder;
    EXPECT_EQ(finder.FindLowestCostCell(2, 0, 0, 0, 0), nullptr); // only the start in the window
    EXPECT_EQ(finder.FindLowestCostCell(5, 0, 0, 1, 2), route.patchwork.CellAt(3, 0, 0));
    EXPECT_EQ(finder.FindLowestCostCell(7, 0, -1, 3, 1), route.patchwork.CellAt(6, 0, 0));
    route.patchwork.CellAt(7, 0, 0)->Cost = 4.0f; // ties with (6, 0): the first found stays
    EXPECT_EQ(finder.FindLowestCostCell(7, 0, 0, 0, 1), route.patchwork.CellAt(6, 0, 0));
    EXPECT_EQ(finder.FindLowestCostCell(30, 30, 0, 1, 2), nullptr);
}
} // namespace

namespace {
struct Offset2 {
    int dx, dy;
};
// The in-plane neighbour order of an expansion.
const Offset2 InPlaneOrder[8] = {{-1, 0}, {-1, 1}, {0, -1}, {-1, -1}, {1, 0}, {1, -1}, {0, 1}, {1, 1}};

float UnitStep(void *, RouteCell *, RouteCell *)
{
    return 1.0f;
}
} // namespace

// Every step costs the same: cells are reached ring by ring, a cell's parent is the first
// expanded cell that touches it, and the cells of a ring are expanded in the order they were
// reached. The expected parents come from that breadth-first walk with the expansion's
// neighbour order, so a different order of the in-plane neighbours shows in them.
TEST(RouteFinder, EqualCostParentsFollowTheNeighbourOrder)
{
    const int size = 9, start = 4;
    PatchworkStack patchwork(nullptr);
    Append(patchwork, SyntheticPatch(0, 0, 0.0f, size, Constant(100), Constant(256), Constant(0)));
    RouteFinder finder;
    finder.Threshold = 0;
    finder.CostFunction = UnitStep;
    finder.InitialiseMap(&patchwork, start, start, 0);
    EXPECT_EQ(finder.Expand(0), size * size);

    std::vector<int> parent(size * size, -2); // -2 unreached, -1 the start
    std::vector<int> order{start * size + start};
    parent[order[0]] = -1;
    for (size_t k = 0; k < order.size(); ++k) {
        const int x = order[k] % size, y = order[k] / size;
        for (const Offset2 &o : InPlaneOrder) {
            const int nx = x + o.dx, ny = y + o.dy;
            if (nx < 0 || ny < 0 || nx >= size || ny >= size || parent[ny * size + nx] != -2)
                continue;
            parent[ny * size + nx] = order[k];
            order.push_back(ny * size + nx);
        }
    }
    for (int i = 0; i < size * size; ++i) {
        RouteCell *cell = patchwork.CellAt(i % size, i / size, 0);
        RouteCell *expected = parent[i] < 0 ? nullptr : patchwork.CellAt(parent[i] % size, parent[i] / size, 0);
        EXPECT_EQ(cell->Parent, expected) << i % size << "," << i / size;
    }
}

namespace {
// A cost model whose steps towards smaller x out of the last column are negative.
float CheaperLeftOutOfColumnTwo(void *, RouteCell *From, RouteCell *To)
{
    const CellPosition from = GetCellPosition(From), to = GetCellPosition(To);
    return from.X == 2 && to.X == 1 ? -1.5f : 1.0f;
}
} // namespace

// A cell already cheaper than the cell being expanded is left alone, whatever the cost model says
// of the step back: the middle column keeps the start as its parent.
TEST(RouteFinder, CheaperCellsAreNotReparentedByACostlierOne)
{
    PatchworkStack patchwork(nullptr);
    Append(patchwork, SyntheticPatch(0, 0, 0.0f, 3, Constant(100), Constant(256), Constant(0)));
    RouteFinder finder;
    finder.Threshold = 0;
    finder.CostFunction = CheaperLeftOutOfColumnTwo;
    finder.InitialiseMap(&patchwork, 0, 1, 0);
    finder.Expand(0);
    RouteCell *start = patchwork.CellAt(0, 1, 0);
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(patchwork.CellAt(0, y, 0)->Parent, y == 1 ? nullptr : start) << y;
        EXPECT_EQ(patchwork.CellAt(1, y, 0)->Parent, start) << y;
        EXPECT_EQ(patchwork.CellAt(2, y, 0)->Parent, patchwork.CellAt(1, 1, 0)) << y;
    }
}
