/*
 * Translates between QImage formats and pixel-format ordinals, one switch for each direction.
 * Several formats share an ordinal, so going there and back can change the format: Format_RGB16
 * gives pf16bit, from which MakeBitmap makes Format_Grayscale16.
 */
#include "platform/Graphics.h"

TPixelFormat PixelFormatOf(const QImage &image)
{
    switch (image.format()) {
    case QImage::Format_Grayscale8:
    case QImage::Format_Indexed8:
    case QImage::Format_Alpha8:
        return pf8bit;
    case QImage::Format_Grayscale16:
    case QImage::Format_RGB16:
    case QImage::Format_RGB555:
        return pf16bit;
    case QImage::Format_BGR888:
        return pf24bit;
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        return pf32bit;
    default:
        return pfDevice;
    }
}

QImage MakeBitmap(int width, int height, TPixelFormat format)
{
    switch (format) {
    case pf8bit:
        return QImage(width, height, QImage::Format_Grayscale8);
    case pf16bit:
        return QImage(width, height, QImage::Format_Grayscale16);
    case pf24bit:
        return QImage(width, height, QImage::Format_BGR888);
    case pf32bit:
        return QImage(width, height, QImage::Format_RGB32);
    default:
        // A null image, for pfDevice but also for pf1bit, pf4bit, pf15bit and pfCustom;
        // PixelFormatOf answers pfDevice for it.
        return QImage();
    }
}
