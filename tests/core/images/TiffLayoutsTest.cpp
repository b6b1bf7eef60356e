// TIFF files of the layouts microscopes and other programs write (tiles of every size with partial
// last columns and rows, tiles larger than the page, strips with a partial last strip, both byte
// orders, grey of 1, 8 and 16 bits, min-is-white, palettes, orientations, RGB with its samples side
// by side or in planes apart, alpha, many pages), each judged pixel by pixel against the values
// the test wrote: as slices read at once, as slices read on first use in any order, and as a
// single image. Pages libtiff alone converts (YCbCr, CMYK) are judged against its own RGBA
// decoding of the same file.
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
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
using testsupport::BudgetScope;
using testsupport::RecordingMessages;
using testsupport::TempDir;
using namespace readoracle;

// RgbAssociated and RgbUnassociated have a fourth sample, alpha of 0 to 254; PaletteOfLowReds a
// palette whose reds are all below 256 and whose greens are 16-bit.
enum class Kind { Grey, MinIsWhite, Palette, PaletteOfLowReds, Rgb, RgbAssociated, RgbUnassociated };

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
    std::uint16_t Planar = PLANARCONFIG_CONTIG;
};

bool Colour(const Layout &l)
{
    return l.Of == Kind::Rgb || l.Of == Kind::RgbAssociated || l.Of == Kind::RgbUnassociated;
}

std::uint16_t Samples(const Layout &l)
{
    return !Colour(l) ? 1 : l.Of == Kind::Rgb ? 3 : 4;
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
    return ((v ^ (v >> 8)) & 255) % (s == 3 ? 255 : 256);
}

// The red entry of the palette for index I, as 16-bit colour (below 256 in a palette of low reds).
std::uint16_t PaletteRed(const Layout &l, std::uint32_t i)
{
    return std::uint16_t(((i * 37 + 11) & 255) * (l.Of == Kind::PaletteOfLowReds ? 1 : 257));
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
// min-is-white inverted, a palette's red channel (of 16 bits unless every colour is below 256).
unsigned char Grey(const Layout &l, std::uint32_t v)
{
    unsigned g = l.Bits == 16 ? v >> 8 : l.Bits == 1 ? v * 255 : v;
    if (l.Of == Kind::MinIsWhite)
        g = 255 - g;
    if (l.Of == Kind::Palette || l.Of == Kind::PaletteOfLowReds)
        g = PaletteRed(l, v) >> 8;
    return static_cast<unsigned char>(g);
}

// The red, green, blue and alpha shown for the pixel the file holds at (X, Y) of page P of a
// colour layout: unassociated alpha multiplied in, rounded to the nearest.
std::array<unsigned, 4> Shown(const Layout &l, std::uint32_t x, std::uint32_t y, int p)
{
    std::array<unsigned, 4> c{Stored(l, x, y, p, 0), Stored(l, x, y, p, 1), Stored(l, x, y, p, 2), 255};
    if (Samples(l) == 4)
        c[3] = Stored(l, x, y, p, 3);
    for (int s = 0; s < 3 && l.Of == Kind::RgbUnassociated; ++s)
        c[size_t(s)] = (c[size_t(s)] * c[3] + 127) / 255;
    return c;
}

// What a slice of page P holds: 8-bit grey, colour as the mean of its three channels.
void ExpectedSlice(const Layout &l, int p, TFakeBitmap &b)
{
    b.SetSize(int(l.Width), int(l.Height), pf8bit);
    for (std::uint32_t y = 0; y < l.Height; ++y)
        for (std::uint32_t x = 0; x < l.Width; ++x) {
            std::uint32_t fx = x, fy = y;
            FromShown(l, fx, fy);
            const std::array<unsigned, 4> c = Colour(l) ? Shown(l, fx, fy, p) : std::array<unsigned, 4>{};
            b.Row(int(y))[x] = Colour(l) ? static_cast<unsigned char>((c[0] + c[1] + c[2]) / 3)
                                         : Grey(l, Stored(l, fx, fy, p, 0));
        }
}

// What a single image of the first page holds: grey as a slice, 16-bit pages as 16-bit pixels
// holding the grey value in both bytes, RGB as 24-bit pixels (blue first), RGB with alpha as
// 32-bit ones (red first).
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
    if (!Colour(l)) {
        b.Assign(&grey);
        return;
    }
    const bool alpha = Samples(l) == 4;
    b.SetSize(int(l.Width), int(l.Height), alpha ? pf32bit : pf24bit);
    for (std::uint32_t y = 0; y < l.Height; ++y)
        for (std::uint32_t x = 0; x < l.Width; ++x) {
            std::uint32_t fx = x, fy = y;
            FromShown(l, fx, fy);
            const std::array<unsigned, 4> c = Shown(l, fx, fy, 0);
            unsigned char *to = b.Row(int(y)) + size_t(b.BytesPerPixel) * x;
            for (int s = 0; s < b.BytesPerPixel; ++s)
                to[s] = static_cast<unsigned char>(c[size_t(alpha ? s : 2 - s)]);
        }
}

