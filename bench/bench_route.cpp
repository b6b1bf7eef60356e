// Route search over a flooded column of 11 patches of 128 x 128 cells cut from a synthetic stack
// with neurite-like ridges: cells routed per second until the queue runs dry, and the time of
// one batch of 500 expansions as the tracing worker runs it (p50 and p99 over every batch).
// Baselines: a plain walk over the same cells (visiting each once), the floor of any search, and a
// textbook Dijkstra with a binary heap over the same cells and step costs, the plain alternative.
#include "core/images/Fakebitmaplib.h"
#include "core/images/Multistacklib.h"
#include "core/images/Serialstacklib.h"
#include "core/tracing/Patchworkstack.h"
#include "core/tracing/Routinglib.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <queue>
#include <random>
#include <vector>

namespace
{
constexpr int SliceSize = 256, Slices = 11, PatchSize = 128, Centre = 128, MiddlePlane = 5;

struct Column {
    MultiStack stacks;
    PatchworkStack patchwork{&stacks};
    RouteFinder finder;

    Column()
    {
        SerialStack *stack = stacks.AddStack();
        std::mt19937 random(3);
        std::uniform_int_distribution<int> noise(0, 25);
        for (int s = 0; s < Slices; ++s) {
            auto image = std::make_unique<TFakeBitmap>(SliceSize, SliceSize, pf8bit);
            for (int y = 0; y < SliceSize; ++y)
                for (int x = 0; x < SliceSize; ++x) {
                    const double a = std::fabs(y - 128 - 40 * std::sin((x + 7 * s) / 30.0));
                    const double b = std::fabs(x - 100 - 0.5 * y + 3 * s);
                    const double ridge = 200.0 * (std::exp(-a * a / 3.0) + std::exp(-b * b / 3.0));
                    image->Data[y * SliceSize + x] =
                        static_cast<unsigned char>(std::min(255, static_cast<int>(ridge) + noise(random)));
                }
            stack->AddEmptySlice()->SetImage(std::move(image));
        }
        DynamicPatch *previous = nullptr;
        for (int z = 0; z < Slices; ++z)
            previous = patchwork.AddPatch(Centre, Centre, z, PatchSize, 0, previous);
        finder.Threshold = 0; // flood every cell
    }

