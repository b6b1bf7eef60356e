/*
 * Checks an in-memory image class and its block copy and fill helpers on tiny images whose results
 * can be worked out by hand. A test usually builds its source with Ramp or from literal bytes,
 * runs one operation, then reads pixels back through Row, PixelBytes or IntAt. A RecordingMessages
 * object gathers the error texts raised while it lives, so it has to be created before the call
 * whose message is expected. Table-driven tests make a fresh image, and where messages count a
 * fresh recorder, for each case, so that nothing carries over. Refusals are checked from two
 * sides: the message that appears, and what the image still holds afterwards.
 */
#include "core/images/Fakebitmaplib.h"
#include "core/images/Memorylib.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
using testsupport::RecordingMessages;

// An 8-bit image whose pixel (x, y) is x + 10 * y.
std::unique_ptr<TFakeBitmap> Ramp(int w, int h)
{
    auto b = std::make_unique<TFakeBitmap>(w, h, pf8bit);
    // Sums past 255 wrap in the cast: the last pixel of a 40 x 40 ramp is 39 + 390 = 429, stored
    // as 173. Expected values built on even steps of 1 and 10 hold only where the pixels read stay
    // below 256.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b->Row(y)[x] = static_cast<unsigned char>(x + 10 * y);
    return b;
}

// The vector is as long as the image's own pixel size, so comparing it with a literal fails on a
// wrong BytesPerPixel as well as on wrong values.
std::vector<unsigned char> PixelBytes(const TFakeBitmap &b, int x, int y)
{
    const unsigned char *p = b.Row(y) + x * b.BytesPerPixel;
    return std::vector<unsigned char>(p, p + b.BytesPerPixel);
}

// Meant for images of four bytes a pixel, since the offset is fixed at 4 * x. The memcpy avoids
// reading an integer through a byte pointer, which alignment and aliasing rules do not allow in
// general.
std::int32_t IntAt(const TFakeBitmap &b, int x, int y)
{
    std::int32_t v;
    std::memcpy(&v, b.Row(y) + 4 * x, 4);
    return v;
}
} // namespace

TEST(Memorylib, CopiesAndFills)
{
    // The three extra bytes of 0xEE behind the copied range are guards: a copy that rounds its
    // length up to whole words would overwrite index 77.
    std::vector<unsigned char> src(77), dst(80, 0xEE);
    // The largest value is 76 * 3 = 228, so nothing wraps and all 77 bytes differ; a shifted or
    // repeated stretch cannot compare equal.
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<unsigned char>(i * 3);
    CopyMemoryBlock(src.data(), dst.data(), 77);
    EXPECT_TRUE(std::equal(src.begin(), src.end(), dst.begin()));
    EXPECT_EQ(dst[77], 0xEE);
    // Converted to an unsigned size, -5 would become an enormous count, so the sign has to be
    // tested before the copy. No assertion follows: the call only has to return.
    CopyMemoryBlock(src.data(), dst.data(), -5); // nothing

    // One byte more than five words, so that the fill can start at an odd offset; the byte in
    // front must stay 0.
    std::vector<unsigned char> words(4 * 5 + 1, 0);
    FillDWords(words.data() + 1, 0x01020304, 5); // unaligned on purpose
    EXPECT_EQ(words[0], 0);
    for (int i = 0; i < 5; ++i) {
        std::int32_t v;
        std::memcpy(&v, words.data() + 1 + 4 * i, 4);
        EXPECT_EQ(v, 0x01020304);
    }
}

TEST(FakeBitmap, FreshImageIsEmptyEightBit)
{
    TFakeBitmap b;
    EXPECT_EQ(b.Data, nullptr);
    EXPECT_EQ(b.Width, 0);
    EXPECT_EQ(b.Height, 0);
    EXPECT_EQ(b.Format, pf8bit);
    EXPECT_EQ(b.BytesPerPixel, 1);
    EXPECT_EQ(b.RowBytes, 0);
    EXPECT_FALSE(b.FromOther.Assigned());
    EXPECT_FALSE(b.ToOther.Assigned());
}

TEST(FakeBitmap, SetSizeSetsShapeForEveryFormat)
{
    struct Case {
        TPixelFormat format;
        int bpp;
    } cases[] = {{pf8bit, 1}, {pf16bit, 2}, {pf24bit, 3}, {pf32bit, 4}, {pfCustom, 4}};
    for (auto c : cases) {
        TFakeBitmap b(7, 3, c.format);
        EXPECT_NE(b.Data, nullptr);
        EXPECT_EQ(b.BytesPerPixel, c.bpp);
        // Rows are packed without padding: seven 24-bit pixels take 21 bytes, not the 24 that rows
        // aligned to four bytes would take.
        EXPECT_EQ(b.RowBytes, 7 * c.bpp);
        // The whole block, including the spare pixel, is writable (ASan checks the bounds).
        std::memset(b.Data, 1, 7 * 3 * c.bpp + c.bpp);
    }
}

