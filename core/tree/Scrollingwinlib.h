#pragma once
// The zoomable, scrollable image view: shows a TFakeBitmap in the picture of an image control
// at an integer zoom, with a background round the image, a grid, a display look-up table and a
// choice of interpolation, and converts between image and screen coordinates for the overlays.
#include "core/images/Fakebitmaplib.h"
#include "platform/ImageControl.h"
#include "platform/Strings.h"

#include <QPoint>
#include <QPointF>

#include <cstdint>

class ScrollingWin
{
public:
    // Background round the image and the grid colours (0xRRGGBB).
    static constexpr std::uint32_t BackgroundColour = 0x884444;
    static constexpr std::uint32_t GridColour = 0x996666;
    static constexpr std::uint32_t GridOriginColour = 0xDDAAAA;

    // Draw modes.
    static constexpr unsigned char DrawLookUp = 1;
    static constexpr unsigned char DrawTransparent = 2;

    explicit ScrollingWin(TImage *Image);
    virtual ~ScrollingWin() = default;
    ScrollingWin(const ScrollingWin &) = delete;
    ScrollingWin &operator=(const ScrollingWin &) = delete;

    // Draws the source into the window bitmap: margins, then the blitter for the zoom.
    virtual void Draw();
    virtual void AssignBitmap(TFakeBitmap *Bitmap);

    // Changes the zoom keeping the image point at the window centre.
    void SetZoom(int Zoom);
    void ScrollBy(int DX, int DY);
    void CentreOnScreenPoint(int X, int Y);
    void CentreOnImagePoint(float X, float Y);

    // The zoom factor f = |zoom| + 1.
    int Factor() const { return (Zoom < 0 ? -Zoom : Zoom) + 1; }

    float ScaleToScreen(float L) const;
    int ScaleToScreenInt(int L) const;
    float ScaleToImage(float L) const;
    int ScaleToImageInt(int L) const;
    float ImageToScreenX(float X) const;
    float ImageToScreenY(float Y) const;
    // Both screen coordinates truncated toward zero.
    QPoint ImageToScreenPoint(float X, float Y) const;
    QPointF ImageToScreenPointF(float X, float Y) const;
    QPoint ScreenToImagePoint(int X, int Y) const;
    QPointF ScreenToImagePointF(int X, int Y) const;
    // The phase of a screen position inside an enlarged image pixel.
    int InverseZoomMod(int Position) const;
    // The zoom level as a percentage ("25", "33.3", "200", "1200").
    static AnsiString ZoomPercentText(int Zoom);

    // Computes the visible rectangle and paints the background round the image.
    void PaintMargins();
    void ClearWindow();
    void DrawGrid(float Spacing);
    // Draws another image with its top-left pixel at image position (X, Y), without margins.
    void DrawBitmapAt(TFakeBitmap *Bitmap, int X, int Y);
    // The same with the colour key 0 (for 32-bit overlay pictures).
    void DrawBitmapTransparent(TFakeBitmap *Bitmap, int X, int Y);

    int WindowWidth() const;
    int WindowHeight() const;

    TImage *Image;         // the control shown in the main window, not owned
    TBitmap *WindowBitmap; // its picture (32 bits per pixel), not owned
    TFakeBitmap *Source;   // the image drawn by Draw, not owned
    int Zoom;
    int ScrollX;
    int ScrollY;
    int VisibleLeft;
    int VisibleTop;
    int VisibleRight;
    int VisibleBottom;
    bool FillMargins;
    unsigned char DrawMode;
    unsigned char Interpolation; // 0 none, 1 bilinear, 2 bicubic
    unsigned char LookUp[256];

private:
    void FillRect(int Left, int Top, int Right, int Bottom, std::uint32_t Colour);
};