// The bytes of Rows x Columns pixels of page P from (X0, Y0) as the file's strips and tiles hold
// them (16-bit values in this machine's order: libtiff writes them in the file's), of every
// sample side by side or (Plane not negative) of that sample alone; pixels beyond the page are 0.
std::vector<unsigned char> Block(const Layout &l, int p, std::uint32_t x0, std::uint32_t y0,
                                 std::uint32_t columns, std::uint32_t rows, int plane = -1)
{
    const std::uint16_t samples = plane < 0 ? Samples(l) : 1;
    const size_t rowBytes = (size_t(columns) * samples * l.Bits + 7) / 8;
    std::vector<unsigned char> bytes(rowBytes * rows);
    for (std::uint32_t r = 0; r < rows; ++r)
        for (std::uint32_t c = 0; c < columns; ++c)
            for (int s = 0; s < samples; ++s) {
                const std::uint32_t x = x0 + c, y = y0 + r;
                const std::uint32_t v =
                    x < l.Width && y < l.Height ? Stored(l, x, y, p, plane < 0 ? s : plane) : 0;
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

// The bytes of one strip or tile of the file as it holds them, of every plane.
std::int64_t ChunkBytes(const Layout &l)
{
    const std::uint32_t width = l.TileWidth ? l.TileWidth : l.Width;
    const std::uint32_t rows = l.TileWidth ? l.TileLength : std::min(l.RowsPerStrip, l.Height);
    return std::int64_t(width * Samples(l) * l.Bits + 7) / 8 * rows;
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
        if (l.Of == Kind::Palette || l.Of == Kind::PaletteOfLowReds) {
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
            std::vector<std::uint16_t> red(size_t(1) << l.Bits), green(red.size()), blue(red.size());
            for (size_t i = 0; i < red.size(); ++i) {
                red[i] = PaletteRed(l, std::uint32_t(i));
                green[i] = std::uint16_t(65535 - red[i]);
                blue[i] = std::uint16_t(i * 97);
            }
            TIFFSetField(tif, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
        }
        if (l.Of == Kind::RgbAssociated) {
            const std::uint16_t associated = EXTRASAMPLE_ASSOCALPHA;
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &associated);
        }
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, l.Planar);
        const bool apart = l.Planar == PLANARCONFIG_SEPARATE;
        TIFFSetField(tif, TIFFTAG_ORIENTATION, l.Orientation);
        if (l.Pages > 1) {
            TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            TIFFSetField(tif, TIFFTAG_PAGENUMBER, std::uint16_t(p), std::uint16_t(l.Pages));
        }
        if (l.TileWidth) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, l.TileWidth);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, l.TileLength);
            for (int s = 0; s < (apart ? Samples(l) : 1); ++s)
                for (std::uint32_t y = 0; ok && y < l.Height; y += l.TileLength)
                    for (std::uint32_t x = 0; ok && x < l.Width; x += l.TileWidth) {
                        std::vector<unsigned char> tile =
                            Block(l, p, x, y, l.TileWidth, l.TileLength, apart ? s : -1);
                        ok = TIFFWriteTile(tif, tile.data(), x, y, 0, std::uint16_t(s)) > 0;
                    }
        } else {
            // Planes apart are written one after another, each row by row.
            for (int s = 0; s < (apart ? Samples(l) : 1); ++s)
                for (std::uint32_t y = 0; ok && y < l.Height; ++y) {
                    std::vector<unsigned char> row = Block(l, p, 0, y, l.Width, 1, apart ? s : -1);
                    ok = TIFFWriteScanline(tif, row.data(), y, std::uint16_t(s)) == 1;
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
constexpr std::uint16_t TopLeft = ORIENTATION_TOPLEFT, Apart = PLANARCONFIG_SEPARATE;

// What the address sanitizer costs beside what the reader allocates: it keeps each block freed
// aside (its quarantine), so the blocks of every reading stay in the peak, and it shadows every
// eight bytes used with one of its own.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool Quarantine = true;
constexpr std::int64_t ShadowEighths = 1;
#else
constexpr bool Quarantine = false;
constexpr std::int64_t ShadowEighths = 0;
#endif
#else
constexpr bool Quarantine = false;
constexpr std::int64_t ShadowEighths = 0;
#endif

// Bytes as the oracle counts them, in pixels of eight bytes, with the sanitizer's shadow.
std::int64_t OraclePixels(std::int64_t bytes)
{
    return (bytes * (8 + ShadowEighths) / 8 + 7) / 8;
}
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
        // Tiles larger than the page, as writers of one tile size for every page write them.
        {"RGB, 600 x 400 in 1024 x 1024 deflate tiles", 600, 400, 8, Kind::Rgb, 1024, 1024, 0, Deflate, false,
         TopLeft, 1},
        {"8-bit, 100 x 100 in 2048 x 2048 tiles", 100, 100, 8, Kind::Grey, 2048, 2048, 0, None, false,
         TopLeft, 1},
        {"16-bit, 700 x 500 in 1024 x 1024 tiles", 700, 500, 16, Kind::Grey, 1024, 1024, 0, None, true,
         TopLeft, 1},
        {"RGB in planes apart, strips, partial last strip", 53, 37, 8, Kind::Rgb, 0, 0, 5, Deflate, false,
         TopLeft, 1, Apart},
        {"RGB in planes apart, 16 x 16 tiles, top-right origin", 53, 37, 8, Kind::Rgb, 16, 16, 0, None, true,
         ORIENTATION_TOPRIGHT, 1, Apart},
        {"RGB in planes apart, three pages in strips", 31, 29, 8, Kind::Rgb, 0, 0, 4, None, false, TopLeft, 3,
         Apart},
        {"RGB with associated alpha of 0 to 254, strips", 53, 37, 8, Kind::RgbAssociated, 0, 0, 8, Deflate,
         false, TopLeft, 1},
        {"RGB with unassociated alpha of 0 to 254, 16 x 16 tiles", 53, 37, 8, Kind::RgbUnassociated, 16, 16,
         0, None, false, TopLeft, 1},
        {"RGB with unassociated alpha in planes apart, strips", 53, 37, 8, Kind::RgbUnassociated, 0, 0, 6,
         None, true, ORIENTATION_BOTLEFT, 1, Apart},
        {"8-bit palette of 8-bit reds and 16-bit greens", 53, 37, 8, Kind::PaletteOfLowReds, 0, 0, 7, None,
         false, TopLeft, 1},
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
        // Beside the pictures, the buffer of a strip or tile of every plane: once, or at every
        // page read where the sanitizer keeps it.
        const std::int64_t readings =
            Quarantine ? l.Pages * (1 + std::int64_t(Orders(l.Pages).size())) + 1 : 1;
        EXPECT_TRUE(ReadsInBoundedMemoryAndTime(std::int64_t(l.Width) * l.Height * l.Pages +
                                                    OraclePixels(readings * ChunkBytes(l)),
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

namespace
{
// A page of Width x Height pixels written through libtiff: Fields (sides, samples, compression,
// strips) set first, then Setup (the photometric and what it needs), and every strip or tile of
// every plane filled by Sample (plane, x, y) as the file holds it. For YCbCr in JPEG the samples
// are RGB, which libtiff's codec converts; uncompressed YCbCr is written as the bytes libtiff
// measures, filled from Sample along each strip.
using SampleAt = unsigned (*)(int plane, std::uint32_t x, std::uint32_t y);

bool WritePage(const std::string &path, const testsupport::TiffPageFields &fields, std::uint32_t tile,
               const std::function<void(TIFF *)> &setup, SampleAt sample)
{
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return false;
    testsupport::SetTiffPageFields(tif, fields);
    setup(tif);
    std::uint16_t planar = PLANARCONFIG_CONTIG, photometric = 0, compression = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    const int planes = planar == PLANARCONFIG_SEPARATE ? fields.Samples : 1;
    const int perPixel = planes == 1 ? fields.Samples : 1;
    bool ok = true;
    if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_NONE) {
        for (std::uint32_t y = 0; ok && y < fields.Height; y += fields.RowsPerStrip) {
            const std::uint32_t rows = std::min(fields.RowsPerStrip, fields.Height - y);
            std::vector<unsigned char> bytes(size_t(TIFFVStripSize(tif, rows)));
            for (size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = static_cast<unsigned char>(sample(0, std::uint32_t(i), y));
            ok = TIFFWriteEncodedStrip(tif, TIFFComputeStrip(tif, y, 0), bytes.data(),
                                       tmsize_t(bytes.size())) >= 0;
        }
    } else if (tile) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, tile);
        std::vector<unsigned char> bytes(size_t(tile) * tile * size_t(perPixel));
        for (int p = 0; ok && p < planes; ++p)
            for (std::uint32_t y0 = 0; ok && y0 < fields.Height; y0 += tile)
                for (std::uint32_t x0 = 0; ok && x0 < fields.Width; x0 += tile) {
                    for (std::uint32_t i = 0; i < tile * tile; ++i)
                        for (int s = 0; s < perPixel; ++s)
                            bytes[size_t(i) * size_t(perPixel) + size_t(s)] = static_cast<unsigned char>(
                                sample(planes == 1 ? s : p, x0 + i % tile, y0 + i / tile));
                    ok = TIFFWriteTile(tif, bytes.data(), x0, y0, 0, std::uint16_t(p)) > 0;
                }
    } else {
        std::vector<unsigned char> row(size_t(fields.Width) * size_t(perPixel) * (fields.Bits / 8));
        for (int p = 0; ok && p < planes; ++p)
            for (std::uint32_t y = 0; ok && y < fields.Height; ++y) {
                for (std::uint32_t x = 0; x < fields.Width; ++x)
                    for (int s = 0; s < perPixel; ++s) {
                        const unsigned v = sample(planes == 1 ? s : p, x, y);
                        const size_t at = size_t(x) * size_t(perPixel) + size_t(s);
                        if (fields.Bits == 16) {
                            const std::uint16_t word = std::uint16_t(v);
                            std::memcpy(row.data() + 2 * at, &word, 2);
                        } else {
                            row[at] = static_cast<unsigned char>(v);
                        }
                    }
                ok = TIFFWriteScanline(tif, row.data(), y, std::uint16_t(p)) == 1;
            }
    }
    ok = ok && TIFFWriteDirectory(tif);
    TIFFClose(tif);
    return ok;
}

// Samples that vary from pixel to pixel and from plane to plane, and gradients kind to a codec.
unsigned Varied(int plane, std::uint32_t x, std::uint32_t y)
{
    const std::uint32_t v = x * 2053 + y * 4099 + std::uint32_t(plane) * 17011;
    return (v ^ (v >> 8)) & 255;
}

unsigned Gradient(int plane, std::uint32_t x, std::uint32_t y)
{
    return (x / 4 + y / 8 + std::uint32_t(plane) * 60) & 255;
}

unsigned Words(int plane, std::uint32_t x, std::uint32_t y)
{
    return (x * 16 + y * 8 + std::uint32_t(plane)) & 0xFFFF;
}

void YCbCrInJpeg(TIFF *tif)
{
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
}

void Cmyk(TIFF *tif)
{
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
    TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 0, nullptr);
}

// What a page libtiff alone converts shows, as its RGBA interface decodes the file: as a slice
// (the mean of red, green and blue) and as a single image (24-bit, blue first, of three samples;
// 32-bit, red first, of four).
bool AsLibtiffDecodes(const std::string &file, TFakeBitmap &slice, TFakeBitmap &single)
{
    TIFF *tif = TIFFOpen(file.c_str(), "r");
    if (!tif)
        return false;
    std::uint32_t w = 0, h = 0;
    std::uint16_t samples = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    std::vector<std::uint32_t> raster(size_t(w) * h);
    const bool ok = TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 1);
    TIFFClose(tif);
    slice.SetSize(int(w), int(h), pf8bit);
    single.SetSize(int(w), int(h), samples == 4 ? pf32bit : pf24bit);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t p = raster[size_t(y) * w + x];
            const unsigned rgba[4] = {TIFFGetR(p), TIFFGetG(p), TIFFGetB(p), TIFFGetA(p)};
            slice.Row(int(y))[x] = static_cast<unsigned char>((rgba[0] + rgba[1] + rgba[2]) / 3);
            unsigned char *to = single.Row(int(y)) + size_t(single.BytesPerPixel) * x;
            for (int s = 0; s < single.BytesPerPixel; ++s)
                to[s] = static_cast<unsigned char>(rgba[single.BytesPerPixel == 4 ? s : 2 - s]);
        }
    return ok;
}

} // namespace