TEST(FakeBitmap, ZeroSideKeepsNoDataUntilBothSidesArePositive)
{
    TFakeBitmap b;
    // The positive side is remembered although no block is made, which is why SetWidth(4) alone is
    // enough to allocate 4 x 5 pixels.
    b.SetSize(0, 5, pf8bit);
    EXPECT_EQ(b.Data, nullptr);
    EXPECT_EQ(b.Height, 5);
    b.SetWidth(4);
    ASSERT_NE(b.Data, nullptr);
    EXPECT_EQ(b.Width, 4);
    // Twenty pixels and the spare one behind them, so the block made by SetWidth has the same
    // layout as one made by the constructor.
    std::memset(b.Data, 0, 4 * 5 + 1);
    b.SetHeight(0);
    EXPECT_EQ(b.Data, nullptr);
    // A negative side is stored as 0, not kept as given.
    b.SetWidth(-3);
    EXPECT_EQ(b.Width, 0);
}

TEST(FakeBitmap, AbsurdSizeIsRefusedWithAMessage)
{
    RecordingMessages messages;
    TFakeBitmap b;
    // The size has to be worked out in more than 32 bits: 40,000,000,000 bytes would wrap there to
    // 1,345,294,336, which looks like an ordinary request and would give a block far too small.
    b.SetSize(100000, 100000, pf32bit); // 40 GB: beyond what a block may hold
    EXPECT_EQ(b.Data, nullptr);
    // A refusal clears both sides along with the pointer, so size and data agree and loops over
    // the pixels run zero times.
    EXPECT_EQ(b.Width, 0);
    EXPECT_EQ(b.Height, 0);
    ASSERT_EQ(messages.Texts.size(), 1u);
    EXPECT_NE(messages.Texts[0].find("could not allocate 100000 x 100000"), std::string::npos);
    // Operations on the refused image stay harmless.
    EXPECT_EQ(b.FocusMeasure(0, 0, 32), 0);
    b.Invert();
}

TEST(FakeBitmap, UnknownFormatCodeKeepsBytesPerPixel)
{
    RecordingMessages messages;
    TFakeBitmap b(3, 3, pf24bit);
    // The code is stored even though it is unsupported, while the pixel size stays at the 3 bytes
    // of the 24-bit image it was built as.
    b.SetFormatCode(pf15bit);
    EXPECT_EQ(b.Format, pf15bit);
    EXPECT_EQ(b.BytesPerPixel, 3);
    ASSERT_EQ(messages.Texts.size(), 1u);
    EXPECT_EQ(messages.Texts[0],
              "Error: Only 8, 16, 24 and 32 bit bitmaps are currently supported by the TFakeBitmap "
              "class.  What the hell bitmap type are you using, for the sake of the FSM?");
}

TEST(FakeBitmap, PixelFormatConversionsFollowTheConverters)
{
    TFakeBitmap b(1, 1, pf8bit);
    b.Data[0] = 18;
    b.SetPixelFormat(pf32bit);
    EXPECT_EQ(PixelBytes(b, 0, 0), (std::vector<unsigned char>{18, 18, 18, 0}));
    b.SetPixelFormat(pf8bit);
    EXPECT_EQ(b.Data[0], 18);

    TFakeBitmap c(1, 1, pf32bit);
    // The fourth byte must not count: the first three average 61 / 3, cut to 20, whereas all four
    // would average 160 / 4 = 40.
    unsigned char px[4] = {10, 20, 31, 99};
    std::memcpy(c.Data, px, 4);
    c.SetPixelFormat(pf8bit);
    EXPECT_EQ(c.Data[0], 20);

    // In the 16-bit and integer formats the grey value sits one byte up: 200 becomes 200 * 256 =
    // 51200, which is the bytes 0, 200 in little-endian order. The 32-bit format repeats it in
    // three bytes and sets the fourth to 0.
    struct Case {
        TPixelFormat format;
        std::vector<unsigned char> bytes;
    } cases[] = {{pf16bit, {0, 200}},
                 {pf24bit, {200, 200, 200}},
                 {pf32bit, {200, 200, 200, 0}},
                 {pfCustom, {0, 200, 0, 0}}};
    for (const auto &cs : cases) {
        TFakeBitmap g(1, 1, pf8bit);
        g.Data[0] = 200;
        g.SetPixelFormat(cs.format);
        EXPECT_EQ(PixelBytes(g, 0, 0), cs.bytes) << int(cs.format);
        if (cs.format != pfCustom) { // no way back from the integer array
            g.SetPixelFormat(pf8bit);
            EXPECT_EQ(g.Data[0], 200) << int(cs.format);
        }
    }
}

