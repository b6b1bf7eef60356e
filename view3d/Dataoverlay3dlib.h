#pragma once
// The volume overlay of the 3D window: an image stack drawn as a pile of translucent textured
// slices. Each view slice becomes one RGBA texture whose colour and opacity come from 256-entry
// tables indexed through the 2D view's look-up table. Slices seen edge-on vanish, so
// MultiTextureOverlay keeps three sets of slices (across x, y and z) and draws the one that faces
// the viewer most. Every operation that touches textures needs the 3D window's OpenGL context
// current.
#include "core/images/Serialstacklib.h"
#include "core/images/Stackviewlib.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// The smallest power of two not below Value (1 for 1 and below); textures of OpenGL 1.1 must
// have power-of-two sides.
int NextPowerOfTwo(int Value);

class abstractDataOverlay
{
public:
    abstractDataOverlay();
    virtual ~abstractDataOverlay();
    abstractDataOverlay(const abstractDataOverlay &) = delete;
    abstractDataOverlay &operator=(const abstractDataOverlay &) = delete;

    virtual float GetXScale() { return XScale; }
    virtual void SetXScale(float Scale) { XScale = Scale; }
    virtual float GetYScale() { return YScale; }
    virtual void SetYScale(float Scale) { YScale = Scale; }
    virtual float GetZScale() { return ZScale; }
    virtual void SetZScale(float Scale) { ZScale = Scale; }
    // Takes Source's tables, display flags and crop box, the crop box turned into this
    // overlay's slicing axis.
    virtual void CopyDisplaySettings(abstractDataOverlay *Source);
    virtual void FreeTextures() = 0;
    virtual bool GenerateTextures(SerialStack *aStack, int Option) = 0;
    virtual void Render() = 0;
    // The crop box as lines with small cubes at its corners, placed as the slices are.
    virtual void DrawBoundingBox();
    // Forgets the stack (and the view's hold on it) without touching OpenGL: called before the
    // stack is deleted, so nothing later reads a freed stack.
    virtual void DetachStack();

    // The centre of the crop box along Axis (0 x, 1 y, 2 z) in stack coordinates; 0 without a
    // stack, without slices or for another axis.
    float CropCentre(int Axis);

    SerialStack *Stack = nullptr; // not owned
    float XScale = 1.0f;          // one voxel step along the overlay's own x, y, z
    float YScale = 1.0f;
    float ZScale = 1.0f;
    abstractStackView View{nullptr};  // the stack seen along the slicing axis
    unsigned char LookUp[256];        // stack grey -> table index
    unsigned char OpacityLookUp[256]; // alpha per index
    std::uint32_t ColourTable[256];   // red + green * 256 + blue * 65536 per index
    float Luminosity = 1.0f;          // multiplies the texture colour
    float AlphaScale = 1.0f;          // multiplies the texture alpha
    bool GreaterThan = true;          // the alpha test keeps texels above the threshold (else below)
    float Threshold = 0.2f;           // alpha-test reference, 0 .. 1
    bool Textured = true;
    bool AlphaTest = true;
    bool Transparent = true;
    float CropXMin = 0.0f; // the part drawn, as fractions of the view's width, height, slice count
    float CropXMax = 1.0f;
    float CropYMin = 0.0f;
    float CropYMax = 1.0f;
    float CropZMin = 0.0f;
    float CropZMax = 1.0f;
    StackLoadCallback Progress; // called during texture generation
    // The largest texture side the OpenGL implementation takes (read once by the 3D window);
    // 0 asks OpenGL at generation time.
    int MaxTextureSize = 0;
    // Makes the 3D window's OpenGL context current again. A message box shown during a
    // generation runs events, and a repaint meanwhile releases the context: textures freed after
    // it without the context would stay behind. Empty: the context stays current throughout.
    std::function<void()> MakeContextCurrent;

protected:
    void ContextCurrent()
    {
        if (MakeContextCurrent)
            MakeContextCurrent();
    }

    // The view's size and slice count as the slices were made (drawing never asks the stack).
    int ViewWidth = 0;
    int ViewHeight = 0;
    int ViewSlices = 0;
};

