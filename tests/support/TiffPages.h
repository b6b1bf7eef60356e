#pragma once
// Multi-page TIFF fixtures written through libtiff. Header-only: the targets that include it
// link libtiff through the test support library.
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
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
} // namespace testsupport
