// TIFF files of the layouts microscopes and other programs write (tiles of every size with partial
// last columns and rows, strips with a partial last strip, both byte orders, grey of 1, 8 and 16
// bits, min-is-white, palettes, orientations, RGB, many pages), each judged pixel by pixel
// against the values the test wrote: as slices read at once, as slices read on first use in any
// order, and as a single image.
#include "core/images/Serialstacklib.h"
#include "tests/core/images/ReadOracle.h"
#include "tests/support/BudgetScope.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TiffPages.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
using testsupport::BudgetScope;
using testsupport::RecordingMessages;
using testsupport::TempDir;
using namespace readoracle;

enum class Kind { Grey, MinIsWhite, Palette, Rgb };

struct Layout {
    const char *Name;
    std::uint32_t Width, Height;
    std::uint16_t Bits;
    Kind Of;
    std::uint32_t TileWidth, TileLength; // 0: strips of RowsPerStrip rows
    std::uint32_t RowsPerStrip;
    std::uint16_t Compression;
    bool BigEndian;
    std::uint16_t Orientation;
    int Pages;
};

std::uint16_t Samples(const Layout &l)
{
    return l.Of == Kind::Rgb ? 3 : 1;
}

// The sample S of the pixel at (X, Y) of page P as the file stores it: values whose high and low
// bytes differ, and that change from column to column and from page to page.
std::uint32_t Stored(const Layout &l, std::uint32_t x, std::uint32_t y, int p, int s)
{
    const std::uint32_t v = x * 2053 + y * 4099 + std::uint32_t(p) * 9001 + std::uint32_t(s) * 17011;
    if (l.Bits == 16)
        return v & 0xFFFF;
    if (l.Bits == 1)
        return (x + 2 * y + std::uint32_t(p)) % 3 == 0;
    return (v ^ (v >> 8)) & 255;
}

// The red entry of the palette for index I, as 16-bit colour.
std::uint16_t PaletteRed(std::uint32_t i)
{
    return std::uint16_t(((i * 37 + 11) & 255) * 257);
}

// Where the file holds the pixel shown at (X, Y), by the orientation it declares.
void FromShown(const Layout &l, std::uint32_t &x, std::uint32_t &y)
{
    if (l.Orientation == ORIENTATION_TOPRIGHT || l.Orientation == ORIENTATION_BOTRIGHT)
        x = l.Width - 1 - x;
    if (l.Orientation == ORIENTATION_BOTLEFT || l.Orientation == ORIENTATION_BOTRIGHT)
        y = l.Height - 1 - y;
}

// The grey value a slice shows for one stored value: 16 bits by the high byte, 1 bit as 0 or 255,
// min-is-white inverted, a palette's red channel.
unsigned char Grey(const Layout &l, std::uint32_t v)
{
    unsigned g = l.Bits == 16 ? v >> 8 : l.Bits == 1 ? v * 255 : v;
    if (l.Of == Kind::MinIsWhite)
        g = 255 - g;
    if (l.Of == Kind::Palette)
        g = PaletteRed(v) >> 8;
    return static_cast<unsigned char>(g);
}

// What a slice of page P holds: 8-bit grey, RGB as the mean of its three channels.
void ExpectedSlice(const Layout &l, int p, TFakeBitmap &b)
{
    b.SetSize(int(l.Width), int(l.Height), pf8bit);
    for (std::uint32_t y = 0; y < l.Height; ++y)
        for (std::uint32_t x = 0; x < l.Width; ++x) {
            std::uint32_t fx = x, fy = y;
            FromShown(l, fx, fy);
            b.Row(int(y))[x] =
                l.Of == Kind::Rgb
                    ? static_cast<unsigned char>(
                          (Stored(l, fx, fy, p, 0) + Stored(l, fx, fy, p, 1) + Stored(l, fx, fy, p, 2)) / 3)
                    : Grey(l, Stored(l, fx, fy, p, 0));
        }
}

