// A whole trace on a synthetic stack: start on the tube, move the target along it in steps while
// batches of the route search and patchwork extensions run as the tracing worker runs them, then
// turn the route into nodes and post-process them.
#include "core/images/Multistacklib.h"
#include "core/tracing/Patchrouterlib.h"
#include "core/tracing/Patchworkstack.h"
#include "core/tracing/Routinglib.h"
#include "core/tree/Overlaylib.h"
#include "core/tree/Treehandlerlib.h"
#include "tests/core/tracing/engine/SyntheticTube.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

using namespace tubestack;

namespace
{
struct NodeValues {
    float X, Y, Z, Radius;
    bool operator==(const NodeValues &o) const
    {
        return X == o.X && Y == o.Y && Z == o.Z && Radius == o.Radius;
    }
};

std::ostream &operator<<(std::ostream &out, const NodeValues &n)
{
    return out << "(" << n.X << ", " << n.Y << ", " << n.Z << "; " << n.Radius << ")";
}

std::vector<NodeValues> NodesOf(TreeHandler &tree)
{
    std::vector<NodeValues> nodes;
    for (int i = 0; i < tree.NodeCount(); ++i) {
        TreeOverlay *n = tree.Node(i);
        nodes.push_back({n->X(), n->Y(), n->Z(), n->Radius()});
    }
    return nodes;
}

constexpr int StartX = 10, EndX = 245, Step = 5, Batch = 500, Spacing = 10;
const int EndY = CentreRow(EndX);

bool Reached(PatchworkRouter &router, int x, int y)
{
    RouteCell *cell = router.GetCell(x, y, static_cast<float>(TubeSlice));
    return cell && (IsReached(cell) || cell->Cost == 0.0f);
}

// The main window's tracing settings with the neurite radius slider at 20 (Sigma 2, the tube's
// own width) and the threshold slider at its start (51).
void ApplySettings(PatchworkRouter &router, bool darkDendrites)
{
    router.Patchwork->Sigma = 2.0f;
    router.Patchwork->DarkDendrites = darkDendrites;
    router.Finder->Threshold = 51;
    router.Finder->ImprovedMidline = false;
    router.SetNodeSpacing(Spacing);
}

// The targets the cursor passes on its way along the tube.
std::vector<std::pair<int, int>> Targets()
{
    std::vector<std::pair<int, int>> targets;
    for (int x = StartX + Step; x < EndX; x += Step)
        targets.push_back({x, CentreRow(x)});
    targets.push_back({EndX, EndY});
    return targets;
}

// Traces from x = 10 to 245 as the worker does: batches of 500 expansions, each followed by an
// extension of the patchwork at the current target, until the target is reached.
bool TraceAlongTube(PatchworkRouter &router, bool darkDendrites)
{
    ApplySettings(router, darkDendrites);
    if (!router.InitialiseRouting(StartX, CentreRow(StartX), TubeSlice))
        return false;
    for (const auto &[x, y] : Targets()) {
        for (int b = 0; b < 400 && !Reached(router, x, y); ++b) {
            router.Expand(Batch);
            router.ExtendPatchwork(x, y, static_cast<float>(TubeSlice));
        }
        if (!Reached(router, x, y))
            return false;
    }
    return true;
}

// Distances of the route's cells (target to start) from the tube's centre line.
std::vector<double> RouteDistances(PatchworkRouter &router)
{
    std::vector<double> distances;
    RouteCell *cell = router.GetCell(EndX, EndY, static_cast<float>(TubeSlice));
    for (long long n = router.Patchwork->TotalCells(); cell && n > 0; --n) {
        const CellPosition at = GetCellPosition(cell);
        distances.push_back(DistanceToCentre(at.X + 0.5, at.Y + 0.5));
        if (!IsReached(cell))
            break;
        cell = cell->Parent;
    }
    return distances;
}

// The light tube, traced once for every test of the suite.
class TubeTrace : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        Stacks = new MultiStack;
        BuildTubeStack(*Stacks, false);
        Router = new PatchworkRouter(Stacks);
        testsupport::RecordingMessages messages;
        Traced = TraceAlongTube(*Router, false);
        Quiet = messages.Texts.empty();
    }
    static void TearDownTestSuite()
    {
        delete Router;
        delete Stacks;
    }

    static MultiStack *Stacks;
    static PatchworkRouter *Router;
    static bool Traced, Quiet;
};

