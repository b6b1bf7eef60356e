/*
 * Shows a source bitmap in the window bitmap at a whole-number zoom and converts between image and
 * screen coordinates. ScrollX and ScrollY are in screen pixels and give the image position at the
 * window's top-left corner, so negative values leave a margin before the image. Draw first lets
 * PaintMargins work out the visible rectangle, then derives from it the source range and target
 * position for the blitter. DrawBitmapAt and DrawBitmapTransparent run the same Draw with the
 * view's fields changed for the duration of the call.
 */
#include "core/tree/Scrollingwinlib.h"

#include "core/images/Bitmapscalelib.h"
#include "core/images/Drawlib.h"
#include "core/images/Imageproclib.h"
#include "platform/Messages.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace
{
// The general number format with Digits significant digits: fixed notation while the number
// of digits before the point lies between -3 and Digits, scientific ("1.2346E5") otherwise;
// trailing zeros dropped, "." as decimal point whatever the locale.
AnsiString GeneralFormat(double Value, int Digits)
{
    // Zero, infinities and NaN are settled here because the code below relies on a mantissa and an
    // exponent. Negative zero also gives "0".
    if (Value == 0.0 || !std::isfinite(Value))
        return Value == 0.0 ? "0" : (std::isnan(Value) ? "NAN" : (Value > 0 ? "INF" : "-INF"));
    char buf[64];
    // One digit before the point and Digits - 1 after it, already rounded: 33.333 with 3 digits
    // becomes "3.33e+01", so the digits are "333", the exponent is 1 and the result is "33.3".
    auto res = std::to_chars(buf, buf + sizeof buf, Value, std::chars_format::scientific, Digits - 1);
    const std::string text(buf, res.ptr);
    const auto ePos = text.find('e');
    std::string mantissa = text.substr(0, ePos);
    const int exponent = std::atoi(text.c_str() + ePos + 1);
    const bool negative = mantissa[0] == '-';
    std::string digits;
    for (char ch : mantissa)
        if (ch >= '0' && ch <= '9')
            digits += ch;
    // At least one digit stays, since the scientific branch reads digits[0].
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    std::string out = negative ? "-" : "";
    const int before = exponent + 1; // digits before the decimal point
    if (before >= -3 && before <= Digits) {
        if (before <= 0) {
            out.append("0.");
            // For 0.00123 the exponent is -3 and before is -2, so two zeros follow the point ahead
            // of "123".
            out.append(std::size_t(-before), '0');
            out.append(digits);
        } else if (int(digits.size()) <= before) {
            out.append(digits);
            // Puts back zeros that were dropped above but hold a place: 100 has the digits "1" and
            // before = 3, so two are added.
            out.append(std::size_t(before) - digits.size(), '0');
        } else {
            out.append(digits, 0, std::size_t(before));
            out.push_back('.');
            out.append(digits, std::size_t(before), std::string::npos);
        }
    } else {
        out.push_back(digits[0]);
        if (digits.size() > 1) {
            out.push_back('.');
            out.append(digits, 1, std::string::npos);
        }
        out.push_back('E');
        out.append(std::to_string(exponent));
    }
    return out;
}

// Restores fields of the view when a drawing call leaves, whatever the path.
template <class Fn> class ScopeExit
{
public:
    explicit ScopeExit(Fn fn) : fn(std::move(fn)) {}
    ~ScopeExit() { fn(); }
    // A copy would run the action a second time.
    ScopeExit(const ScopeExit &) = delete;
    ScopeExit &operator=(const ScopeExit &) = delete;

private:
    Fn fn;
};

// Holds the image control's canvas lock for one redraw.
class CanvasLock
{
public:
    explicit CanvasLock(TImage *image) : image(image)
    {
        // A view without an image control draws without a lock.
        if (image)
            image->Lock();
    }
    ~CanvasLock()
    {
        if (image)
            image->Unlock();
    }
    CanvasLock(const CanvasLock &) = delete;
    CanvasLock &operator=(const CanvasLock &) = delete;

private:
    TImage *image;
};
} // namespace

