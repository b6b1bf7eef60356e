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
