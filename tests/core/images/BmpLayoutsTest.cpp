// BMP files of every layout the reader takes, judged pixel by pixel against the values written:
// rows stored bottom-up and top-down, palettes of 1, 4 and 8 bits, 24 and 32 bits, bit fields
// after each kind of header, the core header, run-length encoding; each read as a stack slice at
// once, as a slice of a stack read on first use and as a single image.
#include "core/images/Serialstacklib.h"
#include "tests/core/images/ImageFiles.h"
#include "tests/core/images/ReadOracle.h"
#include "tests/support/BudgetScope.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{
using imagefiles::BmpLayout;
using testsupport::BudgetScope;
using testsupport::RecordingMessages;
using testsupport::TempDir;
using namespace readoracle;

constexpr int Width = 21, Height = 12; // rows of 8 and 24 bits are padded

// The palette index written at (x, y) for a depth of Bits.
unsigned char Index(int x, int y, int bits)
{
    return static_cast<unsigned char>((x + 3 * y + 1) % (1 << bits));
}

// The bytes of (x, y) for a depth of 24 or 32 bits: blue, green, red (and a pad byte of 0).
std::vector<unsigned char> Pixels(int bits)
{
    std::vector<unsigned char> pixels;
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            if (bits <= 8) {
                pixels.push_back(Index(x, y, bits));
                continue;
            }
            for (int v : {5 * x + 3 * y, 7 * x + y + 40, x * y + 9})
                pixels.push_back(static_cast<unsigned char>(v & 255));
            if (bits == 32)
                pixels.push_back(0);
        }
    return pixels;
}

// A run-length encoding (8 or 4 bits) of a picture whose rows 11 to 3 are written from the
// bottom up and rows 0 to 2 never: a row y of a multiple of 3 holds five literal pixels, skips
// four (a delta) and ends with a run; the others are literal. Indices receives the picture,
// 0 where nothing was written.
std::string RunLengthPicture(int bits, std::vector<unsigned char> &indices)
{
    indices.assign(size_t(Width * Height), 0);
    std::string bytes;
    auto literal = [&](int y, int count) {
        std::string packed;
        for (int x = 0; x < count; ++x) {
            const unsigned char v = Index(x, y, bits);
            indices[size_t(y * Width + x)] = v;
            if (bits == 8)
                packed += char(v);
            else if (x % 2 == 0)
                packed += char(v << 4);
            else
                packed.back() = char(packed.back() | v);
        }
        if (packed.size() % 2)
            packed += '\0';
        bytes += '\0';
        bytes += char(count);
        bytes += packed;
    };
    for (int y = Height - 1; y >= 3; --y) {
        if (y % 3 != 0) {
            literal(y, Width);
        } else {
            literal(y, 5);
            bytes += std::string("\0\2\4\0", 4); // four pixels to the right
            const unsigned char a = static_cast<unsigned char>((7 * y + 2) % (1 << bits)),
                                b = static_cast<unsigned char>((y + 5) % (1 << bits));
            bytes += char(Width - 9);
            bytes += char(bits == 8 ? a : a << 4 | b);
            for (int x = 9; x < Width; ++x)
                indices[size_t(y * Width + x)] = bits == 8 || (x - 9) % 2 == 0 ? a : b;
        }
        bytes += std::string(2, '\0'); // end of row
    }
    return bytes + std::string("\0\1", 2); // end of the bitmap
}

// The picture a single image reads: palette indices stay indices, but 1-bit pictures come as
// their palette's colours (blue 7, green i / 2, red 255 - i) in 32 bits; 24 bits stay 24 bits,
// 32 bits have a pad byte of 255.
void SingleExpected(int bits, const std::vector<unsigned char> &pixels, TFakeBitmap &image)
{
    const TPixelFormat format = bits == 24 ? pf24bit : bits == 32 || bits == 1 ? pf32bit : pf8bit;
    image.SetSize(Width, Height, format);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            unsigned char *at = image.Row(y) + x * image.BytesPerPixel;
            const size_t i = size_t(y * Width + x);
            if (bits <= 8 && bits != 1) {
                at[0] = pixels[i];
            } else if (bits == 1) {
                const unsigned char colour[] = {7, static_cast<unsigned char>(pixels[i] / 2),
                                                static_cast<unsigned char>(255 - pixels[i]), 255};
                std::copy(colour, colour + 4, at);
            } else {
                const size_t bytes = size_t(bits / 8);
                std::copy(pixels.begin() + std::ptrdiff_t(i * bytes),
                          pixels.begin() + std::ptrdiff_t(i * bytes + 3), at);
                if (bits == 32)
                    at[3] = 255;
            }
        }
}

struct Layout {
    const char *Name;
    int Bits;
    BmpLayout File;
    std::string Refusal; // empty: the picture is read
};

BmpLayout TopDown(BmpLayout layout)
{
    layout.TopDown = true;
    return layout;
}

const std::string Deferral = "The stack of 2 slices takes";

