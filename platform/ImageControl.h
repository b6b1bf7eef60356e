#pragma once
// The image control that shows the 2D view: a picture bitmap (32 bits per pixel, sized by the
// window that hosts it) and the canvas lock held around each redraw. Headless, so the views
// that draw into it test without a display; the main window shows the picture in a widget.
#include "platform/Graphics.h"

#include <mutex>

class TImage
{
public:
    TImage() = default;
    TImage(int Width, int Height) : Picture(MakeBitmap(Width, Height, pf32bit)) {}

    // Re-sizes the picture (contents undefined until the next redraw).
    void SetSize(int Width, int Height) { Picture = MakeBitmap(Width, Height, pf32bit); }

    // The canvas lock: recursive, since a redraw may draw further images inside itself.
    void Lock() { canvasLock.lock(); }
    void Unlock() { canvasLock.unlock(); }

    TBitmap Picture;

private:
    std::recursive_mutex canvasLock;
};
