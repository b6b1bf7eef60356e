#pragma once
// TIFF pages in and out through libtiff: grey, palette and RGB pages (YCbCr in JPEG made RGB by
// its codec) are read through its strip and tile reads, others through its RGBA interface a band
// of rows at a time, into the image buffer's formats.
#include "core/images/Fakebitmaplib.h"
#include "platform/RegularFile.h"
#include "platform/Strings.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

typedef struct tiff TIFF;

// What one walk along the directories of a TIFF file found, read from each directory's header
// without decoding any page.
struct TiffPageSizes {
    // The width and height of every page that libtiff can read, in file order.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> Sides;
    // The offset in the file of each page's directory, in the order of Sides: a page is reached
    // there again without reading the directories before it.
    std::vector<std::uint64_t> Offsets;
    // libtiff's reason when the walk broke off at a directory it could not read (a file cut short
    // or damaged) rather than ending at the last page; empty otherwise.
    std::string Problem;
    // Whether the walk stopped at a page beyond the most asked for, before the last page.
    bool Stopped = false;
};

// What walking the pages of a TIFF file holds for each page, counted against the memory budget
// beside the slices it makes: libtiff's record of each directory read while the file is open (by
// which it finds a chain of directories that loops), and the page's entry in TiffPageSizes with
// the room its vectors grow into.
constexpr std::int64_t TiffWalkBytesPerPage = 192;

// Where a walk found a page, to read it there again: its directory's offset in the file (0 when
// not known) and the sides it was measured at.
struct TiffPagePlace {
    std::uint64_t Offset = 0;
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
};

// Reads pages of one TIFF file, keeping the file open between calls so that consecutive pages are
// reached by stepping to the next directory instead of reopening the file and walking the
// directory chain again for every page. Not thread-safe; the owner serialises calls.
class TiffPageReader
{
public:
    TiffPageReader() = default;
    ~TiffPageReader();
    TiffPageReader(const TiffPageReader &) = delete;
    TiffPageReader &operator=(const TiffPageReader &) = delete;

    // Reads page ImageIndex (a page below 0 reads the first) of FileName into Bitmap; answers and
    // reports as LoadTiff does. With MaxPixels not negative, a page of more pixels than that (the
    // file changed since it was measured) is refused with a message before it is decoded; with
    // MaxPixels above 0 the page was there when measured, so a page no longer there says that the
    // file changed, and a file that has gone says so (otherwise a missing file is LoadTiff's silent false).
    // With Grey, the page is read straight into 8-bit grey pixels, as AssignKeepFormat would make
    // them of the page read without it. With Place known, the page is reached at its directory's
    // offset straight from the file's header, whatever page it is: a directory there that cannot
    // be read or that is not of the sides measured (the file changed since) is not taken, and the
    // page is looked for along the chain of directories as without Place.
    bool Read(const AnsiString &FileName, TFakeBitmap *Bitmap, int ImageIndex, std::int64_t MaxPixels = -1,
              bool Grey = false, const TiffPagePlace &Place = {});
    // The pixel count (width x height) the last page read declared, 0 when none was reached.
    std::int64_t PagePixels() const { return LastPagePixels; }
    // Opens FileName (closing any other file) and walks its pages into Pages, leaving the file
    // open at its first page: the pages then read are those measured, whatever happens to the
    // path meanwhile. False when the file cannot be opened as a TIFF: Reason says why (the
    // opener's reason or libtiff's), Failure (when given) which (None when libtiff refused it).
    // With MaxPages not negative, the walk goes no further than page MaxPages (counted from 0):
    // it stops there (Stopped) when that page is not the last.
    bool Measure(const AnsiString &FileName, TiffPageSizes &Pages, AnsiString &Reason,
                 OpenFailure *Failure = nullptr, std::int64_t MaxPages = -1);
    void Close();
    bool IsOpen() const { return Tif != nullptr; }

private:
    // With HeaderOnly no directory is read: the next page read is reached at its offset.
    bool Open(const AnsiString &FileName, AnsiString &Reason, OpenFailure &Failure, bool HeaderOnly = false);
    // Reaches page Page at Place (see Read); false, leaving the file open at its first page,
    // where the directory there is not the page measured.
    bool ReachAt(int Page, const TiffPagePlace &Place);
    bool ReadCurrentPage(TFakeBitmap *Bitmap, bool Grey);
    // Reads the current page of grey, palette or RGB samples (side by side or each in a plane of
    // its own) through libtiff's strip or tile reads into Bitmap, in Format.
    bool ReadSamples(TFakeBitmap *Bitmap, TPixelFormat Format, std::uint16_t Photometric, std::uint32_t Width,
                     std::uint32_t Height);

    TIFF *Tif = nullptr;
    AnsiString OpenName;
    int Directory = 0; // the page whose directory libtiff holds; -1 none yet (opened header only)
    std::int64_t LastPagePixels = 0;
};

// What a slice's reader says of a file (What: "page 2 of name", or the name) whose page now
// declares more pixels than the stack measured: "What has changed since the stack was measured: it
// now holds Width x Height pixels".
std::string ChangedSinceMeasured(const std::string &What, std::int64_t Width, std::int64_t Height);

// Reads one page. False (Bitmap untouched) when the file does not exist; false with a message
// when libtiff cannot open the file, the page does not exist, it is of a kind libtiff cannot
// read, reading it would take more beside it (a strip or tile of each plane; through the RGBA
// interface a band of RGBA rows too) than the memory budget or 16 MB, the larger, or it is
// truncated or damaged. Pages are repacked by bits per sample and samples per pixel: 8 bits with
// 1, 3 or 4 samples to 8-, 24- or 32-bit, 16 bits with 1 sample to 16-bit holding the high byte in
// both bytes (pages of 1, 2 or 4 bits are repacked as 8-bit ones); grey and palette samples become
// grey values as libtiff's RGBA interface makes them (min-is-white inverted, a palette's red), and
// the page's orientation is honoured.
bool LoadTiff(const AnsiString &FileName, TFakeBitmap *Bitmap, int ImageIndex);

// -1 when the file does not exist or cannot be opened; otherwise 1 + the number of further
// directories that libtiff can read.
int GetTiffPageCount(const AnsiString &FileName);

// TiffPageReader::Measure on a reader of its own, closed again.
bool WalkTiffPages(const AnsiString &FileName, TiffPageSizes &Pages, AnsiString &Reason,
                   OpenFailure *Failure = nullptr, std::int64_t MaxPages = -1);

// Opens a TIFF file on an open file handle (Name for messages), which TIFFClose closes, with the
// program's limits and with libtiff's warnings and errors kept off the console (they are
// collected for the program's own messages); on failure the handle stays open. Mode as
// TIFFOpen's. For writing: pages are read through TiffPageReader.
TIFF *OpenTiffHandle(int Handle, const AnsiString &Name, const char *Mode);

// The first libtiff error collected on this thread since the last call (then cleared).
std::string TakeTiffError();
