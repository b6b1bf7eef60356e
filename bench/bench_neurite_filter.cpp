// Filtering one 128 x 128 image patch: the integer fixed-point filter bank and the whole per-patch
// work (responses, neuriteness, midline), against a plain separable float convolution of the same
// padded patch computing the same three Hessian responses (the baseline, written here).
#include "core/images/Fakebitmaplib.h"
#include "core/tracing/Steerablelib.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace
{
constexpr int PatchSize = 128;

// A padded patch of noisy background with a few bright ridges, in array format (grey x 256).
std::unique_ptr<TFakeBitmap> MakePaddedPatch(float sigma)
{
    const int P = PatchSize + NeuriteKernelLength(sigma) - 1;
    auto image = std::make_unique<TFakeBitmap>(P, P, pfCustom);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> noise(0, 30);
    auto *pixels = reinterpret_cast<std::int32_t *>(image->Data);
    for (int y = 0; y < P; ++y)
        for (int x = 0; x < P; ++x) {
            const double d1 = std::fabs(0.6 * x - y + 20.0) / std::sqrt(1.36);
            const double d2 = std::fabs(x - 0.3 * y - 60.0) / std::sqrt(1.09);
            const double ridge = 180.0 * (std::exp(-d1 * d1 / 4.0) + std::exp(-d2 * d2 / 4.0));
            pixels[y * P + x] = std::min(255, static_cast<int>(ridge) + noise(random)) * 256;
        }
    return image;
}

void IntegerFilterBank(benchmark::State &state)
{
    const float sigma = static_cast<float>(state.range(0));
    auto image = MakePaddedPatch(sigma);
    SteerableFilter filter;
    for (auto _ : state) {
        filter.Compute(image.get(), NeuriteKernelLength(sigma), sigma);
        benchmark::DoNotOptimize(filter.XX->Data);
    }
    state.counters["patches/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The whole work of one patch as patch generation does it.
void IntegerWholePatch(benchmark::State &state)
{
    const float sigma = static_cast<float>(state.range(0));
    auto image = MakePaddedPatch(sigma);
    const int L = NeuriteKernelLength(sigma);
    for (auto _ : state) {
        NeuriteFinder finder;
        finder.InitialiseFilters(image.get(), sigma, L);
        finder.ComputeNeuriteness(false);
        finder.ComputeMaximumMask();
        finder.ReleaseFilter();
        benchmark::DoNotOptimize(finder.Strength->Data);
    }
    state.counters["patches/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Baseline: float kernels of the same shapes, each response as a row pass then a column pass.
struct FloatBank {
    std::vector<float> second, gauss, first;
    int h = 0;
    explicit FloatBank(float sigma)
    {
        const int n = NeuriteKernelLength(sigma);
        h = n / 2;
        for (int i = 0; i < n; ++i) {
            const float t = (i - h) / sigma;
            const float e = std::exp(-t * t);
            second.push_back((2 * t * t - 1) * e);
            gauss.push_back(e);
            first.push_back(t * e);
        }
    }
};

// The padded patch gives exactly PatchSize outputs per row and column, as in the integer bank, so
// both passes compute only that valid part: no index clamping, taps outside and pixels inside
// (the axpy form), which the compiler vectorises.
void RowPass(const float *__restrict in, float *__restrict out, int W, int H, int Wo,
             const std::vector<float> &k)
{
    for (int y = 0; y < H; ++y) {
        const float *row = in + static_cast<size_t>(y) * W;
        float *o = out + static_cast<size_t>(y) * Wo;
        std::fill(o, o + Wo, 0.0f);
        for (size_t j = 0; j < k.size(); ++j) {
            const float kj = k[j];
            const float *s = row + j;
            for (int x = 0; x < Wo; ++x)
                o[x] += kj * s[x];
        }
    }
}

void ColumnPass(const float *__restrict in, float *__restrict out, int Wo, int Ho,
                const std::vector<float> &k)
{
    for (int y = 0; y < Ho; ++y) {
        float *o = out + static_cast<size_t>(y) * Wo;
        std::fill(o, o + Wo, 0.0f);
        for (size_t j = 0; j < k.size(); ++j) {
            const float kj = k[j];
            const float *s = in + (static_cast<size_t>(y) + j) * Wo;
            for (int x = 0; x < Wo; ++x)
                o[x] += kj * s[x];
        }
    }
}

void FloatSeparableBaseline(benchmark::State &state)
{
    const float sigma = static_cast<float>(state.range(0));
    auto image = MakePaddedPatch(sigma);
    const int W = image->Width, H = image->Height;
    const int n = NeuriteKernelLength(sigma), Wo = W - n + 1, Ho = H - n + 1;
    std::vector<float> in(static_cast<size_t>(W) * H), work(static_cast<size_t>(H) * Wo),
        xx(static_cast<size_t>(Ho) * Wo), xy(xx.size()), yy(xx.size());
    const auto *pixels = reinterpret_cast<const std::int32_t *>(image->Data);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = pixels[i] / 256.0f;
    const FloatBank bank(sigma);
    for (auto _ : state) {
        RowPass(in.data(), work.data(), W, H, Wo, bank.second);
        ColumnPass(work.data(), xx.data(), Wo, Ho, bank.gauss);
        RowPass(in.data(), work.data(), W, H, Wo, bank.first);
        ColumnPass(work.data(), xy.data(), Wo, Ho, bank.first);
        RowPass(in.data(), work.data(), W, H, Wo, bank.gauss);
        ColumnPass(work.data(), yy.data(), Wo, Ho, bank.second);
        benchmark::DoNotOptimize(xx.data());
        benchmark::DoNotOptimize(xy.data());
        benchmark::DoNotOptimize(yy.data());
    }
    state.counters["patches/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK(FloatSeparableBaseline)->Arg(2)->Arg(5)->Arg(10)->Unit(benchmark::kMicrosecond);
BENCHMARK(IntegerFilterBank)->Arg(2)->Arg(5)->Arg(10)->Unit(benchmark::kMicrosecond);
BENCHMARK(IntegerWholePatch)->Arg(2)->Arg(5)->Arg(10)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