// YCbCr in JPEG (made RGB by libtiff's JPEG codec and read a strip or tile at a time) and the pages
// only libtiff's RGBA interface converts (read through it a band of rows at a time) read as that
// interface decodes the whole page, in whichever way they are read.
TEST(TiffLayouts, PagesLibtiffConvertsReadAsItsRgbaInterfaceDecodesThem)
{
    const auto topRight = [](TIFF *tif) {
        Cmyk(tif);
        TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPRIGHT);
    };
    const auto apartBottomLeft = [](TIFF *tif) {
        Cmyk(tif);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
        TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_BOTLEFT);
    };
    const auto jpegBottomRight = [](TIFF *tif) {
        YCbCrInJpeg(tif);
        TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_BOTRIGHT);
    };
    const auto uncompressedYCbCr = [](TIFF *tif) {
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
        TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
    };
    const struct {
        const char *Name;
        testsupport::TiffPageFields Fields;
        std::uint32_t Tile;
        std::function<void(TIFF *)> Setup;
        SampleAt Sample;
    } cases[] = {
        {"YCbCr in JPEG, strips of 16 rows, partial last strip",
         {53, 37, 8, 3, 0, 16},
         0,
         YCbCrInJpeg,
         Gradient},
        {"YCbCr in JPEG, 16 x 16 tiles, bottom-right", {53, 37, 8, 3, 0, 0}, 16, jpegBottomRight, Gradient},
        {"YCbCr, 2 x 2 subsampled, strips of 4 rows", {53, 37, 8, 3, 0, 4}, 0, uncompressedYCbCr, Varied},
        {"CMYK, strips of 5 rows, top-right origin", {53, 37, 8, 4, Deflate, 5}, 0, topRight, Varied},
        {"CMYK in planes apart, 16 x 16 tiles", {53, 37, 8, 4, Deflate, 0}, 16, apartBottomLeft, Varied},
    };
    TempDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = dir.File("converted.tif");
        ASSERT_TRUE(WritePage(file, c.Fields, c.Tile, c.Setup, c.Sample));
        std::vector<std::unique_ptr<TFakeBitmap>> slices;
        slices.push_back(std::make_unique<TFakeBitmap>());
        TFakeBitmap single;
        ASSERT_TRUE(AsLibtiffDecodes(file, *slices[0], single));
        Layout l{};
        l.Width = c.Fields.Width;
        l.Height = c.Fields.Height;
        l.Pages = 1;
        EXPECT_TRUE(ReadsInBoundedMemoryAndTime(std::int64_t(l.Width) * l.Height,
                                                [&] { return ReadAsWritten(file, l, slices, single); }));
    }
}