// What a single image of the first page holds: grey as a slice, 16-bit pages as 16-bit pixels
// holding the grey value in both bytes, RGB as 24-bit pixels (blue first).
void ExpectedSingle(const Layout &l, TFakeBitmap &b)
{
    TFakeBitmap grey;
    ExpectedSlice(l, 0, grey);
    if (l.Bits == 16) {
        b.SetSize(int(l.Width), int(l.Height), pf16bit);
        for (int y = 0; y < b.Height; ++y)
            for (int x = 0; x < b.Width; ++x)
                b.Row(y)[2 * x] = b.Row(y)[2 * x + 1] = grey.Row(y)[x];
        return;
    }
    if (l.Of != Kind::Rgb) {
        b.Assign(&grey);
        return;
    }
    b.SetSize(int(l.Width), int(l.Height), pf24bit);
    for (std::uint32_t y = 0; y < l.Height; ++y)
        for (std::uint32_t x = 0; x < l.Width; ++x) {
            std::uint32_t fx = x, fy = y;
            FromShown(l, fx, fy);
            for (int s = 0; s < 3; ++s)
                b.Row(int(y))[3 * x + 2 - std::uint32_t(s)] =
                    static_cast<unsigned char>(Stored(l, fx, fy, 0, s));
        }
}

// The bytes of Rows x Columns pixels of page P from (X0, Y0) as the file's strips and tiles hold
// them (16-bit values in this machine's order: libtiff writes them in the file's); pixels beyond
// the page are 0.
std::vector<unsigned char> Block(const Layout &l, int p, std::uint32_t x0, std::uint32_t y0,
                                 std::uint32_t columns, std::uint32_t rows)
{
    const std::uint16_t samples = Samples(l);
    const size_t rowBytes = (size_t(columns) * samples * l.Bits + 7) / 8;
    std::vector<unsigned char> bytes(rowBytes * rows);
    for (std::uint32_t r = 0; r < rows; ++r)
        for (std::uint32_t c = 0; c < columns; ++c)
            for (int s = 0; s < samples; ++s) {
                const std::uint32_t x = x0 + c, y = y0 + r;
                const std::uint32_t v = x < l.Width && y < l.Height ? Stored(l, x, y, p, s) : 0;
                unsigned char *row = bytes.data() + r * rowBytes;
                if (l.Bits == 16) {
                    const std::uint16_t word = std::uint16_t(v);
                    std::memcpy(row + 2 * (size_t(c) * samples + size_t(s)), &word, 2);
                } else if (l.Bits == 1) {
                    row[c / 8] |= static_cast<unsigned char>(v << (7 - c % 8));
                } else {
                    row[size_t(c) * samples + size_t(s)] = static_cast<unsigned char>(v);
                }
            }
    return bytes;
}

bool Write(const std::string &path, const Layout &l)
{
    TIFF *tif = TIFFOpen(path.c_str(), l.BigEndian ? "wb" : "wl");
    if (!tif)
        return false;
    bool ok = true;
    for (int p = 0; ok && p < l.Pages; ++p) {
        testsupport::SetTiffPageFields(
            tif, {l.Width, l.Height, l.Bits, Samples(l), l.Compression, l.TileWidth ? 0 : l.RowsPerStrip});
        if (l.Of == Kind::MinIsWhite)
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        if (l.Of == Kind::Palette) {
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
            std::vector<std::uint16_t> red(size_t(1) << l.Bits), green(red.size()), blue(red.size());
            for (size_t i = 0; i < red.size(); ++i) {
                red[i] = PaletteRed(std::uint32_t(i));
                green[i] = std::uint16_t(65535 - red[i]);
                blue[i] = std::uint16_t(i * 97);
            }
            TIFFSetField(tif, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
        }
        TIFFSetField(tif, TIFFTAG_ORIENTATION, l.Orientation);
        if (l.Pages > 1) {
            TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            TIFFSetField(tif, TIFFTAG_PAGENUMBER, std::uint16_t(p), std::uint16_t(l.Pages));
        }
        if (l.TileWidth) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, l.TileWidth);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, l.TileLength);
            for (std::uint32_t y = 0; ok && y < l.Height; y += l.TileLength)
                for (std::uint32_t x = 0; ok && x < l.Width; x += l.TileWidth) {
                    std::vector<unsigned char> tile = Block(l, p, x, y, l.TileWidth, l.TileLength);
                    ok = TIFFWriteTile(tif, tile.data(), x, y, 0, 0) > 0;
                }
        } else {
            for (std::uint32_t y = 0; ok && y < l.Height; ++y) {
                std::vector<unsigned char> row = Block(l, p, 0, y, l.Width, 1);
                ok = TIFFWriteScanline(tif, row.data(), y, 0) == 1;
            }
        }
        ok = ok && TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return ok;
}

