// Route search over a flooded column of 11 patches of 128 x 128 cells cut from a synthetic stack
// with neurite-like ridges: cells routed per second until the queue runs dry, and the time of
// one batch of 500 expansions as the tracing worker runs it (p50 and p99 over every batch).
// The baseline is a plain walk over the same cells (visiting each once), the floor of any search.
#include "core/images/Fakebitmaplib.h"
#include "core/images/Multistacklib.h"
#include "core/images/Serialstacklib.h"
#include "core/tracing/Patchworkstack.h"
#include "core/tracing/Routinglib.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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
BENCHMARK(ExpandBatchLatency)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
