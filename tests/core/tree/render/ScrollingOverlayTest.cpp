// The main 2D view: slices of several stacks at their places, placeholders of stacks without a
// slice at the shown depth, the tree and the overlays on top, and the reports of failures.
#include "core/images/Multistacklib.h"
#include "core/tree/Overlaylib.h"
#include "core/tree/Scrollingoverlaylib.h"
#include "core/tree/Treehandlerlib.h"
#include "platform/Exceptions.h"
#include "tests/support/TestSupport.h"

#include <QFile>

#include <cstdint>

namespace {
using Word = std::uint32_t;

Word At(const QImage &Image, int X, int Y)
{
    return reinterpret_cast<const Word *>(Image.constScanLine(Y))[X] & 0xFFFFFF;
}

int FloorDiv(int A, int B)
{
    return A >= 0 ? A / B : -((-A + B - 1) / B);
}

// The grey of pixel (x, y) of slice s of stack k: distinct per stack and slice.
unsigned char Grey(int Stack, int Slice, int X, int Y)
{
    return (unsigned char)(Stack * 80 + Slice * 20 + (X + 2 * Y) % 16);
}

// A stack at origin (OX, OY, OZ) with Slices slices of W x H at z 0, 1, 2, ...
SerialStack *AddStack(MultiStack &Stacks, int OX, int OY, float OZ, int W, int H, int Slices)
{
    const int k = Stacks.Count();
    SerialStack *stack = Stacks.AddStack();
    stack->OriginX = OX;
    stack->OriginY = OY;
    stack->OriginZ = OZ;
    for (int s = 0; s < Slices; s++) {
        StackSlice *slice = stack->AddEmptySlice();
        auto image = std::make_unique<TFakeBitmap>(W, H, pf8bit);
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
                image->Row(y)[x] = Grey(k, s, x, y);
        slice->SetImage(std::move(image));
    }
    return stack;
}

class MainView : public testing::Test {
protected:
    MainView() : image(160, 120), view(&image) { view.Stacks = &stacks; }

    // What the view shows with no stacks: the background and the grid.
    QImage Backdrop()
    {
        view.Draw(false, false, 0);
        return image.Picture.copy();
    }

    TImage image;
    MultiStack stacks;
    ScrollingOverlay view;
    testsupport::RecordingMessages messages;
};
} // namespace

TEST_F(MainView, TwoOffsetStacksAtTheirPlacesAtZoomZeroAndTwo)
{
    // The second stack overlaps the first and, drawn later, covers it. Its own slices are offset
    // by (3, 2) from its origin, and it starts half a slice deeper.
    AddStack(stacks, 10, 20, 0, 30, 20, 3);
    SerialStack *second = AddStack(stacks, 30, 30, 0.5f, 25, 15, 3);
    for (auto &slice : second->Slices) {
        slice->XOffset = 3;
        slice->YOffset = 2;
    }
    for (int zoom : {0, 2}) {
        SCOPED_TRACE(zoom);
        view.Zoom = zoom;
        view.ScrollX = -5;
        view.ScrollY = -7;
        const QImage backdrop = Backdrop();
        view.Draw(true, false, 1.2f); // slice 1 of the first stack, slice 1 of the second (z 1.5)
        const int f = zoom + 1;
        int stackPixels = 0;
        for (int sy = 0; sy < image.Picture.height(); sy++) {
            for (int sx = 0; sx < image.Picture.width(); sx++) {
                const int gx = FloorDiv(sx + view.ScrollX, f), gy = FloorDiv(sy + view.ScrollY, f);
                Word expected = At(backdrop, sx, sy);
                if (gx >= 33 && gx < 58 && gy >= 32 && gy < 47) {
                    expected = Grey(1, 1, gx - 33, gy - 32) * 0x010101u;
                    stackPixels++;
                } else if (gx >= 10 && gx < 40 && gy >= 20 && gy < 40) {
                    expected = Grey(0, 1, gx - 10, gy - 20) * 0x010101u;
                    stackPixels++;
                }
                ASSERT_EQ(At(image.Picture, sx, sy), expected) << "screen " << sx << "," << sy;
            }
        }
        EXPECT_GT(stackPixels, 500);
        EXPECT_EQ(view.ScrollX, -5); // the view's own scroll is left as it was
        EXPECT_EQ(view.Source, nullptr);
    }
    EXPECT_TRUE(messages.Texts.empty());
}

