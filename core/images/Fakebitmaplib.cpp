/*
 * Keeps a picture as one malloc'd block of packed rows and loads, converts, flips, transposes,
 * halves and measures it. Blocks are sized and allocated in SetSize, which leaves an image of no
 * pixels when memory runs out, so callers test Data afterwards. Work between two formats starts
 * with InitialiseCopyRoutines, which leaves a pair of row converters in FromOther and ToOther, and
 * then runs one of them row by row. Work that must replace the block of its own image builds a
 * second image and hands its block over with MoveDataTo. The pixel limit for loading is shared by
 * all threads, while the chain of allocation failure counters belongs to one thread.
 */
#include "core/images/Fakebitmaplib.h"
#include "core/images/Jpegfile.h"
#include "core/images/Memorylib.h"
#include "core/images/Tifflib.h"
#include "platform/Messages.h"
#include "platform/RegularFile.h"

#include <QFile>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace RowConverters
{
void Copy8(const unsigned char *__restrict s, unsigned char *__restrict d, int n)
{
    CopyMemoryBlock(s, d, n);
}
void Copy16(const unsigned char *__restrict s, unsigned char *__restrict d, int n)
{
    CopyMemoryBlock(s, d, n * 2);
}
void Copy24(const unsigned char *__restrict s, unsigned char *__restrict d, int n)
{
    CopyMemoryBlock(s, d, n * 3);
}
void Copy32(const unsigned char *__restrict s, unsigned char *__restrict d, int n)
{
    CopyMemoryBlock(s, d, n * 4);
}

// The grey value goes into the second byte, the high one of a little-endian word, and the low byte
// is 0. Grey 200 becomes 200 x 256 = 51200, and Grey16To8 takes the same 200 back out.
void Grey8To16(const unsigned char *__restrict s, unsigned char *__restrict d, int n)
{
    for (int i = 0; i < n; ++i) {
        d[2 * i] = 0;
        d[2 * i + 1] = s[i];
    }
}

// The high byte: exact for both 16-bit sources the program meets (v x 256 from 8-bit images and
// g x 257 from 16-bit TIFF pages holding an 8-bit grey value), and the usual scale for true
// 16-bit data.
void Grey16To8(const unsigned char *__restrict s, unsigned char *__restrict d, int n)
{
    for (int i = 0; i < n; ++i)
        d[i] = s[2 * i + 1];
}

void Grey8To24(const unsigned char *__restrict s, unsigned char *__restrict d, int n)
{
    for (int i = 0; i < n; ++i)
        d[3 * i] = d[3 * i + 1] = d[3 * i + 2] = s[i];
}

// The plain mean of the three channels, rounded down: 10, 20 and 31 give 61 / 3 = 20. It does not
// depend on the channel order, and a pixel with three equal channels gives its grey value back
// exactly.
void Colour24To8(const unsigned char *__restrict s, unsigned char *__restrict d, int n)
{
    for (int i = 0; i < n; ++i)
        d[i] = static_cast<unsigned char>((s[3 * i] + s[3 * i + 1] + s[3 * i + 2]) / 3);
}

void Grey8To32(const unsigned char *__restrict s, unsigned char *__restrict d, int n)
{
    for (int i = 0; i < n; ++i) {
        d[4 * i] = d[4 * i + 1] = d[4 * i + 2] = s[i];
        d[4 * i + 3] = 0;
    }
}

void Colour32To8(const unsigned char *__restrict s, unsigned char *__restrict d, int n)
{
    for (int i = 0; i < n; ++i)
        d[i] = static_cast<unsigned char>((s[4 * i] + s[4 * i + 1] + s[4 * i + 2]) / 3);
}

// Writes three bytes of every four; the fourth keeps what the target row held, whereas Grey8To32
// sets it to 0.
void Colour24To32(const unsigned char *__restrict s, unsigned char *__restrict d, int n)
{
    for (int i = 0; i < n; ++i) {
        d[4 * i] = s[3 * i];
        d[4 * i + 1] = s[3 * i + 1];
        d[4 * i + 2] = s[3 * i + 2];
    }
}

// Uses the scale of Grey8To16 in a 32-bit integer, so 255 becomes 65280. ConvertWindowToInt32
// multiplies by 256 as well, and the two must stay equal for integer images from either path to be
// comparable.
void Grey8ToInt(const unsigned char *__restrict s, unsigned char *__restrict d, int n)
{
    for (int i = 0; i < n; ++i) {
        std::int32_t v = static_cast<std::int32_t>(s[i]) * 256;
        std::memcpy(d + 4 * i, &v, 4);
    }
}
} // namespace RowConverters