// Without an image control WindowBitmap is null and the window counts as 0 by 0, which the drawing
// methods must allow for. The starting scroll of -100 puts the image's corner 100 pixels inside
// the window.
ScrollingWin::ScrollingWin(TImage *Image)
    : Image(Image), WindowBitmap(Image ? &Image->Picture : nullptr), Source(nullptr), Zoom(0), ScrollX(-100),
      ScrollY(-100), VisibleLeft(0), VisibleTop(0), VisibleRight(0), VisibleBottom(0), FillMargins(true),
      DrawMode(DrawLookUp), Interpolation(0)
{
    BuildIdentityLookUp(LookUp);
}

void ScrollingWin::AssignBitmap(TFakeBitmap *Bitmap)
{
    Source = Bitmap;
}

int ScrollingWin::WindowWidth() const
{
    return WindowBitmap ? WindowBitmap->width() : 0;
}

int ScrollingWin::WindowHeight() const
{
    return WindowBitmap ? WindowBitmap->height() : 0;
}

float ScrollingWin::ScaleToScreen(float L) const
{
    // Zoom 2 has factor 3 and enlarges three times; Zoom -3 has factor 4 and shrinks to a quarter.
    if (Zoom > 0)
        return L * float(Factor());
    if (Zoom < 0)
        return L / float(Factor());
    return L;
}

int ScrollingWin::ScaleToScreenInt(int L) const
{
    if (Zoom > 0)
        return L * Factor();
    // Integer division drops the remainder toward zero: at factor 4, both 7 and -7 lose theirs and
    // give 1 and -1. Converting there and back need not return the starting value.
    if (Zoom < 0)
        return L / Factor();
    return L;
}

float ScrollingWin::ScaleToImage(float L) const
{
    if (Zoom > 0)
        return L / float(Factor());
    if (Zoom < 0)
        return L * float(Factor());
    return L;
}

int ScrollingWin::ScaleToImageInt(int L) const
{
    if (Zoom > 0)
        return L / Factor();
    if (Zoom < 0)
        return L * Factor();
    return L;
}

float ScrollingWin::ImageToScreenX(float X) const
{
    // The scroll is subtracted after scaling because it is in screen pixels: X = 10 at Zoom 1 with
    // ScrollX = -100 gives 20 + 100 = 120.
    return ScaleToScreen(X) - float(ScrollX);
}

float ScrollingWin::ImageToScreenY(float Y) const
{
    return ScaleToScreen(Y) - float(ScrollY);
}

QPoint ScrollingWin::ImageToScreenPoint(float X, float Y) const
{
    return QPoint(TruncCoordinate(ImageToScreenX(X)), TruncCoordinate(ImageToScreenY(Y)));
}

QPointF ScrollingWin::ImageToScreenPointF(float X, float Y) const
{
    return QPointF(ImageToScreenX(X), ImageToScreenY(Y));
}

QPoint ScrollingWin::ScreenToImagePoint(int X, int Y) const
{
    // The inverse order: the scroll is added before scaling back. At Zoom 1 with ScrollX = -100,
    // screen positions 120 and 121 both give image pixel 10.
    return QPoint(ScaleToImageInt(X + ScrollX), ScaleToImageInt(Y + ScrollY));
}

QPointF ScrollingWin::ScreenToImagePointF(int X, int Y) const
{
    return QPointF(ScaleToImage(float(X + ScrollX)), ScaleToImage(float(Y + ScrollY)));
}

int ScrollingWin::InverseZoomMod(int Position) const
{
    if (Zoom > 0)
        return Position % Factor();
    ShowMessage("InverseZoomMod called when not zooming in - possible error.  Magnification is " +
                IntToStr(Zoom));
    return 0;
}