// File of layout L read as a slice of a stack at once, of a stack beyond the budget on first
// use and of a stack not yet measured, and as a single image: each gives the picture expected
// (Single, or Slice for slices) with no message, or each refuses it with L's message.
bool ReadsAsWritten(const Layout &l, const std::string &file, const TFakeBitmap &single,
                    const TFakeBitmap &slice)
{
    // Slices of 1 and 4 bits are not read.
    const bool slices = l.Bits >= 8;
    RecordingMessages messages;
    bool ok = true;
    const TFakeBitmap read(file);
    const TFakeBitmap *atOnce = nullptr, *onFirstUse = nullptr, *unmeasuredRead = nullptr;
    SerialStack stack, beyond, unmeasured;
    if (slices) {
        ok = Check(stack.LoadStack(file, true) && stack.LoadAllBitmaps(), "the stack") && ok;
        atOnce = stack.GetSlice(0)->GetImage();
        // Two slices of the file, and room for one: read when first used.
        BudgetScope budget(Width * Height * 3 / 2);
        ok = Check(beyond.LoadStack(file, true) && beyond.AddSliceFile(file) == 1 &&
                       beyond.SliceBytes() == 2 * Width * Height,
                   "two slices measured") &&
             Check(beyond.LoadAllBitmaps() && beyond.LoadDeferred(), "read on first use") && ok;
        ok = Check(!beyond.GetSlice(0)->IsLoaded(), "not read before its first use") && ok;
        onFirstUse = beyond.GetBitmap(0);
        ok = Check(unmeasured.LoadStack(file, true), "the stack not measured") && ok;
        unmeasuredRead = unmeasured.GetBitmap(0);
    }
    std::vector<std::string> said;
    for (const std::string &text : messages.Texts)
        if (text.rfind(Deferral, 0) != 0)
            said.push_back(text);
    if (!l.Refusal.empty()) {
        const std::string refusal =
            "bool StackSlice::LoadImage() - could not read the image file " + file + ": " + l.Refusal;
        return Check(!read.Data && !atOnce && !onFirstUse && !unmeasuredRead, "no picture") &&
               Check(said == std::vector<std::string>(slices ? 3 : 0, refusal),
                     "the refusal: " + (said.empty() ? std::string() : said[0])) &&
               ok;
    }
    ok = Check(said.empty(), "no message: " + (said.empty() ? std::string() : said[0])) && ok;
    ok = SameImage(&read, single, "the single image") && ok;
    if (slices) {
        ok = SameImage(atOnce, slice, "the slice read at once") && ok;
        ok = SameImage(onFirstUse, slice, "the slice read on first use") && ok;
        ok = SameImage(unmeasuredRead, slice, "the slice read before its stack was measured") && ok;
    }
    return ok;
}

// Each layout read as a stack slice read at once, as the slice of a stack beyond the budget read
// on first use, as the slice of a stack read before it was measured, and as a single image; each
// path gives the very picture written, or each refuses it with the same message and no picture.
TEST(BmpLayouts, EachLayoutReadsAsWrittenOnEveryPath)
{
    std::vector<unsigned char> rle8, rle4;
    const std::string encoded8 = RunLengthPicture(8, rle8), encoded4 = RunLengthPicture(4, rle4);
    const BmpLayout plain, fields{false, 40, true, 0, ""}, v4{false, 108, true, 0, ""},
        v5{false, 124, true, 0, ""}, core{false, 12, false, 0, ""}, rleFile8{false, 40, false, 0, encoded8},
        rleFile4{false, 40, false, 0, encoded4}, namesTooMany{false, 40, false, 1000, ""};
    const std::vector<Layout> layouts = {
        {"8-bit, bottom-up", 8, plain, ""},
        {"8-bit, top-down", 8, TopDown(plain), ""},
        {"24-bit, bottom-up", 24, plain, ""},
        {"24-bit, top-down", 24, TopDown(plain), ""},
        {"32-bit, top-down", 32, TopDown(plain), ""},
        {"32-bit bit fields after a 40-byte header, bottom-up", 32, fields, ""},
        {"32-bit bit fields after a 40-byte header, top-down", 32, TopDown(fields), ""},
        {"32-bit bit fields in a 108-byte header", 32, v4, ""},
        {"32-bit bit fields in a 124-byte header, top-down", 32, TopDown(v5), ""},
        {"8-bit, 12-byte core header", 8, core, ""},
        {"1-bit, top-down", 1, TopDown(plain), ""},
        {"4-bit, bottom-up", 4, plain, ""},
        {"4-bit, top-down", 4, TopDown(plain), ""},
        {"8-bit run-length encoded, skips and an early end", 8, rleFile8, ""},
        {"4-bit run-length encoded, skips and an early end", 4, rleFile4, ""},
        {"8-bit run-length encoded, top-down", 8, TopDown(rleFile8),
         "it is stored top-down and run-length encoded, which a BMP file cannot be."},
        {"8-bit naming 1000 colours", 8, namesTooMany,
         "its palette of 1000 colours is more than the 256 a bitmap can hold."},
    };
    TempDir dir;
    for (const Layout &l : layouts) {
        SCOPED_TRACE(l.Name);
        const bool rle = !l.File.Encoded.empty();
        const std::vector<unsigned char> written = rle ? (l.Bits == 8 ? rle8 : rle4) : Pixels(l.Bits);
        const std::string file = dir.File("layout.bmp");
        imagefiles::WriteBmp(file, Width, Height, l.Bits, written, l.File);
        TFakeBitmap single, slice; // slices are 8-bit
        SingleExpected(l.Bits, written, single);
        slice.AssignKeepFormat(&single);
        EXPECT_TRUE(ReadsInBoundedMemoryAndTime(2 * Width * Height * 4,
                                                [&] { return ReadsAsWritten(l, file, single, slice); }));
    }
}