namespace
{
// Starts at 2^28 = 268435456 pixels, a square of 16384 a side. It is atomic because one thread may
// set it while others load.
std::atomic<std::int64_t> maxImagePixels{std::int64_t(1) << 28};
// The innermost AllocationFailures object alive on this thread, or null when there is none and
// SetSize has to report a failure itself.
thread_local AllocationFailures *allocationFailures = nullptr;

// An integer-array image (pfCustom) holds one 32-bit value a pixel. The answer 0 marks an
// unsupported format, which SetFormatCode and SetPixelFormat test for.
int BytesPerPixelOf(TPixelFormat format)
{
    switch (format) {
    case pf8bit:
        return 1;
    case pf16bit:
        return 2;
    case pf24bit:
        return 3;
    case pf32bit:
    case pfCustom:
        return 4;
    default:
        return 0;
    }
}

// The sides are not proof of a block: MoveDataTo leaves its source with sides but no Data, so both
// are tested.
bool HasData(const TFakeBitmap *b)
{
    return b && b->Data && b->Width > 0 && b->Height > 0;
}

void WriteInt32(unsigned char *p, std::int32_t v)
{
    std::memcpy(p, &v, 4);
}

const char *CopyFlippedName =
    "void __fastcall TFakeBitmap::CopyFlipped(TFakeBitmap *Bitmap, int SX, int SY, int aWidth, "
    "int aHeight, int DX, int DY, bool HorizontalFlip, bool VerticalFlip)";
const char *CopyTransposedName =
    "void __fastcall TFakeBitmap::CopyTransposed(TFakeBitmap *Bitmap, int SX, int SY, "
    "int aWidth, int aHeight, int DX, int DY, bool HorizontalFlip, bool VerticalFlip)";
const char *CopyFromName =
    "void __fastcall TFakeBitmap::CopyFrom(TFakeBitmap *Bitmap, int SX, int SY, int aWidth, int aHeight)";

// The sums are made in 64 bits, so a start near the top of the int range cannot wrap round and
// pass. An empty rectangle passes too, even at the far edge; callers that need pixels must test
// for that themselves. The image pointer must not be null.
bool RectInside(const TFakeBitmap *b, int x, int y, int w, int h)
{
    return x >= 0 && y >= 0 && w >= 0 && h >= 0 && std::int64_t(x) + w <= b->Width &&
           std::int64_t(y) + h <= b->Height;
}

// Grey values of one pixel for the integer-array conversions.
int Grey8(const unsigned char *p)
{
    return p[0];
}
int Grey32(const unsigned char *p)
{
    return (p[0] + p[1] + p[2]) / 3;
}

// Fills the integer-array image Dest with a window of Source, repeating the window's edge pixels
// outwards in every direction.
void ConvertWindowToInt32(TFakeBitmap *Source, TFakeBitmap *Dest, int SX, int SY, int DX, int DY, int XSize,
                          int YSize, int (*grey)(const unsigned char *), const std::string &name)
{
    // A window of no pixels is refused because there would be no edge pixel to repeat. The check
    // of the window against Dest is also what keeps the three column loops below within the row.
    if (!HasData(Source) || !HasData(Dest) || Dest->Format != pfCustom || XSize < 1 || YSize < 1 ||
        !RectInside(Source, SX, SY, XSize, YSize) || !RectInside(Dest, DX, DY, XSize, YSize)) {
        ShowMessage(name + " - Bad Params");
        return;
    }
    const int bpp = Source->BytesPerPixel;
    for (int r = 0; r < Dest->Height; ++r) {
        // Rows outside the window are clamped to its first or last row. With DY = 2 and YSize = 3,
        // rows 0 to 2 of Dest read source row SY, row 3 reads SY + 1, and row 4 and those below it
        // read SY + 2.
        int sy = SY + std::clamp(r - DY, 0, YSize - 1);
        const unsigned char *src = Source->Row(sy) + static_cast<std::int64_t>(SX) * bpp;
        unsigned char *dst = Dest->Row(r);
        std::int32_t first = grey(src) * 256;
        std::int32_t last = grey(src + static_cast<std::int64_t>(XSize - 1) * bpp) * 256;
        // One column counter runs on through all three loops, so each pixel of the row is written
        // once. With DX = 1, XSize = 3 and a row of 6, column 0 takes the first value, 1 to 3 the
        // window, and 4 and 5 the last value.
        int c = 0;
        for (; c < DX; ++c)
            WriteInt32(dst + 4 * c, first);
        for (int k = 0; k < XSize; ++k, ++c)
            WriteInt32(dst + 4 * c, grey(src + static_cast<std::int64_t>(k) * bpp) * 256);
        for (; c < Dest->Width; ++c)
            WriteInt32(dst + 4 * c, last);
    }
}
} // namespace

std::int64_t MaxImagePixels()
{
    return maxImagePixels.load();
}
void SetMaxImagePixels(std::int64_t pixels)
{
    maxImagePixels.store(pixels);
}

// Puts this object at the head of the thread's chain and remembers the former head in Outer. The
// objects must therefore be destroyed on the thread that made them and in reverse order, as local
// variables are.
AllocationFailures::AllocationFailures() : Outer(allocationFailures)
{
    allocationFailures = this;
}

AllocationFailures::~AllocationFailures()
{
    allocationFailures = Outer;
}

// Counts the failure in the innermost object only; the outer ones are not told. False means that
// nobody is counting, and SetSize then shows the message.
bool NoteAllocationFailure()
{
    if (!allocationFailures)
        return false;
    ++allocationFailures->Count;
    return true;
}

TFakeBitmap::TFakeBitmap() = default;

// A failed allocation is not answered here; the caller has to test Data, as SetPixelFormat does
// with its temporary image.
TFakeBitmap::TFakeBitmap(int aWidth, int aHeight, TPixelFormat aFormat)
{
    SetSize(aWidth, aHeight, aFormat);
}

TFakeBitmap::TFakeBitmap(const AnsiString &FileName)
{
    LoadFromFile(FileName);
}

TFakeBitmap::~TFakeBitmap()
{
    FreeData();
}

// Clearing the pointer makes a second call harmless. The sides and the format stay as they were,
// so a caller that does not allocate again must put them right itself.
void TFakeBitmap::FreeData()
{
    std::free(Data);
    Data = nullptr;
}

