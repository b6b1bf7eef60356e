// The whole semi-automatic trace of the engine tests, timed: start on the synthetic tube, move the
// target along it while batches of 500 expansions and patchwork extensions run as the worker runs
// them, turn the route into nodes and post-process them. Reported: the total per trace, patches
// made per second of patch making and cells expanded per second of routing. Baseline: making the
// same patches alone (the floor of any trace over them).
//
// The timing tests of patch making: 4 x 50 patches one after the other against the same work on
// four threads; the speed-up should approach min(4, cores).
#include "core/images/Multistacklib.h"
#include "core/tracing/Patchrouterlib.h"
#include "core/tracing/Patchworkstack.h"
#include "core/tracing/Routinglib.h"
#include "core/tree/Treehandlerlib.h"
#include "platform/Messages.h"
#include "tests/core/tracing/engine/SyntheticTube.h"
#include "tests/support/SilentMessages.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

namespace
{
using namespace tubestack;
using Clock = std::chrono::steady_clock;

MultiStack &Stacks()
{
    static MultiStack *stacks = [] {
        auto *s = new MultiStack;
        BuildTubeStack(*s, false);
        return s;
    }();
    return *stacks;
}

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

struct TraceTimes {
    double patching = 0, routing = 0;
    long long patches = 0, cells = 0;
};

// One trace as the engine tests run it; answers the patch squares it made.
std::vector<PatchParams> Trace(TraceTimes &times)
{
    PatchworkRouter router(&Stacks());
    router.Patchwork->Sigma = 2.0f;
    router.Patchwork->DarkDendrites = false;
    router.Finder->Threshold = 51;
    auto begin = Clock::now();
    router.InitialiseRouting(10, CentreRow(10), TubeSlice);
    times.patching += Seconds(Clock::now() - begin);
    auto reached = [&](int x, int y) {
        RouteCell *cell = router.GetCell(x, y, static_cast<float>(TubeSlice));
        return cell && (IsReached(cell) || cell->Cost == 0.0f);
    };
    for (int x = 15; x <= 245; x = x == 240 ? 245 : x + 5) {
        const int y = CentreRow(x);
        for (int b = 0; b < 400 && !reached(x, y); ++b) {
            begin = Clock::now();
            times.cells += router.Expand(500);
            const auto middle = Clock::now();
            router.ExtendPatchwork(x, y, static_cast<float>(TubeSlice));
            const auto end = Clock::now();
            times.routing += Seconds(middle - begin);
            times.patching += Seconds(end - middle);
        }
        if (x == 245)
            break;
    }
    TreeHandler tree;
    router.RouteToTree(245, CentreRow(245), TubeSlice, &tree, 3);
    router.BeginPostProcessing();
    router.ApplyZReestimation();
    router.ApplyRadiusEstimation();
    router.ApplyMedianRadiusFilter();
    times.patches += router.Patchwork->Count();
    std::vector<PatchParams> squares;
    for (int i = 0; i < router.Patchwork->Count(); ++i)
        squares.push_back(router.Patchwork->Patch(i)->Params);
    return squares;
}

void WholeTrace(benchmark::State &state)
{
    testsupport::SilentMessages quiet;
    platform::SetMessageService(&quiet);
    Stacks();
    TraceTimes times;
    for (auto _ : state)
        benchmark::DoNotOptimize(Trace(times));
    state.counters["patches/s"] = static_cast<double>(times.patches) / times.patching;
    state.counters["cells/s"] = static_cast<double>(times.cells) / times.routing;
    state.counters["patches"] = static_cast<double>(times.patches) / static_cast<double>(state.iterations());
    state.counters["cells"] = static_cast<double>(times.cells) / static_cast<double>(state.iterations());
    platform::SetMessageService(nullptr);
}

// Baseline: the same squares made and filtered with nothing else.
void PatchesAlone(benchmark::State &state)
{
    testsupport::SilentMessages quiet;
    platform::SetMessageService(&quiet);
    TraceTimes ignored;
    const std::vector<PatchParams> squares = Trace(ignored);
    long long made = 0;
    for (auto _ : state) {
        for (const PatchParams &p : squares) {
            DynamicPatch patch;
            patch.Generate(
                &Stacks(),
                MakePatchParams(p.X + p.Size / 2, p.Y + p.Size / 2, static_cast<int>(p.Z), p.Size, 0), 2.0f,
                false);
            ++made;
        }
    }
    state.counters["patches/s"] = benchmark::Counter(static_cast<double>(made), benchmark::Counter::kIsRate);
    platform::SetMessageService(nullptr);
}

void NonThreadedProcessing(benchmark::State &state)
{
    testsupport::SilentMessages quiet;
    platform::SetMessageService(&quiet);
    PatchworkRouter router(&Stacks());
    for (auto _ : state)
        router.NonThreadedProcessingTest();
    state.counters["patches/s"] =
        benchmark::Counter(200.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    platform::SetMessageService(nullptr);
}

void ThreadedProcessing(benchmark::State &state)
{
    testsupport::SilentMessages quiet;
    platform::SetMessageService(&quiet);
    PatchworkRouter router(&Stacks());
    double single = 0, threaded = 0;
    for (auto _ : state) {
        // The single-threaded run of the same iteration is the baseline of the speed-up.
        state.PauseTiming();
        auto begin = Clock::now();
        router.NonThreadedProcessingTest();
        single += Seconds(Clock::now() - begin);
        state.ResumeTiming();
        begin = Clock::now();
        router.ThreadedProcessingTest();
        threaded += Seconds(Clock::now() - begin);
    }
    state.counters["patches/s"] =
        benchmark::Counter(200.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["speed-up"] = single / threaded;
    state.counters["expected"] = std::min(4u, std::max(1u, std::thread::hardware_concurrency()));
    platform::SetMessageService(nullptr);
}
} // namespace

BENCHMARK(PatchesAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(WholeTrace)->Unit(benchmark::kMillisecond);
BENCHMARK(NonThreadedProcessing)->Unit(benchmark::kMillisecond);
BENCHMARK(ThreadedProcessing)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
