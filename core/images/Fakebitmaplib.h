#pragma once
// The program's own in-memory image: one unpadded block of pixels in one of five formats, with
// row converters to and from one other format.
#include "core/images/Bmpfile.h"
#include "platform/Graphics.h"

#include "platform/Strings.h"
#include <QByteArray>

#include <cstdint>

// Converts one row of Count pixels from Source into Destination.
using RowConvertOperation = void (*)(const unsigned char *Source, unsigned char *Destination, int Count);

// A bound row converter; empty ("not assigned") when there is no conversion for a format pair.
class RowConverter
{
public:
    RowConverter() = default;
    explicit RowConverter(RowConvertOperation operation) : Operation(operation) {}

    bool Assigned() const { return Operation != nullptr; }
    void operator()(const unsigned char *Source, unsigned char *Destination, int Count) const
    {
        Operation(Source, Destination, Count);
    }
    bool operator==(const RowConverter &other) const { return Operation == other.Operation; }

    RowConvertOperation Operation = nullptr;
};

// The converters, exposed so tests and callers can name them.
namespace RowConverters
{
void Copy8(const unsigned char *s, unsigned char *d, int n);
void Copy16(const unsigned char *s, unsigned char *d, int n);
void Copy24(const unsigned char *s, unsigned char *d, int n);
void Copy32(const unsigned char *s, unsigned char *d, int n);
void Grey8To16(const unsigned char *s, unsigned char *d, int n);
void Grey16To8(const unsigned char *s, unsigned char *d, int n);
void Grey8To24(const unsigned char *s, unsigned char *d, int n);
void Colour24To8(const unsigned char *s, unsigned char *d, int n);
void Grey8To32(const unsigned char *s, unsigned char *d, int n);
void Colour32To8(const unsigned char *s, unsigned char *d, int n);
void Colour24To32(const unsigned char *s, unsigned char *d, int n);
void Grey8ToInt(const unsigned char *s, unsigned char *d, int n);
} // namespace RowConverters

// The largest pixel block (in bytes) an image may hold: pixel offsets stay within an int.
constexpr std::int64_t MaxImageBlockBytes = 0x7FFFFFFF;

// The largest image, in pixels, that the file readers accept before they allocate anything.
// A hostile file declaring huge dimensions is refused up front instead of exhausting memory.
std::int64_t MaxImagePixels();
void SetMaxImagePixels(std::int64_t pixels);

// While one lives, an image that cannot be allocated on this thread is noted in it instead of
// said in a message, so that a reader of slices can say in its own words which could not be read.
class AllocationFailures
{
public:
    AllocationFailures();
    ~AllocationFailures();
    AllocationFailures(const AllocationFailures &) = delete;
    AllocationFailures &operator=(const AllocationFailures &) = delete;
    bool Any() const { return Count > 0; }

private:
    friend bool NoteAllocationFailure();
    AllocationFailures *Outer;
    int Count = 0;
};

// Notes that an image could not be allocated: true when an AllocationFailures of this thread took
// the note (the caller then says nothing), false when the caller has to say it.
bool NoteAllocationFailure();

class TFakeBitmap
{
public:
    TFakeBitmap();
    TFakeBitmap(int Width, int Height, TPixelFormat Format);
    explicit TFakeBitmap(const AnsiString &FileName);
    ~TFakeBitmap();
    TFakeBitmap(const TFakeBitmap &) = delete;
    TFakeBitmap &operator=(const TFakeBitmap &) = delete;

    // Loads a file through the class-library bitmap and takes its format; a missing file leaves
    // the image as it is. A BMP or JPEG file is measured and decoded by the readers of slices
    // (a JPEG loads as 24-bit); one that holds no picture leaves the image as it is too.
    void LoadFromFile(const AnsiString &FileName);

    void SetSize(int Width, int Height, TPixelFormat Format);
    void SetWidth(int Width);
    void SetHeight(int Height);
    void SetFormatCode(TPixelFormat Format);
    void SetPixelFormat(TPixelFormat Format);

    void CopyFrom(TFakeBitmap *Bitmap, int SX, int SY, int aWidth, int aHeight);
    void CopyFlipped(TFakeBitmap *Bitmap, int SX, int SY, int aWidth, int aHeight, int DX, int DY,
                     bool HorizontalFlip, bool VerticalFlip);
    void CopyTransposed(TFakeBitmap *Bitmap, int SX, int SY, int aWidth, int aHeight, int DX, int DY,
                        bool HorizontalFlip, bool VerticalFlip);
    void CopyTransformed(TFakeBitmap *Bitmap, bool Transpose, bool HorizontalFlip, bool VerticalFlip);
    void AssignKeepFormat(TFakeBitmap *Bitmap);
    void AssignKeepFormat(const TBitmap *Bitmap);
    void Assign(TFakeBitmap *Bitmap);
    void Assign(const TBitmap *Bitmap);
    void Draw(TBitmap *Bitmap);
    // Sets both converters for (this format, OtherBitmap). Answers false (converters untouched,
    // message shown) for a pair without an entry, so callers never run a stale converter.
    bool InitialiseCopyRoutines(TPixelFormat OtherBitmap);

