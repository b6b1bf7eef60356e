// Redraw of a 1920 x 1080 view of a 4096 x 4096 8-bit slice at several zooms and in each
// interpolation mode, in nanoseconds per window pixel, against a plain memcpy of the window's
// bytes measured in the same run (the repetitions of all of them interleaved, so that a shared
// machine's load falls on baseline and redraws alike; medians reported). Also counts the C++
// allocations made per frame (expected 0), and times the first redraw of a new view beside the
// warm ones.
#include "core/images/Imageproclib.h"
#include "core/tree/Scrollingwinlib.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace
{
std::atomic<long> allocations{0};
} // namespace

void *operator new(std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept
{
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}

namespace
{
constexpr int WindowW = 1920, WindowH = 1080, ImageSize = 4096;

TFakeBitmap &Slice()
{
    static TFakeBitmap *slice = [] {
        auto *b = new TFakeBitmap(ImageSize, ImageSize, pf8bit);
        unsigned v = 12345;
        for (int y = 0; y < ImageSize; y++)
            for (int x = 0; x < ImageSize; x++) {
                v = v * 1103515245u + 12345u;
                b->Row(y)[x] = static_cast<unsigned char>((x ^ y) + (v >> 28));
            }
        return b;
    }();
    return *slice;
}

void BM_MemcpyWindow(benchmark::State &state)
{
    const std::size_t bytes = std::size_t(WindowW) * WindowH * 4;
    std::vector<unsigned char> from(bytes, 1), to(bytes, 2);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_px"] =
        benchmark::Counter(double(WindowW) * WindowH,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Zoom level for a factor: reductions are negative levels.
int LevelFor(int numerator, int denominator)
{
    return numerator >= denominator ? numerator / denominator - 1 : 1 - denominator / numerator;
}

// A view of the slice's middle at the zoom and interpolation of the benchmark's arguments.
void SetUpView(ScrollingWin &view, const benchmark::State &state)
{
    view.AssignBitmap(&Slice());
    BuildContrastLookUp(view.LookUp, 20, 230);
    view.Zoom = LevelFor(int(state.range(0)), int(state.range(1)));
    view.Interpolation = static_cast<unsigned char>(state.range(2));
    // Centre the slice's middle in the window.
    view.ScrollX = view.ScaleToScreenInt(ImageSize / 2) - WindowW / 2;
    view.ScrollY = view.ScaleToScreenInt(ImageSize / 2) - WindowH / 2;
}

std::string Label(const benchmark::State &state)
{
    const int interpolation = int(state.range(2));
    return std::string(interpolation == 0   ? "nearest"
                       : interpolation == 1 ? "bilinear"
                                            : "bicubic") +
           " x" + std::to_string(state.range(0)) + "/" + std::to_string(state.range(1));
}

void BM_Draw(benchmark::State &state)
{
    TImage image(WindowW, WindowH);
    image.Picture.fill(0);
    ScrollingWin view(&image);
    SetUpView(view, state);
    view.Draw(); // first touch of the window's pages outside the timing
    const unsigned char *bits = image.Picture.constBits();
    const long before = allocations.load();
    for (auto _ : state) {
        view.Draw();
        benchmark::ClobberMemory();
    }
    const long perFrame = (allocations.load() - before) / long(state.iterations());
    state.counters["allocs_per_frame"] = double(perFrame);
    state.counters["ns_per_px"] =
        benchmark::Counter(double(WindowW) * WindowH,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    if (image.Picture.constBits() != bits)
        state.SkipWithError("the window bitmap was reallocated");
    state.SetLabel(Label(state));
}

// The first redraw of a new view into a new window (its pages already cleared, as a shown window's
// are): what a zoom or mode change costs before the view's buffers are warm.
void BM_FirstDraw(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        {
            TImage image(WindowW, WindowH);
            image.Picture.fill(0);
            ScrollingWin view(&image);
            SetUpView(view, state);
            state.ResumeTiming();
            view.Draw();
            benchmark::ClobberMemory();
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    state.counters["ns_per_px"] =
        benchmark::Counter(double(WindowW) * WindowH,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetLabel("first " + Label(state));
}
} // namespace

BENCHMARK(BM_MemcpyWindow)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_Draw)
    ->ArgsProduct({{1}, {8}, {0, 1, 2}})
    ->ArgsProduct({{1}, {2}, {0, 1, 2}})
    ->ArgsProduct({{1, 2, 4, 16}, {1}, {0, 1, 2}})
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.2)
    ->Repetitions(5);
BENCHMARK(BM_FirstDraw)
    ->ArgsProduct({{2, 4, 16}, {1}, {2}})
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(10)
    ->Repetitions(5);

namespace
{
// Prints, after the usual table, each redraw's time per window pixel as a multiple of the copy.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration)
                continue;
            const double ns = run.GetAdjustedRealTime() *
                              (run.time_unit == benchmark::kMicrosecond ? 1e3 : 1.0) /
                              (double(WindowW) * WindowH);
            bool merged = false;
            for (auto &r : rows)
                if (r.name == run.run_name.str()) {
                    r.ns.push_back(ns);
                    merged = true;
                }
            if (!merged)
                rows.push_back({run.run_name.str(), run.report_label, {ns}});
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        // Interleaved repetitions arrive in any order: the copy first, then by label.
        std::sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) {
            return std::make_pair(!a.label.empty(), a.label) < std::make_pair(!b.label.empty(), b.label);
        });
        double copy = 0, copyFastest = 0;
        for (auto &r : rows)
            if (r.name.find("Memcpy") != std::string::npos) {
                copy = Median(r.ns);
                copyFastest = Fastest(r.ns);
            }
        std::printf("\nMedians of the repetitions (and fastest):\n%-24s %12s %12s %12s %12s\n", "redraw",
                    "ns/px", "x memcpy", "fastest", "x memcpy");
        for (auto &r : rows)
            std::printf("%-24s %12.3f %12.2f %12.3f %12.2f\n", r.label.empty() ? "memcpy" : r.label.c_str(),
                        Median(r.ns), copy > 0 ? Median(r.ns) / copy : 0.0, Fastest(r.ns),
                        copyFastest > 0 ? Fastest(r.ns) / copyFastest : 0.0);
    }

private:
    struct Row {
        std::string name, label;
        std::vector<double> ns;
    };
    static double Median(std::vector<double> v)
    {
        std::sort(v.begin(), v.end());
        const std::size_t n = v.size();
        return n == 0 ? 0.0 : n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
    }
    static double Fastest(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }
    std::vector<Row> rows;
};
} // namespace

int main(int argc, char **argv)
{
    // Repetitions of baseline and redraws interleaved unless the command line says otherwise.
    std::vector<char *> args(argv, argv + argc);
    bool interleaving = false;
    for (char *a : args)
        interleaving = interleaving || std::strncmp(a, "--benchmark_enable_random_interleaving", 38) == 0;
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    if (!interleaving)
        args.insert(args.begin() + 1, interleave);
    int count = int(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