// A slice holds its page as 8-bit grey, whatever the page's samples: reading it takes that page
// and the buffer of one strip or tile of each plane (through libtiff's RGBA interface, a band of
// rows of RGBA too), never the page in its own format or as RGBA beside it. Under the address
// sanitizer, what libtiff and libjpeg allocate afresh for each strip and free stays in the peak.
TEST(TiffLayouts, ASliceTakesItsPageAndOneStripOrTileOfEachPlane)
{
    constexpr std::uint32_t W = 4000, H = 3000;
    const auto apart = [](TIFF *tif) { TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE); };
    const struct {
        const char *Name;
        testsupport::TiffPageFields Fields;
        std::uint32_t Tile;
        std::function<void(TIFF *)> Setup;
        SampleAt Sample;
        std::int64_t Beside; // what reading it takes beside the page
        std::int64_t Freed;  // what is allocated afresh for each strip, all of it kept by the sanitizer
    } cases[] = {
        {"RGB in strips of 16 rows", {W, H, 8, 3, Deflate, 16}, 0, [](TIFF *) {}, Gradient, W * 3 * 16, 0},
        {"16-bit in 256 x 256 tiles", {W, H, 16, 1, Deflate, 0}, 256, [](TIFF *) {}, Words, 256 * 256 * 2, 0},
        {"RGB in planes apart, strips of 16 rows",
         {W, H, 8, 3, Deflate, 16},
         0,
         apart,
         Gradient,
         3 * W * 16,
         0},
        // libjpeg's rows of samples, made for each strip: a few rows of the width, so strips of many rows.
        {"YCbCr in JPEG, strips of 512 rows",
         {W, H, 8, 3, 0, 512},
         0,
         YCbCrInJpeg,
         Gradient,
         W * 3 * 512,
         (H + 511) / 512 * W * 3 * 32},
        // A band of RGBA and libtiff's strip, which it allocates for every band it reads.
        {"CMYK in strips of 16 rows",
         {W, H, 8, 4, Deflate, 16},
         0,
         Cmyk,
         Gradient,
         4 * W * 16 + W * 4 * 16,
         std::int64_t(W) * H * 4},
    };
    TempDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = dir.File("large.tif");
        ASSERT_TRUE(WritePage(file, c.Fields, c.Tile, c.Setup, c.Sample));
        const std::int64_t takes = std::int64_t(W) * H + c.Beside + (Quarantine ? c.Freed : 0);
        EXPECT_TRUE(ReadsInBoundedMemoryAndTime(OraclePixels(takes), [&] {
            RecordingMessages messages;
            SerialStack stack;
            const bool ok =
                Check(stack.LoadStack(file, true) && stack.LoadAllBitmaps() && !stack.LoadDeferred(),
                      "the stack read at once");
            const TFakeBitmap *slice = stack.GetSlice(0)->GetImage();
            return Check(slice && slice->Width == int(W) && slice->Height == int(H) &&
                             slice->Format == pf8bit,
                         "the slice") &&
                   Check(messages.Texts.empty(), "nothing said") && ok;
        }));
    }
}

