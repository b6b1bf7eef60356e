// A TIFF of a million pages of one pixel each (78 MB): walking its pages as a stack measures them
// (WalkTiffPages) against plain libtiff stepping through its directories in the same run, and
// opening it as a stack (LoadStack + LoadAllBitmaps, under a budget that takes it) for the
// first-use figure. Measuring must stay O(pages) and take seconds, not minutes.
//
// Counters: ratio_walk = walk time / plain libtiff's (the target is at most 1.5); walk_ms,
// libtiff_ms and open_ms are the times of one round.
//
// BM_FirstUseOfAPage/N: the first use of page N of a stack beyond the budget, read from a file of
// 4,000 pages of 256 x 256 8-bit grey pixels (263 MB, in libtiff's default strips): the slice is
// released and its reader closed before each use, as when browsing. Its time is that of one
// first use; it should not grow with N. Against, in the same run: libtiff's own read of that page
// from its directory's offset (open with the header only, TIFFSetSubDirectory, its strips read,
// close; libtiff_us) and one pread of the page's bytes on a file opened for it (pread_us), the
// floor. ratio = first use / libtiff's read. The file's pages are in the page cache for all.
#include "bench/BenchStackFile.h"
#include "bench/BenchSupport.h"
#include "core/images/Serialstacklib.h"
#include "platform/Messages.h"
#include "tests/support/TiffPages.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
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
    if (!WalkTiffPages(PagesFile(), pages, reason) || pages.Sides.size() != Pages)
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

constexpr int DeepPages = 4000;
constexpr std::uint32_t DeepSide = 256;
const std::string DeepFile = "/tmp/arbolyx_bench_tiff_pages_256x256x4000.tif";

// Messages (the over-budget one) are counted, not shown.
struct QuietMessages final : platform::MessageService {
    void ShowMessage(const std::string &) override { ++Count; }
    int MessageDlg(const std::string &, TMsgDlgType, unsigned) override { return 1; }
    int Count = 0;
};

// The stack of the deep file, opened beyond the budget (measured, nothing read), and the offset of
// each page's directory.
struct DeepStack {
    SerialStack Stack;
    std::vector<std::uint64_t> Offsets;
};

DeepStack &OpenDeepStack()
{
    static std::unique_ptr<DeepStack> deep = [] {
        bench::WriteStackFileOnce(
            {DeepFile, DeepPages, 0, 0, true}, [](int) { return DeepSide; },
            [](std::uint32_t x, std::uint32_t y, int p) {
                return static_cast<unsigned char>((x + 3 * y + std::uint32_t(p)) & 0xFF);
            });
        auto d = std::make_unique<DeepStack>();
        SetStackMemoryBudget(std::int64_t(16) << 20);
        QuietMessages quiet;
        platform::MessageService *before = platform::SetThreadMessageService(&quiet);
        if (!d->Stack.LoadStack(DeepFile, false) || d->Stack.SliceCount() != DeepPages ||
            !d->Stack.LoadAllBitmaps() || !d->Stack.LoadDeferred())
            std::abort();
        platform::SetThreadMessageService(before);
        TIFF *tif = TIFFOpen(DeepFile.c_str(), "r");
        do
            d->Offsets.push_back(TIFFCurrentDirOffset(tif));
        while (TIFFReadDirectory(tif));
        TIFFClose(tif);
        if (d->Offsets.size() != size_t(DeepPages))
            std::abort();
        return d;
    }();
    return *deep;
}

// libtiff's own read of the page whose directory is at Offset: the header, that directory, its strips.
double ReadByOffsetWithLibtiff(std::uint64_t Offset, std::vector<unsigned char> &Page)
{
    const auto start = std::chrono::steady_clock::now();
    TIFF *tif = TIFFOpen(DeepFile.c_str(), "rmh");
    if (!tif || !TIFFSetSubDirectory(tif, Offset))
        std::abort();
    const tstrip_t strips = TIFFNumberOfStrips(tif);
    tmsize_t at = 0;
    for (tstrip_t s = 0; s < strips; ++s) {
        const tmsize_t got = TIFFReadEncodedStrip(tif, s, Page.data() + at, tmsize_t(Page.size()) - at);
        if (got < 0)
            std::abort();
        at += got;
    }
    TIFFClose(tif);
    if (at != tmsize_t(Page.size()))
        std::abort();
    benchmark::DoNotOptimize(Page.data());
    return Seconds(start);
}

// The floor: one pread of a page's bytes (those just before its directory, where libtiff wrote its
// strips) on a file opened for it.
double ReadPageBytes(std::uint64_t Offset, std::vector<unsigned char> &Page)
{
    const auto start = std::chrono::steady_clock::now();
    const int fd = ::open(DeepFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::pread(fd, Page.data(), Page.size(), off_t(Offset - Page.size())) != ssize_t(Page.size()))
        std::abort();
    ::close(fd);
    benchmark::DoNotOptimize(Page.data());
    return Seconds(start);
}

void BM_FirstUseOfAPage(benchmark::State &state)
{
    DeepStack &deep = OpenDeepStack();
    SetStackMemoryBudget(std::int64_t(16) << 20);
    const int page = static_cast<int>(state.range(0));
    StackSlice *slice = deep.Stack.GetSlice(page);
    std::vector<unsigned char> bytes(size_t(DeepSide) * DeepSide);
    double stack = 0, libtiff = 0, floor = 0;
    std::vector<double> ratios;
    for (auto _ : state) {
        slice->UnloadImage(); // a first use again; the reader is closed after each
        auto start = std::chrono::steady_clock::now();
        const TFakeBitmap *image = deep.Stack.GetBitmap(page);
        const double s = Seconds(start);
        if (!image || image->Width != int(DeepSide) ||
            image->Row(5)[7] != static_cast<unsigned char>((7 + 15 + page) & 0xFF))
            std::abort();
        const double l = ReadByOffsetWithLibtiff(deep.Offsets[size_t(page)], bytes);
        floor += ReadPageBytes(deep.Offsets[size_t(page)], bytes);
        stack += s;
        libtiff += l;
        ratios.push_back(s / l);
        state.SetIterationTime(s);
    }
    slice->UnloadImage();
    SetStackMemoryBudget(-1);
    const double n = static_cast<double>(state.iterations());
    state.counters["first_use_us"] = 1e6 * stack / n;
    state.counters["libtiff_us"] = 1e6 * libtiff / n;
    state.counters["pread_us"] = 1e6 * floor / n;
    state.counters["ratio"] = Median(ratios);
}
BENCHMARK(BM_FirstUseOfAPage)
    ->Arg(0)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(3999)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(30);
} // namespace

BENCHMARK_MAIN();
