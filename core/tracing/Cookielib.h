#pragma once
// A run-length mask of one 8-bit image: the horizontal runs of pixels that differ from a key byte,
// so a texture can be drawn without its background.
#include <cstdint>
#include <vector>

class TFakeBitmap;

struct CookieRun {
    std::int16_t X = 0;      // first pixel of the run
    std::int16_t Row = 0;    // its row
    std::int16_t Length = 0; // pixels in the run
};

class TCookie
{
public:
    // Scans Image row by row; every maximal stretch of pixels other than Key becomes one run.
    // Runs longer than a 16-bit length are split; rows and columns beyond the 16-bit range (no
    // texture of this program comes near them) are left out.
    TCookie(TFakeBitmap *Image, unsigned char Key);
    ~TCookie();

    int Count() const { return static_cast<int>(Runs.size()); }

    std::vector<CookieRun> Runs; // in row order, then by x
};