MultiStack *TubeTrace::Stacks = nullptr;
PatchworkRouter *TubeTrace::Router = nullptr;
bool TubeTrace::Traced = false, TubeTrace::Quiet = false;
} // namespace

TEST_F(TubeTrace, RouteReachesTheTargetAlongTheCentreLine)
{
    ASSERT_TRUE(Traced);
    EXPECT_TRUE(Quiet);
    EXPECT_GT(Router->Patchwork->Count(), 11); // the start column and columns added on the way
    const std::vector<double> d = RouteDistances(*Router);
    ASSERT_GT(d.size(), 230u);
    double sum = 0;
    for (size_t i = 0; i < d.size(); ++i) {
        EXPECT_LE(d[i], 3.0) << "cell " << i;
        sum += d[i];
    }
    EXPECT_LE(sum / d.size(), 1.0);
}

TEST_F(TubeTrace, NodesEverySegmentLengthOnTheTube)
{
    ASSERT_TRUE(Traced);
    TreeHandler tree;
    TreeOverlay *root = Router->RouteToTree(EndX, EndY, TubeSlice, &tree, 3);
    ASSERT_NE(root, nullptr);
    ASSERT_GE(tree.NodeCount(), 20);
    // The first node sits on the target, the last (the root) near the start.
    EXPECT_EQ(tree.Node(0)->X(), EndX + 0.5f);
    EXPECT_EQ(tree.Node(0)->Y(), EndY + 0.5f);
    EXPECT_EQ(root, tree.Node(tree.NodeCount() - 1));
    EXPECT_EQ(root->Parent, nullptr);
    EXPECT_LT(root->X(), StartX + Spacing + 2.0f);
    for (int i = 0; i < tree.NodeCount(); ++i) {
        TreeOverlay *n = tree.Node(i);
        EXPECT_EQ(n->Type, 3);
        EXPECT_LE(DistanceToCentre(n->X(), n->Y()), 3.0) << i;
        EXPECT_NEAR(n->Z(), TubeSlice, 1.0f) << i;
        if (n->Parent) {
            EXPECT_EQ(n->Parent, tree.Node(i + 1));
            // A node is made at the first cell at least one spacing on; cells are at most a
            // diagonal step apart.
            const float step = n->PlanarDistance(n->Parent) + (n->Parent->Z() - n->Z()) * 0.5f;
            if (n->Parent != root) {
                EXPECT_GE(step, Spacing) << i;
            }
            EXPECT_LT(step, Spacing + 1.5f) << i;
        }
    }
    EXPECT_EQ(Router->PostProcessing.Count, tree.NodeCount());
    EXPECT_EQ(Router->PostProcessing.Record(0).Node, root); // records run from the root to the tip
}

TEST_F(TubeTrace, PostProcessingPutsNodesInTheTubeSliceWithItsWidth)
{
    ASSERT_TRUE(Traced);
    TreeHandler tree;
    ASSERT_NE(Router->RouteToTree(EndX, EndY, TubeSlice, &tree, 3), nullptr);
    Router->BeginPostProcessing();
    EXPECT_TRUE(Router->ApplyZReestimation());
    EXPECT_TRUE(Router->ApplyRadiusEstimation());
    EXPECT_TRUE(Router->ApplyMedianRadiusFilter());
    EXPECT_EQ(Router->PostProcessing.NewestVersion, 3);
    for (int i = 0; i < tree.NodeCount(); ++i) {
        EXPECT_EQ(tree.Node(i)->Z(), static_cast<float>(TubeSlice)) << i;
        // A Gaussian cross-section of sigma 2: the band darker than a tenth of the way up from the
        // bottom is two to four rows wide.
        EXPECT_GE(tree.Node(i)->Radius(), 1.0f) << i;
        EXPECT_LE(tree.Node(i)->Radius(), 3.0f) << i;
    }
}

