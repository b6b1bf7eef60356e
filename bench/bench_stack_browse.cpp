// Browsing a stack beyond the memory budget slice by slice, as the slice keys do: a 1 x 1 page 0
// and 48 deflate pages of 4096 x 4096 (16 MB each once read, 768 MB in all) under a budget of
// 128 MB. Each slice is held while on show and read through SerialStack, which releases the
// least recently used slices beyond the budget.
//
// Baselines in the same run: plain libtiff reading the same page (open, go to the page, raw 8-bit
// scanlines into a fresh buffer, close), the least work that gets a page into memory; and the
// same through libtiff's RGBA interface, which the stack's reader used for grey pages, kept as 8-bit grey.
//
// Counters: slice_ms / libtiff_ms (libtiff_rgba_ms) per slice and their ratio (ratio_rgba),
// medians of the per-round ratios,
// first_slice_ms (the first slice read after the stack opens: the page walk is paid here),
// held_max_mb (slice images held at most, the target is budget + one slice), rss_max_mb (the
// process's resident size at most while browsing) beside budget_mb and all_slices_mb.
#include "bench/BenchStackFile.h"
#include "core/images/Serialstacklib.h"
#include "platform/Messages.h"

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int Side = 4096;
constexpr int Pages = 48; // besides page 0
constexpr std::int64_t SliceBytes = std::int64_t(Side) * Side;
constexpr std::int64_t Budget = 8 * SliceBytes;
const std::string StackFile = "/tmp/arbolyx_bench_browse_4096x4096x48.tif";

// Page 0 is 1 x 1, the others Side x Side in strips of 64 rows.
void GenerateOnce()
{
    bench::WriteStackFileOnce(
        {StackFile, Pages + 1, COMPRESSION_ADOBE_DEFLATE, 64u},
        [](int p) { return p == 0 ? std::uint32_t(1) : std::uint32_t(Side); },
        [](std::uint32_t x, std::uint32_t y, int p) {
            return static_cast<unsigned char>((x / 16 + y / 16 + std::uint32_t(p) * 7) & 0xFF);
        });
}

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double ResidentMb()
{
    long size = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &size, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// Plain libtiff: page Page's raw scanlines into a fresh buffer.
double ReadPageWithLibtiff(int Page)
{
    auto start = std::chrono::steady_clock::now();
    TIFF *tif = TIFFOpen(StackFile.c_str(), "r");
    if (!tif || !TIFFSetDirectory(tif, static_cast<tdir_t>(Page)))
        std::abort();
    std::vector<unsigned char> page(static_cast<size_t>(SliceBytes));
    for (int y = 0; y < Side; ++y)
        if (TIFFReadScanline(tif, page.data() + static_cast<size_t>(y) * Side, static_cast<std::uint32_t>(y),
                             0) < 0)
            std::abort();
    TIFFClose(tif);
    benchmark::DoNotOptimize(page.data());
    return Seconds(start);
}

// Plain libtiff through the RGBA interface the stack's reader used for grey pages, kept as 8-bit grey.
double ReadPageWithLibtiffRgba(int Page)
{
    auto start = std::chrono::steady_clock::now();
    TIFF *tif = TIFFOpen(StackFile.c_str(), "r");
    if (!tif || !TIFFSetDirectory(tif, static_cast<tdir_t>(Page)))
        std::abort();
    std::vector<std::uint32_t> raster(static_cast<size_t>(SliceBytes));
    if (!TIFFReadRGBAImageOriented(tif, Side, Side, raster.data(), ORIENTATION_TOPLEFT, 1))
        std::abort();
    std::vector<unsigned char> grey(static_cast<size_t>(SliceBytes));
    for (size_t i = 0; i < grey.size(); ++i)
        grey[i] = static_cast<unsigned char>(TIFFGetR(raster[i]));
    TIFFClose(tif);
    benchmark::DoNotOptimize(grey.data());
    return Seconds(start);
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Messages (the over-budget one) are counted, not shown.
struct QuietMessages final : platform::MessageService {
    void ShowMessage(const std::string &) override { ++Count; }
    int MessageDlg(const std::string &, TMsgDlgType, unsigned) override { return 1; }
    int Count = 0;
};

void BM_BrowseBeyondBudget(benchmark::State &state)
{
    GenerateOnce();
    SetStackMemoryBudget(Budget);
    QuietMessages quiet;
    platform::MessageService *before = platform::SetThreadMessageService(&quiet);
    std::vector<double> ratios, rgbaRatios;
    double sliceTime = 0, libtiffTime = 0, rgbaTime = 0, firstTime = 0, heldMax = 0, rssMax = 0;
    int slices = 0;
    for (auto _ : state) {
        SerialStack stack;
        if (!stack.LoadStack(StackFile, false) || stack.SliceCount() != Pages + 1 ||
            !stack.LoadAllBitmaps() || !stack.LoadDeferred())
            std::abort();
        double roundStack = 0, roundLibtiff = 0, roundRgba = 0;
        SliceHold onShow;
        for (int i = 1; i <= Pages; ++i) {
            auto start = std::chrono::steady_clock::now();
            onShow = SliceHold(stack.GetSlice(i));
            const TFakeBitmap *image = stack.GetBitmap(i);
            if (!image || image->Width != Side)
                std::abort();
            benchmark::DoNotOptimize(image->Data);
            const double s = Seconds(start);
            if (i == 1)
                firstTime += s;
            else
                roundStack += s;
            heldMax = std::max(heldMax, double(SliceMemoryHeld()) / 1048576.0);
            rssMax = std::max(rssMax, ResidentMb());
            if (i > 1) {
                roundLibtiff += ReadPageWithLibtiff(i);
                roundRgba += ReadPageWithLibtiffRgba(i);
            }
        }
        onShow.Reset();
        slices += Pages - 1;
        sliceTime += roundStack;
        libtiffTime += roundLibtiff;
        rgbaTime += roundRgba;
        ratios.push_back(roundStack / roundLibtiff);
        rgbaRatios.push_back(roundStack / roundRgba);
        state.SetIterationTime(roundStack);
    }
    platform::SetThreadMessageService(before);
    SetStackMemoryBudget(-1);
    const double n = static_cast<double>(state.iterations());
    state.counters["slice_ms"] = 1000 * sliceTime / slices;
    state.counters["libtiff_ms"] = 1000 * libtiffTime / slices;
    state.counters["libtiff_rgba_ms"] = 1000 * rgbaTime / slices;
    state.counters["ratio"] = Median(ratios);
    state.counters["ratio_rgba"] = Median(rgbaRatios);
    state.counters["first_slice_ms"] = 1000 * firstTime / n;
    state.counters["held_max_mb"] = heldMax;
    state.counters["rss_max_mb"] = rssMax;
    state.counters["budget_mb"] = double(Budget) / 1048576.0;
    state.counters["all_slices_mb"] = double(Pages * SliceBytes) / 1048576.0;
}
BENCHMARK(BM_BrowseBeyondBudget)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
