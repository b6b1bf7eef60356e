// A TIFF of a million pages of one pixel each (78 MB): walking its pages as a stack measures them
// (WalkTiffPages) against plain libtiff stepping through its directories in the same run, and
// opening it as a stack (LoadStack + LoadAllBitmaps, under a budget that takes it) for the
// first-use figure. Measuring must stay O(pages) and take seconds, not minutes.
//
// Counters: ratio_walk = walk time / plain libtiff's (the target is at most 1.5); walk_ms,
// libtiff_ms and open_ms are the times of one round.
#include "bench/BenchSupport.h"
#include "core/images/Serialstacklib.h"
#include "platform/Messages.h"
#include "tests/support/TiffPages.h"

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
constexpr std::uint32_t Pages = 1000000;

const std::string &PagesFile()
{
    static const std::string file = [] {
        const std::string f = bench::ScratchFolder("arbolyx_bench_tiff_pages") + "/tiny.tif";
        if (!testsupport::WriteTinyPages(f, Pages))
            std::abort();
        return f;
    }();
    return file;
}

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double WalkAsAStack()
{
    const auto start = std::chrono::steady_clock::now();
    TiffPageSizes pages;
    AnsiString reason;
    if (!WalkTiffPages(PagesFile(), pages, reason) || pages.Pixels.size() != Pages)
        std::abort();
    benchmark::DoNotOptimize(pages.Sides.back());
    return Seconds(start);
}

// Plain libtiff: each directory read and its sides asked for.
double WalkThroughLibtiff()
{
    const auto start = std::chrono::steady_clock::now();
    TIFFSetWarningHandler(nullptr);
    TIFF *tif = TIFFOpen(PagesFile().c_str(), "r");
    std::uint64_t pixels = 0, count = 0;
    do {
        std::uint32_t w = 0, h = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        pixels += std::uint64_t(w) * h;
        ++count;
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    if (count != Pages)
        std::abort();
    benchmark::DoNotOptimize(pixels);
    return Seconds(start);
}

double OpenAsAStack()
{
    const auto start = std::chrono::steady_clock::now();
    SerialStack stack;
    if (!stack.LoadStack(PagesFile(), false) || stack.SliceCount() != int(Pages) || !stack.LoadAllBitmaps() ||
        stack.LoadDeferred() || !stack.Slices.back()->IsLoaded())
        std::abort();
    return Seconds(start);
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_TiffPages(benchmark::State &state)
{
    PagesFile();
    SetStackMemoryBudget(std::int64_t(4) << 30); // the records of a million slices fit
    std::vector<double> ratios;
    double walk = 0, plain = 0, open = 0;
    for (auto _ : state) {
        // Alternating, so that drifts of a shared machine touch both alike.
        const double w = WalkAsAStack(), p = WalkThroughLibtiff();
        walk += w;
        plain += p;
        ratios.push_back(w / p);
        state.SetIterationTime(w);
    }
    open = OpenAsAStack();
    SetStackMemoryBudget(-1);
    const double n = static_cast<double>(state.iterations());
    state.counters["walk_ms"] = 1000 * walk / n;
    state.counters["libtiff_ms"] = 1000 * plain / n;
    state.counters["open_ms"] = 1000 * open;
    state.counters["ratio_walk"] = Median(ratios);
}
BENCHMARK(BM_TiffPages)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
} // namespace

BENCHMARK_MAIN();