// The extension picks one of three routes: the bounded BMP and JPEG readers, the TIFF reader, or
// Qt's reader for the rest. A file that cannot be opened, or that the first two routes refuse,
// leaves the present picture in place. One that Qt opens but cannot decode gives a null picture,
// and assigning that empties the image. The reasons the helpers return are dropped, so a caller
// learns of a failure from the image alone.
void TFakeBitmap::LoadFromFile(const AnsiString &FileName)
{
    // The name's extension as a first guess at the format, as a reader given the path makes.
    AnsiString format = LowerCase(ExtractFileExt(FileName));
    // Drops the dot that comes with the extension, so ".bmp" is compared as "bmp".
    if (!format.empty())
        format.erase(0, 1);
    const std::string tooLarge =
        "void TFakeBitmap::LoadFromFile(AnsiString FileName) - the image " + FileName + " of ";
    if (format == "bmp" || format == "jpg" || format == "jpeg") {
        // Through the readers of slices: measured from the header alone, then decoded from no
        // more of the file than that picture needs.
        const bool jpeg = format != "bmp";
        std::int64_t size = 0;
        AnsiString reason;
        const int fd = OpenRegularFile(FileName, size, reason);
        if (fd < 0)
            return;
        // Closes the descriptor on each of the returns below, and only after the readers that use
        // it have finished.
        struct Closer {
            int Fd;
            ~Closer() { ::close(Fd); }
        } closer{fd};
        // A file that holds no picture leaves the image as it is, for the caller to say so.
        std::string head;
        QSize sides;
        if (!AppendFromFile(fd, std::min(size, ImageHeadBytes), head, reason) ||
            !(jpeg ? MeasureJpeg(fd, size, head, sides) : MeasureBmp(fd, size, head, sides)))
            return;
        // Multiplied in 64 bits because two sides of 65535 already give more than an int can hold.
        const std::int64_t pixels = std::int64_t(sides.width()) * sides.height();
        if (pixels > MaxImagePixels()) {
            ShowMessage(tooLarge + IntToStr(sides.width()) + " x " + IntToStr(sides.height()) +
                        " pixels is too large to load");
            return;
        }
        std::string why;
        QSize declared;
        if (jpeg) {
            // Decoded straight into an image of its own, which then takes this one's place.
            TFakeBitmap read;
            if (ReadJpeg(fd, size, head, pixels, pf24bit, read, why, declared) == ImageResult::Decoded)
                read.MoveDataTo(this);
            return;
        }
        QImage image;
        // The count measured from this same head is passed as the ceiling, so the picture decoded
        // is never larger than the one just checked against the limit.
        if (ReadBmp(fd, size, head, pixels, image, why, declared) != ImageResult::Decoded)
            return;
        // A 24-bit bitmap file stays 24-bit, as the class library's bitmap keeps it.
        if (!jpeg && BmpBitDepth(QByteArray::fromRawData(head.data(), qsizetype(head.size()))) == 24)
            image = image.convertToFormat(QImage::Format_BGR888);
        Assign(&image);
        return;
    }
    if (format == "tif" || format == "tiff") {
        // Through the reader of TIFF slices, in the format of the page's samples.
        TFakeBitmap page;
        // Data is tested as well as the answer, so a page without a block cannot take the place of
        // a picture already loaded.
        if (LoadTiff(FileName, &page, 0) && page.Data)
            page.MoveDataTo(this);
        return;
    }
    QFile file;
    AnsiString reason;
    if (!OpenRegularFile(FileName, file, reason))
        return;
    QImageReader reader(&file, QByteArray::fromStdString(format));
    QSize size = reader.size();
    // The size is asked for before read(), so a picture over the limit is refused before its
    // pixels are decoded.
    if (size.isValid() && std::int64_t(size.width()) * size.height() > MaxImagePixels()) {
        ShowMessage(tooLarge + IntToStr(size.width()) + " x " + IntToStr(size.height()) +
                    " pixels is too large to load");
        return;
    }
    QImage image = reader.read();
    // The reader has moved the file's position, so the header has to be read again from the start.
    // This catches a 24-bit bitmap stored under some other extension, and must follow the read()
    // above.
    if (!image.isNull() && file.seek(0) && BmpBitDepth(file.read(30)) == 24)
        image = image.convertToFormat(QImage::Format_BGR888);
    Assign(&image);
}

// The same sides and format change nothing: the pixels stay, and an image without a block does not
// get one. Any other call discards the old pixels, and the new block is not cleared, so the caller
// must fill it.
void TFakeBitmap::SetSize(int aWidth, int aHeight, TPixelFormat aFormat)
{
    aWidth = std::max(aWidth, 0);
    aHeight = std::max(aHeight, 0);
    if (aWidth == Width && aHeight == Height && aFormat == Format)
        return;
    Width = aWidth;
    Height = aHeight;
    // Comes after the width is stored, because the bytes of a row are worked out from it.
    SetFormatCode(aFormat);
    FreeData();
    if (Width <= 0 || Height <= 0)
        return;
    // Computed in 64 bits: one spare pixel behind the last, as the block has always had.
    std::int64_t bytes = std::int64_t(Width) * Height * BytesPerPixel + BytesPerPixel;
    // An image of 640 x 480 pixels of 3 bytes asks for 921600 + 3 = 921603 bytes. A block above
    // the limit is not asked for at all and goes the way of a failed malloc.
    if (bytes <= MaxImageBlockBytes)
        Data = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(bytes)));
    // Said here unless a reader of slices says it in its own words.
    if (!Data && !NoteAllocationFailure()) {
        ShowMessage(
            "void TFakeBitmap::SetSize(int Width, int Height, TPixelFormat Format) - could not allocate " +
            IntToStr(Width) + " x " + IntToStr(Height) + " pixels of " + IntToStr(BytesPerPixel) +
            " bytes; the image is left empty.");
    }
    // Must follow the message, which still prints the sides asked for. Zero sides keep later code
    // from counting on rows that do not exist, and let the next call for the same size try again
    // instead of returning as unchanged.
    if (!Data) {
        Width = Height = 0;
        RowBytes = 0;
    }
}