// What the textures of one set would take, measured before any is made.
struct OverlayTexturePlan {
    int Count = 0;            // textures, one per view slice
    std::int64_t Bytes = 0;   // all of them, 4 bytes a texel of the padded sides
    std::int64_t Largest = 0; // the largest one alone (the texels are staged in memory first)
    std::int64_t Pixels = 0;  // the pixels of its view slices (across z: the stack's slice bytes)
};

// One set of 2D slice textures along one axis.
class dataOverlayTextures : public abstractDataOverlay
{
public:
    dataOverlayTextures() = default;
    ~dataOverlayTextures() override;

    void FreeTextures() override;
    // Measures the textures slicing across Axis would make from slice 0's size, the slice count
    // and (across z) every page's own sides as its stack first measured them, decoding slice 0
    // alone. False, with a message, when a texture would exceed the implementation's limit or
    // slice 0 cannot be read. Halved, when given, receives the plan of the stack Halve stack size
    // would make of aStack.
    bool PlanTextures(SerialStack *aStack, int Axis, OverlayTexturePlan &Plan,
                      OverlayTexturePlan *Halved = nullptr);
    // Axis 0 slices across x, 1 across y, 2 across z. False for no stack, no slices, a cancel,
    // a slice that cannot be read, a texture beyond the implementation's limit or an OpenGL
    // error (all but the cancel reported); on false no texture of this set is left.
    bool GenerateTextures(SerialStack *aStack, int Axis) override;
    void Render() override;
    void AllocateSlices(int Count);

    int GetCount() const { return Count; }
    unsigned GetTextureName(int Index) const { return TextureNames[Index]; }
    float GetExtentX(int Index) const { return Extents[Index].X; }
    float GetExtentY(int Index) const { return Extents[Index].Y; }
    int GetTextureWidth() const { return TextureWidth; }
    int GetTextureHeight() const { return TextureHeight; }

    // The bytes of the textures this set holds (4 a texel of the padded sides).
    std::int64_t GetTextureBytes() const { return TextureBytes; }

    int SliceSkip = 0; // slices skipped between two drawn ones
    // Progress counts textures over all the sets of one generation: this set's first is number
    // ProgressFirst + 1 of ProgressTotal (0: of this set's own count).
    int ProgressFirst = 0;
    int ProgressTotal = 0;

protected:
    // Hands one texture's texels to OpenGL for the texture bound; answers OpenGL's error.
    virtual unsigned UploadTexture(int Width, int Height, const std::uint32_t *Texels);

private:
    // Points the view at aStack along Axis and takes its size; false, with a message, when slice
    // 0 cannot be read.
    bool Orient(SerialStack *aStack, int Axis);

    struct Extent {
        float X;
        float Y;
    };
    std::vector<unsigned> TextureNames; // one per view slice; 0 none
    std::vector<Extent> Extents;        // the used part of each texture
    int Count = 0;
    int TextureWidth = 0;
    int TextureHeight = 0;
    std::int64_t TextureBytes = 0;
};

// The three sets the 3D window owns.
class MultiTextureOverlay : public abstractDataOverlay
{
public:
    MultiTextureOverlay();
    ~MultiTextureOverlay() override;

    void SetXScale(float Scale) override;
    void SetYScale(float Scale) override;
    void SetZScale(float Scale) override;
    void FreeTextures() override;
    // ZOnly (non-zero) makes the z set only. The textures of every set to be made are measured
    // first and, with the slices held and those the stack has yet to read, must fit
    // StackMemoryBudget(); otherwise one message says what they would take, and which of the z set
    // alone and the halved stack (or both) would fit, and nothing is made. On false no texture of
    // any set is left, freed with MakeContextCurrent called first.
    bool GenerateTextures(SerialStack *aStack, int ZOnly) override;
    // The bytes of the textures of all three sets.
    std::int64_t GetTextureBytes() const;
    void Render() override;
    void DrawBoundingBox() override;
    void DetachStack() override;

    // The set to draw for a column-major modelview matrix: 0 the x set, 1 the y set, 2 the z set.
    static int ChooseSet(const float ModelView[16], bool ZOnly);

    std::unique_ptr<dataOverlayTextures> XSet; // slicing across x
    std::unique_ptr<dataOverlayTextures> YSet;
    std::unique_ptr<dataOverlayTextures> ZSet;
    bool ZOnlyFlag = false;
};
