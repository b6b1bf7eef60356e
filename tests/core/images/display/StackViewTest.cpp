/*
 * Turns stacks of slices by quarter turns and checks where every voxel, origin and size ends up,
 * both in new stacks and in views that reslice on request. It also covers copying single x and y
 * slices out and back, refusal of unsuitable input, progress reports and a test cube built from
 * six face pictures. Most stacks are filled from a formula of x, y and z, so an expected pixel can
 * be computed from its source position. Each dimension is usually different, which makes swapped
 * axes visible.
 */
#include "core/images/Serialstacklib.h"
#include "core/images/Stackviewlib.h"
#include "platform/System.h"
#include "tests/support/TestSupport.h"
#include "Turns.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cstring>
#include <string>
#include <vector>

namespace
{
using testsupport::RecordingMessages;

// A stack of N in-memory slices of W x H whose voxel (x, y, z) is value(x, y, z).
template <class Value> void FillStack(SerialStack &stack, int w, int h, int n, Value value)
{
    // Slices are appended and existing ones stay, so two calls with different sizes build a stack
    // of unequal slices.
    for (int z = 0; z < n; z++) {
        auto image = std::make_unique<TFakeBitmap>(w, h, pf8bit);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                image->Row(y)[x] = static_cast<unsigned char>(value(x, y, z));
        stack.AddEmptySlice()->SetImage(std::move(image));
    }
}

// Gives each voxel of a 5 x 4 x 3 block its own value from 1 to 60. Since 0 is not among them, it
// can stand for a pixel that no voxel supplied.
int Unique(int x, int y, int z)
{
    return 1 + x + 5 * y + 20 * z;
}

std::string Text(const IntMatrix3 &m)
{
    std::string s;
    for (int v : m.Value)
        s += std::to_string(v) + " ";
    return s;
}

TEST(StackRotation, EveryTurnMovesEachVoxelWhereTheMatrixSends)
{
    const int dims[3] = {5, 4, 3};
    SerialStack stack;
    stack.OriginX = 7;
    stack.OriginY = -2;
    stack.OriginZ = 1.5f;
    FillStack(stack, dims[0], dims[1], dims[2], Unique);
    const auto turns = AllTurns();
    ASSERT_EQ(turns.size(), 24u);
    for (const IntMatrix3 &m : turns) {
        SCOPED_TRACE(Text(m));
        SerialStack target;
        stack.RotateInto(&target, m);
        // The turned box: axis i of the target runs along source axis j, reversed when M(i, j) = -1.
        int src[3], out[3];
        // A turn has one entry of 1 or -1 in each row, so src[i] gets set exactly once. For the
        // turn about Y, src is 2, 1, 0, and the target has 5 slices of 3 x 4 pixels.
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++)
                if (m(i, j) != 0)
                    src[i] = j;
        ASSERT_EQ(target.SliceCount(), dims[src[2]]);
        // The origin is the low corner of the turned box.
        const float origin[3] = {7, -2, 1.5f};
        float low[3];
        for (int i = 0; i < 3; i++) {
            const int j = src[i];
            // A reversed axis maps the interval from 7 to 12 onto -12 to -7, so its low corner is
            // -(7 + 5) = -12.
            low[i] = m(i, j) > 0 ? origin[j] : -(origin[j] + float(dims[j]));
        }
        // The x and y origins are whole numbers and the cast drops the fraction towards zero: 1.5
        // becomes 1 and -4.5 becomes -4. The z origin keeps its fraction.
        EXPECT_EQ(target.OriginX, int(low[0]));
        EXPECT_EQ(target.OriginY, int(low[1]));
        EXPECT_FLOAT_EQ(target.OriginZ, low[2]);
        for (int k = 0; k < target.SliceCount(); k++) {
            TFakeBitmap *img = target.GetBitmap(k);
            ASSERT_NE(img, nullptr);
            ASSERT_EQ(img->Width, dims[src[0]]);
            ASSERT_EQ(img->Height, dims[src[1]]);
            // Slice positions count from 0 again, and the shift of the box is carried by OriginZ.
            EXPECT_FLOAT_EQ(target.GetSlice(k)->Z, float(k));
            EXPECT_EQ(target.GetSlice(k)->FileName, "No Filename Defined");
        }
        for (int z = 0; z < dims[2]; z++)
            for (int y = 0; y < dims[1]; y++)
                for (int x = 0; x < dims[0]; x++) {
                    const int p[3] = {x, y, z};
                    for (int i = 0; i < 3; i++) {
                        const int j = src[i];
                        // Indexes count cells, not edges, hence the extra 1: on an axis of 5, cell
                        // 1 goes to cell 3 and cell 0 to cell 4.
                        out[i] = m(i, j) > 0 ? p[j] : dims[j] - 1 - p[j];
                    }
                    ASSERT_EQ(target.GetBitmap(out[2])->Row(out[1])[out[0]], Unique(x, y, z))
                        << "voxel " << x << "," << y << "," << z;
                }
    }
}