// The orders in which slices read on first use are read: forward, backward and shuffled.
std::vector<std::vector<int>> Orders(int pages)
{
    std::vector<int> forward(size_t(pages), 0);
    for (int i = 0; i < pages; ++i)
        forward[size_t(i)] = i;
    if (pages == 1)
        return {forward};
    std::vector<int> backward(forward.rbegin(), forward.rend()), shuffled;
    for (int i = 0; i < pages; ++i)
        shuffled.push_back((i * 3 + 2) % pages); // every page once: 3 and the count share no factor
    return {forward, backward, shuffled};
}

// Reads File of Layout as slices read at once, as slices read on first use in every order, and
// as a single image, each held to what was written.
bool ReadAsWritten(const std::string &file, const Layout &l,
                   const std::vector<std::unique_ptr<TFakeBitmap>> &slices, const TFakeBitmap &single)
{
    RecordingMessages messages;
    bool ok = true;
    {
        SerialStack stack;
        ok = Check(stack.LoadStack(file, true) && stack.SliceCount() == l.Pages && stack.LoadAllBitmaps(),
                   "the stack read at once");
        for (int p = 0; ok && p < l.Pages; ++p)
            ok = SameImage(stack.GetSlice(p)->GetImage(), *slices[size_t(p)],
                           "page " + std::to_string(p) + " read at once") &&
                 ok;
    }
    // Slices read on first use: of a stack beyond the budget, or of one never measured.
    const std::int64_t pagePixels = std::int64_t(l.Width) * l.Height;
    for (const std::vector<int> &order : Orders(l.Pages)) {
        SerialStack later;
        BudgetScope budget(l.Pages > 1 ? 2 * pagePixels : -1);
        ok = Check(later.LoadStack(file, true), "the stack read on first use") && ok;
        if (l.Pages > 1)
            ok = Check(later.LoadAllBitmaps() && later.LoadDeferred(), "beyond the budget") && ok;
        for (int p : order)
            ok = SameImage(later.GetBitmap(p), *slices[size_t(p)],
                           "page " + std::to_string(p) + " read on first use") &&
                 ok;
    }
    const TFakeBitmap read(file);
    ok = SameImage(&read, single, "the single image") && ok;
    // A stack beyond the budget says so once as it opens; nothing else is said.
    std::string said;
    size_t budgetMessages = 0;
    for (const std::string &text : messages.Texts)
        if (text.rfind("The stack of " + std::to_string(l.Pages) + " slices", 0) == 0)
            ++budgetMessages;
        else
            said += "\n" + text;
    return Check(said.empty(), "nothing said beyond the budget, but:" + said) &&
           Check(budgetMessages == (l.Pages > 1 ? Orders(l.Pages).size() : 0),
                 "the budget said once a stack") &&
           ok;
}

constexpr std::uint16_t None = COMPRESSION_NONE, Deflate = COMPRESSION_ADOBE_DEFLATE;
constexpr std::uint16_t TopLeft = ORIENTATION_TOPLEFT;
} // namespace