TEST_F(MainView, PlaceholderOutlinesStacksWithoutASliceUntilTheyShowOne)
{
    AddStack(stacks, 10, 10, 0, 30, 20, 6);
    AddStack(stacks, 60, 40, 0, 25, 15, 3); // slices at z 0 .. 2
    stacks.AddStack()->OriginX = 100;       // no slices at all
    view.ScrollX = view.ScrollY = 0;
    view.Draw(true, true, 4); // beyond the second stack
    ASSERT_EQ(view.Overlays->Count(), 2);
    struct Rect {
        float X1, Y1, X2, Y2;
    } expected[] = {{60, 40, 85, 55}, {100, 0, 100, 0}};
    for (int i = 0; i < 2; i++) {
        OverlayBase *o = view.Overlays->Items(i);
        EXPECT_EQ(o->Group, ScrollingOverlay::PlaceholderGroup);
        EXPECT_EQ(o->Colour, 0x00FFFFu);
        EXPECT_FLOAT_EQ(o->Params[0], expected[i].X1);
        EXPECT_FLOAT_EQ(o->Params[1], expected[i].Y1);
        EXPECT_FLOAT_EQ(o->Params[2], expected[i].X2);
        EXPECT_FLOAT_EQ(o->Params[3], expected[i].Y2);
    }
    EXPECT_EQ(view.Overlays->CurrentGroup, 0);
    // The outline runs from the origin to origin + (width, height), drawn in the same redraw.
    for (auto [x, y] : {std::pair{60, 40}, {85, 40}, {85, 55}, {60, 55}, {70, 40}, {60, 50}})
        EXPECT_EQ(At(image.Picture, x, y), 0x00FFFFu) << x << "," << y;
    EXPECT_NE(At(image.Picture, 86, 56), 0x00FFFFu);
    EXPECT_NE(At(image.Picture, 70, 47), 0x00FFFFu); // inside stays the backdrop

    view.Draw(true, true, 1); // the second stack shows slice 1: its outline is gone
    ASSERT_EQ(view.Overlays->Count(), 1);
    EXPECT_FLOAT_EQ(view.Overlays->Items(0)->Params[0], 100);
    EXPECT_EQ(At(image.Picture, 60, 40), Grey(1, 1, 0, 0) * 0x010101u);
    EXPECT_EQ(At(image.Picture, 70, 47), Grey(1, 1, 10, 7) * 0x010101u);

    // Without overlays the placeholder is made but not drawn.
    view.Draw(true, false, 4);
    EXPECT_EQ(view.Overlays->Count(), 2);
    EXPECT_NE(At(image.Picture, 70, 40), 0x00FFFFu);
}

TEST_F(MainView, WithStacksOffOnlyBackdropTreeAndOverlays)
{
    AddStack(stacks, 0, 0, 0, 100, 80, 2);
    TreeOverlay *root = view.Tree->AddNode(20, 30, 0, 2, nullptr);
    view.Tree->AddNode(60, 30, 0, 2, root);
    view.Overlays->CurrentGroup = 10;
    view.Overlays->AddLine(20, 70, 60, 70);
    view.ScrollX = view.ScrollY = 0;
    const QImage backdrop = Backdrop();

    view.Draw(false, true, 0);
    EXPECT_EQ(At(image.Picture, 40, 30), TreeHandler::TypeColour(3));
    EXPECT_EQ(At(image.Picture, 40, 70), 0xFF0000u);
    for (auto [x, y] : {std::pair{40, 50}, {5, 5}, {90, 75}})
        EXPECT_EQ(At(image.Picture, x, y), At(backdrop, x, y)) << x << "," << y;

    view.Draw(true, true, 0); // the same over the slice
    EXPECT_EQ(At(image.Picture, 40, 30), TreeHandler::TypeColour(3));
    EXPECT_EQ(At(image.Picture, 40, 50), Grey(0, 0, 40, 50) * 0x010101u);
}

// A slice whose image cannot be loaded is reported once, named, and shown as an outline; it is
// not tried again on the next redraws (each message box's closing repaints the view), which
// therefore show the same picture without a message.
TEST_F(MainView, SliceThatCannotBeLoadedIsReportedOnce)
{
    testsupport::TempDir dir;
    const std::string corrupt = dir.File("corrupt.bmp");
    testsupport::WriteFile(corrupt, "BM this is not a bitmap");
    struct Case {
        std::string File;
        size_t LoaderMessages; // the loader's own messages: one per slice tried
    } cases[] = {{dir.File("missing.bmp"), 0}, {corrupt, 2}}; // slice 1 to show, slice 0 for the outline's size
    for (const Case &c : cases) {
        SCOPED_TRACE(c.File);
        stacks.Clear();
        view.ForgetFailedSlices();
        messages.Texts.clear();
        AddStack(stacks, 0, 0, 0, 30, 20, 2);
        SerialStack *broken = stacks.AddStack();
        broken->OriginX = 40;
        for (int s = 0; s < 2; s++)
            broken->AddEmptySlice()->SetFile(c.File, false, -1);
        view.ScrollX = view.ScrollY = 0;

        view.Draw(true, true, 1);
        ASSERT_EQ(messages.Texts.size(), c.LoaderMessages + 1);
        const std::string &report = messages.Texts.back();
        EXPECT_EQ(report.rfind("ScrollingOverlay::Draw() : DrawBitmapAt() : ", 0), 0u) << report;
        EXPECT_NE(report.find(c.File), std::string::npos) << report;
        EXPECT_EQ(At(image.Picture, 10, 10), Grey(0, 1, 10, 10) * 0x010101u); // the rest is drawn
        EXPECT_EQ(At(image.Picture, 40, 0), 0x00FFFFu);
        const QImage first = image.Picture.copy();

        for (int redraw = 0; redraw < 3; redraw++) {
            view.Draw(true, true, 1);
            EXPECT_EQ(messages.Texts.size(), c.LoaderMessages + 1);
            EXPECT_TRUE(image.Picture == first);
        }
        // After the stacks are loaded again the slice is tried (and reported) again.
        view.ForgetFailedSlices();
        view.Draw(true, true, 1);
        EXPECT_EQ(messages.Texts.size(), 2 * (c.LoaderMessages + 1));
    }
}

