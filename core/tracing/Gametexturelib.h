#pragma once
// The root of the texture classes: a picture placed at a position, cut from a source image.
class TFakeBitmap;

class TAbstractTexture
{
public:
    TAbstractTexture();
    virtual ~TAbstractTexture();
    TAbstractTexture(const TAbstractTexture &) = delete;
    TAbstractTexture &operator=(const TAbstractTexture &) = delete;

    virtual int GetWidth() { return 0; }
    virtual int GetHeight() { return 0; }
    // Hooks around a drawing pass; nothing to do in the base.
    virtual void BeginDraw() {}
    virtual void EndDraw() {}
    // Brings the texture's own images up to date with its source.
    virtual void Refresh() = 0;
    virtual int FrameCount() { return 0; }
    // Draws the texture into Target at (X, Y); false when the texture cannot draw itself.
    virtual bool DrawAt(TFakeBitmap *Target, int X, int Y);

    float PositionX = 0.0f;
    float PositionY = 0.0f;
    TFakeBitmap *Source = nullptr; // not owned
    unsigned char Background = 0;
};
