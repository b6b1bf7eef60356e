// Loading a 200-page 8-bit TIFF of 1024 x 1024 through SerialStack (LoadStack + LoadAllBitmaps)
// against reading the same pages with plain libtiff in the same run. Loading must stay O(pages):
// no reopening of the file and no walk down the directory chain per page.
//
// Counters: ratio_rgba = stack time / libtiff through its RGBA interface (which read grey pages
// before its strip reads did), every page kept as 8-bit grey (the target is at most 1.5); ratio_scanline =
// stack time / libtiff's raw 8-bit scanlines, the least work that gets the pixels into memory (for
// information). Both are medians of the per-round ratios.
#include "bench/BenchStackFile.h"
#include "core/images/Serialstacklib.h"
#include "platform/Messages.h"

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <string>
#include <vector>

namespace
{
constexpr int Side = 1024;
constexpr int Pages = 200;
const std::string StackFile = "/tmp/arbolyx_bench_stack_1024x1024x200.tif";

// Uncompressed pages, each marked with its page number.
void GenerateOnce()
{
    bench::WriteStackFileOnce(
        {StackFile, Pages, 0, 0, true}, [](int) { return std::uint32_t(Side); },
        [](std::uint32_t x, std::uint32_t y, int p) {
            const int ix = int(x), iy = int(y);
            return static_cast<unsigned char>((ix * 3 + iy * 5 + p * 7) ^ (ix >> 4));
        });
}

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The stack: record the slices, then read every image.
double LoadThroughStack()
{
    auto start = std::chrono::steady_clock::now();
    SerialStack stack;
    if (!stack.LoadStack(StackFile, false) || stack.SliceCount() != Pages || !stack.LoadAllBitmaps() ||
        !stack.Slices.back()->IsLoaded())
        std::abort();
    benchmark::DoNotOptimize(stack.GetBitmap(Pages - 1)->Data);
    return Seconds(start);
}

// Plain libtiff through the RGBA interface, every page kept as 8-bit grey.
double LoadThroughLibtiffRgba()
{
    auto start = std::chrono::steady_clock::now();
    std::vector<std::vector<unsigned char>> pages;
    TIFF *tif = TIFFOpen(StackFile.c_str(), "r");
    std::vector<std::uint32_t> raster(static_cast<size_t>(Side) * Side);
    do {
        std::uint32_t w = 0, h = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        if (!TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 1))
            std::abort();
        std::vector<unsigned char> grey(static_cast<size_t>(w) * h);
        for (size_t i = 0; i < grey.size(); ++i)
            grey[i] = static_cast<unsigned char>(TIFFGetR(raster[i]));
        pages.push_back(std::move(grey));
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    if (pages.size() != Pages)
        std::abort();
    benchmark::DoNotOptimize(pages.back().data());
    return Seconds(start);
}

// Plain libtiff's raw scanlines: the least work that gets the pixels into memory.
double LoadThroughLibtiffScanlines()
{
    auto start = std::chrono::steady_clock::now();
    std::vector<std::vector<unsigned char>> pages;
    TIFF *tif = TIFFOpen(StackFile.c_str(), "r");
    do {
        std::vector<unsigned char> page(static_cast<size_t>(Side) * Side);
        for (int y = 0; y < Side; ++y)
            if (TIFFReadScanline(tif, page.data() + static_cast<size_t>(y) * Side,
                                 static_cast<std::uint32_t>(y), 0) < 0)
                std::abort();
        pages.push_back(std::move(page));
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    if (pages.size() != Pages)
        std::abort();
    benchmark::DoNotOptimize(pages.back().data());
    return Seconds(start);
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_StackLoad(benchmark::State &state)
{
    GenerateOnce();
    // The allocator runs with its own settings, as in the program; what each contender freed is
    // given back to the system before the next one runs, so none profits from pages another has
    // just touched.
    std::vector<double> rgbaRatios, scanlineRatios;
    double stackTime = 0, rgbaTime = 0, scanlineTime = 0;
    for (auto _ : state) {
        // The three alternate in every round so that drifts of a shared machine touch them alike.
        malloc_trim(0);
        double s = LoadThroughStack();
        malloc_trim(0);
        double r = LoadThroughLibtiffRgba();
        malloc_trim(0);
        double l = LoadThroughLibtiffScanlines();
        stackTime += s;
        rgbaTime += r;
        scanlineTime += l;
        rgbaRatios.push_back(s / r);
        scanlineRatios.push_back(s / l);
        state.SetIterationTime(s);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["stack_ms"] = 1000 * stackTime / n;
    state.counters["libtiff_rgba_ms"] = 1000 * rgbaTime / n;
    state.counters["libtiff_scanline_ms"] = 1000 * scanlineTime / n;
    // Medians of the per-round ratios: one disturbed round does not move them.
    state.counters["ratio_rgba"] = Median(rgbaRatios);
    state.counters["ratio_scanline"] = Median(scanlineRatios);
    state.counters["pages"] = Pages;
}
BENCHMARK(BM_StackLoad)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

} // namespace

BENCHMARK_MAIN();
