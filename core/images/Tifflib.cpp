#include "core/images/Tifflib.h"
#include "core/images/Memorybudget.h"
#include "platform/Messages.h"
#include "platform/RegularFile.h"

#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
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

// A page that is not in the file. One that was there when the stack was measured has gone since:
// the file changed while the stack was read (rewritten in place, or replaced).
std::string OutOfBounds(const AnsiString &fileName, int imageIndex, bool wasThere)
{
    std::string text =
        std::string(LoadTiffName) + " - Image index out of bounds at ImageIndes = " + IntToStr(imageIndex);
    if (wasThere)
        text += "\n" + fileName + " has changed while the stack was read: page " +
                IntToStr(std::max(imageIndex, 0)) + " was there when it was measured.";
    return text;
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

TIFF *OpenTiffHandle(int Handle, const AnsiString &Name, const char *Mode)
{
    return OpenWithLimits([&](TIFFOpenOptions *o) { return TIFFFdOpenExt(Handle, Name.c_str(), Mode, o); });
}

namespace
{
// A file read through libtiff's client interface: read with pread, never mapped (a mapped file
// cut by another program meanwhile raises SIGBUS on the next page touched), and never beyond the
// size it had when opened (a file still being written reads as it was then). Small reads (a
// directory is read a few bytes at a time, a dozen reads a page) come from a window read ahead,
// so that walking a million directories is not a hundred million system calls.
struct BoundedFile {
    int Fd;
    std::int64_t Size;
    std::int64_t Position = 0;
    static constexpr std::int64_t WindowBytes = 16384;
    std::int64_t WindowStart = 0, WindowEnd = 0; // the bytes of the file that Window holds
    char Window[WindowBytes]{};
};

// Reads Count bytes at At into To, fewer where the file ends (or was cut since it was opened);
// -1 when nothing could be read for an error.
std::int64_t ReadAt(int fd, char *to, std::int64_t count, std::int64_t at)
{
    std::int64_t have = 0;
    while (have < count) {
        const ssize_t n =
            ::pread(fd, to + have, static_cast<size_t>(count - have), static_cast<off_t>(at + have));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return have > 0 ? have : -1;
        if (n == 0)
            break; // cut since it was opened: libtiff reports the short read
        have += n;
    }
    return have;
}

tmsize_t ReadBounded(thandle_t handle, void *buffer, tmsize_t count)
{
    auto *file = static_cast<BoundedFile *>(handle);
    if (count <= 0 || file->Position >= file->Size)
        return 0;
    const std::int64_t want = std::min<std::int64_t>(count, file->Size - file->Position);
    auto *to = static_cast<char *>(buffer);
    std::int64_t have = 0;
    if (want < BoundedFile::WindowBytes) {
        if (file->Position < file->WindowStart || file->Position + want > file->WindowEnd) {
            const std::int64_t got =
                ReadAt(file->Fd, file->Window,
                       std::min(BoundedFile::WindowBytes, file->Size - file->Position), file->Position);
            file->WindowStart = file->Position;
            file->WindowEnd = file->Position + std::max<std::int64_t>(got, 0);
            if (got < 0)
                return -1;
        }
        have = std::min(want, file->WindowEnd - file->Position);
        std::memcpy(to, file->Window + (file->Position - file->WindowStart), static_cast<size_t>(have));
    } else {
        have = ReadAt(file->Fd, to, want, file->Position);
        if (have < 0)
            return -1;
    }
    file->Position += have;
    return static_cast<tmsize_t>(have);
}

tmsize_t WriteNothing(thandle_t, void *, tmsize_t)
{
    return -1;
}

toff_t SeekBounded(thandle_t handle, toff_t offset, int whence)
{
    auto *file = static_cast<BoundedFile *>(handle);
    std::int64_t base = whence == SEEK_CUR ? file->Position : whence == SEEK_END ? file->Size : 0;
    // libtiff passes offsets as unsigned; one beyond the 63-bit range cannot be in the file.
    if (offset > static_cast<toff_t>(INT64_MAX - base))
        return static_cast<toff_t>(-1);
    file->Position = base + static_cast<std::int64_t>(offset);
    return static_cast<toff_t>(file->Position);
}

int CloseBounded(thandle_t handle)
{
    auto *file = static_cast<BoundedFile *>(handle);
    const int result = ::close(file->Fd);
    delete file;
    return result;
}

toff_t SizeOfBounded(thandle_t handle)
{
    return static_cast<toff_t>(static_cast<BoundedFile *>(handle)->Size);
}

int MapNothing(thandle_t, void **, toff_t *)
{
    return 0;
}

void UnmapNothing(thandle_t, void *, toff_t) {}

// Opens Fd, a regular file of Size bytes, for reading as a TIFF; TIFFClose closes it. Null when
// libtiff refuses it (Fd closed), with libtiff's reason in Reason. With HeaderOnly libtiff reads
// no directory: the page read first is reached by its offset.
TIFF *OpenBoundedTiff(int fd, std::int64_t size, const AnsiString &FileName, bool headerOnly,
                      AnsiString &Reason)
{
    TakeTiffError();
    auto *file = new BoundedFile{fd, size};
    TIFF *tif = OpenWithLimits([&](TIFFOpenOptions *o) {
        return TIFFClientOpenExt(FileName.c_str(), headerOnly ? "rmh" : "rm", file, ReadBounded, WriteNothing,
                                 SeekBounded, CloseBounded, SizeOfBounded, MapNothing, UnmapNothing, o);
    });
    if (!tif) {
        CloseBounded(file);
        // libtiff's own reason, without the file's name where it starts with it (the caller names it).
        Reason = TakeTiffError();
        if (const std::string named = FileName + ": "; Reason.rfind(named, 0) == 0)
            Reason.erase(0, named.size());
        if (Reason.empty())
            Reason = "it is not a TIFF file libtiff can read";
    }
    return tif;
}

// Opens a regular file for reading as a TIFF, checked on its descriptor (a FIFO or device is
// refused, and nothing can be swapped in after a check). Null when it fails, with Reason and
// Failure: the opener's, or libtiff's error with Failure None.
TIFF *OpenRegularTiff(const AnsiString &FileName, AnsiString &Reason, OpenFailure &Failure, bool headerOnly)
{
    Reason.clear();
    std::int64_t size = 0;
    const int fd = OpenRegularFile(FileName, size, Reason, &Failure);
    if (fd < 0)
        return nullptr;
    return OpenBoundedTiff(fd, size, FileName, headerOnly, Reason);
}

// Opens the file that Tif reads once more, on a duplicate of its descriptor: the very file,
// whatever its name points to now, bounded by the size it had when first opened. Null when it
// cannot be.
TIFF *OpenSameTiff(TIFF *tif, const AnsiString &FileName, bool headerOnly)
{
    const auto *file = static_cast<const BoundedFile *>(TIFFClientdata(tif));
    const int fd = ::fcntl(file->Fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    AnsiString reason;
    return OpenBoundedTiff(fd, file->Size, FileName, headerOnly, reason);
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
    OpenName.clear();
    Directory = 0;
}

bool TiffPageReader::Open(const AnsiString &FileName, AnsiString &Reason, OpenFailure &Failure,
                          bool HeaderOnly)
{
    Close();
    Tif = OpenRegularTiff(FileName, Reason, Failure, HeaderOnly);
    if (!Tif)
        return false;
    OpenName = FileName;
    Directory = HeaderOnly ? -1 : 0;
    return true;
}

bool TiffPageReader::ReachAt(int Page, const TiffPagePlace &Place)
{
    // libtiff goes to a directory by its offset at once only in a file of which it has read no
    // directory yet: in another it first walks the whole chain to number the page. So the same
    // file is opened again, header only.
    if (Directory >= 0) {
        if (TIFF *again = OpenSameTiff(Tif, OpenName, true)) {
            TIFFClose(Tif);
            Tif = again;
            Directory = -1;
        }
    }
    std::uint32_t width = 0, height = 0;
    if (TIFFSetSubDirectory(Tif, Place.Offset) && TIFFGetField(Tif, TIFFTAG_IMAGEWIDTH, &width) &&
        TIFFGetField(Tif, TIFFTAG_IMAGELENGTH, &height) && width == Place.Width && height == Place.Height) {
        Directory = Page;
        return true;
    }
    // No directory there, or one of other sides: the file changed since it was measured. Back to
    // its first page (closed when that cannot be read now).
    TakeTiffError();
    TIFF *first = OpenSameTiff(Tif, OpenName, false);
    TIFFClose(Tif);
    Tif = first;
    Directory = 0;
    TakeTiffError();
    if (!Tif)
        Close();
    return false;
}

bool TiffPageReader::Measure(const AnsiString &FileName, TiffPageSizes &Pages, AnsiString &Reason,
                             OpenFailure *Failure, std::int64_t MaxPages)
{
    Pages.Sides.clear();
    Pages.Offsets.clear();
    Pages.Problem.clear();
    Pages.Stopped = false;
    OpenFailure failure = OpenFailure::None;
    const bool opened = Open(FileName, Reason, failure);
    if (Failure)
        *Failure = failure;
    if (!opened)
        return false;
    TakeTiffError(); // what the first page's directory said belongs to that page's own reading
    do {
        std::uint32_t width = 0, height = 0;
        TIFFGetField(Tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(Tif, TIFFTAG_IMAGELENGTH, &height);
        Pages.Sides.emplace_back(width, height);
        Pages.Offsets.push_back(TIFFCurrentDirOffset(Tif));
        // Stops at the page beyond those asked for before reading another directory: what the
        // walk holds grows with every page, and libtiff holds a record of each while it is open.
        if (MaxPages >= 0 && std::int64_t(Pages.Sides.size()) > MaxPages) {
            Pages.Stopped = !TIFFLastDirectory(Tif);
            break;
        }
    } while (TIFFReadDirectory(Tif));
    // libtiff ends the chain silently at its last page and with an error where it breaks off;
    // a chain that leads back to a page read already it ends silently too.
    Pages.Problem = TakeTiffError();
    if (Pages.Problem.empty() && !Pages.Stopped && !TIFFLastDirectory(Tif))
        Pages.Problem = "its chain of pages leads back to a page read already";
    // Back to the first page of the same open file for the reading that follows.
    if (!TIFFSetDirectory(Tif, 0))
        Close();
    Directory = 0;
    TakeTiffError();
    return true;
}

std::string ChangedSinceMeasured(const std::string &What, std::int64_t Width, std::int64_t Height)
{
    return What + " has changed since the stack was measured: it now holds " + IntToStr(Width) + " x " +
           IntToStr(Height) + " pixels";
}

bool TiffPageReader::Read(const AnsiString &FileName, TFakeBitmap *Bitmap, int ImageIndex,
                          std::int64_t MaxPixels, bool Grey, const TiffPagePlace &Place)
{
    TakeTiffError();
    LastPagePixels = 0;
    const int target = std::max(ImageIndex, 0);
    // A page whose place is known is reached there, so that the first use of a page costs the
    // same wherever it stands; the next page is reached by stepping on.
    const bool placed = Place.Offset != 0 && Place.Width != 0 && Place.Height != 0;
    if (!Tif || FileName != OpenName) {
        // Through a descriptor of a regular file: a FIFO or a device is refused, not waited on.
        AnsiString reason;
        OpenFailure failure = OpenFailure::None;
        if (!Open(FileName, reason, failure, placed && target > 0)) {
            // A file gone that held the page when the stack was measured is news, said as a
            // slice's other files say it; one that held none then (or was never measured) is not.
            if (failure == OpenFailure::Missing) {
                if (MaxPixels > 0)
                    ShowMessage("bool StackSlice::LoadImage() - could not read the image file " + FileName +
                                ": " + reason + ".");
                return false;
            }
            ShowMessage(std::string(LoadTiffName) + " - could not open " + FileName + " (" + reason + ")");
            return false;
        }
    }
    // Where the directory at the place is not the page measured, the page is looked for along the
    // chain, as one not measured is: read only where it has not grown, or said to be gone.
    if (placed && target != Directory && target != Directory + 1 && !ReachAt(target, Place) && !Tif) {
        ShowMessage(OutOfBounds(FileName, ImageIndex, MaxPixels > 0));
        return false;
    }
    if (target < Directory) {
        if (!TIFFSetDirectory(Tif, static_cast<tdir_t>(target))) {
            Close();
            TakeTiffError();
            ShowMessage(OutOfBounds(FileName, ImageIndex, MaxPixels > 0));
            return false;
        }
        Directory = target;
    }
    while (Directory < target) {
        if (!TIFFReadDirectory(Tif)) {
            Close();
            TakeTiffError();
            ShowMessage(OutOfBounds(FileName, ImageIndex, MaxPixels > 0));
            return false;
        }
        ++Directory;
    }
    std::uint32_t width = 0, height = 0;
    TIFFGetField(Tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(Tif, TIFFTAG_IMAGELENGTH, &height);
    // Both sides are below 2^32: the product fits 64 unsigned bits, and stops at the largest
    // signed value (far beyond any page) so that it stays a count.
    LastPagePixels = static_cast<std::int64_t>(
        std::min<std::uint64_t>(std::uint64_t(width) * height, std::uint64_t(INT64_MAX)));
    if (MaxPixels >= 0 && LastPagePixels > MaxPixels) {
        ShowMessage(ChangedSinceMeasured(
            std::string(LoadTiffName) + " - page " + IntToStr(target) + " of " + FileName, width, height));
        return false;
    }
    bool ok = ReadCurrentPage(Bitmap, Grey);
    if (!ok)
        Close(); // the handle's state after a damaged page is not worth trusting
    return ok;
}

namespace
{
// How the samples of a page read through libtiff's strip and tile reads become pixels, as its
// RGBA interface makes them: grey and palette samples through an 8-bit table (16-bit samples by
// their high byte), RGB samples as they are, unassociated alpha multiplied in.
struct SampleMap {
    int Bits = 8, Samples = 1;
    bool Colour = false;      // RGB samples, else one grey or palette sample
    bool Premultiply = false; // RGB with unassociated alpha
    TPixelFormat Format = pf8bit;
    unsigned char Grey[256]{};
};

// The grey table of a grey or palette page; false (with Why) for a palette libtiff cannot give.
bool BuildGreyTable(TIFF *tif, std::uint16_t photometric, SampleMap &map, std::string &why)
{
    const int entries = 1 << std::min(map.Bits, 8);
    if (photometric == PHOTOMETRIC_PALETTE) {
        std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue) {
            why = "its palette is missing";
            return false;
        }
        // Colours of 16 bits by their high byte, unless every entry is below 256 (a palette
        // written with 8-bit colours), as libtiff's RGBA interface takes them.
        bool sixteen = false;
        for (int i = 0; i < entries && !sixteen; ++i)
            sixteen = red[i] >= 256 || green[i] >= 256 || blue[i] >= 256;
        for (int i = 0; i < entries; ++i)
            map.Grey[i] = static_cast<unsigned char>(sixteen ? red[i] >> 8 : red[i]);
        return true;
    }
    const int range = map.Bits == 16 ? 255 : entries - 1;
    for (int x = 0; x <= range; ++x)
        map.Grey[x] =
            static_cast<unsigned char>((photometric == PHOTOMETRIC_MINISWHITE ? range - x : x) * 255 / range);
    return true;
}

// Sample I of a row of samples of Bits bits (16-bit ones in this machine's order, as libtiff
// hands them).
inline unsigned SampleAt(const unsigned char *row, int bits, std::uint32_t i)
{
    switch (bits) {
    case 8:
        return row[i];
    case 16: {
        std::uint16_t v;
        std::memcpy(&v, row + 2 * size_t(i), 2);
        return v;
    }
    default: {
        const std::uint32_t bit = i * std::uint32_t(bits);
        return (row[bit / 8] >> (8 - bits - int(bit % 8))) & ((1u << bits) - 1);
    }
    }
}

// One row of a chunk: sample S of pixel I at Sample[S][I * Stride], the samples of a pixel side
// by side (Stride the samples per pixel) or each in a plane of its own (Stride 1); grey and
// palette samples packed in Sample[0].
struct ChunkRow {
    const unsigned char *Sample[4]{};
    std::size_t Stride = 1;
};

// Converts Count pixels of a chunk's row into the image, the first at To, each next Step bytes on.
void ConvertRow(const SampleMap &map, const ChunkRow &from, std::uint32_t count, unsigned char *to,
                std::ptrdiff_t step)
{
    if (!map.Colour) {
        const int shift = map.Bits == 16 ? 8 : 0;
        for (std::uint32_t i = 0; i < count; ++i, to += step) {
            const unsigned char g = map.Grey[SampleAt(from.Sample[0], map.Bits, i) >> shift];
            to[0] = g;
            if (map.Format == pf16bit)
                to[1] = g;
        }
        return;
    }
    const unsigned char *red = from.Sample[0], *green = from.Sample[1], *blue = from.Sample[2],
                        *alpha = from.Sample[3];
    for (std::uint32_t i = 0; i < count; ++i, to += step) {
        const std::size_t at = std::size_t(i) * from.Stride;
        unsigned r = red[at], g = green[at], b = blue[at], a = map.Samples > 3 ? alpha[at] : 255;
        if (map.Premultiply) {
            r = (r * a + 127) / 255;
            g = (g * a + 127) / 255;
            b = (b * a + 127) / 255;
        }
        switch (map.Format) {
        case pf8bit:
            to[0] = static_cast<unsigned char>((r + g + b) / 3);
            break;
        case pf24bit:
            to[0] = static_cast<unsigned char>(b);
            to[1] = static_cast<unsigned char>(g);
            to[2] = static_cast<unsigned char>(r);
            break;
        default:
            to[0] = static_cast<unsigned char>(r);
            to[1] = static_cast<unsigned char>(g);
            to[2] = static_cast<unsigned char>(b);
            to[3] = static_cast<unsigned char>(a);
            break;
        }
    }
}

// Where the page's rows and columns go, by the orientation its file declares: rows from the
// bottom, columns from the right (the transposing ones are taken as their untransposed kin, as
// the RGBA interface takes them).
struct Placement {
    bool FromRight = false, FromBottom = false;
};

Placement PlacementOf(TIFF *tif)
{
    std::uint16_t o = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &o);
    return {o == ORIENTATION_TOPRIGHT || o == ORIENTATION_BOTRIGHT || o == ORIENTATION_RIGHTTOP ||
                o == ORIENTATION_RIGHTBOT,
            o == ORIENTATION_BOTRIGHT || o == ORIENTATION_BOTLEFT || o == ORIENTATION_RIGHTBOT ||
                o == ORIENTATION_LEFTBOT};
}

// What reading a page may always take beside the page, whatever the memory budget, as a JPEG's
// decoding may: a slice read on first use is read under any budget.
constexpr std::int64_t MinReadRoom = std::int64_t(16) << 20;

std::uint64_t MultiplySaturating(std::uint64_t a, std::uint64_t b)
{
    return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

// Whether Bytes, what reading the page takes at once beside it (What() says how, ending in its
// verb), fit the memory budget (or MinReadRoom, the larger); if not, says so. Measured before
// anything of the page is allocated.
template <class What> bool FitsTheBudget(const What &what, std::uint64_t bytes)
{
    // Within the floor the budget is not asked for: working it out reads files of the system,
    // and a stack of a million small pages reads as many.
    if (bytes <= std::uint64_t(MinReadRoom))
        return true;
    // One figure for the check and its message: the budget follows the process's limits.
    const std::int64_t room = std::max(StackMemoryBudget(), MinReadRoom);
    if (bytes <= std::uint64_t(room))
        return true;
    const auto [takes, budget] =
        SizeTexts(static_cast<long long>(std::min<std::uint64_t>(bytes, INT64_MAX)), room);
    ShowMessage(std::string(LoadTiffName) + " - the page cannot be read: " + what() + " " + takes +
                ", more than the " + budget + " this machine can safely hold at once");
    return false;
}

using Buffer = std::unique_ptr<unsigned char, void (*)(void *)>;

// A buffer of Bytes for reading a page beside its pixels; when this machine cannot give it, says
// so with that figure (a slice's own figure is its pixels').
Buffer ReadingBuffer(std::uint64_t bytes)
{
    Buffer buffer(static_cast<unsigned char *>(std::malloc(static_cast<size_t>(bytes))), std::free);
    if (!buffer)
        ShowMessage(std::string(LoadTiffName) +
                    " - the page cannot be read: this machine could not give the " +
                    SizeText(static_cast<long long>(bytes)) + " that reading it takes beside its pixels");
    return buffer;
}

// What a slice's grey value is taken from in a pixel of libtiff's RGBA interface, as the page's
// own format would be made grey: red of an 8-bit page, green (the high byte) of a 16-bit one, the
// mean of red, green and blue of a colour one.
enum class GreyFrom { Red, Green, Mean };

// Converts Count pixels of RGBA into the image in Format, the first at To, each next Step bytes
// on; 8-bit pixels as Grey says.
void ConvertRgbaRow(const std::uint32_t *from, std::uint32_t count, TPixelFormat format, GreyFrom grey,
                    unsigned char *to, std::ptrdiff_t step)
{
    for (std::uint32_t i = 0; i < count; ++i, to += step) {
        const std::uint32_t p = from[i];
        const unsigned r = TIFFGetR(p), g = TIFFGetG(p), b = TIFFGetB(p);
        switch (format) {
        case pf8bit:
            to[0] = static_cast<unsigned char>(grey == GreyFrom::Red     ? r
                                               : grey == GreyFrom::Green ? g
                                                                         : (r + g + b) / 3);
            break;
        case pf16bit:
            to[0] = static_cast<unsigned char>(r);
            to[1] = static_cast<unsigned char>(g);
            break;
        case pf24bit:
            to[0] = static_cast<unsigned char>(b);
            to[1] = static_cast<unsigned char>(g);
            to[2] = static_cast<unsigned char>(r);
            break;
        default:
            to[0] = static_cast<unsigned char>(r);
            to[1] = static_cast<unsigned char>(g);
            to[2] = static_cast<unsigned char>(b);
            to[3] = static_cast<unsigned char>(TIFFGetA(p));
            break;
        }
    }
}

// Reads the current page through libtiff's RGBA interface, for the conversions it alone makes,
// a band of rows at a time (a strip, or a row of tiles) as its TIFFReadRGBAStrip does, into
// Bitmap in Format (the page's own, or 8-bit grey with Grey). What that takes beside the page
// (a band of RGBA and libtiff's buffer of a strip or tile of each plane) is measured against the
// budget before anything is allocated.
bool ReadThroughRgba(TIFF *tif, TFakeBitmap *Bitmap, TPixelFormat Format, bool Grey, std::uint32_t Width,
                     std::uint32_t Height)
{
    const std::string name = LoadTiffName;
    char reason[1024] = "";
    TIFFRGBAImage image;
    if (!TIFFRGBAImageBegin(&image, tif, 1, reason)) {
        TakeTiffError();
        ShowMessage(name + " - the page cannot be read: " + reason);
        return false;
    }
    const struct Ender {
        TIFFRGBAImage *Image;
        ~Ender() { TIFFRGBAImageEnd(Image); }
    } ender{&image};
    // Rows and columns as the file holds them: placed by its orientation below.
    image.req_orientation = image.orientation;
    const bool tiled = TIFFIsTiled(tif);
    std::uint32_t band = 0;
    std::uint16_t samples = 1, planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    if (tiled)
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &band);
    else
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &band);
    const std::uint64_t chunkBytes = tiled ? TIFFTileSize64(tif) : TIFFStripSize64(tif);
    TakeTiffError();
    band = std::min(band, Height);
    if (band == 0 || chunkBytes == 0) {
        ShowMessage(name + " - the page cannot be read: its " + (tiled ? "tiles" : "strips") +
                    " cannot hold its samples");
        return false;
    }
    const std::uint64_t rasterBytes = 4 * std::uint64_t(Width) * band;
    const std::uint64_t takes =
        rasterBytes + MultiplySaturating(chunkBytes, planar == PLANARCONFIG_SEPARATE ? samples : 1);
    const auto how = [band] {
        return "read through libtiff's RGBA interface " + std::to_string(band) + " rows at a time, it takes";
    };
    if (!FitsTheBudget(how, takes))
        return false;
    const TPixelFormat natural = Format;
    const TPixelFormat target = Grey ? pf8bit : natural;
    const GreyFrom grey = natural == pf8bit    ? GreyFrom::Red
                          : natural == pf16bit ? GreyFrom::Green
                                               : GreyFrom::Mean;
    // The page first, as any reader of it needs it; Bitmap takes it once it is read whole.
    TFakeBitmap page(static_cast<int>(Width), static_cast<int>(Height), target);
    if (!page.Data || page.Format != target)
        return false;
    Buffer raster = ReadingBuffer(rasterBytes);
    if (!raster)
        return false;
    const Placement place = PlacementOf(tif);
    const std::ptrdiff_t step = place.FromRight ? -page.BytesPerPixel : page.BytesPerPixel;
    const auto *pixels = reinterpret_cast<const std::uint32_t *>(raster.get());
    for (std::uint32_t y = 0; y < Height; y += band) {
        const std::uint32_t rows = std::min(band, Height - y);
        image.row_offset = static_cast<int>(y);
        image.col_offset = 0;
        if (!TIFFRGBAImageGet(&image, reinterpret_cast<std::uint32_t *>(raster.get()), Width, rows)) {
            ShowMessage(WithReason(name + " - the page is damaged or truncated"));
            return false;
        }
        for (std::uint32_t r = 0; r < rows; ++r) {
            const std::uint32_t row = place.FromBottom ? Height - 1 - (y + r) : y + r;
            ConvertRgbaRow(pixels + std::size_t(r) * Width, Width, target, grey,
                           page.Row(int(row)) +
                               (place.FromRight ? std::ptrdiff_t(Width - 1) * page.BytesPerPixel : 0),
                           step);
        }
    }
    page.MoveDataTo(Bitmap);
    return true;
}
} // namespace

bool TiffPageReader::ReadCurrentPage(TFakeBitmap *Bitmap, bool Grey)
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
        // 8-bit pages, and the 1-, 2- and 4-bit ones that are widened to 8 bits.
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
    std::uint32_t width = 0, height = 0;
    TIFFGetField(Tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(Tif, TIFFTAG_IMAGELENGTH, &height);
    // The ranges first: the product of two hostile 32-bit sizes does not fit in 63 bits.
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF ||
        std::int64_t(width) * height > MaxImagePixels()) {
        ShowMessage(name + " - the page of " + IntToStr(width) + " x " + IntToStr(height) +
                    " pixels is too large to load");
        return false;
    }
    // Grey, palette and RGB pages are read through libtiff's strip and tile reads: its RGBA
    // interface misplaces the 16-bit samples of tiles cut by the page's right edge, and refuses
    // uncompressed tiles whose size is no multiple of 1,024 bytes in a file that is not mapped.
    // It stays for the photometric conversions it alone makes (CMYK, CIE L*a*b*, YCbCr other than
    // in JPEG, ...), read a band at a time.
    std::uint16_t photometric = 0, planar = PLANARCONFIG_CONTIG, compression = COMPRESSION_NONE;
    if (!TIFFGetField(Tif, TIFFTAG_PHOTOMETRIC, &photometric))
        photometric = samples == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB;
    TIFFGetFieldDefaulted(Tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(Tif, TIFFTAG_COMPRESSION, &compression);
    // YCbCr in JPEG is made RGB by libtiff's JPEG codec, as its RGBA interface has it made.
    if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG &&
        planar == PLANARCONFIG_CONTIG && bits == 8 && samples == 3 &&
        TIFFSetField(Tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB))
        photometric = PHOTOMETRIC_RGB;
    TakeTiffError();
    const bool grey = samples == 1 &&
                      (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE ||
                       (photometric == PHOTOMETRIC_PALETTE && bits <= 8)) &&
                      (bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16);
    // Samples side by side or each in a plane of its own.
    const bool rgb = photometric == PHOTOMETRIC_RGB && bits == 8 && (samples == 3 || samples == 4);
    if (grey || rgb)
        return ReadSamples(Bitmap, Grey ? pf8bit : format, photometric, width, height);
    return ReadThroughRgba(Tif, Bitmap, format, Grey, width, height);
}

bool TiffPageReader::ReadSamples(TFakeBitmap *Bitmap, TPixelFormat Format, std::uint16_t Photometric,
                                 std::uint32_t Width, std::uint32_t Height)
{
    const std::string name = LoadTiffName;
    SampleMap map;
    std::uint16_t bits = 8, samples = 1, planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(Tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(Tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(Tif, TIFFTAG_PLANARCONFIG, &planar);
    map.Bits = bits;
    map.Samples = samples;
    map.Format = Format;
    map.Colour = Photometric == PHOTOMETRIC_RGB;
    if (map.Colour && samples == 4) {
        // A fourth sample is alpha, associated unless said otherwise.
        std::uint16_t extras = 0, *kinds = nullptr;
        if (TIFFGetField(Tif, TIFFTAG_EXTRASAMPLES, &extras, &kinds) && extras >= 1 && kinds)
            map.Premultiply = kinds[0] == EXTRASAMPLE_UNASSALPHA;
    }
    std::string why;
    if (!map.Colour && !BuildGreyTable(Tif, Photometric, map, why)) {
        ShowMessage(name + " - the page cannot be read: " + why);
        return false;
    }
    // Colour samples each in a plane of their own are read a strip or tile of each plane at a
    // time, side by side.
    const int planes = map.Colour && planar == PLANARCONFIG_SEPARATE ? samples : 1;
    // The chunks: tiles, or strips as wide as the page.
    const bool tiled = TIFFIsTiled(Tif);
    std::uint32_t chunkWidth = Width, chunkLength = 0;
    std::uint64_t chunkBytes = 0, rowBytes = 0;
    if (tiled) {
        TIFFGetField(Tif, TIFFTAG_TILEWIDTH, &chunkWidth);
        TIFFGetField(Tif, TIFFTAG_TILELENGTH, &chunkLength);
        chunkBytes = TIFFTileSize64(Tif);
        rowBytes = TIFFTileRowSize64(Tif);
    } else {
        std::uint32_t rows = 0;
        TIFFGetFieldDefaulted(Tif, TIFFTAG_ROWSPERSTRIP, &rows);
        chunkLength = std::min(rows, Height);
        chunkBytes = TIFFStripSize64(Tif);
        rowBytes = TIFFScanlineSize64(Tif);
    }
    TakeTiffError();
    const std::string chunks = tiled ? "tiles" : "strips";
    const auto sides = [&] {
        return std::to_string(chunkWidth) + " x " + std::to_string(chunkLength) + " pixels";
    };
    if (chunkWidth == 0 || chunkLength == 0 || rowBytes == 0 || chunkBytes / rowBytes < chunkLength) {
        ShowMessage(name + " - the page cannot be read: its " + chunks + " of " + sides() +
                    " cannot hold its samples");
        return false;
    }
    // The buffer of a chunk of each plane is measured before anything is allocated: tiles may
    // reach beyond the page, and a hostile file declares any size.
    const std::uint64_t buffered = MultiplySaturating(chunkBytes, std::uint64_t(planes));
    const auto how = [&] {
        return planes == 1 ? "each of its " + chunks + " of " + sides() + " takes"
                           : "its " + chunks + " of " + sides() + ", one of each of its " +
                                 std::to_string(planes) + " planes at a time, take";
    };
    if (!FitsTheBudget(how, buffered))
        return false;
    // The page first, as any reader of it needs it; Bitmap takes it once it is read whole.
    TFakeBitmap page(static_cast<int>(Width), static_cast<int>(Height), Format);
    if (!page.Data || page.Format != Format)
        return false;
    Buffer chunk = ReadingBuffer(buffered);
    if (!chunk)
        return false;
    const Placement place = PlacementOf(Tif);
    const std::ptrdiff_t step = place.FromRight ? -page.BytesPerPixel : page.BytesPerPixel;
    for (std::uint32_t y = 0; y < Height; y += chunkLength) {
        const std::uint32_t rows = std::min(chunkLength, Height - y);
        for (std::uint32_t x = 0; x < Width; x += chunkWidth) {
            const std::uint32_t columns = std::min(chunkWidth, Width - x);
            const tmsize_t want = static_cast<tmsize_t>(tiled ? chunkBytes : rowBytes * rows);
            for (int s = 0; s < planes; ++s) {
                unsigned char *to = chunk.get() + std::size_t(s) * chunkBytes;
                const auto plane = static_cast<std::uint16_t>(s);
                const tmsize_t got =
                    tiled ? TIFFReadEncodedTile(Tif, TIFFComputeTile(Tif, x, y, 0, plane), to, want)
                          : TIFFReadEncodedStrip(Tif, TIFFComputeStrip(Tif, y, plane), to, want);
                if (got != want) {
                    ShowMessage(WithReason(name + " - the page is damaged or truncated"));
                    return false;
                }
            }
            for (std::uint32_t r = 0; r < rows; ++r) {
                ChunkRow from;
                const unsigned char *first = chunk.get() + r * rowBytes;
                for (int s = 0; s < 4; ++s)
                    from.Sample[s] = planes > 1 ? first + std::size_t(std::min(s, planes - 1)) * chunkBytes
                                                : first + std::min(s, samples - 1);
                from.Stride = planes > 1 ? 1 : samples;
                const std::uint32_t row = place.FromBottom ? Height - 1 - (y + r) : y + r;
                const std::uint32_t column = place.FromRight ? Width - 1 - x : x;
                ConvertRow(map, from, columns,
                           page.Row(int(row)) + std::ptrdiff_t(column) * page.BytesPerPixel, step);
            }
        }
    }
    page.MoveDataTo(Bitmap);
    return true;
}

bool LoadTiff(const AnsiString &FileName, TFakeBitmap *Bitmap, int ImageIndex)
{
    if (!Bitmap)
        return false;
    TiffPageReader reader;
    return reader.Read(FileName, Bitmap, ImageIndex);
}

bool WalkTiffPages(const AnsiString &FileName, TiffPageSizes &Pages, AnsiString &Reason, OpenFailure *Failure,
                   std::int64_t MaxPages)
{
    TiffPageReader reader;
    return reader.Measure(FileName, Pages, Reason, Failure, MaxPages);
}

int GetTiffPageCount(const AnsiString &FileName)
{
    TiffPageSizes pages;
    AnsiString reason;
    return WalkTiffPages(FileName, pages, reason) ? static_cast<int>(pages.Sides.size()) : -1;
}