// A series of top-down bitmaps is measured from each file's header as a bottom-up one is: beyond a
// small budget it is read on first use, slice by slice, each as written.
TEST(BmpLayouts, TopDownSeriesAreMeasuredAndReadOnFirstUse)
{
    const std::vector<unsigned char> pixels = Pixels(8);
    TFakeBitmap expected;
    SingleExpected(8, pixels, expected);
    for (const bool topDown : {false, true}) {
        SCOPED_TRACE(topDown ? "top-down" : "bottom-up");
        TempDir dir;
        BmpLayout layout;
        layout.TopDown = topDown;
        for (const char *name : {"s0.bmp", "s1.bmp", "s2.bmp"})
            imagefiles::WriteBmp(dir.File(name), Width, Height, 8, pixels, layout);
        SerialStack stack;
        ASSERT_TRUE(stack.LoadStack(dir.File("s0.bmp"), false));
        ASSERT_EQ(stack.SliceCount(), 3);
        EXPECT_EQ(stack.SliceBytes(), 3 * Width * Height);
        BudgetScope budget(2 * Width * Height);
        RecordingMessages messages;
        EXPECT_TRUE(stack.LoadAllBitmaps());
        EXPECT_TRUE(stack.LoadDeferred());
        ASSERT_EQ(messages.Texts.size(), 1u);
        EXPECT_EQ(
            messages.Texts[0].rfind("The stack of 3 slices takes 756 bytes, more than the 504 bytes", 0), 0u)
            << messages.Texts[0];
        for (int i = 0; i < 3; ++i) {
            EXPECT_FALSE(stack.GetSlice(i)->IsLoaded()) << i;
            EXPECT_TRUE(SameImage(stack.GetBitmap(i), expected, "slice " + std::to_string(i)));
        }
        EXPECT_EQ(messages.Texts.size(), 1u);
    }
}

// A core header's sides are unsigned 16 bits, which the decoder takes as signed: 40,000 rows would
// come as 25,536 rows top-down. Such a picture is refused, never shown as the file's.
TEST(BmpLayouts, APictureOtherThanTheHeadersDeclareIsRefused)
{
    TempDir dir;
    const std::string file = dir.File("tall.bmp");
    BmpLayout core;
    core.HeaderSize = 12;
    imagefiles::WriteBmp(file, 1, 40000, 8, std::vector<unsigned char>(40000, 3), core);
    RecordingMessages messages;
    SerialStack stack;
    ASSERT_TRUE(stack.LoadStack(file, true));
    EXPECT_EQ(stack.SliceBytes(), 40000);
    EXPECT_TRUE(stack.LoadAllBitmaps());
    const TFakeBitmap single(file);
    EXPECT_EQ(single.Data, nullptr);
    EXPECT_FALSE(stack.GetSlice(0)->IsLoaded());
    EXPECT_EQ(messages.Texts, std::vector<std::string>{
                                  "bool StackSlice::LoadImage() - could not read the image file " + file +
                                  ": the decoder read a picture of 1 x 25536 pixels where the "
                                  "headers declare 1 x 40000."});
}

// A height of -2^31 (0x80000000: top-down, 2^31 rows) fits no side of a picture: the file is
// refused from its header, as one whose headers are no BMP picture's, however it is read.
TEST(BmpLayouts, AHeightOfTwoToThe31IsRefusedFromItsHeader)
{
    TempDir dir;
    const std::string file = dir.File("deep.bmp");
    imagefiles::WriteBmp(file, 4, 4, 8, std::vector<unsigned char>(16, 3));
    std::string bytes = testsupport::ReadFile(file);
    bytes.replace(22, 4, std::string("\0\0\0\x80", 4));
    testsupport::WriteFile(file, bytes);
    RecordingMessages messages;
    SerialStack stack;
    stack.LoadStack(file, true);
    stack.LoadAllBitmaps();
    EXPECT_EQ(stack.SliceBytes(), 0);
    EXPECT_FALSE(stack.SliceCount() > 0 && stack.GetSlice(0)->IsLoaded());
    const TFakeBitmap single(file);
    EXPECT_EQ(single.Data, nullptr);
    EXPECT_EQ(messages.Texts,
              std::vector<std::string>{"bool StackSlice::LoadImage() - could not read the image file " +
                                       file + ": its headers are not those of a BMP picture."});
}
} // namespace