TEST(FakeBitmap, SixteenBitTiffWordsMapBackToTheirGreyValue)
{
    TFakeBitmap b(256, 1, pf16bit);
    for (int g = 0; g < 256; ++g) {
        // Multiplying by 257 puts the same byte in both halves, so 200 gives 51400, or 0xC8C8, and
        // 255 gives 65535, the top of the range. The result therefore does not depend on which
        // half is read first.
        std::uint16_t w = static_cast<std::uint16_t>(g * 257);
        std::memcpy(b.Data + 2 * g, &w, 2);
    }
    b.SetPixelFormat(pf8bit);
    for (int g = 0; g < 256; ++g)
        EXPECT_EQ(b.Data[g], g);
}

TEST(FakeBitmap, ConverterTableAndMessages)
{
    using namespace RowConverters;
    // The from field turns a row of the other format into this image's format, and to goes the
    // opposite way. A nullptr marks a direction that has no converter; such a pair is still
    // accepted without a message, so success does not mean that both directions can be used.
    struct Case {
        TPixelFormat self, other;
        RowConvertOperation from, to;
    } cases[] = {
        {pf8bit, pf8bit, Copy8, Copy8},
        {pf8bit, pf16bit, Grey16To8, Grey8To16},
        {pf8bit, pf24bit, Colour24To8, Grey8To24},
        {pf8bit, pf32bit, Colour32To8, Grey8To32},
        {pf8bit, pfCustom, nullptr, Grey8ToInt},
        {pf16bit, pf8bit, Grey8To16, Grey16To8},
        {pf16bit, pf16bit, Copy16, Copy16},
        {pf24bit, pf8bit, Grey8To24, Colour24To8},
        {pf24bit, pf24bit, Copy24, Copy24},
        {pf24bit, pf32bit, nullptr, Colour24To32},
        {pf32bit, pf8bit, Grey8To32, Colour32To8},
        {pf32bit, pf24bit, Colour24To32, nullptr},
        {pf32bit, pf32bit, Copy32, Copy32},
        {pfCustom, pf8bit, Grey8ToInt, nullptr},
    };
    for (const auto &c : cases) {
        RecordingMessages messages;
        TFakeBitmap b(1, 1, c.self);
        EXPECT_TRUE(b.InitialiseCopyRoutines(c.other));
        EXPECT_EQ(b.FromOther.Operation, c.from) << int(c.self) << "<-" << int(c.other);
        EXPECT_EQ(b.ToOther.Operation, c.to) << int(c.self) << "->" << int(c.other);
        EXPECT_TRUE(messages.Texts.empty());
    }

    const std::string prefix =
        "void TFakeBitmap::InitialiseCopyRoutines(TPixelFormat OtherBitmap) - this bitmap "
        "type is not currently supported";
    struct Refused {
        TPixelFormat self, other;
        std::string text;
    } refused[] = {
        {pf8bit, pf1bit, prefix + " for 8 bit bitmaps"},
        {pf16bit, pf24bit, prefix + " for 16 bit bitmaps"},
        {pf24bit, pf16bit, prefix + " for 24 bit bitmaps"},
        {pf32bit, pfCustom, prefix + " for 32 bit bitmaps"},
        {pfCustom, pf32bit, prefix + " for 32-bit array bitmaps"},
    };
    for (const auto &r : refused) {
        RecordingMessages messages;
        TFakeBitmap b(1, 1, r.self);
        // Gives the image a working pair first, so the refusal below has something it could
        // disturb. The integer format is paired with 8 bit because that is its one partner in the
        // table above.
        b.InitialiseCopyRoutines(r.self == pfCustom ? pf8bit : r.self); // converters set before
        RowConverter before = b.FromOther;
        EXPECT_FALSE(b.InitialiseCopyRoutines(r.other));
        // A refused pair leaves the earlier converters in place, so whoever calls this must go by
        // the returned value and not by whether a converter is assigned.
        EXPECT_EQ(b.FromOther, before);
        EXPECT_EQ(messages.Texts, std::vector<std::string>{r.text});
    }
}

