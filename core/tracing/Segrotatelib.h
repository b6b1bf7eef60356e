#pragma once
// The straightened strip of one segment: the image along the segment cut out and turned so that
// the segment runs along the strip's rows.
#include "core/tracing/Texturelib.h"

class TNormalisedSeg : public TComponentTexture
{
public:
    TNormalisedSeg();
    ~TNormalisedSeg() override;

    // The strip of trunc(Length) columns (one per pixel along the segment from (X, Y) at Angle)
    // and trunc(Width) rows across it, the segment on the middle row. Image pixels outside the
    // image count as 0. False, with no strip, when the strip would have no column or no row.
    bool Extract(TFakeBitmap *Image, int X, int Y, float Length, float Angle, float Width);
};

// The longest strip cut (and the widest). Segments come nowhere near it; a longer one (two nodes
// far apart) gets no strip rather than pictures of hundreds of megabytes.
inline constexpr float MaxStripLength = 4096.0f;