// The old pixels are dropped, not cropped. While the height is 0 the width is only recorded, so on
// an empty image SetWidth(100) followed by SetHeight(50) allocates once, as 100 x 50.
void TFakeBitmap::SetWidth(int aWidth)
{
    if (aWidth == Width)
        return;
    FreeData();
    if (aWidth > 0 && Height > 0) {
        SetSize(aWidth, Height, Format);
        return;
    }
    Width = aWidth < 1 ? 0 : aWidth;
    RowBytes = Width * BytesPerPixel;
}

// The counterpart of SetWidth. The bytes of a row depend on the width alone and need no update
// here.
void TFakeBitmap::SetHeight(int aHeight)
{
    if (aHeight == Height)
        return;
    FreeData();
    if (aHeight > 0 && Width > 0) {
        SetSize(Width, aHeight, Format);
        return;
    }
    Height = std::max(aHeight, 0);
}

// Changes the bookkeeping only and leaves the block alone. A block still held would then be read
// with the wrong pixel size, which is why SetSize frees it directly afterwards.
void TFakeBitmap::SetFormatCode(TPixelFormat aFormat)
{
    Format = aFormat;
    int bpp = BytesPerPixelOf(aFormat);
    if (bpp == 0) {
        ShowMessage(
            "Error: Only 8, 16, 24 and 32 bit bitmaps are currently supported by the TFakeBitmap class.  "
            "What the hell bitmap type are you using, for the sake of the FSM?");
        return;
    }
    BytesPerPixel = bpp;
    RowBytes = Width * BytesPerPixel;
}

// Dest loses its own block and becomes the owner of this one. This image keeps its sides and
// format without pixels. Moving an image to itself must return first, since freeing Dest would
// free the very block to be moved.
void TFakeBitmap::MoveDataTo(TFakeBitmap *Dest)
{
    if (Dest == this)
        return;
    Dest->FreeData();
    Dest->Data = Data;
    Dest->Width = Width;
    Dest->Height = Height;
    Dest->BytesPerPixel = BytesPerPixel;
    Dest->RowBytes = RowBytes;
    Dest->Format = Format;
    // Without this both images would own the block, and the second destructor would free it again.
    Data = nullptr;
}

// Converts into a temporary image and takes its block only when that has worked, so a failure
// leaves the pixels as they were. Both blocks exist at once for a while. Going from 32-bit to
// 24-bit, for instance, has no converter, so a message is shown and the image stays 32-bit.
void TFakeBitmap::SetPixelFormat(TPixelFormat aFormat)
{
    if (aFormat == Format)
        return;
    if (!Data) {
        SetSize(Width, Height, aFormat);
        return;
    }
    TFakeBitmap temp(Width, Height, aFormat);
    if (!temp.Data || temp.Format != aFormat || BytesPerPixelOf(aFormat) == 0)
        return;
    if (!temp.CopyFromChecked(this, 0, 0, Width, Height))
        return;
    FreeData();
    temp.MoveDataTo(this);
}

// FromOther turns rows of the other format into this image's format, and ToOther does the reverse.
// True does not promise both: a pair that works one way only has a null converter for the other,
// so callers test Assigned() before use.
bool TFakeBitmap::InitialiseCopyRoutines(TPixelFormat OtherBitmap)
{
    using namespace RowConverters;
    RowConvertOperation from = nullptr, to = nullptr;
    const std::string prefix = "void TFakeBitmap::InitialiseCopyRoutines(TPixelFormat OtherBitmap) - this "
                               "bitmap type is not currently "
                               "supported";
    switch (Format) {
    case pf8bit:
        switch (OtherBitmap) {
        case pf8bit:
            from = Copy8, to = Copy8;
            break;
        case pf16bit:
            from = Grey16To8, to = Grey8To16;
            break;
        case pf24bit:
            from = Colour24To8, to = Grey8To24;
            break;
        case pf32bit:
            from = Colour32To8, to = Grey8To32;
            break;
        case pfCustom:
            // Greys can be written out as integers, but an 8-bit image cannot be filled from an
            // integer array.
            from = nullptr, to = Grey8ToInt;
            break;
        default:
            ShowMessage(prefix + " for 8 bit bitmaps");
            return false;
        }
        break;
    case pf16bit:
        switch (OtherBitmap) {
        case pf8bit:
            from = Grey8To16, to = Grey16To8;
            break;
        case pf16bit:
            from = Copy16, to = Copy16;
            break;
        default:
            ShowMessage(prefix + " for 16 bit bitmaps");
            return false;
        }
        break;
    case pf24bit:
        switch (OtherBitmap) {
        case pf8bit:
            from = Grey8To24, to = Colour24To8;
            break;
        case pf24bit:
            from = Copy24, to = Copy24;
            break;
        case pf32bit:
            // A 24-bit image can be drawn into a 32-bit bitmap but not filled from one.
            from = nullptr, to = Colour24To32;
            break;
        default:
            ShowMessage(prefix + " for 24 bit bitmaps");
            return false;
        }
        break;
    case pf32bit:
        switch (OtherBitmap) {
        case pf8bit:
            from = Grey8To32, to = Colour32To8;
            break;
        case pf24bit:
            from = Colour24To32, to = nullptr;
            break;
        case pf32bit:
            from = Copy32, to = Copy32;
            break;
        default:
            ShowMessage(prefix + " for 32 bit bitmaps");
            return false;
        }
        break;
    case pfCustom:
        switch (OtherBitmap) {
        case pf8bit:
            from = Grey8ToInt, to = nullptr;
            break;
        default:
            ShowMessage(prefix + " for 32-bit array bitmaps");
            return false;
        }
        break;
    default:
        ShowMessage(prefix);
        return false;
    }
    // The pair is replaced only here. After an answer of false the converters of an earlier call
    // are still in place and must not be run.
    FromOther = RowConverter(from);
    ToOther = RowConverter(to);
    return true;
}