TEST(TiffLayouts, EveryLayoutReadsAsWritten)
{
    const Layout layouts[] = {
        {"16-bit, 16 x 16 deflate tiles, partial column and row", 53, 37, 16, Kind::Grey, 16, 16, 0, Deflate,
         false, TopLeft, 1},
        {"16-bit big-endian, 16 x 16 tiles, partial column and row", 53, 37, 16, Kind::Grey, 16, 16, 0, None,
         true, TopLeft, 1},
        {"16-bit, seven pages in 16 x 16 tiles", 31, 29, 16, Kind::Grey, 16, 16, 0, Deflate, true, TopLeft,
         7},
        {"16-bit, 256 x 256 deflate tiles", 1000, 700, 16, Kind::Grey, 256, 256, 0, Deflate, false, TopLeft,
         1},
        {"8-bit, 16 x 32 tiles of 512 bytes", 40, 40, 8, Kind::Grey, 16, 32, 0, None, false, TopLeft, 1},
        {"8-bit, 16 x 16 tiles of 256 bytes, partial column and row", 53, 37, 8, Kind::Grey, 16, 16, 0, None,
         true, TopLeft, 1},
        {"8-bit, seven pages in strips", 31, 29, 8, Kind::Grey, 0, 0, 4, None, false, TopLeft, 7},
        {"8-bit, forty pages in strips, partial last strip", 23, 19, 8, Kind::Grey, 0, 0, 4, None, false,
         TopLeft, 40},
        {"16-bit big-endian strips, partial last strip", 53, 37, 16, Kind::Grey, 0, 0, 5, Deflate, true,
         TopLeft, 1},
        {"8-bit strips, partial last strip", 53, 37, 8, Kind::Grey, 0, 0, 8, None, false, TopLeft, 1},
        {"1-bit strips", 53, 37, 1, Kind::Grey, 0, 0, 8, None, false, TopLeft, 1},
        {"1-bit min-is-white, 16 x 16 tiles", 37, 21, 1, Kind::MinIsWhite, 16, 16, 0, None, true, TopLeft, 1},
        {"8-bit min-is-white strips", 53, 37, 8, Kind::MinIsWhite, 0, 0, 16, Deflate, false, TopLeft, 1},
        {"16-bit min-is-white, 16 x 16 tiles", 53, 37, 16, Kind::MinIsWhite, 16, 16, 0, None, false, TopLeft,
         1},
        {"8-bit palette, 16 x 16 tiles", 53, 37, 8, Kind::Palette, 16, 16, 0, Deflate, false, TopLeft, 1},
        {"8-bit palette strips", 53, 37, 8, Kind::Palette, 0, 0, 7, None, true, TopLeft, 1},
        {"8-bit, bottom-left origin", 53, 37, 8, Kind::Grey, 0, 0, 8, None, false, ORIENTATION_BOTLEFT, 1},
        {"16-bit, top-right origin, 16 x 16 tiles", 53, 37, 16, Kind::Grey, 16, 16, 0, None, false,
         ORIENTATION_TOPRIGHT, 1},
        {"1-bit, bottom-right origin, 16 x 16 tiles", 37, 21, 1, Kind::Grey, 16, 16, 0, None, false,
         ORIENTATION_BOTRIGHT, 1},
        {"RGB, 16 x 16 tiles", 53, 37, 8, Kind::Rgb, 16, 16, 0, Deflate, false, TopLeft, 1},
        {"RGB big-endian strips, bottom-left origin", 53, 37, 8, Kind::Rgb, 0, 0, 5, None, true,
         ORIENTATION_BOTLEFT, 1},
    };
    TempDir dir;
    for (const Layout &l : layouts) {
        SCOPED_TRACE(l.Name);
        const std::string file = dir.File("layout.tif");
        ASSERT_TRUE(Write(file, l));
        std::vector<std::unique_ptr<TFakeBitmap>> slices;
        for (int p = 0; p < l.Pages; ++p) {
            slices.push_back(std::make_unique<TFakeBitmap>());
            ExpectedSlice(l, p, *slices.back());
        }
        TFakeBitmap single;
        ExpectedSingle(l, single);
        EXPECT_TRUE(ReadsInBoundedMemoryAndTime(std::int64_t(l.Width) * l.Height * l.Pages,
                                                [&] { return ReadAsWritten(file, l, slices, single); }));
    }
}

namespace
{
// A TIFF file of one directory of the given entries (tag, type, count, value), little-endian, and
// nothing after it: 122 bytes for nine entries.
std::string TiffOfEntries(const std::vector<std::array<std::uint32_t, 4>> &entries)
{
    std::string out = std::string("II*\0", 4);
    auto put = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out += char(v >> (8 * i) & 255);
    };
    put(8, 4);
    put(std::uint32_t(entries.size()), 2);
    for (const auto &e : entries) {
        put(e[0], 2);
        put(e[1], 2);
        put(e[2], 4);
        put(e[3], 4);
    }
    put(0, 4);
    return out;
}
} // namespace

