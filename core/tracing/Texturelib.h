#pragma once
// A texture made of one 8-bit picture: the source scaled and rotated into its own image, with a
// run mask of the pixels that are not background, drawn through a blend operation.
#include "core/tracing/Cookielib.h"
#include "core/tracing/Gametexturelib.h"

#include <memory>

class TFakeBitmap;

// Combines Count source bytes into the target row; UserData is the closure's bound object.
using TextureBlendFunction = void (*)(void *UserData, unsigned char *Target, const unsigned char *Source,
                                      int Count);

class TComponentTexture : public TAbstractTexture
{
public:
    TComponentTexture();
    ~TComponentTexture() override;

    int GetWidth() override { return Width; }
    int GetHeight() override { return Height; }
    void Refresh() override {}
    bool DrawAt(TFakeBitmap *Target, int X, int Y) override;

    // The source scaled (x by ScaleY, y by ScaleX) and turned by Angle (radians) into a new
    // rotated image; pixels that no source pixel covers take the background value. Rebuilds the
    // mask.
    void Resample(float ScaleX, float ScaleY, float Angle);
    // A new, cleared 8-bit rotated image of that size (no mask).
    void SetSize(int aWidth, int aHeight);
    void FreeImages();
    void RebuildMask();
    // Copies the rotated image into the 8-bit Target at (X, Y) through the blend operation: whole
    // rows without a mask, only the mask's runs with one. Whatever falls outside Target is left out.
    void DrawToBitmap(TFakeBitmap *Target, int X, int Y);
    // Mode 0: plain copy.
    void SetBlendMode(int Mode);

    std::unique_ptr<TFakeBitmap> Rotated;
    std::unique_ptr<TCookie> Mask;
    int BlendMode = 0;
    TextureBlendFunction Blend = nullptr;
    void *BlendData = nullptr;
    int Width = 0;
    int Height = 0;
    unsigned char FillColour = 0;
};