// The source, the window and the converter are checked before the image is resized, so a refused
// call leaves its pixels alone. The image ends up exactly aWidth x aHeight in its own format.
bool TFakeBitmap::CopyFromChecked(TFakeBitmap *Bitmap, int SX, int SY, int aWidth, int aHeight)
{
    // Copying nothing is allowed: the source then needs no block, this image ends without pixels,
    // and the answer is true.
    bool empty = aWidth == 0 || aHeight == 0;
    if (!Bitmap || Bitmap == this || (!empty && !HasData(Bitmap)) ||
        !RectInside(Bitmap, SX, SY, aWidth, aHeight)) {
        ShowMessage(std::string(CopyFromName) + " - Bad Params");
        return false;
    }
    if (!InitialiseCopyRoutines(Bitmap->Format))
        return false;
    if (!FromOther.Assigned()) {
        // No conversion leads from the source's format into this one: the image is left as it is.
        ShowMessage(std::string(CopyFromName) + " - cannot convert from this bitmap type");
        return false;
    }
    if (Width != aWidth || Height != aHeight)
        SetSize(aWidth, aHeight, Format);
    // An empty copy is finished here. For any other there is no block to fill, as after a failed
    // allocation, and the answer is false.
    if (!Data || Width != aWidth || Height != aHeight)
        return empty;
    for (int i = 0; i < aHeight; ++i)
        FromOther(Bitmap->Row(SY + i) + static_cast<std::int64_t>(SX) * Bitmap->BytesPerPixel, Row(i),
                  aWidth);
    return true;
}

void TFakeBitmap::CopyFrom(TFakeBitmap *Bitmap, int SX, int SY, int aWidth, int aHeight)
{
    CopyFromChecked(Bitmap, SX, SY, aWidth, aHeight);
}

// The image takes the source's format and the sides of the window. As it is then just as large as
// the window, DX and DY pass the check below only when both are 0. The resize comes before that
// check, so a refused call may already have dropped the former pixels.
void TFakeBitmap::CopyFlipped(TFakeBitmap *Bitmap, int SX, int SY, int aWidth, int aHeight, int DX, int DY,
                              bool HorizontalFlip, bool VerticalFlip)
{
    if (!Bitmap || Bitmap == this) {
        ShowMessage(std::string(CopyFlippedName) + " - Bad Params");
        return;
    }
    if (Format != Bitmap->Format || Width != aWidth || Height != aHeight)
        SetSize(aWidth, aHeight, Bitmap->Format);
    if (!HasData(Bitmap) || !Data || BytesPerPixel != Bitmap->BytesPerPixel ||
        !RectInside(Bitmap, SX, SY, aWidth, aHeight) || !RectInside(this, DX, DY, aWidth, aHeight)) {
        ShowMessage(std::string(CopyFlippedName) + " - Bad Params");
        return;
    }
    const int bpp = BytesPerPixel;
    for (int i = 0; i < Height; ++i) {
        const unsigned char *src = Bitmap->Row(SY + i) + static_cast<std::int64_t>(SX) * bpp;
        // With a height of 4 and DY = 0, a vertical flip sends source row 0 to row 3 and row 3 to
        // row 0.
        int dy = VerticalFlip ? DY + Height - 1 - i : DY + i;
        unsigned char *dst = Row(dy) + static_cast<std::int64_t>(DX) * bpp;
        if (!HorizontalFlip) {
            CopyMemoryBlock(src, dst, Width * bpp);
        } else {
            // Whole pixels are moved, so the bytes within a pixel keep their order. In a row of 3,
            // pixel 0 goes to column 2 and pixel 1 stays in the middle.
            for (int k = 0; k < Width; ++k)
                std::memcpy(dst + static_cast<std::int64_t>(Width - 1 - k) * bpp,
                            src + static_cast<std::int64_t>(k) * bpp, bpp);
        }
    }
}

// Source rows become columns, so the image is aHeight wide and aWidth high. Without flips the
// result is a quarter turn clockwise, with both flips a quarter turn anticlockwise. HorizontalFlip
// alone gives the plain transpose, and VerticalFlip alone the mirror image about the other
// diagonal.
void TFakeBitmap::CopyTransposed(TFakeBitmap *Bitmap, int SX, int SY, int aWidth, int aHeight, int DX, int DY,
                                 bool HorizontalFlip, bool VerticalFlip)
{
    if (!Bitmap || Bitmap == this) {
        ShowMessage(std::string(CopyTransposedName) + " - Bad Params");
        return;
    }
    if (Width != aHeight || Height != aWidth || Format != Bitmap->Format)
        SetSize(aHeight, aWidth, Bitmap->Format);
    if (!HasData(Bitmap) || !Data || BytesPerPixel != Bitmap->BytesPerPixel ||
        !RectInside(Bitmap, SX, SY, aWidth, aHeight) || !RectInside(this, DX, DY, aHeight, aWidth)) {
        ShowMessage(std::string(CopyTransposedName) + " - Bad Params");
        return;
    }
    const int bpp = BytesPerPixel;
    for (int i = 0; i < aHeight; ++i) {
        const unsigned char *src = Bitmap->Row(SY + i) + static_cast<std::int64_t>(SX) * bpp;
        // For a window 3 wide and 2 high with DX = 0, source row 0 lands in column 1, the right
        // one, and row 1 in column 0. With HorizontalFlip the two change places.
        int column = HorizontalFlip ? DX + i : DX + aHeight - 1 - i;
        for (int k = 0; k < aWidth; ++k) {
            int row = VerticalFlip ? DY + aWidth - 1 - k : DY + k;
            std::memcpy(Row(row) + static_cast<std::int64_t>(column) * bpp,
                        src + static_cast<std::int64_t>(k) * bpp, bpp);
        }
    }
}

