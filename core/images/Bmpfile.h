#pragma once
// BMP files: their bounds from their headers, and their pictures decoded through Qt's reader
// from no more of the file than those bounds.
#include "core/images/Boundedfile.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <cstdint>
#include <string>

// Bit depth from the first bytes of a BMP file (1, 4, 8, 16, 24 or 32); 0 when they are not a BMP
// header. Qt widens 24-bit bitmaps to 32 bits and reads 16-bit ones as 32 too, so the readers
// ask the file itself.
int BmpBitDepth(const QByteArray &Header);

// A BMP's compression from its headers in Head; 0 for a core header (12 bytes), which has
// none: its bytes there belong to the palette.
std::uint32_t BmpCompression(const std::string &Head);

// Where a BMP file's image ends, from its headers in Head: its pixels start where the header
// says, but not before its headers and palette end (as the decoder takes them), and take what
// its rows need (an RLE-compressed bitmap at most two bytes a pixel and an end-of-row marker a
// row). Answers -1 for headers that cannot be read (left to the decoder);
// an end beyond the file's Size means the file is cut.
std::int64_t BmpEnd(const std::string &Head);

// The sides the headers of the BMP file open as Fd declare (FileSize bytes, whose first bytes
// Head were read once), read through the decoder from Head alone; false when they cannot be read.
bool MeasureBmp(int Fd, std::int64_t FileSize, const std::string &Head, QSize &Sides);

// Decodes the BMP file open as Fd (FileSize bytes, whose first bytes Head were read once) through
// Qt's reader, reading none of it beyond BmpEnd, into an 8-bit or a 32-bit picture. Declared
// receives the sides the header declares; more pixels than MeasuredPixels (when not negative)
// answer Grown before anything is decoded. Pixels that run-length encoding skips, or that a
// file ending early never reaches, are colour 0. Refuses a cut file (one run-length encoded may
// end early) and a picture of more than MaxImagePixels(); Reason then ends the message that
// names the file, empty when a picture that could not be allocated was noted
// (NoteAllocationFailure).
ImageResult ReadBmp(int Fd, std::int64_t FileSize, const std::string &Head, std::int64_t MeasuredPixels,
                    QImage &Image, std::string &Reason, QSize &Declared);
