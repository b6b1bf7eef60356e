// The whole semi-automatic trace of the engine tests, timed: start on the synthetic tube, move the
// target along it while batches of 500 expansions and patchwork extensions run as the worker runs
// them, turn the route into nodes and post-process them. Reported: the total per trace, patches
// made per second of patch making and cells expanded per second of routing. Baseline: making the
// same patches alone (the floor of any trace over them).
//
// The timing tests of patch making: 4 x 50 patches one after the other against the same work on
// four threads; the speed-up should approach min(4, cores). Each iteration runs both, the single
// thread first, each on threads that have made no patch before (first use: a thread keeps the
// buffers of its finished patches for its next ones). Reported: the median of the iterations'
// speed-ups, and per patch the process CPU time and page faults of each.
#include "core/images/Multistacklib.h"
#include "core/tracing/Patchrouterlib.h"
#include "core/tracing/Patchworkstack.h"
#include "core/tracing/Routinglib.h"
#include "core/tree/Treehandlerlib.h"
#include "platform/Messages.h"
#include "tests/core/tracing/engine/SyntheticTube.h"
#include "tests/support/SilentMessages.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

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

// Process CPU seconds (user and system) and minor page faults so far.
struct Usage {
    double cpu = 0;
    double faults = 0;
};

Usage ProcessUsage()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto seconds = [](const timeval &t) { return static_cast<double>(t.tv_sec) + 1e-6 * t.tv_usec; };
    return {seconds(u.ru_utime) + seconds(u.ru_stime), static_cast<double>(u.ru_minflt)};
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// Warm: the benchmark's own thread, which keeps the buffers of its patches across iterations.
void NonThreadedProcessing(benchmark::State &state)
{
    testsupport::SilentMessages quiet;
    platform::SetMessageService(&quiet);
    PatchworkRouter router(&Stacks());
    router.NonThreadedProcessingTest(); // the thread's first patches outside the timing
    const Usage before = ProcessUsage();
    for (auto _ : state)
        router.NonThreadedProcessingTest();
    const Usage after = ProcessUsage();
    const double patches = 200.0 * static_cast<double>(state.iterations());
    state.counters["patches/s"] = benchmark::Counter(patches, benchmark::Counter::kIsRate);
    state.counters["cpu_ms/patch"] = 1e3 * (after.cpu - before.cpu) / patches;
    state.counters["faults/patch"] = (after.faults - before.faults) / patches;
    platform::SetMessageService(nullptr);
}

void ThreadedProcessing(benchmark::State &state)
{
    testsupport::SilentMessages quiet;
    platform::SetMessageService(&quiet);
    PatchworkRouter router(&Stacks());
    std::vector<double> speedUps;
    Usage singleUse, threadedUse;
    for (auto _ : state) {
        // The single-threaded run of the same iteration is the baseline of the speed-up; it runs
        // on a new thread, as each of the four does.
        state.PauseTiming();
        Usage u0 = ProcessUsage();
        auto begin = Clock::now();
        std::thread([&router] { router.NonThreadedProcessingTest(); }).join();
        const double single = Seconds(Clock::now() - begin);
        Usage u1 = ProcessUsage();
        state.ResumeTiming();
        begin = Clock::now();
        router.ThreadedProcessingTest();
        const double threaded = Seconds(Clock::now() - begin);
        state.PauseTiming();
        const Usage u2 = ProcessUsage();
        singleUse.cpu += u1.cpu - u0.cpu;
        singleUse.faults += u1.faults - u0.faults;
        threadedUse.cpu += u2.cpu - u1.cpu;
        threadedUse.faults += u2.faults - u1.faults;
        speedUps.push_back(single / threaded);
        state.ResumeTiming();
    }
    const double patches = 200.0 * static_cast<double>(state.iterations());
    state.counters["patches/s"] = benchmark::Counter(patches, benchmark::Counter::kIsRate);
    state.counters["speed-up"] = Median(speedUps);
    state.counters["expected"] = std::min(4u, std::max(1u, std::thread::hardware_concurrency()));
    state.counters["cpu_ms/patch_1"] = 1e3 * singleUse.cpu / patches;
    state.counters["cpu_ms/patch_4"] = 1e3 * threadedUse.cpu / patches;
    state.counters["faults/patch_1"] = singleUse.faults / patches;
    state.counters["faults/patch_4"] = threadedUse.faults / patches;
    platform::SetMessageService(nullptr);
}
} // namespace

BENCHMARK(PatchesAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(WholeTrace)->Unit(benchmark::kMillisecond);
BENCHMARK(NonThreadedProcessing)->Unit(benchmark::kMillisecond);
BENCHMARK(ThreadedProcessing)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(4.0);

BENCHMARK_MAIN();