// A null Bitmap is passed on with sides of 0, so the method chosen reports it. Transpose alone
// already turns the picture, as CopyTransposed describes, so the flips do not mean the same on
// both paths.
void TFakeBitmap::CopyTransformed(TFakeBitmap *Bitmap, bool Transpose, bool HorizontalFlip, bool VerticalFlip)
{
    int w = Bitmap ? Bitmap->Width : 0;
    int h = Bitmap ? Bitmap->Height : 0;
    if (Transpose)
        CopyTransposed(Bitmap, 0, 0, w, h, 0, 0, HorizontalFlip, VerticalFlip);
    else
        CopyFlipped(Bitmap, 0, 0, w, h, 0, 0, HorizontalFlip, VerticalFlip);
}

// Takes the sides of Bitmap but keeps this image's format, converting row by row. The resize comes
// first, so when the sides differ the former pixels are gone before the converter is looked up.
void TFakeBitmap::AssignKeepFormat(TFakeBitmap *Bitmap)
{
    if (!Bitmap || Bitmap == this)
        return;
    SetSize(Bitmap->Width, Bitmap->Height, Format);
    if (!InitialiseCopyRoutines(Bitmap->Format) || !FromOther.Assigned() || !Data || !Bitmap->Data)
        return;
    for (int y = 0; y < Height; ++y)
        FromOther(Bitmap->Row(y), Row(y), Width);
}

void TFakeBitmap::AssignKeepFormat(const TBitmap *Bitmap)
{
    if (!Bitmap)
        return;
    SetSize(Bitmap->width(), Bitmap->height(), Format);
    if (!InitialiseCopyRoutines(PixelFormatOf(*Bitmap)) || !FromOther.Assigned() || !Data || Bitmap->isNull())
        return;
    // A QImage row may hold fewer bytes than the converter reads for an unexpected format.
    if (Bitmap->bytesPerLine() < std::int64_t(Width) * BytesPerPixelOf(PixelFormatOf(*Bitmap)))
        return;
    // Copied by rows because a QImage pads each row to a multiple of 4 bytes: an 8-bit row of 5
    // pixels takes 8 bytes there and 5 here.
    for (int y = 0; y < Height; ++y)
        FromOther(Bitmap->constScanLine(y), Row(y), Width);
}

// Once the format has been taken over, the SetSize inside AssignKeepFormat finds nothing to
// change, and the converter it picks for 8, 16, 24 or 32-bit pixels is the straight copy.
void TFakeBitmap::Assign(TFakeBitmap *Bitmap)
{
    if (!Bitmap || Bitmap == this)
        return;
    SetSize(Bitmap->Width, Bitmap->Height, Bitmap->Format);
    AssignKeepFormat(Bitmap);
}

void TFakeBitmap::Assign(const TBitmap *Bitmap)
{
    if (!Bitmap)
        return;
    SetSize(Bitmap->width(), Bitmap->height(), PixelFormatOf(*Bitmap));
    AssignKeepFormat(Bitmap);
}

// Writes the image into the top left corner of a bitmap that is at least as large; pixels beyond
// the image's sides are left alone. The bitmap keeps its format, and the rows are converted to it.
void TFakeBitmap::Draw(TBitmap *Bitmap)
{
    const std::string name = "void __fastcall TFakeBitmap::Draw(Graphics::TBitmap *Bitmap)";
    if (!Bitmap)
        return;
    TPixelFormat other = PixelFormatOf(*Bitmap);
    if (!InitialiseCopyRoutines(other))
        return;
    if (!ToOther.Assigned()) {
        ShowMessage(name + " - does not support colour depth conversion to windows bitmaps.");
        return;
    }
    if (!Data)
        return;
    if (Bitmap->width() < Width || Bitmap->height() < Height) {
        ShowMessage(name + " - the bitmap is smaller than the image.");
        return;
    }
    // scanLine gives a QImage its own copy of pixels it shares with another before they are
    // written, so other holders of the picture do not see the drawing.
    for (int y = 0; y < Height; ++y)
        ToOther(Row(y), Bitmap->scanLine(y), Width);
}

// Works on bytes, not channels, so the fourth byte of a 32-bit pixel is inverted too: 0 there
// becomes 255. A second call restores the image.
void TFakeBitmap::Invert()
{
    if (Format != pf8bit && Format != pf24bit && Format != pf32bit) {
        ShowMessage("void __fastcall TFakeBitmap::Invert() - called with non 8/24/32 bit bitmap ");
        return;
    }
    if (!Data)
        return;
    std::int64_t n = std::int64_t(RowBytes) * Height;
    for (std::int64_t i = 0; i < n; ++i)
        Data[i] = static_cast<unsigned char>(~Data[i]);
}

float TFakeBitmap::AverageScanLum(int y)
{
    if (Format != pf8bit) {
        ShowMessage("float TFakeBitmap::AverageScanLum(int y) - called with non 8-bit bitmap");
        return 0;
    }
    if (!Data || y < 0 || y >= Height)
        return 0;
    std::int64_t sum = 0;
    const unsigned char *row = Row(y);
    for (int x = 0; x < Width; ++x)
        sum += row[x];
    // A block is only kept for a width above 0, so the division is defined once Data has been
    // tested.
    return static_cast<float>(sum) / static_cast<float>(Width);
}

