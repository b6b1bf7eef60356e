/*
 * Scans an 8-bit image once, in the constructor, into its list of non-key runs. An image that is
 * null, without data or of another pixel format gives an empty mask.
 */
#include "core/tracing/Cookielib.h"

#include "core/images/Fakebitmaplib.h"

#include <algorithm>

TCookie::TCookie(TFakeBitmap *Image, unsigned char Key)
{
    if (!Image || !Image->Data || Image->Format != pf8bit)
        return;
    constexpr int Limit = 32767;
    const int width = std::min(Image->Width, Limit), height = std::min(Image->Height, Limit);
    Runs.reserve(static_cast<size_t>(height)); // room for one run per row to start with
    for (int y = 0; y < height; ++y) {
        const unsigned char *row = Image->Row(y);
        int x = 0;
        while (x < width) {
            if (row[x] == Key) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < width && row[x] != Key && x - start < Limit)
                ++x;
            // The row 7 7 3 4 7 with key 7 gives one run: X 2, Length 2.
            Runs.push_back({static_cast<std::int16_t>(start), static_cast<std::int16_t>(y),
                            static_cast<std::int16_t>(x - start)});
        }
    }
}

TCookie::~TCookie() = default;
