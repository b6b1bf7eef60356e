#include "core/images/Tifflib.h"
#include "platform/Messages.h"
#include "platform/RegularFile.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <unistd.h>

namespace
{
const char *LoadTiffName =
    "bool __fastcall LoadTiff(AnsiString FileName, Graphics::TBitmap *Bitmap, int ImageIndex)";

// libtiff reports through process-wide handlers that print to stderr by default. Ours keep the
// first error of the current operation for the program's own message and drop warnings.
thread_local std::string firstError;

void CollectError(const char *module, const char *format, va_list args)
{
    if (!firstError.empty())
        return;
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    firstError = module && *module ? std::string(module) + ": " + text : std::string(text);
}

void DropWarning(const char *, const char *, va_list) {}

void InstallHandlers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(CollectError);
        TIFFSetWarningHandler(DropWarning);
    });
}

std::string WithReason(const std::string &text)
{
    std::string reason = TakeTiffError();
    return reason.empty() ? text : text + " (" + reason + ")";
}
} // namespace

std::string TakeTiffError()
{
    std::string e;
    e.swap(firstError);
    return e;
}

namespace
{
// Opens through Open(options) with the program's limits.
template <class Open> TIFF *OpenWithLimits(Open open)
{
    InstallHandlers();
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    if (!options)
        return nullptr;
    // Bounds any single allocation that a hostile header could ask for; a whole 16-bit RGBA page
    // of the largest accepted size still fits.
    std::int64_t limit = std::max<std::int64_t>(std::int64_t(64) << 20, MaxImagePixels() * 8);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(limit));
    TIFF *tif = open(options);
    TIFFOpenOptionsFree(options);
    return tif;
}
} // namespace

TIFF *OpenTiff(const AnsiString &FileName, const char *Mode)
{
    return OpenWithLimits([&](TIFFOpenOptions *o) { return TIFFOpenExt(FileName.c_str(), Mode, o); });
}

TIFF *OpenTiffHandle(int Handle, const AnsiString &Name, const char *Mode)
{
    return OpenWithLimits([&](TIFFOpenOptions *o) { return TIFFFdOpenExt(Handle, Name.c_str(), Mode, o); });
}

namespace
{
// Opens a regular file for reading as a TIFF, checked on its descriptor (a FIFO or device is
// refused, and nothing can be swapped in after a check). Null when it fails: Reason holds why the
// file could not be opened, or is empty when libtiff refused it (its error is then pending).
TIFF *OpenRegularTiff(const AnsiString &FileName, AnsiString &Reason)
{
    Reason.clear();
    std::int64_t size = 0;
    const int fd = OpenRegularFile(FileName, size, Reason);
    if (fd < 0)
        return nullptr;
    TIFF *tif = OpenTiffHandle(fd, FileName, "r");
    if (!tif)
        ::close(fd);
    return tif;
}
} // namespace

TiffPageReader::~TiffPageReader()
{
    Close();
}

void TiffPageReader::Close()
{
    if (Tif)
        TIFFClose(Tif);
    Tif = nullptr;
    Raster.SetSize(0, 0, pf32bit);
    OpenName.clear();
    Directory = 0;
}

bool TiffPageReader::Read(const AnsiString &FileName, TFakeBitmap *Bitmap, int ImageIndex)
{
    if (!FileExists(FileName)) {
        Close();
        return false;
    }
    TakeTiffError();
    if (Tif && FileName != OpenName)
        Close();
    if (!Tif) {
        // Through a descriptor of the regular file checked above: a file swapped for a FIFO
        // meanwhile cannot hang the reader.
        AnsiString reason;
        Tif = OpenRegularTiff(FileName, reason);
        if (!Tif) {
            const std::string text = std::string(LoadTiffName) + " - could not open " + FileName;
            ShowMessage(reason.empty() ? WithReason(text) : text + " (" + reason + ")");
            return false;
        }
        OpenName = FileName;
        Directory = 0;
    }
    const int target = std::max(ImageIndex, 0);
    if (target < Directory) {
        if (!TIFFSetDirectory(Tif, static_cast<tdir_t>(target))) {
            Close();
            TakeTiffError();
            ShowMessage(std::string(LoadTiffName) +
                        " - Image index out of bounds at ImageIndes = " + IntToStr(ImageIndex));
            return false;
        }
        Directory = target;
    }
    while (Directory < target) {
        if (!TIFFReadDirectory(Tif)) {
            Close();
            TakeTiffError();
            ShowMessage(std::string(LoadTiffName) +
                        " - Image index out of bounds at ImageIndes = " + IntToStr(ImageIndex));
            return false;
        }
        ++Directory;
    }
    bool ok = ReadCurrentPage(Bitmap);
    if (!ok)
        Close(); // the handle's state after a damaged page is not worth trusting
    return ok;
}