// Swaps the first and third byte of each pixel and leaves the second and fourth: 10, 20, 30, 40
// becomes 30, 20, 10, 40. A second call undoes it.
void TFakeBitmap::ReverseByteOrder()
{
    if (Format != pf32bit) {
        ShowMessage("void TFakeBitmap::ReverseByteOrder() - only currently designed for 32 bit bitmaps");
        return;
    }
    if (!Data)
        return;
    std::int64_t n = std::int64_t(Width) * Height;
    for (std::int64_t i = 0; i < n; ++i)
        std::swap(Data[4 * i], Data[4 * i + 2]);
}

// Reads the packed samples out of a 32-bit raster into Dest and leaves this image as it is. The
// 8-bit and 16-bit formats take the first one or two bytes of each pixel.
bool TFakeBitmap::UnpackFromTIFFTo(TFakeBitmap *Dest, TPixelFormat TrueFormat) const
{
    if (TrueFormat != pf8bit && TrueFormat != pf16bit && TrueFormat != pf24bit && TrueFormat != pf32bit) {
        ShowMessage(
            "TFakeBitmap::UnpackFromTIFF(PixelFormat TrueFormat) - this file format is not supported yet");
        return false;
    }
    if (!Dest || Dest == this)
        return false;
    Dest->SetSize(Width, Height, TrueFormat);
    // With nothing to unpack, the answer only says whether Dest took the format. True is therefore
    // no promise of pixels, and UnpackFromTIFF tests Data as well.
    if (!Data || Format != pf32bit || !Dest->Data)
        return Dest->Format == TrueFormat;
    // The raster's first row is the picture's bottom row. Locals and restrict-qualified rows let
    // the compiler vectorise: a byte store could otherwise alias the image's own fields.
    const int w = Width, h = Height;
    for (int i = 0; i < h; ++i) {
        const unsigned char *__restrict s = Row(i);
        unsigned char *__restrict d = Dest->Row(h - 1 - i);
        switch (TrueFormat) {
        case pf8bit:
            for (int x = 0; x < w; ++x)
                d[x] = s[4 * x];
            break;
        case pf16bit:
            for (int x = 0; x < w; ++x) {
                d[2 * x] = s[4 * x];
                d[2 * x + 1] = s[4 * x + 1];
            }
            break;
        case pf24bit:
            for (int x = 0; x < w; ++x) {
                // The first and third bytes change places on the way into 24 bits, whereas the
                // 32-bit case keeps the byte order and only turns the rows over.
                d[3 * x] = s[4 * x + 2];
                d[3 * x + 1] = s[4 * x + 1];
                d[3 * x + 2] = s[4 * x];
            }
            break;
        default:
            CopyMemoryBlock(s, d, w * 4);
            break;
        }
    }
    return true;
}

// Goes through a second image because the rows change both order and length, which would overwrite
// rows not yet read. An image without a block just takes the new format, and one whose pixels are
// not 32-bit is left alone.
void TFakeBitmap::UnpackFromTIFF(TPixelFormat TrueFormat)
{
    if (!Data || Format != pf32bit) {
        if (TrueFormat == pf8bit || TrueFormat == pf16bit || TrueFormat == pf24bit || TrueFormat == pf32bit) {
            if (!Data)
                SetSize(Width, Height, TrueFormat);
        } else {
            ShowMessage("TFakeBitmap::UnpackFromTIFF(PixelFormat TrueFormat) - this file format is not "
                        "supported yet");
        }
        return;
    }
    TFakeBitmap temp;
    if (!UnpackFromTIFFTo(&temp, TrueFormat) || !temp.Data)
        return;
    FreeData();
    temp.MoveDataTo(this);
}

void TFakeBitmap::Halve(TFakeBitmap *Dest)
{
    if (!Dest || Dest == this)
        return;
    const int w = HalfSide(Width), h = HalfSide(Height);
    Dest->SetSize(w, h, Dest->Format);
    if (!Data || !Dest->Data)
        return;
    // Works on the bytes of an 8-bit image; the caller makes both images 8-bit. The second of a
    // pair is the first again along a side of one pixel.
    const int lastX = Width - 1, lastY = Height - 1;
    for (int y = 0; y < h; ++y) {
        const unsigned char *r0 = Row(2 * y);
        const unsigned char *r1 = Row(std::min(2 * y + 1, lastY));
        unsigned char *d = Dest->Row(y);
        for (int x = 0; x < w; ++x) {
            const int x0 = 2 * x, x1 = std::min(x0 + 1, lastX);
            // Adding 2 before dividing by 4 rounds to the nearest value, halves upwards: 10, 11,
            // 12 and 13 give 48 >> 2 = 12, where plain division would give 11.
            d[x] = static_cast<unsigned char>((r0[x0] + r0[x1] + r1[x0] + r1[x1] + 2) >> 2);
        }
    }
}

// Answers 0 outside the image. It also does so for 16-bit and integer images, so the focus
// measures of those are 0.
int TFakeBitmap::GreyAt(int x, int y) const
{
    if (!Data || x < 0 || y < 0 || x >= Width || y >= Height)
        return 0;
    const unsigned char *p = Row(y) + static_cast<std::int64_t>(x) * BytesPerPixel;
    switch (Format) {
    case pf8bit:
        return p[0];
    case pf24bit:
    case pf32bit:
        return (p[0] + p[1] + p[2]) / 3;
    default:
        return 0;
    }
}

void ConvertGreyscaleToInt32(TFakeBitmap *Source, TFakeBitmap *Dest, int SX, int SY, int DX, int DY,
                             int XSize, int YSize)
{
    const std::string name =
        "void __fastcall ConvertGreyscaleToInt32(Graphics::TBitmap *Source,FakeBitmap *Dest, "
        "int SX, int SY, int DX, int DY, int XSize, int YSize)";
    // The format is checked before the shared conversion because Grey8 reads one byte a pixel,
    // whatever the image holds.
    if (!Source || Source->Format != pf8bit) {
        ShowMessage(name + " - Image passed in is NOT 8 bit");
        return;
    }
    ConvertWindowToInt32(Source, Dest, SX, SY, DX, DY, XSize, YSize, Grey8, name);
}

