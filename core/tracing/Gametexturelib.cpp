/*
 * Out-of-line members of the texture root; drawing is left to subclasses.
 */
#include "core/tracing/Gametexturelib.h"

TAbstractTexture::TAbstractTexture() = default;

TAbstractTexture::~TAbstractTexture() = default;

bool TAbstractTexture::DrawAt(TFakeBitmap *, int, int)
{
    return false;
}
