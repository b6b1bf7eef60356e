#pragma once
// The multi-page 8-bit grey TIFF files the stack benchmarks read, written once: a file of the
// right page count left by an earlier run is reused, as writing one takes longer than the run.
#include "platform/Strings.h"

#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench
{
struct StackFileSpec {
    std::string Path;
    int Pages = 0;                  // in all
    std::uint16_t Compression = 0;  // 0: libtiff's default (none)
    std::uint32_t RowsPerStrip = 0; // 0: libtiff's default
    bool NumberPages = false;       // each page marked as a page of the file, with its number
};

// Writes Spec.Pages square pages, page p SideOf(p) pixels a side with the grey value
// GreyOf(x, y, p) at (x, y), unless Spec.Path already holds that many pages. Ends the program
// when the file cannot be written.
template <class SideOf, class GreyOf>
void WriteStackFileOnce(const StackFileSpec &Spec, SideOf sideOf, GreyOf greyOf)
{
    TIFFSetWarningHandler(nullptr);
    if (TIFF *existing = FileExists(Spec.Path) ? TIFFOpen(Spec.Path.c_str(), "r") : nullptr) {
        int count = 1;
        while (TIFFReadDirectory(existing))
            ++count;
        TIFFClose(existing);
        if (count == Spec.Pages)
            return;
    }
    TIFF *tif = TIFFOpen(Spec.Path.c_str(), "w");
    if (!tif) {
        std::fprintf(stderr, "cannot write %s\n", Spec.Path.c_str());
        std::exit(1);
    }
    std::vector<unsigned char> row;
    for (int p = 0; p < Spec.Pages; ++p) {
        const std::uint32_t side = sideOf(p);
        row.resize(side);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, side);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, side);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        if (Spec.Compression != 0)
            TIFFSetField(tif, TIFFTAG_COMPRESSION, Spec.Compression);
        if (Spec.RowsPerStrip != 0)
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, Spec.RowsPerStrip);
        if (Spec.NumberPages) {
            TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            TIFFSetField(tif, TIFFTAG_PAGENUMBER, static_cast<std::uint16_t>(p),
                         static_cast<std::uint16_t>(Spec.Pages));
        }
        for (std::uint32_t y = 0; y < side; ++y) {
            for (std::uint32_t x = 0; x < side; ++x)
                row[x] = greyOf(x, y, p);
            TIFFWriteScanline(tif, row.data(), y, 0);
        }
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
}
} // namespace bench