TEST(StackRotation, TurnAboutYAndItsView)
{
    SerialStack stack;
    FillStack(stack, 64, 48, 10, [](int x, int y, int z) { return (x * 3 + y * 7 + z * 11) & 255; });
    IntMatrix3 m;
    RotationMatrixY(m);
    abstractStackView view(&stack);
    view.SetOrientation(&m);
    // Axis 0 means that stepping through the view moves along source x, so the 64 columns become
    // 64 slices, each 10 wide because the old slices become columns.
    EXPECT_EQ(view.Axis, 0);
    EXPECT_FALSE(view.Transpose || view.HorizontalFlip || view.VerticalFlip || view.Reverse);
    EXPECT_EQ(view.GetSliceCount(), 64);
    EXPECT_EQ(view.GetWidth(), 10);
    EXPECT_EQ(view.GetHeight(), 48);
    TFakeBitmap *first = view.GetBitmap(0);
    // The first view slice is the last source column, 63, because the turn makes the new z equal
    // to -x. No Reverse flag is needed for that, as x slices are counted from the far end.
    for (int k = 0; k < 10; k++)
        for (int y = 0; y < 48; y++)
            ASSERT_EQ(first->Row(y)[k], stack.GetBitmap(k)->Row(y)[63]);

    // The same index again is answered from the cache, without reslicing.
    stack.GetBitmap(3)->Row(5)[63] ^= 0xFF;
    TFakeBitmap *again = view.GetBitmap(0);
    EXPECT_EQ(again, first);
    EXPECT_NE(again->Row(5)[3], stack.GetBitmap(3)->Row(5)[63]);

    SerialStack turned;
    stack.RotateY(&turned);
    EXPECT_EQ(turned.OriginX, 0);
    EXPECT_EQ(turned.OriginY, 0);
    // The source x box from 0 to 64 becomes -64 to 0, and its low end is the new origin.
    EXPECT_FLOAT_EQ(turned.OriginZ, -64);
    EXPECT_EQ(turned.SliceCount(), 64);
    EXPECT_EQ(turned.GetBitmap(0)->Width, 10);
    EXPECT_EQ(turned.GetBitmap(0)->Height, 48);

    // A plain z view hands out the stack's own images.
    abstractStackView straight(&stack);
    straight.SetOrientation(nullptr);
    // The pointers are equal, so a write through this image would change the stack itself.
    EXPECT_EQ(straight.GetBitmap(4), stack.GetBitmap(4));
    EXPECT_EQ(straight.ViewImage, nullptr);
    EXPECT_EQ(straight.GetBitmap(10), nullptr); // outside the view
    abstractStackView none(nullptr);
    none.SetOrientation(&m);
    EXPECT_EQ(none.GetSliceCount(), 0);
    EXPECT_EQ(none.GetWidth(), 0);
    EXPECT_EQ(none.GetOriginZ(), 0);
    EXPECT_EQ(none.GetBitmap(0), nullptr);
}

