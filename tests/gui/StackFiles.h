#pragma once
// Stacks written by the tests: multi-page 8-bit TIFF files with a grey value per pixel.
#include "core/images/Serialstacklib.h"
#include "tests/support/TiffPages.h"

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
    EXPECT_TRUE(testsupport::WriteGreyDeflatePages(Path, Depth, static_cast<std::uint32_t>(Side)));
    return Path;
}