// An exception while loading or blitting a slice is raised again with the view's prefix; the
// slice is then not tried again, so the next redraw completes.
TEST_F(MainView, ExceptionWhileDrawingStacksIsRaisedAgainOnce)
{
    testsupport::TempDir dir;
    const std::string file = dir.File("slice.bmp");
    QImage picture(12, 8, QImage::Format_Grayscale8);
    picture.fill(200);
    ASSERT_TRUE(picture.save(QString::fromStdString(file), "BMP"));
    SerialStack *stack = stacks.AddStack();
    stack->AddEmptySlice()->SetFile(file, false, -1);
    stack->AddEmptySlice()->SetFile(file, false, -1);
    int calls = 0;
    stack->Callback = StackLoadCallback([&](const AnsiString &, float, bool *) {
        calls++;
        throw platform::Exception("the disk went away");
    });
    view.ScrollX = view.ScrollY = 0;
    try {
        view.Draw(true, true, 0);
        FAIL() << "no exception";
    } catch (const EOverflow &e) {
        EXPECT_EQ(e.Message, "ScrollingOverlay::Draw() : DrawBitmapAt() : the disk went away");
    }
    EXPECT_EQ(calls, 1);
    EXPECT_NO_THROW(view.Draw(true, true, 0));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(view.ScrollX, 0);
    EXPECT_EQ(view.Source, nullptr);
    EXPECT_TRUE(messages.Texts.empty());
}

namespace {
struct FailingOverlay : OverlayLine {
    void Draw(TBitmap *) override { throw platform::Exception("no pen"); }
};
} // namespace

TEST_F(MainView, ExceptionWhileDrawingOverlaysIsRaisedAgainWithItsPrefix)
{
    view.Overlays->Add(std::make_unique<FailingOverlay>());
    try {
        view.Draw(false, true, 0);
        FAIL() << "no exception";
    } catch (const EOverflow &e) {
        EXPECT_EQ(e.Message, "ScrollingOverlay::Draw() -> Overlay::Draw() : no pen");
    }
    EXPECT_NO_THROW(view.Draw(false, false, 0)); // overlays off: nothing to fail
}

TEST_F(MainView, AssignBitmapIsRefused)
{
    TFakeBitmap picture(4, 4, pf8bit);
    view.AssignBitmap(&picture);
    EXPECT_EQ(view.Source, nullptr);
    EXPECT_EQ(messages.Texts,
              std::vector<std::string>{"void __fastcall ScrollingOverlay::AssignBitmap(TFakeBitmap "
                                       "*Bitmap) - should no longer be called"});
}

TEST_F(MainView, OwnsItsTreeAndOverlaysFromTheStart)
{
    TImage other(8, 8);
    ScrollingOverlay fresh(&other);
    EXPECT_EQ(fresh.Stacks, nullptr);
    ASSERT_NE(fresh.Tree, nullptr);
    ASSERT_NE(fresh.Overlays, nullptr);
    EXPECT_EQ(fresh.Tree->NodeCount(), 0);
    EXPECT_EQ(fresh.Overlays->Count(), 0);
    EXPECT_NO_THROW(fresh.Draw(true, true, 0)); // no stacks set: backdrop, tree and overlays
}

// A slice read from a file of a kind that holds no picture comes out empty (0 x 0): nothing of
// it is drawn, and the redraw goes on.
TEST_F(MainView, EmptySliceImageDrawsNothing)
{
    SerialStack *stack = stacks.AddStack();
    stack->AddEmptySlice()->SetImage(std::make_unique<TFakeBitmap>());
    stack->AddEmptySlice()->SetImage(std::make_unique<TFakeBitmap>());
    AddStack(stacks, 20, 20, 0, 10, 10, 2);
    view.ScrollX = view.ScrollY = 0;
    const QImage backdrop = Backdrop();
    view.Draw(true, true, 0);
    EXPECT_EQ(At(image.Picture, 0, 0), At(backdrop, 0, 0));
    EXPECT_EQ(At(image.Picture, 25, 25), Grey(1, 0, 5, 5) * 0x010101u);
    EXPECT_TRUE(messages.Texts.empty());
}