TEST(StackRotation, CompositeSequences)
{
    IntMatrix3 x, y, xy;
    RotationMatrixX(x);
    RotationMatrixY(y);
    MultiplyMatrix(y, x, xy);
    EXPECT_EQ(CompositeRotation("XY"), xy);
    EXPECT_EQ(CompositeRotation("xq y"), xy);
    IntMatrix3 id;
    // A sequence without turns must leave everything in place, so the expected matrix is the
    // identity.
    IdentityMatrix(id);
    EXPECT_EQ(CompositeRotation(""), id);

    SerialStack stack, a, b, c;
    FillStack(stack, 5, 4, 3, Unique);
    stack.RotateComposite(&a, "xy");
    // Two single turns through a stack in between must give the same bytes as the combined turn.
    stack.RotateX(&b);
    b.RotateY(&c);
    ASSERT_EQ(a.SliceCount(), c.SliceCount());
    for (int k = 0; k < a.SliceCount(); k++) {
        TFakeBitmap *p = a.GetBitmap(k), *q = c.GetBitmap(k);
        ASSERT_EQ(p->Width, q->Width);
        ASSERT_EQ(0, std::memcmp(p->Data, q->Data, std::size_t(p->RowBytes) * std::size_t(p->Height)));
    }
}

TEST(StackRotation, RefusesSlicesThatDoNotLoadOrDoNotMatch)
{
    RecordingMessages messages;
    // RotateX and RotateY both report under this name, as the check is made in RotateInto.
    const std::string name = "void __fastcall SerialStack::RotateInto(SerialStack *Target, IntMatrix3 M)";
    SerialStack target;
    FillStack(target, 2, 2, 1, Unique); // must survive a refused rotation
    {
        SerialStack stack;
        FillStack(stack, 5, 4, 3, Unique);
        // Three loadable slices take the indexes 0 to 2, so the missing file is slice 3 in the
        // message.
        stack.AddEmptySlice()->SetFile("/nonexistent/slice.bmp", false, -1);
        stack.RotateY(&target);
        ASSERT_EQ(messages.Texts.size(), 1u);
        EXPECT_EQ(messages.Texts[0], name + " - slice 3 could not be loaded");
    }
    {
        SerialStack stack;
        FillStack(stack, 5, 4, 2, Unique);
        // The second fill appends one slice of 3 x 4 at index 2, and the sizes are compared with
        // slice 0.
        FillStack(stack, 3, 4, 1, Unique);
        stack.RotateX(&target);
        // The recorder lives through both blocks, so the second refusal is the second text.
        ASSERT_EQ(messages.Texts.size(), 2u);
        EXPECT_EQ(messages.Texts[1], name + " - slice 2 is 3 x 4 pixels but slice 0 is 5 x 4");
    }
    EXPECT_EQ(target.SliceCount(), 1);
    EXPECT_EQ(target.GetBitmap(0)->Width, 2);

    // Without slices nothing happens; reslicing past missing slices stays inside every image.
    SerialStack empty;
    empty.RotateZ(&target);
    EXPECT_EQ(target.SliceCount(), 1);
    SerialStack ragged;
    FillStack(ragged, 5, 4, 2, Unique);
    FillStack(ragged, 2, 2, 1, Unique);
    TFakeBitmap column(3, 4, pf8bit), row(5, 3, pf8bit);
    // X slice 0 is source column 4, with one image column per source slice. The 2 x 2 slice has no
    // column 4, so image column 2 is filled with 0.
    ragged.GetXSlice(&column, 0);
    // Row 3 is taken from the slices in reverse order, so image row 0 belongs to the small slice 2
    // and image row 2 to slice 0.
    ragged.GetYSlice(&row, 3);
    EXPECT_EQ(column.Row(1)[2], 0); // the small slice reads as 0
    EXPECT_EQ(column.Row(1)[0], Unique(4, 1, 0));
    EXPECT_EQ(row.Row(0)[4], 0);
    EXPECT_EQ(row.Row(2)[4], Unique(4, 3, 0));
}