TEST(FakeBitmap, AssignKeepFormatWithoutConverterConvertsNothingSilently)
{
    RecordingMessages messages;
    TFakeBitmap ints(3, 2, pfCustom);
    TFakeBitmap grey(1, 1, pf8bit);
    // The pair is accepted but has no converter towards 8 bit, so the image takes the new size and
    // keeps its format without a message. CopyFrom treats the same pair differently: it reports it
    // and keeps the old size.
    grey.AssignKeepFormat(&ints);
    EXPECT_EQ(grey.Width, 3);
    EXPECT_EQ(grey.Height, 2);
    EXPECT_EQ(grey.Format, pf8bit);
    EXPECT_TRUE(messages.Texts.empty());
}

TEST(FakeBitmap, UnlistedPairNeverRunsAStaleConverter)
{
    RecordingMessages messages;
    TFakeBitmap colour(4, 4, pf24bit);
    colour.InitialiseCopyRoutines(pf24bit); // leaves the 24-bit copy set
    TFakeBitmap words(4, 4, pf16bit);
    // Four 16-bit pixels fill 8 bytes, while a 24-bit copy of four pixels reads 12. The one
    // message shows that the pair was refused despite the converter left from before.
    colour.AssignKeepFormat(&words); // a 24-bit copy over 16-bit rows would read past them
    EXPECT_EQ(messages.Texts.size(), 1u);
}

TEST(FakeBitmap, AssignTakesTheSourceFormatAndPixels)
{
    auto src = Ramp(5, 4);
    TFakeBitmap copy(2, 2, pf32bit);
    // Unlike AssignKeepFormat, this drops the destination's own format: the 32-bit image becomes 8
    // bit, and its 5 x 4 pixels are one run of 20 bytes.
    copy.Assign(src.get());
    EXPECT_EQ(copy.Format, pf8bit);
    ASSERT_EQ(copy.Width, 5);
    EXPECT_EQ(std::memcmp(copy.Data, src->Data, 20), 0);
}

TEST(FakeBitmap, CopyFromConvertsARectangle)
{
    auto src = Ramp(6, 5);
    TFakeBitmap dst(1, 1, pf32bit);
    // The rectangle starts at (2, 1), whose value is 2 + 10 = 12, and ends at (4, 2), whose value
    // is 4 + 20 = 24. The destination takes the rectangle's size but keeps its 32-bit format.
    dst.CopyFrom(src.get(), 2, 1, 3, 2);
    ASSERT_EQ(dst.Width, 3);
    ASSERT_EQ(dst.Height, 2);
    EXPECT_EQ(dst.Format, pf32bit);
    EXPECT_EQ(PixelBytes(dst, 0, 0), (std::vector<unsigned char>{12, 12, 12, 0}));
    EXPECT_EQ(PixelBytes(dst, 2, 1), (std::vector<unsigned char>{24, 24, 24, 0}));
}

TEST(FakeBitmap, CopyFromRefusesBadRectanglesAndMissingSources)
{
    const std::string bad = "void __fastcall TFakeBitmap::CopyFrom(TFakeBitmap *Bitmap, int SX, int SY, int "
                            "aWidth, int aHeight) - Bad Params";
    auto src = Ramp(6, 5);
    TFakeBitmap empty;
    // Rectangles are refused, not clipped. Against the 6 x 5 source, 5 + 2 passes the width, 4 + 2
    // passes the height and 7 is too wide by itself; a null source and an image without data get
    // the same message.
    struct Case {
        TFakeBitmap *source;
        int sx, sy, w, h;
    } cases[] = {{src.get(), -1, 0, 2, 2}, {src.get(), 0, -1, 2, 2}, {src.get(), 5, 0, 2, 2},
                 {src.get(), 0, 4, 2, 2},  {src.get(), 0, 0, 7, 1},  {nullptr, 0, 0, 1, 1},
                 {&empty, 0, 0, 1, 1}};
    for (const auto &c : cases) {
        RecordingMessages messages;
        TFakeBitmap dst(2, 2, pf8bit);
        // A marker: with the width, it shows that the refusal comes before the image is resized or
        // written.
        dst.Data[0] = 77;
        dst.CopyFrom(c.source, c.sx, c.sy, c.w, c.h);
        EXPECT_EQ(messages.Texts, std::vector<std::string>{bad});
        EXPECT_EQ(dst.Width, 2);
        EXPECT_EQ(dst.Data[0], 77);
    }
}