AnsiString ScrollingWin::ZoomPercentText(int Zoom)
{
    // The same value as Factor(), worked out from the argument because a static method has no view
    // to ask. Zoom -2 gives 3 and so "33.3".
    const int f = (Zoom < 0 ? -Zoom : Zoom) + 1;
    if (Zoom == 0)
        return "100";
    if (Zoom < 0)
        return GeneralFormat(100.0 / f, 3);
    return GeneralFormat(double(f) * 100.0, Zoom < 10 ? 3 : 5);
}

void ScrollingWin::SetZoom(int NewZoom)
{
    const int w = WindowWidth();
    const int h = WindowHeight();
    // The centre must be taken with the old zoom, before Zoom changes. In a window 400 wide with
    // ScrollX = -100, going from Zoom 0 to 1 gives cx = 100 and a new ScrollX of 200 - 200 = 0,
    // which leaves image column 100 at the centre. The centre is kept in whole pixels, so repeated
    // changes can drift slightly.
    const int cx = ScaleToImageInt(w / 2 + ScrollX);
    const int cy = ScaleToImageInt(h / 2 + ScrollY);
    Zoom = NewZoom;
    ScrollX = ScaleToScreenInt(cx) - w / 2;
    ScrollY = ScaleToScreenInt(cy) - h / 2;
}

void ScrollingWin::ScrollBy(int DX, int DY)
{
    ScrollX += DX;
    ScrollY += DY;
}

void ScrollingWin::CentreOnScreenPoint(int X, int Y)
{
    // Scrolling by the distance from the centre brings the point there: X = 300 in a window 400
    // wide scrolls by 100, and the point moves to 200.
    ScrollBy(X - WindowWidth() / 2, Y - WindowHeight() / 2);
}

void ScrollingWin::CentreOnImagePoint(float X, float Y)
{
    const QPoint s = ImageToScreenPoint(X, Y);
    ScrollBy(s.x() - WindowWidth() / 2, s.y() - WindowHeight() / 2);
}

void ScrollingWin::FillRect(int Left, int Top, int Right, int Bottom, std::uint32_t Colour)
{
    // The rows are written as 32-bit values, so a picture of another depth is left alone.
    if (!WindowBitmap || WindowBitmap->depth() != 32)
        return;
    // Callers may pass a rectangle that reaches beyond the window; it is cut to the bitmap here,
    // before rows are written. Right and Bottom are exclusive.
    Left = std::max(Left, 0);
    Top = std::max(Top, 0);
    Right = std::min(Right, WindowWidth());
    Bottom = std::min(Bottom, WindowHeight());
    if (Left >= Right || Top >= Bottom)
        return;
    for (int y = Top; y < Bottom; y++) {
        auto *row = reinterpret_cast<std::uint32_t *>(WindowBitmap->scanLine(y));
        std::fill(row + Left, row + Right, Colour);
    }
}

void ScrollingWin::ClearWindow()
{
    FillRect(0, 0, WindowWidth(), WindowHeight(), BackgroundColour);
}

void ScrollingWin::PaintMargins()
{
    const int w = WindowWidth();
    const int h = WindowHeight();
    // The visible rectangle keeps its old values in this case, so Draw must check Source before
    // using it.
    if (!Source) {
        if (FillMargins)
            ClearWindow();
        return;
    }
    // The rectangle is computed even when FillMargins is off, because Draw depends on it.
    VisibleLeft = std::max(0, -ScrollX);
    VisibleTop = std::max(0, -ScrollY);
    // c and e become the left and right ends of the columns not yet painted, so the top and bottom
    // bands fill only between them. An image 200 wide at Zoom 0 with ScrollX = -100 in a window
    // 400 wide gives c = 100 and e = 300.
    int c = 0;
    if (ScrollX < 0) {
        c = std::min(-ScrollX, w);
        if (FillMargins)
            FillRect(0, 0, c, h, BackgroundColour);
    }
    int e;
    const int iw = ScaleToScreenInt(Source->Width);
    if (iw - ScrollX < w) {
        // Becomes 0 when the image is scrolled wholly past the left edge, and the background then
        // covers the full width.
        e = std::max(0, iw - ScrollX);
        if (FillMargins)
            FillRect(e, 0, w, h, BackgroundColour);
        VisibleRight = e;
    } else {
        VisibleRight = w;
        e = w;
    }
    if (ScrollY < 0 && FillMargins)
        FillRect(c, 0, e, std::min(-ScrollY, h), BackgroundColour);
    const int ih = ScaleToScreenInt(Source->Height);
    if (ih - ScrollY < h) {
        const int i = std::max(0, ih - ScrollY);
        if (FillMargins)
            FillRect(c, i, e, h, BackgroundColour);
        VisibleBottom = i;
    } else {
        VisibleBottom = h;
    }
}

