#pragma once
// Synthetic images for the tracing tests.
#include "core/images/Fakebitmaplib.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>

namespace tracingtest
{
inline std::int32_t &IntAt(TFakeBitmap *image, int x, int y)
{
    return reinterpret_cast<std::int32_t *>(image->Data)[y * image->Width + x];
}

inline std::int16_t DirectionX(TFakeBitmap *direction, int x, int y)
{
    return reinterpret_cast<std::int16_t *>(direction->Data)[2 * (y * direction->Width + x)];
}

inline std::int16_t DirectionY(TFakeBitmap *direction, int x, int y)
{
    return reinterpret_cast<std::int16_t *>(direction->Data)[2 * (y * direction->Width + x) + 1];
}

// An integer-array image whose pixel (x, y) is value(x, y).
inline std::unique_ptr<TFakeBitmap> ArrayImage(int width, int height,
                                               const std::function<int(int, int)> &value)
{
    auto image = std::make_unique<TFakeBitmap>(width, height, pfCustom);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            IntAt(image.get(), x, y) = value(x, y);
    return image;
}

// Grey value of a straight ridge through (cx, cy) running at Degrees (0 = along x, y downwards):
// background plus a Gaussian profile across the ridge.
inline int RidgeGrey(int x, int y, double cx, double cy, double degrees, int background, int peak)
{
    const double angle = degrees * std::acos(-1.0) / 180.0;
    const double across = -(x + 0.5 - cx) * std::sin(angle) + (y + 0.5 - cy) * std::cos(angle);
    return static_cast<int>(std::lround(background + (peak - background) * std::exp(-across * across / 2.0)));
}
} // namespace tracingtest

#include "core/tracing/Patchworkstack.h"
#include "core/tracing/Steerablelib.h"

#include <algorithm>

namespace tracingtest {
using PixelFunction = std::function<int(int, int)>;

// A patch of the given square and plane whose filter images are made directly: strength(x, y),
// direction (dx(x, y), dy(x, y)) and midline(x, y) in local coordinates. No stack is involved.
inline std::unique_ptr<DynamicPatch> SyntheticPatch(int x, int y, float z, int size, const PixelFunction &strength,
                                                    const PixelFunction &dx, const PixelFunction &dy,
                                                    const PixelFunction &midline = nullptr)
{
    auto patch = std::make_unique<DynamicPatch>();
    patch->Params.X = x;
    patch->Params.Y = y;
    patch->Params.Z = z;
    patch->Params.Size = size;
    patch->AllocateArray(size, size);
    patch->ResetCells();
    NeuriteFinder &finder = *patch->Finder;
    finder.ReleaseFilter();
    finder.Strength = ArrayImage(size, size, strength);
    finder.Direction = std::make_unique<TFakeBitmap>(size, size, pfCustom);
    finder.MaximumMask = std::make_unique<TFakeBitmap>(size, size, pf8bit);
    int maximum = -100000, minimum = 10000;
    for (int ly = 0; ly < size; ++ly)
        for (int lx = 0; lx < size; ++lx) {
            auto *d = reinterpret_cast<std::int16_t *>(finder.Direction->Data) + 2 * (ly * size + lx);
            d[0] = static_cast<std::int16_t>(dx(lx, ly));
            d[1] = static_cast<std::int16_t>(dy(lx, ly));
            finder.MaximumMask->Data[ly * size + lx] = midline && midline(lx, ly) ? 255 : 0;
            const int s = strength(lx, ly);
            maximum = std::max(maximum, s);
            if (s > 0 && s < minimum)
                minimum = s;
        }
    patch->StrengthMaximum = finder.StrengthMaximum = maximum;
    patch->StrengthMinimum = finder.StrengthMinimum = minimum == 10000 ? 0 : minimum;
    return patch;
}

inline PixelFunction Constant(int value)
{
    return [value](int, int) { return value; };
}

// Appends a patch to the patchwork, chained onto Below when given.
inline DynamicPatch *Append(PatchworkStack &patchwork, std::unique_ptr<DynamicPatch> patch, DynamicPatch *below = nullptr)
{
    patch->Below = below;
    if (below)
        below->Above = patch.get();
    patchwork.Patches.push_back(std::move(patch));
    return patchwork.Patches.back().get();
}
} // namespace tracingtest

#include "core/images/Multistacklib.h"
#include "core/images/Serialstacklib.h"

namespace tracingtest {
using GreyFunction = std::function<int(int x, int y, int slice)>;

// A stack of 8-bit slices made in memory at z 0, 1, 2, ..., placed at (originX, originY).
inline SerialStack *AddStack(MultiStack &stacks, int width, int height, int slices, const GreyFunction &grey,
                             int originX = 0, int originY = 0)
{
    SerialStack *stack = stacks.AddStack();
    stack->OriginX = originX;
    stack->OriginY = originY;
    for (int s = 0; s < slices; ++s) {
        auto image = std::make_unique<TFakeBitmap>(width, height, pf8bit);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image->Data[y * width + x] = static_cast<unsigned char>(grey(x, y, s));
        stack->AddEmptySlice()->SetImage(std::move(image));
    }
    return stack;
}

inline GreyFunction Flat(int value)
{
    return [value](int, int, int) { return value; };
}
} // namespace tracingtest