TEST(FakeBitmap, CopyFromWithoutConverterLeavesTheImage)
{
    RecordingMessages messages;
    TFakeBitmap ints(3, 3, pfCustom);
    TFakeBitmap grey(2, 2, pf8bit);
    grey.Data[0] = 5;
    grey.CopyFrom(&ints, 0, 0, 3, 3);
    EXPECT_EQ(grey.Width, 2);
    EXPECT_EQ(grey.Data[0], 5);
    // Counted before the format change below, so that only the message from CopyFrom is included.
    ASSERT_EQ(messages.Texts.size(), 1u);
    EXPECT_NE(messages.Texts[0].find("cannot convert"), std::string::npos);
    // The same holds for a format change with no way back.
    ints.SetPixelFormat(pf8bit);
    EXPECT_EQ(ints.Format, pfCustom);
}

TEST(FakeBitmap, CopyFlippedCopiesAndFlips)
{
    auto src = Ramp(4, 3);
    struct Case {
        bool h, v;
        int sx0, sy0; // source pixel that lands at destination (0, 0)
    } cases[] = {{false, false, 0, 1}, {true, false, 3, 1}, {false, true, 0, 2}, {true, true, 3, 2}};
    // The copied area is rows 1 and 2 of the source, and the flips mirror within that area, not
    // within the whole image. With both flips the first pixel comes from (3, 2), so it is 3 + 20 =
    // 23.
    for (auto c : cases) {
        TFakeBitmap dst;
        dst.CopyFlipped(src.get(), 0, 1, 4, 2, 0, 0, c.h, c.v);
        ASSERT_EQ(dst.Width, 4);
        ASSERT_EQ(dst.Height, 2);
        EXPECT_EQ(dst.Row(0)[0], c.sx0 + 10 * c.sy0) << c.h << c.v;
    }
}

TEST(FakeBitmap, CopyFlippedBadRectangleStillTakesTheSize)
{
    RecordingMessages messages;
    auto src = Ramp(4, 3);
    TFakeBitmap dst;
    // Rows 2 and 3 are asked for but the source ends at row 2. Here the size is taken even though
    // the rectangle is refused, unlike CopyFrom, so a matching size is no proof that pixels were
    // copied.
    dst.CopyFlipped(src.get(), 0, 2, 4, 2, 0, 0, false, false);
    EXPECT_EQ(dst.Width, 4);
    EXPECT_EQ(dst.Height, 2);
    EXPECT_EQ(messages.Texts,
              std::vector<std::string>{
                  "void __fastcall TFakeBitmap::CopyFlipped(TFakeBitmap *Bitmap, int SX, int SY, "
                  "int aWidth, int aHeight, int DX, int DY, bool HorizontalFlip, bool VerticalFlip) "
                  "- Bad Params"});
}

TEST(FakeBitmap, CopyTransformedTransposesAsQuarterTurn)
{
    auto src = Ramp(3, 2);
    TFakeBitmap dst;
    // The 3 x 2 source becomes 2 wide and 3 high. Source pixel (0, 0) lands in row 0, column 1,
    // and (2, 1), whose value is 12, lands in row 2, column 0.
    dst.CopyTransformed(src.get(), true, false, false);
    ASSERT_EQ(dst.Width, 2);
    ASSERT_EQ(dst.Height, 3);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(dst.Row(x)[2 - 1 - y], src->Row(y)[x]); // dest (h-1-y, x) = source (x, y)
    // HorizontalFlip alone is the plain transpose; VerticalFlip runs the columns upwards.
    dst.CopyTransformed(src.get(), true, true, false);
    EXPECT_EQ(dst.Row(2)[1], src->Row(1)[2]);
    // The same source pixel, 12, stays in column 1 but moves from row 2 to row 3 - 1 - 2 = 0.
    dst.CopyTransformed(src.get(), true, true, true);
    EXPECT_EQ(dst.Row(0)[1], src->Row(1)[2]);
}

TEST(FakeBitmap, CopyTransposedRefusesBadRectanglesAndMissingSources)
{
    const std::string bad =
        "void __fastcall TFakeBitmap::CopyTransposed(TFakeBitmap *Bitmap, int SX, int SY, "
        "int aWidth, int aHeight, int DX, int DY, bool HorizontalFlip, bool VerticalFlip) - "
        "Bad Params";
    auto src = Ramp(4, 3);
    TFakeBitmap empty;
    // The first three rows ask for the full 4 x 3 image with one offset set to 1, so an offset on
    // the destination side is refused just like one on the source side.
    struct Case {
        TFakeBitmap *source;
        int sx, sy, w, h, dx, dy;
    } cases[] = {{src.get(), 1, 0, 4, 3, 0, 0},  {src.get(), 0, 1, 4, 3, 0, 0}, {src.get(), 0, 0, 4, 3, 1, 0},
                 {src.get(), -1, 0, 2, 2, 0, 0}, {nullptr, 0, 0, 2, 2, 0, 0},   {&empty, 0, 0, 2, 2, 0, 0}};
    for (const auto &c : cases) {
        RecordingMessages messages;
        TFakeBitmap dst;
        dst.CopyTransposed(c.source, c.sx, c.sy, c.w, c.h, c.dx, c.dy, false, false);
        EXPECT_EQ(messages.Texts, std::vector<std::string>{bad});
    }
}