void ScrollingWin::Draw()
{
    CanvasLock lock(Image);
    // Must come first: it sets the visible rectangle that the ranges below are computed from.
    PaintMargins();
    if (!Source || !WindowBitmap)
        return;
    const int w = WindowWidth();
    const int h = WindowHeight();
    int dx, sx, dy, sy;
    // Either the image starts inside the window, and drawing begins at its first column further
    // right, or it starts before the window, and drawing begins at the left edge part way into the
    // image. ScrollX = 50 at Zoom 1 gives dx = 0 and sx = 25.
    if (ScrollX < 0) {
        dx = -ScrollX;
        sx = 0;
    } else {
        dx = 0;
        sx = ScaleToImageInt(ScrollX);
    }
    if (ScrollY < 0) {
        dy = -ScrollY;
        sy = 0;
    } else {
        dy = 0;
        sy = ScaleToImageInt(ScrollY);
    }
    if (VisibleLeft >= w || VisibleTop >= h)
        return; // the image lies outside the window
    const int sw = ScaleToImageInt(VisibleRight - VisibleLeft);
    const int sh = ScaleToImageInt(VisibleBottom - VisibleTop);
    const int ex = sx + sw;
    const int ey = sy + sh;
    const int f = Factor();
    if (Zoom < 0) {
        if (DrawMode == DrawTransparent)
            Source->ScaleDownTransparent(WindowBitmap, f, sx, sy, ex, ey, dx, dy, 0);
        else
            Source->ScaleDownLookUp(WindowBitmap, f, sx, sy, ex, ey, dx, dy, LookUp);
    } else if (Zoom > 0) {
        // The first image pixel may be cut by the window edge. ScrollX = 7 at factor 3 gives sx =
        // 2 and px = 1: one of the three screen columns of image column 2 lies outside the window.
        const int px = InverseZoomMod(ScrollX);
        const int py = InverseZoomMod(ScrollY);
        // Transparent drawing comes before the choice of interpolation and uses neither that
        // setting nor LookUp.
        if (DrawMode == DrawTransparent)
            Source->ScaleUpTransparent(WindowBitmap, f, sx, sy, ex, ey, dx, dy, px, py, 0);
        else if (Interpolation == 1)
            Source->ScaleUpBilinear(WindowBitmap, f, sx, sy, ex, ey, dx, dy, px, py, LookUp);
        else if (Interpolation == 2)
            Source->ScaleUpBicubic(WindowBitmap, f, sx, sy, ex, ey, dx, dy, px, py, LookUp);
        else
            Source->ScaleUpLookUp(WindowBitmap, f, sx, sy, ex, ey, dx, dy, px, py, LookUp);
    } else {
        // At factor 1 no pixel is divided, so the enlarging blitter serves with both phases 0.
        if (DrawMode == DrawTransparent)
            Source->ScaleNoneTransparent(WindowBitmap, sx, sy, ex, ey, dx, dy, 0);
        else
            Source->ScaleUpLookUp(WindowBitmap, 1, sx, sy, ex, ey, dx, dy, 0, 0, LookUp);
    }
}

