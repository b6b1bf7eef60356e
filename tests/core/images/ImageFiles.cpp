/*
 * Makes image files from raw pixels. The BMP and the minimal TIFF are assembled byte by byte in
 * memory through Put16 and Put32, while the JPEG goes through Qt and the paged TIFF through
 * libtiff. The pages GreyPage builds are in the layout WriteTiff expects. A path that cannot be
 * opened or saved to ends in a std::runtime_error.
 */
#include "tests/core/images/ImageFiles.h"
#include "tests/support/TiffPages.h"

#include <QImage>

#include <cstdio>
#include <stdexcept>

namespace imagefiles
{
namespace
{
// Low byte first, whatever the host's byte order: 2835 (0x0B13) goes out as 13 0B. Bits above the
// sixteenth are dropped.
void Put16(std::string &s, unsigned v)
{
    s += char(v & 255);
    s += char((v >> 8) & 255);
}
void Put32(std::string &s, std::uint32_t v)
{
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}
} // namespace

std::string BmpBytes(int width, int height, int bits, const std::vector<unsigned char> &pixels,
                     const BmpLayout &layout)
{
    const bool core = layout.HeaderSize == 12;
    const int paletteSize = bits <= 8 ? (1 << bits) : 0;
    const int entryBytes = core ? 3 : 4;
    // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits are 120 bits, so 16 bytes, the
    // last one zero.
    const int rowBytes = ((width * bits + 31) / 32) * 4;
    // Only a 40-byte header has its masks after it; the longer ones already count them in
    // HeaderSize.
    const int masks = layout.BitFields && layout.HeaderSize == 40 ? 12 : 0;
    // For 8 bits and a 40-byte header: 14 + 40 + 0 + 4 * 256 = 1078.
    const int dataOffset = 14 + layout.HeaderSize + masks + entryBytes * paletteSize;
    const int bytesPerPixel = bits >= 8 ? bits / 8 : 1;
    std::string data;
    if (!layout.Encoded.empty())
        data = layout.Encoded;
    for (int r = 0; r < height && layout.Encoded.empty(); ++r) {
        const int y = layout.TopDown ? r : height - 1 - r; // bottom row first unless top-down
        std::string row(static_cast<size_t>(rowBytes), '\0');
        const unsigned char *src = pixels.data() + static_cast<size_t>(y) * width * bytesPerPixel;
        if (bits >= 8) {
            for (int i = 0; i < width * bytesPerPixel; ++i)
                row[static_cast<size_t>(i)] = char(src[i]);
        } else {
            for (int x = 0; x < width; ++x) {
                // The leftmost pixel takes the highest bits: at 4 bits, x = 0 shifts by 4 and x =
                // 1 by 0. An index must fit in its bits, or it can spill into its neighbour's.
                int bit = x * bits;
                row[static_cast<size_t>(bit / 8)] |= char(src[x] << (8 - bits - bit % 8));
            }
        }
        data += row;
    }
    // Encoded wins over BitFields: 1 is RLE8, 2 is RLE4, 3 is bit fields, 0 is plain.
    const std::uint32_t compression = !layout.Encoded.empty() ? (bits == 8 ? 1 : 2)
                                      : layout.BitFields      ? 3
                                                              : 0;
    std::string out;
    out += "BM";
    Put32(out, static_cast<std::uint32_t>(dataOffset + int(data.size())));
    Put32(out, 0);
    Put32(out, static_cast<std::uint32_t>(dataOffset));
    Put32(out, static_cast<std::uint32_t>(layout.HeaderSize));
    if (core) {
        Put16(out, static_cast<unsigned>(width));
        Put16(out, static_cast<unsigned>(height));
    } else {
        Put32(out, static_cast<std::uint32_t>(width));
        // The sign marks the row order: a top-down height of 2 is stored as 0xFFFFFFFE.
        Put32(out, static_cast<std::uint32_t>(layout.TopDown ? -height : height));
    }
    Put16(out, 1);
    Put16(out, static_cast<unsigned>(bits));
    // The core header ends with the bit count, at 4 + 2 + 2 + 2 + 2 = 12 bytes.
    if (!core) {
        Put32(out, compression);
        Put32(out, static_cast<std::uint32_t>(data.size()));
        Put32(out, 2835);
        Put32(out, 2835);
        Put32(out, layout.Colours != 0 ? layout.Colours : static_cast<std::uint32_t>(paletteSize));
        Put32(out, 0);
    }
    if (layout.BitFields || layout.HeaderSize > 40) {
        const std::uint32_t fields[] = {layout.BitFields ? 0xFF0000u : 0u, layout.BitFields ? 0xFF00u : 0u,
                                        layout.BitFields ? 0xFFu : 0u};
        for (std::uint32_t mask : fields)
            Put32(out, mask);
    }
    // A later header holds the masks, an alpha mask, a colour space and the rest as zeros.
    if (layout.HeaderSize > 40)
        out += std::string(static_cast<size_t>(layout.HeaderSize - 40 - 12), '\0');
    for (int i = 0; i < paletteSize; ++i) {
        out += char(7);
        out += char(i / 2);
        out += char(255 - i);
        if (!core)
            out += char(0);
    }
    return out + data;
}

void WriteBmp(const std::string &path, int width, int height, int bits,
              const std::vector<unsigned char> &pixels, const BmpLayout &layout)
{
    const std::string out = BmpBytes(width, height, bits, pixels, layout);
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        throw std::runtime_error("cannot write " + path);
    std::fwrite(out.data(), 1, out.size(), f);
    std::fclose(f);
}

void WriteJpeg(const std::string &path, int width, int height, const std::vector<unsigned char> &grey)
{
    QImage image(width, height, QImage::Format_Grayscale8);
    // Each row is addressed through scanLine because QImage pads its rows to 4 bytes, while the
    // source rows are packed.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.scanLine(y)[x] = grey[static_cast<size_t>(y * width + x)];
    if (!image.save(QString::fromStdString(path), "JPEG", 100))
        throw std::runtime_error("cannot write " + path);
}

void WriteTiff(const std::string &path, const std::vector<TiffPage> &pages)
{
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        throw std::runtime_error("cannot write " + path);
    for (size_t i = 0; i < pages.size(); ++i) {
        const TiffPage &p = pages[i];
        // Set anew for each page, since libtiff starts an empty directory after
        // TIFFWriteDirectory.
        testsupport::SetTiffPageFields(
            tif, {static_cast<std::uint32_t>(p.Width), static_cast<std::uint32_t>(p.Height),
                  static_cast<std::uint16_t>(p.Bits), static_cast<std::uint16_t>(p.Samples)});
        if (pages.size() > 1) {
            TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            TIFFSetField(tif, TIFFTAG_PAGENUMBER, static_cast<std::uint16_t>(i),
                         static_cast<std::uint16_t>(pages.size()));
        }
        // Rounded up to whole bytes: 3 samples of 12 bits are 36 bits, so 5 bytes. Data must hold
        // Height rows of this size.
        const size_t rowBytes = static_cast<size_t>((p.Width * p.Bits * p.Samples + 7) / 8);
        std::vector<unsigned char> row(rowBytes);
        for (int y = 0; y < p.Height; ++y) {
            std::copy(p.Data.begin() + static_cast<std::ptrdiff_t>(y * rowBytes),
                      p.Data.begin() + static_cast<std::ptrdiff_t>((y + 1) * rowBytes), row.begin());
            TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0);
        }
        // Closes this page, so it must follow its scanlines; fields set afterwards belong to the
        // next.
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
}

std::string MinimalTiff(std::uint32_t width, std::uint32_t height, size_t dataBytes)
{
    struct Entry {
        unsigned tag, type;
        std::uint32_t value;
    };
    // Header, entry count, nine 12-byte entries and the next-directory offset: 122. A further
    // entry changes the nine here and in the count written below.
    const std::uint32_t dataOffset = 8 + 2 + 9 * 12 + 4;
    // Entries stay in ascending tag order, as TIFF requires. Type 3 is SHORT, 4 is LONG. The
    // strip's byte count (279) is the full width * height whatever dataBytes is, and wraps at 32
    // bits.
    const Entry entries[] = {{256, 4, width}, {257, 4, height}, {258, 3, 8},
                             {259, 3, 1},     {262, 3, 1},      {273, 4, dataOffset},
                             {277, 3, 1},     {278, 4, height}, {279, 4, width * height}};
    std::string out = "II*";
    // Appended apart, since a string built from a literal stops at its first zero byte.
    out += char(0);
    Put32(out, 8);
    Put16(out, 9);
    for (const Entry &e : entries) {
        Put16(out, e.tag);
        Put16(out, e.type);
        Put32(out, 1);
        Put32(out, e.value); // a SHORT sits in the low half, as little-endian files keep it
    }
    // No further directory follows.
    Put32(out, 0);
    for (size_t i = 0; i < dataBytes; ++i)
        out += char(i * 7);
    return out;
}

// Bits and Samples keep their defaults of 8 and 1, so a row is exactly width bytes, as WriteTiff
// computes it.
TiffPage GreyPage(int width, int height, int seed)
{
    TiffPage p;
    p.Width = width;
    p.Height = height;
    p.Data.resize(static_cast<size_t>(width * height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            p.Data[static_cast<size_t>(y * width + x)] = GreyPageValue(x, y, seed);
    return p;
}

std::vector<TiffPage> GreyPages(int count, int width, int height)
{
    std::vector<TiffPage> pages;
    // The index as seed tells pages apart: pixel (0, 0) of page 5 is 5. Values repeat after 256
    // pages.
    for (int i = 0; i < count; ++i)
        pages.push_back(GreyPage(width, height, i));
    return pages;
}
} // namespace imagefiles