TEST(FakeBitmap, DrawWritesIntoClassLibraryBitmaps)
{
    auto src = Ramp(3, 2);
    QImage colour = MakeBitmap(3, 2, pf32bit);
    src->Draw(&colour);
    EXPECT_EQ(colour.pixel(2, 1), qRgb(12, 12, 12));
    // The target may be larger than the source, here 4 x 3 for 3 x 2; the 2 x 1 target further
    // down is too small and is refused.
    QImage grey = MakeBitmap(4, 3, pf8bit);
    src->Draw(&grey);
    EXPECT_EQ(grey.constScanLine(1)[2], 12);

    // Starts after the two successful draws, so the count below covers just the two refused ones,
    // in the order they are made.
    RecordingMessages messages;
    TFakeBitmap ints(2, 2, pfCustom);
    QImage target = MakeBitmap(2, 2, pf8bit);
    ints.Draw(&target);
    QImage tooSmall = MakeBitmap(2, 1, pf8bit);
    src->Draw(&tooSmall);
    ASSERT_EQ(messages.Texts.size(), 2u);
    EXPECT_EQ(messages.Texts[0],
              "void __fastcall TFakeBitmap::Draw(Graphics::TBitmap *Bitmap) - does not support "
              "colour depth conversion to windows bitmaps.");
}

TEST(FakeBitmap, AssignFromClassLibraryBitmap)
{
    QImage image = MakeBitmap(2, 1, pf24bit);
    // A QImage pads its scan lines to four bytes, so this row is longer than the six bytes of its
    // two pixels, and only those six are written.
    unsigned char *row = image.scanLine(0);
    const unsigned char bytes[6] = {30, 60, 90, 1, 2, 3};
    std::memcpy(row, bytes, 6);
    TFakeBitmap grey;
    grey.AssignKeepFormat(&image);
    EXPECT_EQ(grey.Format, pf8bit);
    EXPECT_EQ(grey.Data[0], 60);
    EXPECT_EQ(grey.Data[1], 2);
    TFakeBitmap same;
    same.Assign(&image);
    EXPECT_EQ(same.Format, pf24bit);
    EXPECT_EQ(PixelBytes(same, 1, 0), (std::vector<unsigned char>{1, 2, 3}));
}

TEST(FakeBitmap, PixelOperations)
{
    RecordingMessages messages;
    auto g = Ramp(4, 2);
    // The sum is 46, so the mean is 11.5: the result must keep its fraction.
    EXPECT_FLOAT_EQ(g->AverageScanLum(1), (10 + 11 + 12 + 13) / 4.0f);
    g->Invert();
    EXPECT_EQ(g->Row(1)[3], 255 - 13);
    EXPECT_TRUE(messages.Texts.empty());

    TFakeBitmap rgba(1, 1, pf32bit);
    const unsigned char px[4] = {1, 2, 3, 4};
    std::memcpy(rgba.Data, px, 4);
    // Swaps the first and third bytes and leaves the fourth where it is, so 1, 2, 3, 4 becomes 3,
    // 2, 1, 4.
    rgba.ReverseByteOrder();
    EXPECT_EQ(PixelBytes(rgba, 0, 0), (std::vector<unsigned char>{3, 2, 1, 4}));
    EXPECT_EQ(rgba.GreyAt(0, 0), 2);

    // None of these operations handles 16-bit pixels: each leaves the bytes of 7 alone or returns
    // 0. Invert, AverageScanLum and ReverseByteOrder add one message each, while GreyAt returns
    // its 0 without one.
    TFakeBitmap words(2, 2, pf16bit);
    std::memset(words.Data, 7, 8);
    words.Invert();
    EXPECT_EQ(words.Data[0], 7);
    EXPECT_FLOAT_EQ(words.AverageScanLum(0), 0.0f);
    words.ReverseByteOrder();
    EXPECT_EQ(words.GreyAt(0, 0), 0);
    EXPECT_EQ(messages.Texts,
              (std::vector<std::string>{
                  "void __fastcall TFakeBitmap::Invert() - called with non 8/24/32 bit bitmap ",
                  "float TFakeBitmap::AverageScanLum(int y) - called with non 8-bit bitmap",
                  "void TFakeBitmap::ReverseByteOrder() - only currently designed for 32 bit "
                  "bitmaps"}));
}