void TFakeBitmap::ConvertGreyscale32BitToInt32(TFakeBitmap *Source, TFakeBitmap *Dest, int SX, int SY, int DX,
                                               int DY, int XSize, int YSize)
{
    const std::string name =
        "void __fastcall TFakeBitmap::ConvertGreyscale32BitToInt32(Graphics::TBitmap "
        "*Source,FakeBitmap *Dest, int SX, int SY, int DX, int DY, int XSize, int YSize)";
    if (!Source || Source->Format != pf32bit) {
        ShowMessage(name + " - Image passed in is NOT 32 bit");
        return;
    }
    ConvertWindowToInt32(Source, Dest, SX, SY, DX, DY, XSize, YSize, Grey32, name);
}

bool TFakeBitmap::ClampFocusWindow(int &X, int &Y, int &Size) const
{
    // Differences reach one pixel beyond the window, so the window keeps a one-pixel border.
    // On an image smaller than the window the window shrinks instead of starting off the image.
    Size = std::min({Size, Width - 2, Height - 2});
    // Size is at most both sides less 2 here, so the shifts below cannot push X or Y under 1. In
    // an image 100 wide, a window of 20 at X = 95 moves to 79 and covers 79 to 98, and its
    // right-hand neighbours end at column 99.
    if (!Data || Size < 1)
        return false;
    X = std::max(X, 1);
    Y = std::max(Y, 1);
    if (X + Size >= Width)
        X = Width - Size - 1;
    if (Y + Size >= Height)
        Y = Height - Size - 1;
    return true;
}

// Adds up a squared difference for each pixel of the window, which may have been moved or shrunk.
// The sum is not divided by the area, so only results from windows of equal size can be compared.
template <class Difference> int TFakeBitmap::FocusSum(int X, int Y, int Size, Difference difference) const
{
    if (!ClampFocusWindow(X, Y, Size))
        return 0;
    std::int64_t sum = 0;
    for (int y = Y; y < Y + Size; ++y)
        for (int x = X; x < X + Size; ++x)
            sum += difference(x, y);
    // Horizontal and vertical differences span two pixels, so their squares are four times those
    // of the slope per pixel; the division takes that out. The result is capped because a large
    // window of strong edges can exceed an int.
    return static_cast<int>(std::min<std::int64_t>(sum / 4, INT_MAX));
}

// Adds the squares of the horizontal and the vertical difference. Neighbours of 100 and 120 to the
// sides and 80 and 90 above and below give 400 + 100 = 500 for that pixel.
int TFakeBitmap::FocusMeasure(int X, int Y, int Size)
{
    return FocusSum(X, Y, Size, [this](int x, int y) {
        std::int64_t h = GreyAt(x + 1, y) - GreyAt(x - 1, y);
        std::int64_t v = GreyAt(x, y + 1) - GreyAt(x, y - 1);
        return h * h + v * v;
    });
}

// Compares left and right neighbours, so it answers to upright edges and gives 0 where the grey
// changes only from row to row.
int TFakeBitmap::FocusMeasureHorizontal(int X, int Y, int Size)
{
    return FocusSum(X, Y, Size, [this](int x, int y) {
        std::int64_t d = GreyAt(x + 1, y) - GreyAt(x - 1, y);
        return d * d;
    });
}

int TFakeBitmap::FocusMeasureVertical(int X, int Y, int Size)
{
    return FocusSum(X, Y, Size, [this](int x, int y) {
        std::int64_t d = GreyAt(x, y + 1) - GreyAt(x, y - 1);
        return d * d;
    });
}

// Compares the upper left neighbour with the lower right one, so edges running from lower left to
// upper right count most.
int TFakeBitmap::FocusMeasureDiagonal(int X, int Y, int Size)
{
    return FocusSum(X, Y, Size, [this](int x, int y) {
        std::int64_t d = GreyAt(x + 1, y + 1) - GreyAt(x - 1, y - 1);
        return d * d;
    });
}

int TFakeBitmap::FocusMeasureAntiDiagonal(int X, int Y, int Size)
{
    return FocusSum(X, Y, Size, [this](int x, int y) {
        std::int64_t d = GreyAt(x - 1, y + 1) - GreyAt(x + 1, y - 1);
        return d * d;
    });
}

// Picks the measure whose difference runs across the direction (DX, DY), so it shows how sharp
// lines along that direction are. The four values are the lengths of the unit direction along the
// x axis, the y axis and the two diagonals, and the largest decides. Direction (1, 0) gives 1, 0,
// 0.71 and 0.71 and takes the vertical measure, while (1, 1) gives 0.71, 0.71, 1 and 0 and takes
// the anti-diagonal one. The sign of the direction does not matter, and a zero direction answers
// 0.
int TFakeBitmap::FocusMeasureAlong(int X, int Y, int Size, float DX, float DY)
{
    float l = std::sqrt(DX * DX + DY * DY);
    if (l == 0)
        return 0;
    const float root2 = std::sqrt(2.0f);
    float a = std::fabs(DX / l);
    float b = std::fabs(DY / l);
    float c = std::fabs((DX + DY) / (l * root2));
    float d = std::fabs((DX - DY) / (l * root2));
    if (a > std::max({c, b, d}))
        return FocusMeasureVertical(X, Y, Size);
    float m = b > d ? b : d;
    if (m < c)
        return FocusMeasureAntiDiagonal(X, Y, Size);
    return b > d ? FocusMeasureHorizontal(X, Y, Size) : FocusMeasureDiagonal(X, Y, Size);
}
