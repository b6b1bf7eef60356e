#pragma once
// Stacks written by the tests: multi-page 8-bit TIFF files with a grey value per pixel.
#include "core/images/Serialstacklib.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Writes a Width x Height x Depth stack whose pixel (x, y) of slice z has the grey value
// Grey(x, y, z); answers the file's path.
inline std::string MakeStackFile(const std::string &Path, int Width, int Height, int Depth,
                                 const std::function<int(int, int, int)> &Grey)
{
    SerialStack stack;
    for (int z = 0; z < Depth; ++z) {
        auto image = std::make_unique<TFakeBitmap>(Width, Height, pf8bit);
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x)
                image->Row(y)[x] = static_cast<unsigned char>(Grey(x, y, z));
        stack.AddEmptySlice()->SetImage(std::move(image));
    }
    EXPECT_TRUE(stack.SaveAsTiff(Path));
    return Path;
}

// A pattern whose grey value tells the pixel apart: distinct along x, y and z.
inline int Pattern(int x, int y, int z)
{
    return (x * 5 + y * 3 + z * 40) % 256;
}

// Writes Depth deflate pages of Side x Side pixels, page z all grey z: a few kilobytes on disk
// for Side x Side bytes a slice once read. Answers the file's path.
inline std::string MakeDeflateStackFile(const std::string &Path, int Side, int Depth)
{
    TIFF *tif = TIFFOpen(Path.c_str(), "w");
    EXPECT_NE(tif, nullptr);
    if (!tif)
        return Path;
    std::vector<unsigned char> row(static_cast<size_t>(Side));
    for (int z = 0; z < Depth; ++z) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(Side));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(Side));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(Side));
        std::fill(row.begin(), row.end(), static_cast<unsigned char>(z));
        for (int y = 0; y < Side; ++y)
            EXPECT_EQ(TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0), 1);
        EXPECT_TRUE(TIFFWriteDirectory(tif));
    }
    TIFFClose(tif);
    return Path;
}