TEST(FakeBitmap, UnpackFromTiffFlipsAndRepacks)
{
    // Two rows of RGBA, bottom row first.
    const unsigned char raster[2][4] = {{10, 11, 12, 255}, {20, 21, 22, 255}};
    // The expected pixel comes from the second raster row, which ends up on top. The 8-bit result
    // is the first byte, 20, not the mean, 21. The 24-bit format reverses the three colour bytes,
    // while the 32-bit format keeps them in raster order.
    struct Case {
        TPixelFormat format;
        std::vector<unsigned char> top;
    } cases[] = {{pf8bit, {20}}, {pf16bit, {20, 21}}, {pf24bit, {22, 21, 20}}, {pf32bit, {20, 21, 22, 255}}};
    for (const auto &c : cases) {
        TFakeBitmap b(1, 2, pf32bit);
        std::memcpy(b.Row(0), raster[0], 4);
        std::memcpy(b.Row(1), raster[1], 4);
        b.UnpackFromTIFF(c.format);
        EXPECT_EQ(b.Format, c.format);
        EXPECT_EQ(PixelBytes(b, 0, 0), c.top);
    }
    RecordingMessages messages;
    TFakeBitmap b(1, 1, pf32bit);
    b.UnpackFromTIFF(pfCustom);
    EXPECT_EQ(b.Format, pf32bit);
    EXPECT_EQ(messages.Texts,
              std::vector<std::string>{"TFakeBitmap::UnpackFromTIFF(PixelFormat TrueFormat) - this "
                                       "file format is not supported yet"});
}

TEST(FakeBitmap, HalveAveragesTwoByTwo)
{
    TFakeBitmap src(5, 3, pf8bit);
    // An odd last column and row have no partner and are left out, so 5 x 3 halves to 2 x 1. The
    // nines lie only there and would raise the results if they were read.
    const unsigned char rows[3][5] = {{0, 1, 2, 3, 9}, {4, 5, 6, 8, 9}, {9, 9, 9, 9, 9}};
    for (int y = 0; y < 3; ++y)
        std::memcpy(src.Row(y), rows[y], 5);
    TFakeBitmap dst;
    src.Halve(&dst);
    ASSERT_EQ(dst.Width, 2);
    ASSERT_EQ(dst.Height, 1);
    // Adding 2 before the shift rounds to the nearest value: 10 / 4 = 2.5 becomes 3 here, and 19 /
    // 4 = 4.75 becomes 5 in the next pixel, where plain truncation would give 2 and 4.
    EXPECT_EQ(dst.Row(0)[0], (0 + 1 + 4 + 5 + 2) >> 2);
    EXPECT_EQ(dst.Row(0)[1], (2 + 3 + 6 + 8 + 2) >> 2);
}

TEST(FakeBitmap, GreyscaleToInt32RepeatsTheWindowEdges)
{
    auto src = Ramp(6, 5);
    TFakeBitmap dst(6, 6, pfCustom);
    // The window is 3 x 2 pixels from source (1, 1), placed at destination (1, 2); the area around
    // it repeats the nearest window pixel, not the source pixels that lie beyond the window.
    ConvertGreyscaleToInt32(src.get(), &dst, 1, 1, 1, 2, 3, 2);
    // Rows 0 and 1 repeat source row 1, rows 2-3 are rows 1-2, rows 4-5 repeat row 2.
    const int expectRow[6] = {1, 1, 1, 2, 2, 2};
    // Grey values are scaled by 256: destination (3, 2) takes source (3, 1), which is 13, and
    // holds 13 * 256 = 3328.
    const int expectCol[6] = {1, 1, 2, 3, 3, 3};
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(IntAt(dst, x, y), (expectCol[x] + 10 * expectRow[y]) * 256) << x << "," << y;

    TFakeBitmap colour(2, 1, pf32bit);
    const unsigned char px[8] = {3, 6, 9, 0, 30, 60, 90, 0};
    std::memcpy(colour.Data, px, 8);
    // One column wider than the two-pixel window, so the last column repeats the second pixel: 60
    // * 256 = 15360.
    TFakeBitmap ints(3, 1, pfCustom);
    TFakeBitmap::ConvertGreyscale32BitToInt32(&colour, &ints, 0, 0, 0, 0, 2, 1);
    EXPECT_EQ(IntAt(ints, 0, 0), 6 * 256);
    EXPECT_EQ(IntAt(ints, 2, 0), 60 * 256);
}