    void Start()
    {
        for (int i = 0; i < patchwork.Count(); ++i)
            patchwork.Patch(i)->ResetCells();
        finder.InitialiseMap(&patchwork, Centre, Centre, MiddlePlane);
    }
};

Column &SharedColumn()
{
    static Column column;
    return column;
}

void FloodColumn(benchmark::State &state)
{
    Column &column = SharedColumn();
    long long cells = 0;
    for (auto _ : state) {
        state.PauseTiming();
        column.Start();
        state.ResumeTiming();
        cells += column.finder.Expand(0);
    }
    state.counters["cells/s"] = benchmark::Counter(static_cast<double>(cells), benchmark::Counter::kIsRate);
    state.counters["cells"] = static_cast<double>(cells) / static_cast<double>(state.iterations());
}

// Baseline: one visit per cell of the same column (touching each cell's record once).
void VisitEveryCell(benchmark::State &state)
{
    Column &column = SharedColumn();
    long long cells = 0;
    for (auto _ : state) {
        float sum = 0;
        for (int i = 0; i < column.patchwork.Count(); ++i) {
            DynamicPatch *patch = column.patchwork.Patch(i);
            for (int c = 0; c < patch->CellWidth * patch->CellHeight; ++c)
                sum += patch->Cells[c].Cost + static_cast<float>(patch->StrengthOf(&patch->Cells[c]));
            cells += patch->CellWidth * patch->CellHeight;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["cells/s"] = benchmark::Counter(static_cast<double>(cells), benchmark::Counter::kIsRate);
}

// The plain alternative the bucket queue exists to beat: a textbook Dijkstra with a binary heap
// (std::priority_queue, lazy deletion) over the same cells, the same 8 + 9 + 9 neighbourhood and
// the same step cost function, its distances in an array of its own.
void BinaryHeapDijkstra(benchmark::State &state)
{
    Column &column = SharedColumn();
    PatchworkStack &pw = column.patchwork;
    const int planes = pw.Count();
    const int perPlane = pw.Patch(0)->CellWidth * pw.Patch(0)->CellHeight;
    std::vector<float> dist(static_cast<size_t>(planes) * perPlane);
    struct Entry {
        float cost;
        RouteCell *cell;
        bool operator>(const Entry &o) const { return cost > o.cost; }
    };
    // The column has one patch per plane, so a cell's plane is its patch's depth.
    auto slot = [&](RouteCell *c) {
        return static_cast<size_t>(c->Patch->Params.Z) * perPlane + static_cast<size_t>(c->Patch->IndexOf(c));
    };
    long long cells = 0;
    for (auto _ : state) {
        state.PauseTiming();
        column.Start(); // the cost function reads the patches' strengths and directions only
        std::fill(dist.begin(), dist.end(), 1e20f);
        std::priority_queue<Entry, std::vector<Entry>, std::greater<>> heap;
        RouteCell *start = pw.Patch(MiddlePlane)->CellInSquare(Centre, Centre);
        state.ResumeTiming();
        dist[slot(start)] = 0;
        heap.push({0, start});
        while (!heap.empty()) {
            const Entry top = heap.top();
            heap.pop();
            if (top.cost > dist[slot(top.cell)])
                continue;
            ++cells;
            const CellPosition at = GetCellPosition(top.cell);
            auto relax = [&](RouteCell *next) {
                if (!next)
                    return;
                const float cost = top.cost + column.finder.StepCost(top.cell, next);
                float &d = dist[slot(next)];
                if (cost < d) {
                    d = cost;
                    heap.push({cost, next});
                }
            };
            DynamicPatch *patch = top.cell->Patch;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    if (dx || dy)
                        relax(patch->CellInSquare(at.X + dx, at.Y + dy));
                    for (DynamicPatch *other : {patch->Below, patch->Above})
                        if (other)
                            relax(other->CellInSquare(at.X + dx, at.Y + dy));
                }
        }
    }
    state.counters["cells/s"] = benchmark::Counter(static_cast<double>(cells), benchmark::Counter::kIsRate);
    state.counters["cells"] = static_cast<double>(cells) / static_cast<double>(state.iterations());
}

void ExpandBatchLatency(benchmark::State &state)
{
    Column &column = SharedColumn();
    std::vector<double> micros;
    for (auto _ : state) {
        state.PauseTiming();
        column.Start();
        state.ResumeTiming();
        for (;;) {
            const auto begin = std::chrono::steady_clock::now();
            const int expanded = column.finder.Expand(500);
            const auto end = std::chrono::steady_clock::now();
            if (expanded == 500)
                micros.push_back(std::chrono::duration<double, std::micro>(end - begin).count());
            if (expanded < 500)
                break;
        }
    }
    std::sort(micros.begin(), micros.end());
    auto percentile = [&](double p) {
        return micros.empty() ? 0.0
                              : micros[std::min(micros.size() - 1, static_cast<size_t>(p * micros.size()))];
    };
    state.counters["batches"] = static_cast<double>(micros.size());
    state.counters["batch_p50_us"] = percentile(0.50);
    state.counters["batch_p99_us"] = percentile(0.99);
    state.counters["batch_max_us"] = micros.empty() ? 0.0 : micros.back();
}
} // namespace

BENCHMARK(VisitEveryCell)->Unit(benchmark::kMillisecond);
BENCHMARK(FloodColumn)->Unit(benchmark::kMillisecond);
BENCHMARK(BinaryHeapDijkstra)->Unit(benchmark::kMillisecond);
BENCHMARK(ExpandBatchLatency)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
