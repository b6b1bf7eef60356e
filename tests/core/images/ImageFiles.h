#pragma once
// Writers of small image files for the stack tests: BMP of any depth (by hand, so that depths Qt
// would never write are possible), JPEG through Qt, TIFF through libtiff.
#include <cstdint>
#include <string>
#include <vector>

namespace imagefiles
{
// Pixel bytes top row first, each row Width * (Bits / 8) bytes (for 1 and 4 bits: one index per
// byte). Palette depths get the palette below unless given: entry i = (blue 7, green i / 2,
// red 255 - i), so grey values read from it would differ from the indices.
struct BmpLayout {
    bool TopDown = false; // a negative height, rows stored top row first
    int HeaderSize = 40;  // 12 (the core header, 3-byte palette entries), 40, 108 or 124
    // 16 or 32 bits: compressed as bit fields, red 0xFF0000, green 0xFF00, blue 0xFF (12 bytes after
    // a 40-byte header, inside the later ones): the same bytes as plain pixels.
    bool BitFields = false;
    std::uint32_t Colours = 0; // the palette entries the header names, 0 for all (all are written)
    // Non-empty: run-length encoded (8 bits: RLE8, 4 bits: RLE4), these bytes in place of the pixels.
    std::string Encoded;
};
// The bytes of such a file: its pixels start right after its headers, masks and palette, and
// the file ends with them.
std::string BmpBytes(int width, int height, int bits, const std::vector<unsigned char> &pixels,
                     const BmpLayout &layout = {});
void WriteBmp(const std::string &path, int width, int height, int bits,
              const std::vector<unsigned char> &pixels, const BmpLayout &layout = {});

// An 8-bit grey picture saved as JPEG at full quality.
void WriteJpeg(const std::string &path, int width, int height, const std::vector<unsigned char> &grey);

struct TiffPage {
    int Width = 0;
    int Height = 0;
    int Bits = 8;
    int Samples = 1;
    std::vector<unsigned char> Data; // top row first, samples interleaved, 16-bit values native-endian
};
void WriteTiff(const std::string &path, const std::vector<TiffPage> &pages);

// The bytes of a one-strip 8-bit grey TIFF declaring Width x Height pixels, of which only
// DataBytes bytes of pixel data are really present (a cut or hostile file).
std::string MinimalTiff(std::uint32_t width, std::uint32_t height, size_t dataBytes);

// An 8-bit grey page whose pixel (x, y) is (x + 3 * y + Seed) & 255.
TiffPage GreyPage(int width, int height, int seed);
// Count such pages of one size, page i with Seed i.
std::vector<TiffPage> GreyPages(int count, int width, int height);
// The grey value that GreyPage puts at (x, y).
inline unsigned char GreyPageValue(int x, int y, int seed)
{
    return static_cast<unsigned char>((x + 3 * y + seed) & 255);
}
} // namespace imagefiles
