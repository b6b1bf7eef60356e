// The tree's 3D tube geometry and the main 2D view's full redraw.
//
// BuildTubes is timed at 10^3, 10^4 and 10^5 nodes (it must stay linear, and well under a 60 Hz
// frame at 10^4 nodes), against a baseline walk that only refreshes every node's segment length.
// The redraw of a 1920 x 1080 view with three stacks and 10^4 nodes is timed against the same
// view drawing its backdrop only (background and grid).
#include "bench/BenchTree.h"
#include "core/images/Multistacklib.h"
#include "core/tree/Overlaylib.h"
#include "core/tree/Scrollingoverlaylib.h"
#include "core/tree/Treehandlerlib.h"

#include <benchmark/benchmark.h>

#include <random>

namespace
{
void BM_BuildTubes(benchmark::State &State)
{
    TreeHandler tree;
    GrowTree(tree, int(State.range(0)), 2000);
    for (auto _ : State) {
        tree.BuildTubes();
        benchmark::DoNotOptimize(tree.Node(tree.NodeCount() - 1)->Tube3D().RingOffset);
    }
    State.SetItemsProcessed(State.iterations() * State.range(0));
    State.SetComplexityN(State.range(0));
}
BENCHMARK(BM_BuildTubes)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_BaselineLengthWalk(benchmark::State &State)
{
    TreeHandler tree;
    GrowTree(tree, int(State.range(0)), 2000);
    for (auto _ : State) {
        for (int i = 0; i < tree.NodeCount(); i++)
            tree.Node(i)->UpdateLength();
        benchmark::DoNotOptimize(tree.Node(tree.NodeCount() - 1)->SegmentLength);
    }
    State.SetItemsProcessed(State.iterations() * State.range(0));
}
BENCHMARK(BM_BaselineLengthWalk)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond);

// Three 1024 x 1024 stacks of 8 slices side by side and overlapping, as loaded with Load and
// Add, under a 1920 x 1080 window at zoom 0.
struct RedrawScene {
    RedrawScene() : Image(1920, 1080), View(&Image)
    {
        const int origins[3][2] = {{0, 0}, {512, 1024}, {1024, 1024}};
        std::mt19937 rng(7);
        for (const auto &origin : origins) {
            SerialStack *stack = Stacks.AddStack();
            stack->OriginX = origin[0];
            stack->OriginY = origin[1];
            for (int s = 0; s < 8; s++) {
                auto image = std::make_unique<TFakeBitmap>(1024, 1024, pf8bit);
                for (int y = 0; y < 1024; y++)
                    for (int x = 0; x < 1024; x++)
                        image->Row(y)[x] = (unsigned char)(rng() >> 24);
                stack->AddEmptySlice()->SetImage(std::move(image));
            }
        }
        View.Stacks = &Stacks;
        View.ScrollX = 200;
        View.ScrollY = 400;
        GrowTree(*View.Tree, 10000, 2000);
        View.Tree->FocusDepth = 4;
    }
    TImage Image;
    MultiStack Stacks;
    ScrollingOverlay View;
};

void BM_Redraw1920x1080ThreeStacks10kNodes(benchmark::State &State)
{
    RedrawScene scene;
    for (auto _ : State)
        scene.View.Draw(true, true, 4);
    State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_Redraw1920x1080ThreeStacks10kNodes)->Unit(benchmark::kMillisecond);

void BM_BaselineRedrawBackdropOnly(benchmark::State &State)
{
    RedrawScene scene;
    for (auto _ : State)
        scene.View.Draw(false, false, 4);
    State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_BaselineRedrawBackdropOnly)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
