#pragma once
// Multi-page TIFF fixtures written through libtiff. Header-only: the targets that include it
// link libtiff through the test support library.
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace testsupport
{
// One page's fields: Width x Height pixels of Samples interleaved samples of Bits bits, grey with
// one or two samples, RGB with three or four; a second or fourth sample is alpha. Compression
// and RowsPerStrip at 0 keep libtiff's defaults.
struct TiffPageFields {
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    std::uint16_t Bits = 8;
    std::uint16_t Samples = 1;
    std::uint16_t Compression = 0;
    std::uint32_t RowsPerStrip = 0;
};

inline void SetTiffPageFields(TIFF *tif, const TiffPageFields &f)
{
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, f.Width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, f.Height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, f.Bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, f.Samples);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, f.Samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    if (f.Samples == 2 || f.Samples == 4) {
        std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    if (f.Compression != 0)
        TIFFSetField(tif, TIFFTAG_COMPRESSION, f.Compression);
    if (f.RowsPerStrip != 0)
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, f.RowsPerStrip);
}

// Pages deflate pages of Side x Side 8-bit grey pixels in one strip each, page p all grey p:
// kilobytes on disk, Side x Side bytes a page once read. Answers whether every page was written.
inline bool WriteGreyDeflatePages(const std::string &path, int pages, std::uint32_t side)
{
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return false;
    bool ok = true;
    std::vector<unsigned char> row(side);
    for (int p = 0; ok && p < pages; ++p) {
        SetTiffPageFields(tif, {side, side, 8, 1, COMPRESSION_ADOBE_DEFLATE, side});
        std::fill(row.begin(), row.end(), static_cast<unsigned char>(p));
        for (std::uint32_t y = 0; ok && y < side; ++y)
            ok = TIFFWriteScanline(tif, row.data(), y, 0) == 1;
        ok = ok && TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return ok;
}
// Pages pages of 1 x 1 8-bit grey pixels, written as bytes (libtiff takes long to write a
// million directories): one shared pixel of value 7 and a chain of directories after it. Each
// directory points to the next at Next(p) when given (the offset of directory q is
// TinyPageOffset(q); 0 ends the chain), else to the one after it. Answers whether all was written.
inline std::uint32_t TinyPageOffset(std::uint32_t page)
{
    return 10 + page * (2 + 6 * 12 + 4);
}

inline bool WriteTinyPages(const std::string &path, std::uint32_t pages,
                           std::uint32_t (*Next)(std::uint32_t page, std::uint32_t pages) = nullptr)
{
    std::FILE *out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    std::vector<unsigned char> bytes;
    auto put = [&](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
    };
    put(0x002A4949, 4); // "II", 42
    put(pages ? TinyPageOffset(0) : 0, 4);
    put(7, 1); // the pixel, at 8
    put(0, 1);
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    // Width, length, bits, photometric (black is 0), strip offset, strip byte count.
    const std::uint16_t tags[6][3] = {{256, 3, 1}, {257, 3, 1}, {258, 3, 8},
                                      {262, 3, 1}, {273, 4, 8}, {279, 4, 1}};
    for (std::uint32_t p = 0; ok && p < pages; p += 4096) {
        bytes.clear();
        for (std::uint32_t q = p; q < std::min(pages, p + 4096); ++q) {
            put(6, 2);
            for (const auto &t : tags) {
                put(t[0], 2);
                put(t[1], 2);
                put(1, 4);
                put(t[2], 4);
            }
            put(Next ? Next(q, pages) : q + 1 < pages ? TinyPageOffset(q + 1) : 0, 4);
        }
        ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    }
    return std::fclose(out) == 0 && ok;
}
} // namespace testsupport