TEST(StackRotation, ReportsProgressAtMostEveryTenthOfASecond)
{
    std::uint64_t now = 0;
    // Each reading moves the clock on by 60 ms without any real waiting. Two neighbouring readings
    // are less than 100 ms apart, so not all of the 4 slices can be reported.
    platform::SetTickSource([&] { return now += 60; });
    SerialStack stack, target;
    FillStack(stack, 4, 3, 2, Unique);
    std::vector<std::pair<std::string, float>> calls;
    stack.Callback = StackLoadCallback([&](const AnsiString &t, float p, bool *c) {
        // The flag pointer is null during a rotation, so a callback must test it before writing
        // through it.
        EXPECT_EQ(c, nullptr);
        calls.push_back({t, p});
    });
    stack.RotateY(&target); // 4 view slices; each tick call advances 60 ms
    // The lambda refers to the local variable now and must be removed before the test ends, or a
    // later clock reading would use a dead variable.
    platform::SetTickSource(nullptr);
    ASSERT_FALSE(calls.empty());
    for (auto &[text, progress] : calls) {
        // The text counts slices from 1 while the progress counts finished ones: "Generating slice
        // 3" goes with 2 / 4 = 0.5.
        const int slice = std::stoi(text.substr(std::string("Generating slice ").size()));
        EXPECT_EQ(text, "Generating slice " + std::to_string(slice));
        EXPECT_FLOAT_EQ(progress, float(slice - 1) / 4.0f);
    }
    EXPECT_LT(calls.size(), 4u);
}

TEST(Reslicing, WriteBackIsTheInverseOfReslicing)
{
    SerialStack stack;
    // The largest value is 5 + 32 + 150 = 187, so nothing wraps and the sums below can be compared
    // directly.
    FillStack(stack, 6, 5, 4, [](int x, int y, int z) { return x + 8 * y + 50 * z; });
    TFakeBitmap column(4, 5, pf8bit), row(6, 4, pf8bit);
    // X slices count from the right: index 1 of a width of 6 is column 6 - 1 - 1 = 4. The image
    // column is the slice number.
    stack.GetXSlice(&column, 1); // column 4 of every slice
    for (int k = 0; k < 4; k++)
        for (int y = 0; y < 5; y++)
            ASSERT_EQ(column.Row(y)[k], 4 + 8 * y + 50 * k);
    stack.GetYSlice(&row, 2); // row 2, slices in reverse
    for (int i = 0; i < 4; i++)
        for (int x = 0; x < 6; x++)
            ASSERT_EQ(row.Row(i)[x], x + 16 + 50 * (3 - i));

    // Write the column back mirrored into another column, and the row mirrored into row 0.
    stack.WriteToXSlice(&column, 5, true); // column 0 of slice k := column (3 - k)
    stack.WriteToYSlice(&row, 0, true);    // row 0 of slice (3 - i), pixel x := row pixel (5 - x)
    for (int k = 0; k < 4; k++) {
        // Row 0 is left out because the row written after the column has replaced it.
        for (int y = 1; y < 5; y++)
            EXPECT_EQ(stack.GetBitmap(k)->Row(y)[0], 4 + 8 * y + 50 * (3 - k));
        for (int x = 0; x < 6; x++)
            EXPECT_EQ(stack.GetBitmap(3 - k)->Row(0)[x], (5 - x) + 16 + 50 * (3 - k));
    }
    // Index 1 is the place the column was read from. Reading it back unmirrored must give the same
    // 4 x 5 bytes.
    stack.WriteToXSlice(&column, 1, false);
    stack.GetXSlice(&row, 1); // Dest of the wrong size is resized
    EXPECT_EQ(row.Width, 4);
    EXPECT_EQ(row.Height, 5);
    EXPECT_EQ(0, std::memcmp(row.Data, column.Data, 20));
}

