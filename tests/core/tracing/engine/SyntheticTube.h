#pragma once
// A synthetic stack for tracing: 256 x 256 pixels x 11 slices of background 40 with Gaussian noise
// (sigma 15), and in slice 5 a bright tube of Gaussian cross-section (sigma 2 px, peak +150)
// along y = 128 + 40 sin(2 pi x / 256). The noise comes from a generator of our own (xorshift64*
// and Box-Muller), so every platform builds the same stack. Used by the engine tests and the
// tracing benchmark.
#include "core/images/Fakebitmaplib.h"
#include "core/images/Multistacklib.h"
#include "core/images/Serialstacklib.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

namespace tubestack
{
constexpr int Width = 256, Height = 256, Slices = 11, TubeSlice = 5;
constexpr double Background = 40, NoiseSigma = 15, TubeSigma = 2, TubePeak = 150;
constexpr double Pi = 3.14159265358979323846;

class NoiseGenerator
{
public:
    explicit NoiseGenerator(std::uint64_t Seed) : State(Seed ? Seed : 0x9E3779B97F4A7C15ull) {}

    std::uint64_t Next()
    {
        State ^= State >> 12;
        State ^= State << 25;
        State ^= State >> 27;
        return State * 0x2545F4914F6CDD1Dull;
    }
    // Uniform in (0, 1): 53 random bits, never 0.
    double Uniform() { return (static_cast<double>(Next() >> 11) + 0.5) / 9007199254740992.0; }
    double Gaussian()
    {
        if (HaveSpare) {
            HaveSpare = false;
            return Spare;
        }
        const double r = std::sqrt(-2.0 * std::log(Uniform())), a = 2.0 * Pi * Uniform();
        Spare = r * std::sin(a);
        HaveSpare = true;
        return r * std::cos(a);
    }

private:
    std::uint64_t State;
    double Spare = 0;
    bool HaveSpare = false;
};

inline double CentreY(double x)
{
    return 128.0 + 40.0 * std::sin(2.0 * Pi * x / 256.0);
}

// The row whose pixel in column x holds the centre line (pixel centres lie at + 0.5).
inline int CentreRow(int x)
{
    return static_cast<int>(std::floor(CentreY(x + 0.5)));
}

// Distance of a point from the centre line. The nearest curve point lies within the vertical
// distance of the point in x, so a fine scan of that range and a refinement find it.
inline double DistanceToCentre(double px, double py)
{
    auto d2 = [&](double t) { return (t - px) * (t - px) + (CentreY(t) - py) * (CentreY(t) - py); };
    const double reach = std::fabs(py - CentreY(px)) + 0.5;
    double best = px, bestD2 = d2(px);
    for (double t = px - reach; t <= px + reach; t += 0.05)
        if (d2(t) < bestD2) {
            bestD2 = d2(t);
            best = t;
        }
    double lo = best - 0.05, hi = best + 0.05;
    for (int i = 0; i < 40; ++i) {
        const double a = lo + (hi - lo) / 3, b = hi - (hi - lo) / 3;
        if (d2(a) < d2(b))
            hi = b;
        else
            lo = a;
    }
    return std::sqrt(std::min(bestD2, d2((lo + hi) / 2)));
}

// The stack in one MultiStack; Inverted gives 255 - v (dark neurites on a light background).
inline SerialStack *BuildTubeStack(MultiStack &Stacks, bool Inverted, std::uint64_t Seed = 20240611)
{
    NoiseGenerator random(Seed);
    SerialStack *stack = Stacks.AddStack();
    for (int s = 0; s < Slices; ++s) {
        auto image = std::make_unique<TFakeBitmap>(Width, Height, pf8bit);
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x) {
                double v = Background + NoiseSigma * random.Gaussian();
                if (s == TubeSlice) {
                    const double px = x + 0.5, py = y + 0.5;
                    if (std::fabs(py - CentreY(px)) < 20.0) {
                        const double d = DistanceToCentre(px, py);
                        v += TubePeak * std::exp(-d * d / (2.0 * TubeSigma * TubeSigma));
                    }
                }
                int grey = static_cast<int>(std::lround(std::clamp(v, 0.0, 255.0)));
                if (Inverted)
                    grey = 255 - grey;
                image->Data[y * Width + x] = static_cast<unsigned char>(grey);
            }
        stack->AddEmptySlice()->SetImage(std::move(image));
    }
    return stack;
}
} // namespace tubestack