// A page whose strips or tiles (or, read through libtiff's RGBA interface, whose band of rows)
// would take more than the memory budget is refused with a message naming both before anything
// of it is allocated, in whichever way it is read.
TEST(TiffLayouts, AStripOrTileBeyondTheBudgetIsRefusedBeforeItIsAllocated)
{
    const std::string loadTiff =
        "bool __fastcall LoadTiff(AnsiString FileName, Graphics::TBitmap *Bitmap, int ImageIndex) - the page "
        "cannot be read: ";
    const auto tiles = [](std::uint32_t width, std::uint32_t length) {
        return [=](const std::string &file) {
            const std::uint32_t end = 8 + 2 + 10 * 12 + 4; // the pixels, after the directory
            testsupport::WriteFile(file, TiffOfEntries({{256, 4, 1, 16},
                                                        {257, 4, 1, 16},
                                                        {258, 3, 1, 8},
                                                        {259, 3, 1, 1},
                                                        {262, 3, 1, 1},
                                                        {277, 3, 1, 1},
                                                        {322, 4, 1, width},
                                                        {323, 4, 1, length},
                                                        {324, 4, 1, end},
                                                        {325, 4, 1, 256}}) +
                                             std::string(256, '\7'));
            return true;
        };
    };
    const struct {
        const char *Name;
        std::function<bool(const std::string &)> Write;
        std::string Said;
    } cases[] = {
        {"2^31 columns", tiles(0x80000000u, 16),
         "each of its tiles of 2147483648 x 16 pixels takes 32.0 GB, more than the 64.0 MB this machine can "
         "safely hold at once"},
        {"2^28 rows", tiles(16, 0x10000000u),
         "each of its tiles of 16 x 268435456 pixels takes 4.0 GB, more than the 64.0 MB this machine can "
         "safely hold at once"},
        {"CMYK of 4096 x 4096 in one strip",
         [](const std::string &file) {
             return WritePage(file, {4096, 4096, 8, 4, Deflate, 4096}, 0, Cmyk,
                              [](int, std::uint32_t, std::uint32_t) { return 0u; });
         },
         "read through libtiff's RGBA interface 4096 rows at a time, it takes 128.0 MB, more than the 64.0 "
         "MB "
         "this machine can safely hold at once"},
    };
    BudgetScope budget(std::int64_t(64) << 20);
    TempDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = dir.File("tiles.tif");
        ASSERT_TRUE(c.Write(file));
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