bool TiffPageReader::ReadCurrentPage(TFakeBitmap *Bitmap)
{
    const std::string name = LoadTiffName;
    char reason[1024] = "";
    if (!TIFFRGBAImageOK(Tif, reason)) {
        TakeTiffError();
        ShowMessage(name + " - the page cannot be read: " + reason);
        return false;
    }
    std::uint16_t bits = 0, samples = 0;
    TIFFGetFieldDefaulted(Tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(Tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TPixelFormat format = pfDevice;
    if (bits == 16) {
        if (samples != 1) {
            ShowMessage(IntToStr(samples) +
                        " samples per pixel not currently supported for 16 bit channels in Arbolyx.");
            return false;
        }
        format = pf16bit;
    } else {
        // 8-bit pages, and the 1-, 2- and 4-bit ones that the RGBA interface widens to 8 bits.
        switch (samples) {
        case 1:
            format = pf8bit;
            break;
        case 3:
            format = pf24bit;
            break;
        case 4:
            format = pf32bit;
            break;
        default:
            ShowMessage(IntToStr(samples) + " samples per pixel not currently supported for " +
                        IntToStr(bits) + " bit channels in Arbolyx.");
            return false;
        }
    }

    TIFFRGBAImage image;
    if (!TIFFRGBAImageBegin(&image, Tif, 1, reason)) {
        TakeTiffError();
        ShowMessage(name + " - the page cannot be read: " + reason);
        return false;
    }
    // The ranges first: the product of two hostile 32-bit sizes does not fit in 63 bits.
    if (image.width == 0 || image.height == 0 || image.width > 0x7FFFFFFF || image.height > 0x7FFFFFFF ||
        std::int64_t(image.width) * image.height > MaxImagePixels()) {
        TIFFRGBAImageEnd(&image);
        ShowMessage(name + " - the page of " + IntToStr(image.width) + " x " + IntToStr(image.height) +
                    " pixels is too large to load");
        return false;
    }
    // The page is read bottom row first as an RGBA raster, then repacked right side up.
    Raster.SetSize(static_cast<int>(image.width), static_cast<int>(image.height), pf32bit);
    if (!Raster.Data) {
        TIFFRGBAImageEnd(&image);
        return false;
    }
    TakeTiffError();
    int ok =
        TIFFRGBAImageGet(&image, reinterpret_cast<std::uint32_t *>(Raster.Data), image.width, image.height);
    TIFFRGBAImageEnd(&image);
    if (!ok) {
        ShowMessage(WithReason(name + " - the page is damaged or truncated"));
        return false;
    }
    return Raster.UnpackFromTIFFTo(Bitmap, format) && Bitmap->Data;
}

bool LoadTiff(const AnsiString &FileName, TFakeBitmap *Bitmap, int ImageIndex)
{
    if (!Bitmap)
        return false;
    TiffPageReader reader;
    return reader.Read(FileName, Bitmap, ImageIndex);
}

int GetTiffPageCount(const AnsiString &FileName, std::string *Problem)
{
    if (Problem)
        Problem->clear();
    AnsiString reason;
    TIFF *tif = OpenRegularTiff(FileName, reason);
    if (!tif) {
        TakeTiffError();
        return -1;
    }
    TakeTiffError(); // what the first page's directory said belongs to that page's own reading
    int count = 1;
    while (TIFFReadDirectory(tif))
        ++count;
    TIFFClose(tif);
    // libtiff ends the chain silently at its last page and with an error where it breaks off.
    std::string error = TakeTiffError();
    if (Problem)
        *Problem = std::move(error);
    return count;
}

bool GetTiffPagePixels(const AnsiString &FileName, std::vector<std::int64_t> &Pixels)
{
    Pixels.clear();
    AnsiString reason;
    TIFF *tif = OpenRegularTiff(FileName, reason);
    if (!tif) {
        TakeTiffError();
        return false;
    }
    do {
        std::uint32_t width = 0, height = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
        const std::uint64_t pixels = std::uint64_t(width) * height; // fits: both are below 2^32
        Pixels.push_back(static_cast<std::int64_t>(std::min<std::uint64_t>(pixels, INT64_MAX)));
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    TakeTiffError();
    return true;
}