TEST_F(TubeTrace, ReplayingTheSavedTraceGivesTheSameNodes)
{
    ASSERT_TRUE(Traced);
    TreeHandler live;
    ASSERT_NE(Router->RouteToTree(EndX, EndY, TubeSlice, &live, 3), nullptr);
    testsupport::TempDir dir;
    ASSERT_TRUE(Router->SaveToFile(dir.File("trace.txt")));

    testsupport::RecordingMessages messages;
    PatchworkRouter replay(Stacks);
    replay.Patchwork->DarkDendrites = false; // the caller's settings, as for the trace
    replay.Finder->Threshold = 0;
    ASSERT_TRUE(replay.LoadFromFile(dir.File("trace.txt"), true, true));
    EXPECT_EQ(replay.Finder->Threshold, 51);
    EXPECT_EQ(replay.Patchwork->Sigma, 2.0f);
    ASSERT_EQ(replay.Patchwork->Count(), Router->Patchwork->Count());
    for (int i = 0; i < replay.Patchwork->Count(); ++i) {
        const PatchParams &a = replay.Patchwork->Patch(i)->Params, &b = Router->Patchwork->Patch(i)->Params;
        EXPECT_EQ(a.X, b.X);
        EXPECT_EQ(a.Y, b.Y);
        EXPECT_EQ(a.Size, b.Size);
        EXPECT_EQ(a.Z, b.Z);
    }
    ASSERT_EQ(messages.Texts.size(), 2u);
    EXPECT_EQ(messages.Texts[0].rfind(
                  std::to_string(Router->Patchwork->Count()) + " patches successfully processed in ", 0),
              0u);
    EXPECT_EQ(messages.Texts[1].rfind("Route successfully calculated in ", 0), 0u);

    TreeHandler replayed;
    ASSERT_NE(replay.RouteToTree(replay.TargetX, replay.TargetY, replay.TargetZ, &replayed, 3), nullptr);
    EXPECT_EQ(NodesOf(replayed), NodesOf(live));
}

TEST_F(TubeTrace, DarkTubeOnInvertedStackGivesTheSameNodesWithinAPixel)
{
    ASSERT_TRUE(Traced);
    TreeHandler light;
    ASSERT_NE(Router->RouteToTree(EndX, EndY, TubeSlice, &light, 3), nullptr);
    MultiStack inverted;
    BuildTubeStack(inverted, true);
    PatchworkRouter router(&inverted);
    ASSERT_TRUE(TraceAlongTube(router, true));
    TreeHandler dark;
    ASSERT_NE(router.RouteToTree(EndX, EndY, TubeSlice, &dark, 3), nullptr);
    // The filter's integer arithmetic is not exactly mirror-symmetric (shifts round down, the
    // first-derivative taps round towards +infinity), so near-ties may fall a pixel apart.
    const std::vector<NodeValues> a = NodesOf(dark), b = NodesOf(light);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_LE(std::fabs(a[i].X - b[i].X), 1.0f) << a[i] << " " << b[i];
        EXPECT_LE(std::fabs(a[i].Y - b[i].Y), 1.0f) << a[i] << " " << b[i];
        EXPECT_EQ(a[i].Z, b[i].Z) << a[i] << " " << b[i];
    }
}

// The worker routes on its own thread under the router's lock while this thread moves the target
// and reads the patches and the route to it, as the main window does on every mouse move.
TEST_F(TubeTrace, WorkerThreadRoutesWhileTheRouteIsRead)
{
    PatchworkRouter router(Stacks);
    ApplySettings(router, false);
    ASSERT_TRUE(router.InitialiseRouting(StartX, CentreRow(StartX), TubeSlice));
    std::atomic<int> targetX{StartX}, targetY{CentreRow(StartX)};
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        while (!stop.load()) {
            std::lock_guard<std::mutex> lock(router.StateLock());
            router.Expand(Batch);
            router.ExtendPatchwork(targetX.load(), targetY.load(), static_cast<float>(TubeSlice));
        }
    });
    OverlayHandler preview;
    bool allReached = true;
    for (const auto &[x, y] : Targets()) {
        targetX = x;
        targetY = y;
        bool reached = false;
        const testsupport::HangLimit limit(std::chrono::seconds(60));
        while (!reached && !limit.Up()) {
            {
                std::lock_guard<std::mutex> lock(router.StateLock());
                preview.Clear();
                router.Patchwork->AddPatchOutlines(&preview);
                if (RouteCell *end =
                        router.Finder->FindLowestCostCell(x, y, TubeSlice - 2, TubeSlice + 2, 1)) {
                    const CellPosition at = GetCellPosition(end);
                    router.Finder->AddRouteLines(at.X, at.Y, end->Patch->Params.Z, &preview);
                }
                reached = Reached(router, x, y);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        allReached = allReached && reached;
    }
    stop = true;
    worker.join();
    ASSERT_TRUE(allReached);
    TreeHandler tree;
    ASSERT_NE(router.RouteToTree(EndX, EndY, TubeSlice, &tree, 3), nullptr);
    for (int i = 0; i < tree.NodeCount(); ++i)
        EXPECT_LE(DistanceToCentre(tree.Node(i)->X(), tree.Node(i)->Y()), 3.0) << i;
}
