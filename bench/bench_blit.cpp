// Redraw of a 1920 x 1080 view of a 4096 x 4096 8-bit slice at several zooms and in each
// interpolation mode, in nanoseconds per window pixel, against a plain memcpy of the window's
// bytes measured in the same run. Also counts the C++ allocations made per frame (expected 0).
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

void BM_Draw(benchmark::State &state)
{
    const int numerator = int(state.range(0)), denominator = int(state.range(1));
    const int interpolation = int(state.range(2));
    TImage image(WindowW, WindowH);
    image.Picture.fill(0);
    ScrollingWin view(&image);
    view.AssignBitmap(&Slice());
    BuildContrastLookUp(view.LookUp, 20, 230);
    view.Zoom = LevelFor(numerator, denominator);
    view.Interpolation = static_cast<unsigned char>(interpolation);
    // Centre the slice's middle in the window.
    view.ScrollX = view.ScaleToScreenInt(ImageSize / 2) - WindowW / 2;
    view.ScrollY = view.ScaleToScreenInt(ImageSize / 2) - WindowH / 2;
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
    state.SetLabel(std::string(interpolation == 0   ? "nearest"
                               : interpolation == 1 ? "bilinear"
                                                    : "bicubic") +
                   " x" + std::to_string(numerator) + "/" + std::to_string(denominator));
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
            // Repetitions: keep the fastest, the run least disturbed by other work on the machine.
            bool merged = false;
            for (auto &r : rows)
                if (r.name == run.run_name.str()) {
                    r.ns = std::min(r.ns, ns);
                    merged = true;
                }
            if (!merged)
                rows.push_back({run.run_name.str(), run.report_label, ns});
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        double copy = 0;
        for (auto &r : rows)
            if (r.name.find("Memcpy") != std::string::npos)
                copy = r.ns;
        std::printf("\nFastest of the repetitions:\n%-24s %12s %12s\n", "redraw", "ns/px", "x memcpy");
        for (auto &r : rows)
            std::printf("%-24s %12.3f %12.2f\n", r.label.empty() ? "memcpy" : r.label.c_str(), r.ns,
                        copy > 0 ? r.ns / copy : 0.0);
    }

private:
    struct Row {
        std::string name, label;
        double ns;
    };
    std::vector<Row> rows;
};
} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