TEST(FakeBitmap, IntegerConversionsRefuseWrongFormatsAndWindows)
{
    RecordingMessages messages;
    auto grey = Ramp(4, 4);
    TFakeBitmap colour(4, 4, pf32bit);
    TFakeBitmap ints(4, 4, pfCustom);
    ConvertGreyscaleToInt32(&colour, &ints, 0, 0, 0, 0, 2, 2);
    TFakeBitmap::ConvertGreyscale32BitToInt32(grey.get(), &ints, 0, 0, 0, 0, 2, 2);
    ConvertGreyscaleToInt32(grey.get(), &ints, 3, 0, 0, 0, 2, 2); // window leaves the source
    // The texts are matched by position, so the three calls above must keep their order. The last
    // window is refused because 3 + 2 passes the source width of 4.
    ASSERT_EQ(messages.Texts.size(), 3u);
    EXPECT_NE(messages.Texts[0].find("Image passed in is NOT 8 bit"), std::string::npos);
    EXPECT_NE(messages.Texts[1].find("Image passed in is NOT 32 bit"), std::string::npos);
    EXPECT_NE(messages.Texts[2].find("Bad Params"), std::string::npos);
}

TEST(FakeBitmap, FocusMeasuresAndDirections)
{
    auto r = Ramp(40, 40); // horizontal steps of 1, vertical steps of 10
    // The figures fit differences between the two neighbours of a pixel, squared, summed over the
    // 64 pixels and divided by 4. Across, 2 * 1 squared is 4; down, 20 squared is 400; along the
    // diagonals, 22 and 18 squared are 484 and 324. The pixels involved reach 13 + 130 = 143 at
    // most, so no ramp value has wrapped.
    EXPECT_EQ(r->FocusMeasureHorizontal(5, 5, 8), 8 * 8 * 4 / 4);
    EXPECT_EQ(r->FocusMeasureVertical(5, 5, 8), 8 * 8 * 400 / 4);
    EXPECT_EQ(r->FocusMeasure(5, 5, 8), 8 * 8 * 404 / 4);
    EXPECT_EQ(r->FocusMeasureDiagonal(5, 5, 8), 8 * 8 * 484 / 4);
    EXPECT_EQ(r->FocusMeasureAntiDiagonal(5, 5, 8), 8 * 8 * 324 / 4);

    // The measure is taken at right angles to the direction given: (1, 0) matches the vertical
    // measure and (1, 1) the anti-diagonal one. A direction of (0, 0) has no right angle and
    // yields 0.
    EXPECT_EQ(r->FocusMeasureAlong(5, 5, 8, 1, 0), r->FocusMeasureVertical(5, 5, 8));
    EXPECT_EQ(r->FocusMeasureAlong(5, 5, 8, 0, 1), r->FocusMeasureHorizontal(5, 5, 8));
    EXPECT_EQ(r->FocusMeasureAlong(5, 5, 8, 1, 1), r->FocusMeasureAntiDiagonal(5, 5, 8));
    EXPECT_EQ(r->FocusMeasureAlong(5, 5, 8, 1, -1), r->FocusMeasureDiagonal(5, 5, 8));
    EXPECT_EQ(r->FocusMeasureAlong(5, 5, 8, 0, 0), 0);
}

TEST(FakeBitmap, FocusWindowIsClampedToTheImage)
{
    auto r = Ramp(40, 40);
    // Past the right and lower edges the window slides back inside.
    EXPECT_EQ(r->FocusMeasure(100, 100, 8), r->FocusMeasure(40 - 8 - 1, 40 - 8 - 1, 8));
    // A window needs one pixel of image on every side for its neighbours, so its start is held
    // between 1 and 40 - 8 - 1 = 31, and both negative starts become 1.
    EXPECT_EQ(r->FocusMeasure(-20, -3, 8), r->FocusMeasure(1, 1, 8));
    // An image narrower or lower than the window: the window shrinks to the image's inside.
    struct Case {
        int w, h;
    } cases[] = {{10, 40}, {40, 6}, {3, 3}, {2, 50}, {1, 1}};
    for (auto c : cases) {
        auto small = Ramp(c.w, c.h);
        // The shorter side less one pixel at each end limits the square window. For 10 x 40 that
        // is 8, giving 6464; for 40 x 6 it is 4, giving 1616; for 3 x 3 it is 1, giving 101. With
        // a side of 2 or less nothing is left, and the measure is 0.
        int inside = std::min(c.w, c.h) - 2;
        int expected = inside < 1 ? 0 : inside * inside * 404 / 4;
        EXPECT_EQ(small->FocusMeasure(0, 0, 32), expected) << c.w << "x" << c.h;
    }
}
