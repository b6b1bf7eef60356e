// The morphometrics of a whole tree: NeuronData from trees of 10^3 to 10^5 nodes, random branching
// and one long chain. Time must grow in proportion to the node count (the fitted complexity is
// printed as BigO), and 10^5 nodes must take well under 100 ms. The baseline is one plain pass
// over the same tree reading every node's fields and summing its segment lengths: the least any
// analysis of the tree must do; the ratio shows how much the full computation costs on top.
#include "analysis/Neurondata.h"
#include "analysis/Optiondata.h"
#include "core/tree/Treehandlerlib.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <random>

namespace
{
enum Shape { Random = 0, Chain = 1 };

// Trees are built once per size and shape, outside the timed loops.
TreeHandler &TreeOf(int count, Shape shape)
{
    static std::map<std::pair<int, int>, std::unique_ptr<TreeHandler>> trees;
    auto &slot = trees[{count, shape}];
    if (!slot) {
        slot = std::make_unique<TreeHandler>();
        std::mt19937 random(12345u + unsigned(count));
        std::uniform_real_distribution<float> step(-5, 5);
        std::uniform_real_distribution<float> radius(0.2f, 2);
        TreeOverlay *last = slot->AddNode(0, 0, 0, 3, nullptr);
        last->Type = 1;
        for (int i = 1; i < count; ++i) {
            TreeOverlay *parent = last;
            if (shape == Random && random() % 3 == 0)
                parent = slot->Node(int(random() % unsigned(i)));
            last = slot->AddNode(parent->X() + step(random), parent->Y() + step(random),
                                 parent->Z() + step(random), radius(random), parent);
            last->Type = 3;
        }
    }
    return *slot;
}

void BM_NeuronData(benchmark::State &state)
{
    TreeHandler &tree = TreeOf(int(state.range(0)), Shape(state.range(1)));
    OptionData options;
    options.SetDefaults();
    for (auto _ : state) {
        NeuronData n(&tree, &options, false);
        benchmark::DoNotOptimize(n.neuronProps["Total Area"]);
        n.Clear();
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_BaselineTreePass(benchmark::State &state)
{
    TreeHandler &tree = TreeOf(int(state.range(0)), Shape(state.range(1)));
    for (auto _ : state) {
        double sum = 0;
        for (int i = 0; i < tree.NodeCount(); ++i) {
            TreeOverlay *node = tree.Node(i);
            node->UpdateLength();
            sum += node->SegmentLength + node->Radius() + node->Type + (node->Parent ? 1 : 0);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void Sizes(benchmark::internal::Benchmark *b, Shape shape)
{
    for (int n : {1000, 10000, 100000})
        b->Args({n, shape});
    // Warm up first: the first computation pays for fresh memory pages, which says nothing about the
    // growth of the work.
    b->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5)->MinTime(1)->Complexity(benchmark::oN);
}
} // namespace

BENCHMARK(BM_NeuronData)->Apply([](auto *b) { Sizes(b, Random); }) -> Name("NeuronData/random");
BENCHMARK(BM_NeuronData)->Apply([](auto *b) { Sizes(b, Chain); }) -> Name("NeuronData/chain");
BENCHMARK(BM_BaselineTreePass)->Apply([](auto *b) { Sizes(b, Random); }) -> Name("Baseline/random");
BENCHMARK(BM_BaselineTreePass)->Apply([](auto *b) { Sizes(b, Chain); }) -> Name("Baseline/chain");
BENCHMARK_MAIN();