TEST(Reslicing, WriteBackRefusesImagesThatAreNotEightBit)
{
    RecordingMessages messages;
    SerialStack stack;
    FillStack(stack, 3, 3, 2, Unique);
    TFakeBitmap wide(2, 3, pf16bit);
    // All bytes are 255 while the stack holds values up to 33, so a single pixel written by
    // mistake would be noticed.
    std::memset(wide.Data, 0xFF, std::size_t(wide.RowBytes) * 3);
    stack.WriteToXSlice(&wide, 0, false);
    stack.WriteToYSlice(&wide, 0, false);
    const std::string text =
        "void __fastcall SerialStack::WriteToXSlice(TFakeBitmap *NewSlice, int Slice, bool "
        "FlipHorizontal) - only supports 8 bit, currently";
    // WriteToYSlice reports under the name of WriteToXSlice, so the same text is expected twice.
    EXPECT_EQ(messages.Texts, (std::vector<std::string>{text, text}));
    for (int z = 0; z < 2; z++)
        for (int y = 0; y < 3; y++)
            for (int x = 0; x < 3; x++)
                ASSERT_EQ(stack.GetBitmap(z)->Row(y)[x], Unique(x, y, z));
}

// Writes a grey picture whose values depend on x, y and the seed, so a mirrored face or a mix-up
// of faces can be told apart. A failed save ends just this helper, and the calling test goes on.
void SaveFace(const std::string &path, int w, int h, int seed)
{
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const int v = (x * 13 + y * 29 + seed * 41) & 255;
            img.setPixel(x, y, qRgb(v, v, v));
        }
    ASSERT_TRUE(img.save(QString::fromStdString(path), "BMP"));
}

// Must keep the same formula as SaveFace. For (6, 5) and seed 1 the sum is 78 + 145 + 41 = 264,
// which wraps to 8.
int FaceValue(int x, int y, int seed)
{
    return (x * 13 + y * 29 + seed * 41) & 255;
}

TEST(TestCube, FacesLandOnTheSixSides)
{
    testsupport::TempDir dir;
    // Three different sizes tie each pair of opposite faces to its own shape: 1 and 6 are w x h, 2
    // and 5 are d x h, 3 and 4 are w x d.
    const int w = 12, h = 11, d = 13;
    SaveFace(dir.File("Face1.bmp"), w, h, 1);
    SaveFace(dir.File("Face2.bmp"), d, h, 2);
    SaveFace(dir.File("Face3.bmp"), w, d, 3);
    SaveFace(dir.File("Face4.bmp"), w, d, 4);
    SaveFace(dir.File("Face5.bmp"), d, h, 5);
    SaveFace(dir.File("Face6.bmp"), w, h, 6);
    SerialStack stack;
    stack.GenerateTestStack(dir.Path());
    ASSERT_EQ(stack.SliceCount(), d);
    EXPECT_EQ(stack.GetBitmap(0)->Row(5)[6], FaceValue(6, 5, 1));
    // The back face is seen from behind, so its x is mirrored: stack column 6 shows face column 5.
    EXPECT_EQ(stack.GetBitmap(d - 1)->Row(5)[6], FaceValue(w - 1 - 6, 5, 6));
    EXPECT_EQ(stack.GetBitmap(6)->Row(0)[6], FaceValue(6, d - 1 - 6, 3));
    // Face 2 covers the last column, and its own x runs along the slices.
    EXPECT_EQ(stack.GetBitmap(6)->Row(5)[w - 1], FaceValue(6, 5, 2));
    EXPECT_EQ(stack.GetBitmap(6)->Row(5)[6], 0); // the inside stays empty

    RecordingMessages messages;
    testsupport::TempDir emptyDir;
    // The stack still holds the 13 slices of the cube. A failed build leaves it empty, and it
    // stops at the first missing picture with one message.
    stack.GenerateTestStack(emptyDir.Path());
    EXPECT_EQ(stack.SliceCount(), 0);
    ASSERT_EQ(messages.Texts.size(), 1u);
    EXPECT_EQ(messages.Texts[0],
              "void __fastcall SerialStack::GenerateTestStack(AnsiString Folder) - could not load " +
                  emptyDir.File("Face1.bmp"));
}
} // namespace