// A file libtiff cannot open is refused with libtiff's own reason, as a damaged page is.
TEST(TiffLayouts, AFileLibtiffCannotOpenIsRefusedWithItsReason)
{
    const std::string loadStack = "bool __fastcall SerialStack::LoadStack(AnsiString FileName)";
    const std::uint32_t end = 122, all = 0x7FFFFFFF;
    const struct {
        const char *Name;
        std::string Bytes, Reason;
    } cases[] = {
        {"no rows",
         TiffOfEntries({{256, 4, 1, 16},
                        {257, 4, 1, 0},
                        {258, 3, 1, 8},
                        {259, 3, 1, 1},
                        {262, 3, 1, 1},
                        {273, 4, 1, end},
                        {277, 3, 1, 1},
                        {278, 4, 1, 16},
                        {279, 4, 1, 0}}),
         "TIFFReadDirectory: Cannot handle zero number of strips"},
        {"strip arrays of 2^31 - 1 entries",
         TiffOfEntries({{256, 4, 1, 16},
                        {257, 4, 1, 16},
                        {258, 3, 1, 8},
                        {259, 3, 1, 1},
                        {262, 3, 1, 1},
                        {273, 4, all, end},
                        {277, 3, 1, 1},
                        {278, 4, 1, 16},
                        {279, 4, all, end}}),
         "TIFFFetchStripThing: IO error during reading of \"StripOffsets\""},
        {"not a TIFF file", "this is no TIFF file",
         "Not a TIFF or MDI file, bad magic number 26740 (0x6874)"},
    };
    TempDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = dir.File("refused.tif");
        testsupport::WriteFile(file, c.Bytes);
        RecordingMessages messages;
        SerialStack stack;
        AnsiString refusal;
        EXPECT_EQ(stack.AddSliceFile(file, &refusal), 0);
        EXPECT_EQ(refusal, file + ": " + c.Reason);
        EXPECT_FALSE(stack.LoadStack(file, true));
        EXPECT_EQ(messages.Texts, std::vector<std::string>{loadStack + " - " + file + ": " + c.Reason});
        EXPECT_EQ(stack.SliceCount(), 0);
    }
}

// A page whose tiles are out of all proportion to it is refused with a message before its tile
// buffer is allocated, in whichever way it is read.
TEST(TiffLayouts, AHostileTileSizeIsRefusedBeforeItIsAllocated)
{
    const std::string loadTiff =
        "bool __fastcall LoadTiff(AnsiString FileName, Graphics::TBitmap *Bitmap, int ImageIndex) - the page "
        "cannot be read: each of its tiles of ";
    const std::uint32_t end = 8 + 2 + 10 * 12 + 4;
    const struct {
        const char *Name;
        std::uint32_t TileWidth, TileLength;
        std::string Said;
    } cases[] = {
        {"2^31 columns", 0x80000000u, 16,
         "2147483648 x 16 pixels takes 32.0 GB, more than a page of 16 x 16 pixels can need at once"},
        {"2^28 rows", 16, 0x10000000u,
         "16 x 268435456 pixels takes 4.0 GB, more than a page of 16 x 16 pixels can need at once"},
    };
    TempDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = dir.File("tiles.tif");
        testsupport::WriteFile(file, TiffOfEntries({{256, 4, 1, 16},
                                                    {257, 4, 1, 16},
                                                    {258, 3, 1, 8},
                                                    {259, 3, 1, 1},
                                                    {262, 3, 1, 1},
                                                    {277, 3, 1, 1},
                                                    {322, 4, 1, c.TileWidth},
                                                    {323, 4, 1, c.TileLength},
                                                    {324, 4, 1, end},
                                                    {325, 4, 1, 256}}) +
                                         std::string(256, '\7'));
        EXPECT_TRUE(ReadsInBoundedMemoryAndTime(256, [&] {
            RecordingMessages messages;
            SerialStack stack, later;
            bool ok = Check(stack.LoadStack(file, true) && stack.LoadAllBitmaps(), "the stack read at once");
            ok = Check(!stack.GetSlice(0)->IsLoaded(), "the slice read at once refused") && ok;
            ok = Check(later.LoadStack(file, true) && !later.GetBitmap(0),
                       "the slice read on first use refused") &&
                 ok;
            const TFakeBitmap single(file);
            ok = Check(!single.Data, "the single image refused") && ok;
            for (const std::string &text : messages.Texts)
                ok = Check(text == loadTiff + c.Said, "the message: " + text) && ok;
            return Check(messages.Texts.size() == 3, "one message for each reading") && ok;
        }));
    }
}
