#pragma once
// TIFF pages in and out through libtiff: pages are read through its RGBA interface and repacked
// into the image buffer's formats.
#include "core/images/Fakebitmaplib.h"
#include "platform/Strings.h"

#include <cstdint>
#include <string>
#include <vector>

typedef struct tiff TIFF;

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
    // reports as LoadTiff does.
    bool Read(const AnsiString &FileName, TFakeBitmap *Bitmap, int ImageIndex);
    void Close();
    bool IsOpen() const { return Tif != nullptr; }

private:
    bool ReadCurrentPage(TFakeBitmap *Bitmap);

    TIFF *Tif = nullptr;
    TFakeBitmap Raster; // the RGBA raster, kept for the next page of the same size
    AnsiString OpenName;
    int Directory = 0;
};

// Reads one page. False (Bitmap untouched) when the file does not exist; false with a message
// when libtiff cannot open the file, the page does not exist, the page cannot be read through the
// RGBA interface, or it is truncated or damaged. Pages are repacked by bits per sample and samples
// per pixel: 8 bits with 1, 3 or 4 samples to 8-, 24- or 32-bit, 16 bits with 1 sample to 16-bit
// (pages of 1, 2 or 4 bits are repacked as 8-bit ones).
bool LoadTiff(const AnsiString &FileName, TFakeBitmap *Bitmap, int ImageIndex);

// -1 when the file is not a regular file or cannot be opened; otherwise 1 + the number of further
// directories that libtiff can read. When the walk along the directories ends on an error (a file
// cut short or damaged) rather than at the last page, Problem (when given) receives libtiff's
// reason; otherwise it is emptied.
int GetTiffPageCount(const AnsiString &FileName, std::string *Problem = nullptr);

// The pixel count (width x height) of every page of a TIFF file, read from each directory's
// header without decoding any page: a stack is measured before it is loaded. The list ends at
// the first directory libtiff cannot read; false (an empty list) when the file is not a regular
// file or cannot be opened as a TIFF.
bool GetTiffPagePixels(const AnsiString &FileName, std::vector<std::int64_t> &Pixels);

// Opens a TIFF file with the program's limits and with libtiff's warnings and errors kept off the
// console (they are collected for the program's own messages). Mode as TIFFOpen's.
TIFF *OpenTiff(const AnsiString &FileName, const char *Mode);
// The same on an open file handle (Name for messages), which TIFFClose closes; on failure the
// handle stays open.
TIFF *OpenTiffHandle(int Handle, const AnsiString &Name, const char *Mode);

// The first libtiff error collected on this thread since the last call (then cleared).
std::string TakeTiffError();