void ScrollingWin::DrawBitmapAt(TFakeBitmap *Bitmap, int X, int Y)
{
    // Every path, an exception from the blit included, gives the view back its own state.
    const int oldX = ScrollX, oldY = ScrollY;
    TFakeBitmap *const oldSource = Source;
    const bool oldFill = FillMargins;
    ScopeExit restore([&] {
        ScrollX = oldX;
        ScrollY = oldY;
        Source = oldSource;
        FillMargins = oldFill;
    });
    // Otherwise the margins of this bitmap would paint over what has been drawn round it.
    FillMargins = false;
    // Moving the scroll back places the bitmap: X = 30 at Zoom 1 turns ScrollX from -100 into
    // -160, and its left edge lands at screen column 160, just where ImageToScreenX(30) puts it.
    ScrollX -= TruncCoordinate(ScaleToScreen(float(X)));
    ScrollY -= TruncCoordinate(ScaleToScreen(float(Y)));
    Source = Bitmap;
    // The qualified name bypasses virtual dispatch, so an override of Draw in a derived class is
    // not entered from here.
    ScrollingWin::Draw();
}

void ScrollingWin::DrawBitmapTransparent(TFakeBitmap *Bitmap, int X, int Y)
{
    const int oldX = ScrollX, oldY = ScrollY;
    TFakeBitmap *const oldSource = Source;
    const bool oldFill = FillMargins;
    // Saved as well, since a mode left at DrawTransparent would make later draws skip the look-up
    // table.
    const unsigned char oldMode = DrawMode;
    ScopeExit restore([&] {
        ScrollX = oldX;
        ScrollY = oldY;
        Source = oldSource;
        FillMargins = oldFill;
        DrawMode = oldMode;
    });
    FillMargins = false;
    DrawMode = DrawTransparent;
    ScrollX -= ScaleToScreenInt(X);
    ScrollY -= ScaleToScreenInt(Y);
    Source = Bitmap;
    ScrollingWin::Draw();
}

void ScrollingWin::DrawGrid(float Spacing)
{
    // Written as a negated comparison so that NaN is turned away along with zero and negative
    // spacings.
    if (!WindowBitmap || !(Spacing > 0.0f) || !std::isfinite(Spacing))
        return;
    const int w = WindowWidth();
    const int h = WindowHeight();
    float a = Spacing;
    // Taking the difference cancels the scroll and leaves the line distance on screen.
    float b = ImageToScreenX(a) - ImageToScreenX(0);
    // Doubles the spacing until lines are at least 10 pixels apart: 16 at Zoom -3 is 4 pixels,
    // then 8, then 16, so a ends at 64. The test on a ends the loop should it overflow.
    while (b < 10.0f && std::isfinite(a)) {
        a *= 2.0f;
        b = ImageToScreenX(a) - ImageToScreenX(0);
    }
    if (!std::isfinite(b) || !(b > 0.0f))
        return;
    // Rounds toward zero. With a = 64 a corner at 70 starts at 64, just before the window, and one
    // at -70 starts at -64, the first line inside it, so no visible line is missed.
    auto nearestMultiple = [a](float v) {
        const float m = a * std::trunc(std::fabs(v) / a);
        return v < 0 ? -m : m;
    };
    const QPointF corner = ScreenToImagePointF(0, 0);
    float gx = nearestMultiple(float(corner.x()));
    // The screen and image positions advance together; gx serves only to recognise the line
    // through the origin.
    for (float sx = ImageToScreenX(gx); sx < float(w); sx += b, gx += a) {
        const int x = TruncCoordinate(sx + 0.5f);
        // A small tolerance instead of a test for 0 allows for rounding in the repeated additions.
        DrawLine(WindowBitmap, x, 0, x, h - 1, std::fabs(gx) < 1e-5f ? GridOriginColour : GridColour);
    }
    float gy = nearestMultiple(float(corner.y()));
    for (float sy = ImageToScreenY(gy); sy < float(h); sy += b, gy += a) {
        const int y = TruncCoordinate(sy + 0.5f);
        DrawLine(WindowBitmap, 0, y, w - 1, y, std::fabs(gy) < 1e-5f ? GridOriginColour : GridColour);
    }
}
