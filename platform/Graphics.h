#pragma once
// Class-library bitmaps are QImages; their pixel format maps onto the class library's ordinals.
#include <QImage>

enum TPixelFormat : unsigned char {
    pfDevice = 0,
    pf1bit = 1,
    pf4bit = 2,
    pf8bit = 3,
    pf15bit = 4,
    pf16bit = 5,
    pf24bit = 6,
    pf32bit = 7,
    pfCustom = 8,
};

using TBitmap = QImage;

// The pixel-format ordinal of a QImage: 8-bit grey or indexed -> pf8bit, BGR888 -> pf24bit,
// 32-bit RGB/ARGB (blue in byte 0 on little-endian machines) -> pf32bit, 16-bit -> pf16bit,
// anything else pfDevice.
TPixelFormat PixelFormatOf(const QImage &image);
// A QImage of the given size in the format that PixelFormatOf maps back to the ordinal
// (pf8bit: Grayscale8, pf24bit: BGR888, pf32bit: RGB32, pf16bit: Grayscale16).
QImage MakeBitmap(int width, int height, TPixelFormat format);
