/*
 * Tests the scrolling view that maps an image onto a window picture: coordinate conversion,
 * zooming about the centre, drawing, margins, interpolation, the grid and extra bitmaps drawn on
 * top. A screen coordinate is the scaled image coordinate minus the scroll, so a negative scroll
 * leaves a margin at the left or top. Zoom level z enlarges by z + 1 from zero upwards and reduces
 * by 1 - z below zero. Most drawing tests fill the window with a marker colour, set zoom and
 * scroll, draw, and compare each pixel with a value computed independently from the source image.
 */
#include "core/images/Imageproclib.h"
#include "core/tree/Scrollingwinlib.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>

namespace
{
using Word = std::uint32_t;

// Returns the raw 32-bit word including the top byte; the coordinates must lie inside the picture.
Word At(const QImage &img, int x, int y)
{
    return reinterpret_cast<const Word *>(img.constScanLine(y))[x];
}
// Drops the top byte, for comparisons where only red, green and blue matter.
Word Colour(Word w)
{
    return w & 0xFFFFFFu;
}
// Copies one grey level into all three colour bytes, for example 0x12 to 0x121212. The level must
// be 0 to 255, or it would carry into the next byte.
Word GreyWord(int v)
{
    return Word(v) * 0x010101u;
}

// The fixed seed makes the image the same on every run, so a failing pixel can be reproduced. The
// cast keeps the low eight bits of each random number.
std::unique_ptr<TFakeBitmap> RandomGrey(int w, int h, unsigned seed)
{
    auto b = std::make_unique<TFakeBitmap>(w, h, pf8bit);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            b->Row(y)[x] = static_cast<unsigned char>(rng());
    return b;
}

// Division rounded down for a positive b. Plain division rounds toward zero, so -1 / 2 would give
// column 0 and the pixel just left of the image would count as inside; here it gives -((1 + 1) /
// 2) = -1.
int FloorDiv(int a, int b)
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

TEST(ScrollingWin, FreshViewAndConversions)
{
    TImage image(64, 48);
    ScrollingWin view(&image);
    EXPECT_EQ(view.WindowBitmap, &image.Picture);
    EXPECT_EQ(view.Zoom, 0);
    // A fresh view starts with a margin of 100 pixels at the left and top.
    EXPECT_EQ(view.ScrollX, -100);
    EXPECT_EQ(view.ScrollY, -100);
    EXPECT_TRUE(view.FillMargins);
    EXPECT_EQ(view.DrawMode, 1);
    EXPECT_EQ(view.Interpolation, 0);
    EXPECT_EQ(view.Source, nullptr);
    for (int i = 0; i < 256; i++)
        ASSERT_EQ(view.LookUp[i], i);

    // All cases convert the value 5. Zoom 3 has factor 4, giving 20 on screen and 1.25 in the
    // image; zoom -3 swaps the two. The integer versions drop the fraction.
    struct Case {
        int zoom;
        float toScreen, toImage;
        int toScreenInt, toImageInt;
    } cases[] = {
        {0, 5.f, 5.f, 5, 5},     {1, 10.f, 2.5f, 10, 2},   {3, 20.f, 1.25f, 20, 1},
        {-1, 2.5f, 10.f, 2, 10}, {-3, 1.25f, 20.f, 1, 20},
    };
    for (const Case &c : cases) {
        view.Zoom = c.zoom;
        EXPECT_FLOAT_EQ(view.ScaleToScreen(5.f), c.toScreen) << c.zoom;
        EXPECT_FLOAT_EQ(view.ScaleToImage(5.f), c.toImage) << c.zoom;
        EXPECT_EQ(view.ScaleToScreenInt(5), c.toScreenInt) << c.zoom;
        EXPECT_EQ(view.ScaleToImageInt(5), c.toImageInt) << c.zoom;
        EXPECT_EQ(view.ScaleToScreenInt(-5), -c.toScreenInt) << "truncation toward zero, zoom " << c.zoom;
    }
    view.Zoom = -1;
    view.ScrollX = view.ScrollY = 0;
    // At zoom -1 each screen pixel stands for two image pixels, so 10 becomes 20.
    EXPECT_EQ(view.ScreenToImagePoint(10, 10), QPoint(20, 20));
    EXPECT_EQ(view.ScaleToScreenInt(5), 2);

    view.Zoom = 2;
    view.ScrollX = 7;
    view.ScrollY = -4;
    // Factor 3 and scroll (7, -4): 10.5 * 3 - 7 = 24.5 across, and 1 * 3 + 4 = 7 down.
    EXPECT_FLOAT_EQ(view.ImageToScreenX(10.5f), 24.5f);
    EXPECT_FLOAT_EQ(view.ImageToScreenY(1.f), 7.f);
    EXPECT_EQ(view.ImageToScreenPoint(-2.9f, 0.f), QPoint(-15, 4)); // -15.7 truncated toward zero
    EXPECT_EQ(view.ImageToScreenPointF(1.f, 1.f), QPointF(-4.f, 7.f));
    EXPECT_EQ(view.ScreenToImagePoint(2, 4), QPoint(3, 0));
    EXPECT_EQ(view.ScreenToImagePointF(2, 4), QPointF(3.f, 0.f));
    // Image -> screen -> image returns a point on the screen pixel grid at every zoom.
    for (int zoom : {-4, -1, 0, 1, 5}) {
        view.Zoom = zoom;
        // 60 and 30 divide evenly by the reducing factors 5 and 2, so the screen point is whole at
        // each zoom tried and the int casts below lose nothing.
        const QPointF s = view.ImageToScreenPointF(60.f, 30.f);
        const QPointF back = view.ScreenToImagePointF(int(s.x()), int(s.y()));
        EXPECT_NEAR(back.x(), 60.f, 0.01) << zoom;
        EXPECT_NEAR(back.y(), 30.f, 0.01) << zoom;
    }
}

TEST(ScrollingWin, InverseZoomModAndPercentText)
{
    testsupport::RecordingMessages messages;
    TImage image(10, 10);
    ScrollingWin view(&image);
    view.Zoom = 2;
    // The remainder by the factor: 7 mod 3 = 1. It has a meaning only when zooming in; otherwise
    // the call reports a message and returns 0.
    EXPECT_EQ(view.InverseZoomMod(7), 1);
    EXPECT_TRUE(messages.Texts.empty());
    view.Zoom = -2;
    EXPECT_EQ(view.InverseZoomMod(7), 0);
    ASSERT_EQ(messages.Texts.size(), 1u);
    EXPECT_EQ(messages.Texts[0],
              "InverseZoomMod called when not zooming in - possible error.  Magnification is -2");

    // Enlarging gives 100 * (level + 1). Reducing gives 100 / (1 - level) in at most three
    // significant digits: level -11 is 100 / 12, shown as 8.33.
    const std::pair<int, const char *> texts[] = {
        {-159, "0.625"}, {-79, "1.25"}, {-39, "2.5"},   {-19, "5"}, {-11, "8.33"}, {-7, "12.5"},
        {-5, "16.7"},    {-3, "25"},    {-2, "33.3"},   {-1, "50"}, {0, "100"},    {1, "200"},
        {2, "300"},      {3, "400"},    {5, "600"},     {7, "800"}, {11, "1200"},  {19, "2000"},
        {39, "4000"},    {79, "8000"},  {159, "16000"},
    };
    for (auto [level, text] : texts)
        EXPECT_EQ(ScrollingWin::ZoomPercentText(level), text) << level;
}

TEST(ScrollingWin, SetZoomKeepsTheCentreAndRoundTrips)
{
    TImage image(200, 120);
    ScrollingWin view(&image);
    for (auto [sx, sy] : {std::pair{-100, -100}, {37, 12}, {0, 0}, {-3, 55}}) {
        view.Zoom = 0;
        view.ScrollX = sx;
        view.ScrollY = sy;
        view.SetZoom(1);
        // The window centre is at x = 100, so the image point under it is 100 + sx at factor 1. At
        // factor 2 that point lies at twice the distance, and subtracting 100 puts it back in the
        // centre: sx = 37 gives 174. Going back halves an even number, so the round trip is exact.
        EXPECT_EQ(view.ScrollX, 2 * (100 + sx) - 100);
        view.SetZoom(0);
        EXPECT_EQ(view.ScrollX, sx);
        EXPECT_EQ(view.ScrollY, sy);
    }
    view.ScrollX = view.ScrollY = 0;
    view.ScrollBy(5, -7);
    EXPECT_EQ(view.ScrollX, 5);
    EXPECT_EQ(view.ScrollY, -7);
    // The point is 50 right of the centre and level with it, so ScrollX grows from 5 to 55 and
    // ScrollY stays.
    view.CentreOnScreenPoint(150, 60); // W/2 = 100, H/2 = 60
    EXPECT_EQ(view.ScrollX, 55);
    EXPECT_EQ(view.ScrollY, -7);
    view.Zoom = 1;
    view.ScrollX = view.ScrollY = 0;
    view.CentreOnImagePoint(30.f, 20.f); // screen (60, 40)
    EXPECT_EQ(view.ScrollX, -40);
    EXPECT_EQ(view.ScrollY, -20);
}

// Every window pixel either shows the image pixel under it or the background.
void ExpectNearestView(const ScrollingWin &view, const TFakeBitmap &img, const char *what)
{
    const int f = view.Factor();
    const QImage &win = *view.WindowBitmap;
    for (int y = 0; y < win.height(); y++)
        for (int x = 0; x < win.width(); x++) {
            int c, r;
            bool inside;
            if (view.Zoom >= 0) {
                // Enlarged, f window pixels share one source pixel. The division must round down,
                // or pixels just left of or above the image would show its first column or row.
                c = FloorDiv(x + view.ScrollX, f);
                r = FloorDiv(y + view.ScrollY, f);
                inside = c >= 0 && r >= 0 && c < img.Width && r < img.Height;
            } else {
                const int sx = x + view.ScrollX, sy = y + view.ScrollY;
                // Reduced, each window pixel shows the top left pixel of an f by f block. Only
                // whole blocks are drawn: a width of 37 at factor 4 gives 9 columns, and the last
                // source column is not shown.
                c = sx * f;
                r = sy * f;
                inside = sx >= 0 && sy >= 0 && sx < img.Width / f && sy < img.Height / f;
            }
            // The source is read only when inside is true, since c and r may lie outside the
            // image. Grey levels pass through the view's lookup table before they are compared.
            const Word want = inside ? GreyWord(view.LookUp[img.Row(r)[c]]) : ScrollingWin::BackgroundColour;
            ASSERT_EQ(Colour(At(win, x, y)), want)
                << what << " zoom " << view.Zoom << " scroll " << view.ScrollX << "," << view.ScrollY
                << " pixel " << x << "," << y;
        }
}

TEST(ScrollingWin, DrawShowsTheImageUnderEveryWindowPixel)
{
    auto img = RandomGrey(37, 29, 3);
    TImage image(50, 40);
    ScrollingWin view(&image);
    view.AssignBitmap(img.get());
    // A table that is not the identity, so a draw that skipped the lookup would fail.
    BuildContrastLookUp(view.LookUp, 20, 200);
    const int zooms[] = {-3, -1, 0, 1, 2, 4};
    // The scrolls cover a wide margin, a small margin, no margin, a start in the middle of an
    // enlarged pixel, and positions where the image misses the window altogether at some zooms.
    const std::pair<int, int> scrolls[] = {{-100, -100}, {-7, -3}, {0, 0},  {3, 0},
                                           {11, 17},     {60, 5},  {-60, 0}};
    for (int zoom : zooms)
        for (auto [sx, sy] : scrolls) {
            // Green is not a grey level, so an image pixel left unpainted cannot pass for a
            // painted one.
            image.Picture.fill(0xFF00FF00u);
            view.Zoom = zoom;
            view.ScrollX = sx;
            view.ScrollY = sy;
            view.Draw();
            ExpectNearestView(view, *img, "nearest");
        }
}

TEST(ScrollingWin, MarginsAndVisibleRectangle)
{
    auto img = RandomGrey(200, 100, 5);
    TImage image(500, 400);
    ScrollingWin view(&image);
    view.AssignBitmap(img.get());
    view.Draw();
    // Scroll -100 puts the 200 by 100 image at (100, 100). Right and bottom are exclusive: 100 +
    // 200 = 300 and 100 + 100 = 200.
    EXPECT_EQ(view.VisibleLeft, 100);
    EXPECT_EQ(view.VisibleTop, 100);
    EXPECT_EQ(view.VisibleRight, 300);
    EXPECT_EQ(view.VisibleBottom, 200);
    ExpectNearestView(view, *img, "margins");

    // Zoom 1 with scroll (3, 0): window column 0 shows the second half of source column 1.
    view.Zoom = 1;
    view.ScrollX = 3;
    view.ScrollY = 0;
    view.Draw();
    // Window column x shows source column (x + 3) / 2 rounded down: 1, 2, 2 for the first three.
    EXPECT_EQ(Colour(At(image.Picture, 0, 0)), GreyWord(img->Row(0)[1]));
    EXPECT_EQ(Colour(At(image.Picture, 1, 0)), GreyWord(img->Row(0)[2]));
    EXPECT_EQ(Colour(At(image.Picture, 2, 0)), GreyWord(img->Row(0)[2]));
}

TEST(ScrollingWin, ImageScrolledAwayDrawsOnlyBackgroundThenRecovers)
{
    auto img = RandomGrey(30, 20, 8);
    TImage image(40, 30);
    ScrollingWin view(&image);
    view.AssignBitmap(img.get());
    // Each scroll pushes the 30 by 20 image just past a different edge of the 40 by 30 window:
    // right, bottom, left, top.
    for (auto [sx, sy] : {std::pair{-45, 0}, {0, -31}, {35, 0}, {0, 25}}) {
        image.Picture.fill(0xFF00FF00u);
        view.ScrollX = sx;
        view.ScrollY = sy;
        view.Draw();
        for (int y = 0; y < 30; y++)
            for (int x = 0; x < 40; x++)
                ASSERT_EQ(Colour(At(image.Picture, x, y)), ScrollingWin::BackgroundColour) << sx << "," << sy;
    }
    view.ScrollX = view.ScrollY = -5;
    view.Draw();
    ExpectNearestView(view, *img, "after");

    // Without a source the whole window is background; without fill nothing is painted.
    view.AssignBitmap(nullptr);
    image.Picture.fill(0xFF00FF00u);
    view.Draw();
    EXPECT_EQ(Colour(At(image.Picture, 39, 29)), ScrollingWin::BackgroundColour);
    view.FillMargins = false;
    image.Picture.fill(0xFF00FF00u);
    view.Draw();
    EXPECT_EQ(At(image.Picture, 39, 29), 0xFF00FF00u);
}

TEST(ScrollingWin, InterpolationChoosesTheBlitterWithTheViewsPhases)
{
    auto img = RandomGrey(23, 19, 9);
    TImage image(45, 38);
    ScrollingWin view(&image);
    view.AssignBitmap(img.get());
    BuildContrastLookUp(view.LookUp, 10, 240);
    for (int mode : {1, 2})
        for (auto [zoom, sx, sy] : {std::tuple{1, 3, 5}, {2, 0, 0}, {3, 7, -4}, {1, -6, 9}}) {
            view.Zoom = zoom;
            view.ScrollX = sx;
            view.ScrollY = sy;
            view.Interpolation = 0;
            image.Picture.fill(0xFF000000u);
            view.Draw();
            // The nearest-neighbour drawing supplies the margins and the visible rectangle. The
            // expected picture starts as its copy, and the blitter is then called on it directly
            // with arguments worked out here.
            QImage want = image.Picture.copy();
            const int f = zoom + 1;
            const int dx = sx < 0 ? -sx : 0, dy = sy < 0 ? -sy : 0;
            // A positive scroll splits into whole source pixels and a phase: 7 at factor 4 starts
            // at source pixel 1 with phase 3. A negative scroll starts at pixel 0 behind a margin;
            // those used here are multiples of the factor, so their phase sx % f is 0.
            const int l = sx < 0 ? 0 : sx / f, t = sy < 0 ? 0 : sy / f;
            const int r = l + (view.VisibleRight - view.VisibleLeft) / f;
            const int b = t + (view.VisibleBottom - view.VisibleTop) / f;
            if (mode == 1)
                img->ScaleUpBilinear(&want, f, l, t, r, b, dx, dy, sx % f, sy % f, view.LookUp);
            else
                img->ScaleUpBicubic(&want, f, l, t, r, b, dx, dy, sx % f, sy % f, view.LookUp);
            view.Interpolation = static_cast<unsigned char>(mode);
            view.Draw();
            EXPECT_EQ(image.Picture, want)
                << "mode " << mode << " zoom " << zoom << " scroll " << sx << "," << sy;
        }
}

TEST(ScrollingWin, GridSteps)
{
    TImage image(100, 80);
    ScrollingWin view(&image);
    // The first line on screen is a multiple of the step minus the scroll: scroll 5 gives 16 - 5 =
    // 11, and scroll 7 at factor 2 gives 32 - 7 = 25.
    struct Case {
        int zoom, scrollX, scrollY;
        int firstX, firstY, step; // first grid column and row on screen, step in screen pixels
        int originX, originY;     // the lines through image 0 (-1: not in the window)
    } cases[] = {
        {-3, -10, -5, 10, 5, 16, 10, 5}, // 16 image pixels are 4 screen pixels: the step doubles to 64
        {0, 0, 0, 0, 0, 16, 0, 0},
        {0, 5, 3, 11, 13, 16, -1, -1},
        {1, -20, 7, 20, 25, 32, 20, -1}, // factor 2: 16 image pixels are 32 screen pixels
    };
    auto onLine = [](int v, int first, int step) { return v >= first && (v - first) % step == 0; };
    for (const Case &c : cases) {
        image.Picture.fill(0xFF000000u);
        view.Zoom = c.zoom;
        view.ScrollX = c.scrollX;
        view.ScrollY = c.scrollY;
        view.DrawGrid(16);
        // Picks a row without a horizontal grid line, so that only the vertical lines show along
        // it. With steps of at least 16, rows 1 and 2 cannot both be lines.
        const int freeRow = onLine(1, c.firstY, c.step) ? 2 : 1;
        const int freeColumn = onLine(1, c.firstX, c.step) ? 2 : 1;
        for (int x = 0; x < 100; x++) {
            // The line through image coordinate 0 has its own lighter colour; when it is scrolled
            // out of the window, the origin -1 matches no column.
            const Word want =
                !onLine(x, c.firstX, c.step) ? 0xFF000000u : (x == c.originX ? 0xDDAAAAu : 0x996666u);
            EXPECT_EQ(At(image.Picture, x, freeRow), want) << "zoom " << c.zoom << " column " << x;
        }
        for (int y = 0; y < 80; y++) {
            const Word want =
                !onLine(y, c.firstY, c.step) ? 0xFF000000u : (y == c.originY ? 0xDDAAAAu : 0x996666u);
            EXPECT_EQ(At(image.Picture, freeColumn, y), want) << "zoom " << c.zoom << " row " << y;
        }
    }
    view.DrawGrid(0.f); // a bad spacing draws nothing and does not hang
    view.DrawGrid(-16.f);
}

TEST(ScrollingWin, DrawBitmapAtAndTransparent)
{
    auto background = RandomGrey(40, 30, 1);
    auto patch = RandomGrey(6, 4, 2);
    TImage image(60, 50);
    ScrollingWin view(&image);
    view.ScrollX = view.ScrollY = -2;
    view.Zoom = 1;
    view.AssignBitmap(background.get());
    view.Draw();
    const QImage before = image.Picture.copy();
    view.DrawBitmapAt(patch.get(), 5, 3);
    // Drawing a bitmap uses its own position and source, and the view's own values must be back
    // afterwards.
    EXPECT_EQ(view.ScrollX, -2);
    EXPECT_EQ(view.ScrollY, -2);
    EXPECT_EQ(view.Source, background.get());
    EXPECT_TRUE(view.FillMargins);
    for (int y = 0; y < 50; y++)
        for (int x = 0; x < 60; x++) {
            // Inverts the mapping for scroll -2 and factor 2, then subtracts the patch position
            // (5, 3). The patch therefore covers window columns 12 to 23 and rows 8 to 15.
            const int c = FloorDiv(x - 2, 2) - 5, r = FloorDiv(y - 2, 2) - 3;
            const bool onPatch = c >= 0 && r >= 0 && c < 6 && r < 4;
            // Grey pixels replace the three colour bytes and keep the window's top byte. Outside
            // the patch nothing may change, not even the margins.
            ASSERT_EQ(At(image.Picture, x, y),
                      onPatch ? (At(before, x, y) & 0xFF000000u) | GreyWord(patch->Row(r)[c])
                              : At(before, x, y))
                << x << "," << y;
        }

    // A 32-bit picture: pixels equal to the key 0 leave the window as it was.
    TFakeBitmap picture(3, 2, pf32bit);
    const Word words[6] = {0x00112233, 0, 0x00445566, 0, 0x00778899, 0};
    std::memcpy(picture.Data, words, sizeof words);
    const QImage beforeKeyed = image.Picture.copy();
    view.DrawBitmapTransparent(&picture, 1, 1);
    EXPECT_EQ(view.DrawMode, 1);
    for (int r = 0; r < 2; r++)
        for (int c = 0; c < 3; c++)
            for (int q = 0; q < 4; q++) {
                // Each source pixel becomes a 2 by 2 block, and q runs through its four pixels.
                // Source (0, 0) placed at image (1, 1) starts at window (4, 4).
                const int x = 2 + 2 * (1 + c) + q % 2, y = 2 + 2 * (1 + r) + q / 2;
                const Word w = words[r * 3 + c];
                // Compared as whole words: unlike the grey patch, a 32-bit pixel also overwrites
                // the top byte.
                EXPECT_EQ(At(image.Picture, x, y), w ? w : At(beforeKeyed, x, y)) << c << "," << r;
            }
}

// A message service that fails the drawing, as a faulty platform call inside a blit would.
class ThrowingMessages : public testsupport::RecordingMessages
{
public:
    void ShowMessage(const std::string &text) override
    {
        // Records before throwing, so the test can still count the message.
        RecordingMessages::ShowMessage(text);
        throw std::runtime_error(text);
    }
};

TEST(ScrollingWin, DrawBitmapRestoresTheViewWhenTheBlitFails)
{
    ThrowingMessages messages;
    auto background = RandomGrey(10, 10, 1);
    TFakeBitmap colour(8, 8, pf24bit); // reduction through the table refuses 24-bit images
    std::memset(colour.Data, 9, std::size_t(colour.RowBytes) * 8);
    TImage image(30, 30);
    ScrollingWin view(&image);
    view.AssignBitmap(background.get());
    // The refusal belongs to reduction, so the zoom must be negative for the draw to fail.
    view.Zoom = -1;
    view.ScrollX = 4;
    view.ScrollY = -6;
    EXPECT_THROW(view.DrawBitmapAt(&colour, 3, 5), std::runtime_error);
    // The exception leaves from the middle of the draw, when the view may hold the bitmap's scroll
    // and source. The values 4 and -6 differ from the defaults, so a mere reset would not pass.
    EXPECT_EQ(view.ScrollX, 4);
    EXPECT_EQ(view.ScrollY, -6);
    EXPECT_EQ(view.Source, background.get());
    EXPECT_TRUE(view.FillMargins);
    EXPECT_EQ(view.DrawMode, 1);
    EXPECT_EQ(messages.Texts.size(), 1u);
    // The canvas lock was released: another thread can take it.
    std::thread other([&] {
        // A separate thread is needed, because a lock that its holder may take again would let
        // this thread through. If the lock were still held, the join below would never return.
        image.Lock();
        image.Unlock();
    });
    other.join();
}
} // namespace