    void Invert();
    float AverageScanLum(int y);
    void ReverseByteOrder();
    void UnpackFromTIFF(TPixelFormat TrueFormat);
    // As UnpackFromTIFF, but repacks into Dest and leaves this raster as it is, so a reader can
    // keep one raster for many pages. False (Dest untouched) for an unsupported format.
    bool UnpackFromTIFFTo(TFakeBitmap *Dest, TPixelFormat TrueFormat) const;
    // Dest becomes this image at half the size, each pixel the mean of a 2 x 2 block; a side of
    // one pixel stays one (its pixels count twice), so no image halves to nothing.
    void Halve(TFakeBitmap *Dest);
    // A side of Side pixels once halved.
    static int HalfSide(int Side) { return Side > 1 ? Side / 2 : Side; }
    // Grey value of pixel (x, y); 0 outside the image or for formats without a grey reading.
    int GreyAt(int x, int y) const;

    static void ConvertGreyscale32BitToInt32(TFakeBitmap *Source, TFakeBitmap *Dest, int SX, int SY, int DX,
                                             int DY, int XSize, int YSize);

    int FocusMeasure(int X, int Y, int Size);
    int FocusMeasureHorizontal(int X, int Y, int Size);
    int FocusMeasureVertical(int X, int Y, int Size);
    int FocusMeasureDiagonal(int X, int Y, int Size);
    int FocusMeasureAntiDiagonal(int X, int Y, int Size);
    int FocusMeasureAlong(int X, int Y, int Size, float DX, float DY);

    // Blitters into a 32-bit window bitmap (Bitmapscalelib.cpp): 1:1, reduced by Factor
    // (point sampling) or enlarged by Factor, plain, through a grey look-up table, interpolated,
    // or with a colour key. See Bitmapscalelib.h for the arguments.
    void ScaleNone(TBitmap *Bitmap, int L, int T, int R, int B, int DX, int DY) const;
    void ScaleNoneLookUp(TBitmap *Bitmap, int L, int T, int R, int B, int DX, int DY,
                         const unsigned char *LookUp) const;
    void ScaleNoneTransparent(TBitmap *Bitmap, int L, int T, int R, int B, int DX, int DY, std::uint32_t Key) const;
    void ScaleDown(TBitmap *Bitmap, int Factor, int L, int T, int R, int B, int DX, int DY) const;
    void ScaleDownLookUp(TBitmap *Bitmap, int Factor, int L, int T, int R, int B, int DX, int DY,
                         const unsigned char *LookUp) const;
    void ScaleDownTransparent(TBitmap *Bitmap, int Factor, int L, int T, int R, int B, int DX, int DY,
                              std::uint32_t Key) const;
    void ScaleUp(TBitmap *Bitmap, int Factor, int L, int T, int R, int B, int DX, int DY, int PX, int PY) const;
    void ScaleUpLookUp(TBitmap *Bitmap, int Factor, int L, int T, int R, int B, int DX, int DY, int PX, int PY,
                       const unsigned char *LookUp) const;
    void ScaleUpBilinear(TBitmap *Bitmap, int Factor, int L, int T, int R, int B, int DX, int DY, int PX, int PY,
                         const unsigned char *LookUp) const;
    void ScaleUpBicubic(TBitmap *Bitmap, int Factor, int L, int T, int R, int B, int DX, int DY, int PX, int PY,
                        const unsigned char *LookUp) const;
    void ScaleUpTransparent(TBitmap *Bitmap, int Factor, int L, int T, int R, int B, int DX, int DY, int PX, int PY,
                            std::uint32_t Key) const;

    // Start of row y (no bounds test).
    unsigned char *Row(int y) const { return Data + static_cast<std::int64_t>(y) * RowBytes; }
    // Hands this image's block and shape to Dest, leaving this image without data.
    void MoveDataTo(TFakeBitmap *Dest);

    unsigned char *Data = nullptr;
    int Width = 0;
    int Height = 0;
    int RowBytes = 0;
    int BytesPerPixel = 1;
    TPixelFormat Format = pf8bit;
    RowConverter FromOther;
    RowConverter ToOther;

private:
    void FreeData();
    bool CopyFromChecked(TFakeBitmap *Bitmap, int SX, int SY, int aWidth, int aHeight);
    // Clamps the window of the focus measures to the image; false when nothing can be measured.
    bool ClampFocusWindow(int &X, int &Y, int &Size) const;
    template <class Difference> int FocusSum(int X, int Y, int Size, Difference difference) const;
};

void ConvertGreyscaleToInt32(TFakeBitmap *Source, TFakeBitmap *Dest, int SX, int SY, int DX, int DY,
                             int XSize, int YSize);
